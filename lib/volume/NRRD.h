// NRRD volumes: `.nrrd` (header and data in one file) and `.nhdr` (a header naming its data file).
//
// The header is plain text: the magic line "NRRD000<n>", then "<field>: <value>" lines ("#"
// comments and "<key>:=<value>" pairs skipped) up to a blank line, after which attached data
// starts, or up to the end of a detached header. Fields read: `type` (every integer type of 8 to
// 64 bits in any of its spellings, float, double), `dimension` (3, or 4 with one axis of size 1,
// which is dropped: the axis whose direction is "none", else the first or last of size 1),
// `sizes` (x first), `endian` (needed for types wider than a byte), `encoding` (raw, gzip),
// `space` or `space dimension` (3), `space directions` (one vector per axis: the columns of
// indexToWorld), `space origin` (its translation), `spacings` (a diagonal when there are no
// directions), `space units`, `byte skip` (-1 for raw data at the end of the file), `line skip`,
// and `data file` (relative to the header's folder). Unknown fields are ignored.
//
// Spaces right/left-anterior/posterior-superior (and their RAS, LAS, LPS abbreviations) are
// converted to RAS (frame "RAS"); another space keeps its own axes and name as the frame.
// Errors: "[ERROR] NRRDReader: <file>: <what>", with the header line where it applies.
#pragma once

#include <string>

#include "lib/volume/Volume.h"

namespace Quor
{
    Volume ReadNRRD(const std::string& path);
} // namespace Quor
