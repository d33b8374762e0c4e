// Independent reference computations for the distance tests: a brute-force squared EDT, a
// point-to-triangle distance by the classical plane-projection and segment formulas, and small
// meshes built in code.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include <string>

#include "lib/distance/MeshGridOptions.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/Rasterizer.h"
#include "lib/mesh/SimplicialComplex.h"
#include "tests/mesh/MeshTestSupport.h"
#include "tests/support/WorkerThreads.h"

namespace DistanceTest
{
    using Vec3 = Quor::Point<double, 3>;
    using Res = std::array<unsigned int, 3>;

    inline Vec3 V(double x, double y, double z) { return Vec3{{x, y, z}}; }
    inline double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
    inline Vec3 Cross(const Vec3& a, const Vec3& b)
    {
        return V(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
    }
    inline double Square(const Vec3& a) { return Dot(a, a); }

    inline std::uint32_t FarValue(const Res& r) { return r[0] * r[0] + r[1] * r[1] + r[2] * r[2]; }

    // Every voxel against every seed; the far value when there is none.
    inline std::vector<std::uint32_t> BruteForceSquaredEDT(const Res& r, const std::vector<unsigned char>& flags)
    {
        std::vector<std::array<std::int64_t, 3>> seeds;
        for (unsigned int z = 0; z < r[2]; z++)
            for (unsigned int y = 0; y < r[1]; y++)
                for (unsigned int x = 0; x < r[0]; x++)
                    if (flags[(std::size_t(z) * r[1] + y) * r[0] + x]) seeds.push_back({x, y, z});
        std::vector<std::uint32_t> out(flags.size(), FarValue(r));
        if (seeds.empty()) return out;
        for (unsigned int z = 0; z < r[2]; z++)
            for (unsigned int y = 0; y < r[1]; y++)
                for (unsigned int x = 0; x < r[0]; x++)
                {
                    std::int64_t best = INT64_MAX;
                    for (const auto& s : seeds)
                    {
                        const std::int64_t dx = s[0] - x, dy = s[1] - y, dz = s[2] - z;
                        best = std::min(best, dx * dx + dy * dy + dz * dz);
                    }
                    out[(std::size_t(z) * r[1] + y) * r[0] + x] = static_cast<std::uint32_t>(best);
                }
        return out;
    }

    inline double SegmentDistance2(const Vec3& p, const Vec3& a, const Vec3& b)
    {
        const Vec3 ab = b - a;
        const double length2 = Square(ab);
        const double t = length2 > 0 ? std::clamp(Dot(p - a, ab) / length2, 0.0, 1.0) : 0.0;
        return Square(p - (a + ab * t));
    }

    // Squared distance from p to triangle abc: the foot of the perpendicular if it lies inside
    // (same side of all three edges, judged by the normal), else the nearest edge.
    inline double TriangleDistance2(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c)
    {
        const Vec3 n = Cross(b - a, c - a);
        const double n2 = Square(n);
        if (n2 > 0)
        {
            const Vec3 foot = p - n * (Dot(p - a, n) / n2);
            const bool inside = Dot(Cross(b - a, foot - a), n) >= 0 && Dot(Cross(c - b, foot - b), n) >= 0 &&
                                Dot(Cross(a - c, foot - c), n) >= 0;
            if (inside) return Square(p - foot);
        }
        return std::min({SegmentDistance2(p, a, b), SegmentDistance2(p, b, c), SegmentDistance2(p, c, a)});
    }

    // A vertex list and a triangle list with the complex over them.
    struct TestMesh
    {
        std::vector<Vec3> vertices;
        std::vector<Quor::SimplexIndex<2, int>> triangles;

        void Add(const Vec3& a, const Vec3& b, const Vec3& c)
        {
            const int first = static_cast<int>(vertices.size());
            vertices.insert(vertices.end(), {a, b, c});
            triangles.push_back(Quor::SimplexIndex<2, int>{{first, first + 1, first + 2}});
        }
        Quor::IndexedSimplicialComplex<double, 3, 2, int> Complex() const { return {vertices, triangles}; }
    };

    // Separate random triangles of moderate size inside [0, 1]^3.
    inline TestMesh RandomTriangles(int count, unsigned int seed)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> where(0.0, 1.0), spread(-0.3, 0.3);
        TestMesh mesh;
        for (int i = 0; i < count; i++)
        {
            const Vec3 c = V(where(random), where(random), where(random));
            Vec3 corners[3];
            for (Vec3& corner : corners) corner = c + V(spread(random), spread(random), spread(random));
            mesh.Add(corners[0], corners[1], corners[2]);
        }
        return mesh;
    }

