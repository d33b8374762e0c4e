// The input of a signed label EDT, from whatever file names it: a list of slice images, a
// multi-page TIFF, or a NIfTI or NRRD volume, with the label to measure, the voxel spacing and
// where the grid sits in the world.
//
// A list of slices or a TIFF gives labels as the slice readers make them (Label.h): packed
// colours, chosen with `colour` (red, green, blue), or 16-bit grey values, chosen with `label`.
// Their spacing is `spacing` (default 1 1 1) and the grid-to-world transform diag(spacing).
//
// A NIfTI or NRRD volume is chosen with `label`, read as a value of the volume's own voxel type
// (any value it can hold: negative, 64-bit, or a float for float volumes; a value it cannot hold
// is refused). The labels become 1 at the voxels of that value and 0 elsewhere, which the
// boundary rule sees as the same region. The spacing and the transform come from the file's
// header (Volume.h), so that the result lays over the input; the transform maps to LPS world
// coordinates (x left, y posterior, z superior: a RAS header's first two rows negated), the frame
// in which grid files and their NRRD and NIfTI exports place a grid. A given `spacing` replaces the
// header's, the transform's columns then scaled to it. A header whose axes are not orthogonal (a
// shear) is refused unless `spacing` is given, since its distances would not be Euclidean in
// any spacing per axis.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/Matrix.h"
#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    struct LabelChoice
    {
        std::optional<std::array<unsigned int, 3>> colour; // of slice images
        std::optional<std::string> label;                  // a label value, as written
        std::optional<std::array<double, 3>> spacing;      // each positive and finite
        // Every label at once (neither `colour` nor `label`): the labels are kept as they are,
        // slices' packed colours and grey values, a volume's values each as a label of its own
        // (0 stays 0; see ReadLabelInput), and `target` is 0.
        bool multilabel = false;
    };

    struct LabelInput
    {
        RegularGrid<unsigned int, 3> labels;
        // With `multilabel`, a volume of 64-bit voxels keeps every bit of its values here
        // instead (`labels` then stays empty).
        RegularGrid<std::uint64_t, 3> wideLabels;
        unsigned int target = 0; // the label of the region to measure
        std::array<double, 3> spacing{1, 1, 1};
        XForm<double, 4> gridToWorld = XForm<double, 4>::Identity();
    };

    // Reads `path` (a volume file when its first bytes say so, ReadVolume.h; otherwise a list of
    // slice names, one a line) and picks the target. Exactly one of `colour` and `label` must be
    // given (a volume file takes only `label`), or neither with `multilabel`; then a volume's
    // values keep their bits as labels (a float's or a double's -0.0 is 0), in `labels` for
    // voxels of up to 32 bits and in `wideLabels` for those of 64. `peakBytesPerVoxel`: the
    // caller's peak for the volume, checked against the machine's memory before the labels are
    // allocated.
    LabelInput ReadLabelInput(const std::string& path, const LabelChoice& choice, std::uint64_t peakBytesPerVoxel,
                              Report& report = Report::Silent());

    // A list of slice names with what ReadLabelInput would give beside the labels (the target,
    // spacing and transform in `input`, whose labels stay empty), for a caller that reads the
    // slices itself; nothing for a volume file. Refuses what ReadLabelInput refuses before it
    // reads any slice.
    struct SliceListInput
    {
        std::vector<std::string> names;
        LabelInput input;
    };
    std::optional<SliceListInput> ReadSliceListInput(const std::string& path, const LabelChoice& choice);
} // namespace Quor
