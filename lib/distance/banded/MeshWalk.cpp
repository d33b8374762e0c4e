#include "lib/distance/banded/MeshWalk.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "lib/core/ParallelErrors.h"
#include "lib/grid/LargeArray.h"
#include "lib/mesh/GridFrames.h"

namespace Quor
{
    namespace
    {
        // One voxel's walk: its sample and its centre.
        class Walk
        {
        public:
            Walk(const CompactTriangle* triangles, const MeshAdjacency& adjacency, NearestTriangle& voxel,
                 const Point<double, 3>& q)
                : _triangles(triangles), _adjacency(adjacency), _voxel(voxel), _q(q)
            {
            }

            void run()
            {
                NearestFeature feature;
                (void)_triangles[_voxel.triangle].Distance2(_q, feature);
                for (;;)
                {
                    // Across edges and corners for as long as that leads nearer.
                    while (acrossFeature(feature)) continue;
                    // A nearer triangle beyond a corner of the held one, which the steps across
                    // edges and corners cannot reach, is looked for only at a minimum inside a
                    // face. It turns up there most often, and elsewhere too seldom for the cost:
                    // in one count on the 940,000-triangle bunny at depth 9 (after one round of
                    // plane sweeps), 83,000 times in 9.3 million minima inside faces, 61,000 in
                    // 28.8 million at edges and 9 in 6 million at corners.
                    if (feature.kind != NearestFeature::Face || !overCorners(feature)) return;
                }
            }

        private:
            const CompactTriangle* _triangles;
            const MeshAdjacency& _adjacency;
            NearestTriangle& _voxel;
            const Point<double, 3> _q;

            // Takes triangle u when it is strictly nearer, with where its nearest point lies. No
            // bounding ball is tried first: the triangles tried here touch the held one, and nearly
            // all of them lie within a ball test's reach.
            void take(std::uint32_t u, NearestFeature& feature)
            {
                NearestFeature at;
                const double d2 = _triangles[u].Distance2(_q, at);
                if (!(d2 < _voxel.distance2)) return;
                _voxel = {d2, static_cast<int>(u)};
                feature = at;
            }

            // Whether the walk goes round vertex v: not when more than MaxWalkedFan triangles meet
            // there, so that the apex of a fan of thousands of triangles costs no voxel more than
            // MaxWalkedFan tries.
            bool walked(std::uint32_t v) const { return _adjacency.fan(v).size() <= MaxWalkedFan; }

            // One step across the edge or corner where the held triangle's nearest point lies, to
            // the nearest of the triangles there; returns whether the voxel moved.
            bool acrossFeature(NearestFeature& feature)
            {
                if (feature.kind == NearestFeature::Face) return false;
                const std::uint32_t from = static_cast<std::uint32_t>(_voxel.triangle);
                const unsigned int j = feature.index;
                const bool corner = feature.kind == NearestFeature::Corner;
                // A corner's fan; for the edge opposite corner j, the triangles of the smaller of
                // its ends' fans that have the other end too.
                std::uint32_t pivot = _adjacency.corner(from, corner ? j : (j + 1) % 3);
                std::uint32_t other = corner ? pivot : _adjacency.corner(from, (j + 2) % 3);
                if (_adjacency.fan(other).size() < _adjacency.fan(pivot).size()) std::swap(pivot, other);
                if (!walked(pivot)) return false;
                for (const std::uint32_t u : _adjacency.fan(pivot))
                    if (u != from && _adjacency.hasCorner(u, other)) take(u, feature);
                return static_cast<std::uint32_t>(_voxel.triangle) != from;
            }

            // One step to the nearest of all the triangles that share a corner with the held one,
            // each tried once; returns whether the voxel moved.
            bool overCorners(NearestFeature& feature)
            {
                const std::uint32_t from = static_cast<std::uint32_t>(_voxel.triangle);
                std::uint32_t corners[3];
                bool round[3];
                for (unsigned int k = 0; k < 3; k++)
                {
                    corners[k] = _adjacency.corner(from, k);
                    round[k] = walked(corners[k]);
                }
                for (unsigned int k = 0; k < 3; k++)
                {
                    if (!round[k]) continue;
                    for (const std::uint32_t u : _adjacency.fan(corners[k]))
                    {
                        // Met already in the fan of an earlier corner.
                        const bool seen = (k > 0 && round[0] && _adjacency.hasCorner(u, corners[0])) ||
                                          (k > 1 && round[1] && _adjacency.hasCorner(u, corners[1]));
                        if (u != from && !seen) take(u, feature);
                    }
                }
                return static_cast<std::uint32_t>(_voxel.triangle) != from;
            }
        };

    } // namespace

    void WalkOverMesh(NearestTriangle* volume, const std::array<unsigned int, 3>& res,
                      const std::array<double, 3>& spacing, const CompactTriangle* triangles,
                      const MeshAdjacency& adjacency, double seedLimit2, Report& report)
    {
        const std::int64_t n0 = res[0], n1 = res[1], n2 = res[2], plane = n0 * n1, count = plane * n2;
        if (count == 0) return;
        const std::vector<double> cx = CellCentres(res[0], spacing[0]), cy = CellCentres(res[1], spacing[1]),
                                  cz = CellCentres(res[2], spacing[2]);

        // The voxels that walk, named from the samples as the fill left them.
        LargeArray<unsigned char> walkers(static_cast<std::size_t>(count), "Quor::WalkOverMesh", "voxels that walk");
        unsigned char* const walks = walkers.data();
#pragma omp parallel for schedule(static)
        for (std::int64_t r = 0; r < n1 * n2; r++)
        {
            const std::int64_t y = r % n1, z = r / n1;
            for (std::int64_t x = 0; x < n0; x++)
            {
                const std::int64_t i = r * n0 + x;
                const NearestTriangle v = volume[i];
                const int t = v.triangle;
                const bool rim =
                    (x > 0 && volume[i - 1].triangle != t) || (x + 1 < n0 && volume[i + 1].triangle != t) ||
                    (y > 0 && volume[i - n0].triangle != t) || (y + 1 < n1 && volume[i + n0].triangle != t) ||
                    (z > 0 && volume[i - plane].triangle != t) || (z + 1 < n2 && volume[i + plane].triangle != t);
                walks[i] = t >= 0 && v.distance2 > seedLimit2 && rim;
            }
        }

        const auto progress = report.progress("Walking the mesh", static_cast<std::uint64_t>(n1 * n2));
        ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 16)
        for (std::int64_t r = 0; r < n1 * n2; r++)
        {
            if (errors.failed()) continue;
            NearestTriangle* row = volume + r * n0;
            const unsigned char* rowWalks = walks + r * n0;
            Point<double, 3> q{{0, cy[static_cast<std::size_t>(r % n1)], cz[static_cast<std::size_t>(r / n1)]}};
            for (std::int64_t x = 0; x < n0; x++)
                if (rowWalks[x])
                {
                    q[0] = cx[static_cast<std::size_t>(x)];
                    NearestTriangle voxel = row[x]; // a copy: the sample is packed
                    Walk(triangles, adjacency, voxel, q).run();
                    row[x] = voxel;
                }
            errors.guard([&] { progress->advance(1); });
        }
        errors.rethrow();
    }
} // namespace Quor
