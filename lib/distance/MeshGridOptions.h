// The settings of a mesh's distance grid, in one place, for GetMeshEDT (MeshEDT.h) and the two
// distance paths.
#pragma once

#include <array>
#include <string>

#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    // What the banded path puts into the voxels beyond its band (NearestTriangles.h).
    enum class BandFill
    {
        Sweeps,  // propagation sweeps along the axes, a serial chain (Sweeps.h)
        Nearest, // the nearest band voxel's triangle, then plane sweeps, on all the workers (NearestFill.h)
        None,    // nothing: they keep +infinity
    };

    // The name of a fill as trisdf's --fill takes it ("sweeps", "nearest", "none"), and back;
    // ParseBandFill returns false for any other word.
    const char* BandFillName(BandFill fill);
    bool ParseBandFill(const std::string& word, BandFill& fill);

    struct MeshGridOptions
    {
        int depth = 8;                    // 2^depth voxels per side of the unit cube, 0 to Rasterizer::MaxDepth()
        double scale = 2;                 // the mesh's longest side spans 1/scale of the cube; positive and finite
        int radius = -1;                  // search box half side in voxels for the banded path; negative: exact path
        BandFill fill = BandFill::Sweeps; // the banded path's voxels beyond the band
        int lockDepth = 4;                // 2^lockDepth lock blocks per side for rasterizers that take locks; 0 or more
        int threads = 0;                  // OpenMP workers for GetMeshEDT; 0: the caller's OpenMP setting
        // A grid of voxels of the model-space sides voxelSize (x, y, z) over the mesh's bounding
        // box, with `pad` voxels of margin on every side (BoxGrid.h), in place of the 2^depth cube:
        // depth and scale are then not used, and distances are in model units.
        bool voxelGrid = false;
        std::array<double, 3> voxelSize = {1, 1, 1}; // each positive and finite
        int pad = 3;                                 // 0 or more
        // GetMeshEDT negates the distances of the voxels whose centre is inside the mesh (|w| >= 1/2
        // for its generalized winding number); the distance paths do not look at it.
        bool signedDistances = false;
        // The caller has checked that the mesh is closed (GetMeshClosure finds no boundary,
        // non-manifold or misoriented edge). Its winding number is then constant between the
        // surface's voxels, and the exact path's signs are decided region by region
        // (ClosedRegions.h) instead of block by block. Never set it for any other mesh.
        bool closedMesh = false;
    };

    // The options as the paths use them, checked once: depth, lock depth and scale in range and a
    // mesh that is not empty (error reports otherwise, as the rasterizer gives them), a lock depth
    // above depth lowered to depth with a warning. With voxelGrid, the voxel sizes, the pad and
    // the mesh as MakeBoxGrid checks them instead (depth, scale and lock depth are not used). Checking the result again
    // changes nothing and reports nothing. The thread count is checked where it is applied.
    MeshGridOptions ValidatedOptions(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& options);
} // namespace Quor
