/*
 * Turns unsigned distances into signed ones by negating, in place, the samples of voxels
 * classified as inside a mesh. One of the two frame builders first says where the mesh and the
 * voxel centres lie; ApplyInsideSign then moves the mesh into that frame, marks the voxels to
 * leave out, picks a classifier by what the samples reveal about the surface, and flips signs from
 * its flags. The frame must describe the same grid as the distances, with its half diagonal in
 * their units.
 */
#include "lib/distance/InsideSign.h"

#include <cmath>
#include <limits>
#include <new>

#include "lib/core/Messages.h"
#include "lib/core/Timer.h"
#include "lib/mesh/ClosedRegions.h"
#include "lib/mesh/GridFrames.h"
#include "lib/mesh/Rasterizer.h"
#include "lib/mesh/WindingNumber.h"

namespace Quor
{
    // Distances are in voxel units here, so the half diagonal is one constant for every depth.
    SignFrame CubeSignFrame(const SimplicialComplex<double, 3, 2>& mesh, int depth, double scale)
    {
        SignFrame frame;
        frame.modelToFrame = Rasterizer<double, 3>::_ModelToUnitCube(mesh, scale);
        // Voxel (i, j, k) to the unit cube: ((i + 0.5) / n, ...), the bits of VoxelCentre, since n
        // is a power of two.
        bool inverted = false;
        frame.gridToFrame = UnitCubeToGrid(depth).Inverse(inverted);
        // sqrt(3) / 2 = 0.866..., with room for the rounding of the stored distances.
        frame.halfDiagonal = 0.8662f;
        return frame;
    }

    SignFrame BoxSignFrame(const BoxGrid& box, bool closedMesh)
    {
        SignFrame frame;
        if (box.isotropic() || closedMesh)
        {
            bool inverted = false;
            frame.modelToFrame = box.modelToUnitCube();
            frame.gridToFrame = UnitCubeToGrid(box.depth).Inverse(inverted);
        }
        else
        {
            // Reached only by an open mesh on unequal sides, where fitting to the cube would not
            // be a similarity and would change the winding numbers.
            frame.modelToFrame = box.boxFrame().modelToFrame;
            frame.gridToFrame = box.gridToBox();
        }
        // Sides 1, 2, 2 have a diagonal of 3, so half is 1.5, widened to 1.50015.
        const double h0 = box.spacing[0], h1 = box.spacing[1], h2 = box.spacing[2];
        // Room for the rounding of the stored distances, as for the cube.
        const double half = 0.5 * std::sqrt(h0 * h0 + h1 * h1 + h2 * h2) * (1 + 1e-4);
        // The conversion rounds to nearest and may land below the double; stepping up one float
        // then keeps this an upper bound.
        frame.halfDiagonal = static_cast<float>(half);
        if (frame.halfDiagonal < half)
            frame.halfDiagonal = std::nextafter(frame.halfDiagonal, std::numeric_limits<float>::infinity());
        return frame;
    }

    std::uint64_t ApplyInsideSign(RegularGrid<float, 3>& distances, const SimplicialComplex<double, 3, 2>& mesh,
                                  const SignFrame& frame, SurfaceSamples surface, Report& report)
    {
        const char* const function = "Quor::ApplyInsideSign";
        const double start = Time();
        const TransformedSimplicialComplex<double, 3, 2> inFrame(mesh, frame.modelToFrame);
        const XForm<double, 4>& gridToFrame = frame.gridToFrame;

        const std::int64_t count = static_cast<std::int64_t>(distances.sampleCount());
        float* samples = distances.samples();
        // Declared outside the try block so that the masks and the tree are freed before the signs
        // are applied.
        InsideVoxels classified;
        try
        {
            // The voxels at distance 0 (on the exact path, all those the surface touches) keep +0.
            RegularGrid<unsigned char, 3> skip;
            skip.resize(distances.res);
            unsigned char* zero = skip.samples();
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < count; i++) zero[i] = samples[i] == 0 ? 1 : 0;
            // Here the zero samples are exactly the surface voxels, so one mask serves both as the
            // surface and as the voxels to skip.
            if (surface == SurfaceSamples::Zero)
                classified = ClassifyClosedMeshVoxels(inFrame, distances.res, gridToFrame, skip, skip, report);
            else if (surface == SurfaceSamples::HalfDiagonal)
            {
                // Marks must cover each voxel the surface enters, hence a bound rounded up and a
                // <= test. With 0.8662, a sample of 0.5 is marked and one of 1 is not; zeros are
                // marked as well as skipped.
                const float HalfDiagonal = frame.halfDiagonal;
                RegularGrid<unsigned char, 3> near;
                near.resize(distances.res);
                unsigned char* marks = near.samples();
#pragma omp parallel for schedule(static)
                for (std::int64_t i = 0; i < count; i++) marks[i] = samples[i] <= HalfDiagonal ? 1 : 0;
                classified = ClassifyClosedMeshVoxels(inFrame, distances.res, gridToFrame, near, skip, report);
            }
            else
            {
                // Without a closed surface no region shares one answer, so the tree is queried for
                // the voxels that are not skipped.
                const WindingNumberTree tree(inFrame);
                classified = ClassifyVoxels(tree, distances.res, gridToFrame, skip, report);
            }
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(function, "Cannot allocate the inside classification of a grid of ", distances.res[0], " x ",
                       distances.res[1], " x ", distances.res[2], " voxels");
        }
        const unsigned char* inside = classified.inside.samples();
#pragma omp parallel for schedule(static)
        // Relies on skipped voxels having a clear flag, as negating 0 would give -0. An infinite
        // sample inside becomes -infinity.
        for (std::int64_t i = 0; i < count; i++)
            if (inside[i]) samples[i] = -samples[i];
        // The time covers the masks and the tree as well as the classification.
        report.stage("Classified inside voxels: ", Time() - start, StageLevel::Detail);
        return classified.uncertain;
    }
} // namespace Quor
