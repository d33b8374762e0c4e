// Fuzz target: a TIFF file as one slice (ReadLabels) and as a volume of pages (StackTIFFPages).
#include <cstdint>

#include "lib/core/Messages.h"
#include "lib/image/Image.h"
#include "lib/image/TIFFStack.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string name = QuorFuzz::WriteScratch(data, size, "tif");
    try
    {
        unsigned int width = 0, height = 0;
        Quor::ImageReader::ReadLabels(name, width, height);
    }
    catch (const Quor::Exception&)
    {
    }
    try
    {
        (void)Quor::StackTIFFPages(name);
    }
    catch (const Quor::Exception&)
    {
    }
    return 0;
}
