#include "lib/mesh/WindingNumber.h"

#include <cmath>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"

namespace Quor
{
    namespace
    {
        constexpr double Pi = 3.14159265358979323846;

        // The signed solid angle of triangle (a, b, c) seen from q (Van Oosterom and Strackee).
        double SolidAngle(const Simplex<double, 3, 2>& t, const Point<double, 3>& q)
        {
            const Point<double, 3> a = t[0] - q, b = t[1] - q, c = t[2] - q;
            const double la = std::sqrt(Point<double, 3>::SquareNorm(a));
            const double lb = std::sqrt(Point<double, 3>::SquareNorm(b));
            const double lc = std::sqrt(Point<double, 3>::SquareNorm(c));
            const double det = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                               a[2] * (b[0] * c[1] - b[1] * c[0]);
            const double den = la * lb * lc + Point<double, 3>::Dot(a, b) * lc + Point<double, 3>::Dot(a, c) * lb +
                               Point<double, 3>::Dot(b, c) * la;
            if (det == 0) return 0;
            return 2 * std::atan2(det, den);
        }
    } // namespace

    WindingNumberTree::WindingNumberTree(const SimplicialComplex<double, 3, 2>& mesh)
    {
        _triangles.resize(mesh.size());
        for (std::size_t i = 0; i < mesh.size(); i++) _triangles[i] = mesh[i];
    }

    double WindingNumberTree::exact(const Point<double, 3>& q) const
    {
        double sum = 0;
        for (const auto& t : _triangles) sum += SolidAngle(t, q);
        return sum / (4 * Pi);
    }

    bool WindingNumberTree::inside(const Point<double, 3>& q) const { return std::fabs(exact(q)) >= 0.5; }

    InsideVoxels ClassifyVoxels(const WindingNumberTree& tree, const std::array<unsigned int, 3>& res,
                                const XForm<double, 4>& gridToMesh, const RegularGrid<unsigned char, 3>& skip,
                                Report& report)
    {
        const char* const Function = "Quor::ClassifyVoxels";
        const bool skipping = skip.sampleCount() != 0 && skip.res != std::array<unsigned int, 3>{};
        if (skipping && skip.res != res) QUOR_ERROR(Function, "Skip grid resolution differs from the grid's");
        InsideVoxels out;
        out.inside.resize(res);
        const auto progress = report.progress("Classifying inside voxels", res[2]);
        ParallelErrors errors;
        std::uint64_t uncertain = 0;
        const long long slices = res[2];
#pragma omp parallel for schedule(static) reduction(+ : uncertain)
        for (long long z = 0; z < slices; z++)
            errors.guard(
                [&]
                {
                    for (unsigned int y = 0; y < res[1]; y++)
                        for (unsigned int x = 0; x < res[0]; x++)
                        {
                            const std::size_t i = out.inside.index(x, y, static_cast<unsigned int>(z));
                            out.inside[i] = 0;
                            if (skipping && skip[i]) continue;
                            const Point<double, 3> q = gridToMesh * Point<double, 3>{{double(x), double(y), double(z)}};
                            const double w = std::fabs(tree.exact(q));
                            out.inside[i] = w >= 0.5;
                            if (w > 0.4 && w < 0.6) uncertain++;
                        }
                    progress->advance();
                });
        errors.rethrow();
        out.uncertain = uncertain;
        return out;
    }
} // namespace Quor
