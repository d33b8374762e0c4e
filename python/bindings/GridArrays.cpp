/*
 * Turns a numpy shape into a grid resolution and refuses arrays whose memory could not be read
 * through a plain pointer as a grid.
 */
#include "GridArrays.h"

#include <limits>

namespace QuorPython
{
    std::array<unsigned int, 3> GridResolution(const py::array& array, const char* what)
    {
        if (array.ndim() != 3) throw py::value_error(std::string(what) + " must be a 3-D array");
        std::array<unsigned int, 3> res{};
        for (int a = 0; a < 3; a++)
        {
            // The shape runs (z, y, x), so counting down from axis 2 puts x first: shape (5, 6, 7)
            // gives {7, 6, 5}.
            const py::ssize_t side = array.shape(2 - a);
            if (side > static_cast<py::ssize_t>(std::numeric_limits<unsigned int>::max()))
                throw py::value_error(std::string(what) + " has a side too long for a grid: " + std::to_string(side));
            res[a] = static_cast<unsigned int>(side);
        }
        return res;
    }

    void RequireGridLayout(const py::array& array, std::size_t itemSize, const char* what)
    {
        const int flags = py::array::c_style;
        // numpy reports '=' for native order and '|' where order has no meaning, as for single
        // bytes; both pass.
        const bool native = array.dtype().byteorder() != '>';
        if (array.ndim() != 3 || static_cast<std::size_t>(array.itemsize()) != itemSize || !native ||
            !(array.flags() & flags) || !(array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_))
            throw py::type_error(std::string(what) + " must be a 3-D, C-contiguous, aligned, native-order array of " +
                                 std::to_string(itemSize) + "-byte elements");
    }
} // namespace QuorPython
