// numpy's array format 1.0: dtype '<f4' (little-endian float32), C order, shape (z, y, x), so
// that array[z, y, x] is sample (x, y, z). The header is padded with blanks to a multiple of 64
// bytes and ends with a line feed; the samples follow with their bits. The transform has no
// place in the format and is not written.
//
// The int32 variants write dtype '<i4' the same way, for grids of indices.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/grid/SampleSource.h"

namespace Quor
{
    // The bytes before the samples.
    std::string NpyHeader(const unsigned int res[3]);
    // The same for int32 samples.
    std::string NpyInt32Header(const unsigned int res[3]);

    void WriteNpy(const std::string& fileName, const unsigned int res[3], SampleSource& samples);

    // Through the atomic writer, with its failure reports (ExportFile.h).
    void WriteNpy(const std::string& fileName, const unsigned int res[3], const std::int32_t* samples);

    // The same bytes onto a stream the caller opened (an AtomicFile's, to commit together with
    // other files); false when a write failed, with errno set.
    bool WriteNpyTo(std::FILE* out, const unsigned int res[3], const std::int32_t* samples);
} // namespace Quor
