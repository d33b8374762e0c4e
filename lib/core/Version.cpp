#include "lib/core/Version.h"

#include <cstring>

namespace Quor
{
    const char* VersionText() { return QUOR_VERSION; }

    bool WordGiven(int argc, char** argv, const char* flag)
    {
        for (int i = 1; i < argc; i++)
            if (std::strcmp(argv[i], flag) == 0) return true;
        return false;
    }
} // namespace Quor
