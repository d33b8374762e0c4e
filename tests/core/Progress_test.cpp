/*
 * Records what a progress display writes by pointing it at a temporary file instead of a terminal.
 * The display redraws one line after a carriage return and blanks it when it is destroyed, so
 * inner blocks end its life before the output is examined. Other cases check silence, use from
 * several threads, and erasure before another message is written.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lib/core/Messages.h"
#include "lib/core/Progress.h"

using Quor::Progress;

namespace
{
    std::string Contents(std::FILE* file)
    {
        // Pending output must reach the file before the position moves. Reading on to the end
        // leaves the stream ready for further writes there, so a test can call this while the
        // display is still alive.
        std::fflush(file);
        std::rewind(file);
        std::string text;
        for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }
} // namespace

TEST(Progress, DrawsInPlaceAndErasesItsLine)
{
    std::FILE* out = std::tmpfile();
    {
        // With 5 of 10 steps done, half of the bar's 30 places are filled. The delay of 0.0 lets
        // the first advance draw.
        Progress progress("Rasterizing", 10, out, true, 0.0);
        progress.advance(5);
    }
    const std::string text = Contents(out);
    std::fclose(out);
    EXPECT_EQ(text.rfind("\rRasterizing [###############               ]  50%", 0), 0u) << text;
    // Erased: blanks over the whole line, then back to its start.
    const std::size_t width = std::string("Rasterizing [###############               ]  50%").size();
    EXPECT_EQ(text.substr(text.size() - width - 2), "\r" + std::string(width, ' ') + "\r");
}

TEST(Progress, SilentWhenDisabledOrBeforeItsDelay)
{
    for (const bool enabled : {false, true})
    {
        std::FILE* out = std::tmpfile();
        {
            // Each pass has one reason for silence: first the display is disabled though it has no
            // delay, then it is enabled with a delay of an hour.
            Progress progress("Reading slices", 4, out, enabled, enabled ? 3600.0 : 0.0);
            for (int i = 0; i < 4; i++) progress.advance();
        }
        EXPECT_EQ(Contents(out), "") << enabled;
        std::fclose(out);
    }
}

TEST(Progress, WorkerThreadsCountButOnlyTheMainThreadDraws)
{
    std::FILE* out = std::tmpfile();
    {
        Progress progress("Sweeping", 1000, out, true, 0.0);
#pragma omp parallel for num_threads(4)
        for (int i = 0; i < 1000; i++) progress.advance();
    }
    const std::string text = Contents(out);
    std::fclose(out);
    EXPECT_NE(text.find("Sweeping ["), std::string::npos);
    EXPECT_EQ(text.back(), '\r');
}

TEST(Progress, AReportErasesTheShownLineFirstAndTheDisplayDrawsAgainLater)
{
    std::FILE* out = std::tmpfile();
    std::string afterClear;
    {
        Progress progress("Reading slices", 4, out, true, 0.0);
        progress.advance();
        const std::string drawn = Contents(out);
        ASSERT_EQ(drawn.rfind("\rReading slices [", 0), 0u) << drawn;
        // What a report or an error line does before it writes.
        Quor::ClearProgressLine();
        afterClear = Contents(out);
        // The drawn text is a carriage return followed by the visible line, so the line is one
        // character shorter.
        const std::size_t width = drawn.size() - 1;
        EXPECT_EQ(afterClear, drawn + "\r" + std::string(width, ' ') + "\r");
        // Nothing left to erase: a second clear writes nothing.
        Quor::ClearProgressLine();
        EXPECT_EQ(Contents(out), afterClear);
    }
    // The display was erased already, so going away writes nothing more.
    EXPECT_EQ(Contents(out), afterClear);
    std::fclose(out);
}
