/*
 * Reads ASCII and binary PLY files into records whose layout the caller chooses.
 * open_for_reading() parses the header; request_property() or set_other_properties() then selects
 * an element and says where its values go, and each call of a get-element method reads that
 * element's next instance. Elements have to be read in the header's order and to their full count,
 * because the stream position alone decides what comes next. Binary reads share a buffer and a
 * plan of conversions that is rebuilt after each new selection, while ASCII reads take one line
 * per instance.
 */
#include "lib/ply/PlyFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

#include "lib/core/Messages.h"

namespace Quor
{
    namespace
    {
        // This table and TypeNames are both indexed by PlyTypeId, so a new type needs an entry at
        // the same place in each, and in the alias table of Canonical(). The size 0 at index 0 is
        // what marks a type as unreadable further down.
        constexpr int TypeSizes[] = {0, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
        const char* const TypeNames[] = {"invalid", "char",      "short",  "int",    "longlong", "uchar",   "ushort",
                                         "uint",    "ulonglong", "float",  "double", "int8",     "uint8",   "int16",
                                         "uint16",  "int32",     "uint32", "int64",  "uint64",   "float32", "float64"};

        // Rounding toward zero, with the lowest value standing for anything out of range or NaN.
        int TruncateToInt(double d) { return d > -2147483649.0 && d < 2147483648.0 ? int(d) : INT_MIN; }
        // The upper test is a strict one against 2^63, because LLONG_MAX itself has no double and
        // would round up to that value. NaN fails both comparisons and so ends at LLONG_MIN.
        long long TruncateToLongLong(double d)
        {
            return d >= -9223372036854775808.0 && d < 9223372036854775808.0 ? (long long)d : LLONG_MIN;
        }

        // Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1 and 4294967296
        // becomes 0.
        int Low32(std::uint64_t v) { return int(std::uint32_t(v)); }
    } // namespace

    // Gives 0 for an id outside the table, so callers can test the size instead of the range.
    int PlyTypeSize(PlyTypeId type) { return type >= 0 && type < PLY_END_TYPE ? TypeSizes[type] : 0; }

    PlyTypeId PlyFile::type_from_name(const std::string& name)
    {
        // Starts after entry 0, so that the word "invalid" in a header is not taken for a type
        // name. An unknown name does not fail here: the header still parses, and the error comes
        // when an item of that type is read.
        for (PlyTypeId t = PLY_CHAR; t < PLY_END_TYPE; t++)
            if (name == TypeNames[t]) return t;
        return PLY_START_TYPE;
    }

    PlyFormat PlyNativeFormat() { return std::endian::native == std::endian::little ? PLY_BINARY_LE : PLY_BINARY_BE; }

    // Frees the lists before the block, since the pointers to them lie inside it at the offsets
    // that set_other_properties() assigned. Null blocks are slots whose instance was never read.
    // In a block cut short by an error the remaining list pointers are still zero, which free()
    // ignores.
    PlyOtherElement::~PlyOtherElement()
    {
        for (void* block : instances)
        {
            if (!block) continue;
            for (const PlyProperty& p : other_props.properties)
                if (p.is_list)
                {
                    void* items = nullptr;
                    std::memcpy(&items, static_cast<unsigned char*>(block) + p.offset, sizeof items);
                    std::free(items);
                }
            std::free(block);
        }
    }

    PlyFile::PlyFile(std::FILE* file) : _file(file) {}

    PlyFile::~PlyFile()
    {
        if (_file) std::fclose(_file);
    }

    std::unique_ptr<PlyFile> PlyFile::open_for_reading(const std::string& fileName,
                                                       std::vector<std::string>& elementNames, int& format,
                                                       float& version)
    {
        std::string name = fileName;
        // The comparison is case-sensitive: "a.ply" stays as it is, "a" becomes "a.ply" and
        // "a.PLY" becomes "a.PLY.ply".
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ply") != 0) name += ".ply";

        // The stream closes itself until the reader owns it, also when making the reader throws.
        struct Closer
        {
            void operator()(std::FILE* f) const { std::fclose(f); }
        };
        std::unique_ptr<std::FILE, Closer> opened(std::fopen(name.c_str(), "rb"));
        if (!opened) return nullptr;
        std::unique_ptr<PlyFile> ply(new PlyFile(opened.get()));
        std::FILE* const file = opened.release();
        if (!ply->parse_header()) return nullptr;

        // Only a regular file has a size that can bound the counts. For a pipe _fileSize keeps its
        // initial value, and the checks further down take UINT64_MAX to mean unknown.
        struct stat info;
        if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) ply->_fileSize = std::uint64_t(info.st_size);
        // Asked for after the header has been parsed, so this is the offset of the first data
        // byte. From here on _refill() adds what it fetches. A stream without a position starts at
        // 0.
        const off_t position = ftello(file);
        ply->_streamPos = position < 0 ? 0 : std::uint64_t(position);
        ply->_swapBytes = ply->format != PLY_ASCII && ply->format != PlyNativeFormat();

        elementNames.resize(ply->elements.size());
        for (std::size_t i = 0; i < ply->elements.size(); i++) elementNames[i] = ply->elements[i].name;
        format = ply->format;
        version = ply->version;
        return ply;
    }

    // Fills _words with pointers into _line, so they hold only until the next call. _cleaned is
    // written index for index beside it and is not split, which lets parse_header() find a
    // comment's text at the same offset. False means the end of the stream; a blank line gives
    // true with no words.
    bool PlyFile::read_line_words()
    {
        _words.clear();
        _nextWord = 0;
        if (!std::fgets(_line, sizeof _line, _file))
        {
            _line[0] = _cleaned[0] = '\0';
            return false;
        }

        // Tabs and carriage returns separate words like blanks; the cleaned copy stops at the newline.
        std::size_t i = 0;
        bool newline = false;
        for (; _line[i]; i++)
        {
            const char c = _line[i];
            if (c == '\t' || c == '\r')
                _line[i] = _cleaned[i] = ' ';
            else if (c == '\n')
            {
                // In _line the newline turns into a blank, so the last word ends like the others.
                _line[i] = ' ';
                _cleaned[i] = '\0';
                newline = true;
                break;
            }
            else
                _cleaned[i] = c;
        }
        if (!newline) _cleaned[i] = '\0';

        // Split in place: each word ends at the next blank, which becomes its terminator.
        char* p = _line;
        // For "element face 2" the words start at offsets 0, 8 and 13, and the blanks at 7, 12 and
        // 14 become terminators.
        while (*p)
        {
            while (*p == ' ') p++;
            if (!*p) break;
            _words.push_back(p);
            while (*p && *p != ' ') p++;
            if (*p) *p++ = '\0';
        }
        return true;
    }

