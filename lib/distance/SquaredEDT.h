// Exact squared Euclidean distance transform of a 3-D seed mask, in voxel units.
//
// Input: one-byte flags, x fastest (sample (x, y, z) at (z * n1 + y) * n0 + x); a nonzero byte
// marks a seed. Output: a grid of the same resolution and order whose samples are the squared
// distance from the voxel's centre to the nearest seed's centre: 0 at seeds, exact integers
// elsewhere. A grid without seeds holds the far value n0*n0 + n1*n1 + n2*n2 everywhere.
//
// All sums fit unsigned 32 bits while no side exceeds MaxEDTSide; larger sides are refused with a
// thrown error before any work. The passes run on the OpenMP worker threads with
// a static schedule; the result does not depend on the number of workers. No square roots, no
// signs: callers turn the squares into distances. An allocation failure throws std::bad_alloc;
// what a progress meter of the report throws on a worker is caught there and thrown to the caller
// once the pass is over.
#pragma once

#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    constexpr unsigned int MaxEDTSide = 32768;

    // Reports the detail stages "Initial propagation: " (the x pass, with the y pass that follows
    // it slice by slice while the slice is in cache) and "Remaining propagation: " (the z pass),
    // with progress for each.
    RegularGrid<unsigned int, 3> SquaredEDT(const RegularGrid<unsigned char, 3>& mask,
                                            Report& report = Report::Silent());

    // The same, writing the result into the array of `storage` when it holds exactly as many
    // samples as the mask (whatever they hold is overwritten); otherwise into a new array. A
    // caller with a large array to spare saves its allocation and first touch.
    RegularGrid<unsigned int, 3> SquaredEDT(const RegularGrid<unsigned char, 3>& mask, Report& report,
                                            RegularGrid<unsigned int, 3>&& storage);
} // namespace Quor
