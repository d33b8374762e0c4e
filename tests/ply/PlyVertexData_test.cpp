// Vertex factories: the descriptions handed to the reader, and the factories' own value I/O.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/ply/Ply.h"
#include "lib/ply/PlyVertexData.h"

using namespace VertexFactory;
using Quor::PlyProperty;

namespace
{
    using Factory3 = PositionFactory<double, 3>;

    // A temporary stream, closed when the object goes away.
    struct Stream
    {
        std::FILE* file = std::tmpfile();
        ~Stream()
        {
            if (file) std::fclose(file);
        }
        std::string contents()
        {
            std::fflush(file);
            std::rewind(file);
            std::string text;
            for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
            std::rewind(file);
            return text;
        }
    };
} // namespace

TEST(ToPlyType, MapsDiskTypesToPlyTypeIds)
{
    EXPECT_EQ(ToPlyType(CHAR), Quor::PLY_CHAR);
    EXPECT_EQ(ToPlyType(UNSIGNED_CHAR), Quor::PLY_UCHAR);
    EXPECT_EQ(ToPlyType(INT), Quor::PLY_INT);
    EXPECT_EQ(ToPlyType(FLOAT), Quor::PLY_FLOAT);
    EXPECT_EQ(ToPlyType(DOUBLE), Quor::PLY_DOUBLE);
    EXPECT_EXIT(ToPlyType(UNSIGNED_INT), testing::ExitedWithCode(1),
                "\\[ERROR\\] Ply.cpp \\(Line [0-9]+\\)\n +PLY::Type\n +Unrecognized type\n");
    EXPECT_EXIT(ToPlyType(DiskType(9)), testing::ExitedWithCode(1),
                "PlyVertexData.cpp \\(Line [0-9]+\\)\n +VertexFactory::ToPlyType\n +Unrecognized type: 9");
}

TEST(PositionFactory, DescribesCoordinatesAsDoublesInsideThePoint)
{
    const Factory3 factory(FLOAT);
    EXPECT_EQ(factory.plyReadCount(), 3u);
    EXPECT_EQ(factory.plyWriteCount(), 3u);
    EXPECT_TRUE(factory.readsInPlace());
    EXPECT_EQ(factory.bufferBytes(), 24u);
    const char* names[] = {"x", "y", "z"};
    Quor::Point<double, 3> p{};
    for (unsigned int i = 0; i < 3; i++)
    {
        const PlyProperty described[] = {factory.plyReadProperty(i), factory.plyWriteProperty(i),
                                         factory.plyStaticReadProperty(i), factory.plyStaticWriteProperty(i)};
        for (const PlyProperty& d : described)
        {
            EXPECT_EQ(d.name, names[i]);
            EXPECT_EQ(d.type_in_file, Quor::PLY_FLOAT);
            EXPECT_EQ(d.type_in_memory, Quor::PLY_DOUBLE);
            EXPECT_EQ(d.offset, reinterpret_cast<char*>(&p[i]) - reinterpret_cast<char*>(&p));
            EXPECT_EQ(d.is_list, 0);
            EXPECT_EQ(d.count_type_in_file, 0);
            EXPECT_EQ(d.count_type_in_memory, 0);
            EXPECT_EQ(d.count_offset, 0);
        }
    }
    EXPECT_EQ(Factory3(DOUBLE).plyReadProperty(0).type_in_file, Quor::PLY_DOUBLE);
    EXPECT_EQ(Factory3(UNSIGNED_CHAR).plyReadProperty(0).type_in_file, Quor::PLY_UCHAR);
}

TEST(PositionFactory, RejectsPropertyIndicesOutOfBounds)
{
    const Factory3 factory(DOUBLE);
    const std::string prefix = "VertexFactory::PositionFactory<double,3>::";
    EXPECT_EXIT(factory.plyReadProperty(3), testing::ExitedWithCode(1),
                "PlyVertexData.cpp \\(Line [0-9]+\\)\n +" + prefix + "plyReadProperty\n +read property out of bounds");
    EXPECT_EXIT(factory.plyWriteProperty(-1u), testing::ExitedWithCode(1),
                prefix + "plyWriteProperty\n +write property out of bounds");
    EXPECT_EXIT(factory.plyStaticReadProperty(7), testing::ExitedWithCode(1),
                prefix + "plyStaticReadProperty\n +read property out of bounds");
    EXPECT_EXIT(factory.plyStaticWriteProperty(3), testing::ExitedWithCode(1),
                prefix + "plyStaticWriteProperty\n +write property out of bounds");
}

TEST(PositionFactory, SmallOperations)
{
    const Factory3 factory(INT);
    const Quor::Point<double, 3> zero = factory.makeVertex();
    EXPECT_EQ(zero[0], 0.0);
    EXPECT_EQ(zero[1], 0.0);
    EXPECT_EQ(zero[2], 0.0);

    const bool all[] = {true, true, true, false}, missingZ[] = {true, true, false, true};
    EXPECT_TRUE(factory.plyReadComplete(all));
    EXPECT_FALSE(factory.plyReadComplete(missingZ));

    EXPECT_TRUE(factory.sameAs(Factory3(INT)));
    EXPECT_FALSE(factory.sameAs(Factory3(FLOAT)));

    const Quor::Point<double, 3> p{{1.5, -2, 1e300}};
    unsigned char buffer[24];
    factory.copyToBuffer(p, buffer);
    Quor::Point<double, 3> q;
    factory.copyFromBuffer(buffer, q);
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
}

