// The reference for distances with anisotropic voxels: every voxel against every seed, in
// double, and the check of a float result against it.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace SpacedTest
{
    using Seed = std::array<std::int64_t, 3>;
    using Spacing = std::array<double, 3>;
    using Res = std::array<unsigned int, 3>;

    // The squared physical distance between the centres of voxel (x, y, z) and a seed, evaluated
    // in this order of operations.
    inline double SquaredDistance(const Seed& s, std::int64_t x, std::int64_t y, std::int64_t z, const Spacing& w)
    {
        const double ax = static_cast<double>(s[0] - x) * w[0];
        const double ay = static_cast<double>(s[1] - y) * w[1];
        const double az = static_cast<double>(s[2] - z) * w[2];
        return ax * ax + ay * ay + az * az;
    }

    inline float FarDistance(const Res& r, const Spacing& w)
    {
        const double ax = r[0] * w[0], ay = r[1] * w[1], az = r[2] * w[2];
        return static_cast<float>(std::sqrt(ax * ax + ay * ay + az * az));
    }

    inline std::uint32_t Bits(float f)
    {
        std::uint32_t b;
        std::memcpy(&b, &f, sizeof(b));
        return b;
    }

    // Whether `distances` (unsigned, x fastest) are the brute-force ones: for each voxel the float
    // of sqrt(D), D the least squared distance to a seed, bit for bit. One exception is allowed
    // and counted in `nearTies`: a result one unit in the last place from it that is the float
    // distance of another seed whose D exceeds the least by at most a relative 1e-9. Such seeds
    // are ties (equal exact distances whose double sums round apart) or near ties that the
    // engine's double arithmetic cannot order; either is as near as float can tell. A grid
    // without seeds must hold the length of its diagonal.
    inline testing::AssertionResult MatchesBruteForce(const Res& r, const std::vector<Seed>& seeds, const Spacing& w,
                                                      const std::vector<float>& distances, int& nearTies)
    {
        if (distances.size() != std::size_t(r[0]) * r[1] * r[2])
            return testing::AssertionFailure() << "sample count " << distances.size();
        std::size_t i = 0;
        for (std::int64_t z = 0; z < r[2]; z++)
            for (std::int64_t y = 0; y < r[1]; y++)
                for (std::int64_t x = 0; x < r[0]; x++, i++)
                {
                    const float actual = distances[i];
                    double least = std::numeric_limits<double>::infinity();
                    for (const Seed& s : seeds) least = std::min(least, SquaredDistance(s, x, y, z, w));
                    const float expected = seeds.empty() ? FarDistance(r, w) : static_cast<float>(std::sqrt(least));
                    if (Bits(actual) == Bits(expected)) continue;
                    bool tie = false;
                    const std::int64_t ulps = std::int64_t(Bits(actual)) - std::int64_t(Bits(expected));
                    if (!seeds.empty() && actual >= 0 && (ulps == 1 || ulps == -1))
                        for (const Seed& s : seeds)
                        {
                            const double d = SquaredDistance(s, x, y, z, w);
                            tie = tie ||
                                  (d <= least * (1 + 1e-9) && Bits(static_cast<float>(std::sqrt(d))) == Bits(actual));
                        }
                    if (!tie)
                        return testing::AssertionFailure()
                               << "voxel (" << x << ", " << y << ", " << z << "): " << actual << " (bits "
                               << Bits(actual) << "), brute force " << expected << " (bits " << Bits(expected) << ")";
                    nearTies++;
                }
        return testing::AssertionSuccess();
    }
} // namespace SpacedTest
