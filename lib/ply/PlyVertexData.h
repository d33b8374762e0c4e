// Vertex factories: descriptions of a vertex type for the PLY reader (which properties, their
// names, types and byte offsets inside the vertex).
//
// PositionFactory<Real,Dim> makes Point<Real,Dim> vertices from the properties "x", "y", "z";
// the reader stores them straight into the vertex (coordinate i at byte i * sizeof(Real)). Its
// `diskType` is the value type it announces as the type in the file; the PLY reader itself
// always takes the file header's types. Instantiated for Real = double, Dim = 3.
#pragma once

#include <cstddef>

#include "lib/core/Point.h"
#include "lib/ply/PlyFile.h"

namespace VertexFactory
{
    enum DiskType : int
    {
        CHAR = 0,
        UNSIGNED_CHAR = 1,
        INT = 2,
        UNSIGNED_INT = 3,
        FLOAT = 4,
        DOUBLE = 5
    };

    // The PLY type id of a disk type; UNSIGNED_INT has none, and neither has any other value:
    // both are thrown errors.
    int ToPlyType(DiskType type);

    // Base of all vertex factories: what the PLY reader asks of one.
    template <typename VertexType>
    class _Factory
    {
    public:
        virtual VertexType makeVertex() const = 0;
        virtual unsigned int plyReadCount() const = 0;
        virtual Quor::PlyProperty plyReadProperty(unsigned int i) const = 0;
        // A scratch buffer that holds one vertex as the PLY reader fills it.
        virtual std::size_t bufferBytes() const = 0;
        virtual void copyToBuffer(const VertexType& vertex, void* buffer) const = 0;
        virtual void copyFromBuffer(const void* buffer, VertexType& vertex) const = 0;
        // True when the reader may store values straight into a vertex (no scratch buffer); it
        // then asks for the properties with plyStaticReadProperty.
        virtual bool readsInPlace() const = 0;
        virtual Quor::PlyProperty plyStaticReadProperty(unsigned int i) const = 0;

    protected:
        ~_Factory() = default;
    };

    template <typename Real, unsigned int Dim>
    class PositionFactory final : public _Factory<Quor::Point<Real, Dim>>
    {
    public:
        using VertexType = Quor::Point<Real, Dim>;

        explicit PositionFactory(DiskType type) : diskType(type) {}

        VertexType makeVertex() const override { return VertexType(); }
        unsigned int plyReadCount() const override { return Dim; }
        Quor::PlyProperty plyReadProperty(unsigned int i) const override;
        std::size_t bufferBytes() const override { return sizeof(VertexType); }
        void copyToBuffer(const VertexType& vertex, void* buffer) const override;
        void copyFromBuffer(const void* buffer, VertexType& vertex) const override;
        bool readsInPlace() const override { return true; }
        Quor::PlyProperty plyStaticReadProperty(unsigned int i) const override;

        DiskType diskType;

    private:
        Quor::PlyProperty _description(unsigned int i) const;
    };

    extern template class PositionFactory<double, 3>;
} // namespace VertexFactory
