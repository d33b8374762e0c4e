// The triangles filed in the occupied voxels of a 2^depth grid, stored sparsely.
//
// Only voxels that hold at least one piece of non-zero area are kept. A bit per voxel says
// whether it is occupied; bits are laid out row by row (x fastest), each row padded to whole
// 64-bit words, and `rank` counts the occupied voxels before each word, so a voxel's position
// among the occupied ones costs one population count. The triangles of occupied voxel k are
// triangles[starts[k]] .. triangles[starts[k + 1] - 1], each index once, in increasing order.
// The pieces' shapes are not kept: this serves stages that need only which triangles reach a
// voxel.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace Quor
{
    struct VoxelTriangles
    {
        std::array<unsigned int, 3> res = {0, 0, 0};
        std::uint64_t wordsPerRow = 0;
        std::vector<std::uint64_t> occupied; // wordsPerRow words per row, rows in storage order
        std::vector<std::uint64_t> rank;     // occupied voxels before each word
        std::vector<std::uint64_t> starts;   // one more entry than there are occupied voxels
        std::vector<int> triangles;

        std::uint64_t rowWord(std::int64_t y, std::int64_t z) const
        {
            return (static_cast<std::uint64_t>(z) * res[1] + static_cast<std::uint64_t>(y)) * wordsPerRow;
        }

        // The triangles of voxel (x, y, z) as [begin, end); an empty range for an empty voxel.
        void range(std::int64_t x, std::int64_t y, std::int64_t z, const int*& begin, const int*& end) const
        {
            const std::uint64_t word = rowWord(y, z) + static_cast<std::uint64_t>(x >> 6);
            const std::uint64_t bits = occupied[word];
            const std::uint64_t bit = std::uint64_t(1) << (x & 63);
            if (!(bits & bit))
            {
                begin = end = nullptr;
                return;
            }
            const std::uint64_t k = rank[word] + static_cast<std::uint64_t>(std::popcount(bits & (bit - 1)));
            begin = triangles.data() + starts[k];
            end = triangles.data() + starts[k + 1];
        }

        std::uint64_t occupiedCount() const { return starts.empty() ? 0 : starts.size() - 1; }
    };
} // namespace Quor
