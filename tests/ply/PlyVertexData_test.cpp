// Vertex factories: the descriptions handed to the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/ply/PlyTypes.h"
#include "lib/ply/PlyVertexData.h"
#include "tests/support/ThrownErrors.h"

using namespace VertexFactory;
using Quor::PlyProperty;
using QuorTest::ErrorOutput;
using QuorTest::MatchesRegex;

namespace
{
    using Factory3 = PositionFactory<double, 3>;
} // namespace

TEST(ToPlyType, MapsDiskTypesToPlyTypeIds)
{
    EXPECT_EQ(ToPlyType(CHAR), Quor::PLY_CHAR);
    EXPECT_EQ(ToPlyType(UNSIGNED_CHAR), Quor::PLY_UCHAR);
    EXPECT_EQ(ToPlyType(INT), Quor::PLY_INT);
    EXPECT_EQ(ToPlyType(FLOAT), Quor::PLY_FLOAT);
    EXPECT_EQ(ToPlyType(DOUBLE), Quor::PLY_DOUBLE);
    // UNSIGNED_INT is a disk type without a PLY id, and the error comes from PLY::Type in
    // PlyTypes.cpp. The value 9 below must instead be refused by ToPlyType itself, which prints
    // the number.
    EXPECT_PRED2(MatchesRegex, ErrorOutput([] { ToPlyType(UNSIGNED_INT); }),
                 "\\[ERROR\\] PlyTypes.cpp \\(Line [0-9]+\\)\n +PLY::Type\n +Unrecognized type\n");
    EXPECT_PRED2(MatchesRegex, ErrorOutput([] { ToPlyType(DiskType(9)); }),
                 "PlyVertexData.cpp \\(Line [0-9]+\\)\n +VertexFactory::ToPlyType\n +Unrecognized type: 9");
}

TEST(PlyTypes, MapsScalarsToPlyTypeIds)
{
    EXPECT_EQ(PLY::Type<char>(), Quor::PLY_CHAR);
    EXPECT_EQ(PLY::Type<unsigned char>(), Quor::PLY_UCHAR);
    EXPECT_EQ(PLY::Type<int>(), Quor::PLY_INT);
    EXPECT_EQ(PLY::Type<float>(), Quor::PLY_FLOAT);
    EXPECT_EQ(PLY::Type<double>(), Quor::PLY_DOUBLE);
}

TEST(PositionFactory, DescribesCoordinatesAsDoublesInsideThePoint)
{
    const Factory3 factory(FLOAT);
    EXPECT_EQ(factory.plyReadCount(), 3u);
    EXPECT_TRUE(factory.readsInPlace());
    // Three coordinates of 8 bytes each, 3 * 8 = 24, whatever the type on disk. SmallOperations
    // sizes its buffer by the same figure.
    EXPECT_EQ(factory.bufferBytes(), 24u);
    const char* names[] = {"x", "y", "z"};
    Quor::Point<double, 3> p{};
    for (unsigned int i = 0; i < 3; i++)
    {
        // The member and the static way of describing a property must agree field by field, so
        // both go through the same checks.
        const PlyProperty described[] = {factory.plyReadProperty(i), factory.plyStaticReadProperty(i)};
        for (const PlyProperty& d : described)
        {
            EXPECT_EQ(d.name, names[i]);
            EXPECT_EQ(d.type_in_file, Quor::PLY_FLOAT);
            EXPECT_EQ(d.type_in_memory, Quor::PLY_DOUBLE);
            // The offset counts bytes from the start of the point: 0, 8 and 16 for x, y and z. A
            // wrong one would put a coordinate into its neighbour's place.
            EXPECT_EQ(d.offset, reinterpret_cast<char*>(&p[i]) - reinterpret_cast<char*>(&p));
            EXPECT_EQ(d.is_list, 0);
            EXPECT_EQ(d.count_type_in_file, 0);
            EXPECT_EQ(d.count_type_in_memory, 0);
            EXPECT_EQ(d.count_offset, 0);
        }
    }
    // The type in the file follows the constructor argument, while the type in memory stayed
    // double above even for a FLOAT factory.
    EXPECT_EQ(Factory3(DOUBLE).plyReadProperty(0).type_in_file, Quor::PLY_DOUBLE);
    EXPECT_EQ(Factory3(UNSIGNED_CHAR).plyReadProperty(0).type_in_file, Quor::PLY_UCHAR);
}

TEST(PositionFactory, RejectsPropertyIndicesOutOfBounds)
{
    const Factory3 factory(DOUBLE);
    const std::string prefix = "VertexFactory::PositionFactory<double,3>::";
    EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { factory.plyReadProperty(3); }),
                 "PlyVertexData.cpp \\(Line [0-9]+\\)\n +" + prefix + "plyReadProperty\n +read property out of bounds");
    // -1u wraps to the largest unsigned value, so the upper bound check has to catch it too. Index
    // 3 above is the first one past x, y and z.
    EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { factory.plyReadProperty(-1u); }),
                 prefix + "plyReadProperty\n +read property out of bounds");
    EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { factory.plyStaticReadProperty(7); }),
                 prefix + "plyStaticReadProperty\n +read property out of bounds");
    EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { factory.plyStaticReadProperty(3); }),
                 prefix + "plyStaticReadProperty\n +read property out of bounds");
}

TEST(PositionFactory, SmallOperations)
{
    const Factory3 factory(INT);
    const Quor::Point<double, 3> zero = factory.makeVertex();
    EXPECT_EQ(zero[0], 0.0);
    EXPECT_EQ(zero[1], 0.0);
    EXPECT_EQ(zero[2], 0.0);

    // The factory names INT as its disk type, yet 1.5 and 1e300 have to survive. Going through the
    // disk type would lose both, so the buffer must carry the doubles themselves.
    const Quor::Point<double, 3> p{{1.5, -2, 1e300}};
    unsigned char buffer[24];
    factory.copyToBuffer(p, buffer);
    Quor::Point<double, 3> q;
    factory.copyFromBuffer(buffer, q);
    // Compares all 24 bytes, which is stricter than comparing the coordinates as numbers.
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
}
