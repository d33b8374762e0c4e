// A 3-D volume read from a file: its voxels in their stored type, where they sit in the world,
// and how far apart.
//
// Voxels are stored x fastest, then y, then z, as RegularGrid stores them: voxel (i, j, k) is
// voxels(i, j, k). They keep the file's own sample type (one grid type per VoxelType, in the
// variant's order), so every integer label survives exactly and a byte-sized label map stays
// one byte a voxel; floats stay floats. Stored values are returned as stored: no slope or
// intercept is applied to them (see `valueSlope`).
//
// `indexToWorld` maps index coordinates (i, j, k, 1) of a voxel's centre to its world position.
// Column a of its linear part is the world step of index axis a, so the spacing of axis a is the
// length of column a (AxisSpacings), never of row a: a transform that swaps axes (a label map
// stored sagittally, say) has its spacings in other rows than their axes. The world frame is
// named in `frame`: "RAS" (x right, y anterior, z superior) for NIfTI with a qform or sform and
// for NRRD in a right/left-anterior/posterior-superior space (converted to RAS), another NRRD
// space's name as written, or "" when the file gives only spacings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "lib/core/Matrix.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    // The sample types a volume file may hold, in the order of VoxelGrid's alternatives.
    enum class VoxelType
    {
        Int8,
        UInt8,
        Int16,
        UInt16,
        Int32,
        UInt32,
        Int64,
        UInt64,
        Float32,
        Float64
    };

    using VoxelGrid =
        std::variant<RegularGrid<std::int8_t, 3>, RegularGrid<std::uint8_t, 3>, RegularGrid<std::int16_t, 3>,
                     RegularGrid<std::uint16_t, 3>, RegularGrid<std::int32_t, 3>, RegularGrid<std::uint32_t, 3>,
                     RegularGrid<std::int64_t, 3>, RegularGrid<std::uint64_t, 3>, RegularGrid<float, 3>,
                     RegularGrid<double, 3>>;

    // "int8", "uint16", "float32", ...
    const char* VoxelTypeName(VoxelType type);
    // Bytes of one sample.
    unsigned int VoxelTypeBytes(VoxelType type);

    struct Volume
    {
        VoxelGrid voxels;
        XForm<double, 4> indexToWorld = XForm<double, 4>::Identity();
        // AxisSpacings(indexToWorld): the world length of one step along index axis 0, 1, 2.
        std::array<double, 3> spacing{1, 1, 1};
        // The unit of world lengths as the file names it ("mm", "um", "m"), "" when it names none.
        std::string units;
        std::string frame; // see the top of this file
        // The file's scaling of stored values, value = stored * valueSlope + valueIntercept
        // (NIfTI scl_slope and scl_inter; a slope of 0 in the file means none and is given as 1
        // and 0). Not applied to `voxels`: label maps have none, and applying one to integers
        // would lose them. A caller that wants physical values applies it.
        double valueSlope = 1;
        double valueIntercept = 0;

        VoxelType type() const { return static_cast<VoxelType>(voxels.index()); }
        // Voxels along x, y, z.
        std::array<unsigned int, 3> res() const
        {
            return std::visit([](const auto& grid) { return grid.res; }, voxels);
        }
    };

    // The lengths of the columns 0, 1, 2 of the transform's linear part.
    std::array<double, 3> AxisSpacings(const XForm<double, 4>& indexToWorld);

    // Whether the columns of the linear part are non-zero, finite and pairwise orthogonal within
    // `tolerance` relative to their lengths (|a . b| <= tolerance |a| |b|): the grid is then a
    // rotated, possibly mirrored box of voxels and its spacings describe it. A shear fails, and a
    // caller refuses it unless it is given a spacing of its own.
    bool HasOrthogonalAxes(const XForm<double, 4>& indexToWorld, double tolerance = 1e-6);
} // namespace Quor
