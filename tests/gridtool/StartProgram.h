// Starting a built program in the background, for end-to-end tests of how outputs are written:
// several at once, under a file size limit, or stopped by a signal part way. Unlike RunProgram
// (tests/support/RunProgram.h) the caller gets the process id and waits when it chooses. The
// child starts with the default action for SIGINT, SIGTERM and SIGHUP and no blocked signal,
// whatever the test runner left (a shell runs background jobs with SIGINT ignored).
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace QuorTest
{
    class StartedProgram
    {
    public:
        // `fileSizeLimit` (bytes, 0 for none) limits every file the program writes; writes
        // past it then fail with EFBIG (SIGXFSZ is ignored) instead of ending the program.
        StartedProgram(const std::string& program, const std::vector<std::string>& args, std::size_t fileSizeLimit = 0)
        {
            std::string command = BinaryPath(program);
            std::vector<std::string> words = args;
            std::vector<char*> argv{command.data()};
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            const std::string outPath = _capture.file("stdout"), errPath = _capture.file("stderr");
            // Only async-signal-safe calls between fork and exec.
            _pid = ::fork();
            if (_pid == 0)
            {
                const int in = ::open("/dev/null", O_RDONLY);
                const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (in < 0 || out < 0 || err < 0) ::_exit(126);
                ::dup2(in, 0);
                ::dup2(out, 1);
                ::dup2(err, 2);
                struct sigaction action = {};
                action.sa_handler = SIG_DFL;
                for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ})
                    ::sigaction(signalNumber, &action, nullptr);
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                if (fileSizeLimit)
                {
                    action.sa_handler = SIG_IGN;
                    ::sigaction(SIGXFSZ, &action, nullptr);
                    rlimit limit;
                    ::getrlimit(RLIMIT_FSIZE, &limit);
                    limit.rlim_cur = fileSizeLimit;
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
        }
        ~StartedProgram()
        {
            if (_pid > 0 && !_finished)
            {
                ::kill(_pid, SIGKILL);
                wait();
            }
        }
        StartedProgram(const StartedProgram&) = delete;
        StartedProgram& operator=(const StartedProgram&) = delete;

        pid_t pid() const { return _pid; }

        // Waits for the program to end (once) and returns how it ended and what it printed.
        const ProgramResult& wait()
        {
            if (_finished || _pid <= 0) return _result;
            int status = 0;
            while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR)
            {
            }
            _finished = true;
            if (WIFEXITED(status))
                _result.exitStatus = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
            {
                _result.signaled = true;
                _result.exitStatus = 128 + WTERMSIG(status);
            }
            _result.out = ReadFile(_capture.file("stdout"));
            _result.err = ReadFile(_capture.file("stderr"));
            return _result;
        }

    private:
        TempDir _capture;
        pid_t _pid = -1;
        bool _finished = false;
        ProgramResult _result;
    };

    // Runs a program to its end under a file size limit (see StartedProgram).
    inline ProgramResult RunWithFileSizeLimit(const std::string& program, const std::vector<std::string>& args,
                                              std::size_t fileSizeLimit)
    {
        StartedProgram started(program, args, fileSizeLimit);
        return started.wait();
    }
} // namespace QuorTest
