// The progress display end to end: the programs run with standard error on a pseudo terminal
// or in a file. On a terminal a long stage draws one line and erases it, leaving the screen as
// the normal messages alone would; in a file nothing but the normal messages appears. What the
// programs write to their output file and to standard output does not change either way.
//
// A stage is made to last long enough to be shown without a large input: one slice of the stack
// is a named pipe that the test fills only after the program has been waiting on it for a while.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    // How long the piped slice keeps the reader waiting once it has opened the pipe. Above the
    // display's one-second delay with a margin, and measured from a moment after the stage began.
    constexpr auto SlowSliceWait = std::chrono::milliseconds(1300);

    struct Outcome
    {
        int exitStatus = -1;
        std::string err; // the bytes written to standard error (through the terminal, as it sent them)
        std::string out;
    };

    // Work done on a thread of its own while a program runs; `finished` is raised once the
    // program has ended.
    using Alongside = std::function<void(const std::atomic<bool>& finished)>;

    std::vector<char*> ArgumentVector(std::string& command, std::vector<std::string>& words)
    {
        std::vector<char*> argv{command.data()};
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        return argv;
    }

    int WaitFor(pid_t pid)
    {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Runs `program` with standard error on a new pseudo terminal (standard output to a file,
    // standard input closed) and collects everything the terminal received until the program
    // ends, with `alongside` running meanwhile.
    Outcome RunOnTerminal(const std::string& program, std::vector<std::string> args, const Alongside& alongside = {})
    {
        TempDir capture;
        const std::string outPath = capture.file("stdout");
        std::string command = BinaryPath(program);
        std::vector<char*> argv = ArgumentVector(command, args);

        Outcome run;
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return run;
        }
        const pid_t pid = fork();
        if (pid == 0)
        {
            // Only async-signal-safe calls between fork and exec.
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(slave, 2);
            close(in);
            close(out);
            close(slave);
            close(master);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(slave);
        if (pid < 0)
        {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            close(master);
            return run;
        }
        std::atomic<bool> finished{false};
        std::thread helper;
        if (alongside) helper = std::thread(alongside, std::cref(finished));
        // Read until every copy of the terminal's other end is closed: EIO on Linux.
        char buffer[4096];
        for (;;)
        {
            const ssize_t got = read(master, buffer, sizeof(buffer));
            if (got > 0)
                run.err.append(buffer, static_cast<std::size_t>(got));
            else if (got < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        close(master);
        run.exitStatus = WaitFor(pid);
        finished = true;
        if (helper.joinable()) helper.join();
        run.out = ReadFile(outPath);
        return run;
    }

    // The same with standard error to a file.
    Outcome RunToFiles(const std::string& program, const std::vector<std::string>& args,
                       const Alongside& alongside = {})
    {
        std::atomic<bool> finished{false};
        std::thread helper;
        if (alongside) helper = std::thread(alongside, std::cref(finished));
        const ProgramResult result = RunProgram(program, args);
        finished = true;
        if (helper.joinable()) helper.join();
        return Outcome{result.exitStatus, result.err, result.out};
    }

    // What a terminal shows after receiving `bytes`: the lines of text with their trailing blanks
    // removed and trailing empty lines dropped. Understands newline, carriage return, backspace
    // and the erase-in-line sequences; any other escape sequence is kept visibly, as "<ESC>",
    // so that a test comparing screens notices it.
    std::vector<std::string> Screen(const std::string& bytes)
    {
        std::vector<std::string> lines(1);
        std::size_t row = 0, column = 0;
        auto put = [&](char c)
        {
            std::string& line = lines[row];
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column++] = c;
        };
        for (std::size_t i = 0; i < bytes.size(); i++)
        {
            const char c = bytes[i];
            if (c == '\n')
            {
                if (++row == lines.size()) lines.emplace_back();
            }
            else if (c == '\r')
                column = 0;
            else if (c == '\b')
                column -= column > 0;
            else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[')
            {
                std::size_t end = i + 2;
                while (end < bytes.size() &&
                       (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';'))
                    end++;
                const std::string parameter = bytes.substr(i + 2, end - i - 2);
                if (end < bytes.size() && bytes[end] == 'K' && (parameter.empty() || parameter == "0"))
                    lines[row].resize(std::min(lines[row].size(), column));
                else if (end < bytes.size() && bytes[end] == 'K' && parameter == "2")
                    lines[row].clear();
                else
                    for (const char shown : std::string("<ESC>")) put(shown);
                i = std::min(end, bytes.size() - 1);
            }
            else
                put(c);
        }
        for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }

    // What a terminal receives for `text` written by a program: each newline goes out as a
    // carriage return and a line feed.
    std::string AsSentToTerminal(const std::string& text)
    {
        std::string sent;
        for (const char c : text)
        {
            if (c == '\n') sent += '\r';
            sent += c;
        }
        return sent;
    }

    // Timings vary from run to run; everything else on standard output must not. Each number
    // (digits with any dots, signs and exponent letters that follow) becomes one '#'.
    std::string WithoutNumbers(const std::string& text)
    {
        std::string kept;
        for (std::size_t i = 0; i < text.size();)
        {
            if (!std::isdigit(static_cast<unsigned char>(text[i])))
            {
                kept += text[i++];
                continue;
            }
            kept += '#';
            while (i < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[i])) || std::strchr(".eE+-", text[i]) != nullptr))
                i++;
        }
        return kept;
    }

    // A stack of three raw bitmaps; slice 1 is a named pipe when `slow` is set (fill it with
    // FillSlowSlice), a plain file otherwise. The region is the set pixels (label 0xFFFFFF).
    struct Stack
    {
        TempDir dir;
        std::string list, slowSlice;
        std::string sliceBytes[3];

        explicit Stack(bool slow)
        {
            const unsigned int nx = 21, ny = 13;
            std::string names;
            for (unsigned int z = 0; z < 3; z++)
            {
                std::string bytes = "P4\n" + std::to_string(nx) + " " + std::to_string(ny) + "\n";
                for (unsigned int y = 0; y < ny; y++)
                {
                    std::string row((nx + 7) / 8, '\0');
                    for (unsigned int x = 0; x < nx; x++)
                    {
                        const int dx = int(x) - 9, dy = int(y) - 6, dz = int(z) - 1;
                        if (dx * dx + dy * dy + 4 * dz * dz <= 20) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
                    }
                    bytes += row;
                }
                sliceBytes[z] = bytes;
                const std::string name = dir.file("slice" + std::to_string(z) + ".pbm");
                if (slow && z == 1)
                {
                    EXPECT_EQ(mkfifo(name.c_str(), 0600), 0) << std::strerror(errno);
                    slowSlice = name;
                }
                else
                    WriteFile(name, bytes);
                names += name + "\n";
            }
            list = dir.file("list.txt");
            WriteFile(list, names);
        }

        // Waits until the program has opened the pipe (so the reading stage has begun), keeps it
        // waiting SlowSliceWait longer, then writes the slice. Gives up when the program has
        // finished or after half a minute, so a program that fails early cannot hang the test.
        void fillSlowSlice(const std::atomic<bool>& finished) const
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            int fd = -1;
            while (fd < 0 && !finished && std::chrono::steady_clock::now() < deadline)
            {
                fd = open(slowSlice.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (fd < 0)
            {
                ADD_FAILURE() << "the program never opened the piped slice";
                return;
            }
            std::this_thread::sleep_for(SlowSliceWait);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const std::string& bytes = sliceBytes[1];
            for (std::size_t done = 0; done < bytes.size();)
            {
                const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
                if (wrote <= 0) break;
                done += static_cast<std::size_t>(wrote);
            }
            close(fd);
        }
    };

    // The arguments of a slicesdf run on `stack`: an unknown option adds a warning to standard
    // error, so that the screen has normal text on it around the progress line. One worker: on
    // a busy machine, many workers waiting for each other at the end of every parallel loop can
    // stretch even a tiny stage past the display's delay.
    std::vector<std::string> SlicesdfArgs(const Stack& stack, const std::string& out)
    {
        return {"--in",  stack.list, "--id",      "255",       "255", "255",
                "--out", out,        "--verbose", "--threads", "1",   "--unknown"};
    }

    class ProgressDisplay : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A program that fails while the test writes to its pipe must not end the test.
            std::signal(SIGPIPE, SIG_IGN);
            Stack plain(false);
            referenceOut = plain.dir.file("reference.grid");
            reference = RunToFiles("slicesdf", SlicesdfArgs(plain, referenceOut));
            ASSERT_EQ(reference.exitStatus, 0) << reference.err;
            referenceGrid = ReadFile(referenceOut);
            ASSERT_FALSE(referenceGrid.empty());
            // The warning is there, and it is the only thing on standard error.
            ASSERT_NE(reference.err.find("Invalid option: --unknown"), std::string::npos) << reference.err;
        }

        Outcome reference;
        std::string referenceOut, referenceGrid;
    };
} // namespace

