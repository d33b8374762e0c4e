/*
 * Collects elements and their rows as doubles, then turns them into a PLY file on request. Calls
 * chain: an element has to be started before its rows, and its columns fix what each row must
 * contain. Nothing is encoded until the text or bytes are asked for, when the header is printed
 * first and each value is then converted to its column's type. ASCII and binary output share the
 * same integer conversion, so both wrap alike. Misuse, such as an unknown type name or a row of
 * the wrong shape, throws.
 */
#include "tests/support/PlyWriter.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tests/support/TestFiles.h"

namespace QuorTest
{
    namespace
    {
        struct TypeInfo
        {
            const char* name;
            int bytes;
            bool isReal;
            bool isSigned;
        };

        // Both families of names are listed, the C-like ones and the sized ones, so "uchar" and
        // "uint8" encode identically.
        const TypeInfo Types[] = {
            {"char", 1, false, true},     {"short", 2, false, true},      {"int", 4, false, true},
            {"longlong", 8, false, true}, {"uchar", 1, false, false},     {"ushort", 2, false, false},
            {"uint", 4, false, false},    {"ulonglong", 8, false, false}, {"float", 4, true, true},
            {"double", 8, true, true},    {"int8", 1, false, true},       {"uint8", 1, false, false},
            {"int16", 2, false, true},    {"uint16", 2, false, false},    {"int32", 4, false, true},
            {"uint32", 4, false, false},  {"int64", 8, false, true},      {"uint64", 8, false, false},
            {"float32", 4, true, true},   {"float64", 8, true, true}};

        // Returns a reference into the static table, so it stays valid. The throw also serves as
        // the validity check for column types.
        const TypeInfo& Find(const std::string& type)
        {
            for (const TypeInfo& t : Types)
                if (type == t.name) return t;
            throw std::invalid_argument("no PLY type named " + type);
        }

        // Wrapping conversion of an integral double to 64 bits.
        std::uint64_t IntegerBits(double value)
        {
            const double t = std::trunc(value);
            // Values from 2^63 up do not fit a signed 64-bit integer and convert directly to
            // unsigned. The rest pass through the signed type, so that negatives wrap: -1.9
            // truncates to -1 and becomes 64 one bits.
            if (t >= 9223372036854775808.0) return std::uint64_t(t);
            return std::uint64_t(std::int64_t(t));
        }
    } // namespace

    const char* PlyFormatWord(PlyEncoding encoding)
    {
        switch (encoding)
        {
        case PlyEncoding::Ascii:
            return "ascii";
        case PlyEncoding::BinaryBigEndian:
            return "binary_big_endian";
        case PlyEncoding::BinaryLittleEndian:
            return "binary_little_endian";
        }
        return "";
    }

    std::string EncodePlyValue(double value, const std::string& type, bool bigEndian)
    {
        const TypeInfo& t = Find(type);
        unsigned char bytes[8];
        if (t.isReal && t.bytes == 4)
        {
            // Narrowed to float before the bits are taken, since the low half of a double's bits
            // is not a float.
            const float f = float(value);
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            // Shifting takes the low byte first whatever the host's byte order is.
            for (int k = 0; k < 4; k++) bytes[k] = (unsigned char)(bits >> (8 * k));
        }
        else if (t.isReal)
        {
            std::uint64_t bits;
            std::memcpy(&bits, &value, 8);
            for (int k = 0; k < 8; k++) bytes[k] = (unsigned char)(bits >> (8 * k));
        }
        else
        {
            const std::uint64_t bits = IntegerBits(value);
            // Keeping only the low bytes is what wraps the value to the type's width: 300 as uchar
            // keeps 300 - 256 = 44.
            for (int k = 0; k < t.bytes; k++) bytes[k] = (unsigned char)(bits >> (8 * k));
        }
        // bytes[] is little-endian by construction.
        std::string out(reinterpret_cast<const char*>(bytes), std::size_t(t.bytes));
        if (bigEndian) out = std::string(out.rbegin(), out.rend());
        return out;
    }

    PlyWriter::PlyWriter(PlyEncoding encoding) : _encoding(encoding) {}

    PlyWriter& PlyWriter::comment(const std::string& text)
    {
        _comments.push_back(text);
        return *this;
    }

