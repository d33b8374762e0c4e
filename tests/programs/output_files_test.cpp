// How slicesdf and trisdf write their grid files, end to end: a run stopped by SIGINT, SIGTERM
// or SIGHUP in the middle of writing leaves no temporary and the older grid as it was, and
// still ends killed by that signal; a write that fails keeps the older grid too; a replaced
// grid keeps its mode.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include "tests/gridtool/StartProgram.h"
#include "tests/support/GridFileReader.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/PlyWriter.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    const std::string OlderGrid = "an older grid file";

    struct ProgramRun
    {
        const char* program;
        std::vector<std::string> args; // without --out
        std::size_t gridBytes;         // of the complete output
    };

    // One triangle; trisdf's grid has 2^depth samples along each axis.
    ProgramRun Trisdf(const TempDir& inputs, int depth)
    {
        PlyWriter ply(PlyEncoding::BinaryLittleEndian);
        ply.element("vertex", {{"x", "float"}, {"y", "float"}, {"z", "float"}})
            .row({{0}, {0}, {0}})
            .row({{1}, {0}, {0}})
            .row({{0}, {1}, {0.5}});
        ply.element("face", {{"vertex_indices", "int", "uchar"}}).row({{0, 1, 2}});
        ply.write(inputs.file("triangle.ply"));
        const std::size_t n = std::size_t(1) << depth;
        return {"trisdf", {"--in", inputs.file("triangle.ply"), "--depth", std::to_string(depth)}, n * n * n * 4};
    }

    // A stack of `nz` slices of n x n pixels with a red square in the middle ones.
    ProgramRun Slicesdf(const TempDir& inputs, unsigned int n, unsigned int nz)
    {
        std::string list;
        for (unsigned int z = 0; z < nz; z++)
        {
            std::vector<unsigned char> rgb(std::size_t(n) * n * 3, 0);
            if (z > 0 && z + 1 < nz)
                for (unsigned int y = n / 4; y < 3 * n / 4; y++)
                    for (unsigned int x = n / 4; x < 3 * n / 4; x++) rgb[(std::size_t(y) * n + x) * 3] = 255;
            std::string name = inputs.file("s");
            name += std::to_string(z);
            name += ".png";
            WriteRGBPNG(name, n, n, rgb);
            list += name + "\n";
        }
        WriteFile(inputs.file("list.txt"), list);
        return {"slicesdf", {"--in", inputs.file("list.txt"), "--id", "255", "0", "0"}, std::size_t(n) * n * nz * 4};
    }

    std::vector<std::string> WithOut(const ProgramRun& run, const std::string& out)
    {
        std::vector<std::string> args = run.args;
        args.insert(args.end(), {"--out", out});
        return args;
    }

    // Watches a folder for new entries.
    class Watch
    {
    public:
        explicit Watch(const std::string& folder) : _fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
        {
            if (_fd >= 0) ::inotify_add_watch(_fd, folder.c_str(), IN_CREATE);
        }
        ~Watch()
        {
            if (_fd >= 0) ::close(_fd);
        }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        bool ok() const { return _fd >= 0; }

        // Waits up to `timeoutMs` for an entry whose name starts with `prefix`.
        bool awaitEntry(const std::string& prefix, int timeoutMs)
        {
            pollfd polled{_fd, POLLIN, 0};
            while (::poll(&polled, 1, timeoutMs) > 0)
            {
                alignas(inotify_event) char buffer[4096];
                const ssize_t got = ::read(_fd, buffer, sizeof(buffer));
                for (ssize_t at = 0; at < got;)
                {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (event->len && std::string(event->name).rfind(prefix, 0) == 0) return true;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            return false;
        }

    private:
        int _fd;
    };
} // namespace

TEST(OutputFiles, AStopSignalWhileWritingLeavesNoTemporaryAndTheOlderGrid)
{
    TempDir inputs;
    struct Case
    {
        ProgramRun run;
        int signalNumber;
    };
    // Grids of 64 MB: writing one takes long enough that the signal, sent as soon as the
    // temporary appears, lands while it is being written.
    const ProgramRun trisdf = Trisdf(inputs, 8), slicesdf = Slicesdf(inputs, 512, 64);
    for (const Case& c : {Case{trisdf, SIGTERM}, Case{trisdf, SIGINT}, Case{trisdf, SIGHUP}, Case{slicesdf, SIGTERM}})
    {
        SCOPED_TRACE(std::string(c.run.program) + ", " + strsignal(c.signalNumber));
        TempDir outputs;
        const std::string out = outputs.file("out.grid");
        bool stoppedWhileWriting = false;
        // Should the signal come only after the file was renamed into place, the run proves
        // nothing about the temporary: it is tried again.
        for (int attempt = 0; attempt < 8 && !stoppedWhileWriting; attempt++)
        {
            WriteFile(out, OlderGrid);
            ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
            Watch watch(outputs.path());
            ASSERT_TRUE(watch.ok()) << std::strerror(errno);
            StartedProgram started(c.run.program, WithOut(c.run, out));
            ASSERT_TRUE(watch.awaitEntry("out.grid.partial-", 120000)) << "no temporary appeared";
            ::kill(started.pid(), c.signalNumber);
            const ProgramResult& result = started.wait();

            // Whenever the signal came, no temporary is left and the target is whole.
            EXPECT_EQ(FileNames(outputs.path()), std::set<std::string>{"out.grid"});
            const std::string bytes = ReadFile(out);
            if (result.signaled && bytes == OlderGrid)
            {
                stoppedWhileWriting = true;
                EXPECT_EQ(result.exitStatus, 128 + c.signalNumber) << "killed by another signal";
                EXPECT_EQ(FileMode(out), 0640u);
                EXPECT_EQ(result.err, "");
            }
            else
            {
                ASSERT_TRUE(result.exitStatus == 0 || result.exitStatus == 128 + c.signalNumber)
                    << result.exitStatus << "\n"
                    << result.err;
                ASSERT_EQ(bytes.rfind("G3\n1 FLOAT\n", 0), 0u);
                EXPECT_GT(bytes.size(), c.run.gridBytes);
            }
        }
        EXPECT_TRUE(stoppedWhileWriting) << "every signal came after the write";
    }
}

TEST(OutputFiles, AFailedWriteKeepsTheOlderGrid)
{
    TempDir inputs;
    for (const ProgramRun& run : {Trisdf(inputs, 5), Slicesdf(inputs, 32, 8)})
    {
        SCOPED_TRACE(run.program);
        TempDir outputs;
        const std::string out = outputs.file("out.grid");
        WriteFile(out, OlderGrid);
        // The limit lets the header and the first samples through, then refuses the rest.
        const ProgramResult result = RunWithFileSizeLimit(run.program, WithOut(run, out), 4096);
        EXPECT_FALSE(result.signaled);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find("RegularGrid<float,3>::Write\n        Failed to write grid file: " + out +
                                  " (File too large)\n"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(ReadFile(out), OlderGrid);
        EXPECT_EQ(FileNames(outputs.path()), std::set<std::string>{"out.grid"});
    }
}

TEST(OutputFiles, AReplacedGridKeepsItsModeAndANewOneFollowsTheUmask)
{
    TempDir inputs;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const ProgramRun& run : {Trisdf(inputs, 3), Slicesdf(inputs, 8, 3)})
        for (const int oldMode : {-1, 0600, 0640, 0604, 0444})
        {
            SCOPED_TRACE(std::string(run.program) + ", old mode " + std::to_string(oldMode));
            TempDir outputs;
            const std::string out = outputs.file("out.grid");
            if (oldMode >= 0)
            {
                WriteFile(out, OlderGrid);
                ASSERT_EQ(::chmod(out.c_str(), static_cast<mode_t>(oldMode)), 0);
            }
            const ProgramResult result = RunProgram(run.program, WithOut(run, out));
            ASSERT_EQ(result.exitStatus, 0) << result.err;
            EXPECT_EQ(ReadGridFile(out).samples.size() * 4, run.gridBytes);
            EXPECT_EQ(FileMode(out), oldMode >= 0 ? static_cast<mode_t>(oldMode) : (0666 & ~mask));
            EXPECT_EQ(FileNames(outputs.path()), std::set<std::string>{"out.grid"});
        }
}
