// The export formats WriteGrid (WriteGrid.h) knows, told by a file name's extension compared
// without case: ".npy", ".nrrd", ".vtk", ".nii", ".nii.gz", ".vdb". The extension is what follows
// the last "." of the last path component (".nii.gz" the last two); a name without one of these
// is no export format, and WriteGrid writes a grid file for it.
#pragma once

#include <optional>
#include <string>

namespace Quor
{
    enum class ExportFormat
    {
        Npy,
        Nrrd,
        Vtk,
        Nifti,
        NiftiGz,
        Vdb
    };

    std::optional<ExportFormat> ExportFormatOf(const std::string& fileName);

    inline bool IsExportFormat(const std::string& fileName) { return ExportFormatOf(fileName).has_value(); }
} // namespace Quor
