// Peer timing for bench/peers.sh: OpenVDB's narrow-band distance fields of a triangle mesh.
//
//   vdb_mesh <mesh.ply> <levelset|unsigned> <depth> <scale> <band> <threads>
//
// Reads a binary little-endian PLY (a "vertex" element of scalar properties with float x, y, z,
// and a "face" element whose only property is the list "vertex_indices" of three indices), and
// places it exactly as trisdf does: the bounding box of the faces' corners centred in the unit
// cube with its longest side 1/scale, the cube cut into 2^depth voxels per side, voxel (i, j, k)
// centred at (i, j, k). The points are handed to OpenVDB in those voxel coordinates with a unit
// voxel transform, so a band of <band> voxels means the same length as trisdf's --radius.
//
// "levelset" times openvdb::tools::meshToLevelSet (signed, half width <band>), "unsigned" times
// meshToUnsignedDistanceField (band <band>). Only that call is timed, at most <threads> TBB
// workers. Prints "transform: <seconds>" and the active voxel count of the result.
//
// A bench tool only: built by bench/peers/CMakeLists.txt, never part of the main build.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <tbb/global_control.h>

namespace
{
    [[noreturn]] void Fail(const std::string& message)
    {
        std::fprintf(stderr, "[ERROR] vdb_mesh: %s\n", message.c_str());
        std::exit(EXIT_FAILURE);
    }

