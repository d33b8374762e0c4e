// quor.mesh_distance, quor.mesh_closure and quor.read_mesh: trisdf's computation on numpy arrays.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Bindings.h"
#include "GILFreeCall.h"
#include "GridArrays.h"
#include "MeshFiles.h"
#include "lib/distance/MeshEDT.h"
#include "lib/distance/MeshGridOptions.h"
#include "lib/mesh/MeshClosure.h"

namespace QuorPython
{
    namespace
    {
        using Vertices = py::array_t<double, py::array::c_style>;
        using Faces = py::array_t<std::int32_t, py::array::c_style>;
        using ClosureCounts = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

        // Has to run before the loops below index the columns: unchecked access tests no bounds,
        // so a shape of (n, 2) would read column 2 beyond the row. A (0, 3) array passes and gives
        // an empty list.
        void RequireRows(const py::array& array, const char* what)
        {
            if (array.ndim() != 2 || array.shape(1) != 3)
                throw py::value_error(std::string(what) + " must be an array of shape (n, 3)");
        }

        // The vertices as the library's points; a coordinate that is not finite is a ValueError.
        std::vector<Quor::Point<double, 3>> ToPoints(const Vertices& vertices)
        {
            RequireRows(vertices, "vertices");
            const auto rows = vertices.unchecked<2>();
            std::vector<Quor::Point<double, 3>> points(static_cast<std::size_t>(rows.shape(0)));
            for (py::ssize_t i = 0; i < rows.shape(0); i++)
                for (int c = 0; c < 3; c++)
                {
                    const double value = rows(i, c);
                    // Catches NaN as well as both infinities, and names the row so that the caller
                    // can find the vertex.
                    if (!std::isfinite(value))
                        throw py::value_error("vertex " + std::to_string(i) + " has a coordinate that is not finite");
                    points[static_cast<std::size_t>(i)][c] = value;
                }
            return points;
        }

        // The faces as the library's triangles; an index that is negative or, with a vertex count
        // given, not below it is a ValueError.
        std::vector<Quor::SimplexIndex<2, int>> ToTriangles(const Faces& faces, std::optional<std::size_t> vertexCount)
        {
            // The shape is settled first because the loop reads columns 0 to 2 without bounds
            // checks.
            RequireRows(faces, "faces");
            const auto rows = faces.unchecked<2>();
            std::vector<Quor::SimplexIndex<2, int>> triangles(static_cast<std::size_t>(rows.shape(0)));
            for (py::ssize_t i = 0; i < rows.shape(0); i++)
                for (int c = 0; c < 3; c++)
                {
                    const std::int32_t index = rows(i, c);
                    // The sign is tested before the cast, since -1 as a size_t would become a huge
                    // number. With 8 vertices, index 7 passes and 8 is refused; with no vertex
                    // count, every index from 0 up passes.
                    if (index < 0 || (vertexCount && static_cast<std::size_t>(index) >= *vertexCount))
                        throw py::value_error("face " + std::to_string(i) + " has the vertex index " +
                                              std::to_string(index) + ", outside the vertex list");
                    triangles[static_cast<std::size_t>(i)][c] = index;
                }
            return triangles;
        }

        // The order of the tuple is what Python callers unpack: boundary, non-manifold, then
        // misoriented edges.
        ClosureCounts Counts(const Quor::MeshClosure& closure)
        {
            return {closure.boundaryEdges, closure.nonManifoldEdges, closure.misorientedEdges};
        }

        // Copies entry by entry, so row r and column c keep their places, and widens to double, so
        // Python gets a float64 matrix whichever Real the library used.
        template <typename Real>
        py::array_t<double> TransformArray(const Quor::XForm<Real, 4>& transform)
        {
            py::array_t<double> out({4, 4});
            auto entries = out.mutable_unchecked<2>();
            for (unsigned int r = 0; r < 4; r++)
                for (unsigned int c = 0; c < 4; c++) entries(r, c) = static_cast<double>(transform(r, c));
            return out;
        }

        // trisdf's steps after its options are read: the options checked, the closure for the sign,
        // the distances.
        Quor::MeshDistances SettingsAndDistances(const Quor::SimplicialComplex<double, 3, 2>& mesh,
                                                 const std::vector<Quor::SimplexIndex<2, int>>& triangles,
                                                 Quor::MeshGridOptions options,
                                                 std::optional<Quor::MeshClosure>& closure,
                                                 const Quor::MeshOutputs& outputs, Quor::Report& report)
        {
            // `options` is this function's own copy, so the caller's settings stay as they were.
            // Checking comes first, so that refused options cost no closure computation, and
            // closedMesh is set afterwards on the validated options.
            options = Quor::ValidatedOptions(mesh, options);
            if (options.signedDistances)
            {
                // Written through the reference for MeshDistance to read once the call is over.
                // Unsigned distances skip this, which leaves the optional empty and closedMesh as
                // validation returned it.
                closure = Quor::GetMeshClosure(triangles);
                options.closedMesh = closure->closed();
            }
            return Quor::GetMeshEDT(mesh, options, report, outputs);
        }

