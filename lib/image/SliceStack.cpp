#include "lib/image/SliceStack.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "lib/core/Messages.h"
#include "lib/core/PhysicalMemory.h"
#include "lib/image/Image.h"

namespace Quor
{
    RegularGrid<unsigned int, 3> StackSlices(const std::vector<std::string>& imageNames, Report& report,
                                             std::uint64_t peakBytesPerVoxel)
    {
        RegularGrid<unsigned int, 3> labels;
        const unsigned int depth = static_cast<unsigned int>(imageNames.size());
        const std::unique_ptr<ProgressMeter> progress = report.progress("Reading slices", depth);
        for (unsigned int z = 0; z < depth; z++, progress->advance())
        {
            unsigned int width = 0, height = 0;
            std::unique_ptr<unsigned int[]> sliceLabels;
            try
            {
                sliceLabels = ImageReader::ReadLabels(imageNames[z], width, height, report);
            }
            catch (const Exception& e)
            {
                throw Exception::Text(std::string(e.what()) + " (slice " + std::to_string(z) + " of " +
                                      std::to_string(depth) + ": " + imageNames[z] + ")");
            }
            if (z == 0)
            {
                if (peakBytesPerVoxel)
                    RequireFitsInMemory(GridBytes(width, height, depth, peakBytesPerVoxel),
                                        VolumeJob(width, height, depth));
                labels.resize(width, height, depth);
                labels.adviseLargePages();
            }
            else if (width != labels.res[0] || height != labels.res[1])
                // "main" is the function this report has always named; the text stays as it was.
                QUOR_ERROR("main", "Image[", z, "] resolution doesn't match: ( ", width, " , ", height, " ) != ( ",
                           labels.res[0], " , ", labels.res[1], " )");
            std::memcpy(labels.samples() + static_cast<std::size_t>(z) * width * height, sliceLabels.get(),
                        static_cast<std::size_t>(width) * height * sizeof(unsigned int));
        }
        return labels;
    }
} // namespace Quor
