/*
 * Reads a NRRD volume whose samples follow the text header or lie in one separate data file.
 * Parser turns the header into a map of fields, each with its line number for error messages, and
 * notes where attached data would start; readHeader must run before its other methods have
 * anything to give. ReadNRRD then checks the fields, builds the index-to-world matrix and the
 * shape from them, and works out the position of the samples. That position goes to ReadVoxels in
 * a VoxelSource.
 */
#include "lib/volume/NRRD.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "lib/volume/VoxelData.h"

namespace Quor
{
    namespace
    {
        const char* const Reader = "NRRDReader";
        // Bounds the memory spent on a file that never ends its header, such as one long line
        // without a newline.
        constexpr std::size_t MostHeaderBytes = std::size_t(1) << 20;

        using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

        std::string Trim(const std::string& text)
        {
            // The casts to unsigned char are needed because isspace is undefined for negative
            // values, which a plain char above 127 can have.
            std::size_t begin = 0, end = text.size();
            while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
            while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
            return text.substr(begin, end - begin);
        }

        std::vector<std::string> Words(const std::string& text)
        {
            std::vector<std::string> words;
            std::size_t i = 0;
            while (i < text.size())
            {
                while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
                std::size_t end = i;
                while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
                // After trailing blanks `end` equals `i` and nothing is added, so "64 64 " gives
                // two words and a blank text none.
                if (end > i) words.push_back(text.substr(i, end - i));
                i = end;
            }
            return words;
        }

        bool TypeOf(const std::string& name, VoxelType& type)
        {
            // Names must match exactly, case and inner blanks included. An unknown name returns
            // false and leaves `type` unset.
            static const std::map<std::string, VoxelType> types = {
                {"signed char", VoxelType::Int8},
                {"int8", VoxelType::Int8},
                {"int8_t", VoxelType::Int8},
                {"uchar", VoxelType::UInt8},
                {"unsigned char", VoxelType::UInt8},
                {"uint8", VoxelType::UInt8},
                {"uint8_t", VoxelType::UInt8},
                {"short", VoxelType::Int16},
                {"short int", VoxelType::Int16},
                {"signed short", VoxelType::Int16},
                {"signed short int", VoxelType::Int16},
                {"int16", VoxelType::Int16},
                {"int16_t", VoxelType::Int16},
                {"ushort", VoxelType::UInt16},
                {"unsigned short", VoxelType::UInt16},
                {"unsigned short int", VoxelType::UInt16},
                {"uint16", VoxelType::UInt16},
                {"uint16_t", VoxelType::UInt16},
                {"int", VoxelType::Int32},
                {"signed int", VoxelType::Int32},
                {"int32", VoxelType::Int32},
                {"int32_t", VoxelType::Int32},
                {"uint", VoxelType::UInt32},
                {"unsigned int", VoxelType::UInt32},
                {"uint32", VoxelType::UInt32},
                {"uint32_t", VoxelType::UInt32},
                {"longlong", VoxelType::Int64},
                {"long long", VoxelType::Int64},
                {"long long int", VoxelType::Int64},
                {"signed long long", VoxelType::Int64},
                {"signed long long int", VoxelType::Int64},
                {"int64", VoxelType::Int64},
                {"int64_t", VoxelType::Int64},
                {"ulonglong", VoxelType::UInt64},
                {"unsigned long long", VoxelType::UInt64},
                {"unsigned long long int", VoxelType::UInt64},
                {"uint64", VoxelType::UInt64},
                {"uint64_t", VoxelType::UInt64},
                {"float", VoxelType::Float32},
                {"double", VoxelType::Float64},
            };
            const auto found = types.find(name);
            if (found == types.end()) return false;
            type = found->second;
            return true;
        }

        // The header as fields, the line of each, and where attached data would start.
        struct Header
        {
            // Name to (value, line number), both texts trimmed. A field given twice keeps its last
            // value and line.
            std::map<std::string, std::pair<std::string, unsigned int>> fields;
            std::uint64_t dataOffset = 0;
            // Stays false when the file ends before a blank line; such a header must name a data
            // file.
            bool endedByBlankLine = false;
        };

