/*
 * Parses ASCII STL word by word against a fixed grammar, heeding line ends only after solid and
 * endsolid, where a name may follow. parse loops over the solids and readFacet takes one facet at
 * a time, with expect insisting on each keyword in turn. Corners go through one CornerMerger,
 * which fills the mesh's vertex list and returns the indices for the triangles. That merger lasts
 * for the whole text, so vertices are shared across solids as well.
 */
#include "lib/meshfile/StlAscii.h"

#include <cctype>
#include <cstdint>

#include "lib/core/Messages.h"
#include "lib/meshfile/CornerMerger.h"
#include "lib/meshfile/FilePlace.h"
#include "lib/meshfile/TextCursor.h"

namespace Quor
{
    namespace
    {
        constexpr const char* Function = "Quor::ParseAsciiStl";
        // About what an exporter writes per facet, to size the vertex table.
        constexpr std::size_t FacetBytes = 250;

        // keyword must be given in lower case, since only word is folded.
        bool IsKeyword(std::string_view word, std::string_view keyword)
        {
            if (word.size() != keyword.size()) return false;
            for (std::size_t k = 0; k < word.size(); k++)
                if (std::tolower(static_cast<unsigned char>(word[k])) != keyword[k]) return false;
            return true;
        }

        class AsciiStlParser
        {
        public:
            // A closed triangle mesh has about half as many vertices as facets: 250,000 bytes
            // suggest 1,000 facets and so 503 vertices. This is only an estimate, and the 3 covers
            // a text of one facet.
            AsciiStlParser(std::string_view text, const std::string& name)
                : _cursor(text, {}), _name(name), _merger(_mesh.vertices, text.size() / FacetBytes / 2 + 3)
            {
            }

            TriangleMesh parse()
            {
                for (;;)
                {
                    expect("solid");
                    skipSolidName();
                    while (readFacet())
                    {
                    }
                    _cursor.skipLine(); // the name after endsolid
                    // Trailing blank lines must be passed before the end test, or they would be
                    // taken for the start of another solid.
                    _cursor.skipSpace();
                    if (_cursor.atEnd()) return std::move(_mesh);
                }
            }

        private:
            std::string place() const { return LinePlace(_cursor.line(), "STL", _name); }

            void expect(std::string_view keyword)
            {
                const std::string_view word = _cursor.nextWord();
                if (word.empty()) QUOR_ERROR(Function, "The file ends where '", keyword, "' belongs", place());
                if (!IsKeyword(word, keyword))
                    QUOR_ERROR(Function, "Expected '", keyword, "', found '", word.substr(0, 32), "'", place());
            }

            // The name is the rest of the line, unless the line goes on with the first facet.
            void skipSolidName()
            {
                // Looks ahead on a copy, so that facet or endsolid stays unread for readFacet.
                // Only the whole word counts: facet1 is a name.
                TextCursor peek = _cursor;
                const std::string_view word = peek.word();
                if (!IsKeyword(word, "facet") && !IsKeyword(word, "endsolid")) _cursor.skipLine();
            }

            // One facet; false at the solid's endsolid.
            bool readFacet()
            {
                const std::string_view word = _cursor.nextWord();
                if (IsKeyword(word, "endsolid")) return false;
                if (word.empty()) QUOR_ERROR(Function, "The file ends where 'endsolid' belongs", place());
                if (!IsKeyword(word, "facet"))
                    QUOR_ERROR(Function, "Expected 'facet' or 'endsolid', found '", word.substr(0, 32), "'", place());
                expect("normal");
                // The three words are passed over without being parsed, so a normal of nan nan nan
                // is accepted.
                for (unsigned int d = 0; d < 3; d++)
                    if (_cursor.nextWord().empty())
                        QUOR_ERROR(Function, "The file ends inside a facet's normal", place());
                expect("outer");
                expect("loop");
                SimplexIndex<2, int> triangle;
                for (unsigned int c = 0; c < 3; c++)
                {
                    expect("vertex");
                    double p[3];
                    for (unsigned int d = 0; d < 3; d++)
                    {
                        _cursor.skipSpace();
                        if (!_cursor.real(p[d]))
                            QUOR_ERROR(Function, "Bad vertex coordinate '", _cursor.lastWord(), "'", place());
                    }
                    // Two corners at one position get the same index, and such a triangle is still
                    // added.
                    triangle[c] = _merger.indexOf(p[0], p[1], p[2]);
                    if (triangle[c] < 0) QUOR_ERROR(Function, "More than ", INT32_MAX, " vertices", place());
                }
                // A facet with a fourth corner stops here, as vertex is found in place of endloop.
                expect("endloop");
                expect("endfacet");
                _mesh.triangles.push_back(triangle);
                return true;
            }

            TextCursor _cursor;
            const std::string& _name;
            TriangleMesh _mesh;
            // Must stay declared after _mesh: its constructor reserves space in _mesh.vertices,
            // which has to exist by then.
            CornerMerger _merger;
        };
    } // namespace

    TriangleMesh ParseAsciiStl(std::string_view text, const std::string& name)
    {
        return AsciiStlParser(text, name).parse();
    }
} // namespace Quor
