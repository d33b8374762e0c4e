// Writes the inputs of the whole-program benchmarks (bench/programs.sh) into one folder:
//
//   ball256/, ball512/, blob256/, blob512/   one 8-bit RGB PNG per slice (slice0000.png, ...),
//   ball256.txt, ...                         the slice list, one absolute path per line, slice 0 first
//   bunny4.ply                               data/bunny.ply subdivided 4 times, binary little-endian
//   box4.ply                                 the surface of the box [0, 4] x [0, 1] x [0, 1], each face a
//                                            grid of squares of side 1/64 cut into two triangles
//                                            (147,456 triangles facing out, each face with vertices of its
//                                            own), binary little-endian
//
// Stacks are N slices of N x N pixels. The region is red (255 0 0) on black: a ball of radius 0.4 N
// centred in the cube, or the union of a few dozen balls placed by a fixed-seed generator (the
// same shape at every N, scaled). Pixel (x, y) of slice z has its centre at (x + 0.5, y + 0.5,
// z + 0.5); row 0 is the first row of the PNG.
//
// Each input is written under a temporary name and renamed when complete (a stack's list file
// last), so an interrupted run never leaves something that looks finished; inputs that already
// exist are kept. It does not check an existing input's contents.
//
// Usage: make_bench_inputs <folder> <bunny.ply> [input ...]   (inputs: ball256 ball512 blob256
// blob512 bunny4 box4; default all of them)
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <png.h>

#include "lib/core/Messages.h"
#include "lib/core/Timer.h"
#include "lib/grid/AtomicFile.h"
#include "lib/ply/Ply.h"

namespace fs = std::filesystem;
using Quor::Point;
using Quor::SimplexIndex;

namespace
{
    static_assert(std::endian::native == std::endian::little, "the PLY writer stores values in machine order");

    [[noreturn]] void Fail(const std::string& message)
    {
        std::fprintf(stderr, "[ERROR] make_bench_inputs: %s\n", message.c_str());
        std::exit(EXIT_FAILURE);
    }

    struct Ball
    {
        double cx, cy, cz, r; // voxel units
    };

