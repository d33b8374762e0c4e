// Shared by the image reader tests: whole-image decoding into vectors and regex quoting.
#pragma once

#include <string>
#include <vector>

#include "lib/image/Image.h"

namespace QuorTest
{
    struct DecodedImage
    {
        unsigned int width = 0;
        unsigned int height = 0;
        std::vector<unsigned char> rgb;
    };

    inline DecodedImage ReadColorImage(const std::string& path)
    {
        DecodedImage image;
        std::unique_ptr<unsigned char[]> pixels = Quor::ImageReader::ReadColor(path, image.width, image.height);
        image.rgb.assign(pixels.get(), pixels.get() + std::size_t(image.width) * image.height * 3);
        return image;
    }

    // All rows of a reader, as delivered.
    inline std::vector<unsigned char> ReadAllRows(const std::string& path, unsigned int& width, unsigned int& height,
                                                  unsigned int& channels)
    {
        std::unique_ptr<Quor::ImageReader> reader = Quor::ImageReader::Create(path, width, height, channels);
        std::vector<unsigned char> rows(std::size_t(width) * height * channels);
        for (unsigned int y = 0; y < height; ++y)
            reader->nextRow(rows.data() + std::size_t(y) * width * channels);
        return rows;
    }

    // Text made safe for a death test's regular expression.
    inline std::string Quoted(const std::string& text)
    {
        std::string out;
        for (char c : text)
        {
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out.push_back('\\');
            out.push_back(c);
        }
        return out;
    }
} // namespace QuorTest
