// How every export writer puts its bytes on disk: through an AtomicFile (lib/grid/AtomicFile.h),
// so the target's name only ever holds a complete file, and with the same two failure reports
// for every format:
//   "Failed to open for writing: <file> (<reason>)"   no temporary could be made
//   "Failed to write <file> (<reason>)"               a write, the flush, the close or the rename
// failed; the temporary is gone and an older target is as it was.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "lib/grid/SampleSource.h"

namespace Quor
{
    // The name every export failure is reported under.
    inline constexpr const char* ExportFunction = "Quor::WriteGrid";

    // Opens `fileName` for writing through an AtomicFile, lets `write` fill the stream (it returns
    // false when one of its writes failed, with errno set) and commits. An exception `write`
    // throws goes through after the temporary is removed.
    void WriteExportFile(const std::string& fileName, const std::function<bool(std::FILE*)>& write);

    // A file that is a text header followed by the grid's float samples, x fastest, little- or
    // big-endian, through WriteExportFile.
    void WriteHeaderAndSamples(const std::string& fileName, const std::string& header, const unsigned int res[3],
                               SampleSource& samples, bool bigEndian);

    // The shortest text that reads back as the same double ("0.5", "1e-07", "0.1").
    std::string ShortestDoubleText(double value);
} // namespace Quor
