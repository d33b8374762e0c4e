// Fuzz target: mesh loading through PLY::ReadTriangles, in whatever format the header names.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/ply/Ply.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string name = QuorFuzz::WriteScratch(data, size, "ply");
    try
    {
        std::vector<Quor::Point<double, 3>> vertices;
        std::vector<Quor::SimplexIndex<2, int>> triangles;
        int format = 0;
        PLY::ReadTriangles(name, VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), vertices, triangles,
                           format);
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
