// Grid files: the writer's layout byte for byte, what it writes reads back bit for bit, every
// file of the shared tables (tests/grid/*_grid_headers.txt, also read by the Python reader's
// tests) is refused or accepted as listed, and failed writes leave no file and an older one as
// it was.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <regex>
#include <utility>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/core/Messages.h"
#include "lib/grid/GridFile.h"
#include "tests/grid/GridHeaderCases.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;
using namespace GridHeaderCases;

namespace
{
    // The four transform lines that an identity matrix gives in a header, one matrix row to a
    // line.
    const std::string IdentityLines = "1.000000 0.000000 0.000000 0.000000\n"
                                      "0.000000 1.000000 0.000000 0.000000\n"
                                      "0.000000 0.000000 1.000000 0.000000\n"
                                      "0.000000 0.000000 0.000000 1.000000\n";

    // Counts entries of any kind, folders and hidden names included, so a leftover temporary
    // raises the number.
    std::size_t FilesIn(const std::string& folder)
    {
        std::size_t n = 0;
        for (auto& entry : std::filesystem::directory_iterator(folder)) (void)entry, n++;
        return n;
    }

    // An empty string means that the file was accepted.
    std::string ReadError(const std::string& path)
    {
        try
        {
            Quor::ReadGridFile(path);
        }
        catch (const Quor::Exception& e)
        {
            return e.what();
        }
        return "";
    }

    // Only Quor::Exception is turned into text. Another exception type passes through and fails
    // the test, and an empty result means that the work succeeded.
    template <typename Work>
    std::string ErrorOf(Work work)
    {
        try
        {
            work();
        }
        catch (const Quor::Exception& e)
        {
            return e.what();
        }
        return "";
    }

    // Searches anywhere in the text, so a pattern that must reach the beginning or end carries its
    // own ^ or $.
    bool Matches(const std::string& text, const std::string& pattern)
    {
        return std::regex_search(text, std::regex(pattern));
    }
} // namespace

