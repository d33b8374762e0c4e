// Reading a multi-million-triangle PLY mesh: the mesh loader as trisdf calls it, on the binary and
// the ASCII form of one mesh, and the binary reader alone with block read-ahead against one read
// call per item. The "time_per_triangle" counter (seconds) is the figure to compare between the forms.
//
// The mesh is a regular grid of Side x Side vertices (float x, y, z) and 2 (Side-1)^2 triangles
// (uchar count, int indices), binary little-endian or ASCII, written once to the temporary folder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "lib/ply/Ply.h"
#include "lib/ply/PlyFile.h"

namespace
{
    // An edge of 1500 gives 2,250,000 vertices and 2 * 1499 * 1499 = 4,494,002 triangles; the
    // highest index, 2,249,999, fits the file's 32-bit int.
    constexpr int Side = 1500;

    // Copies raw memory, so it suits only values whose layout is already the file's: packed
    // floats, 32-bit ints and single bytes.
    void Put(std::vector<unsigned char>& out, const void* bytes, std::size_t n)
    {
        const auto* p = static_cast<const unsigned char*>(bytes);
        out.insert(out.end(), p, p + n); // little-endian machine: native order is the file's
    }

    // Appends the characters without a terminating null, which would corrupt the ASCII body.
    void PutText(std::vector<unsigned char>& out, const std::string& text)
    {
        out.insert(out.end(), text.begin(), text.end());
    }

    // Owns one temporary file: the constructor writes it and the destructor deletes it, so the
    // path is good only while the object lives.
    class MeshFile
    {
    public:
        explicit MeshFile(bool ascii)
        {
            // The process id keeps simultaneous runs apart, and the suffix lets both forms exist
            // within one run.
            path = (std::filesystem::temp_directory_path() /
                    ("quor-ply-bench-" + std::to_string(getpid()) + (ascii ? "-ascii" : "-binary") + ".ply"))
                       .string();
            const std::int64_t vertices = std::int64_t(Side) * Side;
            triangles = 2 * std::int64_t(Side - 1) * (Side - 1);
            std::string header = std::string("ply\nformat ") + (ascii ? "ascii" : "binary_little_endian") +
                                 " 1.0\nelement vertex " + std::to_string(vertices) +
                                 "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                                 std::to_string(triangles) + "\nproperty list uchar int vertex_indices\nend_header\n";
            std::vector<unsigned char> data(header.begin(), header.end());
            // A vertex takes 3 * 4 = 12 bytes and a face 1 + 3 * 4 = 13, which is exact for the
            // binary form: 85,422,026 bytes after the header. For ASCII it is only a starting
            // capacity.
            data.reserve(data.size() + std::size_t(vertices) * 12 + std::size_t(triangles) * 13);
            for (int y = 0; y < Side; y++)
                for (int x = 0; x < Side; x++)
                {
                    // The height cycles through eleven levels, so z varies over the grid: x = 2, y
                    // = 1 gives 17 % 11 = 6 and a height of about 0.6.
                    const float p[3] = {float(x), float(y), float((x * 7 + y * 3) % 11) * 0.1f};
                    if (ascii)
                    {
                        char line[64];
                        std::snprintf(line, sizeof line, "%g %g %g\n", p[0], p[1], p[2]);
                        PutText(data, line);
                    }
                    else
                        Put(data, p, sizeof p);
                }
            // The header declares the list count as uchar, so it must go out as one byte, not as
            // an int.
            const unsigned char three = 3;
            for (int y = 0; y + 1 < Side; y++)
                for (int x = 0; x + 1 < Side; x++)
                {
                    // Follows the row-by-row order in which the vertices were written. Both
                    // triangles share the diagonal from v to v + Side + 1 and turn the same way;
                    // the first cell gives (0, 1, 1501) and (0, 1501, 1500).
                    const std::int32_t v = y * Side + x;
                    const std::int32_t a[3] = {v, v + 1, v + Side + 1}, b[3] = {v, v + Side + 1, v + Side};
                    if (ascii)
                    {
                        PutText(data, "3 " + std::to_string(a[0]) + " " + std::to_string(a[1]) + " " +
                                          std::to_string(a[2]) + "\n3 " + std::to_string(b[0]) + " " +
                                          std::to_string(b[1]) + " " + std::to_string(b[2]) + "\n");
                        continue;
                    }
                    Put(data, &three, 1);
                    Put(data, a, sizeof a);
                    Put(data, &three, 1);
                    Put(data, b, sizeof b);
                }
            std::FILE* f = std::fopen(path.c_str(), "wb");
            // A short write aborts the program, since timings on a truncated mesh would mean
            // nothing.
            if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
            std::fclose(f);
            bytes = data.size();
        }
        ~MeshFile() { std::remove(path.c_str()); }

