// Mesh loading from a named pipe: a stream without a size, so that the declared counts cannot be
// checked against the file and the lists grow with the data instead. The results must equal
// those of the same bytes in a regular file, and a count the data does not back must end in the
// error for the missing data, not in an attempt to allocate for the whole count.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/ply/Ply.h"
#include "tests/support/PlyWriter.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ThrownErrors.h"

using QuorTest::PlyColumn;
using QuorTest::PlyEncoding;
using QuorTest::PlyWriter;
using QuorTest::TempDir;

namespace
{
    using Vertex = Quor::Point<double, 3>;
    using Triangle = Quor::SimplexIndex<2, int>;

    // Makes a named pipe at `path` and writes `bytes` into it from a thread of its own. A reader
    // that stops early makes the writes fail (SIGPIPE is blocked on that thread), never hang.
    class PipeFeeder
    {
    public:
        PipeFeeder(const std::string& path, std::string bytes) : _bytes(std::move(bytes))
        {
            if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make the pipe " + path);
            _thread = std::thread(
                [this, path]
                {
                    sigset_t pipeSignal;
                    sigemptyset(&pipeSignal);
                    sigaddset(&pipeSignal, SIGPIPE);
                    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
                    const int fd = open(path.c_str(), O_WRONLY);
                    if (fd < 0) return;
                    for (std::size_t at = 0; at < _bytes.size();)
                    {
                        const ssize_t n = write(fd, _bytes.data() + at, _bytes.size() - at);
                        if (n <= 0) break;
                        at += std::size_t(n);
                    }
                    close(fd);
                });
        }
        ~PipeFeeder() { _thread.join(); }
        PipeFeeder(const PipeFeeder&) = delete;
        PipeFeeder& operator=(const PipeFeeder&) = delete;

    private:
        std::string _bytes;
        std::thread _thread;
    };

    struct Loaded
    {
        std::vector<Vertex> vertices;
        std::vector<Triangle> triangles;
        int format = 0;
    };

    Loaded Load(const std::string& path)
    {
        Loaded m;
        PLY::ReadTriangles(path, VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), m.vertices,
                           m.triangles, m.format);
        return m;
    }

    Loaded LoadThroughPipe(const std::string& path, const std::string& bytes)
    {
        const PipeFeeder feeder(path, bytes);
        return Load(path);
    }

    // More vertices, faces and edges than one growth step of the lists (65536), and in binary a
    // list bigger than one read-ahead block (64 KiB), so that the stream is read in many pieces.
    std::string BigMesh(PlyEncoding encoding)
    {
        const int n = 70001;
        PlyWriter writer(encoding);
        writer.element("vertex", {{"x", "float"}, {"y", "float"}, {"z", "float"}});
        for (int i = 0; i < n; i++) writer.row({{double(i % 97)}, {double(i % 89)}, {double(i / 1000)}});
        writer.element("edge", {{"a", "int"}, {"tags", "uchar", "uchar"}});
        for (int i = 0; i < n; i++) writer.row({{double(i)}, std::vector<double>(std::size_t(i % 3), 7.0)});
        // ASCII lines hold at most 4095 characters.
        const std::size_t items = encoding == PlyEncoding::Ascii ? 1000 : 20000;
        writer.element("blob", {{"items", "int", "int"}}).row({std::vector<double>(items, 5.0)});
        writer.element("face", {{"vertex_indices", "int", "uchar"}});
        for (int i = 0; i + 2 < n; i++) writer.row({{double(i), double(i + 1), double((i * 7) % n)}});
        return writer.str();
    }
} // namespace

TEST(PlyStream, APipeLoadsLikeTheSameBytesInAFile)
{
    // The byte order plays no part in how the stream is read; one binary encoding is enough.
    for (PlyEncoding encoding : {PlyEncoding::Ascii, PlyEncoding::BinaryLittleEndian})
    {
        const std::string what = QuorTest::PlyFormatWord(encoding);
        TempDir dir;
        const std::string bytes = BigMesh(encoding);
        QuorTest::WriteFile(dir.file("file.ply"), bytes);
        const Loaded fromFile = Load(dir.file("file.ply"));
        const Loaded fromPipe = LoadThroughPipe(dir.file("pipe.ply"), bytes);
        ASSERT_EQ(fromFile.vertices.size(), 70001u) << what;
        ASSERT_EQ(fromFile.triangles.size(), 69999u) << what;
        EXPECT_EQ(fromPipe.format, fromFile.format) << what;
        ASSERT_EQ(fromPipe.vertices.size(), fromFile.vertices.size()) << what;
        ASSERT_EQ(fromPipe.triangles.size(), fromFile.triangles.size()) << what;
        std::size_t firstBadVertex = SIZE_MAX, firstBadFace = SIZE_MAX;
        for (std::size_t i = fromFile.vertices.size(); i-- > 0;)
            for (unsigned int d = 0; d < 3; d++)
                if (fromPipe.vertices[i][d] != fromFile.vertices[i][d]) firstBadVertex = i;
        for (std::size_t k = fromFile.triangles.size(); k-- > 0;)
            for (unsigned int c = 0; c < 3; c++)
                if (fromPipe.triangles[k][c] != fromFile.triangles[k][c]) firstBadFace = k;
        EXPECT_EQ(firstBadVertex, SIZE_MAX) << what;
        EXPECT_EQ(firstBadFace, SIZE_MAX) << what;
    }
}

TEST(PlyStream, CountsTheDataDoesNotBackEndWithTheMissingData)
{
    // 2^60 instances: far more than memory holds, so storage made for the whole count at once
    // would end in an allocation failure instead of the message for the missing data.
    const std::string ascii = "ply\nformat ascii 1.0\n";
    const std::string little = "ply\nformat binary_little_endian 1.0\n";
    const std::string huge = "1152921504606846976";
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    const struct
    {
        const char* name;
        std::string bytes;
        const char* regex;
    } cases[] = {
        {"ascii vertices", ascii + "element vertex " + huge + "\n" + xyz + "end_header\n0 0 0\n1 1 1\n",
         "PlyFile::_ascii_get_element\n +Unexpected end of file"},
        {"binary vertices", little + "element vertex " + huge + "\n" + xyz + "end_header\n" + std::string(30, '\0'),
         "get_binary_item\n +fread\\(\\) failed -- aborting\\."},
        {"binary faces",
         little + "element face " + huge + "\nproperty list uchar int vertex_indices\nend_header\n" +
             std::string(5, '\0'),
         "PLY::ReadTriangles\n +Polygon is not a triangle: 0 != 3"},
        {"binary other element",
         little + "element edge " + huge + "\nproperty int a\nend_header\n" + std::string(9, 'e'),
         "get_binary_item\n +fread\\(\\) failed -- aborting\\."},
        {"binary list of 2^31 - 1 items",
         little + "element edge 1\nproperty list int int a\nend_header\n" + std::string("\xff\xff\xff\x7f", 4) +
             std::string(100000, '\0'),
         "get_binary_item\n +fread\\(\\) failed -- aborting\\."},
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        EXPECT_PRED2(QuorTest::MatchesRegex,
                     QuorTest::ErrorOutput([&] { LoadThroughPipe(dir.file("pipe.ply"), c.bytes); }), c.regex)
            << c.name;
    }
}
