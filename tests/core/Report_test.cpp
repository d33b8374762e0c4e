/*
 * Checks what reports print and which worker thread counts are accepted. A console report writes
 * stage lines to standard output, detail stages only when verbose, while the silent one accepts
 * the same calls and writes nothing. The thread tests cover the allowed range and a scoped count
 * that is restored when its object goes away.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include "lib/core/ConsoleReport.h"
#include "lib/core/Messages.h"
#include "lib/core/WorkerThreads.h"

using namespace Quor;

TEST(ConsoleReport, PrintsMainStagesAlwaysAndDetailStagesWhenVerbose)
{
    const struct
    {
        bool verbose;
        const char* expected;
    } cases[] = {{false, "Got mask: 0.25\n"}, {true, "Got mask: 0.25\nRasterized: 1.5(s)\n"}};
    for (const auto& c : cases)
    {
        ConsoleReport report(c.verbose);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        report.stage("Got mask: ", 0.25, StageLevel::Main);
        report.stage("Rasterized: ", 1.5, StageLevel::Detail);
        // Standard error is not a terminal here: a meter draws nothing.
        report.progress("Rasterizing", 4)->advance(4);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(SilentReport, PrintsNothing)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Report& report = Report::Silent();
    report.stage("Got mask: ", 0.25, StageLevel::Main);
    report.stage("Rasterized: ", 1.5, StageLevel::Detail);
    // Even the silent report returns a meter that can be advanced, also from several threads, so
    // callers need no special case.
    const auto meter = report.progress("Rasterizing", 10);
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < 10; i++) meter->advance();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(WorkerThreads, CountsOutsideOneToTheBoundAreRefused)
{
    // Covers both sides of the range: 0 and -1 below it, one past the bound and a far larger count
    // above it.
    for (const int threads : {0, -1, MaxWorkerThreads + 1, 100000})
    {
        try
        {
            CheckWorkerThreads(threads);
            ADD_FAILURE() << "accepted " << threads;
        }
        catch (const Exception& e)
        {
            const std::string what = e.what();
            EXPECT_NE(what.find("Quor::SetWorkerThreads"), std::string::npos) << what;
            EXPECT_NE(what.find(": " + std::to_string(threads)), std::string::npos) << what;
        }
    }
    EXPECT_NO_THROW(CheckWorkerThreads(1));
    EXPECT_NO_THROW(CheckWorkerThreads(MaxWorkerThreads));
}

TEST(WorkerThreads, ScopedCountHoldsForItsLifeAndZeroKeepsTheCallers)
{
    const int before = omp_get_max_threads();
    {
        const ScopedWorkerThreads scoped(3);
        EXPECT_EQ(omp_get_max_threads(), 3);
    }
    EXPECT_EQ(omp_get_max_threads(), before);
    {
        // Zero, refused by CheckWorkerThreads, is valid here and means that the current count
        // stays.
        const ScopedWorkerThreads keep(0);
        EXPECT_EQ(omp_get_max_threads(), before);
    }
    // No destructor runs for an object whose constructor threw, so the check must come before the
    // count is changed; otherwise nothing would restore it.
    EXPECT_THROW(ScopedWorkerThreads(MaxWorkerThreads + 1), Exception);
    EXPECT_EQ(omp_get_max_threads(), before);
}