    // The surface of an octahedron, subdivided once: closed, with many shared edges and
    // vertices, so that distances to neighbouring triangles tie.
    inline TestMesh Octahedron()
    {
        const Vec3 p[6] = {V(1, 0, 0), V(-1, 0, 0), V(0, 1, 0), V(0, -1, 0), V(0, 0, 1), V(0, 0, -1)};
        const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                 {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
        TestMesh mesh;
        for (const auto& f : faces)
        {
            const Vec3 &a = p[f[0]], &b = p[f[1]], &c = p[f[2]];
            const Vec3 ab = (a + b) * 0.5, bc = (b + c) * 0.5, ca = (c + a) * 0.5;
            mesh.Add(a, ab, ca);
            mesh.Add(ab, b, bc);
            mesh.Add(ca, bc, c);
            mesh.Add(ab, bc, ca);
        }
        return mesh;
    }

    // The corners of every triangle in unit-cube coordinates, by the rasterizer's own fit.
    inline std::vector<std::array<Vec3, 3>> UnitCubeTriangles(const Quor::SimplicialComplex<double, 3, 2>& mesh,
                                                              double scale)
    {
        const Quor::XForm<double, 4> toCube = Quor::Rasterizer<double, 3>::_ModelToUnitCube(mesh, scale);
        std::vector<std::array<Vec3, 3>> out;
        for (std::size_t i = 0; i < mesh.size(); i++)
        {
            const auto t = mesh[i];
            out.push_back({toCube * t[0], toCube * t[1], toCube * t[2]});
        }
        return out;
    }

    // Squared unit-cube distance from every voxel centre of an n^3 grid to the nearest of the
    // given triangles, x fastest.
    inline std::vector<double> BruteForceMeshDistance2(const std::vector<std::array<Vec3, 3>>& triangles,
                                                       unsigned int n)
    {
        std::vector<double> out(std::size_t(n) * n * n, INFINITY);
        for (unsigned int z = 0; z < n; z++)
            for (unsigned int y = 0; y < n; y++)
                for (unsigned int x = 0; x < n; x++)
                {
                    const Vec3 p = V((x + 0.5) / n, (y + 0.5) / n, (z + 0.5) / n);
                    double& best = out[(std::size_t(z) * n + y) * n + x];
                    for (const auto& t : triangles) best = std::min(best, TriangleDistance2(p, t[0], t[1], t[2]));
                }
        return out;
    }

    // A cone of `count` thin triangles that all start at the apex: around the apex every
    // triangle is equally near, and its voxel's list holds a piece of each.
    inline TestMesh Cone(int count)
    {
        TestMesh mesh;
        const Vec3 apex = V(0.5, 0.5, 0.9);
        for (int i = 0; i < count; i++)
        {
            const double a = 6.283185307179586 * i / count, b = 6.283185307179586 * (i + 1) / count;
            mesh.Add(apex, V(0.5 + 0.4 * std::cos(a), 0.5 + 0.4 * std::sin(a), 0.1),
                     V(0.5 + 0.4 * std::cos(b), 0.5 + 0.4 * std::sin(b), 0.1));
        }
        return mesh;
    }

    // Options with the given depth, radius and scale and the given lock depth.
    inline Quor::MeshGridOptions Options(int depth, int radius, double scale, int lockDepth = 2)
    {
        Quor::MeshGridOptions options;
        options.depth = depth;
        options.radius = radius;
        options.scale = scale;
        options.lockDepth = lockDepth;
        return options;
    }

    using QuorTest::ThrowsMatching;

    // A report whose progress meter labelled `label` throws when it is advanced.
    class FailingMeterReport : public Quor::Report
    {
    public:
        explicit FailingMeterReport(std::string label) : _label(std::move(label)) {}
        std::unique_ptr<Quor::ProgressMeter> progress(std::string label, std::uint64_t total) override
        {
            struct Failing : Quor::ProgressMeter
            {
                void advance(std::uint64_t) override { throw std::runtime_error("meter failed"); }
            };
            if (label == _label) return std::make_unique<Failing>();
            return Report::progress(std::move(label), total);
        }

    private:
        std::string _label;
    };

    using QuorTest::WithThreads;
} // namespace DistanceTest