    // False means that this is not a usable PLY header, and open_for_reading() turns it into a
    // null result; an unreadable element count throws instead. The loop ends at end_header, at a
    // blank line or at the end of the stream, and lines with an unknown keyword are passed over.
    bool PlyFile::parse_header()
    {
        if (!read_line_words() || _words.empty() || std::strcmp(_words[0], "ply") != 0) return false;

        bool haveFormat = false;
        while (read_line_words() && !_words.empty())
        {
            const char* key = _words[0];
            if (!std::strcmp(key, "format"))
            {
                if (_words.size() != 3) return false;
                if (!std::strcmp(_words[1], "ascii"))
                    format = PLY_ASCII;
                else if (!std::strcmp(_words[1], "binary_big_endian"))
                    format = PLY_BINARY_BE;
                else if (!std::strcmp(_words[1], "binary_little_endian"))
                    format = PLY_BINARY_LE;
                else
                    return false;
                version = float(std::atof(_words[2]));
                haveFormat = true;
            }
            else if (!std::strcmp(key, "element"))
            {
                if (!parse_element_line()) return false;
            }
            else if (!std::strcmp(key, "property"))
            {
                if (!parse_property_line()) return false;
            }
            else if (!std::strcmp(key, "comment") || !std::strcmp(key, "obj_info"))
            {
                // The text after the keyword and the blanks that follow it, from the cleaned copy.
                const char* text = _cleaned + (key - _line) + std::strlen(key);
                while (*text == ' ') text++;
                (key[0] == 'c' ? comments : object_info).emplace_back(text);
            }
            else if (!std::strcmp(key, "end_header"))
                break;
        }
        // Without a format line the data's layout is unknown.
        if (!haveFormat) return false;

        // The state in which instances are read and dropped: no property is stored, and the offset
        // -1 says that no block is kept for the unrequested ones. The selecting calls change it
        // from here.
        for (PlyElement& e : elements)
        {
            for (PlyPropertyEntry& entry : e.entries) entry.store = false;
            e.other_offset = -1;
        }
        return true;
    }

    bool PlyFile::parse_element_line()
    {
        if (_words.size() < 3) return false;
        PlyElement element;
        element.name = _words[1];
        const std::string word = _words[2];
        try
        {
            // The count is only a claim at this point and sizes nothing. _check_count() later
            // compares it with the bytes that the file has left.
            element.count = std::stoull(word);
        }
        catch (const std::invalid_argument&)
        {
            throw QUOR_EXCEPTION("PlyFile::parse_element_line", "Count of element '", element.name,
                                 "' is not a number: ", word);
        }
        catch (const std::out_of_range&)
        {
            throw QUOR_EXCEPTION("PlyFile::parse_element_line", "Count of element '", element.name,
                                 "' is out of range: ", word);
        }
        elements.push_back(std::move(element));
        return true;
    }

    // A property belongs to the element declared last, so one that comes before any element line
    // is refused. In "property list uchar int vertex_indices" words 2, 3 and 4 are the count type,
    // the item type and the name. Only the file types are set here; the types in memory come with
    // the selection.
    bool PlyFile::parse_property_line()
    {
        if (elements.empty()) return false;
        PlyPropertyEntry entry;
        PlyProperty& p = entry.prop;
        if (_words.size() >= 2 && !std::strcmp(_words[1], "list"))
        {
            if (_words.size() < 5) return false;
            p.is_list = 1;
            p.count_type_in_file = type_from_name(_words[2]);
            p.type_in_file = type_from_name(_words[3]);
            p.name = _words[4];
        }
        else
        {
            if (_words.size() < 3) return false;
            p.type_in_file = type_from_name(_words[1]);
            p.name = _words[2];
        }
        elements.back().entries.push_back(std::move(entry));
        return true;
    }

    // The first element of the name wins. The pointer goes into the elements vector, which grows
    // only while the header is parsed; that is why _current and _planElement can hold on to it
    // afterwards.
    PlyElement* PlyFile::element_by_name(const std::string& name)
    {
        for (PlyElement& e : elements)
            if (e.name == name) return &e;
        return nullptr;
    }

    const PlyElement* PlyFile::element_by_name(const std::string& name) const
    {
        for (const PlyElement& e : elements)
            if (e.name == name) return &e;
        return nullptr;
    }

    // An unknown name gives an empty list and leaves count as it was, so the caller has to
    // initialise it. The properties are copies in file order.
    std::vector<PlyProperty> PlyFile::describe_element(const std::string& elemName, std::size_t& count) const
    {
        std::vector<PlyProperty> props;
        const PlyElement* e = element_by_name(elemName);
        if (!e) return props;
        count = e->count;
        props.reserve(e->entries.size());
        for (const PlyPropertyEntry& entry : e->entries) props.push_back(entry.prop);
        return props;
    }

    // Selects the element for the following reads even when it lacks the property. Only the memory
    // side of the entry is overwritten. Whether it is a list stays as the header says, so a caller
    // that expects a list must check that with describe_element() first. Clearing _planElement
    // makes the next binary read rebuild its plan, which would otherwise keep the old destinations
    // and conversions.
    bool PlyFile::request_property(const std::string& elemName, const PlyProperty& prop)
    {
        PlyElement* e = element_by_name(elemName);
        if (!e) return false;
        _current = e;
        _planElement = nullptr;
        for (PlyPropertyEntry& entry : e->entries)
            if (entry.prop.name == prop.name)
            {
                entry.prop.type_in_memory = prop.type_in_memory;
                entry.prop.offset = prop.offset;
                entry.prop.count_type_in_memory = prop.count_type_in_memory;
                entry.prop.count_offset = prop.count_offset;
                entry.store = true;
                return true;
            }
        return false;
    }

