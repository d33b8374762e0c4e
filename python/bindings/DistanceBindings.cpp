// quor.edt and quor.signed_edt: the distance transforms of numpy masks and label volumes.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include "Bindings.h"
#include "GILFreeCall.h"
#include "GridArrays.h"
#include "lib/distance/FeatureEDT.h"
#include "lib/distance/MultiLabelEDT.h"
#include "lib/distance/SignedLabelEDT.h"
#include "lib/distance/SpacedEDT.h"
#include "lib/distance/SquaredEDT.h"

namespace QuorPython
{
    namespace
    {
        using Spacing = std::optional<std::array<double, 3>>;

        // Seeds of the transform: the zero samples, scipy's background. Returns whether any is.
        template <typename Word>
        bool MarkZeros(const Word* input, unsigned char* seeds, std::int64_t count)
        {
            unsigned char found = 0;
#pragma omp parallel for schedule(static) reduction(| : found)
            for (std::int64_t i = 0; i < count; i++)
            {
                seeds[i] = input[i] == 0;
                found |= seeds[i];
            }
            return found;
        }

        bool MarkZeros(const py::array& input, unsigned char* seeds, std::int64_t count)
        {
            // Zero is the all-zero pattern in every integer type and in bool, so the width decides.
            const void* data = input.data();
            switch (input.itemsize())
            {
            case 1:
                return MarkZeros(static_cast<const std::uint8_t*>(data), seeds, count);
            case 2:
                return MarkZeros(static_cast<const std::uint16_t*>(data), seeds, count);
            case 4:
                return MarkZeros(static_cast<const std::uint32_t*>(data), seeds, count);
            case 8:
                return MarkZeros(static_cast<const std::uint64_t*>(data), seeds, count);
            default:
                throw py::type_error("input must have bool or integer elements");
            }
        }

        // Squared distances to float distances, each the correctly rounded square root. Below 2^24
        // the squares are exact floats and the float root is correctly rounded by itself; above,
        // the double root rounded to float is (53 >= 2 * 24 + 2 bits). Whether every square of a
        // grid is below 2^24:
        bool SquaresAreExactFloats(const std::array<unsigned int, 3>& res)
        {
            const std::uint64_t far = static_cast<std::uint64_t>(res[0]) * res[0] +
                                      static_cast<std::uint64_t>(res[1]) * res[1] +
                                      static_cast<std::uint64_t>(res[2]) * res[2];
            return far < (std::uint64_t(1) << 24);
        }

        void SquareRoots(std::uint32_t* d, std::int64_t count, bool exactFloats)
        {
            if (exactFloats)
                for (std::int64_t i = 0; i < count; i++)
                    d[i] = std::bit_cast<std::uint32_t>(std::sqrt(static_cast<float>(static_cast<std::int32_t>(d[i]))));
            else
                for (std::int64_t i = 0; i < count; i++)
                    d[i] = std::bit_cast<std::uint32_t>(static_cast<float>(std::sqrt(static_cast<double>(d[i]))));
        }

        void SquareRootsInPlace(Quor::RegularGrid<unsigned int, 3>& grid)
        {
            constexpr std::int64_t Block = 4096;
            const std::int64_t count = static_cast<std::int64_t>(grid.sampleCount());
            const bool exactFloats = SquaresAreExactFloats(grid.res);
            std::uint32_t* d = grid.samples();
#pragma omp parallel for schedule(static)
            for (std::int64_t b = 0; b < (count + Block - 1) / Block; b++)
                SquareRoots(d + b * Block, std::min(Block, count - b * Block), exactFloats);
        }

        Quor::RegularGrid<unsigned int, 3> Infinite(const std::array<unsigned int, 3>& res)
        {
            Quor::RegularGrid<unsigned int, 3> grid;
            grid.resize(res);
            const std::int64_t count = static_cast<std::int64_t>(grid.sampleCount());
            const std::uint32_t infinity = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < count; i++) grid[i] = infinity;
            return grid;
        }

        // The distances of the zero samples' transform, as float bits.
        Quor::RegularGrid<unsigned int, 3> ZeroDistances(const py::array& input, const std::array<unsigned int, 3>& res,
                                                         const Spacing& spacing, Quor::Report& report)
        {
            Quor::RegularGrid<unsigned int, 3> squares;
            {
                Quor::RegularGrid<unsigned char, 3> seeds;
                seeds.resize(res);
                seeds.adviseLargePages();
                // No zero anywhere: no voxel has a nearest zero, so every distance is infinite.
                if (!MarkZeros(input, seeds.samples(), static_cast<std::int64_t>(seeds.sampleCount())))
                    return Infinite(res);
                if (spacing && *spacing != std::array<double, 3>{1, 1, 1})
                    return Quor::SpacedEDT(seeds, *spacing, report);
                squares = Quor::SquaredEDT(seeds, report);
            }
            SquareRootsInPlace(squares);
            return squares;
        }