TEST(GridFileWriter, LayoutByteForByte)
{
    TempDir dir;
    const unsigned int res[3] = {2, 3, 4};
    float samples[24];
    // Each sample has its own value, so a block written in another order would not compare equal.
    for (int i = 0; i < 24; i++) samples[i] = static_cast<float>(i) * 0.5f;
    // Negative zero compares equal to 0.0f, so only a comparison of bytes can tell whether its
    // sign was kept.
    samples[5] = -0.0f;
    Quor::WriteGridFile(dir.file("g.grid"), res, samples, Quor::XForm<float, 4>::Identity());

    const std::string bytes = ReadFile(dir.file("g.grid"));
    const std::string header = "G3\n1 FLOAT\n2 3 4\n" + IdentityLines;
    EXPECT_EQ(Quor::GridFileHeader(res, Quor::XForm<float, 4>::Identity()), header);
    // 2 * 3 * 4 = 24 samples of four bytes make the 96.
    ASSERT_EQ(bytes.size(), header.size() + 96);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(std::memcmp(bytes.data() + header.size(), samples, 96), 0);
    // Sample 5 starts 20 bytes after the header. As -0.0f is 0x80000000, its last byte in
    // little-endian order is the 0x80.
    const unsigned char* negZero = reinterpret_cast<const unsigned char*>(bytes.data() + header.size() + 5 * 4);
    EXPECT_EQ(negZero[3], 0x80); // little-endian sign bit kept
    EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST(GridFileWriter, TransformRowsAndEmptyGrid)
{
    TempDir dir;
    // One zero resolution makes 0 * 7 * 1 = 0 samples, so the null sample pointer is never needed
    // and the file ends right after the header.
    const unsigned int res[3] = {0, 7, 1};
    Quor::XForm<float, 4> m;
    // The first index is the row and so the line of the header: this value appears as the second
    // number of the first line. Swapped indices would put it on the second line.
    m(0, 1) = 1.f / 3.f;
    m(2, 3) = -2.5f;
    m(3, 3) = 1;
    Quor::WriteGridFile(dir.file("e.grid"), res, nullptr, m);
    EXPECT_EQ(ReadFile(dir.file("e.grid")), "G3\n1 FLOAT\n0 7 1\n"
                                            "0.000000 0.33333334 0.000000 0.000000\n"
                                            "0.000000 0.000000 0.000000 0.000000\n"
                                            "0.000000 0.000000 0.000000 -2.500000\n"
                                            "0.000000 0.000000 0.000000 1.000000\n");
}

TEST(GridFileWriter, SimpleTransformsKeepTheirSixDecimals)
{
    // Binary fractions and integers are exact in six decimals and print as they always have.
    TempDir dir;
    const unsigned int res[3] = {1, 1, 2};
    const float samples[2] = {0.25f, -0.0f};
    Quor::SquareMatrix<float, 3> linear = Quor::SquareMatrix<float, 3>::Identity() * 0.5f;
    linear(0, 2) = -0.125f;
    // The point becomes the last column, and the linear part fills the upper left three by three
    // entries.
    const auto xform = Quor::MakeXForm(linear, Quor::Point<float, 3>{{0.25f, -1.5f, 3e7f}});
    Quor::WriteGridFile(dir.file("s.grid"), res, samples, xform);
    const std::string header = "G3\n1 FLOAT\n1 1 2\n"
                               "0.500000 0.000000 -0.125000 0.250000\n"
                               "0.000000 0.500000 0.000000 -1.500000\n"
                               "0.000000 0.000000 0.500000 30000000.000000\n"
                               "0.000000 0.000000 0.000000 1.000000\n";
    // Takes one byte more than the header. The first sample, 0.25f, is 0x3e800000 and so begins
    // with a zero byte in little-endian order; finding it there shows that the samples follow the
    // last newline directly.
    EXPECT_EQ(ReadFile(dir.file("s.grid")).substr(0, header.size() + 1), header + '\0');
}

TEST(GridFileWriter, EntriesThatSixDecimalsLoseGetTheirShortestExactForm)
{
    // The texts are what C's "%f" and "%.<N>g" print for these floats, written out by hand.
    const float denormMin = std::numeric_limits<float>::denorm_min();
    const float largest = std::numeric_limits<float>::max();
    // An entry keeps its six decimals when that text reads back as the same float. Otherwise it
    // gets the fewest significant digits that do: 1.0f / 3 as 0.333333 would be another float,
    // while 0.33333334 is the same one. Small size alone does not decide it, since 1e-5f still
    // prints as 0.000010.
    const std::pair<float, const char*> cases[] = {
        {1.0f, "1.000000"},
        {0.5f, "0.500000"},
        {-2.5f, "-2.500000"},
        {0.0f, "0.000000"},
        {-0.0f, "-0.000000"},
        {0.1f, "0.100000"},             // not exact, but the nearest float to its six decimals
        {123456.789f, "123456.789062"}, // likewise
        {3e7f, "30000000.000000"},
        {largest, "340282346638528859811704183484516925440.000000"},
        {1e-5f, "0.000010"}, // the float nearest 1e-5 is also the nearest to these decimals
        {-1e-5f, "-0.000010"},
        {1.2345e-5f, "1.2345e-05"},    // "%f": 0.000012
        {1e-7f, "1e-07"},              // "%f": 0.000000
        {1e-3f / 512, "1.953125e-06"}, // "%f": 0.000002
        {0.0387005f, "0.0387005"},     // "%f": 0.038700
        {1.0f / 3, "0.33333334"},      // "%f": 0.333333
        {2.5e-7f, "2.5e-07"},          // "%f": 0.000000
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {1e-40f, "1e-40"}, // a denormal
        {denormMin, "1e-45"},
        {-denormMin, "-1e-45"},
    };
    for (const auto& [value, text] : cases)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(Quor::TransformEntryText(value), text);
    }
    // This function gives the shortest form without trying six decimals first, so 3e7f is "3e+07"
    // here but "30000000.000000" as a transform entry.
    EXPECT_EQ(Quor::ShortestFloatText(0.5f), "0.5");
    EXPECT_EQ(Quor::ShortestFloatText(2.0f), "2");
    EXPECT_EQ(Quor::ShortestFloatText(0.0387005f), "0.0387005");
    EXPECT_EQ(Quor::ShortestFloatText(3e7f), "3e+07");
    EXPECT_EQ(Quor::ShortestFloatText(-0.0f), "-0");
}

