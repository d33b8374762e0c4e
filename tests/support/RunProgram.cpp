/*
 * Starts a program as a child process with its output and error streams sent to files in a scratch
 * folder, waits for it to end, then reads both files into the result. With files instead of pipes,
 * a child that prints a lot cannot block on a full pipe while the parent waits.
 */
#include "tests/support/RunProgram.h"

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TestFiles.h"

extern char** environ;

namespace QuorTest
{
    std::string BinaryPath(const std::string& program)
    {
        if (program.find('/') != std::string::npos) return program;
        return std::string(QUOR_BIN_DIR) + "/" + program;
    }

    ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& workDir)
    {
        TempDir capture;
        const std::string outPath = capture.file("stdout"), errPath = capture.file("stderr");
        std::string command = BinaryPath(program);
        std::vector<char*> argv;
        argv.push_back(command.data());
        // posix_spawn takes non-const character pointers, so argv points into this copy and into
        // command; neither may change until the spawn.
        std::vector<std::string> words = args;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The change of folder happens before the program is loaded, so a relative path with a
        // slash is looked up from workDir.
        if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

        ProgramResult result;
        pid_t pid;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
        {
            // exitStatus keeps its -1, which no program that ran can give.
            result.err = "could not start " + command;
            return result;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status))
            result.exitStatus = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
        {
            result.signaled = true;
            // A child ended by SIGABRT (6) gives 134, as a shell would report it.
            result.exitStatus = 128 + WTERMSIG(status);
        }
        result.out = ReadFile(outPath);
        result.err = ReadFile(errPath);
        return result;
    }
} // namespace QuorTest
