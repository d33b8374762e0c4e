#include "lib/ply/PlyVertexData.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/core/Messages.h"
#include "lib/ply/Ply.h"

namespace VertexFactory
{
    namespace
    {
        const char* const CoordinateNames[] = {"x", "y", "z"};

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

        template <typename Real>
        std::string IOName(const char* operation)
        {
            return std::string("VertexFactory::VertexIO<") + RealName<Real>() + ">::" + operation;
        }

        // Rounding toward zero, with the lowest value standing for anything out of range or NaN.
        int TruncateToInt(double d) { return d > -2147483649.0 && d < 2147483648.0 ? int(d) : INT_MIN; }
        long long TruncateToLongLong(double d)
        {
            return d >= -9223372036854775808.0 && d < 9223372036854775808.0 ? (long long)d : LLONG_MIN;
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
        QUOR_ERROR("VertexFactory::ToPlyType", "Unrecognized type: ", int(type));
    }

    template <typename Real, unsigned int Dim>
    bool PositionFactory<Real, Dim>::plyReadComplete(const bool* flags) const
    {
        for (unsigned int d = 0; d < Dim; d++)
            if (!flags[d]) return false;
        return true;
    }

    template <typename Real, unsigned int Dim>
    Quor::PlyProperty PositionFactory<Real, Dim>::_description(unsigned int i) const
    {
        Quor::PlyProperty p;
        p.name = CoordinateNames[i];
        p.type_in_file = ToPlyType(diskType);
        p.type_in_memory = PLY::Type<Real>();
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
    Quor::PlyProperty PositionFactory<Real, Dim>::plyWriteProperty(unsigned int i) const
    {
        if (i >= plyWriteCount())
            QUOR_ERROR(FunctionName<Real, Dim>("plyWriteProperty"), "write property out of bounds");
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
    Quor::PlyProperty PositionFactory<Real, Dim>::plyStaticWriteProperty(unsigned int i) const
    {
        if (i >= plyWriteCount())
            QUOR_ERROR(FunctionName<Real, Dim>("plyStaticWriteProperty"), "write property out of bounds");
        return _description(i);
    }

    template <typename Real, unsigned int Dim>
    bool PositionFactory<Real, Dim>::readVertexASCII(std::FILE* file, VertexType& vertex) const
    {
        for (unsigned int d = 0; d < Dim; d++)
            if (!VertexIO<Real>::ReadASCII(file, vertex[d])) return false;
        return true;
    }

    template <typename Real, unsigned int Dim>
    bool PositionFactory<Real, Dim>::readVertexBinary(std::FILE* file, VertexType& vertex) const
    {
        for (unsigned int d = 0; d < Dim; d++)
            if (!VertexIO<Real>::ReadBinary(file, diskType, vertex[d])) return false;
        return true;
    }

    template <typename Real, unsigned int Dim>
    void PositionFactory<Real, Dim>::writeVertexASCII(std::FILE* file, const VertexType& vertex) const
    {
        for (unsigned int d = 0; d < Dim; d++) VertexIO<Real>::WriteASCII(file, diskType, vertex[d]);
    }

    template <typename Real, unsigned int Dim>
    void PositionFactory<Real, Dim>::writeVertexBinary(std::FILE* file, const VertexType& vertex) const
    {
        for (unsigned int d = 0; d < Dim; d++) VertexIO<Real>::WriteBinary(file, diskType, vertex[d]);
    }

    template <typename Real, unsigned int Dim>
    void PositionFactory<Real, Dim>::copyToBuffer(const VertexType& vertex, void* buffer) const
    {
        std::memcpy(buffer, &vertex, sizeof vertex);
    }

    template <typename Real, unsigned int Dim>
    void PositionFactory<Real, Dim>::copyFromBuffer(const void* buffer, VertexType& vertex) const
    {
        std::memcpy(&vertex, buffer, sizeof vertex);
    }

    template <typename Real>
    bool VertexIO<Real>::ReadASCII(std::FILE* file, Real& value)
    {
        double v;
        if (std::fscanf(file, " %lf", &v) != 1) return false;
        value = Real(v);
        return true;
    }

    template <typename Real>
    bool VertexIO<Real>::ReadBinary(std::FILE* file, DiskType type, Real& value)
    {
        switch (type)
        {
        case CHAR:
        {
            signed char v;
            if (std::fread(&v, sizeof v, 1, file) != 1) return false;
            value = Real(v);
            return true;
        }
        case UNSIGNED_CHAR:
        {
            unsigned char v;
            if (std::fread(&v, sizeof v, 1, file) != 1) return false;
            value = Real(v);
            return true;
        }
        case INT:
        {
            std::int32_t v;
            if (std::fread(&v, sizeof v, 1, file) != 1) return false;
            value = Real(v);
            return true;
        }
        case UNSIGNED_INT:
        {
            std::uint32_t v;
            if (std::fread(&v, sizeof v, 1, file) != 1) return false;
            value = Real(v);
            return true;
        }
        case FLOAT:
        {
            float v;
            if (std::fread(&v, sizeof v, 1, file) != 1) return false;
            value = Real(v);
            return true;
        }
        case DOUBLE:
        {
            double v;
            if (std::fread(&v, sizeof v, 1, file) != 1) return false;
            value = Real(v);
            return true;
        }
        }
        QUOR_ERROR(IOName<Real>("ReadBinary"), "Unrecognized type: ", int(type));
    }

    template <typename Real>
    void VertexIO<Real>::WriteASCII(std::FILE* file, DiskType type, Real value)
    {
        switch (type)
        {
        case CHAR:
            std::fprintf(file, " %d", int(static_cast<signed char>(TruncateToInt(value))));
            return;
        case UNSIGNED_CHAR:
            std::fprintf(file, " %u", unsigned(static_cast<unsigned char>(TruncateToInt(value))));
            return;
        case INT:
            std::fprintf(file, " %d", TruncateToInt(value));
            return;
        case UNSIGNED_INT:
            std::fprintf(file, " %u", unsigned(std::uint32_t(TruncateToLongLong(value))));
            return;
        case FLOAT:
            std::fprintf(file, " %f", double(float(value)));
            return;
        case DOUBLE:
            std::fprintf(file, " %f", double(value));
            return;
        }
        QUOR_ERROR(IOName<Real>("WriteASCII"), "Unrecongized type: ", int(type));
    }

    template <typename Real>
    void VertexIO<Real>::WriteBinary(std::FILE* file, DiskType type, Real value)
    {
        switch (type)
        {
        case CHAR:
        case UNSIGNED_CHAR:
        {
            const unsigned char v = static_cast<unsigned char>(TruncateToInt(value));
            std::fwrite(&v, sizeof v, 1, file);
            return;
        }
        case INT:
        {
            const std::int32_t v = TruncateToInt(value);
            std::fwrite(&v, sizeof v, 1, file);
            return;
        }
        case UNSIGNED_INT:
        {
            const std::uint32_t v = std::uint32_t(TruncateToLongLong(value));
            std::fwrite(&v, sizeof v, 1, file);
            return;
        }
        case FLOAT:
        {
            const float v = float(value);
            std::fwrite(&v, sizeof v, 1, file);
            return;
        }
        case DOUBLE:
        {
            const double v = double(value);
            std::fwrite(&v, sizeof v, 1, file);
            return;
        }
        }
        QUOR_ERROR(IOName<Real>("WriteBinary"), "Unrecongized type: ", int(type));
    }

    template class PositionFactory<double, 3>;
    template struct VertexIO<double>;
} // namespace VertexFactory
