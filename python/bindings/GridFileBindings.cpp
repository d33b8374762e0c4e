// quor.load and quor.save: grid files and the other formats through the library's readers and
// its atomic writers.
#include <string>
#include <type_traits>
#include <variant>

#include "Bindings.h"
#include "GridArrays.h"
#include "lib/core/Messages.h"
#include "lib/export/WriteGrid.h"
#include "lib/grid/GridFile.h"
#include "lib/volume/ReadVolume.h"

namespace QuorPython
{
    namespace
    {
        using Samples = py::array_t<float, py::array::c_style>;
        using Transform = py::array_t<double, py::array::c_style>;

        py::array_t<double> TransformArray(const Quor::XForm<double, 4>& m)
        {
            py::array_t<double> transform({4, 4});
            auto entries = transform.mutable_unchecked<2>();
            for (unsigned int r = 0; r < 4; r++)
                for (unsigned int c = 0; c < 4; c++) entries(r, c) = m(r, c);
            return transform;
        }

        // A NIfTI, NRRD or TIFF volume: its voxels in their stored type, and the transform in the
        // frame grid files use (LPS: a RAS header's first two rows negated), so that saving the
        // result as NIfTI gives the file's affine back.
        py::tuple LoadVolume(const std::string& fileName)
        {
            Quor::Volume volume;
            {
                py::gil_scoped_release release;
                volume = Quor::ReadVolume(fileName);
            }
            if (volume.frame == "RAS")
                for (int r = 0; r < 2; r++)
                    for (int c = 0; c < 4; c++) volume.indexToWorld(r, c) = -volume.indexToWorld(r, c);
            py::object samples = std::visit(
                [](auto& grid) -> py::object
                {
                    using T = std::remove_cv_t<std::remove_pointer_t<decltype(grid.samples())>>;
                    return GridArray<T>(std::move(grid));
                },
                volume.voxels);
            return py::make_tuple(samples, TransformArray(volume.indexToWorld));
        }

        py::tuple Load(const std::string& fileName)
        {
            if (Quor::DetectVolumeFormat(fileName) != Quor::VolumeFormat::None) return LoadVolume(fileName);
            Quor::GridFile file;
            {
                py::gil_scoped_release release;
                file = Quor::ReadGridFile(fileName);
            }
            return py::make_tuple(GridArray<float>(std::move(file.grid)), TransformArray(file.gridToModel));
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
                Quor::WriteGrid(fileName, res.data(), samples.data(), gridToModel);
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
