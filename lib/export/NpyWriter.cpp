#include "lib/export/NpyWriter.h"

#include <cstdio>

#include "lib/export/ExportFile.h"
#include "lib/grid/GridFile.h"

namespace Quor
{
    std::string NpyHeader(const unsigned int res[3])
    {
        std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(res[2]) + ", " +
                           std::to_string(res[1]) + ", " + std::to_string(res[0]) + "), }";
        // Magic (6), version (2) and length (2) come first; the whole header is padded with
        // blanks to a multiple of 64 bytes and ends with a line feed.
        const std::size_t unpadded = 10 + dict.size() + 1;
        dict.append((64 - unpadded % 64) % 64, ' ');
        dict += '\n';
        std::string header("\x93NUMPY\x01\x00", 8);
        header += static_cast<char>(dict.size() & 0xff);
        header += static_cast<char>(dict.size() >> 8);
        return header + dict;
    }

    void WriteNpy(const std::string& fileName, const unsigned int res[3], SampleSource& samples)
    {
        WriteHeaderAndSamples(fileName, NpyHeader(res), res, samples, false);
    }
} // namespace Quor
