// Fuzz target: each image reader through ReadColor. The first byte picks the format.
#include <cstdint>
#include <memory>

#include "lib/core/Messages.h"
#include "lib/image/Image.h"
#include "tests/fuzz/FuzzSupport.h"

namespace
{
    // Some files are small and valid and still decode into huge images: arithmetic-coded JPEG
    // data may end at a marker and is then continued with zeros, so a few hundred bytes make
    // gigapixels. Such images cost time, not a fault; like the libraries' own fuzzers, the
    // harness reads no image larger than this. Making the reader first to learn the size runs
    // every header path all the same.
    constexpr std::uint64_t MaxPixels = std::uint64_t(1) << 22;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    static const char* const extensions[] = {"png", "jpg", "bmp", "pbm"};
    const std::string name = QuorFuzz::WriteScratch(data + 1, size - 1, extensions[data[0] % 4]);
    try
    {
        unsigned int width = 0, height = 0, channels = 0;
        if (!Quor::ImageReader::Create(name, width, height, channels)) return 0;
        if (std::uint64_t(width) * height > MaxPixels) return 0;
        Quor::ImageReader::ReadColor(name, width, height);
    }
    catch (const Quor::Exception&)
    {
        // A rejected image: the programs print its text and stop.
    }
    return 0;
}