        // The settings as trisdf makes them from its options, with the mesh's closure for the
        // sign. Returns the distances, the transform, for signed distances the closure (else None)
        // and with returnTriangles the int32 triangle of every voxel (else None).
        py::tuple MeshDistance(const Vertices& vertexArray, const Faces& faceArray, int depth, double scale, int radius,
                               bool signedDistances, const std::optional<std::array<double, 3>>& voxel, int pad,
                               const std::string& fill, int threads, bool progress, bool returnTriangles)
        {
            Quor::BandFill bandFill = Quor::BandFill::Sweeps;
            if (!Quor::ParseBandFill(fill, bandFill))
                throw py::value_error("fill must be 'sweeps', 'nearest' or 'none', not '" + fill + "'");
            // The input is copied into C++ vectors while the GIL is held. The computation then
            // works from these copies, so another Python thread that writes to the numpy arrays
            // meanwhile cannot change its input. The vertex count is needed to check the faces,
            // hence the order.
            const std::vector<Quor::Point<double, 3>> vertices = ToPoints(vertexArray);
            const std::vector<Quor::SimplexIndex<2, int>> triangles = ToTriangles(faceArray, vertices.size());
            const Quor::IndexedSimplicialComplex<double, 3, 2, int> mesh(vertices, triangles);

            Quor::MeshGridOptions options;
            options.depth = depth;
            // trisdf reads --scale as a float.
            options.scale = static_cast<double>(static_cast<float>(scale));
            options.radius = radius;
            options.fill = bandFill;
            // Locks change how the rasterizer shares its lists, not the result; a lock depth above
            // the depth would only be lowered with a warning on standard error.
            options.lockDepth = depth >= 0 && depth < 4 ? depth : 4;
            options.signedDistances = signedDistances;
            // Passing None for voxel leaves voxelGrid false and voxelSize at its default; three
            // numbers set both.
            options.voxelGrid = voxel.has_value();
            if (voxel) options.voxelSize = *voxel;
            options.pad = pad;

            Quor::MeshOutputs outputs;
            outputs.triangles = returnTriangles;
            // The same report goes to the computation and to CallWithoutGIL, which asks it to
            // restore the Python exception after an interruption. A separate one for each would
            // lose that exception.
            SignalCheckingReport report(progress);
            std::optional<Quor::MeshClosure> closure;
            // The lambda captures by reference, which holds because the call returns before these
            // locals go out of scope. It must not touch Python objects, as the GIL is released
            // while it runs.
            Quor::MeshDistances result = CallWithoutGIL(
                report, threads,
                [&] { return SettingsAndDistances(mesh, triangles, options, closure, outputs, report); });
            // The GIL is held again from here on, as creating Python objects requires. The closure
            // has a value exactly when signed distances were asked for.
            py::object counts = py::none();
            if (closure) counts = py::cast(Counts(*closure));
            py::array_t<double> transform = TransformArray(result.gridToModel);
            py::object named = py::none();
            // Moving hands the grid's memory to the array, so result.triangles must not be read
            // after this; the same goes for result.distances below.
            if (returnTriangles) named = GridArray<std::int32_t>(std::move(result.triangles));
            return py::make_tuple(GridArray<float>(std::move(result.distances)), transform, counts, named);
        }

        // Takes faces without vertices, so there is no upper bound to hold the indices to and
        // ToTriangles refuses just the negative ones.
        ClosureCounts MeshClosureCounts(const Faces& faceArray, int threads)
        {
            const std::vector<Quor::SimplexIndex<2, int>> triangles = ToTriangles(faceArray, std::nullopt);
            SignalCheckingReport report(false);
            return Counts(CallWithoutGIL(report, threads, [&] { return Quor::GetMeshClosure(triangles); }));
        }

        // Reads into C++ vectors without the GIL, then copies them into numpy arrays once the
        // inner scope has taken it back. If reading throws, leaving that scope retakes the GIL
        // before the exception reaches pybind11.
        py::tuple ReadMesh(const std::string& fileName)
        {
            std::vector<Quor::Point<double, 3>> vertices;
            std::vector<Quor::SimplexIndex<2, int>> triangles;
            {
                py::gil_scoped_release release;
                ReadTriangleMesh(fileName, vertices, triangles);
            }
            // Both extents are cast to one type because the braced shape needs a single element
            // type. A mesh without vertices gives shape (0, 3), which RequireRows accepts.
            py::array_t<double> vertexArray({static_cast<py::ssize_t>(vertices.size()), py::ssize_t(3)});
            auto v = vertexArray.mutable_unchecked<2>();
            for (std::size_t i = 0; i < vertices.size(); i++)
                for (int c = 0; c < 3; c++) v(static_cast<py::ssize_t>(i), c) = vertices[i][c];
            // int32 is the element type that Faces asks for, so these arrays can go straight into
            // mesh_distance or mesh_closure, which do not convert.
            py::array_t<std::int32_t> faceArray({static_cast<py::ssize_t>(triangles.size()), py::ssize_t(3)});
            auto f = faceArray.mutable_unchecked<2>();
            for (std::size_t i = 0; i < triangles.size(); i++)
                for (int c = 0; c < 3; c++) f(static_cast<py::ssize_t>(i), c) = triangles[i][c];
            return py::make_tuple(vertexArray, faceArray);
        }
    } // namespace

    void AddMeshBindings(py::module_& module)
    {
        using namespace pybind11::literals;
        // The names are matched to MeshDistance's parameters by position, so both lists must
        // change together. With noconvert, an array of another element type or not C-contiguous,
        // such as int64 faces, is a TypeError instead of being silently copied and converted.
        module.def("mesh_distance", &MeshDistance, "vertices"_a.noconvert(), "faces"_a.noconvert(), "depth"_a,
                   "scale"_a, "radius"_a, "signed"_a, "voxel"_a, "pad"_a, "fill"_a, "threads"_a, "progress"_a,
                   "return_triangles"_a);
        module.def("mesh_closure", &MeshClosureCounts, "faces"_a.noconvert(), "threads"_a);
        module.def("read_mesh", &ReadMesh, "path"_a);
    }
} // namespace QuorPython
