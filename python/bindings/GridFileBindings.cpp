// quor.load and quor.save: grid files through the library's reader and its atomic writer.
#include <string>

#include "Bindings.h"
#include "GridArrays.h"
#include "lib/core/Messages.h"
#include "lib/grid/GridFile.h"

namespace QuorPython
{
    namespace
    {
        using Samples = py::array_t<float, py::array::c_style>;
        using Transform = py::array_t<double, py::array::c_style>;

        py::tuple Load(const std::string& fileName)
        {
            Quor::GridFile file;
            {
                py::gil_scoped_release release;
                file = Quor::ReadGridFile(fileName);
            }
            py::array_t<double> transform({4, 4});
            auto entries = transform.mutable_unchecked<2>();
            for (unsigned int r = 0; r < 4; r++)
                for (unsigned int c = 0; c < 4; c++) entries(r, c) = file.gridToModel(r, c);
            return py::make_tuple(GridArray<float>(std::move(file.grid)), transform);
        }

        // The writer's failures are those of the file system: OSError with the writer's message.
        void Save(const std::string& fileName, const Samples& samples, const Transform& transform)
        {
            const std::array<unsigned int, 3> res = GridResolution(samples, "samples");
            RequireGridLayout(samples, sizeof(float), "samples");
            if (transform.ndim() != 2 || transform.shape(0) != 4 || transform.shape(1) != 4)
                throw py::value_error("transform must be a 4x4 array");
            Quor::XForm<float, 4> gridToModel;
            const auto entries = transform.unchecked<2>();
            for (unsigned int r = 0; r < 4; r++)
                for (unsigned int c = 0; c < 4; c++) gridToModel(r, c) = static_cast<float>(entries(r, c));
            try
            {
                py::gil_scoped_release release;
                Quor::WriteGridFile(fileName, res.data(), samples.data(), gridToModel);
            }
            catch (const Quor::Exception& e)
            {
                PyErr_SetString(PyExc_OSError, e.what());
                throw py::error_already_set();
            }
        }
    } // namespace

    void AddGridFileBindings(py::module_& module)
    {
        using namespace pybind11::literals;
        module.def("load", &Load, "path"_a);
        module.def("save", &Save, "path"_a, "samples"_a.noconvert(), "transform"_a.noconvert());
    }
} // namespace QuorPython
