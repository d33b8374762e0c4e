/*
 * Maps band fills to their names and back, and checks grid options once before use.
 */
#include "lib/distance/MeshGridOptions.h"

#include "lib/mesh/BoxGrid.h"
#include "lib/mesh/Rasterizer.h"

namespace Quor
{
    const char* BandFillName(BandFill fill)
    {
        switch (fill)
        {
        case BandFill::Sweeps:
            return "sweeps";
        case BandFill::Nearest:
            return "nearest";
        case BandFill::None:
            return "none";
        }
        return "sweeps";
    }

    bool ParseBandFill(const std::string& word, BandFill& fill)
    {
        // Comparing against BandFillName keeps both directions in step, but a new fill must also
        // join this list; fill stays untouched when nothing matches.
        for (const BandFill candidate : {BandFill::Sweeps, BandFill::Nearest, BandFill::None})
            if (word == BandFillName(candidate))
            {
                fill = candidate;
                return true;
            }
        return false;
    }

    MeshGridOptions ValidatedOptions(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& options)
    {
        MeshGridOptions checked = options;
        if (options.voxelGrid)
        {
            // Called for its checks alone; the box is dropped and the options return unchanged.
            MakeBoxGrid(mesh, options.voxelSize, options.pad);
            return checked;
        }
        // Only lockDepth can change: depth 3 with lockDepth 4 gives 3.
        checked.lockDepth = Rasterizer<double, 3>::CheckSettings(mesh, options.depth, options.lockDepth, options.scale);
        return checked;
    }
} // namespace Quor
