// Reading a million-triangle mesh through ReadMeshFile in each format: OBJ, binary and ASCII STL,
// OFF, and binary PLY for comparison. The "time_per_triangle" counter (seconds) is the figure to
// compare between the formats.
//
// The mesh is a closed torus of Around x Along vertices and 2 Around Along triangles, its
// coordinates floats, written once per format to the temporary folder: STL with every corner
// apart (so its reader merges them back), the others indexed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "lib/meshfile/MeshFile.h"

namespace
{
    // 708 x 708 gives 501,264 vertices and 1,002,528 triangles, so vertex indices and corner
    // positions fit easily in 32 bits.
    constexpr int Around = 708;
    constexpr int Along = 708;

    // Vertex i * Around + j keeps its x, y, z at three times that index in xyz. Every three
    // entries of corners form one triangle of zero-based vertex indices, and the writers below
    // step through both arrays in threes.
    struct Torus
    {
        std::vector<float> xyz;
        std::vector<std::int32_t> corners;

        Torus()
        {
            const double pi = std::acos(-1.0);
            for (int i = 0; i < Along; i++)
                for (int j = 0; j < Around; j++)
                {
                    // The double factor comes first, so i / Along is never an integer division.
                    // Both angles stop one step short of a full turn, so the seam gets no
                    // duplicate vertices.
                    const double u = 2 * pi * i / Along, v = 2 * pi * j / Around;
                    xyz.push_back(float((2 + std::cos(v)) * std::cos(u)));
                    xyz.push_back(float((2 + std::cos(v)) * std::sin(u)));
                    xyz.push_back(float(std::sin(v)));
                }
            for (int i = 0; i < Along; i++)
                for (int j = 0; j < Around; j++)
                {
                    // The modulo closes the surface in both directions: at i = 0, j = 707 the
                    // corners are a = 707, b = 0, c = 1415, d = 708.
                    const std::int32_t a = i * Around + j, b = i * Around + (j + 1) % Around,
                                       c = ((i + 1) % Along) * Around + j,
                                       d = ((i + 1) % Along) * Around + (j + 1) % Around;
                    // Both triangles share the diagonal a-d and run along it in opposite
                    // directions, which keeps the winding consistent, with normals pointing
                    // outwards.
                    corners.insert(corners.end(), {a, c, d, a, d, b});
                }
        }
        std::size_t triangles() const { return corners.size() / 3; }
    };

    void Append(std::string& out, const void* bytes, std::size_t n) { out.append(static_cast<const char*>(bytes), n); }

