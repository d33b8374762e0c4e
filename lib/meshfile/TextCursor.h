// A cursor over the text of a mesh file (OBJ, OFF, ASCII STL): blanks, words, lines and numbers,
// with the line number kept for error messages. Every read stays inside the buffer, which needs
// no terminating character.
//
// Blanks are spaces, tabs, carriage returns, vertical tabs and form feeds; lines end at '\n'.
// Optionally '#' starts a comment that runs to the end of the line (OBJ, OFF), and a backslash
// right before the end of a line joins the next line to it (OBJ). Numbers are parsed with
// std::from_chars and may carry a leading '+'.
#pragma once

#include <cstddef>
#include <string_view>

namespace Quor
{
    class TextCursor
    {
    public:
        struct Options
        {
            bool hashComments = false;
            bool backslashJoinsLines = false;
        };

        TextCursor(std::string_view text, Options options)
            : _p(text.data()), _end(text.data() + text.size()), _options(options)
        {
        }

        bool atEnd() const { return _p == _end; }
        std::size_t line() const { return _line; }
        std::size_t remainingBytes() const { return std::size_t(_end - _p); }

        // Skips the blanks (and joined line ends) in front of the cursor on the current line.
        void skipBlanks()
        {
            while (_p != _end)
            {
                const char c = *_p;
                if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f')
                    ++_p;
                else if (c == '\\' && _options.backslashJoinsLines && joinsLine())
                    continue;
                else
                    break;
            }
        }
        // Skips blanks, line ends and comments: the cursor lands on the next word, or at the end.
        void skipSpace();
        // Whether only blanks and a comment remain on the current line (skips the blanks).
        bool atLineEnd()
        {
            skipBlanks();
            return _p == _end || *_p == '\n' || (*_p == '#' && _options.hashComments);
        }
        // Moves past the end of the current line (a joined line end does not end it).
        void skipLine();

        // The next word on the current line (empty at the line's end): the run of characters up
        // to a blank, a line end or a comment.
        std::string_view word();
        // The next word after blanks, line ends and comments (empty at the end of the text).
        std::string_view nextWord()
        {
            skipSpace();
            return word();
        }

        // The next word on the line as a finite real. False when there is none or it is not a
        // whole finite number; lastWord() then says what was found.
        bool real(double& value);
        // The next word on the line as an integer (no fraction, no exponent). False as for real().
        bool integer(long long& value)
        {
            skipBlanks();
            return integerHere(value) && atWordEnd();
        }
        // An integer right at the cursor (no blanks skipped) that may end at any character: the
        // pieces of an OBJ corner such as "3/1/2".
        bool integerHere(long long& value);
        bool consume(char c)
        {
            if (_p == _end || *_p != c) return false;
            ++_p;
            return true;
        }
        // Whether the cursor is at a blank, a line end, a comment or the end of the text.
        bool atWordEnd() const;

        // The word at which the last real() or integer() started, shortened for messages.
        std::string_view lastWord() const;

    private:
        // At a backslash: moves past it and the line end right after it, if there is one.
        bool joinsLine();
        // Where the line joined by the backslash at `backslash` starts; null if it joins none.
        const char* joinedLineStart(const char* backslash) const;

        const char* _p;
        const char* _end;
        const char* _wordStart = nullptr;
        std::size_t _line = 1;
        Options _options;
    };
} // namespace Quor
