/*
 * Reads text OFF in the order the format fixes: header, counts, all vertices, then all faces. The
 * counts drive what comes after them: they are checked against the bytes left, then size the
 * mesh's vectors, bound the two reading loops and limit the vertex indices of the faces. So
 * readCounts must run before the first item is read. Whatever follows an item's values on its line
 * is dropped.
 */
#include "lib/meshfile/OffFile.h"

#include <climits>

#include "lib/core/Messages.h"
#include "lib/meshfile/FanTriangulation.h"
#include "lib/meshfile/FilePlace.h"
#include "lib/meshfile/TextCursor.h"

namespace Quor
{
    namespace
    {
        constexpr const char* Function = "Quor::ParseOff";

        // The shortest lines a vertex ("0 0 0\n") and a face ("3 0 0 0\n") can be written in.
        constexpr long long MinVertexBytes = 6;
        constexpr long long MinFaceBytes = 8;

        // OFF with the optional prefixes ST, C and N, in that order.
        bool IsOffHeader(std::string_view word)
        {
            // Each prefix is taken off at most once and in this order: STCNOFF shrinks to CNOFF,
            // NOFF and OFF, while NCOFF loses only its N and fails as COFF.
            for (std::string_view prefix : {"ST", "C", "N"})
                if (word.substr(0, prefix.size()) == prefix) word.remove_prefix(prefix.size());
            return word == "OFF";
        }

        class OffParser
        {
        public:
            OffParser(std::string_view text, const std::string& name)
                : _cursor(text, {.hashComments = true, .backslashJoinsLines = false}), _name(name)
            {
            }

            TriangleMesh parse()
            {
                const std::string_view header = _cursor.nextWord();
                if (!IsOffHeader(header))
                    QUOR_ERROR(Function, "Not an OFF file: it starts with '", header.substr(0, 32), "'", place());
                // The counts may share the header's line; so may the word BINARY of the other form.
                const TextCursor afterHeader = _cursor;
                if (_cursor.nextWord() == "BINARY") QUOR_ERROR(Function, "Binary OFF is not supported", place());
                // The word just read may be the vertex count, so the cursor goes back to before
                // it.
                _cursor = afterHeader;
                readCounts();

                _mesh.vertices.reserve(std::size_t(_vertexCount));
                // One triangle per face is the least; faces with more corners make the vector grow
                // past this.
                _mesh.triangles.reserve(std::size_t(_faceCount));
                for (long long v = 0; v < _vertexCount; v++) readVertex(v);
                for (long long f = 0; f < _faceCount; f++) readFace(f);
                return std::move(_mesh);
            }

        private:
            std::string place() const { return LinePlace(_cursor.line(), "OFF", _name); }

            long long readCount(const char* what)
            {
                // Crosses line ends, so the counts may follow the header on a later line.
                _cursor.skipSpace();
                long long count = 0;
                if (!_cursor.integer(count) || count < 0)
                    QUOR_ERROR(Function, "Bad ", what, " count '", _cursor.lastWord(), "'", place());
                return count;
            }

            void readCounts()
            {
                _vertexCount = readCount("vertex");
                _faceCount = readCount("face");
                // Has to come before remainingBytes, so that only the bytes after this line are
                // weighed against the counts.
                _cursor.skipLine(); // the edge count, not used
                // Triangles store their vertex indices as int, so a larger vertex count could not
                // be addressed.
                if (_vertexCount > INT_MAX)
                    QUOR_ERROR(Function, "More than ", INT_MAX, " vertices: ", _vertexCount, place());
                // Neither count can take more bytes than the file has left, so the sum cannot
                // overflow; the last line may lack its line end.
                const long long bytes = static_cast<long long>(_cursor.remainingBytes());
                // The single comparisons come first and guard the products. Three vertices and one
                // face need 3 * 6 + 1 * 8 = 26 bytes, so 25 left are enough when the last line has
                // no line end.
                if (_vertexCount > bytes || _faceCount > bytes ||
                    _vertexCount * MinVertexBytes + _faceCount * MinFaceBytes > bytes + 1)
                    QUOR_ERROR(Function, "The counts of ", _vertexCount, " vertices and ", _faceCount,
                               " faces need more than the ", bytes, " bytes left", place());
            }

            // Moves to the next line with content; the end of the text there is a truncated file.
            void nextItem(const char* what, long long k, long long count)
            {
                _cursor.skipSpace();
                if (_cursor.atEnd())
                    QUOR_ERROR(Function, "The file ends before ", what, " ", k, " of ", count, place());
            }

            void readVertex(long long v)
            {
                nextItem("vertex", v, _vertexCount);
                Point<double, 3> p;
                for (unsigned int d = 0; d < 3; d++)
                    if (!_cursor.real(p[d]))
                        QUOR_ERROR(Function, "Bad coordinate '", _cursor.lastWord(), "' of vertex ", v, place());
                _mesh.vertices.push_back(p);
                _cursor.skipLine();
            }

            void readFace(long long f)
            {
                nextItem("face", f, _faceCount);
                long long corners = 0;
                if (!_cursor.integer(corners))
                    QUOR_ERROR(Function, "Bad corner count '", _cursor.lastWord(), "' of face ", f, place());
                // Only the lower bound is checked here: an overstated count runs into the line end
                // in the loop below, and nothing is allocated from it.
                if (corners < 3)
                    QUOR_ERROR(Function, "Face ", f, " has ", corners, " corners (at least 3 needed)", place());
                TriangleFan fan(_mesh.triangles);
                fan.start();
                for (long long c = 0; c < corners; c++)
                {
                    long long index = 0;
                    if (_cursor.atLineEnd())
                        QUOR_ERROR(Function, "Face ", f, " ends after ", c, " of its ", corners, " corners", place());
                    if (!_cursor.integer(index))
                        QUOR_ERROR(Function, "Bad vertex index '", _cursor.lastWord(), "' in face ", f, place());
                    // All declared vertices have been read by now, so _vertexCount is also the
                    // size of the vertex list, and an index below it fits in int.
                    if (index < 0 || index >= _vertexCount)
                        QUOR_ERROR(Function, "Vertex index out of range in face ", f, ": ", index, " (vertex count ",
                                   _vertexCount, ")", place());
                    fan.add(int(index));
                }
                _cursor.skipLine(); // a colour, if any
            }

            TextCursor _cursor;
            const std::string& _name;
            long long _vertexCount = 0;
            long long _faceCount = 0;
            TriangleMesh _mesh;
        };
    } // namespace

    TriangleMesh ParseOff(std::string_view text, const std::string& name) { return OffParser(text, name).parse(); }
} // namespace Quor
