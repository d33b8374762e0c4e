// The tail of a mesh file's error message: where the trouble is, ending with the file's name, as
// in "Bad vertex coordinate 'x' at line 3 of OBJ file: mesh.obj".
#pragma once

#include <cstddef>
#include <string>

namespace Quor
{
    // " at line <line> of <format> file: <path>"
    inline std::string LinePlace(std::size_t line, const char* format, const std::string& path)
    {
        return " at line " + std::to_string(line) + " of " + format + " file: " + path;
    }

    // " in <format> file: <path>"
    inline std::string FilePlace(const char* format, const std::string& path)
    {
        return std::string(" in ") + format + " file: " + path;
    }
} // namespace Quor
