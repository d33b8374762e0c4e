#include "lib/image/SliceStack.h"

#include <cstddef>
#include <memory>

#include "lib/core/Messages.h"
#include "lib/image/Image.h"

namespace Quor
{
    RegularGrid<unsigned int, 3> StackSlices(const std::vector<std::string>& imageNames, Report& report)
    {
        RegularGrid<unsigned int, 3> labels;
        const unsigned int depth = static_cast<unsigned int>(imageNames.size());
        const std::unique_ptr<ProgressMeter> progress = report.progress("Reading slices", depth);
        for (unsigned int z = 0; z < depth; z++, progress->advance())
        {
            unsigned int width = 0, height = 0;
            const std::unique_ptr<unsigned char[]> pixels =
                ImageReader::ReadColor(imageNames[z], width, height, report);
            if (z == 0)
            {
                labels.resize(width, height, depth);
                labels.adviseLargePages();
            }
            else if (width != labels.res[0] || height != labels.res[1])
                // "main" is the function this report has always named; the text stays as it was.
                QUOR_ERROR("main", "Image[", z, "] resolution doesn't match: ( ", width, " , ", height, " ) != ( ",
                           labels.res[0], " , ", labels.res[1], " )");
            const unsigned char* pixel = pixels.get();
            unsigned int* slice = labels.samples() + static_cast<std::size_t>(z) * width * height;
            for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; i++, pixel += 3)
                slice[i] = PackLabel(pixel[0], pixel[1], pixel[2]);
        }
        return labels;
    }
} // namespace Quor
