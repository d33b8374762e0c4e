/*
 * Compares the words after the program's path by plain strcmp, so a flag counts wherever it
 * stands, even as another option's value.
 */
#include "lib/core/Version.h"

#include <cstring>
#include <iostream>

namespace Quor
{
    const char* VersionText() { return QUOR_VERSION; }

    bool WordGiven(int argc, char** argv, const char* flag)
    {
        for (int i = 1; i < argc; i++)
            if (std::strcmp(argv[i], flag) == 0) return true;
        return false;
    }

    bool AnsweredHelpOrVersion(int argc, char** argv, const char* program, void (*showUsage)(const char*))
    {
        // With both words given, --help wins and no version is printed.
        if (WordGiven(argc, argv, "--help"))
            showUsage(argv[0]);
        else if (WordGiven(argc, argv, "--version"))
            std::cout << program << " " << VersionText() << std::endl;
        else
            return false;
        return true;
    }
} // namespace Quor
