#include "lib/mesh/ClosedRegions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"

namespace Quor
{
    namespace
    {
        struct Run
        {
            std::uint32_t x0, x1; // unmarked voxels x0..x1 of one row
        };

        // Union-find over run numbers; the smaller number becomes the root, so every region's root
        // is its first run in storage order whatever order the joins come in.
        std::uint32_t Find(std::vector<std::uint32_t>& parent, std::uint32_t a)
        {
            while (parent[a] != a)
            {
                parent[a] = parent[parent[a]];
                a = parent[a];
            }
            return a;
        }

        void Join(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b)
        {
            a = Find(parent, a);
            b = Find(parent, b);
            if (a < b)
                parent[b] = a;
            else if (b < a)
                parent[a] = b;
        }

        // Joins the overlapping runs of two rows, each sorted by x.
        void JoinRows(std::vector<std::uint32_t>& parent, const std::vector<Run>& runs, std::uint64_t a0,
                      std::uint64_t a1, std::uint64_t b0, std::uint64_t b1)
        {
            std::uint64_t i = a0, j = b0;
            while (i < a1 && j < b1)
            {
                const Run& a = runs[i];
                const Run& b = runs[j];
                if (a.x0 <= b.x1 && b.x0 <= a.x1) Join(parent, std::uint32_t(i), std::uint32_t(j));
                if (a.x1 < b.x1)
                    i++;
                else
                    j++;
            }
        }

        constexpr std::int32_t Unknown = INT32_MIN;

        // The winding numbers of the surface voxels a..b of a row (rowX[x]: voxel x's centre along
        // the row, `at` voxel a's centre), from those of the voxels just before and after them
        // (Unknown when there is none or it is not known): the winding number changes only where
        // the row's line passes through a triangle, by the crossing's step. Sets out[a..b] to
        // whether each is inside. False, with `out` untouched, when a crossing cannot be placed
        // surely between two voxel centres, when neither neighbour is known, or when the two
        // neighbours disagree with the crossings between them (a mesh that is not closed after all).
        // Voxels at distance 0 may lie on a triangle: a crossing there cannot be placed, so a run
        // holding one is left to the caller too.
        bool WalkSurfaceVoxels(const WindingNumberTree& tree, const std::vector<double>& rowX,
                               const Point<double, 3>& at, std::int64_t a, std::int64_t b, std::int32_t left,
                               std::int32_t right, unsigned char* out)
        {
            const std::int64_t n0 = static_cast<std::int64_t>(rowX.size());
            if (left == Unknown && right == Unknown) return false;
            // The segment from the known voxel before a (or a itself) to the one after b (or b).
            const std::int64_t from = left != Unknown ? a - 1 : a, to = right != Unknown ? b + 1 : b;
            if (from < 0 || to >= n0) return false;
            thread_local std::vector<WindingNumberTree::LineCrossing> crossings;
            crossings.clear();
            if (!tree.crossingsAlongX(at[1], at[2], rowX[std::size_t(from)], rowX[std::size_t(to)], crossings))
                return false;
            // steps[x - from]: the change of w between centres x - 1 and x.
            thread_local std::vector<std::int32_t> steps;
            steps.assign(std::size_t(to - from + 1), 0);
            for (const WindingNumberTree::LineCrossing& c : crossings)
            {
                // The first centre past the crossing, sure on both sides.
                const auto past = std::upper_bound(rowX.begin() + from, rowX.begin() + to + 1, c.x);
                const std::int64_t x = past - rowX.begin();
                if (x <= to && rowX[std::size_t(x)] - c.x <= c.error) return false;
                if (x > from && c.x - rowX[std::size_t(x - 1)] <= c.error) return false;
                if (x == from || x > to) continue; // outside the segment
                steps[std::size_t(x - from)] += c.step;
            }
            if (left != Unknown && right != Unknown)
            {
                std::int64_t total = 0;
                for (const std::int32_t step : steps) total += step;
                if (left + total != right) return false;
            }
            if (left != Unknown)
                for (std::int64_t x = from + 1, w = left; x <= b; x++)
                {
                    w += steps[std::size_t(x - from)];
                    out[x] = w != 0 ? 1 : 0;
                }
            else
                for (std::int64_t x = to, w = right; x > from; x--)
                {
                    w -= steps[std::size_t(x - from)];
                    out[x - 1] = w != 0 ? 1 : 0;
                }
            return true;
        }
    } // namespace

