// Fuzz target: OBJ meshes through Quor::ParseObj, on the input as the contents of a .obj file.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "lib/core/Messages.h"
#include "lib/meshfile/ObjFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try
    {
        const Quor::TriangleMesh mesh =
            Quor::ParseObj(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.obj");
        // Every index the reader hands out must lie inside the vertex list.
        for (const auto& t : mesh.triangles)
            for (unsigned int c = 0; c < 3; c++)
                if (t[c] < 0 || std::size_t(t[c]) >= mesh.vertices.size()) __builtin_trap();
    }
    catch (const Quor::Exception&)
    {
        // A rejected mesh: the programs print its text and stop.
    }
    catch (const std::exception&)
    {
        // Any other exception the programs print as well (an allocation the run time refuses).
    }
    return 0;
}