        // With a list for `stages`, the library's stages are appended to it as (label, seconds).
        py::array_t<float> EDT(const py::array& input, const Spacing& spacing, int threads, bool progress,
                               std::optional<py::list> stages)
        {
            const std::array<unsigned int, 3> res = GridResolution(input, "input");
            RequireGridLayout(input, static_cast<std::size_t>(input.itemsize()), "input");
            SignalCheckingReport report(progress);
            Quor::RegularGrid<unsigned int, 3> distances =
                CallWithoutGIL(report, threads, [&] { return ZeroDistances(input, res, spacing, report); });
            if (stages)
                for (const auto& [label, seconds] : report.stages()) stages->append(py::make_tuple(label, seconds));
            return GridArray<float>(std::move(distances));
        }

        // q = v / d and r = v % d for v < 2^32 and d < 2^31 without an integer division: the
        // double quotient is within 2^-21 of v / d, so the truncation is off by at most one, which
        // the remainder's range puts right.
        struct Divider
        {
            std::int64_t d;
            double reciprocal;

            explicit Divider(std::int64_t divisor) : d(divisor), reciprocal(1.0 / static_cast<double>(divisor)) {}
            void divide(std::int64_t v, std::int64_t& q, std::int64_t& r) const
            {
                q = static_cast<std::int64_t>(static_cast<double>(v) * reciprocal);
                r = v - q * d;
                if (r < 0)
                    q--, r += d;
                else if (r >= d)
                    q++, r -= d;
            }
        };

        // Linear seed indices (in the array of x, the last row) to coordinates, in place, in
        // blocks: a block's indices are copied out first and each row is then written in a
        // stream of its own. (numpy's rows lie exactly a row apart, so stores to y and z at the
        // offset of the next load from x would alias it in the processor's store buffer, which
        // made one loop over all three rows ten times slower.) With `squares`, the squared
        // distances of the same samples become their roots in the same sweep, which saves a pass.
        void IndicesToCoordinates(const std::array<std::int32_t*, 3>& nearest, const std::array<unsigned int, 3>& res,
                                  std::uint32_t* squares)
        {
            constexpr std::int64_t Block = 2048;
            const std::int64_t count = std::int64_t(res[0]) * res[1] * res[2];
            const Divider row(res[0]), slice(std::int64_t(res[0]) * res[1]);
            std::int32_t *x = nearest[0], *y = nearest[1], *z = nearest[2];
            const bool exactFloats = SquaresAreExactFloats(res);
#pragma omp parallel for schedule(static)
            for (std::int64_t b = 0; b < (count + Block - 1) / Block; b++)
            {
                const std::int64_t lo = b * Block, n = std::min(Block, count - lo);
                std::int32_t zs[Block], ys[Block], xs[Block];
                for (std::int64_t i = 0; i < n; i++)
                {
                    const std::uint32_t v = static_cast<std::uint32_t>(x[lo + i]);
                    std::int64_t q = -1, inSlice = 0, qy = -1, qx = -1;
                    if (v != Quor::NoNearestSeed)
                    {
                        slice.divide(v, q, inSlice);
                        row.divide(inSlice, qy, qx);
                    }
                    zs[i] = static_cast<std::int32_t>(q);
                    ys[i] = static_cast<std::int32_t>(qy);
                    xs[i] = static_cast<std::int32_t>(qx);
                }
                std::copy(xs, xs + n, x + lo);
                if (y) std::copy(ys, ys + n, y + lo);
                if (z) std::copy(zs, zs + n, z + lo);
                if (squares) SquareRoots(squares + lo, n, exactFloats);
            }
        }

