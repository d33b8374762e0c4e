/*
 * Grows the occupied voxels into a box by dilating one axis at a time, which gives the same bits
 * as testing the whole box around each voxel. The x pass sets runs of bits within a row; the y and
 * z passes OR whole rows together, 64 voxels per word. Two buffers alternate: x fills the first, y
 * reads it into the second, and z writes back into the first, which is returned. Each parallel
 * iteration writes only its own target row, so no locking is needed.
 */
#include "lib/distance/banded/Band.h"

#include <algorithm>
#include <bit>

namespace Quor
{
    namespace
    {
        // Sets bits [from, to] of one row of words.
        void SetBits(std::uint64_t* row, std::int64_t from, std::int64_t to)
        {
            for (std::int64_t x = from; x <= to;)
            {
                const std::int64_t word = x >> 6, bit = x & 63;
                const std::int64_t count = std::min<std::int64_t>(64 - bit, to - x + 1);
                // A full word is its own case because shifting a 64-bit value by 64 is undefined.
                // For [60, 70], the first step sets 4 bits from bit 60, the second 7 bits from bit
                // 0 of the next word.
                const std::uint64_t mask = count == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << count) - 1) << bit;
                row[word] |= mask;
                x += count;
            }
        }
    } // namespace

    std::vector<std::uint64_t> Band(const VoxelTriangles& sparse, std::int64_t reach)
    {
        const std::int64_t n0 = sparse.res[0], n1 = sparse.res[1], n2 = sparse.res[2];
        const std::int64_t words = static_cast<std::int64_t>(sparse.wordsPerRow);
        const std::int64_t rows = n1 * n2;
        std::vector<std::uint64_t> a(sparse.occupied.size(), 0), b(sparse.occupied.size(), 0);
        // Along x: each occupied voxel covers the reach around it.
#pragma omp parallel for schedule(static)
        for (std::int64_t row = 0; row < rows; row++)
        {
            const std::uint64_t* in = sparse.occupied.data() + row * words;
            std::uint64_t* out = a.data() + row * words;
            for (std::int64_t w = 0; w < words; w++)
                for (std::uint64_t bits = in[w]; bits; bits &= bits - 1)
                {
                    const std::int64_t x = w * 64 + std::countr_zero(bits);
                    // Clamping to n0 - 1 keeps the padding bits clear; SearchRows stores at the x
                    // of every set bit without a range check.
                    SetBits(out, std::max<std::int64_t>(0, x - reach), std::min<std::int64_t>(n0 - 1, x + reach));
                }
        }
        // Then along y within each slice, and along z: each row becomes the union of the rows
        // within the reach of it along that axis.
        const auto dilateRows = [&](const std::vector<std::uint64_t>& in, std::vector<std::uint64_t>& out, bool alongZ)
        {
#pragma omp parallel for schedule(static)
            for (std::int64_t row = 0; row < rows; row++)
            {
                // Undoes row = z * n1 + y; with n1 zero there are no rows, so nothing divides by
                // it.
                const std::int64_t y = row % n1, z = row / n1;
                const std::int64_t at = alongZ ? z : y, last = (alongZ ? n2 : n1) - 1;
                std::uint64_t* target = out.data() + row * words;
                for (std::int64_t from = std::max<std::int64_t>(0, at - reach); from <= std::min(last, at + reach);
                     from++)
                {
                    const std::uint64_t* source = in.data() + (alongZ ? from * n1 + y : z * n1 + from) * words;
                    for (std::int64_t w = 0; w < words; w++) target[w] |= source[w];
                }
            }
        };
        dilateRows(a, b, false);
        std::fill(a.begin(), a.end(), 0);
        dilateRows(b, a, true);
        return a;
    }
} // namespace Quor