        class Parser
        {
        public:
            explicit Parser(const std::string& path) : _path(path) {}

            [[noreturn]] void fail(const std::string& what) const { FailVolume(Reader, _path, what); }
            [[noreturn]] void failField(const std::string& field, const std::string& what) const
            {
                // The lookup throws std::out_of_range for a field the header lacks, so this is
                // only for fields known to be present.
                fail("line " + std::to_string(_header.fields.at(field).second) + ": " + field + ": " + what);
            }

            void readHeader()
            {
                File file(std::fopen(_path.c_str(), "rb"), std::fclose);
                if (!file) fail("Failed to open file for reading");
                std::string line;
                unsigned int lineNumber = 0;
                // Counts each byte taken from the file, newlines and carriage returns included, so
                // that it can serve as a file position afterwards.
                std::uint64_t offset = 0;
                for (;;)
                {
                    line.clear();
                    int c = 0;
                    bool ended = false;
                    while ((c = std::fgetc(file.get())) != EOF)
                    {
                        ++offset;
                        // Tested per byte and not per line, so that a single endless line is
                        // stopped too.
                        if (offset > MostHeaderBytes) fail("no end of the header in its first 1 MiB");
                        if (c == '\n')
                        {
                            ended = true;
                            break;
                        }
                        line.push_back(char(c));
                    }
                    // Nothing was read before the end of the file, so there is no line to handle.
                    // A last line without a newline is still parsed, and the loop then ends at the
                    // bottom.
                    if (!ended && line.empty()) break; // end of file
                    ++lineNumber;
                    // Removes the carriage return of a CRLF line end, which also lets a line
                    // holding only "\r" count as the blank one that ends the header.
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (lineNumber == 1)
                    {
                        // Exactly eight characters, the last a digit: NRRD0004 passes, NRRD00.04
                        // does not.
                        if (line.size() != 8 || line.compare(0, 7, "NRRD000") != 0 ||
                            !std::isdigit((unsigned char)line[7]))
                            fail("not a NRRD file (no NRRD000<n> magic line)");
                        continue;
                    }
                    if (line.empty())
                    {
                        // The newline of the blank line has already been counted, so `offset` now
                        // points at the first data byte.
                        _header.endedByBlankLine = true;
                        break;
                    }
                    if (line[0] == '#') continue;
                    const std::size_t colon = line.find(':');
                    if (colon == std::string::npos)
                        fail("line " + std::to_string(lineNumber) + " is not a field: " + line.substr(0, 80));
                    // Tested at the first colon only, so "note:=a: b" is skipped as a key-value
                    // pair and its later colon is not seen.
                    if (colon + 1 < line.size() && line[colon + 1] == '=') continue; // a key-value pair
                    _header.fields[Trim(line.substr(0, colon))] = {Trim(line.substr(colon + 1)), lineNumber};
                    if (!ended) break;
                }
                if (lineNumber == 0) fail("not a NRRD file (empty)");
                // If the blank line's newline is byte 120 of the file, counting from 1, this is
                // 120, the zero-based position of the data.
                _header.dataOffset = offset;
            }

            bool has(const std::string& field) const { return _header.fields.count(field) != 0; }
            // Throws std::out_of_range for a missing field. Callers test with has() first or use
            // required(), which reports the absence as an error in the file.
            const std::string& value(const std::string& field) const { return _header.fields.at(field).first; }
            const std::string& required(const std::string& field) const
            {
                if (!has(field)) fail("no \"" + field + "\" field");
                return value(field);
            }

