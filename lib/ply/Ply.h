// Mesh loading: a PLY file to a vertex list and a list of faces given as vertex indices.
//
// The element "vertex" is read through a vertex factory (its properties, their types and
// offsets); the element "face" must have the list property "vertex_indices". Element names are
// compared exactly, elements may come in any order, and every other element (edges, materials)
// is read past. Vertex properties the factory does not ask for, and face properties other than
// the indices, are read and dropped. Every face index must lie inside the vertex list; anything
// else is a thrown error, so a complex built on the lists never reads outside them.
//
// The lists are resized, not cleared. Every failure is thrown as a Quor::Exception: an
// unreadable file or an invalid header as an "[EXCEPTION]" ("could not create read ply file:
// <name>"), malformed data as an "[ERROR]". The file and every array read for it are released
// on the way out. Runs on one thread. Instantiated for Point<double,3> vertices.
#pragma once

#include <string>
#include <vector>

#include "lib/mesh/SimplicialComplex.h"
#include "lib/ply/PlyFile.h"
#include "lib/ply/PlyVertexData.h"

namespace PLY
{
    // The record one face instance is read into; the reader mallocs `indices`.
    struct FaceRecord
    {
        int index_count = 0;
        int* indices = nullptr;
    };

    // "vertex_indices": int counts and int items, placed in a FaceRecord.
    extern const Quor::PlyProperty FaceIndicesProperty;

    // Fills `vertices` from the element "vertex" and `polygons` (one index list per face) from
    // the element "face"; `format` receives the file's format code.
    template <typename VertexType>
    void ReadPolygons(const std::string& fileName, const VertexFactory::_Factory<VertexType>& factory,
                      std::vector<VertexType>& vertices, std::vector<std::vector<int>>& polygons, int& format);

    // As ReadPolygons, with every face required to have exactly three indices.
    template <typename VertexType>
    void ReadTriangles(const std::string& fileName, const VertexFactory::_Factory<VertexType>& factory,
                       std::vector<VertexType>& vertices, std::vector<Quor::SimplexIndex<2, int>>& triangles,
                       int& format);

    extern template void ReadPolygons<Quor::Point<double, 3>>(const std::string&,
                                                              const VertexFactory::_Factory<Quor::Point<double, 3>>&,
                                                              std::vector<Quor::Point<double, 3>>&,
                                                              std::vector<std::vector<int>>&, int&);
    extern template void ReadTriangles<Quor::Point<double, 3>>(const std::string&,
                                                               const VertexFactory::_Factory<Quor::Point<double, 3>>&,
                                                               std::vector<Quor::Point<double, 3>>&,
                                                               std::vector<Quor::SimplexIndex<2, int>>&, int&);
} // namespace PLY
