// Typed command-line options of the form "--name value...".
//
// A program declares each option as a process-wide parameter object, gathers pointers to them
// in a list ended by nullptr and calls CmdLineParse once with the words after its own path.
// Afterwards each object's `set` flag says whether the option was met and `value` (or `values`)
// holds what was read. Numeric words are read like the standard formatted extraction: the
// leading number, 0 when there is none; the extraction's success is not examined.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace Quor
{
    // The base of all options, and itself a flag that takes no value words.
    class CmdLineReadable
    {
    public:
        bool set = false;
        std::string name;

        explicit CmdLineReadable(const std::string& name) : name(name) {}
        virtual ~CmdLineReadable() = default;

        // argv points at the words after the option name, argc counts them. Returns how many
        // words the option consumed.
        virtual int read(char** argv, int argc);
    };

    namespace Internal
    {
        template <typename T>
        T ReadValue(const char* word)
        {
            if constexpr (std::is_same_v<T, std::string>)
                return std::string(word);
            else
            {
                T value{};
                std::istringstream stream(word);
                stream >> value;
                return value;
            }
        }
    } // namespace Internal

    template <typename T>
    class CmdLineParameter : public CmdLineReadable
    {
    public:
        T value;

        explicit CmdLineParameter(const std::string& name) : CmdLineReadable(name), value() {}
        CmdLineParameter(const std::string& name, T defaultValue) : CmdLineReadable(name), value(defaultValue) {}

        int read(char** argv, int argc) override
        {
            if (argc <= 0) return 0;
            value = Internal::ReadValue<T>(argv[0]);
            set = true;
            return 1;
        }
    };

    template <typename T, int Count>
    class CmdLineParameterArray : public CmdLineReadable
    {
    public:
        T values[Count] = {};

        explicit CmdLineParameterArray(const std::string& name) : CmdLineReadable(name) {}

        int read(char** argv, int argc) override
        {
            if (argc < Count) return 0;
            for (int i = 0; i < Count; i++) values[i] = Internal::ReadValue<T>(argv[i]);
            set = true;
            return Count;
        }
    };

    // An option of one to `maxCount` value words: the words after its name up to the first that
    // starts with "--" or the count, kept as they were given for the program to read (numbers
    // that may come one or three at a time, say). `words` holds the last occurrence's words,
    // possibly none.
    class CmdLineWords : public CmdLineReadable
    {
    public:
        std::vector<std::string> words;
        int maxCount;

        CmdLineWords(const std::string& name, int maxCount) : CmdLineReadable(name), maxCount(maxCount) {}

        int read(char** argv, int argc) override;
    };

    // The whole word as a double (std::strtod, so "nan" and "inf" are numbers); false when it is
    // empty or anything is left after the number.
    bool ReadWholeNumber(const std::string& word, double& value);

    // Walks the words once; unknown or malformed words draw a warning and are skipped.
    void CmdLineParse(int argc, char** argv, CmdLineReadable** params);

    // The lines of a text file, line feeds (and a carriage return before one) removed.
    // Throws Quor::Exception when the file cannot be opened.
    std::vector<std::string> ReadLines(const std::string& fileName);
} // namespace Quor
