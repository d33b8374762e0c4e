// The PLY reader on its own: header grammar, value conversions, byte order, unrequested
// properties, and the error paths for malformed data.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/ply/PlyFile.h"
#include "tests/support/PlyWriter.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ThrownErrors.h"

using namespace Quor;
using QuorTest::PlyColumn;
using QuorTest::PlyEncoding;
using QuorTest::PlyWriter;
using QuorTest::TempDir;

namespace
{
    // What an open gives back, kept together so that a test can inspect it after the call. The
    // outputs start with values that no header in these tests produces, which lets a test tell an
    // output left alone from one that was written.
    struct Opened
    {
        // Null when the file could not be opened or its header was rejected, so tests assert it
        // before they use the reader.
        std::unique_ptr<PlyFile> ply;
        std::vector<std::string> names{"untouched"};
        int format = -7;
        float version = -1.f;
    };

    // The directory belongs to the caller because the reader goes on reading from the file after
    // this returns. Calls with the default name write the same file again, so a loop keeps its
    // Opened inside the body, where it is destroyed before the next file is written. An exception
    // from the header passes through to the test.
    Opened OpenBytes(const TempDir& dir, const std::string& bytes, const std::string& name = "t.ply")
    {
        QuorTest::WriteFile(dir.file(name), bytes);
        Opened o;
        o.ply = PlyFile::open_for_reading(dir.file(name), o.names, o.format, o.version);
        return o;
    }

    // Builds a request for a single value. Only the memory side is filled in: the type to store as
    // and the byte offset in the record later passed to ReadInstance. The type in the file comes
    // from the header.
    PlyProperty Want(const std::string& name, PlyTypeId typeInMemory, int offset)
    {
        PlyProperty p;
        p.name = name;
        p.type_in_memory = typeInMemory;
        p.offset = offset;
        return p;
    }

    // For a list, offset is where the pointer to the item array goes and typeInMemory is the type
    // of the items; the count is stored apart, at countOffset with its own type. The array is
    // allocated during the read, and a test that asks for it must free it.
    PlyProperty WantList(const std::string& name, PlyTypeId countType, int countOffset, PlyTypeId itemType, int offset)
    {
        PlyProperty p = Want(name, itemType, offset);
        p.is_list = 1;
        p.count_type_in_memory = countType;
        p.count_offset = countOffset;
        return p;
    }

    // Reads the next instance in the file's order into record, which must be large enough for each
    // offset requested. Neither call checks the format itself here, so the choice has to follow
    // the one found in the header.
    void ReadInstance(PlyFile& ply, void* record)
    {
        if (ply.format == PLY_ASCII)
            ply._ascii_get_element(record);
        else
            ply._binary_get_element(record);
    }

    // A stored value as text, read back in the type it was stored as.
    std::string StoredText(const unsigned char* bytes, PlyTypeId type)
    {
        char text[64];
        // The cases copy the bytes out with memcpy, since the record is a plain byte array with no
        // promise of alignment for wider types.
        switch (type)
        {
        case PLY_CHAR:
            // The cast to signed char comes first because plain bytes are unsigned: 0xc8 must
            // print as -56, not 200.
            return std::to_string(int(static_cast<signed char>(bytes[0])));
        case PLY_UCHAR:
            return std::to_string(unsigned(bytes[0]));
        case PLY_SHORT:
        {
            std::int16_t v;
            std::memcpy(&v, bytes, 2);
            return std::to_string(v);
        }
        case PLY_USHORT:
        {
            std::uint16_t v;
            std::memcpy(&v, bytes, 2);
            return std::to_string(v);
        }
        case PLY_INT:
        {
            std::int32_t v;
            std::memcpy(&v, bytes, 4);
            return std::to_string(v);
        }
        case PLY_UINT:
        {
            std::uint32_t v;
            std::memcpy(&v, bytes, 4);
            return std::to_string(v);
        }
        case PLY_LONGLONG:
        {
            long long v;
            std::memcpy(&v, bytes, 8);
            return std::to_string(v);
        }
        case PLY_ULONGLONG:
        {
            unsigned long long v;
            std::memcpy(&v, bytes, 8);
            return std::to_string(v);
        }
        case PLY_FLOAT:
        {
            float v;
            std::memcpy(&v, bytes, 4);
            // Nine significant digits identify a float and seventeen a double, so rounding to the
            // stored type shows up in the text: 0.1 gives 0.100000001 as a float and
            // 0.10000000000000001 as a double.
            std::snprintf(text, sizeof text, "%.9g", double(v));
            return text;
        }
        case PLY_DOUBLE:
        {
            double v;
            std::memcpy(&v, bytes, 8);
            std::snprintf(text, sizeof text, "%.17g", v);
            return text;
        }
        }
        // Reached for any id without a case, which includes 0 and the sized ids such as
        // PLY_FLOAT_32. The text matches no expected value, so using such an id as a memory type
        // in the table fails visibly.
        return "?";
    }

