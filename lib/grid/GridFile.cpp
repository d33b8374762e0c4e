/*
 * Writes and reads grid files: seven text lines (magic, element type, resolution, four transform
 * rows) followed at once by little-endian float samples. Writing builds the header in memory,
 * streams the samples run by run and puts the result in place through AtomicFile, so a failed
 * write leaves an older regular file alone. Reading goes strictly in file order and parses each
 * line before the next is read; the bytes consumed by the header then decide whether the file's
 * size fits the declared grid before memory is taken. Transform text is chosen so that finite
 * floats survive the round trip exactly.
 */
#include "lib/grid/GridFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "lib/core/Messages.h"
#include "lib/grid/AtomicFile.h"

namespace Quor
{
    namespace
    {
        constexpr const char* WriteFunction = "RegularGrid<float,3>::Write";
        constexpr const char* ReadFunction = "Quor::ReadGridFile";
        // Header lines of real files are well under 200 bytes; a longer one means the file is
        // not a grid file (or is damaged), and reading on would only waste memory.
        constexpr std::size_t MaxLineBytes = 1024;

        struct FileCloser
        {
            void operator()(std::FILE* file) const { std::fclose(file); }
        };

        // One header line without its line feed; throws when the file ends first.
        std::string ReadLine(std::FILE* file, const std::string& fileName, int lineNumber, std::size_t& consumed)
        {
            std::string line;
            for (;;)
            {
                const int c = std::getc(file);
                if (c == EOF)
                    throw QUOR_EXCEPTION(ReadFunction, fileName, ": the header ends in line ", lineNumber,
                                         " (expected 7 header lines)");
                // The line feed counts too: over the seven lines the sum is the offset of the
                // first sample.
                consumed++;
                if (c == '\n') return line;
                // Tested before the byte is added, so a line of exactly 1024 bytes passes and one
                // more byte other than a line feed throws.
                if (line.size() == MaxLineBytes)
                    throw QUOR_EXCEPTION(ReadFunction, fileName, ": header line ", lineNumber, " is longer than ",
                                         MaxLineBytes, " bytes; not a grid file");
                line.push_back(static_cast<char>(c));
            }
        }

        // The words of a line that separates them by single blanks; empty words mark a
        // malformed line (leading, trailing or doubled blanks).
        std::vector<std::string> Words(const std::string& line)
        {
            // A line "64  64 64" with its doubled blank splits into "64", "", "64", "64", so the
            // caller's count of three fails; an empty line gives one empty word.
            std::vector<std::string> words;
            std::size_t start = 0;
            for (;;)
            {
                const std::size_t blank = line.find(' ', start);
                words.push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
                if (blank == std::string::npos) return words;
                start = blank + 1;
            }
        }

