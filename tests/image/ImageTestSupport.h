// Shared by the image reader tests: whole-image decoding into vectors, decoding with little
// memory to spare, the text of thrown errors, and regex quoting.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <regex.h>
#include <sys/resource.h>
#include <unistd.h>

#include "lib/core/Messages.h"
#include "lib/image/Image.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ThrownErrors.h"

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
        for (unsigned int y = 0; y < height; ++y) reader->nextRow(rows.data() + std::size_t(y) * width * channels);
        return rows;
    }

    // ReadColor with the address space limited to what the process uses now plus `headroom`
    // bytes, so that memory reserved for what a header promises, rather than for the rows the
    // file holds, fails to allocate and shows in the error. The limit is only raised to what it
    // was (the soft limit; the hard one stays) once the read is over, however it ends.
    // A sanitizer's allocator needs far more address space than it uses; under one the limit
    // is left alone and only the error is checked.
    inline void ReadColorWithLittleMemory(const std::string& path, std::size_t headroom = std::size_t(1) << 30)
    {
#if !QUOR_SANITIZER_ALLOCATOR
        struct Limit
        {
            rlimit before{};
            explicit Limit(std::size_t headroom)
            {
                getrlimit(RLIMIT_AS, &before);
                std::size_t pages = 0;
                std::ifstream("/proc/self/statm") >> pages;
                rlimit addressSpace = before;
                addressSpace.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + headroom;
                if (before.rlim_cur == RLIM_INFINITY || addressSpace.rlim_cur < before.rlim_cur)
                    setrlimit(RLIMIT_AS, &addressSpace);
            }
            ~Limit() { setrlimit(RLIMIT_AS, &before); }
        } limit(headroom);
#else
        (void)headroom;
#endif
        ReadColorImage(path);
    }

    // The file descriptors this process holds open.
    inline std::size_t OpenFileCount()
    {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
        return count;
    }

    // Text made safe for a regular expression.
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
