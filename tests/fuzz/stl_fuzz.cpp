// Fuzz target: STL meshes through Quor::ParseStl, on the input as the contents of a .stl file.
#include <cstdint>

#include "lib/meshfile/StlFile.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return QuorFuzz::FuzzMeshParser(data, size, Quor::ParseStl, "fuzz.stl");
}