    // _streamPos counts the bytes fetched, some of which may still wait in the buffer, so those
    // are taken off again: with 4096 fetched and 96 unread the reader stands at 4000. ASCII lines
    // bypass that buffer, so there the stream itself is asked.
    std::uint64_t PlyFile::_bytes_left() const
    {
        if (_fileSize == UINT64_MAX) return UINT64_MAX;
        std::uint64_t position;
        if (format == PLY_ASCII)
        {
            const off_t at = ftello(_file);
            position = at < 0 ? 0 : std::uint64_t(at);
        }
        else
            position = _streamPos - (_bufferEnd - _bufferPos);
        return _fileSize > position ? _fileSize - position : 0;
    }

    // True says that the count was found possible, or that the element has nothing to read, and
    // the caller may allocate for it at once. False says that the size of the stream is unknown
    // and lists should grow with the data. An impossible count throws.
    bool PlyFile::_check_count(const PlyElement& element, std::uint64_t count)
    {
        // The fewest bytes one instance can occupy: a line with a word in ASCII, the scalars and
        // list counts in binary.
        std::uint64_t minBytes = 1;
        if (format != PLY_ASCII)
        {
            // A vertex of three floats takes 12 bytes, so 1200 bytes left admit at most 100
            // instances. A list adds just its count, because it may be empty.
            minBytes = 0;
            for (const PlyPropertyEntry& entry : element.entries)
                minBytes += PlyTypeSize(entry.prop.is_list ? entry.prop.count_type_in_file : entry.prop.type_in_file);
            if (element.entries.empty()) return true; // nothing is read per instance
            // Properties of invalid type only: the first read fails. Each instance still counts
            // as a byte, so that nothing is allocated for more instances than the file could hold.
            minBytes = std::max<std::uint64_t>(minBytes, 1);
        }
        const std::uint64_t left = _bytes_left();
        if (left == UINT64_MAX) return false;
        // Divides instead of multiplying, since count * minBytes could wrap around for a count
        // near 2^64 and pass.
        if (count > left / minBytes)
            QUOR_ERROR("PlyFile::check_element_count", "Element '", element.name, "' declares ", count,
                       " instances, more than the ", left, " bytes left in the file can hold");
        return true;
    }

    bool PlyFile::check_element_count(const std::string& elemName)
    {
        const PlyElement* e = element_by_name(elemName);
        // An element that the header does not have needs no storage, so it passes as checked.
        return e ? _check_count(*e, e->count) : true;
    }

    // With 0 there is no read-ahead: each fetch asks the stream for the missing bytes of one item
    // and nothing beyond. Bytes already in the buffer are still used up first.
    void PlyFile::set_read_block_bytes(std::size_t bytes) { _blockBytes = bytes; }

    // Called when fewer than n unread bytes are buffered. Returns n contiguous bytes, or null when
    // the stream ends before them. The pointer holds only until the next fetch, which may
    // overwrite or reallocate the buffer.
    const unsigned char* PlyFile::_refill(std::size_t n)
    {
        const std::size_t have = _bufferEnd - _bufferPos;
        if (_blockBytes == 0 && have == 0)
        {
            // One read call for this item alone.
            if (_buffer.size() < n) _buffer.resize(n);
            const std::size_t got = std::fread(_buffer.data(), 1, n, _file);
            _streamPos += got;
            // The buffer stays marked as empty, so the next request comes back here instead of
            // finding these bytes again.
            _bufferPos = _bufferEnd = 0;
            return got == n ? _buffer.data() : nullptr;
        }
        // A request larger than the block widens the buffer: with blocks of 4096 bytes, a list of
        // 10000 bytes gets 10000.
        const std::size_t capacity = std::max(_blockBytes, n);
        if (_buffer.size() < capacity) _buffer.resize(capacity);
        // Moving the unread tail to the front makes an item that straddles two fetches contiguous.
        // With 3 bytes left and n = 8 the new bytes go in from index 3. The ranges may overlap,
        // hence memmove.
        std::memmove(_buffer.data(), _buffer.data() + _bufferPos, have);
        _bufferPos = 0;
        _bufferEnd = have;
        while (_bufferEnd < n)
        {
            // Without read-ahead only the bytes missing from this item are asked for. Otherwise
            // the fetch fills the whole buffer.
            const std::size_t want = (_blockBytes == 0 ? n : capacity) - _bufferEnd;
            const std::size_t got = std::fread(_buffer.data() + _bufferEnd, 1, want, _file);
            _streamPos += got;
            _bufferEnd += got;
            if (got == 0) break;
        }
        if (_bufferEnd < n) return nullptr;
        _bufferPos = n;
        return _buffer.data();
    }

    // Hands out a pointer into the buffer without copying while the bytes are there. They count as
    // consumed at once, so a caller that drops a value has nothing more to do. The test subtracts
    // positions instead of adding n, which could overflow.
    inline const unsigned char* PlyFile::_binary_bytes(std::size_t n)
    {
        if (_bufferEnd - _bufferPos >= n)
        {
            const unsigned char* p = _buffer.data() + _bufferPos;
            _bufferPos += n;
            return p;
        }
        return _refill(n);
    }

    namespace
    {
        // One item in all the forms a store may need.
        struct Value
        {
            int i = 0;
            unsigned int u = 0;
            long long ll = 0;
            unsigned long long ull = 0;
            double d = 0;
        };

