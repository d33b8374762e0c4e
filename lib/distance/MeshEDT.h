// Unsigned distances in voxel units from the voxels of a 2^depth grid to a triangle mesh, or, with
// options.voxelGrid, in model units from the voxels of a grid of chosen voxel sizes over the
// mesh's bounds (BoxGrid.h).
//
// A negative radius takes the exact path between voxel centres (SaitoDistances.h): 0 at the
// voxels the surface touches. A radius of 0 or more takes the banded path to the triangles
// themselves (banded/NearestTriangles.h), whose unit-cube distances are scaled by 2^depth (a box
// grid's are model lengths already); voxels that no triangle reached hold +infinity. On a box
// grid the exact path's roots are multiplied by the voxel side, or, for unequal sides, come from
// the EDT weighted per axis (AnisotropicExactDistances). Samples are x fastest.
//
// With options.signedDistances, either path's distances are then negated at the voxels whose
// centre lies inside the mesh (InsideSign.h): the magnitudes stay bit for bit those of the unsigned
// run, voxels at distance 0 stay +0, and unreached voxels inside hold -infinity.
//
// With outputs.triangles, each voxel also names the triangle (its index in the mesh, which is
// the input's face order) that its value was measured to: on the banded path the triangle whose
// distance the voxel holds, in the band and after the fill; on the exact path the lowest-numbered
// triangle filed in the voxel's nearest surface voxel, that voxel named by the feature transform
// (FeatureEDT.h: the lowest linear index of equally near ones). -1 where there is none (unreached
// voxels, a grid without surface voxels). The distances are bit for bit those of the run without
// it, and the indices do not depend on the number of workers.
#pragma once

#include <cstdint>
#include <functional>

#include "lib/core/Matrix.h"
#include "lib/core/Report.h"
#include "lib/distance/MeshGridOptions.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    struct MeshDistances
    {
        RegularGrid<float, 3> distances;
        // The single-precision grid-to-model transform, each element the float nearest to the
        // double one.
        XForm<float, 4> gridToModel;
        // With signed distances, the voxels whose winding number lies within 0.1 of the threshold
        // 1/2, where the sign is least certain; 0 otherwise.
        std::uint64_t uncertainSigns = 0;
        // With MeshOutputs::triangles, the triangle of every voxel, samples x fastest; else empty.
        RegularGrid<int, 3> triangles;
    };

    // What GetMeshEDT hands back beside the distances.
    struct MeshOutputs
    {
        bool triangles = false; // MeshDistances::triangles
        // With triangles, on the exact path, called on the calling thread once the triangles are
        // final, while the distances are still being finished: the caller may read (not change)
        // the samples at grid.samples() on other threads until trianglesDone, which is called
        // before GetMeshEDT returns or throws; the caller stops reading when it returns. The
        // returned MeshDistances::triangles holds those samples at the same address. Either may
        // be empty; the banded path calls neither.
        std::function<void(const RegularGrid<int, 3>&)> trianglesReady;
        std::function<void()> trianglesDone;
    };

    // Runs the path that the options ask for on options.threads workers (0: the caller's OpenMP
    // setting; other counts are checked as ScopedWorkerThreads does), reporting the path's stages
    // and, for signed distances, "Classified inside voxels: ".
    // The path checks the other options once, at its entry (ValidatedOptions). A grid whose
    // estimated peak exceeds the machine's physical memory is refused before anything is
    // allocated (PhysicalMemory.h). A result grid that cannot be allocated is an error report;
    // the paths report their own.
    MeshDistances GetMeshEDT(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& options,
                             Report& report = Report::Silent(), const MeshOutputs& outputs = {});
} // namespace Quor