TEST(GridFileReader, TransformEntriesReadBackBitForBit)
{
    const float denormMin = std::numeric_limits<float>::denorm_min();
    // Values at the edges of the format: denormals, the smallest normal float and its neighbor
    // below, both signs of the largest float, the neighbors of 1, negative zero, and numbers that
    // six decimals would round away.
    const float awkward[] = {1e-5f,
                             1.2345e-5f,
                             1e-7f,
                             1e-3f / 512,
                             0.0387005f,
                             1.0f / 3,
                             -2.0f / 3,
                             0.1f,
                             2.5e-7f,
                             1e-40f,
                             denormMin,
                             -denormMin,
                             3 * denormMin,
                             std::numeric_limits<float>::min(),
                             std::nextafter(std::numeric_limits<float>::min(), 0.0f),
                             3e7f,
                             16777215.0f,
                             1e30f,
                             -std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::max(),
                             -0.0f,
                             -1e-5f,
                             std::nextafter(1.0f, 2.0f),
                             std::nextafter(1.0f, 0.0f),
                             123456.789f,
                             -7.77e-12f};
    TempDir dir;
    const unsigned int res[3] = {1, 1, 1};
    const float sample = 0;
    // Twelve entries a file in the top three rows; the last row must stay 0 0 0 1.
    for (std::size_t start = 0; start < std::size(awkward); start += 12)
    {
        Quor::XForm<float, 4> m = Quor::XForm<float, 4>::Identity();
        // Entry i goes to row i / 4 and column i % 4, so i = 7 lands in row 1, column 3. The 26
        // values fill three files with 12, 12 and 2 of them; unused entries keep their identity
        // values.
        for (unsigned int i = 0; i < 12 && start + i < std::size(awkward); i++) m(i / 4, i % 4) = awkward[start + i];
        Quor::WriteGridFile(dir.file("t.grid"), res, &sample, m);
        const Quor::GridFile file = Quor::ReadGridFile(dir.file("t.grid"));
        for (unsigned int i = 0; i < 16; i++)
        {
            const float written = m(i / 4, i % 4);
            // The reader holds entries as doubles, so they are narrowed to float before the
            // comparison with what was written.
            const float read = static_cast<float>(file.gridToModel(i / 4, i % 4));
            // Comparing bits tells -0.0f from 0.0f, which an ordinary comparison would let pass.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(read), std::bit_cast<std::uint32_t>(written))
                << "entry " << i << ": wrote " << Quor::TransformEntryText(written) << ", read " << read;
        }
    }
}

TEST(GridFileWriter, UnwritableTargetsFailWithoutLeavingFiles)
{
    TempDir dir;
    const unsigned int res[3] = {1, 1, 1};
    const float sample = 1;
    const auto write = [&](const std::string& name)
    { return ErrorOf([&] { Quor::WriteGridFile(name, res, &sample, Quor::XForm<float, 4>::Identity()); }); };
    // The parent folder does not exist, so this failure comes from opening. In these patterns a
    // dot does not match a line break, which is why the breaks and the indentation are spelled
    // out.
    const std::string missing = write(dir.file("missing/g.grid"));
    EXPECT_TRUE(Matches(missing, "^\\[ERROR\\] .*\n +RegularGrid<float,3>::Write\n +Failed to open grid file for "
                                 "writing: .*missing/g.grid$"))
        << missing;
    // This device opens without trouble and refuses the data, so the failure comes from writing,
    // and the message must carry the system's reason.
    const std::string full = write("/dev/full");
    EXPECT_TRUE(Matches(full, "Failed to write grid file: /dev/full \\(No space left on device\\)$")) << full;
    EXPECT_EQ(FilesIn(dir.path()), 0u);
}