        // Fills every form of the value, so that store_item() can choose by the type in memory
        // alone, whatever the type in the file was.
        Value get_ascii_item(const char* word, PlyTypeId type)
        {
            Value v;
            switch (type)
            {
            case PLY_CHAR:
            case PLY_SHORT:
            case PLY_INT:
            case PLY_UCHAR:
            case PLY_USHORT:
            case PLY_INT_8:
            case PLY_UINT_8:
            case PLY_INT_16:
            case PLY_UINT_16:
            case PLY_INT_32:
            {
                const long n = std::strtol(word, nullptr, 10);
                // Values beyond the int range are clamped, not wrapped: 3000000000 becomes
                // 2147483647. The declared width is not applied here, so 300 in a uchar property
                // stays 300 until a narrower store cuts it.
                v.i = n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : int(n);
                v.u = unsigned(v.i);
                v.ll = v.i;
                v.ull = static_cast<unsigned long long>(v.ll);
                v.d = v.i;
                break;
            }
            case PLY_UINT:
            case PLY_UINT_32:
            {
                const long n = std::strtol(word, nullptr, 10);
                v.i = n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : int(n);
                v.u = unsigned(v.i);
                v.ll = v.u;
                v.ull = v.u;
                v.d = v.u;
                break;
            }
            case PLY_LONGLONG:
            case PLY_INT_64:
            case PLY_ULONGLONG:
            case PLY_UINT_64:
            {
                const bool isSigned = type == PLY_LONGLONG || type == PLY_INT_64;
                try
                {
                    if (isSigned)
                    {
                        v.ll = std::stoll(word);
                        v.ull = static_cast<unsigned long long>(v.ll);
                        v.d = double(v.ll);
                    }
                    else
                    {
                        v.ull = std::stoull(word);
                        v.ll = static_cast<long long>(v.ull);
                        v.d = double(v.ull);
                    }
                }
                catch (const std::invalid_argument&)
                {
                    throw QUOR_EXCEPTION("get_ascii_item", "Not a 64-bit integer: ", word);
                }
                catch (const std::out_of_range&)
                {
                    throw QUOR_EXCEPTION("get_ascii_item", "64-bit integer out of range: ", word);
                }
                // The 32-bit forms are the low half of the value: 5000000000 gives 705032704.
                v.i = Low32(v.ull);
                v.u = std::uint32_t(v.ull);
                break;
            }
            case PLY_FLOAT:
            case PLY_DOUBLE:
            case PLY_FLOAT_32:
            case PLY_FLOAT_64:
                v.d = std::atof(word);
                // The signed and unsigned 32-bit forms are derived separately. For 3000000000.0
                // the int form falls to INT_MIN, while the unsigned one, taken from the 64-bit
                // value, is still 3000000000.
                v.i = TruncateToInt(v.d);
                v.ll = TruncateToLongLong(v.d);
                v.u = std::uint32_t(std::uint64_t(v.ll));
                // Converting a double outside the range of the target type is undefined, so only
                // values that fit are converted directly. Negative ones go through the signed
                // form: -1.0 gives 18446744073709551615.
                v.ull = v.d >= 0 && v.d < 18446744073709551616.0 ? (unsigned long long)v.d
                                                                 : static_cast<unsigned long long>(v.ll);
                break;
            default:
                QUOR_ERROR("get_ascii_item", "Bad type: ", type);
            }
            return v;
        }

        // Expects the bytes in the machine's own order, so Load() or the loop in _store_binary()
        // has to swap them first. The items are copied out with memcpy. Inlining lets the switch
        // vanish where the type is a template argument, as in Convert().
        [[gnu::always_inline]] inline Value get_binary_item(const unsigned char* bytes, PlyTypeId type)
        {
            Value v;
            // For items of at most 32 bits, which the conversion to int keeps exactly.
            const auto signedForms = [&v](long long n)
            {
                v.i = int(n);
                v.u = unsigned(v.i);
                v.ll = n;
                v.ull = static_cast<unsigned long long>(n);
                v.d = double(n);
            };
            const auto realForms = [&v](double d)
            {
                v.d = d;
                v.i = TruncateToInt(d);
                v.ll = TruncateToLongLong(d);
                v.u = std::uint32_t(std::uint64_t(v.ll));
                v.ull = static_cast<unsigned long long>((long long)v.i);
            };
            switch (type)
            {
            case PLY_CHAR:
            case PLY_INT_8:
                signedForms(std::int8_t(bytes[0]));
                break;
            case PLY_SHORT:
            case PLY_INT_16:
            {
                std::int16_t n;
                std::memcpy(&n, bytes, sizeof n);
                signedForms(n);
                break;
            }
            case PLY_INT:
            case PLY_INT_32:
            {
                std::int32_t n;
                std::memcpy(&n, bytes, sizeof n);
                signedForms(n);
                break;
            }
            case PLY_UCHAR:
            case PLY_UINT_8:
                v.i = bytes[0];
                v.u = v.i;
                v.ll = v.i;
                v.ull = v.u;
                v.d = v.i;
                break;
            case PLY_USHORT:
            case PLY_UINT_16:
            {
                std::uint16_t n;
                std::memcpy(&n, bytes, sizeof n);
                v.i = n;
                v.u = n;
                v.ll = n;
                v.ull = n;
                v.d = n;
                break;
            }
            case PLY_UINT:
            case PLY_UINT_32:
            {
                std::uint32_t n;
                std::memcpy(&n, bytes, sizeof n);
                v.u = n;
                v.i = int(n);
                v.ll = v.i; // the top bit extends as a sign
                v.ull = static_cast<unsigned long long>(v.ll);
                v.d = n;
                break;
            }
            case PLY_LONGLONG:
            case PLY_INT_64:
            case PLY_ULONGLONG:
            case PLY_UINT_64:
            {
                std::uint64_t n;
                std::memcpy(&n, bytes, sizeof n);
                v.ull = n;
                v.ll = static_cast<long long>(n);
                v.i = Low32(n);
                v.u = std::uint32_t(n);
                // Signedness matters for the real form alone; the integer forms share their bits.
                // With all bits set, int64 gives -1.0 and uint64 about 1.8e19.
                v.d = type == PLY_LONGLONG || type == PLY_INT_64 ? double(v.ll) : double(n);
                break;
            }
            case PLY_FLOAT:
            case PLY_FLOAT_32:
            {
                float f;
                std::memcpy(&f, bytes, sizeof f);
                realForms(f);
                break;
            }
            case PLY_DOUBLE:
            case PLY_FLOAT_64:
            {
                double d;
                std::memcpy(&d, bytes, sizeof d);
                realForms(d);
                break;
            }
            default:
                QUOR_ERROR("get_binary_item", "Bad type: ", type);
            }
            return v;
        }

