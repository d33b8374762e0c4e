// Wall-clock stamps for the timing lines: whole seconds plus milliseconds / 1000.
#pragma once

#include <chrono>

namespace Quor
{
    inline double Time()
    {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        return static_cast<double>(ms / 1000) + static_cast<double>(ms % 1000) / 1000.0;
    }
} // namespace Quor