            long long integer(const std::string& field, const std::string& text) const
            {
                char* end = nullptr;
                // strtoll sets errno on overflow but does not clear it on success, so an older
                // ERANGE would refuse a good number.
                errno = 0;
                const long long n = std::strtoll(text.c_str(), &end, 10);
                // The whole text must be used up: "12x" stops at the x and is refused. Empty text
                // is tested apart, since there strtoll stops at the terminating zero as it does
                // after a good number.
                if (text.empty() || *end != '\0' || errno == ERANGE) failField(field, "not an integer: " + text);
                return n;
            }

            double number(const std::string& field, const std::string& text) const
            {
                char* end = nullptr;
                // strtod takes "nan" and "inf" as well, and they pass. ReadNRRD relies on this for
                // `spacings`, where an axis with no finite spacing keeps the step 1.
                const double x = std::strtod(text.c_str(), &end);
                if (text.empty() || *end != '\0') failField(field, "not a number: " + text);
                return x;
            }

            // "(a,b,c)" as three numbers; "none" as nothing.
            std::vector<double> vector(const std::string& field, const std::string& text) const
            {
                // The empty result is the mark of a non-spatial axis; otherwise there are exactly
                // three numbers.
                if (text == "none") return {};
                if (text.size() < 2 || text.front() != '(' || text.back() != ')')
                    failField(field, "not a vector: " + text);
                std::vector<double> out;
                const std::string inside = text.substr(1, text.size() - 2);
                for (std::size_t begin = 0;;)
                {
                    const std::size_t comma = inside.find(',', begin);
                    // For the last piece `comma` is npos, and the huge count is cut by substr to
                    // what remains. An empty piece, as in "(1,2,)", reaches number() as empty text
                    // and is refused.
                    out.push_back(number(field, Trim(inside.substr(begin, comma - begin))));
                    if (comma == std::string::npos) break;
                    begin = comma + 1;
                }
                if (out.size() != 3) failField(field, "not a vector of 3 numbers: " + text);
                return out;
            }

            // The field's vectors: "(a,b,c)" pieces, blanks inside them allowed, and "none" words.
            std::vector<std::string> vectors(const std::string& field) const
            {
                // Splits "(1, 0, 0) none" into "(1, 0, 0)" and "none". Words() would not do, since
                // it breaks at the blanks inside the brackets.
                std::vector<std::string> out;
                const std::string& text = value(field);
                for (std::size_t i = 0; i < text.size();)
                {
                    if (std::isspace(static_cast<unsigned char>(text[i])))
                    {
                        ++i;
                        continue;
                    }
                    std::size_t end = text[i] == '(' ? text.find(')', i) : text.find_first_of(" \t", i);
                    // A bracket that is never closed takes the rest of the text, without the step
                    // past ")"; vector() then refuses the piece.
                    if (end == std::string::npos)
                        end = text.size();
                    else if (text[i] == '(')
                        ++end;
                    out.push_back(text.substr(i, end - i));
                    i = end;
                }
                return out;
            }

            const Header& header() const { return _header; }

        private:
            std::string _path;
            Header _header;
        };

