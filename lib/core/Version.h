// The toolkit's version, and the two requests every program answers before anything else.
#pragma once

namespace Quor
{
    // "<major>.<minor>.<patch>", the project's version in the build.
    const char* VersionText();

    // Whether one of the words after the program's path is exactly `flag` ("--help", "--version").
    bool WordGiven(int argc, char** argv, const char* flag);

    // Answers --help (`showUsage` on the program's path) or --version ("<program> <version>") on
    // standard output when either is among the words; whether it did, the program then ending
    // with success.
    bool AnsweredHelpOrVersion(int argc, char** argv, const char* program, void (*showUsage)(const char*));
} // namespace Quor
