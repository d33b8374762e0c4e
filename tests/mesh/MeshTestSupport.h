// Small meshes built in code and independent geometry for checking the rasterizer: triangle
// areas from cross products and polygon clipping against boxes (Sutherland-Hodgman).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/mesh/SimplicialComplex.h"

namespace QuorTest
{
    using Vec3 = Quor::Point<double, 3>;
    using Tri = Quor::Simplex<double, 3, 2>;

    inline Vec3 V(double x, double y, double z) { return Vec3{{x, y, z}}; }
    inline Tri T(const Vec3& a, const Vec3& b, const Vec3& c)
    {
        Tri t;
        t[0] = a;
        t[1] = b;
        t[2] = c;
        return t;
    }

    inline Vec3 Cross(const Vec3& a, const Vec3& b)
    {
        return V(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
    }
    inline double Norm(const Vec3& a) { return std::sqrt(Vec3::Dot(a, a)); }

    // Twice-area normal: its direction is the triangle's orientation.
    inline Vec3 Normal(const Tri& t) { return Cross(t[1] - t[0], t[2] - t[0]); }
    inline double Area(const Tri& t) { return 0.5 * Norm(Normal(t)); }

    // An octahedron subdivided `levels` times and pushed onto a sphere, outward.
    inline std::vector<Tri> Sphere(const Vec3& centre, double radius, int levels)
    {
        std::vector<Tri> tris;
        const Vec3 px = V(1, 0, 0), nx = V(-1, 0, 0), py = V(0, 1, 0), ny = V(0, -1, 0), pz = V(0, 0, 1),
                   nz = V(0, 0, -1);
        tris = {T(px, py, pz), T(py, nx, pz), T(nx, ny, pz), T(ny, px, pz),
                T(py, px, nz), T(nx, py, nz), T(ny, nx, nz), T(px, ny, nz)};
        const auto unit = [](const Vec3& p) { return p * (1 / Norm(p)); };
        for (int l = 0; l < levels; l++)
        {
            std::vector<Tri> finer;
            for (const Tri& t : tris)
            {
                const Vec3 ab = unit((t[0] + t[1]) * 0.5), bc = unit((t[1] + t[2]) * 0.5),
                           ca = unit((t[2] + t[0]) * 0.5);
                finer.push_back(T(t[0], ab, ca));
                finer.push_back(T(ab, t[1], bc));
                finer.push_back(T(ca, bc, t[2]));
                finer.push_back(T(ab, bc, ca));
            }
            tris.swap(finer);
        }
        for (Tri& t : tris)
            for (int k = 0; k < 3; k++) t[k] = centre + t[k] * radius;
        return tris;
    }

    // Area of a planar polygon given by its corners in order.
    inline double PolygonArea(const std::vector<Vec3>& polygon)
    {
        Vec3 sum{};
        for (std::size_t i = 1; i + 1 < polygon.size(); i++)
            sum = sum + Cross(polygon[i] - polygon[0], polygon[i + 1] - polygon[0]);
        return 0.5 * Norm(sum);
    }

    // The part of a convex polygon where coordinate `axis` is >= bound (keepAbove) or <= bound.
    inline std::vector<Vec3> ClipPolygon(const std::vector<Vec3>& polygon, unsigned int axis, double bound,
                                         bool keepAbove)
    {
        std::vector<Vec3> out;
        const auto inside = [&](const Vec3& p) { return keepAbove ? p[axis] >= bound : p[axis] <= bound; };
        for (std::size_t i = 0; i < polygon.size(); i++)
        {
            const Vec3& p = polygon[i];
            const Vec3& q = polygon[(i + 1) % polygon.size()];
            if (inside(p)) out.push_back(p);
            if (inside(p) != inside(q))
            {
                const double t = (bound - p[axis]) / (q[axis] - p[axis]);
                out.push_back(p + (q - p) * t);
            }
        }
        return out;
    }

    // Area of the part of triangle t inside the closed box [lo, hi].
    inline double ClippedArea(const Tri& t, const Vec3& lo, const Vec3& hi)
    {
        std::vector<Vec3> polygon = {t[0], t[1], t[2]};
        for (unsigned int axis = 0; axis < 3 && !polygon.empty(); axis++)
        {
            polygon = ClipPolygon(polygon, axis, lo[axis], true);
            if (!polygon.empty()) polygon = ClipPolygon(polygon, axis, hi[axis], false);
        }
        return polygon.size() < 3 ? 0.0 : PolygonArea(polygon);
    }

    // A vertex list and a triangle list, with the indexed complex over them.
    struct TestMesh
    {
        std::vector<Vec3> vertices;
        std::vector<Quor::SimplexIndex<2, int>> triangles;

        int add(const Tri& t)
        {
            Quor::SimplexIndex<2, int> index;
            for (unsigned int k = 0; k < 3; k++)
            {
                index[k] = static_cast<int>(vertices.size());
                vertices.push_back(t[k]);
            }
            triangles.push_back(index);
            return static_cast<int>(triangles.size()) - 1;
        }
        Tri triangle(int i) const
        {
            return T(vertices[triangles[i][0]], vertices[triangles[i][1]], vertices[triangles[i][2]]);
        }
        Quor::IndexedSimplicialComplex<double, 3, 2, int> complex() const { return {vertices, triangles}; }
    };

    // With scale 0.5 a mesh whose bounding box is [-0.5, 1.5]^3 is fitted by the identity (the
    // factor is exactly 1 and the shift exactly 0), so its model coordinates are unit-cube
    // coordinates bit for bit. These two slivers set that box and lie outside the cube.
    inline void AddIdentityAnchors(TestMesh& mesh)
    {
        mesh.add(T(V(-0.5, -0.5, -0.5), V(-0.4, -0.5, -0.5), V(-0.5, -0.4, -0.5)));
        mesh.add(T(V(1.5, 1.5, 1.5), V(1.4, 1.5, 1.5), V(1.5, 1.4, 1.5)));
    }
    constexpr double IdentityScale = 0.5;

    // Whether `run` throws a Quor::Exception whose text contains a match of `pattern`.
    template <typename Run>
    testing::AssertionResult ThrowsMatching(Run&& run, const std::string& pattern)
    {
        try
        {
            run();
        }
        catch (const Quor::Exception& e)
        {
            if (std::regex_search(e.what(), std::regex(pattern))) return testing::AssertionSuccess();
            return testing::AssertionFailure() << "the report\n" << e.what() << "\ndoes not match " << pattern;
        }
        return testing::AssertionFailure() << "nothing thrown; expected " << pattern;
    }
} // namespace QuorTest
