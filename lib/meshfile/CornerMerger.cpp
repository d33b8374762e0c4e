/*
 * Finds or creates the index of a position in one pass over a power-of-two table, appending to the
 * caller's vertex list whatever is new. A lookup compares the stored half of the hash first and
 * the vertex's own bits only when that matches. The table is rebuilt from the vertex list alone,
 * so nothing else may add, change or remove vertices while the merger is in use.
 */
#include "lib/meshfile/CornerMerger.h"

#include <bit>
#include <climits>
#include <cstring>

namespace Quor
{
    namespace
    {
        std::uint64_t Bits(double v)
        {
            std::uint64_t b;
            std::memcpy(&b, &v, sizeof b);
            return b;
        }

        std::uint64_t Hash(std::uint64_t x, std::uint64_t y, std::uint64_t z)
        {
            // Odd multipliers spread each coordinate; the final mix carries the high bits, where
            // low-precision coordinates differ, down to the slot bits.
            std::uint64_t h = x * 0x9E3779B97F4A7C15ull ^ y * 0xC2B2AE3D27D4EB4Full ^ z * 0x165667B19E3779F9ull;
            h ^= h >> 29;
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 32;
            return h;
        }

        std::uint64_t Hash(const Point<double, 3>& p) { return Hash(Bits(p[0]), Bits(p[1]), Bits(p[2])); }
    } // namespace

    CornerMerger::CornerMerger(std::vector<Point<double, 3>>& vertices, std::size_t expectedVertices)
        : _vertices(vertices)
    {
        // A power of two lets h & _mask stand in for a remainder: 100 expected vertices give 256
        // slots and the mask 255.
        const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, expectedVertices * 2));
        _slots.assign(slots, Slot{0, -1});
        _mask = slots - 1;
        _vertices.reserve(expectedVertices);
    }

    void CornerMerger::grow()
    {
        const std::size_t slots = _slots.size() * 2;
        _slots.assign(slots, Slot{0, -1});
        _mask = slots - 1;
        for (std::size_t v = 0; v < _vertices.size(); v++)
        {
            // Stored vertices have their zeros normalised and are all distinct, so this is the
            // hash indexOf computes and no comparison is needed.
            const std::uint64_t h = Hash(_vertices[v]);
            std::size_t s = h & _mask;
            while (_slots[s].index >= 0) s = (s + 1) & _mask;
            _slots[s] = Slot{std::uint32_t(h >> 32), std::int32_t(v)};
        }
    }

    void CornerMerger::prefetch(double x, double y, double z) const
    {
        const std::uint64_t h = Hash(Bits(x + 0.0), Bits(y + 0.0), Bits(z + 0.0));
        __builtin_prefetch(&_slots[h & _mask]);
    }

    int CornerMerger::indexOf(double x, double y, double z)
    {
        // Adding +0 turns -0 into +0 and leaves every other value as it is.
        x += 0.0;
        y += 0.0;
        z += 0.0;
        const std::uint64_t bx = Bits(x), by = Bits(y), bz = Bits(z);
        const std::uint64_t h = Hash(bx, by, bz);
        const std::uint32_t tag = std::uint32_t(h >> 32);
        std::size_t s = h & _mask;
        for (;; s = (s + 1) & _mask)
        {
            const Slot slot = _slots[s];
            // Entries are never removed singly, so the first empty slot proves the position new,
            // and s is where it goes.
            if (slot.index < 0) break;
            if (slot.tag != tag) continue;
            const Point<double, 3>& v = _vertices[std::size_t(slot.index)];
            if (Bits(v[0]) == bx && Bits(v[1]) == by && Bits(v[2]) == bz) return slot.index;
        }
        if (_vertices.size() >= std::size_t(INT_MAX)) return -1;
        const int index = int(_vertices.size());
        _vertices.push_back(Point<double, 3>{{x, y, z}});
        _slots[s] = Slot{tag, index};
        // Keeps empty slots in the table, without which a probe might never end: with 16 slots the
        // ninth vertex (18 > 16) doubles them.
        if (_vertices.size() * 2 > _slots.size()) grow();
        return index;
    }
} // namespace Quor