        // Writes exactly as many bytes as the type in memory has, and by copying, so dest needs no
        // alignment. Narrow integers keep the low bits: 300 stored as a uchar gives 44. Nothing is
        // clamped at this stage.
        [[gnu::always_inline]] inline void store_item(unsigned char* dest, PlyTypeId type, const Value& v)
        {
            switch (type)
            {
            case PLY_CHAR:
            case PLY_INT_8:
            case PLY_UCHAR:
            case PLY_UINT_8:
                // Both take the low byte; the int and unsigned forms share their bits.
                *dest = static_cast<unsigned char>(v.u);
                break;
            case PLY_SHORT:
            case PLY_INT_16:
            case PLY_USHORT:
            case PLY_UINT_16:
            {
                const std::uint16_t n = static_cast<std::uint16_t>(v.u);
                std::memcpy(dest, &n, sizeof n);
                break;
            }
            case PLY_INT:
            case PLY_INT_32:
                std::memcpy(dest, &v.i, sizeof v.i);
                break;
            case PLY_UINT:
            case PLY_UINT_32:
                std::memcpy(dest, &v.u, sizeof v.u);
                break;
            case PLY_LONGLONG:
            case PLY_INT_64:
                std::memcpy(dest, &v.ll, sizeof v.ll);
                break;
            case PLY_ULONGLONG:
            case PLY_UINT_64:
                std::memcpy(dest, &v.ull, sizeof v.ull);
                break;
            case PLY_FLOAT:
            case PLY_FLOAT_32:
            {
                const float f = float(v.d);
                std::memcpy(dest, &f, sizeof f);
                break;
            }
            case PLY_DOUBLE:
            case PLY_FLOAT_64:
                std::memcpy(dest, &v.d, sizeof v.d);
                break;
            default:
                QUOR_ERROR("store_item", "Bad type: ", type);
            }
        }

        // Brings one item into the machine's byte order. With Swap on a little-endian machine, the
        // file bytes 0, 0, 0, 5 become 5, 0, 0, 0, which reads as the int 5.
        template <int Size, bool Swap>
        [[gnu::always_inline]] inline void Load(const unsigned char* src, unsigned char* bytes)
        {
            if constexpr (Swap)
                for (int k = 0; k < Size; k++) bytes[k] = src[Size - 1 - k];
            else
                std::memcpy(bytes, src, Size);
        }

        // The generic conversion with both types fixed at compile time, so that only the form
        // the store needs is computed.
        template <PlyTypeId From, PlyTypeId To, bool Swap>
        void Convert(const unsigned char* src, unsigned char* dest)
        {
            // Eight bytes are enough for the largest entry of TypeSizes.
            unsigned char bytes[8];
            Load<TypeSizes[From], Swap>(src, bytes);
            store_item(dest, To, get_binary_item(bytes, From));
        }

        // Reduces a count of whatever type to an int. A uint count of 4294967295 comes out as -1,
        // which _binary_get_element() then refuses as negative.
        template <PlyTypeId From, bool Swap>
        int CountValue(const unsigned char* src)
        {
            unsigned char bytes[8];
            Load<TypeSizes[From], Swap>(src, bytes);
            return get_binary_item(bytes, From).i;
        }

        using Converter = void (*)(const unsigned char*, unsigned char*);
        using CountReader = int (*)(const unsigned char*);

        // Ids 11 ... 20 are ids 1 ... 10 under other names; 0 for anything invalid.
        PlyTypeId Canonical(PlyTypeId type)
        {
            // uint8 has id 12 and maps to 5, uchar. Folding the aliases leaves 10 * 10 conversions
            // per byte order to instantiate, where 20 * 20 would be needed without it.
            static const PlyTypeId alias[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 5, 2, 6, 3, 7, 4, 8, 9, 10};
            return type >= 0 && type < PLY_END_TYPE ? alias[type] : 0;
        }

        template <bool Swap, std::size_t... I>
        constexpr std::array<Converter, 100> ConverterTable(std::index_sequence<I...>)
        {
            return {&Convert<PlyTypeId(I / 10 + 1), PlyTypeId(I % 10 + 1), Swap>...};
        }

        template <bool Swap, std::size_t... I>
        constexpr std::array<CountReader, 10> CountTable(std::index_sequence<I...>)
        {
            return {&CountValue<PlyTypeId(I + 1), Swap>...};
        }

        // Null when either type is invalid. The plan may carry that null, because _store_binary()
        // then takes the generic path, which raises the error.
        Converter FindConverter(PlyTypeId from, PlyTypeId to, bool swap)
        {
            static constexpr std::array<Converter, 100> plain = ConverterTable<false>(std::make_index_sequence<100>());
            static constexpr std::array<Converter, 100> swapped = ConverterTable<true>(std::make_index_sequence<100>());
            const PlyTypeId f = Canonical(from), t = Canonical(to);
            if (!f || !t) return nullptr;
            return (swap ? swapped : plain)[std::size_t((f - 1) * 10 + (t - 1))];
        }

        // Null for an invalid count type. Such a step is still planned, and the read fails on it
        // before the function would be called.
        CountReader FindCountReader(PlyTypeId type, bool swap)
        {
            static constexpr std::array<CountReader, 10> plain = CountTable<false>(std::make_index_sequence<10>());
            static constexpr std::array<CountReader, 10> swapped = CountTable<true>(std::make_index_sequence<10>());
            const PlyTypeId t = Canonical(type);
            return t ? (swap ? swapped : plain)[std::size_t(t - 1)] : nullptr;
        }
    } // namespace

