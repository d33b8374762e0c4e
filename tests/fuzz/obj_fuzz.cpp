// Fuzz target: OBJ meshes through Quor::ParseObj, on the input as the contents of a .obj file.
#include <cstdint>

#include "lib/meshfile/ObjFile.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return QuorFuzz::FuzzMeshParser(data, size, Quor::ParseObj, "fuzz.obj");
}
