// The shared tables of grid files, tests/grid/bad_grid_headers.txt (refused) and
// good_grid_headers.txt (accepted), read for the C++ tests; python/test_quorgrid.py reads the
// same files for the Python reader. The record format is described at the top of
// bad_grid_headers.txt.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace GridHeaderCases
{
    struct Case
    {
        std::string name;
        std::string bytes;
        std::string refusal;                // bad cases
        std::array<unsigned int, 3> res{};  // good cases
        std::array<double, 16> transform{}; // good cases, row by row
        std::string warning;                // good cases the Python reader warns about
    };

    // A valid header as the writer prints it, with the identity transform.
    inline std::string ValidHeader(const std::string& res = "2 3 4")
    {
        return "G3\n1 FLOAT\n" + res +
               "\n1.000000 0.000000 0.000000 0.000000\n0.000000 1.000000 0.000000 0.000000\n"
               "0.000000 0.000000 1.000000 0.000000\n0.000000 0.000000 0.000000 1.000000\n";
    }

    // `count` little-endian floats, sample i worth i - 5.5.
    inline std::string SampleBytes(std::size_t count)
    {
        std::string bytes;
        for (std::size_t i = 0; i < count; i++)
        {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(i) - 5.5f);
            for (int b = 0; b < 4; b++) bytes += static_cast<char>((bits >> (8 * b)) & 0xff);
        }
        return bytes;
    }

    inline std::string DecodeBytes(const std::string& text, const std::string& where)
    {
        const auto fail = [&](const std::string& why) { throw std::runtime_error(where + ": " + why); };
        const auto hex = [&](const std::string& digits)
        {
            std::size_t end = 0;
            const unsigned long value = digits.size() == 2 ? std::stoul(digits, &end, 16) : 0;
            if (digits.size() != 2 || end != 2) fail("bad hex byte \"" + digits + "\"");
            return static_cast<char>(value);
        };
        std::string bytes;
        for (std::size_t i = 0; i < text.size(); i++)
        {
            const char c = text[i];
            if (c == '\\')
            {
                if (i + 1 >= text.size()) fail("backslash at the end");
                const char e = text[++i];
                if (e == 'n')
                    bytes += '\n';
                else if (e == 'r')
                    bytes += '\r';
                else if (e == 't')
                    bytes += '\t';
                else if (e == '\\')
                    bytes += '\\';
                else if (e == 'x')
                {
                    bytes += hex(text.substr(i + 1, 2));
                    i += 2;
                }
                else
                    fail(std::string("unknown escape \\") + e);
            }
            else if (c == '{')
            {
                const std::size_t close = text.find('}', i);
                if (close == std::string::npos) fail("unclosed {");
                const std::string form = text.substr(i + 1, close - i - 1);
                i = close;
                if (form == "identity")
                    bytes += ValidHeader().substr(17);
                else if (form.rfind("samples ", 0) == 0)
                    bytes += SampleBytes(std::stoul(form.substr(8)));
                else if (form.rfind("repeat ", 0) == 0)
                {
                    const std::size_t blank = form.find(' ', 7);
                    if (blank == std::string::npos) fail("bad {" + form + "}");
                    bytes += std::string(std::stoul(form.substr(7, blank - 7)), hex(form.substr(blank + 1)));
                }
                else
                    fail("unknown form {" + form + "}");
            }
            else
                bytes += c;
        }
        return bytes;
    }

    // Reads one table; throws std::runtime_error on a malformed record.
    inline std::vector<Case> ReadCases(const std::string& path)
    {
        std::ifstream stream(path);
        if (!stream) throw std::runtime_error("cannot read " + path);
        std::vector<Case> cases;
        bool open = false;
        std::string line;
        int lineNumber = 0;
        while (std::getline(stream, line))
        {
            lineNumber++;
            const std::string where = path + ":" + std::to_string(lineNumber);
            if (line.empty())
            {
                open = false;
                continue;
            }
            if (line[0] == '#') continue;
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) throw std::runtime_error(where + ": no key");
            const std::string key = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            if (!value.empty() && value[0] == ' ') value.erase(0, 1);
            if (key == "case")
            {
                cases.push_back(Case{value, "", "", {}, {}, ""});
                open = true;
                continue;
            }
            if (!open) throw std::runtime_error(where + ": a record starts with \"case:\"");
            Case& c = cases.back();
            if (key == "bytes")
                c.bytes += DecodeBytes(value, where);
            else if (key == "refusal")
                c.refusal = value;
            else if (key == "warning")
                c.warning = value;
            else if (key == "res" || key == "transform")
            {
                std::vector<double> numbers;
                const char* at = value.c_str();
                for (char* end = nullptr;; at = end)
                {
                    const double number = std::strtod(at, &end);
                    if (end == at) break;
                    numbers.push_back(number);
                }
                if (key == "res" && numbers.size() == 3)
                    for (int d = 0; d < 3; d++) c.res[d] = static_cast<unsigned int>(numbers[d]);
                else if (key == "transform" && numbers.size() == 16)
                    for (int i = 0; i < 16; i++) c.transform[i] = numbers[i];
                else
                    throw std::runtime_error(where + ": wrong count of numbers");
            }
            else
                throw std::runtime_error(where + ": unknown key \"" + key + "\"");
        }
        return cases;
    }

    inline std::vector<Case> BadHeaders() { return ReadCases(QUOR_SOURCE_DIR "/tests/grid/bad_grid_headers.txt"); }
    inline std::vector<Case> GoodHeaders() { return ReadCases(QUOR_SOURCE_DIR "/tests/grid/good_grid_headers.txt"); }
} // namespace GridHeaderCases
