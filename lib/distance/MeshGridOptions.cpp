#include "lib/distance/MeshGridOptions.h"

#include "lib/mesh/BoxGrid.h"
#include "lib/mesh/Rasterizer.h"

namespace Quor
{
    MeshGridOptions ValidatedOptions(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& options)
    {
        MeshGridOptions checked = options;
        if (options.voxelGrid)
        {
            MakeBoxGrid(mesh, options.voxelSize, options.pad);
            return checked;
        }
        checked.lockDepth = Rasterizer<double, 3>::CheckSettings(mesh, options.depth, options.lockDepth, options.scale);
        return checked;
    }
} // namespace Quor
