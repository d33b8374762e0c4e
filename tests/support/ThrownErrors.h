// Checking the errors that library calls throw as the programs would show them.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include <regex.h>

#include "lib/core/Messages.h"

namespace QuorTest
{
    // What a program shows on standard error when `call` throws: the Quor::Exception's text and
    // the newline the entry point ends it with. A call that throws no Quor::Exception is a test
    // failure and gives "".
    template <typename Call>
    std::string ErrorOutput(Call call)
    {
        try
        {
            call();
        }
        catch (const Quor::Exception& e)
        {
            return std::string(e.what()) + "\n";
        }
        ADD_FAILURE() << "no Quor::Exception thrown";
        return "";
    }

    // Whether the POSIX extended regular expression finds a match in the text (the test that a
    // death test made of standard error).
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
} // namespace QuorTest