    PlyWriter& PlyWriter::element(const std::string& name, const std::vector<PlyColumn>& columns,
                                  long long declaredCount)
    {
        for (const PlyColumn& c : columns)
        {
            // Looked up only for the exception, so a misspelt type fails here and not during
            // output, and before the element is added.
            Find(c.type);
            if (!c.countType.empty()) Find(c.countType);
        }
        _elements.push_back({name, columns, declaredCount, {}});
        return *this;
    }

    PlyWriter& PlyWriter::row(const std::vector<std::vector<double>>& values)
    {
        if (_elements.empty()) throw std::logic_error("row before element");
        // Rows go to the element started last; once another one begins, the earlier one can take
        // no more.
        Element& e = _elements.back();
        if (values.size() != e.columns.size()) throw std::invalid_argument("row has the wrong number of columns");
        // List columns may hold any number of items, including none. All checks come before the
        // row is stored, so a rejected row leaves the writer unchanged.
        for (std::size_t c = 0; c < values.size(); c++)
            if (e.columns[c].countType.empty() && values[c].size() != 1)
                throw std::invalid_argument("a scalar column needs exactly one value");
        e.rows.push_back(values);
        return *this;
    }

    std::string PlyWriter::header() const
    {
        std::string h = "ply\nformat " + std::string(PlyFormatWord(_encoding)) + " 1.0\n";
        for (const std::string& c : _comments) h += "comment " + c + "\n";
        for (const Element& e : _elements)
        {
            // A declared count of 0 or more wins over the real one and affects only the header: 5
            // declared with 2 rows given prints 5, and the body still has 2 rows.
            const long long count = e.declaredCount >= 0 ? e.declaredCount : (long long)e.rows.size();
            h += "element " + e.name + " " + std::to_string(count) + "\n";
            for (const PlyColumn& c : e.columns)
                if (c.countType.empty())
                    h += "property " + c.type + " " + c.name + "\n";
                else
                    h += "property list " + c.countType + " " + c.type + " " + c.name + "\n";
        }
        return h + "end_header\n";
    }

    std::string PlyWriter::_value(double value, const std::string& type) const
    {
        if (_encoding != PlyEncoding::Ascii)
            return EncodePlyValue(value, type, _encoding == PlyEncoding::BinaryBigEndian);
        const TypeInfo& t = Find(type);
        char text[64];
        // Four-byte reals are rounded to float first, so the text shows the value the binary forms
        // would store: 0.1 as float prints 0.10000000149011612.
        if (t.isReal)
            std::snprintf(text, sizeof text, "%.17g", t.bytes == 4 ? double(float(value)) : value);
        else
        {
            // Wrapped to the type's width, as the binary encodings do.
            const int shift = 64 - 8 * t.bytes;
            // Moves the type's top bit up to bit 63 and drops everything above it. The shift back
            // then extends the sign for signed types and fills with zeros for unsigned ones. With
            // shift 56, 200 as char comes back as -56, and 300 as uchar as 44.
            const std::uint64_t bits = IntegerBits(value) << shift;
            if (t.isSigned)
                std::snprintf(text, sizeof text, "%lld", (long long)(std::int64_t(bits) >> shift));
            else
                std::snprintf(text, sizeof text, "%llu", (unsigned long long)(bits >> shift));
        }
        return text;
    }

    std::string PlyWriter::str() const
    {
        std::string out = header();
        const bool ascii = _encoding == PlyEncoding::Ascii;
        for (const Element& e : _elements)
            for (const auto& values : e.rows)
            {
                std::string line;
                const auto put = [&](const std::string& piece)
                {
                    // Separates ASCII values with single spaces; binary values must follow one
                    // another with nothing between.
                    if (ascii && !line.empty()) line += ' ';
                    line += piece;
                };
                for (std::size_t c = 0; c < values.size(); c++)
                {
                    const PlyColumn& column = e.columns[c];
                    // A list is its length, in the count type, followed by its items. The face {0,
                    // 1, 2} with uchar count and int items is "3 0 1 2" in ASCII and 1 + 3 * 4 =
                    // 13 bytes in binary.
                    if (!column.countType.empty()) put(_value(double(values[c].size()), column.countType));
                    for (double v : values[c]) put(_value(v, column.type));
                }
                out += line;
                // Only ASCII rows end in a newline; in binary the extra byte would shift every
                // value after it.
                if (ascii) out += '\n';
            }
        return out;
    }

    // Output is built afresh from the stored rows and changes nothing, so one writer can be
    // written several times, or extended in between.
    void PlyWriter::write(const std::string& path) const { WriteFile(path, str()); }
} // namespace QuorTest
