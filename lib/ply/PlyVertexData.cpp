/*
 * Describes the coordinates of a point as PLY properties and copies points to and from raw
 * buffers. Both property queries check the index and then share one description, so the offsets
 * are the same whether the reader fills a vertex or a buffer, which has the vertex's own byte
 * layout.
 */
#include "lib/ply/PlyVertexData.h"

#include <cstring>
#include <string>

#include "lib/core/Messages.h"
#include "lib/ply/PlyTypes.h"

namespace VertexFactory
{
    namespace
    {
        const char* const CoordinateNames[] = {"x", "y", "z"};

        // No general definition: a PositionFactory for another Real needs its own specialization
        // here, since the error texts name the type.
        template <typename Real>
        const char* RealName();
        template <>
        const char* RealName<double>()
        {
            return "double";
        }

        template <typename Real, unsigned int Dim>
        std::string FunctionName(const char* operation)
        {
            return std::string("VertexFactory::PositionFactory<") + RealName<Real>() + "," + std::to_string(Dim) +
                   ">::" + operation;
        }
    } // namespace

    int ToPlyType(DiskType type)
    {
        switch (type)
        {
        case CHAR:
            return PLY::Type<char>();
        case UNSIGNED_CHAR:
            return PLY::Type<unsigned char>();
        case INT:
            return PLY::Type<int>();
        case UNSIGNED_INT:
            return PLY::Type<unsigned int>();
        case FLOAT:
            return PLY::Type<float>();
        case DOUBLE:
            return PLY::Type<double>();
        }
        // Reached only by a value outside the enumerators, such as one cast from an int.
        QUOR_ERROR("VertexFactory::ToPlyType", "Unrecognized type: ", int(type));
    }

    template <typename Real, unsigned int Dim>
    Quor::PlyProperty PositionFactory<Real, Dim>::_description(unsigned int i) const
    {
        Quor::PlyProperty p;
        // The index is not checked here; both callers compare it with Dim first.
        p.name = CoordinateNames[i];
        p.type_in_file = ToPlyType(diskType);
        p.type_in_memory = PLY::Type<Real>();
        // For double, coordinates 0, 1 and 2 lie at bytes 0, 8 and 16.
        p.offset = int(i * sizeof(Real));
        return p;
    }

    template <typename Real, unsigned int Dim>
    Quor::PlyProperty PositionFactory<Real, Dim>::plyReadProperty(unsigned int i) const
    {
        if (i >= plyReadCount()) QUOR_ERROR(FunctionName<Real, Dim>("plyReadProperty"), "read property out of bounds");
        return _description(i);
    }

    template <typename Real, unsigned int Dim>
    Quor::PlyProperty PositionFactory<Real, Dim>::plyStaticReadProperty(unsigned int i) const
    {
        if (i >= plyReadCount())
            QUOR_ERROR(FunctionName<Real, Dim>("plyStaticReadProperty"), "read property out of bounds");
        return _description(i);
    }

    template <typename Real, unsigned int Dim>
    void PositionFactory<Real, Dim>::copyToBuffer(const VertexType& vertex, void* buffer) const
    {
        // The buffer must hold bufferBytes() bytes; a byte copy asks no alignment of it.
        std::memcpy(buffer, &vertex, sizeof vertex);
    }

    template <typename Real, unsigned int Dim>
    void PositionFactory<Real, Dim>::copyFromBuffer(const void* buffer, VertexType& vertex) const
    {
        std::memcpy(&vertex, buffer, sizeof vertex);
    }

    // The members are defined in this source only, so another Real or Dim needs its own
    // instantiation here.
    template class PositionFactory<double, 3>;
} // namespace VertexFactory
