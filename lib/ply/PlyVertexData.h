// Vertex factories: descriptions of a vertex type for the PLY reader (which properties, their
// names, types and byte offsets inside the vertex), and single-vertex reads and writes of their
// own in a chosen on-disk value type.
//
// PositionFactory<Real,Dim> makes Point<Real,Dim> vertices from the properties "x", "y", "z";
// the reader stores them straight into the vertex (coordinate i at byte i * sizeof(Real)). Its
// `diskType` is the value type it announces as the type in the file and uses for its own binary
// and ASCII I/O; the PLY reader itself always takes the file header's types. Binary values are in
// the machine's byte order. Instantiated for Real = double, Dim = 3.
#pragma once

#include <cstddef>
#include <cstdio>

#include "lib/ply/PlyFile.h"
#include "lib/core/Point.h"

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
    // both are error reports.
    int ToPlyType(DiskType type);

    // Base of all vertex factories; FactoryType is the derived factory, for sameAs.
    template <typename VertexType, typename FactoryType>
    class _Factory
    {
    public:
        virtual VertexType makeVertex() const = 0;
        virtual unsigned int plyReadCount() const = 0;
        virtual unsigned int plyWriteCount() const = 0;
        // `flags` holds one entry per read property, true where the file has it.
        virtual bool plyReadComplete(const bool* flags) const = 0;
        virtual Quor::PlyProperty plyReadProperty(unsigned int i) const = 0;
        virtual Quor::PlyProperty plyWriteProperty(unsigned int i) const = 0;
        virtual bool readVertexASCII(std::FILE* file, VertexType& vertex) const = 0;
        virtual bool readVertexBinary(std::FILE* file, VertexType& vertex) const = 0;
        virtual void writeVertexASCII(std::FILE* file, const VertexType& vertex) const = 0;
        virtual void writeVertexBinary(std::FILE* file, const VertexType& vertex) const = 0;
        // A scratch buffer that holds one vertex as the PLY reader fills it.
        virtual std::size_t bufferBytes() const = 0;
        virtual void copyToBuffer(const VertexType& vertex, void* buffer) const = 0;
        virtual void copyFromBuffer(const void* buffer, VertexType& vertex) const = 0;
        // True when the reader may store values straight into a vertex (no scratch buffer).
        virtual bool readsInPlace() const = 0;
        virtual Quor::PlyProperty plyStaticReadProperty(unsigned int i) const = 0;
        virtual Quor::PlyProperty plyStaticWriteProperty(unsigned int i) const = 0;
        virtual bool sameAs(const FactoryType& other) const = 0;

    protected:
        ~_Factory() = default;
    };

    template <typename Real, unsigned int Dim>
    class PositionFactory final : public _Factory<Quor::Point<Real, Dim>, PositionFactory<Real, Dim>>
    {
    public:
        using VertexType = Quor::Point<Real, Dim>;

        explicit PositionFactory(DiskType type) : diskType(type) {}

        VertexType makeVertex() const override { return VertexType(); }
        unsigned int plyReadCount() const override { return Dim; }
        unsigned int plyWriteCount() const override { return Dim; }
        bool plyReadComplete(const bool* flags) const override;
        Quor::PlyProperty plyReadProperty(unsigned int i) const override;
        Quor::PlyProperty plyWriteProperty(unsigned int i) const override;
        bool readVertexASCII(std::FILE* file, VertexType& vertex) const override;
        bool readVertexBinary(std::FILE* file, VertexType& vertex) const override;
        void writeVertexASCII(std::FILE* file, const VertexType& vertex) const override;
        void writeVertexBinary(std::FILE* file, const VertexType& vertex) const override;
        std::size_t bufferBytes() const override { return sizeof(VertexType); }
        void copyToBuffer(const VertexType& vertex, void* buffer) const override;
        void copyFromBuffer(const void* buffer, VertexType& vertex) const override;
        bool readsInPlace() const override { return true; }
        Quor::PlyProperty plyStaticReadProperty(unsigned int i) const override;
        Quor::PlyProperty plyStaticWriteProperty(unsigned int i) const override;
        bool sameAs(const PositionFactory& other) const override { return diskType == other.diskType; }

        DiskType diskType;

    private:
        Quor::PlyProperty _description(unsigned int i) const;
    };

    // One value of type Real in a file: ASCII reads skip white space; binary values are in the
    // machine's byte order, converted from or to the disk type (truncating toward zero).
    template <typename Real>
    struct VertexIO
    {
        static bool ReadASCII(std::FILE* file, Real& value);
        static bool ReadBinary(std::FILE* file, DiskType type, Real& value);
        static void WriteASCII(std::FILE* file, DiskType type, Real value);
        static void WriteBinary(std::FILE* file, DiskType type, Real value);
    };

    extern template class PositionFactory<double, 3>;
    extern template struct VertexIO<double>;
} // namespace VertexFactory
