// NIfTI-1 and NIfTI-2 volumes (.nii, .nii.gz), read through the NIfTI library.
//
// One 3-D volume: dimensions 4 to 7 must be 1. Voxel types: signed and unsigned integers of
// 8 to 64 bits, float32 and float64; others (complex, RGB, float128) are refused. The header is
// read by the library (either byte order; the library prints nothing); the voxel bytes by
// VoxelData, after checking that the file holds them.
//
// indexToWorld is the sform when sform_code > 0, else the qform when qform_code > 0, else
// diag(pixdim[1], pixdim[2], pixdim[3]); frame "RAS" with either form, "" with neither. units
// from xyz_units; valueSlope and valueIntercept from scl_slope and scl_inter (slope 0: none).
// Errors: "[ERROR] NIfTIReader: <file>: <what>".
#pragma once

#include <cstddef>
#include <string>

#include "lib/volume/Volume.h"

namespace Quor
{
    Volume ReadNIfTI(const std::string& path);

    // Whether the bytes start a NIfTI-1 (348-byte) or NIfTI-2 (540-byte) header: its size field
    // in either byte order and its magic, "n+1" / "n+2" (one file) or "ni1" / "ni2" (a header
    // beside its data, which ReadNIfTI refuses).
    bool IsNIfTIHeader(const unsigned char* bytes, std::size_t count);
} // namespace Quor