        std::string Folder(const std::string& path)
        {
            // Keeps the slash, so a data file name can be appended directly: "scans/a.nhdr" gives
            // "scans/". A bare name gives an empty string, which leaves the data file relative to
            // the working directory.
            const std::size_t slash = path.find_last_of('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        }

        // The offset just past `lines` newlines from `offset`.
        std::uint64_t SkipLines(const std::string& path, std::uint64_t offset, long long lines)
        {
            // Newlines are counted in the file as stored, so for gzip data this happens before any
            // decompression. With zero lines the offset comes back unchanged.
            File file(std::fopen(path.c_str(), "rb"), std::fclose);
            if (!file || ::fseeko(file.get(), off_t(offset), SEEK_SET) != 0)
                FailVolume(Reader, path, "cannot open the data file");
            for (long long n = 0; n < lines;)
            {
                const int c = std::fgetc(file.get());
                if (c == EOF) FailVolume(Reader, path, "the data file ends within its skipped lines");
                // The newline itself is counted, so the result is the first byte of the next line.
                ++offset;
                if (c == '\n') ++n;
            }
            return offset;
        }
    } // namespace

    Volume ReadNRRD(const std::string& path)
    {
        Parser parser(path);
        parser.readHeader();

        VoxelType type;
        if (!TypeOf(parser.required("type"), type))
            parser.failField("type", "unsupported type " + parser.value("type"));
        // Only four-dimensional files with an axis of size 1 can be reduced to a volume; which
        // axis goes is settled once the directions are known.
        const long long dimension = parser.integer("dimension", parser.required("dimension"));
        if (dimension != 3 && dimension != 4) parser.failField("dimension", "only 3 (or 4 with one axis of size 1)");
        const std::vector<std::string> sizeWords = Words(parser.required("sizes"));
        if (sizeWords.size() != std::size_t(dimension))
            parser.failField("sizes",
                             std::to_string(sizeWords.size()) + " sizes for dimension " + std::to_string(dimension));
        std::vector<unsigned int> sizes;
        for (const std::string& word : sizeWords)
        {
            const long long n = parser.integer("sizes", word);
            // The range is tested on the 64-bit number, before the cast to unsigned could wrap it.
            if (n < 1 || n > (long long)UINT_MAX) parser.failField("sizes", "size out of range: " + word);
            sizes.push_back(unsigned(n));
        }

        const std::string encoding = parser.required("encoding");
        if (encoding != "raw" && encoding != "gzip" && encoding != "gz")
            parser.failField("encoding", "unsupported encoding " + encoding + " (raw and gzip are read)");
        bool bigEndian = false;
        // Single-byte voxels have no byte order, so `endian` is demanded only for wider types.
        if (VoxelTypeBytes(type) > 1)
        {
            const std::string& endian = parser.required("endian");
            if (endian != "little" && endian != "big") parser.failField("endian", "neither little nor big: " + endian);
            bigEndian = endian == "big";
        }

        // Space: its dimension, and whether it is one of the anatomical ones made RAS.
        Volume volume;
        // One sign per world coordinate, applied to directions and origin alike. It stays at 1
        // where the space is not anatomical.
        std::array<double, 3> flip{1, 1, 1};
        unsigned int spaceDimension = 0;
        if (parser.has("space"))
        {
            const std::string& space = parser.value("space");
            static const std::map<std::string, std::array<double, 3>> anatomical = {
                {"right-anterior-superior", {1, 1, 1}},   {"RAS", {1, 1, 1}},
                {"left-anterior-superior", {-1, 1, 1}},   {"LAS", {-1, 1, 1}},
                {"left-posterior-superior", {-1, -1, 1}}, {"LPS", {-1, -1, 1}},
            };
            // These spaces have no anatomical meaning to convert, so their coordinates are kept
            // unflipped and the frame carries the space's own name.
            static const char* const others[] = {"scanner-xyz", "3D-right-handed", "3D-left-handed"};
            const auto found = anatomical.find(space);
            if (found != anatomical.end())
            {
                // For LPS this is (-1, -1, 1): x and y change sign to become right and anterior, z
                // is superior already.
                flip = found->second;
                volume.frame = "RAS";
            }
            else if (std::find(std::begin(others), std::end(others), space) != std::end(others))
                volume.frame = space;
            else
                parser.failField("space", "unsupported space " + space + " (a 3-D space is needed)");
            spaceDimension = 3;
        }
        else if (parser.has("space dimension"))
        {
            if (parser.integer("space dimension", parser.value("space dimension")) != 3)
                parser.failField("space dimension", "only 3");
            spaceDimension = 3;
        }

        // Each axis's world step; "none" for a non-spatial axis.
        std::vector<std::vector<double>> directions;
        if (parser.has("space directions"))
        {
            // Without a space or a space dimension nothing says how many components a vector has.
            if (!spaceDimension) parser.failField("space directions", "given without a space");
            for (const std::string& text : parser.vectors("space directions"))
                directions.push_back(parser.vector("space directions", text));
            // The count includes "none" entries, so that directions[a] always belongs to sizes[a].
            if (directions.size() != std::size_t(dimension))
                parser.failField("space directions", std::to_string(directions.size()) + " vectors for dimension " +
                                                         std::to_string(dimension));
        }
        std::vector<double> spacings;
        // Directions already hold the steps in their lengths, so `spacings` is only read when
        // there are none.
        if (directions.empty() && parser.has("spacings"))
        {
            for (const std::string& word : Words(parser.value("spacings")))
                spacings.push_back(parser.number("spacings", word));
            if (spacings.size() != std::size_t(dimension))
                parser.failField("spacings", std::to_string(spacings.size()) + " spacings for dimension " +
                                                 std::to_string(dimension));
        }

        // A fourth axis of size 1 is dropped: its samples are laid out as if it were not there.
        std::size_t dropped = sizes.size();
        // Until an axis is chosen `dropped` equals the number of axes, an index the loop below
        // never reaches, so a 3-D file keeps all of its axes.
        if (dimension == 4)
        {
            // The axis marked "none" is the one to drop. If several are, the last is taken and the
            // loop below refuses the others.
            for (std::size_t a = 0; a < directions.size(); ++a)
                if (directions[a].empty()) dropped = a;
            // With no such mark the first axis goes if its size is 1, else the last: sizes 1 64 64
            // 30 drop axis 0, and 64 64 30 1 drop axis 3.
            if (dropped == sizes.size()) dropped = sizes[0] == 1 ? 0 : 3;
            if (sizes[dropped] != 1) parser.failField("sizes", "a 4-D volume needs an axis of size 1 to drop");
        }
        std::array<unsigned int, 3> res{};
        XForm<double, 4> m = XForm<double, 4>::Identity();
        // `a` walks the file's axes and `out` the axes kept. With sizes 1 64 64 30 and axis 0
        // dropped, file axis 1 fills res[0] and column 0 of the matrix, and res ends as 64, 64,
        // 30.
        for (std::size_t a = 0, out = 0; a < sizes.size(); ++a)
        {
            if (a == dropped) continue;
            res[out] = sizes[a];
            if (!directions.empty())
            {
                if (directions[a].empty()) parser.failField("space directions", "a spatial axis has none");
                // Each direction is a column, the world step for one index along the axis, and the
                // flip acts on its rows. In LPS a step (0.5, 0, 0) becomes (-0.5, 0, 0).
                for (unsigned int r = 0; r < 3; r++) m(r, out) = directions[a][r] * flip[r];
            }
            else if (!spacings.empty() && std::isfinite(spacings[a]))
                m(out, out) = spacings[a];
            ++out;
        }
        if (parser.has("space origin"))
        {
            // The origin gets the same signs as the directions, or the volume would be mirrored
            // away from its place: (10, 20, 30) in LPS becomes (-10, -20, 30).
            const std::vector<double> origin = parser.vector("space origin", parser.value("space origin"));
            // vector() accepts "none" and returns nothing for it, which would leave the loop below
            // reading past the end.
            if (origin.empty()) parser.failField("space origin", "none");
            for (unsigned int r = 0; r < 3; r++) m(r, 3) = origin[r] * flip[r];
        }
        if (parser.has("space units"))
        {
            // One unit per world axis, with its quotes removed.
            std::vector<std::string> units;
            for (const std::string& word : Words(parser.value("space units")))
                units.push_back(word.size() >= 2 && word.front() == '"' && word.back() == '"'
                                    ? word.substr(1, word.size() - 2)
                                    : word);
            // Starts false for an empty list, so that units[0] is not touched then. Three times
            // "mm" gives "mm"; differing units are joined with blanks, as in "mm mm um".
            bool same = !units.empty();
            for (const std::string& unit : units) same = same && unit == units[0];
            if (same)
                volume.units = units[0];
            else
                for (const std::string& unit : units) volume.units += (volume.units.empty() ? "" : " ") + unit;
        }
        volume.indexToWorld = m;
        // Computed from the finished matrix, so it covers directions, spacings and the default
        // step of 1 alike.
        volume.spacing = AxisSpacings(m);

        // Where the data is.
        VoxelSource source;
        source.reader = Reader;
        source.gzip = encoding != "raw";
        // Swapping is needed exactly when file and machine disagree: big-endian data on a
        // little-endian machine gives true.
        source.swapBytes = bigEndian != (std::endian::native == std::endian::big);
        std::string dataFile = path;
        // Assumes the data follows the header in this same file; a data file below replaces both
        // the path and the offset.
        std::uint64_t offset = parser.header().dataOffset;
        if (parser.has("data file") || parser.has("datafile"))
        {
            // Both spellings of the field are known, and "data file" wins if the header has both.
            const std::string name = parser.has("data file") ? parser.value("data file") : parser.value("datafile");
            // A blank in the name marks a numbered pattern of files, and LIST a list of names;
            // both spread the samples over several files.
            if (name.empty() || name.find(' ') != std::string::npos || name == "LIST")
                parser.failField(parser.has("data file") ? "data file" : "datafile",
                                 "only one data file is read: " + name);
            // A relative name is taken from the header's folder, not from the working directory.
            dataFile = name[0] == '/' ? name : Folder(path) + name;
            offset = 0;
            struct stat status;
            // Only a regular file: a device or a pipe could hand out bytes without end.
            if (::stat(dataFile.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                FailVolume(Reader, path, "cannot open the data file " + dataFile);
        }
        else if (!parser.header().endedByBlankLine)
            parser.fail("no data: the header neither ends with a blank line nor names a data file");
        // Lines are skipped first and bytes after them, so `byte skip` counts from where the
        // skipped lines end.
        if (parser.has("line skip"))
        {
            const long long lines = parser.integer("line skip", parser.value("line skip"));
            if (lines < 0) parser.failField("line skip", "negative");
            offset = SkipLines(dataFile, offset, lines);
        }
        long long byteSkip = 0;
        if (parser.has("byte skip"))
        {
            byteSkip = parser.integer("byte skip", parser.value("byte skip"));
            // -1 places the voxels by the file's end. With gzip the stored size does not tell
            // where the decompressed voxels begin, so it is refused there.
            if (byteSkip < -1 || (byteSkip == -1 && source.gzip))
                parser.failField("byte skip", "out of range: " + parser.value("byte skip"));
        }
        source.path = dataFile;
        if (byteSkip == -1)
        {
            // The voxels are the file's last bytes.
            struct stat status;
            if (::stat(dataFile.c_str(), &status) != 0) FailVolume(Reader, path, "cannot open the data file");
            // Three 32-bit sizes times up to 8 bytes can need 99 bits, so a 64-bit product could
            // wrap and slip past the comparison with the file size.
            const unsigned __int128 bytes = (unsigned __int128)(res[0]) * res[1] * res[2] * VoxelTypeBytes(type);
            if (bytes > (unsigned __int128)(status.st_size))
                FailVolume(Reader, dataFile,
                           "the file is shorter than its voxels (" + std::to_string(status.st_size) + " bytes)");
            // A 1000-byte file with 10 x 10 x 4 voxels of 2 bytes holds 800 bytes of samples, so
            // they start at 200. The offset found from the header or `line skip` is not used in
            // this case.
            source.fileOffset = std::uint64_t(status.st_size) - std::uint64_t(bytes);
        }
        else if (source.gzip)
        {
            // Two positions of different kinds: where the compressed stream starts in the file,
            // and how many decompressed bytes precede the voxels. For raw data both are plain file
            // bytes and are simply added.
            source.fileOffset = offset;
            source.skip = std::uint64_t(byteSkip);
        }
        else
            source.fileOffset = offset + std::uint64_t(byteSkip);
        // `res` no longer holds a dropped axis. Its size was 1, so the number and order of the
        // samples are the same without it.
        volume.voxels = ReadVoxels(source, type, res);
        return volume;
    }
} // namespace Quor
