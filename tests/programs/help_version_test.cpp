// --help and --version, anywhere among the words: the usage or the version on standard output,
// status 0, nothing on standard error, nothing else done.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

using namespace QuorTest;

TEST(HelpAndVersion, AnswerOnStandardOutputAndSucceed)
{
    for (const std::string program : {"slicesdf", "trisdf", "gridtool"})
    {
        const std::vector<std::vector<std::string>> helps = {{"--help"}, {"--in", "missing.txt", "--help"}};
        for (const auto& args : helps)
        {
            const ProgramResult help = RunProgram(program, args);
            EXPECT_EQ(help.exitStatus, 0) << program;
            // gridtool's first line goes on with its commands.
            EXPECT_EQ(help.out.rfind("Usage: " + BinaryPath(program) + (program == "gridtool" ? " " : "\n"), 0), 0u)
                << help.out;
            EXPECT_EQ(help.err, "") << program;
        }
        const ProgramResult version = RunProgram(program, {"--version"});
        EXPECT_EQ(version.exitStatus, 0) << program;
        EXPECT_TRUE(std::regex_match(version.out, std::regex(program + " [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
        EXPECT_EQ(version.err, "") << program;
    }
}
