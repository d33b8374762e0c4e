#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/grid/ScratchFile.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

TEST(ScratchFile, HoldsWhatIsWrittenAtAnyOffsetAndHasNoName)
{
    TempDir dir;
    {
        Quor::ScratchFile file(dir.path(), 1 << 20);
        EXPECT_TRUE(FileNames(dir.path()).empty());
        std::vector<std::uint32_t> values(1000), back(1000);
        std::iota(values.begin(), values.end(), 7u);
        file.write(123457, values.data(), 4000);
        file.write(4, values.data(), 40);
        file.read(123457, back.data(), 4000);
        EXPECT_EQ(back, values);
        file.read(4, back.data(), 40);
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + 10, values.begin()));
        EXPECT_THROW(file.read((1 << 20) - 2, back.data(), 8), Quor::Exception); // past its end
    }
    EXPECT_TRUE(FileNames(dir.path()).empty());
}

TEST(ScratchFile, AFolderThatCannotHoldItIsAMessage)
{
    TempDir dir;
    WriteFile(dir.file("file"), "x");
    for (const std::string& folder : {dir.file("missing"), dir.file("file")}) try
        {
            Quor::ScratchFile file(folder, 100);
            ADD_FAILURE() << folder;
        }
        catch (const Quor::Exception& e)
        {
            EXPECT_NE(std::string(e.what()).find("Cannot make a scratch file in " + folder), std::string::npos)
                << e.what();
        }
}
