// Between numpy arrays indexed (z, y, x) in C order and the library's grids, x fastest: the same
// memory layout, with the resolution (x, y, z) the reverse of the shape.
#pragma once

#include <array>
#include <memory>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "lib/grid/RegularGrid.h"

namespace QuorPython
{
    namespace py = pybind11;

    // The resolution (x, y, z) of a 3-D array; a side that an unsigned int cannot hold is a
    // ValueError. `what` names the argument in messages.
    std::array<unsigned int, 3> GridResolution(const py::array& array, const char* what);

    // Refuses (TypeError) an array that is not 3-D, C-contiguous, aligned and in native byte
    // order with elements of `itemSize` bytes: the Python layer converts arrays before they get
    // here, so this only guards the raw pointer reads.
    void RequireGridLayout(const py::array& array, std::size_t itemSize, const char* what);

    // A new array of shape (z, y, x) that takes the grid's samples over, seen as `Element`s of the
    // same size: no copy. The grid lives on in a capsule that the array owns and frees with it.
    template <typename Element, typename Sample>
    py::array_t<Element> GridArray(Quor::RegularGrid<Sample, 3>&& grid)
    {
        static_assert(sizeof(Element) == sizeof(Sample));
        const std::array<py::ssize_t, 3> shape = {grid.res[2], grid.res[1], grid.res[0]};
        if (!grid.samples()) return py::array_t<Element>(shape); // an empty grid has no array
        auto owned = std::make_unique<Quor::RegularGrid<Sample, 3>>(std::move(grid));
        Element* samples = reinterpret_cast<Element*>(owned->samples());
        py::capsule owner(owned.get(), [](void* p) { delete static_cast<Quor::RegularGrid<Sample, 3>*>(p); });
        owned.release(); // the capsule frees it from now on
        return py::array_t<Element>(shape, samples, owner);
    }
} // namespace QuorPython
