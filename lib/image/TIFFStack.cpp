/*
 * Reads a multi-page TIFF into one label volume in two passes over a single reader. The first pass
 * selects the pages after page 0 and compares their size and layout; the volume is allocated only
 * once it succeeds. The second pass starts again at page 0 and converts row by row into the
 * volume.
 */
#include "lib/image/TIFFStack.h"

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/core/PhysicalMemory.h"
#include "lib/image/Label.h"
#include "lib/image/TIFF.h"

namespace Quor
{
    RegularGrid<unsigned int, 3> StackTIFFPages(const std::string& fileName, Report& report,
                                                std::uint64_t peakBytesPerVoxel)
    {
        unsigned int width = 0, height = 0, channels = 0;
        // Opening already reads page 0's layout and sets the reference size, so the checking loop
        // starts at page 1.
        TIFFReader reader(fileName, width, height, channels, false);
        const unsigned int pages = reader.pageCount();
        // Every page's header and data first, so that no volume is allocated for a file that
        // cannot fill it.
        for (unsigned int page = 1; page < pages; ++page)
        {
            unsigned int w = 0, h = 0, c = 0;
            reader.selectPage(page, w, h, c);
            if (w != width || h != height)
                ThrowErrorLine("[ERROR] TIFFReader: %s: page %u: size %u x %u differs from page 0's %u x %u",
                               fileName.c_str(), page, w, h, width, height);
            CheckLabelLayout(c, reader.sampleBytes(), "StackTIFFPages", fileName);
        }

        // A peak of 0 skips this check.
        if (peakBytesPerVoxel)
            RequireFitsInMemory(GridBytes(width, height, pages, peakBytesPerVoxel), VolumeJob(width, height, pages));
        RegularGrid<unsigned int, 3> labels;
        try
        {
            labels.resize(width, height, pages);
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR("StackTIFFPages", "Failed to allocate ", width, " x ", height, " x ", pages,
                       " labels: ", fileName);
        }
        labels.adviseLargePages();
        const std::unique_ptr<ProgressMeter> progress = report.progress("Reading pages", pages);
        for (unsigned int page = 0; page < pages; page++, progress->advance())
        {
            // The checking loop left the reader on the last page, so page 0 is selected again too.
            // Channels and sample bytes may differ between pages, hence a row buffer per page: 100
            // pixels take 300 bytes as 8-bit RGB, 200 as 16-bit grey.
            reader.selectPage(page, width, height, channels);
            std::vector<unsigned char> row(std::size_t(width) * channels * reader.sampleBytes());
            for (unsigned int y = 0; y < height; ++y)
            {
                reader.nextRow(row.data());
                RowLabels(row.data(), width, channels, reader.sampleBytes(), &labels(0, y, page), "StackTIFFPages",
                          fileName);
            }
        }
        return labels;
    }
} // namespace Quor