        bool ParseResolution(const std::string& word, unsigned int& value)
        {
            // Ten digits are enough for 2147483647 and always fit a long long, so from_chars
            // cannot overflow and the INT_MAX test sees the true value. Leading zeros count as
            // digits: 0000000064 is 64, one more zero is refused.
            if (word.empty() || word.size() > 10) return false;
            for (char c : word)
                if (c < '0' || c > '9') return false;
            long long parsed = 0;
            const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), parsed);
            if (error != std::errc() || end != word.data() + word.size() || parsed > INT_MAX) return false;
            value = static_cast<unsigned int>(parsed);
            return true;
        }

        bool IsDigit(char c) { return c >= '0' && c <= '9'; }

        // [-] ( digits [ . [digits] ] | . digits ) [ (e|E) [+|-] digits ], the whole word, and a
        // finite value that is not a non-zero number rounded away to zero.
        bool ParseEntry(const std::string& word, double& value)
        {
            std::size_t at = word.size() && word[0] == '-' ? 1 : 0;
            bool mantissaDigits = false, nonZeroDigit = false;
            const auto digits = [&]
            {
                for (; at < word.size() && IsDigit(word[at]); at++)
                    mantissaDigits = true, nonZeroDigit |= word[at] != '0';
            };
            digits();
            if (at < word.size() && word[at] == '.')
            {
                at++;
                digits();
            }
            if (!mantissaDigits) return false;
            if (at < word.size() && (word[at] == 'e' || word[at] == 'E'))
            {
                at++;
                if (at < word.size() && (word[at] == '+' || word[at] == '-')) at++;
                // Exponent digits are skipped without the lambda, so the 5 of 0e5 does not mark
                // the value as non-zero.
                const std::size_t exponentStart = at;
                while (at < word.size() && IsDigit(word[at])) at++;
                if (at == exponentStart) return false;
            }
            if (at != word.size()) return false;
            const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
            // from_chars reports 1e400 as out of range. A zero result passes only when all
            // mantissa digits were 0, so 0.000 is accepted and 1e-400 refused.
            return error == std::errc() && end == word.data() + word.size() && std::isfinite(value) &&
                   (value != 0 || !nonZeroDigit);
        }

        // Whether `text` reads back as exactly `value` (bit for bit, so -0 stays -0) by both
        // routes a reader may take: straight to float, or to double and then rounded to float.
        bool ReadsBackAs(const char* text, float value)
        {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
            return std::bit_cast<std::uint32_t>(std::strtof(text, nullptr)) == bits &&
                   std::bit_cast<std::uint32_t>(static_cast<float>(std::strtod(text, nullptr))) == bits;
        }

        std::string Quoted(const std::string& line)
        {
            // The line may be arbitrary binary from a wrong file, so bytes outside printable ASCII
            // become ? and only the first 40 are shown; dots mark a cut.
            std::string shown = "\"";
            for (char c : line.substr(0, 40)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
            return shown + (line.size() > 40 ? "...\"" : "\"");
        }
    } // namespace

    bool WriteFloatSamples(std::FILE* out, const float* samples, std::size_t count, bool bigEndian)
    {
        // Both sides agree when the wanted order is the machine's own; then the array goes out
        // without a copy.
        if (bigEndian == (std::endian::native == std::endian::big))
            return std::fwrite(samples, sizeof(float), count, out) == count;
        // The caller's samples are const, so swapped words go through a buffer of 65536 (256 KiB)
        // instead of a copy of the whole grid. 100000 samples take two rounds, 65536 and 34464.
        std::vector<std::uint32_t> block(1 << 16);
        for (std::size_t start = 0; start < count; start += block.size())
        {
            const std::size_t n = std::min(block.size(), count - start);
            for (std::size_t i = 0; i < n; i++)
                block[i] = __builtin_bswap32(std::bit_cast<std::uint32_t>(samples[start + i]));
            if (std::fwrite(block.data(), sizeof(std::uint32_t), n, out) != n) return false;
        }
        return true;
    }

    bool WriteFloatSamples(std::FILE* out, SampleSource& samples, std::size_t count, bool bigEndian)
    {
        // Each run is written before the next is asked for, in ascending order, so this loop needs
        // only one run at a time. The last may be shorter; a failed write stops the requests.
        for (std::size_t start = 0; start < count; start += SampleSource::RunSamples)
        {
            const std::size_t n = std::min(SampleSource::RunSamples, count - start);
            if (!WriteFloatSamples(out, samples.run(start, n), n, bigEndian)) return false;
        }
        return true;
    }

    std::string ShortestFloatText(float value)
    {
        char buffer[64];
        // Digits are added until the text reads back: 0.1f stops at one digit as 0.1, the float
        // nearest 1/3 at eight as 0.33333334.
        for (int digits = 1; digits <= 9; digits++)
        {
            std::snprintf(buffer, sizeof(buffer), "%.*g", digits, static_cast<double>(value));
            if (ReadsBackAs(buffer, value)) return buffer;
        }
        // Nine significant digits identify every finite float, so only a value such as a NaN with
        // unusual bits gets here.
        return buffer;
    }

    std::string TransformEntryText(float value)
    {
        // "%f" of FLT_MAX is 46 characters.
        char buffer[64];
        // 0.5 stays 0.500000, but 1e-7 would print as 0.000000 and read as 0, so it falls back to
        // 1e-07.
        std::snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(value));
        return ReadsBackAs(buffer, value) ? buffer : ShortestFloatText(value);
    }

    std::string GridFileHeader(const unsigned int res[3], const XForm<float, 4>& gridToModel)
    {
        // ReadGridFile compares these two lines byte for byte, so both places must change
        // together.
        std::string header = "G3\n1 FLOAT\n";
        char buffer[256];
        std::snprintf(buffer, sizeof(buffer), "%d %d %d\n", static_cast<int>(res[0]), static_cast<int>(res[1]),
                      static_cast<int>(res[2]));
        header += buffer;
        // One line per row with single blanks, since Words turns an extra blank into an empty word
        // that ReadGridFile refuses.
        for (unsigned int r = 0; r < 4; r++)
            for (unsigned int c = 0; c < 4; c++) header += TransformEntryText(gridToModel(r, c)) + (c < 3 ? " " : "\n");
        return header;
    }

    void WriteGridFile(const std::string& fileName, const unsigned int res[3], const float* samples,
                       const XForm<float, 4>& gridToModel)
    {
        ArraySamples source(samples);
        WriteGridFile(fileName, res, source, gridToModel);
    }

    void WriteGridFile(const std::string& fileName, const unsigned int res[3], SampleSource& samples,
                       const XForm<float, 4>& gridToModel)
    {
        AtomicFile file;
        if (!file.open(fileName)) QUOR_ERROR(WriteFunction, "Failed to open grid file for writing: ", fileName);
        const std::string header = GridFileHeader(res, gridToModel);
        const std::size_t count = static_cast<std::size_t>(res[0]) * res[1] * res[2];
        bool ok = std::fwrite(header.data(), 1, header.size(), file.stream()) == header.size();
        ok = ok && (count == 0 || WriteFloatSamples(file.stream(), samples, count, false));
        // Called after a failed write as well, because commit closes the stream, removes the
        // temporary and leaves the first failure's code in errno.
        if (!file.commit(ok))
        {
            const std::string reason = std::strerror(errno);
            QUOR_ERROR(WriteFunction, "Failed to write grid file: ", fileName, " (", reason, ")");
        }
    }

    GridFile ReadGridFile(const std::string& fileName)
    {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
        if (!file) throw QUOR_EXCEPTION(ReadFunction, "Cannot open grid file ", fileName, ": ", std::strerror(errno));
        struct stat info;
        // The size check further down relies on st_size, which says nothing useful for a FIFO or
        // device; a folder, which fopen can open for reading, stops here too.
        if (::fstat(::fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))
            throw QUOR_EXCEPTION(ReadFunction, fileName, " is not a regular file");
        const std::uint64_t fileBytes = static_cast<std::uint64_t>(info.st_size);

        GridFile result;
        std::size_t consumed = 0;
        const std::string magic = ReadLine(file.get(), fileName, 1, consumed);
        if (magic != "G3")
            throw QUOR_EXCEPTION(ReadFunction, fileName, ": not a grid file (line 1 is ", Quoted(magic),
                                 ", expected \"G3\")");

        const std::string type = ReadLine(file.get(), fileName, 2, consumed);
        if (type != "1 FLOAT")
        {
            // Splits only to word the error better: 1 DOUBLE is reported as an unsupported element
            // type, 2 FLOAT as a wrong line.
            const std::vector<std::string> words = Words(type);
            if (words.size() == 2 && words[0] == "1")
                throw QUOR_EXCEPTION(ReadFunction, fileName, ": element type ", Quoted(words[1]),
                                     " is not supported (grid files hold FLOAT samples)");
            throw QUOR_EXCEPTION(ReadFunction, fileName, ": line 2 is ", Quoted(type), ", expected \"1 FLOAT\"");
        }

        const std::string resLine = ReadLine(file.get(), fileName, 3, consumed);
        const std::vector<std::string> resWords = Words(resLine);
        std::array<unsigned int, 3> res{};
        if (resWords.size() != 3 || !ParseResolution(resWords[0], res[0]) || !ParseResolution(resWords[1], res[1]) ||
            !ParseResolution(resWords[2], res[2]))
            throw QUOR_EXCEPTION(ReadFunction, fileName, ": line 3 is ", Quoted(resLine),
                                 ", expected three resolutions from 0 to 2147483647");

        for (unsigned int r = 0; r < 4; r++)
        {
            const std::string row = ReadLine(file.get(), fileName, 4 + r, consumed);
            const std::vector<std::string> words = Words(row);
            bool ok = words.size() == 4;
            for (unsigned int c = 0; ok && c < 4; c++) ok = ParseEntry(words[c], result.gridToModel(r, c));
            if (!ok)
                throw QUOR_EXCEPTION(ReadFunction, fileName, ": transform line ", r + 1, " (line ", 4 + r, ") is ",
                                     Quoted(row), ", expected four finite numbers");
        }
        const XForm<double, 4>& m = result.gridToModel;
        if (m(3, 0) != 0 || m(3, 1) != 0 || m(3, 2) != 0 || m(3, 3) != 1)
            throw QUOR_EXCEPTION(ReadFunction, fileName, ": the transform's last row is not 0 0 0 1");
        result.headerBytes = consumed;

        // The exact sample byte count, in 64 bits and without overflow, before allocating.
        const std::uint64_t dataBytes = fileBytes >= consumed ? fileBytes - consumed : 0;
        // The test below keeps count * 4 within 64 bits. With three resolutions of 2147483647 the
        // first two multiply to about 4.6e18 and pass; the third is caught. A resolution of 0
        // makes count 0 and is never divided by.
        std::uint64_t count = 1;
        bool tooMany = false;
        for (unsigned int d = 0; d < 3; d++)
        {
            if (res[d] && count > UINT64_MAX / 4 / res[d])
                tooMany = true;
            else
                count *= res[d];
        }
        if (tooMany || count * 4 > dataBytes)
            throw QUOR_EXCEPTION(ReadFunction, fileName, ": truncated: the header declares ", res[0], " x ", res[1],
                                 " x ", res[2], " samples but only ", dataBytes, " sample bytes follow it");
        // The size must match exactly: 2 x 2 x 2 needs 32 bytes, and 33 are refused as one byte
        // too many.
        if (count * 4 < dataBytes)
            throw QUOR_EXCEPTION(ReadFunction, fileName, ": ", dataBytes - count * 4, " bytes follow the last of the ",
                                 count, " samples");

        result.grid.resize(res);
        if (count)
        {
            float* samples = result.grid.samples();
            // The stream stands right behind the seventh line feed, as ReadLine took its bytes
            // from this same stream.
            if (std::fread(samples, sizeof(float), count, file.get()) != count)
                throw QUOR_EXCEPTION(ReadFunction, fileName, ": read failed: ", std::strerror(errno));
            // The file is little-endian, so a big-endian host swaps each sample in place.
            if constexpr (std::endian::native != std::endian::little)
                for (std::size_t i = 0; i < count; i++)
                    samples[i] = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(samples[i])));
        }
        return result;
    }
} // namespace Quor
