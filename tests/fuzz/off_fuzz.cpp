// Fuzz target: OFF meshes through Quor::ParseOff, on the input as the contents of a .off file.
#include <cstdint>

#include "lib/meshfile/OffFile.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return QuorFuzz::FuzzMeshParser(data, size, Quor::ParseOff, "fuzz.off");
}