    InsideVoxels ClassifyClosedMeshVoxels(const SimplicialComplex<double, 3, 2>& mesh,
                                          const std::array<unsigned int, 3>& res, const XForm<double, 4>& gridToMesh,
                                          const RegularGrid<unsigned char, 3>& surface,
                                          const RegularGrid<unsigned char, 3>& skip, Report& report)
    {
        const char* const function = "Quor::ClassifyClosedMeshVoxels";
        if (surface.res != res) QUOR_ERROR(function, "The surface marks do not have the grid's resolution");
        const bool skipping = skip.sampleCount() != 0;
        if (skipping && skip.res != res) QUOR_ERROR(function, "The skip flags do not have the grid's resolution");

        InsideVoxels out;
        out.inside.resize(res);
        const std::int64_t n0 = res[0], n1 = res[1], n2 = res[2];
        const std::int64_t rows = n1 * n2;
        if (out.inside.sampleCount() == 0) return out;
        const unsigned char* marks = surface.samples();
        unsigned char* inside = out.inside.samples();
        const auto centre = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
            return gridToMesh * Point<double, 3>{{double(x), double(y), double(z)}};
        };

        // The runs of every row, rows in storage order: first counted, then written in place. The
        // count also tells whether any surface voxel is to be decided on its own.
        const unsigned char* skipped = skipping ? skip.samples() : nullptr;
        std::vector<std::uint64_t> start(static_cast<std::size_t>(rows) + 1, 0);
        bool surfaceToDecide = false;
#pragma omp parallel for schedule(static) reduction(|| : surfaceToDecide)
        for (std::int64_t row = 0; row < rows; row++)
        {
            const unsigned char* m = marks + row * n0;
            std::uint64_t count = 0;
            unsigned char decide = 0;
            for (std::int64_t x = 0; x < n0; x++) count += !m[x] && (x == 0 || m[x - 1]);
            if (skipping)
                for (std::int64_t x = 0; x < n0; x++) decide |= m[x] & !skipped[row * n0 + x];
            else
                for (std::int64_t x = 0; x < n0; x++) decide |= m[x];
            start[static_cast<std::size_t>(row) + 1] = count;
            surfaceToDecide = surfaceToDecide || decide;
        }
        std::partial_sum(start.begin(), start.end(), start.begin());
        const std::uint64_t runCount = start.back();
        if (runCount >= UINT32_MAX) QUOR_ERROR(function, "Too many runs of voxels off the surface: ", runCount);
        std::vector<Run> runs(static_cast<std::size_t>(runCount));
#pragma omp parallel for schedule(static)
        for (std::int64_t row = 0; row < rows; row++)
        {
            const unsigned char* m = marks + row * n0;
            std::uint64_t at = start[static_cast<std::size_t>(row)];
            for (std::int64_t x = 0; x < n0;)
            {
                if (m[x])
                {
                    x++;
                    continue;
                }
                const std::int64_t x0 = x;
                while (x < n0 && !m[x]) x++;
                runs[at++] = {std::uint32_t(x0), std::uint32_t(x - 1)};
            }
        }

        // Regions: runs of rows next to each other along y and along z join where they overlap.
        std::vector<std::uint32_t> parent(runs.size());
        std::iota(parent.begin(), parent.end(), 0u);
        for (std::int64_t row = 0; row < rows; row++)
        {
            const std::int64_t y = row % n1, z = row / n1;
            const std::uint64_t a0 = start[std::size_t(row)], a1 = start[std::size_t(row) + 1];
            if (y + 1 < n1) JoinRows(parent, runs, a0, a1, start[std::size_t(row + 1)], start[std::size_t(row + 2)]);
            if (z + 1 < n2)
                JoinRows(parent, runs, a0, a1, start[std::size_t(row + n1)], start[std::size_t(row + n1) + 1]);
        }
        std::vector<std::uint32_t> roots;
        for (std::uint32_t r = 0; r < runs.size(); r++)
        {
            parent[r] = Find(parent, r);
            if (parent[r] == r) roots.push_back(r);
        }

        // The tree, for many regions or for surface voxels to decide.
        constexpr std::size_t FewRegions = 64;
        std::unique_ptr<WindingNumberTree> tree;
        if (surfaceToDecide || roots.size() > FewRegions) tree = std::make_unique<WindingNumberTree>(mesh);

