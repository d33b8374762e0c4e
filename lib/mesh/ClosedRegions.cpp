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

        // The tree, for many regions or for surface voxels to decide one by one.
        constexpr std::size_t FewRegions = 64;
        std::unique_ptr<WindingNumberTree> tree;
        if (surfaceToDecide || roots.size() > FewRegions) tree = std::make_unique<WindingNumberTree>(mesh);

        // One decision per region, at the first voxel of its first run.
        std::vector<Point<double, 3>> rootCentres(roots.size());
        for (std::size_t k = 0, row = 0; k < roots.size(); k++)
        {
            while (start[row + 1] <= roots[k]) row++;
            const std::int64_t y = std::int64_t(row) % n1, z = std::int64_t(row) / n1;
            rootCentres[k] = centre(runs[roots[k]].x0, y, z);
        }
        std::vector<unsigned char> decision(runs.size(), 0);
        if (!tree)
            // Each exact sum runs on the workers itself.
            for (std::size_t k = 0; k < roots.size(); k++)
                decision[roots[k]] = std::abs(ExactWindingNumber(mesh, rootCentres[k])) >= 0.5 ? 1 : 0;
        else
        {
            const auto meter = report.progress("Classifying inside voxels", roots.size());
            ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 1)
            for (std::int64_t k = 0; k < static_cast<std::int64_t>(roots.size()); k++)
                errors.guard(
                    [&]
                    {
                        decision[roots[std::size_t(k)]] = tree->inside(rootCentres[std::size_t(k)]) ? 1 : 0;
                        meter->advance();
                    });
            errors.rethrow();
        }

        // Fill the regions; classify the surface voxels that are not skipped one by one.
        std::uint64_t uncertain = 0;
        ParallelErrors errors;
#pragma omp parallel for schedule(static) reduction(+ : uncertain)
        for (std::int64_t row = 0; row < rows; row++)
        {
            if (errors.failed()) continue;
            errors.guard(
                [&]
                {
                    unsigned char* out = inside + row * n0;
                    std::fill(out, out + n0, 0);
                    for (std::uint64_t i = start[std::size_t(row)]; i < start[std::size_t(row) + 1]; i++)
                        if (decision[parent[i]]) std::fill(out + runs[i].x0, out + runs[i].x1 + 1, 1);
                    const unsigned char* m = marks + row * n0;
                    const std::int64_t y = row % n1, z = row / n1;
                    for (std::int64_t x = 0; x < n0; x++)
                    {
                        if (skipping) out[x] = skipped[row * n0 + x] ? 0 : out[x];
                        if (!m[x] || (skipping && skipped[row * n0 + x])) continue;
                        const int c = tree->classOf(centre(x, y, z));
                        out[x] = c >= 2 ? 1 : 0;
                        uncertain += (c == 1 || c == 2) ? 1 : 0;
                    }
                });
        }
        errors.rethrow();
        out.uncertain = uncertain;
        return out;
    }
} // namespace Quor
