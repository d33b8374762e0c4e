// Runs a built program end to end and captures what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace QuorTest
{
    struct ProgramResult
    {
        int exitStatus = -1; // the exit status, or 128 + signal number when a signal ended it
        bool signaled = false;
        std::string out;
        std::string err;
    };

    // `program` is a name in the build's bin folder ("slicesdf") or a path; runs it with the
    // given arguments in `workDir` (the current folder when empty), standard input closed.
    ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& workDir = "");

    std::string BinaryPath(const std::string& program);
} // namespace QuorTest
