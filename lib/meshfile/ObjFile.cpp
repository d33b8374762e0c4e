/*
 * Reads OBJ text in a single pass, one statement per line, and collects vertices and triangles in
 * one mesh. The first word of a line picks the reader: positions are appended as they come, and
 * faces resolve their indices against the vertices read up to that point. The order of the lines
 * therefore matters, both for negative indices and for the range check. Errors are raised where
 * the trouble is met, so the cursor's current line is the one reported.
 */
#include "lib/meshfile/ObjFile.h"

#include <cctype>
#include <climits>

#include "lib/core/Messages.h"
#include "lib/meshfile/FanTriangulation.h"
#include "lib/meshfile/FilePlace.h"
#include "lib/meshfile/TextCursor.h"

namespace Quor
{
    namespace
    {
        constexpr const char* Function = "Quor::ParseObj";

        // Statement keywords other than v and f: a letter, then letters, digits or underscores.
        bool IsSkippedKeyword(std::string_view word)
        {
            if (word.empty() || !std::isalpha(static_cast<unsigned char>(word[0]))) return false;
            for (char c : word)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
            return true;
        }

        class ObjParser
        {
        public:
            ObjParser(std::string_view text, const std::string& name)
                : _cursor(text, {.hashComments = true, .backslashJoinsLines = true}), _name(name)
            {
            }

            TriangleMesh parse()
            {
                while (!_cursor.atEnd())
                {
                    if (_cursor.atLineEnd())
                    {
                        _cursor.skipLine();
                        continue;
                    }
                    const std::string_view keyword = _cursor.word();
                    // v and f are tested first because IsSkippedKeyword would accept them too.
                    if (keyword == "v")
                        readVertex();
                    else if (keyword == "f")
                        readFace();
                    else if (!IsSkippedKeyword(keyword))
                        QUOR_ERROR(Function, "Unknown statement '", keyword.substr(0, 32), "'", place());
                    _cursor.skipLine();
                }
                // _mesh is a member, so without the move it would be copied; the parser serves for
                // one parse only.
                return std::move(_mesh);
            }

        private:
            std::string place() const { return LinePlace(_cursor.line(), "OBJ", _name); }

            void readVertex()
            {
                // Keeps the 0-based indices, and the count itself, within int for the cast in
                // readCorner.
                if (_mesh.vertices.size() == std::size_t(INT_MAX))
                    QUOR_ERROR(Function, "More than ", INT_MAX, " vertices", place());
                Point<double, 3> p;
                for (unsigned int d = 0; d < 3; d++)
                    if (!_cursor.real(p[d]))
                        QUOR_ERROR(Function, "Bad vertex coordinate '", _cursor.lastWord(), "'", place());
                _mesh.vertices.push_back(p);
            }

            // One of the integers of a corner, right at the cursor.
            long long readIndex(const char* what)
            {
                long long value = 0;
                if (!_cursor.integerHere(value))
                    QUOR_ERROR(Function, "Bad ", what, " index '", _cursor.lastWord(), "'", place());
                return value;
            }

            // A corner i, i/t, i//n or i/t/n; returns the 0-based vertex index.
            int readCorner()
            {
                // Kept from the corner's start so that the message can quote the whole corner
                // after _cursor has moved into it.
                const TextCursor corner = _cursor;
                const long long index = readIndex("vertex");
                if (_cursor.consume('/'))
                {
                    if (_cursor.consume('/'))
                        readIndex("normal");
                    else
                    {
                        readIndex("texture");
                        if (_cursor.consume('/')) readIndex("normal");
                    }
                }
                // Whatever is left of the word makes the corner malformed, such as the last /4 of
                // 1/2/3/4.
                if (!_cursor.atWordEnd())
                    QUOR_ERROR(Function, "Bad face corner '", TextCursor(corner).word().substr(0, 32), "'", place());

                const long long count = static_cast<long long>(_mesh.vertices.size());
                // With 5 vertices, 1 becomes 0 and -1 becomes 4, while -6 becomes -1 and 6 becomes
                // 5, both out of range. The sum cannot overflow, as count is added only to a
                // negative index.
                const long long resolved = index < 0 ? count + index : index - 1;
                if (index == 0 || resolved < 0 || resolved >= count)
                    QUOR_ERROR(Function, "Vertex index out of range: ", index, " (vertex count ", count, ")", place());
                return int(resolved);
            }

            void readFace()
            {
                // The fan writes triangles straight into the mesh as corners arrive; with fewer
                // than three corners it has written none when the count is checked.
                TriangleFan fan(_mesh.triangles);
                fan.start();
                while (!_cursor.atLineEnd()) fan.add(readCorner());
                if (fan.corners() < 3)
                    QUOR_ERROR(Function, "Face with ", fan.corners(), " corners (at least 3 needed)", place());
            }

            TextCursor _cursor;
            const std::string& _name;
            TriangleMesh _mesh;
        };
    } // namespace

    TriangleMesh ParseObj(std::string_view text, const std::string& name) { return ObjParser(text, name).parse(); }
} // namespace Quor