        // The distances of the zero samples' transform, as float bits, with the nearest zero's
        // coordinates of every sample in those of `nearest` (x, y, z) that are not null.
        Quor::RegularGrid<unsigned int, 3> ZeroFeatures(const py::array& input, const std::array<unsigned int, 3>& res,
                                                        const Spacing& spacing,
                                                        const std::array<std::int32_t*, 3>& nearest,
                                                        Quor::Report& report)
        {
            const bool spaced = spacing && *spacing != std::array<double, 3>{1, 1, 1};
            Quor::RegularGrid<unsigned int, 3> squares;
            {
                Quor::RegularGrid<unsigned char, 3> seeds;
                seeds.resize(res);
                seeds.adviseLargePages();
                if (!MarkZeros(input, seeds.samples(), static_cast<std::int64_t>(seeds.sampleCount())))
                {
                    for (std::int32_t* axis : nearest)
                        if (axis) std::fill(axis, axis + seeds.sampleCount(), -1);
                    return Infinite(res);
                }
                // The linear indices first: the z pass then writes one array beside the distances
                // instead of three, and the split is a stream.
                std::uint32_t* indices = reinterpret_cast<std::uint32_t*>(nearest[0]);
                if (spaced)
                    squares = Quor::SpacedFeatureEDT(seeds, *spacing, indices, report);
                else
                    squares = Quor::SquaredFeatureEDT(seeds, indices, report);
            }
            // The integer engine's squares become distances in the sweep of the split.
            IndicesToCoordinates(nearest, res, spaced ? nullptr : squares.samples());
            return squares;
        }

        // quor.edt(..., return_indices=True): the distances, and `indices` (int32, of shape
        // (rows,) + the input's shape, C order, rows the input's dimension count) filled with the
        // nearest zero's coordinates by the engine itself: row r is axis rows - 1 - r of (x, y, z).
        py::array_t<float> EDTIndices(const py::array& input, const Spacing& spacing, int threads, bool progress,
                                      py::array_t<std::int32_t, py::array::c_style> indices)
        {
            const std::array<unsigned int, 3> res = GridResolution(input, "input");
            RequireGridLayout(input, static_cast<std::size_t>(input.itemsize()), "input");
            const int rows = static_cast<int>(indices.shape(0));
            const std::uint64_t count = std::uint64_t(res[0]) * res[1] * res[2];
            if (rows < 1 || rows > 3 || static_cast<std::uint64_t>(indices.size()) != count * rows)
                throw py::value_error("indices must hold one row of the input's size per dimension");
            std::array<std::int32_t*, 3> nearest{};
            for (int r = 0; r < rows; r++) nearest[rows - 1 - r] = indices.mutable_data() + r * count;
            SignalCheckingReport report(progress);
            Quor::RegularGrid<unsigned int, 3> distances =
                CallWithoutGIL(report, threads, [&] { return ZeroFeatures(input, res, spacing, nearest, report); });
            return GridArray<float>(std::move(distances));
        }

        // The labels as the library's 32-bit labels; a value outside 0 .. 2^32 - 1 is a
        // ValueError. Returns false when one is.
        template <typename Value>
        bool CopyLabels(const Value* labels, unsigned int* out, std::int64_t count)
        {
            bool fits = true;
#pragma omp parallel for schedule(static) reduction(&& : fits)
            for (std::int64_t i = 0; i < count; i++)
            {
                const Value v = labels[i];
                if constexpr (std::is_signed_v<Value>) fits = fits && v >= 0;
                if constexpr (sizeof(Value) > sizeof(unsigned int))
                    fits = fits && static_cast<std::uint64_t>(v) <= std::numeric_limits<unsigned int>::max();
                out[i] = static_cast<unsigned int>(v);
            }
            return fits;
        }

        bool CopyLabels(const py::array& labels, unsigned int* out, std::int64_t count)
        {
            const void* data = labels.data();
            const bool isSigned = labels.dtype().kind() == 'i';
            switch (labels.itemsize() * (isSigned ? -1 : 1))
            {
            case 1:
                return CopyLabels(static_cast<const std::uint8_t*>(data), out, count);
            case 2:
                return CopyLabels(static_cast<const std::uint16_t*>(data), out, count);
            case 4:
                return CopyLabels(static_cast<const std::uint32_t*>(data), out, count);
            case 8:
                return CopyLabels(static_cast<const std::uint64_t*>(data), out, count);
            case -1:
                return CopyLabels(static_cast<const std::int8_t*>(data), out, count);
            case -2:
                return CopyLabels(static_cast<const std::int16_t*>(data), out, count);
            case -4:
                return CopyLabels(static_cast<const std::int32_t*>(data), out, count);
            case -8:
                return CopyLabels(static_cast<const std::int64_t*>(data), out, count);
            default:
                throw py::type_error("labels must have bool or integer elements");
            }
        }

