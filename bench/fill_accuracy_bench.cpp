// How near the banded path's fills beyond the band come to the true distance: trisdf --radius r
// with --fill sweeps and --fill nearest, against a brute-force nearest-triangle search (every
// triangle tried, in double precision) at voxels drawn at random among those beyond the band
// (the voxels that --fill none leaves at +infinity), the same voxels for every fill.
//
//   fill_accuracy_bench <mesh file> <depth> <radius> <samples> [--open <fraction>] [--threads <n>]
//
// --open removes the triangles whose centroid lies in the top <fraction> of the mesh's extent
// along y (for the bunny: its ears and the top of its head), which leaves an open mesh. Prints one
// table row per fill: the mean and the maximum of (value - truth) / truth, and the share of the
// samples within 1e-6 of the truth. Distances in voxel units, the mesh fitted as trisdf fits it
// (scale 2).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/core/Point.h"
#include "lib/core/Timer.h"
#include "lib/distance/MeshEDT.h"
#include "lib/mesh/Rasterizer.h"
#include "lib/meshfile/MeshFile.h"

using namespace Quor;

namespace
{
    using P = Point<double, 3>;

    double Dot(const P& a, const P& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

    // Squared distance from p to triangle abc by the Voronoi regions of its corners, edges and
    // face (Ericson, Real-Time Collision Detection, 5.1.5).
    double TriangleDistance2(const P& p, const P& a, const P& b, const P& c)
    {
        const P ab = b - a, ac = c - a, ap = p - a;
        const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
        P nearest;
        if (d1 <= 0 && d2 <= 0)
            nearest = a;
        else
        {
            const P bp = p - b;
            const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
            const P cp = p - c;
            const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
            const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
            if (d3 >= 0 && d4 <= d3)
                nearest = b;
            else if (vc <= 0 && d1 >= 0 && d3 <= 0)
                nearest = a + ab * (d1 / (d1 - d3));
            else if (d6 >= 0 && d5 <= d6)
                nearest = c;
            else if (vb <= 0 && d2 >= 0 && d6 <= 0)
                nearest = a + ac * (d2 / (d2 - d6));
            else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
                nearest = b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
            else
            {
                const double denominator = 1 / (va + vb + vc);
                nearest = a + ab * (vb * denominator) + ac * (vc * denominator);
            }
        }
        const P d = p - nearest;
        return Dot(d, d);
    }

    MeshDistances Run(const SimplicialComplex<double, 3, 2>& mesh, int depth, int radius, BandFill fill, double& s)
    {
        MeshGridOptions options;
        options.depth = depth;
        options.radius = radius;
        options.fill = fill;
        const double start = Time();
        MeshDistances out = GetMeshEDT(mesh, options);
        s = Time() - start;
        return out;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf(stderr, "Usage: %s <mesh file> <depth> <radius> <samples> [--open <fraction>] [--threads <n>]\n",
                     argv[0]);
        return 1;
    }
    const std::string path = argv[1];
    const int depth = std::atoi(argv[2]), radius = std::atoi(argv[3]);
    const std::size_t samples = static_cast<std::size_t>(std::atoll(argv[4]));
    double open = 0;
    for (int i = 5; i + 1 < argc; i += 2)
    {
        const std::string flag = argv[i];
        if (flag == "--open")
            open = std::atof(argv[i + 1]);
        else if (flag == "--threads")
            omp_set_num_threads(std::atoi(argv[i + 1]));
    }

    TriangleMesh file = ReadMeshFile(path);
    if (open > 0)
    {
        double low = INFINITY, high = -INFINITY;
        for (const P& v : file.vertices) low = std::min(low, v[1]), high = std::max(high, v[1]);
        const double cut = high - open * (high - low);
        std::vector<SimplexIndex<2, int>> kept;
        for (const auto& t : file.triangles)
            if ((file.vertices[t[0]][1] + file.vertices[t[1]][1] + file.vertices[t[2]][1]) / 3 < cut) kept.push_back(t);
        file.triangles = kept;
    }
    const IndexedSimplicialComplex<double, 3, 2, int> mesh(file.vertices, file.triangles);
    const std::int64_t n = std::int64_t(1) << depth;

    double seconds[3];
    const MeshDistances none = Run(mesh, depth, radius, BandFill::None, seconds[0]);
    std::vector<std::int64_t> beyond;
    for (std::size_t i = 0; i < none.distances.sampleCount(); i++)
        if (std::isinf(none.distances.samples()[i])) beyond.push_back(static_cast<std::int64_t>(i));
    std::mt19937_64 random(12345);
    std::vector<std::int64_t> picked;
    if (beyond.size() <= samples)
        picked = beyond;
    else
        for (std::size_t k = 0; k < samples; k++)
            picked.push_back(beyond[std::uniform_int_distribution<std::size_t>(0, beyond.size() - 1)(random)]);

    // The triangles as the rasterizer fits them into the unit cube.
    const XForm<double, 4> toCube = Rasterizer<double, 3>::_ModelToUnitCube(mesh, 2.0);
    std::vector<std::array<P, 3>> triangles(mesh.size());
    for (std::size_t t = 0; t < mesh.size(); t++)
    {
        const auto s = mesh[t];
        triangles[t] = {toCube * s[0], toCube * s[1], toCube * s[2]};
    }
    std::vector<double> truth(picked.size());
    const double startTruth = Time();
#pragma omp parallel for schedule(dynamic, 4)
    for (std::size_t k = 0; k < picked.size(); k++)
    {
        const std::int64_t i = picked[k];
        const P p{{(double(i % n) + 0.5) / double(n), (double((i / n) % n) + 0.5) / double(n),
                   (double(i / (n * n)) + 0.5) / double(n)}};
        double best = INFINITY;
        for (const auto& t : triangles) best = std::min(best, TriangleDistance2(p, t[0], t[1], t[2]));
        truth[k] = std::sqrt(best) * double(n);
    }
    const double truthSeconds = Time() - startTruth;

    std::printf("%s%s: %zu triangles, depth %d, radius %d; %zu of %zu voxels beyond the band, %zu sampled "
                "(brute force %.1f s)\n",
                path.c_str(), open > 0 ? " (open)" : "", mesh.size(), depth, radius, beyond.size(),
                static_cast<std::size_t>(none.distances.sampleCount()), picked.size(), truthSeconds);
    std::printf("| fill | mean rel. error | max rel. error | exact share | run s |\n|---|---:|---:|---:|---:|\n");
    for (const BandFill fill : {BandFill::Sweeps, BandFill::Nearest})
    {
        double s = 0;
        const MeshDistances result = Run(mesh, depth, radius, fill, s);
        double sum = 0, worst = 0;
        std::size_t exact = 0;
        for (std::size_t k = 0; k < picked.size(); k++)
        {
            const double value = result.distances.samples()[picked[k]];
            const double error = (value - truth[k]) / truth[k];
            sum += error;
            worst = std::max(worst, error);
            if (std::abs(error) < 1e-6) exact++;
        }
        std::printf("| %s | %.3e | %.3e | %.4f | %.2f |\n", BandFillName(fill), sum / double(picked.size()), worst,
                    double(exact) / double(picked.size()), s);
    }
    return 0;
}
