// The extension module _quor. The library's errors become ValueError with the library's message
// (file functions raise OSError themselves where the file system failed); std::bad_alloc becomes
// MemoryError through pybind11's own translation.
#include <exception>

#include <pybind11/pybind11.h>

#include "Bindings.h"
#include "lib/core/Messages.h"

PYBIND11_MODULE(_quor, module)
{
    module.doc() = "The library's computations on numpy arrays; use the package quor, which checks the arguments.";
    QuorPython::AddDistanceBindings(module);
    QuorPython::AddMeshBindings(module);
    QuorPython::AddGridFileBindings(module);
    QuorPython::AddPassBindings(module);
    pybind11::register_exception_translator(
        [](std::exception_ptr thrown)
        {
            try
            {
                if (thrown) std::rethrow_exception(thrown);
            }
            catch (const Quor::Exception& e)
            {
                PyErr_SetString(PyExc_ValueError, e.what());
            }
        });
}
