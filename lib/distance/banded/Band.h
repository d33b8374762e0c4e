// The band of the banded path: the voxels near enough to an occupied voxel for the search box
// to find a triangle.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/mesh/VoxelTriangles.h"

namespace Quor
{
    // The voxels within `reach` steps along every axis of an occupied voxel (a box dilation of the
    // occupancy bits), in the same row layout as sparse.occupied. Only these can find a triangle
    // in a search box of that half side; all others keep no triangle. Runs on the worker threads;
    // an allocation failure throws std::bad_alloc.
    std::vector<std::uint64_t> Band(const VoxelTriangles& sparse, std::int64_t reach);
} // namespace Quor