TEST(VertexIO, BinaryValuesRoundTripThroughEachDiskType)
{
    const struct
    {
        DiskType type;
        double written;
        double readBack;
        long bytes;
    } cases[] = {
        {CHAR, 3.7, 3, 1},          {CHAR, -3.7, -3, 1},        {CHAR, 200, -56, 1},
        {UNSIGNED_CHAR, 300, 44, 1}, {UNSIGNED_CHAR, 255.9, 255, 1}, {INT, -1.5, -1, 4},
        {INT, 2147483647, 2147483647, 4}, {UNSIGNED_INT, 4294967295.0, 4294967295.0, 4},
        {UNSIGNED_INT, -1, 4294967295.0, 4}, {FLOAT, 0.1, double(0.1f), 4}, {DOUBLE, 0.1, 0.1, 8},
    };
    for (const auto& c : cases)
    {
        Stream s;
        VertexIO<double>::WriteBinary(s.file, c.type, c.written);
        EXPECT_EQ(std::ftell(s.file), c.bytes) << c.written;
        std::rewind(s.file);
        double v = -99;
        EXPECT_TRUE(VertexIO<double>::ReadBinary(s.file, c.type, v));
        EXPECT_EQ(v, c.readBack) << c.type << " " << c.written;
        EXPECT_FALSE(VertexIO<double>::ReadBinary(s.file, c.type, v)); // end of the stream
    }
}

TEST(VertexIO, AsciiValuesArePrintedWithALeadingBlank)
{
    const struct
    {
        DiskType type;
        double value;
        const char* text;
    } cases[] = {{CHAR, 3.7, " 3"},          {CHAR, 200, " -56"},         {UNSIGNED_CHAR, 300, " 44"},
                 {INT, -7.9, " -7"},         {UNSIGNED_INT, -1, " 4294967295"}, {FLOAT, 0.1, " 0.100000"},
                 {DOUBLE, 2.5, " 2.500000"}, {DOUBLE, -1e-7, " -0.000000"}};
    for (const auto& c : cases)
    {
        Stream s;
        VertexIO<double>::WriteASCII(s.file, c.type, c.value);
        EXPECT_EQ(s.contents(), c.text) << c.type << " " << c.value;
    }

    Stream s;
    std::fputs("  1.5\n\t-2e3 x", s.file);
    std::rewind(s.file);
    double v = 0;
    EXPECT_TRUE(VertexIO<double>::ReadASCII(s.file, v));
    EXPECT_EQ(v, 1.5);
    EXPECT_TRUE(VertexIO<double>::ReadASCII(s.file, v));
    EXPECT_EQ(v, -2000.0);
    EXPECT_FALSE(VertexIO<double>::ReadASCII(s.file, v));
}

TEST(VertexIO, FactoryVerticesRoundTrip)
{
    const Quor::Point<double, 3> p{{1, -2.25, 3e5}};
    for (DiskType type : {FLOAT, DOUBLE, INT})
    {
        const Factory3 factory(type);
        Stream binary;
        factory.writeVertexBinary(binary.file, p);
        std::rewind(binary.file);
        Quor::Point<double, 3> q;
        EXPECT_TRUE(factory.readVertexBinary(binary.file, q));
        EXPECT_EQ(q[0], 1.0);
        EXPECT_EQ(q[1], type == INT ? -2.0 : -2.25);
        EXPECT_EQ(q[2], 3e5);
        EXPECT_FALSE(factory.readVertexBinary(binary.file, q));
    }
    const Factory3 factory(DOUBLE);
    Stream ascii;
    factory.writeVertexASCII(ascii.file, p);
    EXPECT_EQ(ascii.contents(), " 1.000000 -2.250000 300000.000000");
    Quor::Point<double, 3> q;
    EXPECT_TRUE(factory.readVertexASCII(ascii.file, q));
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
}

TEST(VertexIO, UnknownDiskTypesAreErrors)
{
    Stream s;
    double v = 0;
    EXPECT_EXIT(VertexIO<double>::ReadBinary(s.file, DiskType(6), v), testing::ExitedWithCode(1),
                "VertexFactory::VertexIO<double>::ReadBinary\n +Unrecognized type: 6");
    EXPECT_EXIT(VertexIO<double>::WriteASCII(s.file, DiskType(-1), v), testing::ExitedWithCode(1),
                "VertexFactory::VertexIO<double>::WriteASCII\n +Unrecongized type: -1");
    EXPECT_EXIT(VertexIO<double>::WriteBinary(s.file, DiskType(8), v), testing::ExitedWithCode(1),
                "VertexFactory::VertexIO<double>::WriteBinary\n +Unrecongized type: 8");
}
