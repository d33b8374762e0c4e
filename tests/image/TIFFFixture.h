// Small uncompressed grey TIFF files written byte by byte, so that the reader's tests and fuzz
// seeds need no writer of the library under test. Little-endian, one strip a page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QuorTest
{
    struct TIFFPage
    {
        std::uint32_t width = 0, height = 0;
        std::uint16_t bitsPerSample = 8;
        std::uint16_t sampleFormat = 1;      // 1 unsigned, 2 signed, 3 floating point
        std::uint16_t photometric = 1;       // 1 black is zero
        std::string pixels;                  // rows as stored; 16-bit samples little-endian
        std::uint32_t declaredByteCount = 0; // 0: the size of `pixels`
    };

    inline std::string TIFFBytes(const std::vector<TIFFPage>& pages)
    {
        auto put16 = [](std::string& out, std::uint32_t v) { out += char(v & 0xFF), out += char((v >> 8) & 0xFF); };
        auto put32 = [&](std::string& out, std::uint32_t v) { put16(out, v & 0xFFFF), put16(out, v >> 16); };
        std::string out = "II*";
        out += '\0';
        put32(out, 8);
        const std::uint16_t entries = 10;
        for (std::size_t p = 0; p < pages.size(); ++p)
        {
            const TIFFPage& page = pages[p];
            const std::uint32_t ifdBytes = 2 + entries * 12 + 4;
            const std::uint32_t data = std::uint32_t(out.size()) + ifdBytes;
            const std::uint32_t next = p + 1 < pages.size() ? data + std::uint32_t(page.pixels.size()) : 0;
            put16(out, entries);
            auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value)
            {
                put16(out, tag);
                put16(out, type);
                put32(out, 1);
                if (type == 3)
                    put16(out, value), put16(out, 0);
                else
                    put32(out, value);
            };
            entry(256, 4, page.width);
            entry(257, 4, page.height);
            entry(258, 3, page.bitsPerSample);
            entry(259, 3, 1);
            entry(262, 3, page.photometric);
            entry(273, 4, data);
            entry(277, 3, 1);
            entry(278, 4, page.height);
            entry(279, 4, page.declaredByteCount ? page.declaredByteCount : std::uint32_t(page.pixels.size()));
            entry(339, 3, page.sampleFormat);
            put32(out, next);
            out += page.pixels;
        }
        return out;
    }

    // A page of 8- or 16-bit grey samples, value(x, y) each.
    template <typename Value>
    TIFFPage GreyPage(std::uint32_t width, std::uint32_t height, std::uint16_t bits, Value value)
    {
        TIFFPage page;
        page.width = width;
        page.height = height;
        page.bitsPerSample = bits;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
            {
                const std::uint32_t v = value(x, y);
                page.pixels += char(v & 0xFF);
                if (bits == 16) page.pixels += char((v >> 8) & 0xFF);
            }
        return page;
    }
} // namespace QuorTest
