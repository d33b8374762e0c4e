/*
 * Supplies the silent defaults: a meter whose advance does nothing and one shared Report.
 */
#include "lib/core/Report.h"

namespace Quor
{
    std::unique_ptr<ProgressMeter> Report::progress(std::string, std::uint64_t)
    {
        return std::make_unique<ProgressMeter>();
    }

    Report& Report::Silent()
    {
        static Report silent;
        return silent;
    }
} // namespace Quor
