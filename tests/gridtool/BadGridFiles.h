// Damaged and foreign grid files, made in code, for the reader's and the program's refusal
// tables: each case is a file's bytes and a piece of the message that must name the fault.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace GridFileCases
{
    // A valid file of 2 x 3 x 4 samples: the header as the writer prints it, then the samples.
    inline std::string ValidHeader(const std::string& res = "2 3 4")
    {
        return "G3\n1 FLOAT\n" + res +
               "\n1.000000 0.000000 0.000000 0.000000\n0.000000 1.000000 0.000000 0.000000\n"
               "0.000000 0.000000 1.000000 0.000000\n0.000000 0.000000 0.000000 1.000000\n";
    }

    inline std::string SampleBytes(std::size_t count)
    {
        std::string bytes;
        for (std::size_t i = 0; i < count; i++)
        {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(i) - 5.5f);
            for (int b = 0; b < 4; b++)
                bytes += static_cast<char>((bits >> (8 * b)) & 0xff);
        }
        return bytes;
    }

    struct BadGrid
    {
        const char* name;
        std::string bytes;
        const char* message;
    };

    inline std::vector<BadGrid> BadGrids()
    {
        const std::string header = ValidHeader();
        const std::string samples = SampleBytes(24);
        std::string crlf = header;
        crlf.replace(crlf.find("G3\n"), 3, "G3\r\n");
        std::string wrongRow = header;
        wrongRow.replace(wrongRow.rfind("1.000000"), 8, "2.000000");
        return {
            {"empty file", "", "header ends in line 1"},
            {"binary garbage", std::string(2000, '\x01'), "longer than 1024 bytes"},
            {"other magic", "P6\n" + header.substr(3) + samples, "not a grid file"},
            {"carriage returns", crlf + samples, "not a grid file"},
            {"two-dimensional", "G2\n" + header.substr(3) + samples, "not a grid file"},
            {"double samples", "G3\n1 DOUBLE\n" + header.substr(11) + samples,
             "element type \"DOUBLE\" is not supported"},
            {"bad type line", "G3\n2 FLOAT\n" + header.substr(11) + samples, "expected \"1 FLOAT\""},
            {"header cut in the transform", header.substr(0, 60), "header ends in line 5"},
            {"two resolutions", ValidHeader("2 3") + samples, "expected three resolutions"},
            {"negative resolution", ValidHeader("2 -3 4") + samples, "expected three resolutions"},
            {"resolution beyond int", ValidHeader("2 3 2147483648") + samples, "expected three resolutions"},
            {"resolution with text", ValidHeader("2 3 4x") + samples, "expected three resolutions"},
            {"double blank", ValidHeader("2  3 4") + samples, "expected three resolutions"},
            {"three transform entries", "G3\n1 FLOAT\n2 3 4\n1 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n" + samples,
             "transform line 1 (line 4)"},
            {"text in the transform", "G3\n1 FLOAT\n2 3 4\n1 0 0 0\n0 one 0 0\n0 0 1 0\n0 0 0 1\n" + samples,
             "transform line 2 (line 5)"},
            {"infinite transform entry", "G3\n1 FLOAT\n2 3 4\n1 0 0 0\n0 1 0 0\n0 0 1 inf\n0 0 0 1\n" + samples,
             "transform line 3 (line 6)"},
            {"projective last row", wrongRow + samples, "last row is not 0 0 0 1"},
            {"no samples", header, "truncated: the header declares 2 x 3 x 4 samples but only 0 sample bytes"},
            {"one byte short", header + samples.substr(1), "only 95 sample bytes"},
            {"one byte long", header + samples + "x", "1 bytes follow the last of the 24 samples"},
            {"huge declared size", ValidHeader("2147483647 2147483647 2147483647") + samples, "truncated"},
        };
    }
} // namespace GridFileCases