    double ParseNumber(const char* text, const char* what)
    {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end == text || *end != '\0' || !std::isfinite(value)) Fail(std::string("bad ") + what + ": '" + text + "'");
        return value;
    }

    // Byte size of a PLY scalar type, 0 if the name is not one.
    int TypeSize(const std::string& type)
    {
        if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
        if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
        if (type == "int" || type == "uint" || type == "int32" || type == "uint32" || type == "float" ||
            type == "float32")
            return 4;
        if (type == "double" || type == "float64") return 8;
        return 0;
    }

    // Reads an unsigned or signed integer of a PLY type from little-endian bytes.
    std::int64_t ReadInteger(const unsigned char* bytes, const std::string& type)
    {
        switch (TypeSize(type))
        {
        case 1:
            return type[0] == 'u' ? std::int64_t(bytes[0]) : std::int64_t(std::int8_t(bytes[0]));
        case 2:
        {
            const std::uint16_t v = std::uint16_t(bytes[0] | (bytes[1] << 8));
            return type[0] == 'u' ? std::int64_t(v) : std::int64_t(std::int16_t(v));
        }
        case 4:
        {
            const std::uint32_t v = std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) |
                                    (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
            return type[0] == 'u' ? std::int64_t(v) : std::int64_t(std::int32_t(v));
        }
        default:
            Fail("index type '" + type + "' is not an integer type");
        }
    }

    struct Mesh
    {
        std::vector<openvdb::Vec3d> points;
        std::vector<openvdb::Vec3I> triangles;
    };

    Mesh ReadPly(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) Fail("cannot open '" + path + "'");
        std::string line;
        if (!std::getline(in, line) || line != "ply") Fail("'" + path + "' is not a PLY file");

        std::uint64_t vertexCount = 0, faceCount = 0;
        std::string element;
        // Vertex record layout: its size and the offsets of x, y and z (which must be floats).
        std::size_t vertexSize = 0;
        long offset[3] = {-1, -1, -1};
        std::string countType, indexType;
        bool binaryLittle = false;
        while (std::getline(in, line))
        {
            std::istringstream words(line);
            std::string keyword;
            words >> keyword;
            if (keyword == "end_header") break;
            if (keyword == "format")
            {
                std::string format;
                words >> format;
                binaryLittle = format == "binary_little_endian";
            }
            else if (keyword == "element")
            {
                std::uint64_t count = 0;
                words >> element >> count;
                if (element == "vertex")
                    vertexCount = count;
                else if (element == "face")
                    faceCount = count;
                else if (count)
                    Fail("element '" + element + "' is not supported");
            }
            else if (keyword == "property")
            {
                std::string type, name;
                words >> type;
                if (type == "list")
                {
                    std::string a, b;
                    words >> a >> b >> name;
                    if (element != "face" || name != "vertex_indices" || !countType.empty())
                        Fail("list property '" + name + "' of '" + element + "' is not supported");
                    if (!TypeSize(a) || !TypeSize(b)) Fail("bad list types in '" + line + "'");
                    countType = a;
                    indexType = b;
                    continue;
                }
                words >> name;
                const int size = TypeSize(type);
                if (!size) Fail("unknown property type in '" + line + "'");
                if (element != "vertex") Fail("property '" + name + "' of '" + element + "' is not supported");
                const int axis = name == "x" ? 0 : name == "y" ? 1 : name == "z" ? 2 : -1;
                if (axis >= 0)
                {
                    if (type != "float" && type != "float32") Fail("coordinate '" + name + "' is not a float");
                    offset[axis] = long(vertexSize);
                }
                vertexSize += std::size_t(size);
            }
        }
        if (!binaryLittle) Fail("'" + path + "' is not binary little-endian");
        if (offset[0] < 0 || offset[1] < 0 || offset[2] < 0) Fail("the vertices lack x, y or z");
        if (indexType.empty()) Fail("the faces lack 'vertex_indices'");
        if (vertexCount > std::uint64_t(std::numeric_limits<std::uint32_t>::max()))
            Fail("too many vertices for 32-bit indices");

        Mesh mesh;
        std::vector<unsigned char> record(vertexSize);
        mesh.points.resize(vertexCount);
        for (std::uint64_t i = 0; i < vertexCount; i++)
        {
            if (!in.read(reinterpret_cast<char*>(record.data()), std::streamsize(vertexSize)))
                Fail("vertex data cut short");
            for (int k = 0; k < 3; k++)
            {
                float c;
                std::memcpy(&c, record.data() + offset[k], sizeof c);
                mesh.points[i][k] = c;
            }
        }
        const int countSize = TypeSize(countType), indexSize = TypeSize(indexType);
        unsigned char bytes[8 * 3];
        mesh.triangles.resize(faceCount);
        for (std::uint64_t i = 0; i < faceCount; i++)
        {
            if (!in.read(reinterpret_cast<char*>(bytes), countSize)) Fail("face data cut short");
            if (ReadInteger(bytes, countType) != 3) Fail("face " + std::to_string(i) + " is not a triangle");
            if (!in.read(reinterpret_cast<char*>(bytes), 3 * indexSize)) Fail("face data cut short");
            for (int k = 0; k < 3; k++)
            {
                const std::int64_t index = ReadInteger(bytes + k * indexSize, indexType);
                if (index < 0 || std::uint64_t(index) >= vertexCount)
                    Fail("face " + std::to_string(i) + " has a bad index");
                mesh.triangles[i][k] = openvdb::Index32(index);
            }
        }
        return mesh;
    }

    // The faces' corners in voxel coordinates of trisdf's grid: unit cube = (p - centre) / (extent *
    // scale) + 1/2, voxel = unit * 2^depth - 1/2.
    std::vector<openvdb::Vec3s> ToVoxels(const Mesh& mesh, int depth, double scale)
    {
        openvdb::Vec3d lo(std::numeric_limits<double>::max()), hi(-std::numeric_limits<double>::max());
        for (const openvdb::Vec3I& t : mesh.triangles)
            for (int j = 0; j < 3; j++)
                for (int k = 0; k < 3; k++)
                {
                    lo[k] = std::min(lo[k], mesh.points[t[j]][k]);
                    hi[k] = std::max(hi[k], mesh.points[t[j]][k]);
                }
        const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        if (!(extent > 0)) Fail("the mesh has zero extent");
        const double s = 1 / (extent * scale), cells = std::ldexp(1.0, depth);
        std::vector<openvdb::Vec3s> voxels(mesh.points.size());
        for (std::size_t i = 0; i < voxels.size(); i++)
            for (int k = 0; k < 3; k++)
            {
                const double unit = (mesh.points[i][k] - (lo[k] + hi[k]) * 0.5) * s + 0.5;
                voxels[i][k] = float(unit * cells - 0.5);
            }
        return voxels;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 7)
    {
        std::fprintf(stderr, "Usage: %s <mesh.ply> <levelset|unsigned> <depth> <scale> <band> <threads>\n", argv[0]);
        return EXIT_FAILURE;
    }
    const std::string mode = argv[2];
    if (mode != "levelset" && mode != "unsigned") Fail("mode must be 'levelset' or 'unsigned', not '" + mode + "'");
    const double depth = ParseNumber(argv[3], "depth"), scale = ParseNumber(argv[4], "scale");
    const double band = ParseNumber(argv[5], "band"), threads = ParseNumber(argv[6], "thread count");
    if (depth < 1 || depth > 20 || depth != std::floor(depth)) Fail("depth must be a whole number from 1 to 20");
    if (!(scale > 0) || !(band > 0)) Fail("scale and band must be positive");
    if (threads < 1 || threads != std::floor(threads)) Fail("the thread count must be a positive whole number");

    const Mesh mesh = ReadPly(argv[1]);
    const std::vector<openvdb::Vec3s> points = ToVoxels(mesh, int(depth), scale);

    openvdb::initialize();
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
    const openvdb::math::Transform::Ptr xform = openvdb::math::Transform::createLinearTransform(1.0);

    const auto start = std::chrono::steady_clock::now();
    openvdb::FloatGrid::Ptr grid;
    if (mode == "levelset")
        grid = openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*xform, points, mesh.triangles, float(band));
    else
        grid = openvdb::tools::meshToUnsignedDistanceField<openvdb::FloatGrid>(*xform, points, mesh.triangles, {},
                                                                               float(band));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("transform: %.4f\n", seconds);
    std::printf("result: %s, %zu triangles, %llu active voxels, %zu bytes, threads %d\n", mode.c_str(),
                mesh.triangles.size(), static_cast<unsigned long long>(grid->activeVoxelCount()),
                std::size_t(grid->memUsage()), int(threads));
    return EXIT_SUCCESS;
}
