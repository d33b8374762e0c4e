// Fuzz target: mesh loading through PLY::ReadTriangles, in whatever format the header names.
#include <cstdint>
#include <vector>

#include "tests/fuzz/FuzzSupport.h"
#include "lib/ply/Ply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool initialized = (QuorFuzz::InitializeHarness(), true);
    (void)initialized;
    const std::string name = QuorFuzz::WriteScratch(data, size, "ply");
    try
    {
        std::vector<Quor::Point<double, 3>> vertices;
        std::vector<Quor::SimplexIndex<2, int>> triangles;
        int format = 0;
        PLY::ReadTriangles(name, VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), vertices, triangles,
                           format);
    }
    catch (const QuorFuzz::ReportedError&)
    {
    }
    catch (const std::exception&)
    {
        // Quor::Exception and the standard conversions' exceptions: the programs print these.
    }
    return 0;
}