        // One decision per region, at the first voxel of its first run: its winding number, an
        // integer up to the rounding of the sums (Unknown when it is not that near one; the region
        // is then still decided, but no walk starts from it).
        std::vector<Point<double, 3>> rootCentres(roots.size());
        for (std::size_t k = 0, row = 0; k < roots.size(); k++)
        {
            while (start[row + 1] <= roots[k]) row++;
            const std::int64_t y = std::int64_t(row) % n1, z = std::int64_t(row) / n1;
            rootCentres[k] = centre(runs[roots[k]].x0, y, z);
        }
        std::vector<unsigned char> decision(runs.size(), 0);
        std::vector<std::int32_t> winding(runs.size(), Unknown);
        const auto decide = [&](std::size_t k, double w)
        {
            const double rounded = std::nearbyint(w);
            if (std::fabs(w - rounded) <= 0.25 && std::fabs(rounded) < 1e9)
            {
                winding[roots[k]] = static_cast<std::int32_t>(rounded);
                decision[roots[k]] = rounded != 0 ? 1 : 0;
            }
            else
                decision[roots[k]] = tree ? tree->inside(rootCentres[k]) : std::fabs(w) >= 0.5;
        };
        if (!tree)
            // Each exact sum runs on the workers itself.
            for (std::size_t k = 0; k < roots.size(); k++) decide(k, ExactWindingNumber(mesh, rootCentres[k]));
        else
        {
            const auto meter = report.progress("Classifying inside voxels", roots.size());
            ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 1)
            for (std::int64_t k = 0; k < static_cast<std::int64_t>(roots.size()); k++)
                errors.guard(
                    [&]
                    {
                        decide(std::size_t(k), tree->estimate(rootCentres[std::size_t(k)], 0.1));
                        meter->advance();
                    });
            errors.rethrow();
        }

        // Surface voxels are reached by walking along their row from a region's voxel when the
        // rows run along an axis of the mesh's frame.
        const bool walkable = gridToMesh(0, 0) > 0 && gridToMesh(1, 0) == 0 && gridToMesh(2, 0) == 0 &&
                              gridToMesh(0, 1) == 0 && gridToMesh(0, 2) == 0;
        std::vector<double> rowX(walkable ? std::size_t(n0) : 0);
        for (std::size_t x = 0; x < rowX.size(); x++) rowX[x] = centre(std::int64_t(x), 0, 0)[0];

        // Fill the regions; decide the surface voxels that are not skipped.
        std::uint64_t uncertain = 0, alone = 0;
        ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : uncertain, alone)
        for (std::int64_t row = 0; row < rows; row++)
        {
            if (errors.failed()) continue;
            errors.guard(
                [&]
                {
                    unsigned char* out = inside + row * n0;
                    std::fill(out, out + n0, 0);
                    const std::uint64_t first = start[std::size_t(row)], last = start[std::size_t(row) + 1];
                    for (std::uint64_t i = first; i < last; i++)
                        if (decision[parent[i]]) std::fill(out + runs[i].x0, out + runs[i].x1 + 1, 1);
                    const unsigned char* skippedRow = skipping ? skipped + row * n0 : nullptr;
                    const std::int64_t y = row % n1, z = row / n1;
                    const auto isSkipped = [&](std::int64_t x) { return skipping && skippedRow[x]; };
                    // The surface voxels a..b (inclusive) between the runs i - 1 and i.
                    for (std::uint64_t i = first; i <= last; i++)
                    {
                        const std::int64_t a = i > first ? std::int64_t(runs[i - 1].x1) + 1 : 0;
                        const std::int64_t b = i < last ? std::int64_t(runs[i].x0) - 1 : n0 - 1;
                        if (a > b) continue;
                        bool toDecide = false;
                        for (std::int64_t x = a; x <= b; x++) toDecide = toDecide || !isSkipped(x);
                        if (!toDecide) continue;
                        const std::int32_t left = i > first ? winding[parent[i - 1]] : Unknown;
                        const std::int32_t right = i < last ? winding[parent[i]] : Unknown;
                        if (walkable && WalkSurfaceVoxels(*tree, rowX, centre(a, y, z), a, b, left, right, out))
                            continue;
                        for (std::int64_t x = a; x <= b; x++)
                        {
                            if (isSkipped(x)) continue;
                            const int c = tree->classOf(centre(x, y, z));
                            out[x] = c >= 2 ? 1 : 0;
                            uncertain += (c == 1 || c == 2) ? 1 : 0;
                            alone++;
                        }
                    }
                    if (skipping)
                        for (std::int64_t x = 0; x < n0; x++)
                            if (skippedRow[x]) out[x] = 0;
                });
        }
        errors.rethrow();
        out.uncertain = uncertain;
        out.decidedAlone = alone;
        return out;
    }
} // namespace Quor
