// Fuzz target: a NRRD file with attached data (a header naming a data file reads whatever file
// it names, which the fuzzer cannot steer usefully).
#include <cstdint>

#include "lib/core/Messages.h"
#include "lib/volume/NRRD.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string name = QuorFuzz::WriteScratch(data, size, "nrrd");
    try
    {
        (void)Quor::ReadNRRD(name);
    }
    catch (const Quor::Exception&)
    {
    }
    return 0;
}
