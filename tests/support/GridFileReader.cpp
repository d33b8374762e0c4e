/*
 * Loads a whole grid file into memory, walks seven newline-ended header lines from the front and
 * treats what follows as raw floats. Unexpected words in the first two lines only record a failure
 * and reading goes on. A short header, or a sample byte count that disagrees with the resolution,
 * also returns an empty grid.
 */
#include "tests/support/GridFileReader.h"

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

namespace QuorTest
{
    GridFile ReadGridFile(const std::string& path)
    {
        GridFile grid;
        const std::string bytes = ReadFile(path);
        std::size_t at = 0;
        std::vector<std::string> lines;
        for (int i = 0; i < 7; i++)
        {
            const std::size_t end = bytes.find('\n', at);
            if (end == std::string::npos)
            {
                ADD_FAILURE() << path << ": header has fewer than 7 lines";
                return {};
            }
            lines.push_back(bytes.substr(at, end - at));
            at = end + 1;
        }
        grid.headerText = bytes.substr(0, at);
        EXPECT_EQ(lines[0], "G3");
        EXPECT_EQ(lines[1], "1 FLOAT");
        std::istringstream(lines[2]) >> grid.res[0] >> grid.res[1] >> grid.res[2];
        for (int r = 0; r < 4; r++)
        {
            std::istringstream row(lines[3 + r]);
            for (int c = 0; c < 4; c++) row >> grid.transform[r][c];
        }
        // Widened before multiplying, so the product is not formed in unsigned int. A 16 x 11 x 9
        // grid needs 1584 samples, or 6336 bytes.
        const std::size_t count = static_cast<std::size_t>(grid.res[0]) * grid.res[1] * grid.res[2];
        if (bytes.size() - at != count * sizeof(float))
        {
            ADD_FAILURE() << path << ": " << bytes.size() - at << " sample bytes for " << count << " samples";
            return {};
        }
        grid.samples.resize(count);
        if (count) std::memcpy(grid.samples.data(), bytes.data() + at, count * sizeof(float));
        return grid;
    }
} // namespace QuorTest