        std::string path;
        // The face count put in the header, against which BM_ReadTriangles checks what it read.
        std::int64_t triangles = 0;
        std::size_t bytes = 0;
    };

    // Each form is written on its first request and kept until the program exits, so a run that
    // filters out the ASCII case never generates that file.
    const MeshFile& Mesh(bool ascii = false)
    {
        static const MeshFile binary(false);
        if (!ascii) return binary;
        static const MeshFile text(true);
        return text;
    }

    // The argument picks the form: 0 binary, 1 ASCII.
    void BM_ReadTriangles(benchmark::State& state)
    {
        // Fetched ahead of the loop, which keeps the generation of the file out of the timing.
        const MeshFile& mesh = Mesh(state.range(0) == 1);
        const VertexFactory::PositionFactory<double, 3> factory(VertexFactory::DOUBLE);
        for (auto _ : state)
        {
            // Fresh containers in each pass make their allocation part of the measured cost, with
            // no capacity carried over from the pass before.
            std::vector<Quor::Point<double, 3>> vertices;
            std::vector<Quor::SimplexIndex<2, int>> triangles;
            int format = 0;
            PLY::ReadTriangles(mesh.path, factory, vertices, triangles, format);
            if (std::int64_t(triangles.size()) != mesh.triangles) state.SkipWithError("wrong triangle count");
            benchmark::DoNotOptimize(triangles.data());
        }
        state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(mesh.bytes));
        state.counters["triangles"] = double(mesh.triangles);
        // The rate flag gives triangles * iterations / time and the invert flag turns it over into
        // seconds per triangle: a pass of 450 ms gives about 1e-7.
        state.counters["time_per_triangle"] = benchmark::Counter(
            double(mesh.triangles), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    // The loader's work on the reader, with the read-ahead size as the argument (0: one read call
    // per item).
    void BM_PlyFileReadAhead(benchmark::State& state)
    {
        const MeshFile& mesh = Mesh();
        const VertexFactory::PositionFactory<double, 3> factory(VertexFactory::DOUBLE);
        for (auto _ : state)
        {
            std::vector<std::string> names;
            int format = 0;
            float version = 0;
            std::unique_ptr<Quor::PlyFile> ply = Quor::PlyFile::open_for_reading(mesh.path, names, format, version);
            if (!ply)
            {
                state.SkipWithError("cannot open");
                break;
            }
            // Set before any element is read, so that the whole body is read with the size under
            // test.
            ply->set_read_block_bytes(std::size_t(state.range(0)));
            std::size_t count = 0;
            // Elements are consumed in file order, vertices first; count is overwritten with the
            // number of faces further down.
            ply->describe_element("vertex", count);
            for (unsigned int j = 0; j < 3; j++) ply->request_property("vertex", factory.plyStaticReadProperty(j));
            std::vector<Quor::Point<double, 3>> vertices(count);
            for (auto& v : vertices) ply->_binary_get_element(&v);

            ply->describe_element("face", count);
            ply->request_property("face", PLY::FaceIndicesProperty);
            std::vector<Quor::SimplexIndex<2, int>> triangles(count);
            for (auto& t : triangles)
            {
                // The reader allocates the index array of each face, and the caller has to free it
                // once the three indices are copied; otherwise every pass would leak one array per
                // triangle.
                PLY::FaceRecord face;
                ply->_binary_get_element(&face);
                for (unsigned int c = 0; c < 3; c++) t[c] = face.indices[c];
                std::free(face.indices);
            }
            benchmark::DoNotOptimize(triangles.data());
        }
        state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(mesh.bytes));
    }
} // namespace

BENCHMARK(BM_ReadTriangles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
// Compares unbuffered reading with blocks of 1 << 16 = 65,536 bytes.
BENCHMARK(BM_PlyFileReadAhead)
    ->Arg(0)
    ->Arg(1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
