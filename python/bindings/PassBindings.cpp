// The distance transform in pieces, on numpy blocks of a volume that is never held whole: the
// boundary seeds of a slab, the x and y passes of whole slices, the z pass of a box of whole
// columns and the last step to float distances (EDTPasses.h). quor.dask hands them to its workers.
// Arrays are indexed (z, y, x) in C order; resolutions, boxes and spacings come in the library's
// (x, y, z) order. Every call checks its arrays against the volume before it releases the GIL.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Bindings.h"
#include "GILFreeCall.h"
#include "GridArrays.h"
#include "lib/distance/EDTPasses.h"

namespace QuorPython
{
    namespace
    {
        using Res = std::array<unsigned int, 3>;

        Res Shape(const py::array& array, std::size_t itemSize, const char* what)
        {
            RequireGridLayout(array, itemSize, what);
            return GridResolution(array, what);
        }

        void RequireShape(const Res& got, const Res& wanted, const char* what)
        {
            if (got != wanted)
                throw py::value_error(std::string(what) + " has the shape (" + std::to_string(got[2]) + ", " +
                                      std::to_string(got[1]) + ", " + std::to_string(got[0]) + "), not (" +
                                      std::to_string(wanted[2]) + ", " + std::to_string(wanted[1]) + ", " +
                                      std::to_string(wanted[0]) + ")");
        }

        void RequireWritable(const py::array& array, const char* what)
        {
            if (!array.writeable()) throw py::value_error(std::string(what) + " must be writable");
        }

        // (seeds, inside, found) of the box: one byte a voxel each, and whether the box holds
        // the target. `labels` holds the labels of GrownBox(fullRes, box).
        py::tuple BoxSeeds(const py::array& labels, const Res& fullRes, const Res& lo, const Res& size,
                           unsigned int target, int threads)
        {
            const Quor::VoxelBox box{lo, size};
            Quor::CheckEDTVolume(fullRes, {1, 1, 1});
            const Quor::VoxelBox grown = Quor::GrownBox(fullRes, box);
            RequireShape(Shape(labels, sizeof(unsigned int), "labels"), grown.size, "labels");
            const std::array<py::ssize_t, 3> shape = {size[2], size[1], size[0]};
            py::array_t<unsigned char> seeds(shape), inside(shape);
            const auto* in = static_cast<const unsigned int*>(labels.data());
            unsigned char* s = seeds.mutable_data();
            unsigned char* f = inside.mutable_data();
            SignalCheckingReport report(false);
            const bool found =
                CallWithoutGIL(report, threads, [&] { return Quor::BoxSeeds(fullRes, box, in, target, s, f, report); });
            return py::make_tuple(seeds, inside, found);
        }

        // The x and y passes of a slab of whole slices: the engine's values, uint32.
        py::array_t<std::uint32_t> SlicePasses(const py::array& seeds, const Res& fullRes,
                                               const Quor::VoxelSpacing& spacing, int threads)
        {
            const Res res = Shape(seeds, 1, "seeds");
            RequireShape(res, {fullRes[0], fullRes[1], res[2]}, "seeds");
            Quor::CheckEDTVolume(fullRes, spacing);
            py::array_t<std::uint32_t> out(std::array<py::ssize_t, 3>{res[2], res[1], res[0]});
            const auto* mask = static_cast<const unsigned char*>(seeds.data());
            std::uint32_t* values = out.mutable_data();
            SignalCheckingReport report(false);
            CallWithoutGIL(report, threads,
                           [&] { Quor::EDTSlicePasses(fullRes, spacing, mask, values, res[2], report); });
            return out;
        }

        // The z pass, in place, of the whole columns x in [x0, x0 + nx), y in [y0, y0 + ny):
        // `block` has the shape (n2, ny, nx).
        void ColumnPass(py::array& block, const Res& fullRes, const Quor::VoxelSpacing& spacing, unsigned int x0,
                        unsigned int y0, int threads)
        {
            const Res res = Shape(block, sizeof(std::uint32_t), "block");
            if (res[2] != fullRes[2]) throw py::value_error("block must hold whole columns");
            RequireWritable(block, "block");
            Quor::CheckEDTVolume(fullRes, spacing);
            auto* values = static_cast<std::uint32_t*>(block.mutable_data());
            SignalCheckingReport report(false);
            CallWithoutGIL(report, threads,
                           [&] { Quor::EDTColumnPass(fullRes, spacing, values, x0, res[0], y0, res[1], report); });
        }

        // The z pass's values to the bits of float distances, in place: signed (negative where
        // `inside` is nonzero) or, without flags, the unsigned distances of the same transform.
        void Finish(py::array& values, const std::optional<py::array>& inside, const Res& fullRes,
                    const Quor::VoxelSpacing& spacing, int threads)
        {
            const Res res = Shape(values, sizeof(std::uint32_t), "values");
            RequireWritable(values, "values");
            if (inside) RequireShape(Shape(*inside, 1, "inside"), res, "inside");
            Quor::CheckEDTVolume(fullRes, spacing);
            const std::size_t count = std::size_t(res[0]) * res[1] * res[2];
            auto* v = static_cast<std::uint32_t*>(values.mutable_data());
            const auto* flags = inside ? static_cast<const unsigned char*>(inside->data()) : nullptr;
            // SpacedEDT's values are unsigned float distances already.
            if (!flags && !Quor::UsesSquaredEngine(spacing)) return;
            SignalCheckingReport report(false);
            CallWithoutGIL(report, threads,
                           [&]
                           {
                               // No flags: the sign step with none inside takes the square roots alone.
                               std::vector<unsigned char> outside;
                               if (!flags) outside.assign(count, 0);
                               Quor::SignBox(fullRes, spacing, v, flags ? flags : outside.data(), count);
                           });
        }
    } // namespace

    void AddPassBindings(py::module_& module)
    {
        using namespace pybind11::literals;
        // Throws the engine's refusal of the volume (a side too long, a spacing it cannot take).
        module.def("pass_check", &Quor::CheckEDTVolume, "full_res"_a, "spacing"_a);
        module.def("pass_box_seeds", &BoxSeeds, "labels"_a, "full_res"_a, "lo"_a, "size"_a, "target"_a, "threads"_a);
        module.def("pass_slices", &SlicePasses, "seeds"_a, "full_res"_a, "spacing"_a, "threads"_a);
        module.def("pass_columns", &ColumnPass, "block"_a, "full_res"_a, "spacing"_a, "x0"_a, "y0"_a, "threads"_a);
        module.def("pass_finish", &Finish, "values"_a, "inside"_a, "full_res"_a, "spacing"_a, "threads"_a);
    }
} // namespace QuorPython