    // The balls of a shape at side n: one for "ball", forty for "blob".
    std::vector<Ball> ShapeBalls(const std::string& shape, int n)
    {
        if (shape == "ball") return {{0.5 * n, 0.5 * n, 0.5 * n, 0.4 * n}};
        // mt19937's output sequence is fixed by the standard (unlike the library's distributions),
        // so the blob is the same on every platform.
        std::mt19937 random(20240611u);
        const auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(random()) / 4294967296.0); };
        std::vector<Ball> balls;
        for (int i = 0; i < 40; i++)
        {
            const double r = uniform(0.05, 0.16);
            const double cx = uniform(0.2, 0.8), cy = uniform(0.2, 0.8), cz = uniform(0.2, 0.8);
            balls.push_back({cx * n, cy * n, cz * n, r * n});
        }
        return balls;
    }

    // Slice z as RGB rows: for every ball that cuts the slice, the pixels inside its circle go red.
    void PaintSlice(const std::vector<Ball>& balls, int n, int z, std::vector<unsigned char>& rgb)
    {
        rgb.assign(std::size_t(n) * n * 3, 0);
        const double pz = z + 0.5;
        for (const Ball& b : balls)
        {
            const double h2 = b.r * b.r - (pz - b.cz) * (pz - b.cz);
            if (h2 < 0) continue;
            for (int y = 0; y < n; y++)
            {
                const double py = y + 0.5, w2 = h2 - (py - b.cy) * (py - b.cy);
                if (w2 < 0) continue;
                const double w = std::sqrt(w2);
                // Pixels whose centre x + 0.5 lies in [cx - w, cx + w].
                const int x0 = std::max(0, int(std::ceil(b.cx - w - 0.5)));
                const int x1 = std::min(n - 1, int(std::floor(b.cx + w - 0.5)));
                for (int x = x0; x <= x1; x++) rgb[(std::size_t(y) * n + x) * 3] = 255;
            }
        }
    }

    // One 8-bit RGB PNG with the fastest useful compression into a stream; false on any failure.
    // Nothing with a destructor lives in this frame, which libpng may jump back to.
    bool WritePNGStream(std::FILE* file, int n, const std::vector<unsigned char>& rgb)
    {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        bool ok = png && info;
        if (ok && setjmp(png_jmpbuf(png)))
            ok = false;
        else if (ok)
        {
            png_init_io(png, file);
            png_set_compression_level(png, 1);
            png_set_filter(png, 0, PNG_FILTER_NONE);
            png_set_IHDR(png, info, png_uint_32(n), png_uint_32(n), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_write_info(png, info);
            for (int y = 0; y < n; y++) png_write_row(png, const_cast<png_bytep>(rgb.data() + std::size_t(y) * n * 3));
            png_write_end(png, nullptr);
        }
        png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
        return ok;
    }

    bool WritePNG(const fs::path& path, int n, const std::vector<unsigned char>& rgb)
    {
        Quor::AtomicFile output;
        if (!output.open(path.string())) return false;
        return output.commit(WritePNGStream(output.stream(), n, rgb));
    }

    void WriteStack(const fs::path& folder, const std::string& shape, int n)
    {
        const std::string name = shape + std::to_string(n);
        const fs::path list = folder / (name + ".txt");
        if (fs::exists(list))
        {
            std::printf("%s: kept\n", name.c_str());
            return;
        }
        const double start = Quor::Time();
        const fs::path slices = fs::absolute(folder / name);
        std::error_code error;
        fs::create_directories(slices, error);
        if (error) Fail("could not create " + slices.string() + ": " + error.message());

        const std::vector<Ball> balls = ShapeBalls(shape, n);
        std::vector<fs::path> paths(n);
        for (int z = 0; z < n; z++)
        {
            char file[32];
            std::snprintf(file, sizeof file, "slice%04d.png", z);
            paths[z] = slices / file;
        }
        // Slices are independent, so they are painted and encoded in parallel.
        int failed = -1;
#pragma omp parallel
        {
            std::vector<unsigned char> rgb;
#pragma omp for schedule(dynamic)
            for (int z = 0; z < n; z++)
            {
                PaintSlice(balls, n, z, rgb);
                if (!WritePNG(paths[z], n, rgb))
                {
#pragma omp critical(make_bench_inputs_failure)
                    failed = z;
                }
            }
        }
        if (failed >= 0) Fail("could not write " + paths[failed].string());

        Quor::AtomicFile out;
        if (!out.open(list.string())) Fail("could not write " + list.string());
        bool written = true;
        for (const fs::path& p : paths) written = std::fprintf(out.stream(), "%s\n", p.c_str()) > 0 && written;
        if (!out.commit(written)) Fail("could not write " + list.string());
        std::printf("%s: %d slices of %d x %d in %.1f s\n", name.c_str(), n, n, n, Quor::Time() - start);
    }

    // Midpoint subdivision: every triangle into four, the midpoint of an edge shared by the
    // triangles on both sides of it. Corner order is kept, so the orientation is too.
    void Subdivide(std::vector<Point<double, 3>>& vertices, std::vector<SimplexIndex<2, int>>& triangles)
    {
        std::unordered_map<std::uint64_t, int> midpoints;
        midpoints.reserve(triangles.size() * 2);
        const auto midpoint = [&](int a, int b)
        {
            const std::uint64_t key =
                (std::uint64_t(std::uint32_t(std::min(a, b))) << 32) | std::uint32_t(std::max(a, b));
            const auto [it, added] = midpoints.try_emplace(key, int(vertices.size()));
            if (added) vertices.push_back((vertices[a] + vertices[b]) * 0.5);
            return it->second;
        };
        if (triangles.size() > std::size_t(INT32_MAX) / 4) Fail("mesh too large to subdivide");
        std::vector<SimplexIndex<2, int>> finer;
        finer.reserve(triangles.size() * 4);
        for (const auto& t : triangles)
        {
            const int a = t[0], b = t[1], c = t[2];
            const int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
            finer.push_back({{a, ab, ca}});
            finer.push_back({{ab, b, bc}});
            finer.push_back({{ca, bc, c}});
            finer.push_back({{ab, bc, ca}});
        }
        triangles.swap(finer);
    }

    // A binary little-endian PLY file of float vertices and int triangles, written atomically.
    void WriteMesh(const fs::path& target, const std::vector<Point<double, 3>>& vertices,
                   const std::vector<SimplexIndex<2, int>>& triangles)
    {
        std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices.size()) +
                             "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                             std::to_string(triangles.size()) +
                             "\nproperty list uchar int vertex_indices\nend_header\n";
        std::vector<unsigned char> data(header.begin(), header.end());
        data.reserve(data.size() + vertices.size() * 12 + triangles.size() * 13);
        const auto put = [&](const void* bytes, std::size_t count)
        {
            const auto* p = static_cast<const unsigned char*>(bytes);
            data.insert(data.end(), p, p + count);
        };
        for (const auto& v : vertices)
        {
            const float p[3] = {float(v[0]), float(v[1]), float(v[2])};
            put(p, sizeof p);
        }
        const unsigned char three = 3;
        for (const auto& t : triangles)
        {
            const std::int32_t idx[3] = {t[0], t[1], t[2]};
            put(&three, 1);
            put(idx, sizeof idx);
        }

        Quor::AtomicFile out;
        if (!out.open(target.string())) Fail("could not write " + target.string());
        const bool written = std::fwrite(data.data(), 1, data.size(), out.stream()) == data.size();
        if (!out.commit(written)) Fail("could not write " + target.string());
    }

    // The surface of [0, 4] x [0, 1] x [0, 1]: every face a grid of squares of side 1/64, each
    // split into two triangles, ordered so that every triangle faces out of the box.
    void WriteBox(const fs::path& folder)
    {
        const fs::path target = folder / "box4.ply";
        if (fs::exists(target))
        {
            std::printf("box4: kept\n");
            return;
        }
        const double start = Quor::Time();
        constexpr int PerUnit = 64;
        const int cells[3] = {4 * PerUnit, PerUnit, PerUnit};
        std::vector<Point<double, 3>> vertices;
        std::vector<SimplexIndex<2, int>> triangles;
        // Face `axis` at the low (side 0) or high (side 1) end; u and v the other two axes in
        // cyclic order, so that u x v points along +axis.
        for (int axis = 0; axis < 3; axis++)
            for (int side = 0; side < 2; side++)
            {
                const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                const int first = int(vertices.size());
                for (int j = 0; j <= cells[v]; j++)
                    for (int i = 0; i <= cells[u]; i++)
                    {
                        Point<double, 3> p;
                        p[axis] = side ? cells[axis] / double(PerUnit) : 0.0;
                        p[u] = i / double(PerUnit);
                        p[v] = j / double(PerUnit);
                        vertices.push_back(p);
                    }
                const int row = cells[u] + 1;
                for (int j = 0; j < cells[v]; j++)
                    for (int i = 0; i < cells[u]; i++)
                    {
                        const int a = first + j * row + i, b = a + 1, c = a + row + 1, d = a + row;
                        if (side)
                        {
                            triangles.push_back({{a, b, c}});
                            triangles.push_back({{a, c, d}});
                        }
                        else
                        {
                            triangles.push_back({{a, c, b}});
                            triangles.push_back({{a, d, c}});
                        }
                    }
            }
        WriteMesh(target, vertices, triangles);
        std::printf("box4: %zu triangles, %zu vertices in %.1f s\n", triangles.size(), vertices.size(),
                    Quor::Time() - start);
    }

    void WriteSubdividedBunny(const fs::path& folder, const std::string& bunny)
    {
        const fs::path target = folder / "bunny4.ply";
        if (fs::exists(target))
        {
            std::printf("bunny4: kept\n");
            return;
        }
        const double start = Quor::Time();
        std::vector<Point<double, 3>> vertices;
        std::vector<SimplexIndex<2, int>> triangles;
        int format = 0;
        try
        {
            PLY::ReadTriangles(bunny, VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), vertices,
                               triangles, format);
        }
        catch (const Quor::Exception& e)
        {
            std::fprintf(stderr, "%s\n", e.what());
            std::exit(EXIT_FAILURE);
        }
        const std::size_t original = triangles.size();
        for (int level = 0; level < 4; level++) Subdivide(vertices, triangles);

        WriteMesh(target, vertices, triangles);
        std::printf("bunny4: %zu -> %zu triangles, %zu vertices in %.1f s\n", original, triangles.size(),
                    vertices.size(), Quor::Time() - start);
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "Usage: %s <folder> <bunny.ply> [ball256|ball512|blob256|blob512|bunny4|box4 ...]\n",
                     argv[0]);
        return EXIT_FAILURE;
    }
    const fs::path folder = argv[1];
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) Fail("could not create " + folder.string() + ": " + error.message());

    std::vector<std::string> inputs(argv + 3, argv + argc);
    if (inputs.empty()) inputs = {"ball256", "blob256", "ball512", "blob512", "bunny4", "box4"};
    for (const std::string& input : inputs)
    {
        if (input == "bunny4")
            WriteSubdividedBunny(folder, argv[2]);
        else if (input == "box4")
            WriteBox(folder);
        else if (input == "ball256" || input == "ball512" || input == "blob256" || input == "blob512")
            WriteStack(folder, input.substr(0, 4), std::stoi(input.substr(4)));
        else
            Fail("unknown input: " + input);
    }
    return EXIT_SUCCESS;
}
