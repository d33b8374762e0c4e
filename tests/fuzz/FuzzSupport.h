// Shared pieces of the fuzz targets: inputs that the code under test reads by name go to a
// scratch file. The library throws its errors as Quor::Exception, which the targets catch, so
// that one process runs many inputs. Run the targets with -close_fd_mask=3 to keep the libraries'
// own warnings off the terminal; the fuzzer's output still shows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>
#include <string_view>

#include <unistd.h>

namespace QuorFuzz
{
    // The scratch files of this process, removed when it exits.
    struct ScratchFiles
    {
        std::set<std::string> names;
        ~ScratchFiles()
        {
            for (const std::string& name : names) std::remove(name.c_str());
        }
    };

    // Writes the input to a file of this process with the given extension and returns its name.
    inline std::string WriteScratch(const std::uint8_t* data, std::size_t size, const std::string& extension)
    {
        static ScratchFiles scratch;
        const std::string name = "/tmp/quor-fuzz-" + std::to_string(getpid()) + "." + extension;
        scratch.names.insert(name);
        std::FILE* file = std::fopen(name.c_str(), "wb");
        if (!file) std::abort();
        if (size) std::fwrite(data, 1, size, file);
        std::fclose(file);
        return name;
    }

    // Runs a mesh parser (text or bytes, and a file name for its messages) on the input: a
    // rejected mesh is the parser's thrown error; a mesh it accepts must index only its vertices.
    template <typename Parse>
    int FuzzMeshParser(const std::uint8_t* data, std::size_t size, Parse parse, const std::string& name)
    {
        try
        {
            const auto mesh = parse(std::string_view(reinterpret_cast<const char*>(data), size), name);
            for (const auto& t : mesh.triangles)
                for (unsigned int c = 0; c < 3; c++)
                    if (t[c] < 0 || std::size_t(t[c]) >= mesh.vertices.size()) __builtin_trap();
        }
        catch (const std::exception&)
        {
            // Quor::Exception and any other the programs print (an allocation the run time refuses).
        }
        return 0;
    }
} // namespace QuorFuzz
