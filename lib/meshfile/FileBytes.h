// A whole file read into memory in large blocks, for the mesh parsers that work on a buffer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace Quor
{
    struct FileBytes
    {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;

        std::string_view view() const { return {data.get(), size}; }
    };

    // The file's bytes. A file that cannot be opened or read (a folder, a missing file) or that
    // does not fit in memory is an error report naming it. Works on pipes as well: the buffer
    // grows with what is actually read, never with what a size claims.
    FileBytes ReadFileBytes(const std::string& path);
} // namespace Quor
