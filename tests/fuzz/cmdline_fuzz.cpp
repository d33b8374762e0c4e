// Fuzz target: the option parser. The input is split at NUL bytes into words.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/core/CmdLineParser.h"
#include "lib/core/Messages.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; i++)
    {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back().push_back(static_cast<char>(data[i]));
    }
    Quor::CmdLineParameter<std::string> in("in");
    Quor::CmdLineReadable verbose("verbose");
    Quor::CmdLineParameter<int> threads("threads", 4);
    Quor::CmdLineParameter<float> scale("scale", 2.f);
    Quor::CmdLineParameterArray<unsigned int, 3> id("id");
    Quor::CmdLineReadable* params[] = {&in, &verbose, &threads, &scale, &id, nullptr};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    try
    {
        Quor::CmdLineParse(static_cast<int>(argv.size()), argv.data(), params);
    }
    catch (const Quor::Exception&)
    {
        // A rejected command line: the programs print its text and stop.
    }
    return 0;
}
