// The Stanford bunny of data/ as the program tests read it back: its triangles in the file's face
// order, its bounding box, and brute-force distances (every triangle tried, in double precision)
// to check trisdf's files against. Also where a grid file puts a voxel's centre.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ply/Ply.h"
#include "tests/support/GridFileReader.h"

namespace QuorTest
{
    using Vec = Quor::Point<double, 3>;

    inline const std::string Bunny = std::string(QUOR_SOURCE_DIR) + "/data/bunny.ply";

    inline double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

    // Closest point of triangle abc to p by its Voronoi regions (vertices, edges, face).
    inline Vec ClosestPointOnTriangle(const Vec& p, const Vec& a, const Vec& b, const Vec& c)
    {
        const Vec ab = b - a, ac = c - a, ap = p - a;
        const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
        if (d1 <= 0 && d2 <= 0) return a;
        const Vec bp = p - b;
        const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
        if (d3 >= 0 && d4 <= d3) return b;
        const double vc = d1 * d4 - d3 * d2;
        if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
        const Vec cp = p - c;
        const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
        if (d6 >= 0 && d5 <= d6) return c;
        const double vb = d5 * d2 - d1 * d6;
        if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
        const double va = d3 * d6 - d5 * d4;
        if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
        const double denom = 1 / (va + vb + vc);
        return a + ab * (vb * denom) + ac * (vc * denom);
    }

    struct BunnyMesh
    {
        std::vector<Vec> vertices;
        std::vector<Quor::SimplexIndex<2, int>> triangles;
        Vec lo, hi;

        // To triangle t.
        double distance(const Vec& p, int t) const
        {
            const auto& f = triangles[static_cast<std::size_t>(t)];
            const Vec c = ClosestPointOnTriangle(p, vertices[f[0]], vertices[f[1]], vertices[f[2]]);
            return std::sqrt(Dot(p - c, p - c));
        }

        // To the nearest triangle.
        double distance(const Vec& p) const
        {
            double best = INFINITY;
            for (int t = 0; t < static_cast<int>(triangles.size()); t++) best = std::min(best, distance(p, t));
            return best;
        }
    };

    inline BunnyMesh LoadBunny()
    {
        BunnyMesh mesh;
        int format = 0;
        PLY::ReadTriangles(Bunny, VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), mesh.vertices,
                           mesh.triangles, format);
        mesh.lo = mesh.hi = mesh.vertices[0];
        for (const Vec& v : mesh.vertices)
            for (int k = 0; k < 3; k++)
            {
                mesh.lo[k] = std::min(mesh.lo[k], v[k]);
                mesh.hi[k] = std::max(mesh.hi[k], v[k]);
            }
        return mesh;
    }

    // The model position of voxel (i, j, k)'s centre, by the transform the file carries.
    inline Vec VoxelCentre(const GridFile& grid, double i, double j, double k)
    {
        Vec p;
        for (int r = 0; r < 3; r++)
            p[r] =
                grid.transform[r][0] * i + grid.transform[r][1] * j + grid.transform[r][2] * k + grid.transform[r][3];
        return p;
    }
} // namespace QuorTest
