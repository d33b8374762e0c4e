#include "lib/meshfile/StlFile.h"

#include <cctype>
#include <cstdint>

#include "lib/core/Messages.h"
#include "lib/meshfile/FilePlace.h"
#include "lib/meshfile/StlAscii.h"
#include "lib/meshfile/StlBinary.h"

namespace Quor
{
    namespace
    {
        // Whether the text, after leading whitespace, starts with the word "solid" (any case).
        bool StartsWithSolid(std::string_view bytes)
        {
            std::size_t k = 0;
            while (k < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[k]))) k++;
            constexpr std::string_view solid = "solid";
            if (bytes.size() - k < solid.size()) return false;
            for (std::size_t c = 0; c < solid.size(); c++)
                if (std::tolower(static_cast<unsigned char>(bytes[k + c])) != solid[c]) return false;
            k += solid.size();
            return k == bytes.size() || std::isspace(static_cast<unsigned char>(bytes[k]));
        }

        // No control characters but whitespace; bytes above 127 pass (names in UTF-8).
        bool IsText(std::string_view bytes)
        {
            for (char c : bytes)
            {
                const unsigned char u = static_cast<unsigned char>(c);
                if (u < 0x20 && !(u >= '\t' && u <= '\r')) return false;
                if (u == 0x7F) return false;
            }
            return true;
        }
    } // namespace

    bool IsBinaryStl(std::string_view bytes)
    {
        return BinaryStlSizeMatches(bytes) && !(StartsWithSolid(bytes) && IsText(bytes));
    }

    TriangleMesh ParseStl(std::string_view bytes, const std::string& name)
    {
        if (IsBinaryStl(bytes)) return ParseBinaryStl(bytes, name);
        if (StartsWithSolid(bytes)) return ParseAsciiStl(bytes, name);
        // Neither: the binary reader says what is wrong with the file as a binary one.
        return ParseBinaryStl(bytes, name);
    }
} // namespace Quor
