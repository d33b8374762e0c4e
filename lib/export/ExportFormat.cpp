/*
 * Maps a file name to an export format by lowering its last path component and comparing the
 * ending, with the double extension tested before the single ones.
 */
#include "lib/export/ExportFormat.h"

#include <algorithm>
#include <cctype>

namespace Quor
{
    namespace
    {
        std::string Lowered(std::string text)
        {
            // Taken as unsigned char because tolower is undefined for negative values other than
            // EOF.
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return text;
        }

        bool EndsWith(const std::string& text, const std::string& end)
        {
            // The length test comes first, or the subtraction would wrap for short names.
            return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
        }
    } // namespace

    std::optional<ExportFormat> ExportFormatOf(const std::string& fileName)
    {
        const std::size_t slash = fileName.find_last_of('/');
        // Dropping directories keeps their dots out: "run.vdb/grid" becomes "grid" and has no
        // format.
        const std::string name = Lowered(slash == std::string::npos ? fileName : fileName.substr(slash + 1));
        // ".nii.gz" before ".gz" would be looked at alone; a bare "x.gz" is no export format.
        if (EndsWith(name, ".nii.gz")) return ExportFormat::NiftiGz;
        const std::size_t dot = name.find_last_of('.');
        if (dot == std::string::npos) return std::nullopt;
        // A trailing dot leaves this empty, which matches nothing below.
        const std::string extension = name.substr(dot + 1);
        if (extension == "npy") return ExportFormat::Npy;
        if (extension == "nrrd") return ExportFormat::Nrrd;
        if (extension == "vtk") return ExportFormat::Vtk;
        if (extension == "nii") return ExportFormat::Nifti;
        if (extension == "vdb") return ExportFormat::Vdb;
        return std::nullopt;
    }
} // namespace Quor
