// Reading any volume file: NIfTI-1 or NIfTI-2 (.nii, .nii.gz), NRRD (.nrrd, .nhdr) or a
// multi-page TIFF (one page a slice), and telling a volume file from a list of slice names.
//
// The kind is told by the file's first bytes: the gzip magic 1f 8b with a NIfTI header inside,
// a NIfTI header (sizeof_hdr 348 or 540 in either byte order, magic "n+1" or "n+2"), the
// "NRRD000" magic, or the TIFF magic "II*\0", "MM\0*" (or BigTIFF's "II+\0", "MM\0+"). A file
// whose bytes match none is read by the reader its extension names (.nii, .nii.gz, .nrrd,
// .nhdr, .tif, .tiff), which then says what is wrong with it; any other is refused.
#pragma once

#include <string>

#include "lib/core/Report.h"
#include "lib/volume/Volume.h"

namespace Quor
{
    enum class VolumeFormat
    {
        None,
        NIfTI,
        NRRD,
        TIFF
    };

    // The format the file's first bytes show, None when they show none (or it cannot be read).
    VolumeFormat DetectVolumeFormat(const std::string& path);

    // Whether the file is a volume file by its first bytes. A list of slices (plain text whose
    // first line names an image) is not; a file that cannot be read is not either.
    bool LooksLikeVolumeFile(const std::string& path);

    // The file's volume (Volume.h). A TIFF gives uint32 labels (Label.h: packed colours, or
    // 16-bit values) with an identity transform and spacing 1. Errors are the readers' thrown
    // one-line texts, each naming the file. Progress (TIFF pages) goes to `report`.
    Volume ReadVolume(const std::string& path, Report& report = Report::Silent());
} // namespace Quor
