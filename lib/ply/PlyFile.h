// PlyFile: a streaming reader for PLY polygon files (ASCII, binary big- and little-endian).
//
// The header is parsed into element and property descriptions. The caller then asks for the
// properties it wants, giving for each the type in memory and a byte offset in a record of its
// own, and reads the instances of each element in file order, one record per instance. Values
// are converted from the file's type to the requested one; unrequested properties are read past
// or, on request, kept in malloc'd blocks laid out by set_other_properties. List items go to a
// malloc'd array whose pointer lands in the record; the receiver releases it with free.
//
// The file is read strictly front to back: all instances of one element, elements in header
// order, no seeking. Binary data is read ahead in blocks and converted from memory. Counts in the
// data (instances, list items) are checked against the bytes left in the file before anything is
// allocated for them; where the size is unknown (a pipe), storage grows with the data that
// arrives instead. A block of unrequested values is zeroed when it is made, and every array is
// stored where its owner finds it the moment it is allocated, so that an error thrown
// mid-instance leaves storage that the owner (the record's receiver, or the PlyOtherElement and
// with it the PlyFile) can release. Destructors release and close; they never throw. One PlyFile
// must be used by one thread at a time.
//
// Failures: an invalid header makes open_for_reading return nothing; malformed data, bad types
// and counts that cannot fit are thrown as "[ERROR]" Quor::Exceptions; a count word that is not
// a number as an "[EXCEPTION]".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace Quor
{
    using PlyTypeId = int;
    using PlyFormat = int;

    enum : PlyTypeId
    {
        PLY_START_TYPE = 0, // invalid
        PLY_CHAR = 1,
        PLY_SHORT = 2,
        PLY_INT = 3,
        PLY_LONGLONG = 4,
        PLY_UCHAR = 5,
        PLY_USHORT = 6,
        PLY_UINT = 7,
        PLY_ULONGLONG = 8,
        PLY_FLOAT = 9,
        PLY_DOUBLE = 10,
        PLY_INT_8 = 11,
        PLY_UINT_8 = 12,
        PLY_INT_16 = 13,
        PLY_UINT_16 = 14,
        PLY_INT_32 = 15,
        PLY_UINT_32 = 16,
        PLY_INT_64 = 17,
        PLY_UINT_64 = 18,
        PLY_FLOAT_32 = 19,
        PLY_FLOAT_64 = 20,
        PLY_END_TYPE = 21
    };

    enum : PlyFormat
    {
        PLY_ASCII = 1,
        PLY_BINARY_BE = 2,
        PLY_BINARY_LE = 3
    };

    // Byte size of a type id; 0 for the invalid id and for anything outside 0 ... 20.
    int PlyTypeSize(PlyTypeId type);
    // The format whose byte order is the machine's own.
    PlyFormat PlyNativeFormat();

    struct PlyProperty
    {
        std::string name;
        PlyTypeId type_in_file = 0;
        PlyTypeId type_in_memory = 0;
        int offset = 0; // scalar: the value; list: the item-array pointer
        int is_list = 0;
        PlyTypeId count_type_in_file = 0;
        PlyTypeId count_type_in_memory = 0;
        int count_offset = 0;
    };

    struct PlyPropertyEntry
    {
        PlyProperty prop;
        bool store = false; // set once the caller has asked for the property
    };

    struct PlyElement
    {
        std::string name;
        std::size_t count = 0;
        std::vector<PlyPropertyEntry> entries;
        int other_offset = -1; // where the pointer to the block of unrequested values goes; -1: none
        int other_size = 0;
    };

    // Layout of an element's unrequested properties inside one block.
    struct PlyOtherProperties
    {
        int block_size = 0;
        std::vector<PlyProperty> properties;
    };

    // An element read into generic storage. Owns its blocks and the list arrays inside them.
    struct PlyOtherElement
    {
        std::string name;
        std::vector<void*> instances; // one block per instance, null where none was made; empty for
                                      // an element without properties, which has nothing to keep
        PlyOtherProperties other_props;

        PlyOtherElement() = default;
        PlyOtherElement(const PlyOtherElement&) = delete;
        PlyOtherElement& operator=(const PlyOtherElement&) = delete;
        ~PlyOtherElement();
    };

    class PlyFile
    {
    public:
        // Appends ".ply" unless the name already ends in it (case-sensitive), opens the file and
        // parses the header. Returns nothing when the file cannot be opened or the header is
        // invalid, leaving the outputs unchanged.
        static std::unique_ptr<PlyFile> open_for_reading(const std::string& fileName,
                                                         std::vector<std::string>& elementNames, int& format,
                                                         float& version);

        // The first of ids 1 ... 20 whose header name equals `name` exactly, else 0.
        static PlyTypeId type_from_name(const std::string& name);

        ~PlyFile();
        PlyFile(const PlyFile&) = delete;
        PlyFile& operator=(const PlyFile&) = delete;

        // Copies of the element's property descriptions in header order, and its instance count.
        // An unknown element gives an empty list and leaves `count` unchanged.
        std::vector<PlyProperty> describe_element(const std::string& elemName, std::size_t& count) const;

        // Makes the element current and fills the first property of that name with the caller's
        // type in memory, offset, count type in memory and count offset. The file's header keeps
        // deciding the types in the file and whether the property is a list.
        bool request_property(const std::string& elemName, const PlyProperty& prop);

        // Throws an error when the element's declared instances cannot fit
        // in the bytes left in the file. Call before allocating per-instance storage. Returns
        // false when the count could not be checked (the stream's size is unknown, as for a pipe):
        // storage for the instances should then grow with the instances read.
        bool check_element_count(const std::string& elemName);

        // Read the next instance of the current element into `record`; the first for ASCII files,
        // the second for binary ones.
        void _ascii_get_element(void* record);
        void _binary_get_element(void* record);

        // Lays out the element's unrequested properties (largest first, see the source) and makes
        // the element current. Warns and returns false for an unknown element.
        bool set_other_properties(const std::string& elemName, PlyOtherProperties& other);

        // Reads `count` instances of the element into a new entry of other_elements.
        std::list<PlyOtherElement>& get_other_element(const std::string& elemName, std::size_t count);

        // Binary data is read ahead in blocks of this many bytes (default 64 KiB); 0 reads each
        // item with a call of its own on the stream. Set before the first binary instance.
        void set_read_block_bytes(std::size_t bytes);

        PlyFormat format = 0;
        float version = 1.0f;
        std::vector<PlyElement> elements;
        std::vector<std::string> comments;
        std::vector<std::string> object_info;
        std::list<PlyOtherElement> other_elements;

    private:
        // Converts one item from the file's bytes to the type in memory.
        using _Converter = void (*)(const unsigned char* bytes, unsigned char* dest);

        // How one property of the element being read is handled, worked out once per element.
        struct _Step
        {
            const PlyProperty* prop = nullptr;
            int where = 0;                     // 0: read and dropped, 1: the record, 2: the block
            std::size_t size = 0;              // file bytes of the scalar or of one list item
            std::size_t countSize = 0;         // file bytes of a list's count
            _Converter convert = nullptr;      // null where a type is invalid: the generic path reports it
            _Converter convertCount = nullptr; // likewise for the count
            int (*countValue)(const unsigned char*) = nullptr; // a list's count as int
        };

        explicit PlyFile(std::FILE* file);

        bool parse_header();
        bool read_line_words();
        bool parse_element_line();
        bool parse_property_line();
        PlyElement* element_by_name(const std::string& name);
        const PlyElement* element_by_name(const std::string& name) const;

        unsigned char* _begin_instance(const char* function, void* record);
        void _build_plan();
        const char* _next_word();
        const unsigned char* _item_bytes(PlyTypeId type);
        void _store_binary(_Converter convert, PlyTypeId typeInFile, PlyTypeId typeInMemory, const unsigned char* bytes,
                           unsigned char* dest) const;

        // Binary input: the next `n` bytes, or null at the end of the data. The bytes stay valid
        // until the next call.
        const unsigned char* _binary_bytes(std::size_t n);
        const unsigned char* _refill(std::size_t n);
        std::uint64_t _bytes_left() const;
        bool _check_count(const PlyElement& element, std::uint64_t count);

        std::FILE* _file = nullptr;
        PlyElement* _current = nullptr;
        std::uint64_t _fileSize = UINT64_MAX; // UINT64_MAX when the stream's size is unknown

        // The last line read, with tabs, carriage returns and the newline turned into blanks, its
        // cleaned copy (ending before the newline), and the words of the line.
        char _line[4096] = {};
        char _cleaned[4096] = {};
        std::vector<char*> _words; // point into _line
        std::size_t _nextWord = 0;

        // Read-ahead for binary data: unread bytes are [_bufferPos, _bufferEnd).
        std::vector<unsigned char> _buffer;
        std::size_t _bufferPos = 0, _bufferEnd = 0;
        std::size_t _blockBytes = 1 << 16;
        std::uint64_t _streamPos = 0; // file offset just past the bytes taken from the stream
        bool _swapBytes = false;

        std::vector<_Step> _plan;
        const PlyElement* _planElement = nullptr; // the element _plan was made for; null: make it anew
        std::size_t _fixedBytes = 0;              // one instance's bytes when all are scalars of valid types, else 0
    };
} // namespace Quor