    // Gives the instance a block for its unrequested properties, or returns null when the element
    // keeps none. At least one byte is asked for, because calloc may answer a request for zero
    // bytes with null, which would look like a failure here.
    unsigned char* PlyFile::_begin_instance(const char* function, void* record)
    {
        PlyElement* e = _current;
        if (!e) QUOR_ERROR(function, "No element has been selected for reading");
        if (e->other_offset == -1) return nullptr;
        // Zeroed, so that the list pointers inside are null until their arrays exist: an instance
        // cut short by an error leaves a block that its owner can still release.
        auto* block = static_cast<unsigned char*>(std::calloc(std::size_t(std::max(e->other_size, 1)), 1));
        if (!block) QUOR_ERROR(function, "Cannot allocate ", e->other_size, " bytes for element '", e->name, "'");
        // The pointer goes into the record before anything is read, so whoever holds the record
        // can free the block even if the read throws.
        std::memcpy(static_cast<unsigned char*>(record) + e->other_offset, &block, sizeof block);
        return block;
    }

    // An instance may not run on to a second line, so a line with too few words is reported like a
    // file that ends too early.
    const char* PlyFile::_next_word()
    {
        if (_nextWord >= _words.size()) QUOR_ERROR("PlyFile::_ascii_get_element", "Unexpected end of file");
        return _words[_nextWord++];
    }

    // Reads one instance from one line, walking the properties in header order. A value goes to
    // the record if it was requested, otherwise to the block, and without a block it is parsed and
    // dropped, because its word has to be consumed all the same. Words after the last property are
    // ignored.
    void PlyFile::_ascii_get_element(void* record)
    {
        constexpr const char* function = "PlyFile::_ascii_get_element";
        unsigned char* const block = _begin_instance(function, record);
        unsigned char* const rec = static_cast<unsigned char*>(record);
        if (!read_line_words() || _words.empty()) QUOR_ERROR(function, "Unexpected end of file");

        for (const PlyPropertyEntry& entry : _current->entries)
        {
            const PlyProperty& p = entry.prop;
            unsigned char* const dest = entry.store ? rec : block;
            if (!p.is_list)
            {
                const Value v = get_ascii_item(_next_word(), p.type_in_file);
                if (dest) store_item(dest + p.offset, p.type_in_memory, v);
                continue;
            }

            const Value count = get_ascii_item(_next_word(), p.count_type_in_file);
            const int n = count.i;
            if (dest) store_item(dest + p.count_offset, p.count_type_in_memory, count);
            if (n < 0) QUOR_ERROR(function, "Negative list count ", n, " in property '", p.name, "'");
            if (n == 0)
            {
                // An empty list gets a null pointer in place of whatever the record held, so the
                // receiver can pass it to free() without looking at the count.
                if (dest) std::memset(dest + p.offset, 0, sizeof(void*));
                continue;
            }
            // Every item needs a word of its own on this line; checked before allocating.
            if (std::size_t(n) > _words.size() - _nextWord) QUOR_ERROR(function, "Unexpected end of file");

            unsigned char* items = nullptr;
            const std::size_t itemSize = std::size_t(PlyTypeSize(p.type_in_memory));
            if (dest)
            {
                // An invalid type in memory has size 0. Counting one byte per item keeps the
                // request above zero, and store_item() then throws at the first item.
                const std::size_t bytes = std::size_t(n) * std::max<std::size_t>(itemSize, 1);
                items = static_cast<unsigned char*>(std::malloc(bytes));
                if (!items) QUOR_ERROR(function, "Cannot allocate ", bytes, " bytes for list '", p.name, "'");
                // The record gets the array before its items are parsed. If a later word throws,
                // the array is reachable from the record and can be freed there.
                std::memcpy(dest + p.offset, &items, sizeof items);
            }
            for (int k = 0; k < n; k++)
            {
                const Value v = get_ascii_item(_next_word(), p.type_in_file);
                if (dest) store_item(items + std::size_t(k) * itemSize, p.type_in_memory, v);
            }
        }
    }

    // Fetches the bytes of one item and never returns null: an invalid type and a stream that ends
    // too early both throw. The pointer holds until the next fetch.
    const unsigned char* PlyFile::_item_bytes(PlyTypeId type)
    {
        if (type < 0 || type >= PLY_END_TYPE) QUOR_ERROR("get_binary_item", "Bad type: ", type);
        const std::size_t size = std::size_t(TypeSizes[type]);
        const unsigned char* bytes = size ? _binary_bytes(size) : nullptr;
        if (!bytes) QUOR_ERROR("get_binary_item", "fread() failed -- aborting.");
        return bytes;
    }

    // Stores one fetched item. A planned conversion has the byte order built in, while the
    // fallback swaps by hand. The bytes could only be fetched for a valid file type, so a null
    // convert means that the type in memory is the invalid one.
    void PlyFile::_store_binary(_Converter convert, PlyTypeId typeInFile, PlyTypeId typeInMemory,
                                const unsigned char* bytes, unsigned char* dest) const
    {
        if (convert)
        {
            convert(bytes, dest);
            return;
        }
        // An invalid type in memory: the generic path reports it.
        const std::size_t size = std::size_t(PlyTypeSize(typeInFile));
        unsigned char local[8];
        for (std::size_t k = 0; k < size; k++) local[k] = _swapBytes ? bytes[size - 1 - k] : bytes[k];
        store_item(dest, typeInMemory, get_binary_item(local, typeInFile));
    }

