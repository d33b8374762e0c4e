// Fuzz target: each image reader through ReadColor. The first byte picks the format.
#include <cstdint>

#include "FuzzSupport.h"
#include "lib/image/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool initialized = (QuorFuzz::InitializeHarness(), true);
    (void)initialized;
    if (size < 1) return 0;
    static const char* const extensions[] = {"png", "jpg", "bmp", "pbm"};
    const std::string name = QuorFuzz::WriteScratch(data + 1, size - 1, extensions[data[0] % 4]);
    try
    {
        unsigned int width = 0, height = 0;
        Quor::ImageReader::ReadColor(name, width, height);
    }
    catch (const QuorFuzz::ReportedError&)
    {
    }
    catch (const Quor::Exception&)
    {
    }
    return 0;
}
