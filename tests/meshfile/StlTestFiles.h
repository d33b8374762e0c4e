// STL and OBJ files that the tests write from a list of triangles, without the code under test:
// every corner written apart (STL, as exporters write it) or as indexed vertices (OBJ).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/meshfile/TriangleMesh.h"

namespace QuorTest
{
    // ASCII STL with every coordinate in the shortest form that reads back as the same float.
    inline std::string AsciiStlText(const Quor::TriangleMesh& mesh)
    {
        std::string text = "solid test\n";
        char line[128];
        for (const auto& t : mesh.triangles)
        {
            text += "  facet normal 0 0 0\n    outer loop\n";
            for (unsigned int c = 0; c < 3; c++)
            {
                const auto& p = mesh.vertices[std::size_t(t[c])];
                std::snprintf(line, sizeof line, "      vertex %.9g %.9g %.9g\n", double(float(p[0])),
                              double(float(p[1])), double(float(p[2])));
                text += line;
            }
            text += "    endloop\n  endfacet\n";
        }
        return text + "endsolid test\n";
    }

    inline void AppendLittle(std::string& bytes, std::uint32_t value)
    {
        for (int b = 0; b < 4; b++) bytes += char((value >> (8 * b)) & 0xFF);
    }

    inline void AppendLittle(std::string& bytes, float value)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        AppendLittle(bytes, bits);
    }

    // Binary STL with the given header text (padded to 80 bytes) and zero normals and attributes.
    inline std::string BinaryStlBytes(const Quor::TriangleMesh& mesh, const std::string& header = "binary")
    {
        std::string bytes = header;
        bytes.resize(80, ' ');
        AppendLittle(bytes, std::uint32_t(mesh.triangles.size()));
        for (const auto& t : mesh.triangles)
        {
            for (int d = 0; d < 3; d++) AppendLittle(bytes, 0.f);
            for (unsigned int c = 0; c < 3; c++)
                for (unsigned int d = 0; d < 3; d++) AppendLittle(bytes, float(mesh.vertices[std::size_t(t[c])][d]));
            bytes += std::string(2, '\0');
        }
        return bytes;
    }

    // OBJ with 17 significant digits, so that doubles read back exactly.
    inline std::string ObjText(const Quor::TriangleMesh& mesh)
    {
        std::string text = "# test mesh\n";
        char line[128];
        for (const auto& p : mesh.vertices)
        {
            std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", p[0], p[1], p[2]);
            text += line;
        }
        for (const auto& t : mesh.triangles)
        {
            std::snprintf(line, sizeof line, "f %d %d %d\n", t[0] + 1, t[1] + 1, t[2] + 1);
            text += line;
        }
        return text;
    }
} // namespace QuorTest