    // Works out once per selection what would otherwise be looked up for every instance:
    // destination, sizes and conversions. The steps point at the properties inside the element's
    // entries, so whatever changes those entries must also clear _planElement, as
    // request_property() and set_other_properties() do.
    void PlyFile::_build_plan()
    {
        const PlyElement* e = _current;
        _plan.clear();
        bool fixed = true;
        std::size_t total = 0;
        for (const PlyPropertyEntry& entry : e->entries)
        {
            const PlyProperty& p = entry.prop;
            _Step s;
            s.prop = &p;
            // An index into the dests array of _binary_get_element(): 1 is the caller's record, 2
            // the block of unrequested properties, and 0 drops the value.
            s.where = entry.store ? 1 : e->other_offset != -1 ? 2 : 0;
            s.size = std::size_t(PlyTypeSize(p.type_in_file));
            if (s.where) s.convert = FindConverter(p.type_in_file, p.type_in_memory, _swapBytes);
            if (p.is_list)
            {
                fixed = false;
                s.countSize = std::size_t(PlyTypeSize(p.count_type_in_file));
                s.countValue = FindCountReader(p.count_type_in_file, _swapBytes);
                if (s.where) s.convertCount = FindConverter(p.count_type_in_file, p.count_type_in_memory, _swapBytes);
            }
            else
            {
                fixed = fixed && s.size > 0;
                total += s.size;
            }
            _plan.push_back(s);
        }
        // 0 sends the reader to the item by item path: a list makes the length vary, and an
        // invalid type has to reach the check in _item_bytes(). Three floats and three uchars give
        // 3 * 4 + 3 * 1 = 15 bytes.
        _fixedBytes = fixed ? total : 0;
        _planElement = e;
    }

    // Reads one instance by following the plan. Depending on what is known in advance and on
    // whether read-ahead is on, the bytes come as one piece for the whole instance, one piece per
    // list, or item by item.
    void PlyFile::_binary_get_element(void* record)
    {
        constexpr const char* function = "PlyFile::_binary_get_element";
        unsigned char* const block = _begin_instance(function, record);
        if (_planElement != _current) _build_plan();
        // Indexed by the where of a step. Entry 2 is null only if the element keeps no block, and
        // then no step of the plan has 2.
        unsigned char* const dests[3] = {nullptr, static_cast<unsigned char*>(record), block};

        if (_fixedBytes && _blockBytes)
        {
            // The whole instance in one piece of the read-ahead buffer.
            const unsigned char* bytes = _binary_bytes(_fixedBytes);
            if (!bytes) QUOR_ERROR("get_binary_item", "fread() failed -- aborting.");
            // The pointer advances over dropped properties too; without that, the ones after them
            // would be read from the wrong place.
            for (const _Step& s : _plan)
            {
                if (s.where)
                    _store_binary(s.convert, s.prop->type_in_file, s.prop->type_in_memory, bytes,
                                  dests[s.where] + s.prop->offset);
                bytes += s.size;
            }
            return;
        }

        for (const _Step& s : _plan)
        {
            const PlyProperty& p = *s.prop;
            unsigned char* const dest = dests[s.where];
            if (!p.is_list)
            {
                const unsigned char* bytes = _item_bytes(p.type_in_file);
                if (dest) _store_binary(s.convert, p.type_in_file, p.type_in_memory, bytes, dest + p.offset);
                continue;
            }

            // The count's bytes are used before the next read replaces them.
            const unsigned char* countBytes = _item_bytes(p.count_type_in_file);
            // countValue is null for an invalid count type, but _item_bytes() has already thrown
            // for such a type.
            const int n = s.countValue(countBytes);
            if (dest)
                _store_binary(s.convertCount, p.count_type_in_file, p.count_type_in_memory, countBytes,
                              dest + p.count_offset);
            if (n < 0) QUOR_ERROR(function, "Negative list count ", n, " in property '", p.name, "'");
            if (n == 0)
            {
                if (dest) std::memset(dest + p.offset, 0, sizeof(void*));
                continue;
            }

            // The items must fit in the rest of the file before anything is allocated for them.
            const std::uint64_t fileBytes = std::uint64_t(n) * std::max<std::uint64_t>(s.size, 1);
            // Bytes that are already buffered prove that the list fits, so the file size matters
            // only for longer ones. _bytes_left() includes the buffered part, which makes the two
            // figures comparable.
            if (fileBytes > _bufferEnd - _bufferPos)
            {
                const std::uint64_t left = _bytes_left();
                if (left != UINT64_MAX && fileBytes > left)
                    QUOR_ERROR(function, "List '", p.name, "' counts ", n, " items, more than the ", left,
                               " bytes left in the file hold");
            }

            // Where the stream's size is unknown (a pipe), a list bigger than one block has an
            // unchecked count: its array then grows with the items that arrive, and they are
            // read one by one, so that memory follows the data and not the count.
            const bool unchecked =
                _fileSize == UINT64_MAX && fileBytes > std::max<std::uint64_t>(_blockBytes, _buffer.size());
            // The stride in memory, which can differ from s.size, the stride in the file: uchar
            // indices stored as int advance 1 byte there and 4 here.
            const std::size_t itemSize = std::size_t(PlyTypeSize(p.type_in_memory));
            const std::size_t slotSize = std::max<std::size_t>(itemSize, 1);
            // An unchecked list starts with at most 16384 slots and doubles when it is full,
            // without exceeding the count: 40000 items go through 16384, 32768 and 40000.
            std::size_t capacity = unchecked ? std::min<std::size_t>(std::size_t(n), 1 << 14) : std::size_t(n);
            unsigned char* items = nullptr;
            if (dest)
            {
                items = static_cast<unsigned char*>(std::malloc(capacity * slotSize));
                if (!items)
                    QUOR_ERROR(function, "Cannot allocate ", capacity * slotSize, " bytes for list '", p.name, "'");
                std::memcpy(dest + p.offset, &items, sizeof items);
            }
            // Items of an invalid file type have size 0 and go on to the loop below, where
            // _item_bytes() raises the error.
            if (_blockBytes && s.size && !unchecked)
            {
                // All items in one piece of the buffer.
                const unsigned char* bytes = _binary_bytes(std::size_t(fileBytes));
                if (!bytes) QUOR_ERROR("get_binary_item", "fread() failed -- aborting.");
                if (dest)
                    for (int k = 0; k < n; k++)
                        _store_binary(s.convert, p.type_in_file, p.type_in_memory, bytes + std::size_t(k) * s.size,
                                      items + std::size_t(k) * itemSize);
                continue;
            }
            for (int k = 0; k < n; k++)
            {
                // Fetched before dest is looked at, because a dropped list has to be consumed as
                // well.
                const unsigned char* bytes = _item_bytes(p.type_in_file);
                if (!dest) continue;
                // Reached by unchecked lists alone; for the others capacity equals n, which k
                // stays below.
                if (std::size_t(k) == capacity)
                {
                    // The record always holds the current array, so that its receiver frees it
                    // even when the growth fails.
                    capacity = std::min<std::size_t>(std::size_t(n), 2 * capacity);
                    void* grown = std::realloc(items, capacity * slotSize);
                    if (!grown)
                        QUOR_ERROR(function, "Cannot allocate ", capacity * slotSize, " bytes for list '", p.name, "'");
                    items = static_cast<unsigned char*>(grown);
                    std::memcpy(dest + p.offset, &items, sizeof items);
                }
                _store_binary(s.convert, p.type_in_file, p.type_in_memory, bytes, items + std::size_t(k) * itemSize);
            }
        }
    }

