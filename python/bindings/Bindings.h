// The parts of the extension module _quor, each adding its functions. The package quor
// (python/quor/__init__.py) checks and converts the arguments and calls these.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace QuorPython
{
    void AddDistanceBindings(pybind11::module_& module);
    void AddMeshBindings(pybind11::module_& module);
    void AddGridFileBindings(pybind11::module_& module);
    void AddPassBindings(pybind11::module_& module);
} // namespace QuorPython