TEST_F(ProgressDisplay, SlowStageOnATerminalDrawsAndErasesItsLine)
{
    Stack slow(true);
    const std::string out = slow.dir.file("out.grid");
    const Outcome run = RunOnTerminal("slicesdf", SlicesdfArgs(slow, out),
                                      [&](const std::atomic<bool>& finished) { slow.fillSlowSlice(finished); });
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    // The line was drawn while the piped slice held the stage up...
    const std::size_t drawn = run.err.rfind("Reading slices [");
    ASSERT_NE(drawn, std::string::npos) << run.err;
    EXPECT_NE(run.err.find("%", drawn), std::string::npos) << run.err;
    EXPECT_EQ(run.err.compare(drawn - 1, 1, "\r"), 0) << "drawn from the start of its line";
    // ...and erased at the end: nothing follows its text but blanks over the whole line
    // between two carriage returns.
    const std::size_t end = run.err.find('\r', drawn);
    ASSERT_NE(end, std::string::npos) << run.err;
    const std::string tail = run.err.substr(end);
    EXPECT_TRUE(tail.size() > 2 && tail.front() == '\r' && tail.back() == '\r' &&
                tail.find_first_not_of(' ', 1) == tail.size() - 1)
        << tail;
    EXPECT_GE(tail.size() - 2, end - drawn) << "the blanks cover the line";

    // What is left on the screen is exactly what the normal messages put there.
    EXPECT_EQ(Screen(run.err), Screen(AsSentToTerminal(reference.err))) << run.err;

    // The results do not depend on where standard error goes.
    EXPECT_EQ(ReadFile(out), referenceGrid);
    EXPECT_EQ(WithoutNumbers(run.out), WithoutNumbers(reference.out)) << run.out;
    EXPECT_NE(reference.out.find("Remaining propagation: "), std::string::npos) << reference.out;
}

