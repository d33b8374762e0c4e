// Fuzz target: a NIfTI-1 or NIfTI-2 file, plain or gzip-compressed, through ReadVolume.
#include <cstdint>

#include "lib/core/Messages.h"
#include "lib/volume/NIfTI.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::string name = QuorFuzz::WriteScratch(data, size, gzip ? "nii.gz" : "nii");
    try
    {
        (void)Quor::ReadNIfTI(name);
    }
    catch (const Quor::Exception&)
    {
    }
    return 0;
}
