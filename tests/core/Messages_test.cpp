#include <gtest/gtest.h>

#include "lib/core/Messages.h"

using namespace Quor;

TEST(ComposeMessage, IndentsByHeaderLengthPlusOneAndJoinsPiecesWithoutBlanks)
{
    const struct
    {
        const char* header;
        std::size_t indent;
    } cases[] = {{"[WARNING]", 10}, {"[ERROR]", 8}, {"[EXCEPTION]", 12}};
    for (const auto& c : cases)
    {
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
        EXPECT_EQ(text.rfind("[EXCEPTION] Messages_test.cpp (Line ", 0), 0u) << text;
        EXPECT_NE(text.find("\n            Quor::ReadLines\n            Failed to open file for reading: list.txt"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.back(), '\n');
        const Exception copy = dynamic_cast<const Exception&>(e);
        EXPECT_STREQ(copy.what(), e.what());
    }
}

TEST(ReportWarning, WritesOneReportAndReturns)
{
    testing::internal::CaptureStderr();
    QUOR_WARNING("Test", "value ", 42);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(err.find('\n') + 1), "          Test\n          value 42\n");
}

TEST(ReportError, EndsTheProcessWithFailureStatus)
{
    EXPECT_EXIT(QUOR_ERROR("GetSignedEDT", "Could not find voxel with target id"), testing::ExitedWithCode(1),
                "\\[ERROR\\] Messages_test.cpp \\(Line [0-9]+\\)\n        GetSignedEDT\n        Could not find");
}

TEST(ReportError, EndsTheProcessFromAWorkerThread)
{
    const auto failInLoop = []
    {
#pragma omp parallel for num_threads(4)
        for (int i = 0; i < 4; i++)
            if (i == 3) QUOR_ERROR("worker", "failed in iteration ", i);
        std::exit(0);
    };
    EXPECT_EXIT(failInLoop(), testing::ExitedWithCode(1), "failed in iteration 3");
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
    while (std::getline(lines, a) && std::getline(lines, b) && std::getline(lines, c))
    {
        EXPECT_EQ(a.rfind("[WARNING] ", 0), 0u);
        EXPECT_EQ(b, "          worker");
        EXPECT_EQ(c.rfind("          report ", 0), 0u);
        reports++;
    }
    EXPECT_EQ(reports, 64);
}