        // The labels copied into the library's volume, then GetSignedEDT; no grid when a label
        // does not fit (`fits` false).
        Quor::RegularGrid<unsigned int, 3> SignedDistances(const py::array& labels,
                                                           const std::array<unsigned int, 3>& res, unsigned int target,
                                                           const Spacing& spacing, Quor::Report& report, bool& fits)
        {
            Quor::RegularGrid<unsigned int, 3> volume;
            volume.resize(res);
            volume.adviseLargePages();
            fits = CopyLabels(labels, volume.samples(), static_cast<std::int64_t>(volume.sampleCount()));
            if (!fits) return {};
            return Quor::GetSignedEDT(std::move(volume), target, report, spacing.value_or(std::array{1., 1., 1.}));
        }

        py::array_t<float> SignedEDT(const py::array& labels, unsigned int target, const Spacing& spacing, int threads,
                                     bool progress)
        {
            const std::array<unsigned int, 3> res = GridResolution(labels, "labels");
            RequireGridLayout(labels, static_cast<std::size_t>(labels.itemsize()), "labels");
            SignalCheckingReport report(progress);
            bool fits = true;
            Quor::RegularGrid<unsigned int, 3> distances = CallWithoutGIL(
                report, threads, [&] { return SignedDistances(labels, res, target, spacing, report, fits); });
            if (!fits) throw py::value_error("labels must lie in 0 .. 4294967295 (32 bits unsigned)");
            return GridArray<float>(std::move(distances));
        }

        // quor.edt(..., multilabel=True): MultiLabelEDT of the labels, read where they are (signed
        // ones as their bits: the same labels); with `indices` (int32, (rows,) + the input's
        // shape, rows its dimension count) the coordinates of each voxel's nearest voxel of
        // another label.
        py::array_t<float> MultiLabel(const py::array& input, const Spacing& spacing, std::array<bool, 3> border,
                                      int threads, bool progress,
                                      std::optional<py::array_t<std::int32_t, py::array::c_style>> indices)
        {
            const std::array<unsigned int, 3> res = GridResolution(input, "input");
            RequireGridLayout(input, static_cast<std::size_t>(input.itemsize()), "input");
            const std::int64_t count = std::int64_t(res[0]) * res[1] * res[2];
            std::array<std::int32_t*, 3> nearest{};
            if (indices)
            {
                const int rows = static_cast<int>(indices->shape(0));
                if (rows < 1 || rows > 3 || indices->size() != count * rows)
                    throw py::value_error("indices must hold one row of the input's size per dimension");
                // Row r holds axis rows - 1 - r of (x, y, z); axes beyond the rows are not kept.
                for (int r = 0; r < rows; r++) nearest[rows - 1 - r] = indices->mutable_data() + r * count;
            }
            const std::size_t width = static_cast<std::size_t>(input.itemsize());
            if (width != 1 && width != 2 && width != 4 && width != 8)
                throw py::type_error("labels must have bool or integer elements");
            SignalCheckingReport report(progress);
            Quor::RegularGrid<unsigned int, 3> distances =
                CallWithoutGIL(report, threads,
                               [&]
                               {
                                   Quor::MultiLabelOptions options;
                                   options.spacing = spacing.value_or(std::array{1., 1., 1.});
                                   options.border = border;
                                   const void* data = input.data();
                                   switch (width)
                                   {
                                   case 1:
                                       return Quor::MultiLabelEDT(static_cast<const std::uint8_t*>(data), res, options,
                                                                  nearest, report);
                                   case 2:
                                       return Quor::MultiLabelEDT(static_cast<const std::uint16_t*>(data), res, options,
                                                                  nearest, report);
                                   case 4:
                                       return Quor::MultiLabelEDT(static_cast<const std::uint32_t*>(data), res, options,
                                                                  nearest, report);
                                   default:
                                       return Quor::MultiLabelEDT(static_cast<const std::uint64_t*>(data), res, options,
                                                                  nearest, report);
                                   }
                               });
            return GridArray<float>(std::move(distances));
        }
    } // namespace

    void AddDistanceBindings(py::module_& module)
    {
        using namespace pybind11::literals;
        module.def("edt", &EDT, "input"_a, "spacing"_a, "threads"_a, "progress"_a, "stages"_a = py::none());
        module.def("edt_indices", &EDTIndices, "input"_a, "spacing"_a, "threads"_a, "progress"_a,
                   py::arg("indices").noconvert());
        module.def("multilabel_edt", &MultiLabel, "input"_a, "spacing"_a, "border"_a, "threads"_a, "progress"_a,
                   py::arg("indices").noconvert());
        module.def("signed_edt", &SignedEDT, "labels"_a, "label"_a, "spacing"_a, "threads"_a, "progress"_a);
    }
} // namespace QuorPython
