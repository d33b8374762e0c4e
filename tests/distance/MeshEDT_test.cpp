#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/distance/DistanceTestSupport.h"
#include "lib/distance/DanielssonDistances.h"
#include "lib/distance/MeshEDT.h"
#include "lib/distance/SaitoDistances.h"
#include "lib/mesh/Rasterizer.h"

using namespace Quor;
using namespace DistanceTest;

TEST(GetMeshEDT, NegativeRadiusTakesRootsOfTheExactPath)
{
    const TestMesh mesh = RandomTriangles(5, 21);
    XForm<double, 4> doubleTransform;
    const auto squares = SaitoDistances(mesh.Complex(), 3, 2, doubleTransform, 2.0, false);
    XForm<float, 4> transform;
    const auto out = GetMeshEDT(mesh.Complex(), 3, 2, -1, 2.0, transform, false);
    ASSERT_EQ(out.res, squares.res);
    bool sawTwo = false;
    for (std::size_t i = 0; i < out.sampleCount(); i++)
    {
        ASSERT_EQ(out[i], static_cast<float>(std::sqrt(static_cast<double>(squares[i])))) << i;
        if (squares[i] == 2)
        {
            sawTwo = true;
            EXPECT_EQ(out[i], 1.41421353816986083984375f); // the float nearest to the root of 2
        }
    }
    EXPECT_TRUE(sawTwo);
    for (unsigned int i = 0; i < 16; i++) EXPECT_EQ(transform.coords[i], static_cast<float>(doubleTransform.coords[i]));
}

TEST(GetMeshEDT, RadiusZeroOrMoreTakesTheBandedPathInVoxelUnits)
{
    const TestMesh mesh = RandomTriangles(5, 22);
    for (int radius : {0, 2})
    {
        XForm<double, 4> doubleTransform;
        const auto squares = DanielssonDistances(mesh.Complex(), 3, 2, unsigned(radius), doubleTransform, 2.0, false);
        XForm<float, 4> transform;
        const auto out = GetMeshEDT(mesh.Complex(), 3, 2, radius, 2.0, transform, false);
        ASSERT_EQ(out.res, squares.res);
        for (std::size_t i = 0; i < out.sampleCount(); i++)
            ASSERT_EQ(out[i], static_cast<float>(std::sqrt(squares[i])) * 8.0f) << i;
        for (unsigned int i = 0; i < 16; i++)
            EXPECT_EQ(transform.coords[i], static_cast<float>(doubleTransform.coords[i]));
    }
}

TEST(GetMeshEDT, TransformMapsVoxelIndicesToTheModelPositionsOfTheirCentres)
{
    const TestMesh mesh = RandomTriangles(7, 23);
    const double scale = 1.7;
    const XForm<double, 4> modelToCube = Rasterizer<double, 3>::_ModelToUnitCube(mesh.Complex(), scale);
    bool inverted = false;
    const XForm<double, 4> cubeToModel = modelToCube.Inverse(inverted);
    ASSERT_TRUE(inverted);
    for (int depth : {2, 4})
        for (int radius : {-1, 1})
        {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " radius " << radius);
            const unsigned int n = 1u << depth;
            XForm<double, 4> gridToModel;
            if (radius < 0)
                (void)SaitoDistances(mesh.Complex(), depth, 1, gridToModel, scale, false);
            else
                (void)DanielssonDistances(mesh.Complex(), depth, 1, unsigned(radius), gridToModel, scale, false);
            for (unsigned int k : {0u, 1u, n - 1})
                for (unsigned int j : {0u, n / 2})
                    for (unsigned int i : {0u, n - 1})
                    {
                        const Vec3 centre = cubeToModel * V((i + 0.5) / n, (j + 0.5) / n, (k + 0.5) / n);
                        const Vec3 mapped = gridToModel * V(i, j, k);
                        for (unsigned int d = 0; d < 3; d++) EXPECT_NEAR(mapped[d], centre[d], 1e-12);
                    }
            // One voxel step in grid coordinates is one voxel length in the model.
            const double voxel = 1.0 / (n * modelToCube(0, 0));
            for (unsigned int d = 0; d < 3; d++) EXPECT_NEAR(gridToModel(d, d), voxel, 1e-12);
            EXPECT_EQ(gridToModel(3, 3), 1.0);
            // The grid point (-1/2, -1/2, -1/2) is the cube's corner.
            const Vec3 corner = gridToModel * V(-0.5, -0.5, -0.5), expected = cubeToModel * V(0, 0, 0);
            for (unsigned int d = 0; d < 3; d++) EXPECT_NEAR(corner[d], expected[d], 1e-12);
        }
}