    std::string Obj(const Torus& t)
    {
        std::string out;
        // snprintf returns the length the whole line needs, and that many characters are appended,
        // so the buffer must be longer than any line. A float printed with %.9g takes at most 15
        // characters. Nine significant digits also bring back the same float when parsed
        // correctly.
        char line[96];
        for (std::size_t v = 0; v < t.xyz.size(); v += 3)
            out.append(line, std::size_t(std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", double(t.xyz[v]),
                                                       double(t.xyz[v + 1]), double(t.xyz[v + 2]))));
        // OBJ counts vertices from 1, hence the + 1 that the other indexed formats do without.
        for (std::size_t k = 0; k < t.corners.size(); k += 3)
            out.append(line, std::size_t(std::snprintf(line, sizeof line, "f %d %d %d\n", t.corners[k] + 1,
                                                       t.corners[k + 1] + 1, t.corners[k + 2] + 1)));
        return out;
    }

    std::string Off(const Torus& t)
    {
        // The header holds the vertex, face and edge counts; the edge count is written as 0.
        std::string out = "OFF\n" + std::to_string(t.xyz.size() / 3) + " " + std::to_string(t.triangles()) + " 0\n";
        char line[96];
        for (std::size_t v = 0; v < t.xyz.size(); v += 3)
            out.append(line, std::size_t(std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", double(t.xyz[v]),
                                                       double(t.xyz[v + 1]), double(t.xyz[v + 2]))));
        for (std::size_t k = 0; k < t.corners.size(); k += 3)
            out.append(line, std::size_t(std::snprintf(line, sizeof line, "3 %d %d %d\n", t.corners[k],
                                                       t.corners[k + 1], t.corners[k + 2])));
        return out;
    }

    std::string BinaryStl(const Torus& t)
    {
        // The 80-byte header is all spaces, so it does not begin with "solid", the word that opens
        // an ASCII STL.
        std::string out(80, ' ');
        const std::uint32_t count = std::uint32_t(t.triangles()); // little-endian machine
        Append(out, &count, 4);
        const float normal[3] = {0, 0, 0};
        const std::uint16_t attribute = 0;
        // Fields are appended one by one because a record is 12 + 36 + 2 = 50 bytes, without the
        // padding a struct could add. The whole file is 84 + 50 * 1,002,528 = 50,126,484 bytes.
        for (std::size_t k = 0; k < t.corners.size(); k += 3)
        {
            Append(out, normal, sizeof normal);
            for (int c = 0; c < 3; c++) Append(out, &t.xyz[std::size_t(t.corners[k + c]) * 3], 12);
            Append(out, &attribute, 2);
        }
        return out;
    }

    std::string AsciiStl(const Torus& t)
    {
        std::string out = "solid torus\n";
        char line[96];
        for (std::size_t k = 0; k < t.corners.size(); k += 3)
        {
            out += "  facet normal 0 0 0\n    outer loop\n";
            for (int c = 0; c < 3; c++)
            {
                const float* p = &t.xyz[std::size_t(t.corners[k + c]) * 3];
                out.append(line, std::size_t(std::snprintf(line, sizeof line, "      vertex %.9g %.9g %.9g\n",
                                                           double(p[0]), double(p[1]), double(p[2]))));
            }
            out += "    endloop\n  endfacet\n";
        }
        return out + "endsolid torus\n";
    }

    std::string BinaryPly(const Torus& t)
    {
        // The body must follow this header exactly, unpadded: 12 bytes per vertex, then 13 per
        // face, a one-byte count and three 4-byte indices.
        std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(t.xyz.size() / 3) +
                          "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                          std::to_string(t.triangles()) + "\nproperty list uchar int vertex_indices\nend_header\n";
        Append(out, t.xyz.data(), t.xyz.size() * sizeof(float));
        const unsigned char three = 3;
        for (std::size_t k = 0; k < t.corners.size(); k += 3)
        {
            Append(out, &three, 1);
            Append(out, &t.corners[k], 12);
        }
        return out;
    }

    // Owns the files on disk: the constructor writes them and the destructor deletes them, so a
    // copy would remove them when it went out of scope.
    class MeshFiles
    {
    public:
        MeshFiles()
        {
            const Torus torus;
            triangles = torus.triangles();
            // The process id keeps benchmarks running at the same time from overwriting each
            // other's files.
            const std::string base =
                (std::filesystem::temp_directory_path() / ("quor-meshfile-bench-" + std::to_string(getpid()))).string();
            const std::string contents[] = {Obj(torus), BinaryStl(torus), AsciiStl(torus), Off(torus),
                                            BinaryPly(torus)};
            // Must stay in the same order as contents and the benchmark's argument. The part after
            // the hyphen becomes the label, so a suffix may hold only one hyphen.
            const char* extensions[] = {"-obj.obj", "-binary.stl", "-ascii.stl", "-off.off", "-binary.ply"};
            for (int f = 0; f < 5; f++)
            {
                paths[f] = base + extensions[f];
                bytes[f] = contents[f].size();
                std::FILE* file = std::fopen(paths[f].c_str(), "wb");
                if (!file || std::fwrite(contents[f].data(), 1, bytes[f], file) != bytes[f]) std::abort();
                std::fclose(file);
            }
        }
        ~MeshFiles()
        {
            for (const std::string& path : paths) std::remove(path.c_str());
        }

        std::string paths[5];
        std::size_t bytes[5] = {};
        std::size_t triangles = 0;
    };

    // The files are written on the first call, shared by later runs, and deleted when the static
    // is destroyed at normal exit.
    const MeshFiles& Files()
    {
        static const MeshFiles files;
        return files;
    }

    // The argument picks the format: 0 OBJ, 1 binary STL, 2 ASCII STL, 3 OFF, 4 binary PLY.
    void BM_ReadMeshFile(benchmark::State& state)
    {
        // Fetched before the loop so that building and writing the files is not timed.
        const MeshFiles& files = Files();
        const std::size_t f = std::size_t(state.range(0));
        for (auto _ : state)
        {
            // The mesh lives inside the loop body, so freeing it counts towards each iteration as
            // well as reading it.
            const Quor::TriangleMesh mesh = Quor::ReadMeshFile(files.paths[f]);
            // Merging STL corners changes the vertex count, not the triangle count, so one
            // expected value serves all five formats.
            if (mesh.triangles.size() != files.triangles) state.SkipWithError("wrong triangle count");
            benchmark::DoNotOptimize(mesh.triangles.data());
        }
        state.SetLabel(files.paths[f].substr(files.paths[f].rfind('-') + 1));
        state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(files.bytes[f]));
        // The rate is triangles times iterations over elapsed time, and kInvert turns it into
        // seconds per triangle: a read of 100 ms gives about 1e-7.
        state.counters["time_per_triangle"] = benchmark::Counter(
            double(files.triangles), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
} // namespace

// DenseRange includes both ends, so 0 to 4 must match the five entries of paths. Only statistics
// over the seven repetitions are reported.
BENCHMARK(BM_ReadMeshFile)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
