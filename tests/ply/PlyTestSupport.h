// Helpers shared by the PLY tests: the text of thrown errors and the regular expressions that
// check it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <regex.h>

#include "lib/core/Messages.h"

namespace PlyTest
{
    // What a program shows on standard error when `read` throws: the Quor::Exception's text and
    // the newline the entry point ends it with. A read that throws no Quor::Exception is a test
    // failure and gives "".
    template <typename Read>
    std::string ErrorText(Read read)
    {
        try
        {
            read();
        }
        catch (const Quor::Exception& e)
        {
            return std::string(e.what()) + "\n";
        }
        ADD_FAILURE() << "no Quor::Exception thrown";
        return "";
    }

    // Whether the POSIX extended regular expression finds a match in the text: the test a death
    // test makes of standard error.
    inline bool MatchesRegex(const std::string& text, const std::string& regex)
    {
        regex_t compiled;
        if (regcomp(&compiled, regex.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
        {
            ADD_FAILURE() << "bad regular expression: " << regex;
            return false;
        }
        const bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
        regfree(&compiled);
        return found;
    }
} // namespace PlyTest
