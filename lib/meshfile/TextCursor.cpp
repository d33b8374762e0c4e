/*
 * Scans text in place, moving one pointer through a buffer that the cursor does not own and
 * counting the line ends it passes. The number readers note where their word starts, and
 * lastWord() goes back to that place for messages, so it has to be asked before the next number is
 * read. joinedLineStart() decides for both the blank skipping and the word-end test whether a
 * backslash joins two lines.
 */
#include "lib/meshfile/TextCursor.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace Quor
{
    namespace
    {
        bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

        // std::from_chars takes no '+'; one in front of a digit or a point is let through ("+-1" is not).
        const char* SkipPlus(const char* p, const char* end)
        {
            if (p != end && *p == '+' && p + 1 != end && *(p + 1) != '-') return p + 1;
            return p;
        }
    } // namespace

    // Accepts a backslash followed by a line feed, with or without a carriage return between them.
    // Before anything else, or at the end of the text, a backslash is an ordinary character.
    const char* TextCursor::joinedLineStart(const char* backslash) const
    {
        const char* q = backslash + 1;
        if (q != _end && *q == '\r') ++q;
        if (q == _end || *q != '\n') return nullptr;
        return q + 1;
    }

    bool TextCursor::joinsLine()
    {
        const char* next = joinedLineStart(_p);
        if (!next) return false;
        _p = next;
        _line++;
        return true;
    }

    void TextCursor::skipSpace()
    {
        for (;;)
        {
            skipBlanks();
            if (_p == _end) return;
            if (*_p == '\n')
            {
                ++_p;
                _line++;
            }
            else if (*_p == '#' && _options.hashComments)
                skipLine();
            else
                return;
        }
    }

    void TextCursor::skipLine()
    {
        for (;;)
        {
            const char* lineStart = _p;
            const void* found = std::memchr(_p, '\n', std::size_t(_end - _p));
            if (!found)
            {
                _p = _end;
                return;
            }
            const char* newline = static_cast<const char*>(found);
            _p = newline + 1;
            // Joined lines are counted one by one, so that line() stays the line number in the
            // file.
            _line++;
            if (!_options.backslashJoinsLines) return;
            // A backslash right before the line end (or its carriage return) joins the next line.
            const char* last = newline;
            // lineStart bounds the look back, so an empty stretch never examines characters before
            // the cursor.
            if (last != lineStart && *(last - 1) == '\r') --last;
            if (last == lineStart || *(last - 1) != '\\') return;
        }
    }

    std::string_view TextCursor::word()
    {
        skipBlanks();
        const char* start = _p;
        while (_p != _end && !atWordEnd()) ++_p;
        return {start, std::size_t(_p - start)};
    }

    bool TextCursor::atWordEnd() const
    {
        if (_p == _end) return true;
        const char c = *_p;
        return IsBlank(c) || c == '\n' || (c == '#' && _options.hashComments) ||
               (c == '\\' && _options.backslashJoinsLines && joinedLineStart(_p));
    }

    bool TextCursor::real(double& value)
    {
        skipBlanks();
        _wordStart = _p;
        const auto [next, error] = std::from_chars(SkipPlus(_p, _end), _end, value);
        if (error != std::errc()) return false;
        // The cursor moves even if the result is then false: for "1.5x" it stops at the x. When
        // nothing could be parsed it stays at the start of the word.
        _p = next;
        return std::isfinite(value) && atWordEnd();
    }

    bool TextCursor::integerHere(long long& value)
    {
        // Decimal digits by hand: the indices of a face are most of an OBJ file, and this is
        // several times quicker than the general std::from_chars.
        _wordStart = _p;
        const char* p = _p;
        bool negative = false;
        if (p != _end && (*p == '-' || *p == '+')) negative = *p++ == '-';
        const char* digits = p;
        unsigned long long magnitude = 0;
        constexpr unsigned long long limit = 1ull << 63; // |LLONG_MIN|
        while (p != _end && unsigned(*p - '0') < 10)
        {
            // Nineteen digits cannot overflow the unsigned sum; the limit is checked after.
            if (p - digits == 19) return false;
            magnitude = magnitude * 10 + unsigned(*p++ - '0');
        }
        if (p == digits || magnitude > limit || (!negative && magnitude == limit)) return false;
        // Subtracting from zero in unsigned arithmetic wraps, so the magnitude 9223372036854775808
        // becomes LLONG_MIN without the overflow that negating a signed value would cause.
        value = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
        _p = p;
        return true;
    }

    // Cut after 32 characters. Unlike word(), it does not stop at a comment sign or at a joining
    // backslash.
    std::string_view TextCursor::lastWord() const
    {
        if (!_wordStart) return {};
        const char* end = _wordStart;
        while (end != _end && end - _wordStart < 32 && !IsBlank(*end) && *end != '\n') ++end;
        return {_wordStart, std::size_t(end - _wordStart)};
    }
} // namespace Quor