    // Arranges for the properties that were not requested to be kept in a separate block per
    // instance. Every request_property() call for the element has to come first, because the
    // layout takes in whatever is not marked for storing at this moment. It also selects the
    // element for the following reads.
    bool PlyFile::set_other_properties(const std::string& elemName, PlyOtherProperties& other)
    {
        PlyElement* e = element_by_name(elemName);
        if (!e)
        {
            QUOR_WARNING("PlyFile::set_other_properties", "Can't find element '", elemName, "'");
            return false;
        }
        _current = e;
        _planElement = nullptr;
        // The block's pointer goes to the very start of the record. get_other_element() passes the
        // address of a pointer slot as the record, so the slot itself receives it.
        e->other_offset = 0;

        // Biggest pieces first, so that no piece straddles an alignment boundary of its own size.
        int size = 0;
        // One pass per size. A list with a uchar count, a float and a double, in this order, end
        // up as: list pointer at 0, double at 8, float at 16 and count at 20, 21 bytes in all.
        for (int w = 8; w >= 1; w /= 2)
            for (PlyPropertyEntry& entry : e->entries)
            {
                if (entry.store) continue;
                PlyProperty& p = entry.prop;
                // The block keeps the file's own types, so the values pass through without a
                // change of range or precision.
                p.type_in_memory = p.type_in_file;
                p.count_type_in_memory = p.count_type_in_file;
                if (p.is_list)
                {
                    // The pointer to the items takes its place among the 8-byte pieces, whatever
                    // the items are. The count is placed in the pass for its own size, which can
                    // be this same one.
                    if (w == 8)
                    {
                        p.offset = size;
                        size += 8;
                    }
                    if (PlyTypeSize(p.count_type_in_file) == w)
                    {
                        p.count_offset = size;
                        size += w;
                    }
                }
                else if (PlyTypeSize(p.type_in_file) == w)
                {
                    p.offset = size;
                    size += w;
                }
            }

        e->other_size = size;
        other.block_size = size;
        other.properties.clear();
        // Copied only after the layout is done, so that the copies carry the final offsets. The
        // destructor of PlyOtherElement finds the list pointers through them.
        for (const PlyPropertyEntry& entry : e->entries)
            if (!entry.store) other.properties.push_back(entry.prop);
        // When everything was requested nothing is left to keep, and -1 spares _begin_instance()
        // an empty block for each instance.
        if (other.properties.empty()) e->other_offset = -1;
        return true;
    }

    // Reads count instances of an element that the caller has no layout for and keeps them in
    // other_elements. The element must be the next one in the stream. The result is the whole
    // list, including elements kept by earlier calls. The count is checked before an entry is
    // added, so an impossible one leaves the list as it was.
    std::list<PlyOtherElement>& PlyFile::get_other_element(const std::string& elemName, std::size_t count)
    {
        PlyElement* e = element_by_name(elemName);
        if (!e) QUOR_ERROR("PlyFile::get_other_element", "Can't find element '", elemName, "'");
        const bool checked = _check_count(*e, count);

        // Appending to a std::list does not move its elements, so references to entries kept
        // earlier stay valid.
        PlyOtherElement& other = other_elements.emplace_back();
        other.name = elemName;
        // Has to run before the first instance: it selects the element, and its offsets tell the
        // destructor how to release the instances if a later read throws.
        set_other_properties(elemName, other.other_props);
        if (e->entries.empty())
        {
            // Nothing to keep; ASCII instances still occupy a line each.
            void* unused = nullptr;
            // With no properties other_offset is back at -1, so the call reads its line and leaves
            // the pointer alone. A binary instance without properties has no bytes to skip.
            if (format == PLY_ASCII)
                for (std::size_t i = 0; i < count; i++) _ascii_get_element(&unused);
            return other_elements;
        }

        // A checked count gets its pointers at once. One that could not be checked (a pipe) gets
        // them as the instances are read, a step at a time, so that nothing is allocated ahead of
        // the data; the growth of the vector stays geometric.
        const std::size_t step = checked ? count : std::size_t(1) << 16;
        for (std::size_t i = 0; i < count; i++)
        {
            if (i == other.instances.size())
            {
                try
                {
                    // An unchecked count of 150000 gives sizes of 65536, 131072 and 150000. A
                    // checked one has step equal to count and is sized in one go. New slots are
                    // null, which the destructor skips if reading stops before they are filled.
                    other.instances.resize(count - i > step ? i + step : count, nullptr);
                }
                catch (const std::bad_alloc&)
                {
                    QUOR_ERROR("PlyFile::get_other_element", "Cannot allocate ", count, " instances of element '",
                               elemName, "'");
                }
            }
            if (format == PLY_ASCII)
                _ascii_get_element(&other.instances[i]);
            else
                _binary_get_element(&other.instances[i]);
        }
        return other_elements;
    }
} // namespace Quor
