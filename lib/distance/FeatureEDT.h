// Feature transforms: the distance transforms of SquaredEDT.h and SpacedEDT.h that also name, for
// every voxel, a nearest seed.
//
// `nearest` is the caller's array of one index per voxel of the mask, in the mask's order; it is
// overwritten with the linear index (z * n1 + y) * n0 + x of a nearest seed of each voxel, or
// with NoNearestSeed everywhere when the mask holds no seed. The distances are bit for bit those
// of the plain call on the same mask (and spacing), and the index names a seed at exactly that
// distance: the plain engines already find the nearest seed, these instantiations only keep it.
//
// Which of several equally near seeds is named: SquaredFeatureEDT names the one of the lowest
// linear index (the lowest z, then y, then x), since each pass keeps the earlier of two
// candidates that tie exactly. SpacedFeatureEDT follows the same rule wherever double arithmetic
// orders the candidates; of seeds whose distances agree to about 1e-11 relative it may name any,
// fixed by the mask and the spacing alone. Neither depends on the number of worker threads.
//
// Refused with a thrown error before any work: what the plain calls refuse, and grids of 2^32 - 1
// voxels or more (whose indices would not fit 32 bits beside NoNearestSeed). Memory: the
// distances, the caller's indices and the engine's per-worker tables, nothing else.
#pragma once

#include <array>
#include <cstdint>

#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    // The index of every voxel of a mask without seeds.
    constexpr std::uint32_t NoNearestSeed = 0xFFFFFFFF;

    // SquaredEDT with the nearest seeds; the same stages.
    RegularGrid<unsigned int, 3> SquaredFeatureEDT(const RegularGrid<unsigned char, 3>& mask, std::uint32_t* nearest,
                                                   Report& report = Report::Silent());

    // SpacedEDT with the nearest seeds; the same stages.
    RegularGrid<unsigned int, 3> SpacedFeatureEDT(const RegularGrid<unsigned char, 3>& mask,
                                                  const std::array<double, 3>& spacing, std::uint32_t* nearest,
                                                  Report& report = Report::Silent());

    // The same seeds as coordinates, straight into coordinates[a], the caller's array of one
    // value per voxel for axis a (x, y, z): -1 in each where the mask holds no seed. A null y or z
    // array is not written; the x array must be given (SquaredFeatureEDT works in it), and with
    // it neither call needs the linear index, so grids of 2^32 voxels and more are taken.
    RegularGrid<unsigned int, 3> SquaredFeatureEDT(const RegularGrid<unsigned char, 3>& mask,
                                                   const std::array<std::int32_t*, 3>& coordinates,
                                                   Report& report = Report::Silent());
    RegularGrid<unsigned int, 3> SpacedFeatureEDT(const RegularGrid<unsigned char, 3>& mask,
                                                  const std::array<double, 3>& spacing,
                                                  const std::array<std::int32_t*, 3>& coordinates,
                                                  Report& report = Report::Silent());
} // namespace Quor
