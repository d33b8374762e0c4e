// Exact Euclidean distance transform of a 3-D seed mask with anisotropic voxels.
//
// Input: one-byte flags, x fastest (sample (x, y, z) at (z * n1 + y) * n0 + x); a nonzero byte
// marks a seed. `spacing` holds the voxel's sides (sx, sy, sz) in physical units: the distance
// between the centres of voxels i and j is the length of ((i - j)_x sx, (i - j)_y sy,
// (i - j)_z sz). Output: a grid of the same resolution and order whose samples are the 32 bits of
// the float distance from the voxel's centre to the nearest seed's centre, in those units (read
// them with std::bit_cast<float>): +0 at seeds. The distance to the winning seed is evaluated as
//     (float) sqrt((dx * sx)^2 + (dy * sy)^2 + (dz * sz)^2)
// in double, in that order, dx, dy, dz the integer offsets. Where two seeds lie at distances
// that agree to about 1e-11 relative (a tie, or a near tie that double rounding cannot order),
// either may win, so the result is the float of the nearest seed's distance or one unit in the
// last place from it; elsewhere it is that float exactly.
//
// A grid without seeds holds the far value everywhere: the length of the grid's diagonal,
// sqrt((n0 sx)^2 + (n1 sy)^2 + (n2 sz)^2) rounded to float, above every distance between two
// voxel centres (with spacing 1 1 1 it is the square root of SquaredEDT's far value).
//
// Refused with a thrown error before any work: a side above MaxEDTSide (SquaredEDT.h), a
// spacing that is not positive and finite, and one so large or so small that the squared
// diagonal or a squared side leaves the normal range of double. The passes run on the OpenMP
// worker threads with static schedules; the result does not depend on the number of workers.
// An allocation failure throws std::bad_alloc; what a progress meter of the report throws on a
// worker is caught there and thrown to the caller once the pass is over.
#pragma once

#include <array>

#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    // Reports the detail stages "Initial propagation: " (the x pass, with the y pass that follows
    // it slice by slice) and "Remaining propagation: " (the z pass, which also takes the square
    // roots), with progress for each: the stages of SquaredEDT.
    RegularGrid<unsigned int, 3> SpacedEDT(const RegularGrid<unsigned char, 3>& mask,
                                           const std::array<double, 3>& spacing, Report& report = Report::Silent());

    // The same, writing the result into the array of `storage` when it holds exactly as many
    // samples as the mask (whatever they hold is overwritten); otherwise into a new array. The
    // array serves the passes as their only working memory, so the peak is the mask, the
    // result and per-worker tables of a line's length.
    RegularGrid<unsigned int, 3> SpacedEDT(const RegularGrid<unsigned char, 3>& mask,
                                           const std::array<double, 3>& spacing, Report& report,
                                           RegularGrid<unsigned int, 3>&& storage);
} // namespace Quor