TEST_F(ProgressDisplay, SlowStageWithStandardErrorInAFileWritesOnlyTheMessages)
{
    Stack slow(true);
    const std::string out = slow.dir.file("out.grid");
    const Outcome run = RunToFiles("slicesdf", SlicesdfArgs(slow, out),
                                   [&](const std::atomic<bool>& finished) { slow.fillSlowSlice(finished); });
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Byte for byte what a quick run writes: the warning, no carriage returns, no escapes.
    EXPECT_EQ(run.err, reference.err);
    EXPECT_EQ(run.err.find_first_of("\r\x1b"), std::string::npos);
    EXPECT_EQ(ReadFile(out), referenceGrid);
    EXPECT_EQ(WithoutNumbers(run.out), WithoutNumbers(reference.out));
}

TEST_F(ProgressDisplay, QuickRunsOnATerminalShowNothingExtra)
{
    // Stages far shorter than the display's delay (one worker each, see SlicesdfArgs): the
    // terminal receives the normal messages only.
    Stack plain(false);
    const std::string out = plain.dir.file("out.grid");
    const Outcome run = RunOnTerminal("slicesdf", SlicesdfArgs(plain, out));
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, AsSentToTerminal(reference.err));
    EXPECT_EQ(ReadFile(out), referenceGrid);

    const std::string mesh = std::string(QUOR_SOURCE_DIR) + "/data/bunny.ply";
    const std::vector<std::string> trisdf = {"--in", mesh,        "--depth", "4",     "--radius",
                                             "2",    "--threads", "1",       "--out", plain.dir.file("bunny.grid")};
    const Outcome onTerminal = RunOnTerminal("trisdf", trisdf);
    const std::string terminalGrid = ReadFile(plain.dir.file("bunny.grid"));
    const Outcome inFile = RunToFiles("trisdf", trisdf);
    ASSERT_EQ(onTerminal.exitStatus, 0) << onTerminal.err;
    ASSERT_EQ(inFile.exitStatus, 0) << inFile.err;
    EXPECT_EQ(onTerminal.err, "");
    EXPECT_EQ(inFile.err, "");
    EXPECT_EQ(terminalGrid, ReadFile(plain.dir.file("bunny.grid")));
}

TEST_F(ProgressDisplay, AnErrorDuringASlowStageStartsOnAClearedLine)
{
    // The slice after the slow one is cut short, so the run ends with the reader's error while
    // the reading stage's line is on the terminal.
    Stack slow(true);
    WriteFile(slow.dir.file("slice2.pbm"), slow.sliceBytes[2].substr(0, slow.sliceBytes[2].size() / 2));
    const std::string out = slow.dir.file("out.grid");
    const Outcome run = RunOnTerminal("slicesdf", SlicesdfArgs(slow, out),
                                      [&](const std::atomic<bool>& finished) { slow.fillSlowSlice(finished); });
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    ASSERT_NE(run.err.find("Reading slices ["), std::string::npos) << "the stage was slow enough to be shown";
    const std::vector<std::string> screen = Screen(run.err);
    bool reported = false;
    for (const std::string& line : screen)
    {
        EXPECT_EQ(line.find("Reading slices"), std::string::npos) << "left on the screen: " << line;
        reported = reported || line.rfind("[ERROR]", 0) == 0;
    }
    EXPECT_TRUE(reported) << run.err;
    EXPECT_FALSE(FileExists(out));
}
