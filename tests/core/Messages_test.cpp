/*
 * Pins down the wording of reports and how errors travel. A report has three lines: header with
 * file and line number, then function and message, both indented. Warnings are written to standard
 * error and execution goes on, while errors carry the same layout inside an exception and print
 * nothing. The parallel tests check that an error raised in a worker can be rethrown after the
 * loop, and that reports from several threads do not mix.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"

using namespace Quor;

TEST(ComposeMessage, IndentsByHeaderLengthPlusOneAndJoinsPiecesWithoutBlanks)
{
    const struct
    {
        const char* header;
        // The header's length plus one blank: "[ERROR]" has 7 characters, so its following lines
        // start after 8 blanks.
        std::size_t indent;
    } cases[] = {{"[WARNING]", 10}, {"[ERROR]", 8}, {"[EXCEPTION]", 12}};
    for (const auto& c : cases)
    {
        // The last pieces have different types and no separators: "--foo", 7, 0u and -3 must run
        // together as "--foo70-3".
        const std::string text = ComposeMessage(c.header, "CmdLineParser.cpp", 175, "Quor::CmdLineParse",
                                                "Invalid option: ", "--foo", 7, 0u, -3);
        const std::string pad(c.indent, ' ');
        EXPECT_EQ(text, std::string(c.header) + " CmdLineParser.cpp (Line 175)\n" + pad + "Quor::CmdLineParse\n" + pad +
                            "Invalid option: --foo70-3");
    }
}

TEST(Exception, StoresTheThreeLinesWithoutFinalNewline)
{
    try
    {
        throw QUOR_EXCEPTION("Quor::ReadLines", "Failed to open file for reading: ", std::string("list.txt"));
    }
    catch (const std::exception& e)
    {
        const std::string text = e.what();
        // The file appears without its directory. The line number is left out of the comparison
        // because it shifts whenever this file is edited.
        EXPECT_EQ(text.rfind("[EXCEPTION] Messages_test.cpp (Line ", 0), 0u) << text;
        EXPECT_NE(text.find("\n            Quor::ReadLines\n            Failed to open file for reading: list.txt"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.back(), '\n');
        // The cast throws if the macro raised some other type. The copy must keep the whole text,
        // since exceptions may be copied while they propagate.
        const Exception copy = dynamic_cast<const Exception&>(e);
        EXPECT_STREQ(copy.what(), e.what());
    }
}

TEST(ReportWarning, WritesOneReportAndReturns)
{
    testing::internal::CaptureStderr();
    QUOR_WARNING("Test", "value ", 42);
    const std::string err = testing::internal::GetCapturedStderr();
    // Cutting after the first newline drops the header line, whose line number varies.
    EXPECT_EQ(err.substr(err.find('\n') + 1), "          Test\n          value 42\n");
}

TEST(Error, ThrowsTheThreeLineReportAndPrintsNothing)
{
    testing::internal::CaptureStderr();
    try
    {
        QUOR_ERROR("GetSignedEDT", "Could not find voxel with target id");
    }
    catch (const Exception& e)
    {
        // regex_match has to cover the entire text, so a trailing newline or an extra line would
        // fail here.
        EXPECT_TRUE(std::regex_match(e.what(), std::regex("\\[ERROR\\] Messages_test.cpp \\(Line [0-9]+\\)\n        "
                                                          "GetSignedEDT\n        Could not find voxel with target id")))
            << e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ErrorLine, KeepsTheTextAsGivenWithoutItsFinalNewline)
{
    const struct
    {
        const char* format;
        const char* argument;
        // Just the one final newline goes: in the last case the newline between the two lines
        // stays.
        const char* expected;
    } cases[] = {{"[ERROR] PNGReader: %s\n", "bad CRC", "[ERROR] PNGReader: bad CRC"},
                 {"%s", "no newline", "no newline"},
                 {"%s\n[ERROR] JPEGReader: JPEG error occured\n", "Not a JPEG file",
                  "Not a JPEG file\n[ERROR] JPEGReader: JPEG error occured"}};
    for (const auto& c : cases)
    {
        try
        {
            ThrowErrorLine(c.format, c.argument);
        }
        catch (const Exception& e)
        {
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
    EXPECT_STREQ(Exception::Text("").what(), "");
}

TEST(ParallelErrors, CarriesTheFirstErrorOutOfAParallelLoopOnce)
{
    for (const int threads : {1, 4, 16})
    {
        ParallelErrors errors;
        // Several threads update these counters at once, so they must be atomic.
        std::atomic<int> raised{0}, skipped{0};
#pragma omp parallel for num_threads(threads) schedule(static, 1)
        for (int i = 0; i < 256; i++)
        {
            // Iterations are dealt out one by one in turn, so with 4 or 16 threads each thread
            // meets some with i % 3 == 1 and several may fail at about the same time.
            if (errors.failed())
            {
                skipped++;
                continue;
            }
            // An exception must not leave an OpenMP region, so the guard has to hold it inside the
            // iteration that raised it.
            errors.guard(
                [&]
                {
                    if (i % 3 == 1)
                    {
                        raised++;
                        QUOR_ERROR("worker", "failed in iteration ", i);
                    }
                });
        }
        // No exact count is possible with several threads: others may already be past the failed()
        // test when the first error is recorded.
        EXPECT_GE(raised.load(), 1);
        try
        {
            errors.rethrow();
            ADD_FAILURE() << "nothing rethrown with " << threads << " threads";
        }
        catch (const Exception& e)
        {
            EXPECT_TRUE(std::regex_search(e.what(), std::regex("\n        failed in iteration [0-9]+$"))) << e.what();
        }
        // One thread stops at the first failure (iteration 1) and skips the rest.
        if (threads == 1)
        {
            EXPECT_EQ(raised.load(), 1);
            // Iteration 0 succeeds and 1 fails, which leaves iterations 2 to 255, that is 254.
            EXPECT_EQ(skipped.load(), 254);
        }
    }
    ParallelErrors none;
    EXPECT_NO_THROW(none.rethrow());
}

TEST(ReportWarning, ConcurrentReportsStayWhole)
{
    testing::internal::CaptureStderr();
#pragma omp parallel for num_threads(8)
    for (int i = 0; i < 64; i++) QUOR_WARNING("worker", "report ", i);
    const std::string err = testing::internal::GetCapturedStderr();
    std::istringstream lines(err);
    std::string a, b, c;
    int reports = 0;
    // Reading in groups of three makes interleaving visible: one split report would shift the
    // lines after it out of their expected places.
    while (std::getline(lines, a) && std::getline(lines, b) && std::getline(lines, c))
    {
        EXPECT_EQ(a.rfind("[WARNING] ", 0), 0u);
        EXPECT_EQ(b, "          worker");
        EXPECT_EQ(c.rfind("          report ", 0), 0u);
        reports++;
    }
    EXPECT_EQ(reports, 64);
}
