/*
 * Fills option objects from "--name value..." words, and splits text files into lines.
 * CmdLineParse finds the object by name and hands it the remaining words; its read returns how
 * many it took, and the walk resumes behind them.
 */
#include "lib/core/CmdLineParser.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "lib/core/Messages.h"

namespace Quor
{
    int CmdLineReadable::read(char**, int)
    {
        set = true;
        return 0;
    }

    int CmdLineWords::read(char** argv, int argc)
    {
        set = true;
        words.clear();
        int count = 0;
        // Only a double dash ends the list, so a negative number such as -1.5 is taken as a value.
        while (count < argc && count < maxCount && std::strncmp(argv[count], "--", 2) != 0)
            words.emplace_back(argv[count++]);
        return count;
    }

    bool ReadWholeNumber(const std::string& word, double& value)
    {
        if (word.empty()) return false;
        char* end = nullptr;
        value = std::strtod(word.c_str(), &end);
        // "3.5mm" stops at the m and gives false, yet `value` has already become 3.5, so callers
        // must check the result first.
        return end == word.c_str() + word.size();
    }

    void CmdLineParse(int argc, char** argv, CmdLineReadable** params)
    {
        int i = 0;
        while (i < argc)
        {
            const char* word = argv[i];
            if (std::strncmp(word, "--", 2) != 0)
            {
                QUOR_WARNING("Quor::CmdLineParse", "Parameter name should be of the form --<name>: ", word);
                i++;
                continue;
            }
            const char* name = word + 2;
            CmdLineReadable* chosen = nullptr;
            // A bare "--" has an empty name and is reported as an invalid option.
            if (*name)
                for (CmdLineReadable** p = params; *p; p++)
                    if ((*p)->name == name)
                    {
                        chosen = *p;
                        break;
                    }
            if (!chosen)
            {
                QUOR_WARNING("Quor::CmdLineParse", "Invalid option: ", word);
                for (CmdLineReadable** p = params; *p; p++) std::cerr << "\t--" << (*p)->name << std::endl;
                i++;
                continue;
            }
            // Stepping past the name first keeps the loop moving even when read takes no words, as
            // a flag does.
            i++;
            i += chosen->read(argv + i, argc - i);
        }
    }

    std::vector<std::string> ReadLines(const std::string& fileName)
    {
        std::ifstream stream(fileName);
        if (!stream) throw QUOR_EXCEPTION("Quor::ReadLines", "Failed to open file for reading: ", fileName);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(stream, line))
        {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        // A folder opens but cannot be read; that is no list either.
        if (stream.bad()) throw QUOR_EXCEPTION("Quor::ReadLines", "Failed to open file for reading: ", fileName);
        return lines;
    }
} // namespace Quor
