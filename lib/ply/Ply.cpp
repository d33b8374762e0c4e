#include "lib/ply/Ply.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

#include "lib/core/Messages.h"

using Quor::PlyFile;
using Quor::PlyProperty;

namespace PLY
{
    namespace
    {
        PlyProperty MakeFaceIndicesProperty()
        {
            PlyProperty p;
            p.name = "vertex_indices";
            p.type_in_file = p.type_in_memory = Quor::PLY_INT;
            p.offset = int(offsetof(FaceRecord, indices));
            p.is_list = 1;
            p.count_type_in_file = p.count_type_in_memory = Quor::PLY_INT;
            p.count_offset = int(offsetof(FaceRecord, index_count));
            return p;
        }

        // Where the faces go: one index list per face, or one triangle per face.
        struct PolygonSink
        {
            std::vector<std::vector<int>>& polygons;
            static constexpr const char* function = "PLY::ReadPolygons";

            std::size_t size() const { return polygons.size(); }
            void resize(std::size_t count) { polygons.resize(count); }
            void set(std::size_t k, const FaceRecord& face)
            {
                polygons[k].assign(face.indices, face.indices + face.index_count);
            }
            template <typename Check>
            void forEachIndex(Check check) const
            {
                for (std::size_t k = 0; k < polygons.size(); k++)
                    for (int index : polygons[k]) check(k, index);
            }
        };

        struct TriangleSink
        {
            std::vector<Quor::SimplexIndex<2, int>>& triangles;
            static constexpr const char* function = "PLY::ReadTriangles";

            std::size_t size() const { return triangles.size(); }
            void resize(std::size_t count) { triangles.resize(count); }
            void set(std::size_t k, const FaceRecord& face)
            {
                if (face.index_count != 3)
                    QUOR_ERROR("PLY::ReadTriangles", "Polygon is not a triangle: ", face.index_count, " != ", 3);
                for (unsigned int c = 0; c < 3; c++) triangles[k][c] = face.indices[c];
            }
            template <typename Check>
            void forEachIndex(Check check) const
            {
                for (std::size_t k = 0; k < triangles.size(); k++)
                    for (unsigned int c = 0; c < 3; c++) check(k, triangles[k][c]);
            }
        };

        // Frees the malloc'd array whose pointer the FaceRecord holds.
        struct IndexArrayRelease
        {
            void operator()(int** indices) const { std::free(*indices); }
        };

        void ReadInstance(PlyFile& ply, int format, void* record)
        {
            if (format == Quor::PLY_ASCII)
                ply._ascii_get_element(record);
            else
                ply._binary_get_element(record);
        }

        // The size a list takes before instance `read` of `count` is read. A count checked
        // against the file's size is allocated at once. One that could not be checked (a pipe)
        // grows with the instances actually read, a step at a time, so that nothing is allocated
        // ahead of the data; the vector's own growth stays geometric.
        std::size_t NextSize(std::size_t read, std::size_t count, bool checked)
        {
            constexpr std::size_t step = std::size_t(1) << 16;
            return checked || count - read <= step ? count : read + step;
        }

        // Resizes to `size` on the way to the declared `count`, which the message names.
        template <typename List>
        void ResizeList(List& list, std::size_t size, std::size_t count, const char* function, const char* what)
        {
            try
            {
                list.resize(size);
            }
            catch (const std::bad_alloc&)
            {
                QUOR_ERROR(function, "Cannot allocate ", count, " ", what);
            }
            catch (const std::length_error&)
            {
                QUOR_ERROR(function, "Cannot allocate ", count, " ", what);
            }
        }

        template <typename VertexType>
        void ReadVertices(PlyFile& ply, int format, std::size_t count,
                          const VertexFactory::_Factory<VertexType>& factory, std::vector<VertexType>& vertices)
        {
            // Whether the file has each property is not asked: a missing coordinate keeps the
            // value of makeVertex().
            const bool inPlace = factory.readsInPlace();
            for (unsigned int j = 0; j < factory.plyReadCount(); j++)
                ply.request_property("vertex", inPlace ? factory.plyStaticReadProperty(j) : factory.plyReadProperty(j));
            const bool checked = ply.check_element_count("vertex");

            // Entries the caller had beyond the count are dropped; those within it keep their
            // values where the file supplies none, and new ones start as makeVertex().
            if (vertices.size() > count) ResizeList(vertices, count, count, "PLY::ReadPolygons", "vertices");
            const VertexType blank = factory.makeVertex();
            std::vector<unsigned char> buffer(inPlace ? 0 : factory.bufferBytes());
            for (std::size_t j = 0; j < count; j++)
            {
                if (j == vertices.size())
                {
                    const std::size_t size = NextSize(j, count, checked);
                    ResizeList(vertices, size, count, "PLY::ReadPolygons", "vertices");
                    for (std::size_t k = j; k < size; k++) vertices[k] = blank;
                }
                if (inPlace)
                {
                    ReadInstance(ply, format, &vertices[j]);
                    continue;
                }
                factory.copyToBuffer(vertices[j], buffer.data());
                ReadInstance(ply, format, buffer.data());
                factory.copyFromBuffer(buffer.data(), vertices[j]);
            }
        }