    // Two hex digits make one byte, in the order written: "cdcc6c40" gives CD CC 6C 40. An odd
    // digit at the end is dropped, so a table entry needs an even number of them.
    std::string FromHex(const std::string& hex)
    {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += char(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
        return bytes;
    }

    // Turns little-endian bytes into big-endian ones, which is right for one value alone.
    // Reversing several values together would also reverse their order.
    std::string Reversed(const std::string& s) { return std::string(s.rbegin(), s.rend()); }

    // A header for one instance of element "e" with the single property "v". It ends just after
    // the newline of end_header, so the value's text or bytes can be appended directly.
    std::string OneValueHeader(const char* format, const std::string& type)
    {
        return std::string("ply\nformat ") + format + " 1.0\nelement e 1\nproperty " + type + " v\nend_header\n";
    }
} // namespace

TEST(PlyOpen, AppendsTheSuffixUnlessTheNameEndsInItExactly)
{
    TempDir dir;
    // The element's name marks the file, so the names read back show which of the five files was
    // opened.
    const auto header = [](const std::string& element)
    { return "ply\nformat ascii 1.0\nelement " + element + " 0\nend_header\n"; };
    QuorTest::WriteFile(dir.file("mesh.ply"), header("plain"));
    QuorTest::WriteFile(dir.file("upper.PLY"), header("upper"));
    QuorTest::WriteFile(dir.file("other.PLY.ply"), header("other"));
    QuorTest::WriteFile(dir.file("ab.ply"), header("short"));
    QuorTest::WriteFile(dir.file("ply.ply"), header("three"));

    const struct
    {
        const char* given;
        // "upper.PLY" opens nothing although that file exists: its ending differs in case, so the
        // name tried is "upper.PLY.ply". "other.PLY" does open because "other.PLY.ply" is there.
        // "ab" is shorter than the suffix and "ply" is the suffix without its dot, so both must
        // get it appended.
        const char* element; // null: nothing opens
    } cases[] = {{"mesh", "plain"}, {"mesh.ply", "plain"}, {"upper.PLY", nullptr}, {"other.PLY", "other"},
                 {"ab", "short"},   {"ply", "three"},      {"mesh.pl", nullptr},   {"absent", nullptr}};
    for (const auto& c : cases)
    {
        std::vector<std::string> names;
        int format = 0;
        float version = 0;
        const auto ply = PlyFile::open_for_reading(dir.file(c.given), names, format, version);
        if (!c.element)
        {
            EXPECT_FALSE(ply) << c.given;
            continue;
        }
        ASSERT_TRUE(ply) << c.given;
        EXPECT_EQ(names, std::vector<std::string>{c.element}) << c.given;
    }
}

TEST(PlyHeader, AcceptsOrRejectsLinesAsTheGrammarSays)
{
    // A later format line replaces an earlier one, an unknown keyword is skipped, and the end of
    // the file can close the header in place of end_header. An unknown type such as badtype passes
    // here and causes an error only when a value is read. Declared counts are not compared with
    // the data at this stage: three vertices with no data still open.
    const struct
    {
        const char* text;
        // For a rejected header the two columns after this one are not looked at, so they hold
        // zeros.
        bool valid;
        int format;
        float version;
    } cases[] = {
        {"ply\nformat ascii 1.0\nend_header\n", true, PLY_ASCII, 1.0f},
        {"ply extra words\nformat ascii 1.0\nend_header\n", true, PLY_ASCII, 1.0f},
        {"PLY\nformat ascii 1.0\nend_header\n", false, 0, 0},
        {"plyx\nformat ascii 1.0\nend_header\n", false, 0, 0},
        {"\nply\nformat ascii 1.0\nend_header\n", false, 0, 0},
        {"", false, 0, 0},
        {"ply\nformat ascii 1.0 extra\nend_header\n", false, 0, 0},
        {"ply\nformat ascii\nend_header\n", false, 0, 0},
        {"ply\nformat binary 1.0\nend_header\n", false, 0, 0},
        {"ply\nformat ascii 2.5\nend_header\n", true, PLY_ASCII, 2.5f},
        {"ply\nformat binary_big_endian 1.0\nend_header\n", true, PLY_BINARY_BE, 1.0f},
        {"ply\nformat binary_little_endian 1.0\nend_header\n", true, PLY_BINARY_LE, 1.0f},
        {"ply\nformat ascii 1.0\nformat binary_big_endian 3\nend_header\n", true, PLY_BINARY_BE, 3.0f},
        {"ply\nformat\tascii\t1.0\r\nend_header\r\n", true, PLY_ASCII, 1.0f},
        {"ply\r\nformat ascii 1.0\r\nelement v 2\r\nproperty float x\r\nend_header\r\n", true, PLY_ASCII, 1.0f},
        {"ply\nformat ascii 1.0\nsomething else here\nend_header\n", true, PLY_ASCII, 1.0f},
        {"ply\nformat ascii 1.0\nelement v 3\nproperty float x\n", true, PLY_ASCII, 1.0f}, // no end_header
        {"ply\nformat ascii 1.0\nelement v 3 extra\nproperty badtype x\nend_header\n", true, PLY_ASCII, 1.0f},
        // Mended rules: these leave the header incomplete and are rejected.
        {"ply\nelement v 1\nproperty float x\nend_header\n", false, 0, 0},
        {"ply\nformat ascii 1.0\nelement v\nend_header\n", false, 0, 0},
        {"ply\nformat ascii 1.0\nelement v 1\nproperty float\nend_header\n", false, 0, 0},
        {"ply\nformat ascii 1.0\nelement v 1\nproperty list uchar int\nend_header\n", false, 0, 0},
        {"ply\nformat ascii 1.0\nproperty float x\nelement v 1\nend_header\n", false, 0, 0},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        const Opened o = OpenBytes(dir, c.text);
        EXPECT_EQ(bool(o.ply), c.valid) << c.text;
        if (c.valid && o.ply)
        {
            EXPECT_EQ(o.format, c.format) << c.text;
            EXPECT_EQ(o.version, c.version) << c.text;
        }
        // The three checks rely on the starting values in Opened. They would miss a reader that
        // filled in the names or the format before it found the header incomplete.
        if (!c.valid)
        {
            // A failed open leaves every output as it was.
            EXPECT_EQ(o.names, std::vector<std::string>{"untouched"}) << c.text;
            EXPECT_EQ(o.format, -7) << c.text;
            EXPECT_EQ(o.version, -1.f) << c.text;
        }
    }
}

TEST(PlyHeader, DescribesElementsAndPropertiesInHeaderOrder)
{
    TempDir dir;
    const Opened o = OpenBytes(dir, "ply\nformat binary_little_endian 1.0\ncomment \t made by hand \r\n"
                                    "obj_info  scanner 7\nelement vertex 12\nproperty float32 x\n"
                                    "property list uint8 int32 ring\nproperty unknown q\nelement empty 0\n"
                                    "element face 3\nend_header\n");
    ASSERT_TRUE(o.ply);
    EXPECT_EQ(o.names, (std::vector<std::string>{"vertex", "empty", "face"}));
    // Blanks before the text are dropped, but those after it are kept. The line ends in a space
    // and a carriage return, and the carriage return comes back as a space, which makes the two
    // spaces here.
    EXPECT_EQ(o.ply->comments, std::vector<std::string>{"made by hand  "});
    EXPECT_EQ(o.ply->object_info, std::vector<std::string>{"scanner 7"});

    std::size_t count = 99;
    const std::vector<PlyProperty> props = o.ply->describe_element("vertex", count);
    EXPECT_EQ(count, 12u);
    ASSERT_EQ(props.size(), 3u);
    EXPECT_EQ(props[0].name, "x");
    // The header's own spelling is kept: float32 gives PLY_FLOAT_32 and not PLY_FLOAT, although
    // both take four bytes.
    EXPECT_EQ(props[0].type_in_file, PLY_FLOAT_32);
    EXPECT_EQ(props[0].is_list, 0);
    EXPECT_EQ(props[1].name, "ring");
    EXPECT_EQ(props[1].is_list, 1);
    EXPECT_EQ(props[1].count_type_in_file, PLY_UINT_8);
    EXPECT_EQ(props[1].type_in_file, PLY_INT_32);
    // A property with an unknown type name stays in the list with this placeholder type, so the
    // properties after it keep their positions.
    EXPECT_EQ(props[2].type_in_file, PLY_START_TYPE);

    // An empty result has two meanings, an element without properties or a name that is not found.
    // The count separates them: it is set to 0 for the known element, and left at 99 for "Vertex",
    // which differs from "vertex" in case.
    EXPECT_TRUE(o.ply->describe_element("empty", count).empty());
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_TRUE(o.ply->describe_element("Vertex", count).empty());
    EXPECT_EQ(count, 99u);
}

TEST(PlyHeader, TypeNamesMatchExactly)
{
    // The position in this list plus one is the type's id, and sizes runs parallel to it. A new
    // type therefore needs an entry in both arrays and a higher bound in the loop.
    const char* names[] = {"char",      "short",  "int",    "longlong", "uchar",   "ushort", "uint",
                           "ulonglong", "float",  "double", "int8",     "uint8",   "int16",  "uint16",
                           "int32",     "uint32", "int64",  "uint64",   "float32", "float64"};
    const int sizes[] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
    for (int id = 1; id <= 20; id++)
    {
        EXPECT_EQ(PlyFile::type_from_name(names[id - 1]), id);
        EXPECT_EQ(PlyTypeSize(id), sizes[id - 1]);
    }
    for (const char* wrong : {"invalid", "Float", "int ", "", "uint128"}) EXPECT_EQ(PlyFile::type_from_name(wrong), 0);
    // Ids just outside the range 1 to 20, and the 0 that stands for no type, take zero bytes
    // instead of indexing past a table.
    EXPECT_EQ(PlyTypeSize(0), 0);
    EXPECT_EQ(PlyTypeSize(21), 0);
    EXPECT_EQ(PlyTypeSize(-1), 0);
}

TEST(PlyHeader, AnEmptyLineEndsTheHeaderAndTheRestIsData)
{
    TempDir dir;
    // The line of a space, a tab and a carriage return has no words, and that is what ends the
    // header. The data then starts at "end_header", one line earlier than the file's writer would
    // expect.
    const Opened o = OpenBytes(dir, "ply\nformat ascii 1.0\nelement v 1\nproperty int a\n \t\r\nend_header\n7\n");
    ASSERT_TRUE(o.ply);
    ASSERT_TRUE(o.ply->request_property("v", Want("a", PLY_INT, 0)));
    // "end_header" is now the instance line; a word without digits reads as 0.
    int a = -1;
    o.ply->_ascii_get_element(&a);
    EXPECT_EQ(a, 0);
    // The header declares one instance, yet a second read succeeds: each call takes the next line
    // and does not compare with the declared count. Keeping to the count is the caller's task.
    o.ply->_ascii_get_element(&a);
    EXPECT_EQ(a, 7);
}

TEST(PlyHeader, ALineLongerThanTheBufferIsReadInPieces)
{
    TempDir dir;
    // fgets takes 4095 characters: "comment " and 4087 letters; the rest is a line of its own
    // with an unknown keyword, which is skipped.
    const std::string text = "ply\nformat ascii 1.0\ncomment " + std::string(5000, 'a') + "\nend_header\n";
    // The first piece holds 4087 letters, so the other 913 of the 5000 start the second piece and
    // are taken for a keyword.
    const Opened o = OpenBytes(dir, text);
    ASSERT_TRUE(o.ply);
    // Exactly one comment shows that the rest of the long line was neither joined to the first
    // piece nor added as a second comment.
    ASSERT_EQ(o.ply->comments.size(), 1u);
    EXPECT_EQ(o.ply->comments[0], std::string(4087, 'a'));
}

TEST(PlyHeader, ACountWordThatIsNotANumberThrowsNamingTheElementAndWord)
{
    TempDir dir;
    // One word has no digits and the other has digits but a value beyond 64 bits. Both must be
    // refused instead of turning into a count of 0 or the largest one.
    for (const char* word : {"abc", "99999999999999999999999"})
    {
        try
        {
            // The count is converted while the header is read, so the exception comes out of the
            // open itself and there is no reader to clean up afterwards.
            OpenBytes(dir, std::string("ply\nformat ascii 1.0\nelement vertex ") + word + "\nend_header\n");
            ADD_FAILURE() << word << " was accepted";
        }
        catch (const Exception& e)
        {
            const std::string what = e.what();
            EXPECT_NE(what.find("'vertex'"), std::string::npos) << what;
            EXPECT_NE(what.find(word), std::string::npos) << what;
        }
    }
    // A sign is accepted as the standard conversion does: -1 wraps to the largest count.
    std::size_t count = 0;
    // The open succeeds even with this count, since the header alone is not checked against the
    // size of the file.
    const Opened o = OpenBytes(dir, "ply\nformat ascii 1.0\nelement vertex -1\nend_header\n");
    ASSERT_TRUE(o.ply);
    o.ply->describe_element("vertex", count);
    EXPECT_EQ(count, SIZE_MAX);
}

TEST(PlyValues, A64BitWordThatIsNotANumberThrowsNamingTheWord)
{
    TempDir dir;
    // The narrower integer types read a word without digits as 0 and clamp large ones; the 64-bit
    // types throw instead. The last two words are 2 to the power 63 and 2 to the power 64, each
    // one more than the largest value its type can hold.
    const struct
    {
        const char* type;
        const char* word;
        const char* message;
    } cases[] = {{"int64", "xyz", "Not a 64-bit integer: xyz"},
                 {"uint64", "-", "Not a 64-bit integer: -"},
                 {"longlong", "9223372036854775808", "64-bit integer out of range: 9223372036854775808"},
                 {"ulonglong", "18446744073709551616", "64-bit integer out of range: 18446744073709551616"}};
    for (const auto& c : cases)
    {
        const Opened o = OpenBytes(dir, OneValueHeader("ascii", c.type) + c.word + "\n");
        ASSERT_TRUE(o.ply);
        o.ply->request_property("e", Want("v", PLY_LONGLONG, 0));
        long long v = 0;
        try
        {
            o.ply->_ascii_get_element(&v);
            ADD_FAILURE() << c.word << " was accepted";
        }
        catch (const Exception& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(PlyRequest, FillsTheFirstPropertyOfTheNameAndKeepsTheFilesTypes)
{
    TempDir dir;
    // Two properties share the name "a", an int and then a float. In the row "1 2.5 3" the result
    // 1 can only come from the first of them, and 2.5 would show that the second was filled.
    const Opened o = OpenBytes(dir, "ply\nformat ascii 1.0\nelement e 2\nproperty int a\nproperty float a\n"
                                    "property uchar b\nend_header\n1 2.5 3\n4 5.5 6\n");
    ASSERT_TRUE(o.ply);
    EXPECT_FALSE(o.ply->request_property("e", Want("missing", PLY_INT, 0)));
    EXPECT_FALSE(o.ply->request_property("nope", Want("a", PLY_INT, 0)));
    // Asked as a list, but the file decides that "a" is a scalar.
    EXPECT_TRUE(o.ply->request_property("e", WantList("a", PLY_INT, 4, PLY_DOUBLE, 0)));
    // The request above put a count at offset 4, which lies inside a[0]. If the reader stored a
    // count for this scalar, it would overwrite half of the double and the comparison with 1.0
    // would fail.
    double a[2] = {};
    o.ply->_ascii_get_element(a);
    EXPECT_EQ(a[0], 1.0); // the first "a" (an int in the file), stored as double
    o.ply->_ascii_get_element(a);
    EXPECT_EQ(a[0], 4.0);
}

TEST(PlyValues, ConvertsEveryFileTypeToTheRequestedMemoryType)
{
    // Words and bytes chosen where the conversions differ: saturation, truncation, wrapping,
    // and the sign extension of 32-bit unsigned values.
    const struct
    {
        const char* fileType;
        // Text and binary can differ for the same type, and then a row gives just one of them. As
        // text, "4294967295" for a uint is clamped to 2147483647, while the bytes ffffffff read as
        // 4294967295. As a 64-bit integer, the text "-1" for a uint32 gives 4294967295, but the
        // bytes ffffffff give -1.
        const char* ascii;   // the ASCII word, or null
        const char* leBytes; // the little-endian bytes, or null
        PlyTypeId memory;
        // The text StoredText prints for the memory type. Narrowing keeps the low bits: 300 as
        // uchar is 300 - 256 = 44, 200 as char is 200 - 256 = -56, and 4294967301 as int is 5,
        // being 2 to the power 32 plus 5. Fractions are cut towards zero, so -3.7 gives -3.
        const char* expected;
    } cases[] = {
        {"char", "-5", "fb", PLY_INT, "-5"},
        {"char", "-5", "fb", PLY_UCHAR, "251"},
        {"int8", "300", nullptr, PLY_UCHAR, "44"},
        {"uchar", "200", "c8", PLY_CHAR, "-56"},
        {"uint8", "200", "c8", PLY_DOUBLE, "200"},
        {"short", "-2", "feff", PLY_USHORT, "65534"},
        {"int16", "-2", "feff", PLY_LONGLONG, "-2"},
        {"ushort", "65535", "ffff", PLY_SHORT, "-1"},
        {"uint16", "65535", "ffff", PLY_INT, "65535"},
        {"int", "-7", "f9ffffff", PLY_ULONGLONG, "18446744073709551609"},
        {"int32", "3000000000", nullptr, PLY_INT, "2147483647"},
        {"int32", "-3000000000", nullptr, PLY_INT, "-2147483648"},
        {"int", "12abc", nullptr, PLY_INT, "12"},
        {"int", "abc", nullptr, PLY_INT, "0"},
        {"uint", "4294967295", nullptr, PLY_UINT, "2147483647"},
        {"uint32", "-1", nullptr, PLY_DOUBLE, "4294967295"},
        {"uint32", "-1", nullptr, PLY_LONGLONG, "4294967295"},
        {"uint", nullptr, "ffffffff", PLY_UINT, "4294967295"},
        {"uint", nullptr, "ffffffff", PLY_DOUBLE, "4294967295"},
        {"uint32", nullptr, "ffffffff", PLY_LONGLONG, "-1"},
        {"longlong", "-5", "fbffffffffffffff", PLY_DOUBLE, "-5"},
        {"int64", "-1", "ffffffffffffffff", PLY_ULONGLONG, "18446744073709551615"},
        {"int64", "4294967301", "0500000001000000", PLY_INT, "5"},
        {"ulonglong", "18446744073709551615", "ffffffffffffffff", PLY_INT, "-1"},
        {"uint64", "18446744073709551615", "ffffffffffffffff", PLY_DOUBLE, "1.8446744073709552e+19"},
        {"float", "3.7", "cdcc6c40", PLY_INT, "3"},
        {"float32", "-3.7", "cdcc6cc0", PLY_INT, "-3"},
        {"float", "1e20", "ec78ad60", PLY_INT, "-2147483648"},
        {"float", "1e20", "ec78ad60", PLY_LONGLONG, "-9223372036854775808"},
        {"float", nullptr, "000020c0", PLY_ULONGLONG, "18446744073709551614"}, // -2.5: the int form, extended
        {"float", "nan", "0000c07f", PLY_INT, "-2147483648"},
        {"double", "0.1", "9a9999999999b93f", PLY_FLOAT, "0.100000001"},
        {"float64", "1e300", "9c7500883ce4377e", PLY_FLOAT, "inf"},
        {"double", "0.1", "9a9999999999b93f", PLY_DOUBLE, "0.10000000000000001"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        // A row makes up to three files: one for the text, and two for the bytes, which the
        // big-endian file holds in reverse. Both binary files must give the same result on a
        // machine of either byte order.
        std::vector<std::pair<const char*, std::string>> files;
        if (c.ascii) files.push_back({"ascii", OneValueHeader("ascii", c.fileType) + c.ascii + "\n"});
        if (c.leBytes)
        {
            const std::string le = FromHex(c.leBytes);
            files.push_back({"binary_little_endian", OneValueHeader("binary_little_endian", c.fileType) + le});
            files.push_back({"binary_big_endian", OneValueHeader("binary_big_endian", c.fileType) + Reversed(le)});
        }
        for (const auto& [format, bytes] : files)
        {
            const Opened o = OpenBytes(dir, bytes);
            ASSERT_TRUE(o.ply);
            ASSERT_TRUE(o.ply->request_property("e", Want("v", c.memory, 0)));
            // Eight bytes hold the widest type. They start as zero, so a conversion that stored
            // too few bytes would leave zeros behind and usually print a different value.
            unsigned char record[8] = {};
            ReadInstance(*o.ply, record);
            EXPECT_EQ(StoredText(record, c.memory), c.expected) << c.fileType << " " << format << " as " << c.memory;
        }
    }
}

TEST(PlyValues, FloatOneReadsInBothByteOrders)
{
    TempDir dir;
    // The bytes 3f 80 00 00 are 1.0 as a big-endian float. Read in the wrong order they give a
    // tiny number near 4.6e-41, so a swap that is left out or done twice cannot pass.
    for (const auto& [format, bytes] :
         {std::pair<const char*, std::string>{"binary_big_endian", FromHex("3f800000")},
          std::pair<const char*, std::string>{"binary_little_endian", FromHex("0000803f")}})
    {
        const Opened o = OpenBytes(dir, OneValueHeader(format, "float") + bytes);
        ASSERT_TRUE(o.ply);
        // The value is asked for as a double, so its four bytes must be put in order at their
        // width in the file, before they are widened to eight.
        o.ply->request_property("e", Want("v", PLY_DOUBLE, 0));
        double v = 0;
        o.ply->_binary_get_element(&v);
        EXPECT_EQ(v, 1.0) << format;
    }
}

TEST(PlyAscii, ReadsCrLfTabsExtraWordsAndALastLineWithoutNewline)
{
    TempDir dir;
    // The surplus words on the second line must go with that line; if they stayed, the third
    // instance would begin with "surplus". The last line ends with the file instead of a newline
    // and still counts as a full instance.
    const Opened o = OpenBytes(dir, "ply\nformat ascii 1.0\nelement e 3\nproperty int a\nproperty float b\n"
                                    "end_header\n1\t2.5\r\n  3 4.5 surplus words\n5 6.5");
    ASSERT_TRUE(o.ply);
    o.ply->request_property("e", Want("a", PLY_INT, 0));
    // The offset 8 relies on the struct below: a takes four bytes, and four of padding follow so
    // that b is aligned to eight.
    o.ply->request_property("e", Want("b", PLY_DOUBLE, 8));
    struct
    {
        int a;
        double b;
    } r[3];
    for (auto& x : r) o.ply->_ascii_get_element(&x);
    EXPECT_EQ(r[0].a, 1);
    EXPECT_EQ(r[0].b, 2.5);
    EXPECT_EQ(r[1].a, 3);
    EXPECT_EQ(r[1].b, 4.5);
    EXPECT_EQ(r[2].a, 5);
    EXPECT_EQ(r[2].b, 6.5);
}

// Reads the element "e" (int a; list <count> <item> l; float b) of a file, asking for a chosen
// subset, in every encoding and with several read-ahead sizes.
TEST(PlyInstances, UnrequestedPropertiesAreReadPastInEveryEncodingAndBlockSize)
{
    // One inner list for each property, in the order a, l, b. The second row has an empty list, so
    // b follows directly after the count there.
    const std::vector<std::vector<std::vector<double>>> rows = {
        {{1}, {10, 11, 12}, {0.5}}, {{2}, {}, {1.5}}, {{3}, {-4}, {2.5}}, {{4}, {7, 8}, {3.5}}};
    TempDir dir;
    // Thirty files in all. Blocks of 1, 3 and 7 bytes do not line up with the values, so ints,
    // floats and the final double are split across block ends and must be put together from
    // several reads.
    for (PlyEncoding encoding : {PlyEncoding::Ascii, PlyEncoding::BinaryBigEndian, PlyEncoding::BinaryLittleEndian})
        for (std::size_t block : {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(7), std::size_t(1 << 16)})
            for (bool askList : {false, true})
            {
                PlyWriter writer(encoding);
                // In a column of three words the item type comes before the count type, so l is a
                // list of shorts with a uchar count. That is why the item -4 can be stored.
                writer.element("e", {{"a", "int"}, {"l", "short", "uchar"}, {"b", "float"}});
                for (const auto& r : rows) writer.row(r);
                // The element after "e" checks the position. In binary the four rows take 15, 9,
                // 11 and 13 bytes, so this double starts 48 bytes into the data, and one byte too
                // many or too few in any row would spoil it.
                writer.element("tail", {{"t", "double"}}).row({{9.25}});
                const Opened o = OpenBytes(dir, writer.str());
                ASSERT_TRUE(o.ply);
                // Set after the open and before the first instance is read, so that the chosen
                // size applies to the data from its start.
                o.ply->set_read_block_bytes(block);

                // The start values show what was stored: a count of -1 means that none was
                // written, and a null pointer that no array was.
                struct Record
                {
                    double b = 0;
                    int* items = nullptr;
                    int count = -1;
                };
                // Property a is never asked for and l only in half the runs, so b is reached by
                // stepping over values, including a list whose length differs from row to row.
                ASSERT_TRUE(o.ply->request_property("e", Want("b", PLY_DOUBLE, offsetof(Record, b))));
                if (askList)
                {
                    ASSERT_TRUE(o.ply->request_property(
                        "e", WantList("l", PLY_INT, offsetof(Record, count), PLY_INT, offsetof(Record, items))));
                }
                for (const auto& r : rows)
                {
                    Record rec;
                    ReadInstance(*o.ply, &rec);
                    EXPECT_EQ(rec.b, r[2][0]);
                    if (askList)
                    {
                        // Asserted because the loop below reads as many items as the row expects;
                        // with a smaller count it would run past the end of the array.
                        ASSERT_EQ(rec.count, int(r[1].size()));
                        EXPECT_EQ(rec.items == nullptr, r[1].empty()); // a count of 0 stores a null array
                        for (std::size_t k = 0; k < r[1].size(); k++) EXPECT_EQ(rec.items[k], r[1][k]);
                        // The item array belongs to the caller and is released with free. For the
                        // empty list the pointer is null, which free accepts.
                        std::free(rec.items);
                    }
                }
                ASSERT_TRUE(o.ply->request_property("tail", Want("t", PLY_DOUBLE, 0)));
                double t = 0;
                ReadInstance(*o.ply, &t);
                EXPECT_EQ(t, 9.25) << QuorTest::PlyFormatWord(encoding) << " block " << block;
            }
}

TEST(PlyOtherProperties, LaysOutBiggestPiecesFirstIntoTheDocumentedBlock)
{
    TempDir dir;
    PlyWriter writer(PlyEncoding::BinaryBigEndian);
    // The file's order a, b, c, d runs against the sizes, with the smallest value first, so a
    // layout that kept the header's order would not give the offsets below.
    writer.element("e", {{"a", "uchar"}, {"b", "double"}, {"c", "int", "uchar"}, {"d", "short"}})
        .row({{200}, {-1.25}, {5, -6}, {-300}})
        .row({{7}, {2}, {}, {8}});
    const Opened o = OpenBytes(dir, writer.str());
    ASSERT_TRUE(o.ply);

    PlyOtherProperties layout;
    ASSERT_TRUE(o.ply->set_other_properties("e", layout));
    // Eight bytes for the double, eight for the pointer, two for the short, one for a and one for
    // c's count make 20. The pointer's eight bytes mean that these numbers hold for a 64-bit
    // build.
    EXPECT_EQ(layout.block_size, 20);
    ASSERT_EQ(layout.properties.size(), 4u);
    // The properties keep the header's order in the list; only their offsets follow the size
    // order.
    EXPECT_EQ(layout.properties[0].offset, 18);       // a
    EXPECT_EQ(layout.properties[1].offset, 0);        // b
    EXPECT_EQ(layout.properties[2].offset, 8);        // c's array pointer
    EXPECT_EQ(layout.properties[2].count_offset, 19); // c's count
    EXPECT_EQ(layout.properties[3].offset, 16);       // d
    for (const PlyProperty& p : layout.properties) EXPECT_EQ(p.type_in_memory, p.type_in_file);

    // The instances land in blocks of that layout, converted to the machine's byte order.
    std::list<PlyOtherElement>& others = o.ply->get_other_element("e", 2);
    // Reading an element this way adds one entry to the reader's list. The entry and its blocks
    // stay with the reader, so the test frees neither them nor the item array, unlike the lists
    // requested in the test above.
    ASSERT_EQ(others.size(), 1u);
    const PlyOtherElement& other = others.back();
    EXPECT_EQ(other.name, "e");
    EXPECT_EQ(other.other_props.block_size, 20);
    ASSERT_EQ(other.instances.size(), 2u);
    const auto* block = static_cast<const unsigned char*>(other.instances[0]);
    double b;
    std::memcpy(&b, block, 8);
    EXPECT_EQ(b, -1.25);
    int* items;
    // Bytes 8 to 15 hold the pointer itself and not the items, so it is copied out first and then
    // followed.
    std::memcpy(&items, block + 8, sizeof items);
    std::int16_t d;
    std::memcpy(&d, block + 16, 2);
    EXPECT_EQ(d, -300);
    EXPECT_EQ(block[18], 200);
    EXPECT_EQ(block[19], 2);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items[0], 5);
    EXPECT_EQ(items[1], -6);
    const auto* second = static_cast<const unsigned char*>(other.instances[1]);
    // The second row's list is empty. Its pointer must be written as null and its count as 0,
    // because a slot left unwritten would hold an arbitrary address for whoever follows or frees
    // it.
    std::memcpy(&items, second + 8, sizeof items);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(second[19], 0);
}

TEST(PlyOtherProperties, UnknownElementWarnsAndReturnsFalse)
{
    TempDir dir;
    const Opened o = OpenBytes(dir, "ply\nformat ascii 1.0\nelement e 1\nproperty int a\nend_header\n1\n");
    ASSERT_TRUE(o.ply);
    PlyOtherProperties layout;
    // The capture surrounds just the one call, so the text belongs to that warning; fetching it
    // also gives stderr back to the tests that follow.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(o.ply->set_other_properties("nope", layout));
    const std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 makes this a test of how the text begins. The number
    // after "Line " is left open, so edits to the reader's source do not break the test.
    EXPECT_EQ(err.rfind("[WARNING] PlyFile.cpp (Line ", 0), 0u) << err;
    EXPECT_NE(err.find("PlyFile::set_other_properties\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Can't find element 'nope'"), std::string::npos) << err;
}

TEST(PlyOtherElement, ElementsOfCountZeroAndWithoutPropertiesReadNoData)
{
    TempDir dir;
    for (const char* format : {"ascii", "binary_little_endian"})
    {
        const bool ascii = std::string(format) == "ascii";
        // In ASCII an instance without properties still takes a line of its own, so two "bare"
        // lines stand before the 9. In binary it takes no bytes, and the 9 is the first byte of
        // the data.
        const std::string text = std::string("ply\nformat ") + format +
                                 " 1.0\nelement none 0\nproperty list uchar int q\nproperty double w\n"
                                 "element bare 2\nelement v 1\nproperty uchar a\nend_header\n" +
                                 (ascii ? "bare\nbare\n9\n" : "\x09");
        const Opened o = OpenBytes(dir, text);
        ASSERT_TRUE(o.ply);
        // The elements are read in the header's order, since the data has no marks between them.
        // The first has a list and a double declared, but its count of 0 means that none of that
        // is in the file.
        o.ply->get_other_element("none", 0);
        o.ply->get_other_element("bare", 2);
        ASSERT_EQ(o.ply->other_elements.size(), 2u);
        EXPECT_TRUE(o.ply->other_elements.front().instances.empty());
        o.ply->request_property("v", Want("a", PLY_INT, 0));
        int a = 0;
        ReadInstance(*o.ply, &a);
        // The 9 comes out only if the two calls before used up exactly two lines of text, or not
        // one byte of binary data.
        EXPECT_EQ(a, 9) << format;
    }
}

// Every malformed-data path throws its message.
TEST(PlyErrors, MalformedDataThrowsItsMessage)
{
    // Both prefixes stop after the element line, so that each row adds its own properties, the end
    // of the header and the data.
    const std::string asciiE = "ply\nformat ascii 1.0\nelement e 1\n";
    const std::string leE = "ply\nformat binary_little_endian 1.0\nelement e 1\n";
    const struct
    {
        // More than a label: run below picks its calls by the words in it, so renaming a row can
        // change what the row tests.
        const char* name;
        // Bytes that include zeros come from FromHex, because a plain literal would end at the
        // first zero. "00000080" is the little-endian count 2 to the power 31, which as a signed
        // int is -2147483648 and so is reported as negative.
        std::string bytes;
        const char* regex;
    } cases[] = {
        {"empty line", asciiE + "property int a\nend_header\n\n",
         "PlyFile::_ascii_get_element\n +Unexpected end of file"},
        {"end of file", asciiE + "property int a\nend_header\n", "Unexpected end of file"},
        {"short line", asciiE + "property int a\nproperty int b\nend_header\n1\n", "Unexpected end of file"},
        {"short list", asciiE + "property list uchar int l\nend_header\n3 1 2\n", "Unexpected end of file"},
        // Found short before two billion items are allocated.
        {"huge ascii list", asciiE + "property list int int l\nend_header\n2000000000 1 2\n", "Unexpected end of file"},
        {"ascii unknown type", asciiE + "property blob a\nend_header\n1\n", "get_ascii_item\n +Bad type: 0"},
        {"ascii negative count", asciiE + "property list int int l\nend_header\n-2 1 2\n",
         "Negative list count -2 in property 'l'"},
        {"truncated", leE + "property double a\nend_header\n\x01\x02\x03",
         "get_binary_item\n +fread\\(\\) failed -- aborting\\."},
        {"no end_header", leE + "property double a\n", "fread\\(\\) failed -- aborting\\."},
        {"binary unknown type", leE + "property blob a\nend_header\n\x01\x02\x03\x04",
         "fread\\(\\) failed -- aborting\\."},
        {"binary negative count", leE + "property list int uchar l\nend_header\n" + FromHex("feffffff"),
         "PlyFile::_binary_get_element\n +Negative list count -2"},
        {"uint count of 2^31", leE + "property list uint uchar l\nend_header\n" + FromHex("00000080") + "abc",
         "Negative list count -2147483648"},
        {"huge list count", leE + "property list int int l\nend_header\n" + FromHex("ffffff7f") + "abcd",
         "List 'l' counts 2147483647 items, more than the 4 bytes left in the file hold"},
        {"huge element", "ply\nformat binary_little_endian 1.0\nelement e 4000000000\nproperty int a\nend_header\n1234",
         "PlyFile::check_element_count\n +Element 'e' declares 4000000000 instances, more than the 4 bytes"},
        {"huge ascii element", "ply\nformat ascii 1.0\nelement e 99\nproperty int a\nend_header\n1\n2\n",
         "Element 'e' declares 99 instances, more than the 4 bytes"},
        {"unknown other element", asciiE + "property int a\nend_header\n1\n",
         "PlyFile::get_other_element\n +Can't find element 'nope'"},
        {"count stored as no type", asciiE + "property list uchar int l\nend_header\n1 5\n",
         "store_item\n +Bad type: 0"},
        {"binary count stored as no type", leE + "property list uchar int l\nend_header\n" + FromHex("0105000000"),
         "store_item\n +Bad type: 0"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        const std::string path = dir.file("file-error.ply");
        QuorTest::WriteFile(path, c.bytes);
        std::vector<std::string> names;
        int format = 0;
        float version = 0;
        const auto ply = PlyFile::open_for_reading(path, names, format, version);
        // The header of each row is acceptable and the fault lies in the data or the request, so
        // the open must succeed; run then uses the reader without checking it.
        ASSERT_TRUE(ply) << c.name;
        const auto run = [&c, &ply]
        {
            const std::string name = c.name;
            if (name == "unknown other element") ply->get_other_element("nope", 1);
            // True for the four names that begin with "huge". The two about lists declare a single
            // instance, pass this check and fail in the read below; the two about elements throw
            // here, before any instance is read.
            if (name.rfind("huge", 0) == 0) ply->check_element_count("e");
            // Matches both rows whose name contains these words, the text one and the binary one.
            // Where a row has only the list l, the request for "a" in the other branch finds
            // nothing, so the error must be raised even while stepping over a list that nobody
            // asked for.
            if (name.find("count stored as no type") != std::string::npos)
                ply->request_property("e", WantList("l", 0, 8, PLY_INT, 0)); // no count type in memory
            else
                ply->request_property("e", Want("a", PLY_DOUBLE, 0));
            // Large enough for a double or a pointer at offset 0 and a count at offset 8. The
            // contents are not looked at, since the message is what counts.
            unsigned char record[16];
            ReadInstance(*ply, record);
        };
        EXPECT_PRED2(QuorTest::MatchesRegex, QuorTest::ErrorOutput(run), c.regex) << c.name;
    }
}
