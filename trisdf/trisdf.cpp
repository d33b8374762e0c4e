// trisdf: the distance, in voxels, from the voxels of a 2^depth grid over the unit cube to a
// triangle mesh read from a PLY file; unsigned, or with --signed negative inside the mesh.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/core/CmdLineParser.h"
#include "lib/core/ConsoleReport.h"
#include "lib/core/EntryPoint.h"
#include "lib/core/Point.h"
#include "lib/core/WorkerThreads.h"
#include "lib/distance/MeshEDT.h"
#include "lib/distance/MeshGridOptions.h"
#include "lib/grid/GridFile.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/MeshClosure.h"
#include "lib/mesh/SimplicialComplex.h"
#include "lib/ply/Ply.h"
#include "lib/ply/PlyVertexData.h"

using namespace Quor;

namespace
{
    CmdLineParameter<std::string> In("in");
    CmdLineParameter<std::string> Out("out");
    CmdLineReadable Verbose("verbose");
    CmdLineParameter<int> Threads("threads", omp_get_num_procs());
    CmdLineParameter<float> Scale("scale", 2.f);
    CmdLineParameter<int> Depth("depth", 8);
    CmdLineParameter<int> LockDepth("lockDepth", 4);
    CmdLineParameter<int> Radius("radius", -1);
    CmdLineReadable Signed("signed");

    CmdLineReadable* Params[] = {&In, &Out, &Verbose, &Threads, &Scale, &Depth, &LockDepth, &Radius, &Signed, nullptr};

    void ShowUsage(const char* path)
    {
        std::cout << "Usage: " << path << std::endl;
        std::cout << "\t --" << In.name << " <input image list>" << std::endl;
        std::cout << "\t[--" << Out.name << " <output signed EDT>]" << std::endl;
        std::cout << "\t[--" << Depth.name << " <rasterization depth>=" << Depth.value << "]" << std::endl;
        std::cout << "\t[--" << Scale.name << " <model scale>=" << Scale.value << "]" << std::endl;
        std::cout << "\t[--" << Radius.name
                  << " <distance radius ( less than zero ? Saito : Danielsson )=" << Radius.value << "]" << std::endl;
        std::cout << "\t[--" << Threads.name << " <num threads>=" << Threads.value << "]" << std::endl;
        std::cout << "\t[--" << LockDepth.name << " <lock depth>=" << LockDepth.value << "]" << std::endl;
        std::cout << "\t[--" << Signed.name << "]" << std::endl;
        std::cout << "\t[--" << Verbose.name << "]" << std::endl;
    }

    int Run(int argc, char** argv)
    {
        CmdLineParse(argc - 1, argv + 1, Params);
        if (!In.set)
        {
            ShowUsage(argv[0]);
            return EXIT_FAILURE;
        }
        SetWorkerThreads(Threads.value);

        std::vector<Point<double, 3>> vertices;
        std::vector<SimplexIndex<2, int>> triangles;
        int format = 0;
        PLY::ReadTriangles(In.value, VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), vertices,
                           triangles, format);
        std::cout << "Vertices / Triangles: " << vertices.size() << " / " << triangles.size() << std::endl;
        const IndexedSimplicialComplex<double, 3, 2, int> mesh(vertices, triangles);

        MeshGridOptions options;
        options.depth = Depth.value;
        options.scale = static_cast<double>(Scale.value);
        options.radius = Radius.value;
        options.lockDepth = LockDepth.value;
        options.signedDistances = Signed.set;
        // Settings that cannot work are refused before anything else is said about the mesh.
        options = ValidatedOptions(mesh, options);
        if (Signed.set)
        {
            // The sign is that of a solid only for a closed, consistently oriented mesh.
            const MeshClosure closure = GetMeshClosure(triangles);
            std::cout << ClosureLine(closure) << std::endl;
            WarnIfNotClosed(closure);
            options.closedMesh = closure.closed();
        }

        ConsoleReport report(Verbose.set);
        const MeshDistances result = GetMeshEDT(mesh, options, report);
        if (Signed.set && Verbose.set) std::cout << "Uncertain sign: " << result.uncertainSigns << std::endl;
        if (Out.set)
            WriteGridFile(Out.value, result.distances.res.data(), result.distances.samples(), result.gridToModel);
        return EXIT_SUCCESS;
    }
} // namespace

int main(int argc, char** argv) { return RunGuarded(Run, argc, argv); }
