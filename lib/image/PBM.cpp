#include "lib/image/PBM.h"

#include <new>

#include "lib/core/Messages.h"

namespace Quor
{
    namespace
    {
        // The C locale's white space, independent of the process locale.
        bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

        // Header words longer than this are cut; no valid field comes near it.
        constexpr std::size_t MaxWordLength = 511;

        // A decimal number made of digits only, within unsigned int.
        bool ParseSize(const std::string& word, unsigned int& value)
        {
            if (word.empty()) return false;
            std::uint64_t v = 0;
            for (char c : word)
            {
                if (c < '0' || c > '9') return false;
                v = v * 10 + std::uint64_t(c - '0');
                if (v > 0xFFFFFFFFull) return false;
            }
            value = unsigned(v);
            return true;
        }

        // The row errors, shared by nextRow and the length check that foresees them.
        [[noreturn]] void RawRowMissing(unsigned int row)
        {
            QUOR_ERROR("PBMReader::nextRow", "Failed to read row ", row);
        }

        [[noreturn]] void PlainPixelMissing(unsigned int column)
        {
            QUOR_ERROR("PBMReader::nextRow", "Failed to read ", column, "-th character from line");
        }
    } // namespace

    PBMReader::PBMReader(const std::string& fileName, unsigned int& width, unsigned int& height, unsigned int& channels)
    {
        _file.reset(std::fopen(fileName.c_str(), "rb"));
        if (!_file) QUOR_ERROR("PBMReader::PBMReader", "PBMInitRead: Failed to open: ", fileName);

        std::string word;
        if (!_nextWord(word)) QUOR_ERROR("PBMReader::PBMReader", "Failed to read next string");
        if (word[0] != 'P') QUOR_ERROR("PBMReader::PBMReader", "Failed to read magic number: ", word);
        if (word.size() < 2 || (word[1] != '1' && word[1] != '4'))
            QUOR_ERROR("PBMReader::PBMReader", "Failed to read magic number: ", word);
        _raw = word[1] == '4';

        unsigned int h = 0;
        if (!_nextWord(word) || !ParseSize(word, _width)) QUOR_ERROR("PBMReader::PBMReader", "Failed to read width");
        if (!_nextWord(word) || !ParseSize(word, h)) QUOR_ERROR("PBMReader::PBMReader", "Failed to read height");

        if (_raw)
        {
            _packedLength = (std::size_t(_width) + 7) / 8;
            _packed.reset(new (std::nothrow) unsigned char[_packedLength]);
            if (!_packed) QUOR_ERROR("PBMReader::PBMReader", "Failed to allocate a row of ", _packedLength, " bytes");
        }
        _height = h;
        width = _width;
        height = h;
        channels = 1;
    }

    std::uint64_t PBMReader::_rowsInFile()
    {
        // Every raw row takes its packed length and every plain pixel at least one byte. A
        // file whose length cannot be told is left to nextRow.
        const long long bytesLeft = _BytesLeft(_file.get());
        if (bytesLeft < 0) return _height;
        const std::uint64_t left = std::uint64_t(bytesLeft);
        if (_raw)
        {
            if (_packedLength && left < std::uint64_t(_packedLength) * _height)
                RawRowMissing(unsigned(left / _packedLength));
            return _height;
        }
        if (left >= std::uint64_t(_width) * _height) return _height;
        // Too short: the pixels that are there are counted, as nextRow would read them, to name
        // the first one missing. The count stays below width * height, so it fits in 64 bits.
        std::uint64_t present = 0;
        for (int c = std::fgetc(_file.get()); c != EOF; c = std::fgetc(_file.get()))
            if (!IsBlank(c)) ++present;
        PlainPixelMissing(unsigned(present % _width));
    }

    bool PBMReader::_nextWord(std::string& word)
    {
        word.clear();
        int c = std::fgetc(_file.get());
        for (;;)
        {
            while (c != EOF && IsBlank(c)) c = std::fgetc(_file.get());
            if (c != '#') break;
            while (c != EOF && c != '\n') c = std::fgetc(_file.get());
        }
        if (c == EOF) return false;
        for (; c != EOF && !IsBlank(c); c = std::fgetc(_file.get()))
            if (word.size() < MaxWordLength) word.push_back(char(c));
        return true;
    }

    unsigned int PBMReader::nextRow(unsigned char* row)
    {
        if (_raw)
        {
            if (std::fread(_packed.get(), 1, _packedLength, _file.get()) != _packedLength) RawRowMissing(_rowsRead);
            for (std::size_t j = 0; j < _width; ++j) row[j] = (_packed[j / 8] >> (7 - j % 8)) & 1 ? 255 : 0;
        }
        else
        {
            for (unsigned int j = 0; j < _width; ++j)
            {
                int c = std::fgetc(_file.get());
                while (c != EOF && IsBlank(c)) c = std::fgetc(_file.get());
                if (c == EOF) PlainPixelMissing(j);
                row[j] = static_cast<unsigned char>(c);
            }
        }
        return ++_rowsRead;
    }
} // namespace Quor