        template <typename Sink>
        void ReadFaces(PlyFile& ply, int format, const std::string& name, const std::vector<PlyProperty>& props,
                       std::size_t count, Sink& sink)
        {
            // The first property of the name is the one filled; it must be a list, or the record
            // would receive a scalar where the index array belongs.
            const PlyProperty* indices = nullptr;
            for (const PlyProperty& p : props)
                if (p.name == FaceIndicesProperty.name)
                {
                    indices = &p;
                    break;
                }
            if (!indices || !indices->is_list)
                QUOR_ERROR("PLY::ReadPolygons", "No list property vertex_indices in element: ", name);

            ply.request_property(name, FaceIndicesProperty);
            const bool checked = ply.check_element_count(name);
            if (sink.size() > count) ResizeList(sink, count, count, "PLY::ReadPolygons", "faces");
            for (std::size_t k = 0; k < count; k++)
            {
                if (k == sink.size())
                    ResizeList(sink, NextSize(k, count, checked), count, "PLY::ReadPolygons", "faces");
                FaceRecord face;
                // Owns the index array from the moment the reader stores it, also when the read
                // or the triangle check below throws.
                const std::unique_ptr<int*, IndexArrayRelease> release(&face.indices);
                ReadInstance(ply, format, &face);
                // The reader rejects negative counts, so index_count items are there.
                sink.set(k, face);
            }
        }

        template <typename VertexType, typename Sink>
        void ReadMesh(const std::string& fileName, const VertexFactory::_Factory<VertexType>& factory,
                      std::vector<VertexType>& vertices, Sink& sink, int& format)
        {
            std::vector<std::string> elementNames;
            float version = 0;
            std::unique_ptr<PlyFile> ply = PlyFile::open_for_reading(fileName, elementNames, format, version);
            if (!ply) throw QUOR_EXCEPTION("PLY::ReadPolygons", "could not create read ply file: ", fileName);

            for (const std::string& name : elementNames)
            {
                std::size_t count = 0;
                const std::vector<PlyProperty> props = ply->describe_element(name, count);
                if (count == 0) continue;
                if (props.empty())
                {
                    ply.reset();
                    throw QUOR_EXCEPTION("PLY::ReadPolygons", "could not get element description for: ", name);
                }
                if (name == "vertex")
                    ReadVertices(*ply, format, count, factory, vertices);
                else if (name == "face")
                    ReadFaces(*ply, format, name, props, count, sink);
                else
                    ply->get_other_element(name, count);
            }
            ply.reset();

            // Faces may precede the vertices, so the indices are checked once everything is read.
            const std::size_t vertexCount = vertices.size();
            sink.forEachIndex(
                [vertexCount](std::size_t face, int index)
                {
                    if (index < 0 || std::size_t(index) >= vertexCount)
                        QUOR_ERROR(Sink::function, "Vertex index out of range in face ", face, ": ", index,
                                   " (vertex count ", vertexCount, ")");
                });
        }
    } // namespace

    const PlyProperty FaceIndicesProperty = MakeFaceIndicesProperty();

    template <typename VertexType>
    void ReadPolygons(const std::string& fileName, const VertexFactory::_Factory<VertexType>& factory,
                      std::vector<VertexType>& vertices, std::vector<std::vector<int>>& polygons, int& format)
    {
        PolygonSink sink{polygons};
        ReadMesh(fileName, factory, vertices, sink, format);
    }

    template <typename VertexType>
    void ReadTriangles(const std::string& fileName, const VertexFactory::_Factory<VertexType>& factory,
                       std::vector<VertexType>& vertices, std::vector<Quor::SimplexIndex<2, int>>& triangles,
                       int& format)
    {
        // Faces go straight into the triangle list: no polygon list is held beside it.
        TriangleSink sink{triangles};
        ReadMesh(fileName, factory, vertices, sink, format);
    }

    template void ReadPolygons<Quor::Point<double, 3>>(const std::string&,
                                                       const VertexFactory::_Factory<Quor::Point<double, 3>>&,
                                                       std::vector<Quor::Point<double, 3>>&,
                                                       std::vector<std::vector<int>>&, int&);
    template void ReadTriangles<Quor::Point<double, 3>>(const std::string&,
                                                        const VertexFactory::_Factory<Quor::Point<double, 3>>&,
                                                        std::vector<Quor::Point<double, 3>>&,
                                                        std::vector<Quor::SimplexIndex<2, int>>&, int&);
} // namespace PLY