TEST(GridFileWriter, FailedWriteKeepsTheOlderFile)
{
    TempDir dir;
    const std::string target = dir.file("old.grid");
    WriteFile(target, "previous result");
    // 64 * 64 * 64 samples are 1048576 bytes, far beyond the 4096 allowed below, while the header
    // fits well within them.
    const unsigned int res[3] = {64, 64, 64};
    std::vector<float> samples(64 * 64 * 64, 1.f);
    // A file size limit makes the sample block fail part way through.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, the write that crosses the
    // limit fails with EFBIG instead, which the writer can report.
    const auto savedHandler = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. A process without privileges could not raise the hard limit
    // again afterwards.
    const rlimit limit{4096, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::string message =
        ErrorOf([&] { Quor::WriteGridFile(target, res, samples.data(), Quor::XForm<float, 4>::Identity()); });
    // ErrorOf has already caught the writer's exception, so these lines are reached after a failed
    // write too. Limit and handler belong to the whole process and would otherwise disturb later
    // tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);
    EXPECT_TRUE(Matches(message, "Failed to write grid file: .*old.grid \\(File too large\\)$")) << message;
    EXPECT_EQ(ReadFile(target), "previous result");
    EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST(GridFileReader, ReadsBackWhatTheWriterWrote)
{
    TempDir dir;
    const unsigned int res[3] = {3, 2, 5};
    std::vector<float> samples(30);
    // Gives (i - 7) / 8, so sample 0 is -0.875. Eighths are exact in binary, so no rounding enters
    // the expected data.
    for (std::size_t i = 0; i < samples.size(); i++) samples[i] = std::ldexp(static_cast<float>(i) - 7, -3);
    samples[1] = -0.0f;
    samples[2] = std::numeric_limits<float>::infinity();
    samples[3] = -std::numeric_limits<float>::infinity();
    samples[4] = std::bit_cast<float>(0x7fc01234u); // a NaN with a payload
    samples[5] = std::numeric_limits<float>::denorm_min();
    Quor::SquareMatrix<float, 3> linear;
    linear(0, 0) = 0.5f;
    linear(1, 1) = 1.0f / 3;
    linear(2, 2) = 2.0f;
    linear(0, 1) = -0.25f;
    const auto xform = Quor::MakeXForm(linear, Quor::Point<float, 3>{{-1.5f, 2.0f, 10.125f}});
    Quor::WriteGridFile(dir.file("g.grid"), res, samples.data(), xform);

    const Quor::GridFile file = Quor::ReadGridFile(dir.file("g.grid"));
    ASSERT_EQ(file.grid.res, (std::array<unsigned int, 3>{3, 2, 5}));
    // Compares bytes because a NaN is unequal even to itself, and because its payload and the sign
    // of zero have to survive too.
    EXPECT_EQ(std::memcmp(file.grid.samples(), samples.data(), samples.size() * sizeof(float)), 0);
    // The file is the header followed by 30 samples of four bytes, so the header is whatever
    // remains after taking off 120 bytes.
    EXPECT_EQ(file.headerBytes, ReadFile(dir.file("g.grid")).size() - 30 * 4);
    // Entries come back as the floats written; 1/3 in eight digits.
    EXPECT_DOUBLE_EQ(file.gridToModel(0, 0), 0.5);
    // The stored double is the decimal text's own value, not the float widened: 1.0f / 3 as a
    // double is about 0.333333343, too far from 0.33333334 for this comparison. Narrowing it, as
    // the next check does, gives the written float again.
    EXPECT_DOUBLE_EQ(file.gridToModel(1, 1), 0.33333334);
    EXPECT_EQ(static_cast<float>(file.gridToModel(1, 1)), 1.0f / 3);
    EXPECT_DOUBLE_EQ(file.gridToModel(0, 1), -0.25);
    EXPECT_DOUBLE_EQ(file.gridToModel(2, 3), 10.125);
    EXPECT_DOUBLE_EQ(file.gridToModel(3, 3), 1.0);
    // Entry (0, 1) is -0.25 and its mirror is zero, so a transform read with rows and columns
    // swapped would fail here.
    EXPECT_DOUBLE_EQ(file.gridToModel(1, 0), 0.0);
}

TEST(GridFileReader, RefusesEveryFileOfTheSharedTable)
{
    TempDir dir;
    const std::vector<Case> cases = BadHeaders();
    // A table that was found empty or cut short would make the loop pass while testing little or
    // nothing.
    ASSERT_GE(cases.size(), 40u);
    for (const Case& bad : cases)
    {
        SCOPED_TRACE(bad.name);
        // Searching for an empty text always succeeds, so a case without a refusal would accept
        // whatever message came.
        ASSERT_FALSE(bad.refusal.empty());
        WriteFile(dir.file("bad.grid"), bad.bytes);
        const std::string message = ReadError(dir.file("bad.grid"));
        EXPECT_NE(message.find(bad.refusal), std::string::npos) << message;
        // The message must also name the file, so that a user reading many grids can tell which
        // one was refused.
        EXPECT_NE(message.find("bad.grid"), std::string::npos) << message;
    }
}

TEST(GridFileReader, AcceptsEveryFileOfTheSharedTableWithItsValues)
{
    TempDir dir;
    const std::vector<Case> cases = GoodHeaders();
    ASSERT_GE(cases.size(), 5u);
    for (const Case& good : cases)
    {
        SCOPED_TRACE(good.name);
        WriteFile(dir.file("good.grid"), good.bytes);
        // Caught inside the loop, so a file refused by mistake is reported under its case name and
        // the remaining cases still run.
        try
        {
            const Quor::GridFile file = Quor::ReadGridFile(dir.file("good.grid"));
            EXPECT_EQ(file.grid.res, good.res);
            // The table lists the transform row by row, so entry 6 is row 1, column 2. The doubles
            // are compared by their bits, which also keeps the sign of a zero.
            for (int i = 0; i < 16; i++)
                EXPECT_EQ(std::bit_cast<std::uint64_t>(file.gridToModel(i / 4, i % 4)),
                          std::bit_cast<std::uint64_t>(good.transform[i]))
                    << "entry " << i << ": " << file.gridToModel(i / 4, i % 4) << " != " << good.transform[i];
            const std::size_t count = file.grid.sampleCount();
            const std::string expected = SampleBytes(count);
            // Header and samples together must account for the whole file, with no byte left over.
            EXPECT_EQ(file.headerBytes + expected.size(), good.bytes.size());
            // memcmp requires valid pointers even for a length of zero, so a grid without samples
            // skips the comparison.
            if (count)
            {
                EXPECT_EQ(std::memcmp(file.grid.samples(), expected.data(), expected.size()), 0);
            }
        }
        catch (const Quor::Exception& e)
        {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(GridFileReader, RefusesWhatIsNotAReadableFile)
{
    TempDir dir;
    EXPECT_NE(ReadError(dir.file("missing.grid")).find("Cannot open grid file"), std::string::npos);
    // On Linux a folder can be opened for reading, so a successful open is not enough and the kind
    // of file has to be checked as well.
    EXPECT_NE(ReadError(dir.path()).find("is not a regular file"), std::string::npos);
}
