// Writes small PLY files for tests in any of the three encodings, with the property types the
// test chooses, so that one mesh can be checked in every format and type combination.
//
// Values are given as doubles and converted to each property's type when written: integers by
// truncation toward zero and then to the type's width (wrapping), reals by rounding. Integer
// types print as integers in ASCII, reals with 17 significant digits. Values beyond 2^53 cannot
// be given exactly; write such bytes by hand.
#pragma once

#include <string>
#include <vector>

namespace QuorTest
{
    enum class PlyEncoding
    {
        Ascii,
        BinaryBigEndian,
        BinaryLittleEndian
    };

    // "ascii", "binary_big_endian" or "binary_little_endian".
    const char* PlyFormatWord(PlyEncoding encoding);

    // One property: a scalar of `type`, or, when `countType` is set, a list of `type` items.
    struct PlyColumn
    {
        std::string name;
        std::string type;
        std::string countType = "";
    };

    // The bytes of one value of the named PLY type (any of the 20 names), in the given order.
    std::string EncodePlyValue(double value, const std::string& type, bool bigEndian);

    class PlyWriter
    {
    public:
        explicit PlyWriter(PlyEncoding encoding);

        PlyWriter& comment(const std::string& text);
        // Starts an element. Its header count is the number of rows given, unless
        // `declaredCount` is not negative (for files that lie about their size).
        PlyWriter& element(const std::string& name, const std::vector<PlyColumn>& columns,
                           long long declaredCount = -1);
        // One instance of the last element: per column, one value (scalar) or the items (list).
        PlyWriter& row(const std::vector<std::vector<double>>& values);

        std::string header() const;
        std::string str() const;
        void write(const std::string& path) const;

    private:
        struct Element
        {
            std::string name;
            std::vector<PlyColumn> columns;
            long long declaredCount = -1;
            std::vector<std::vector<std::vector<double>>> rows;
        };
        std::string _value(double value, const std::string& type) const;

        PlyEncoding _encoding;
        std::vector<std::string> _comments;
        std::vector<Element> _elements;
    };
} // namespace QuorTest
