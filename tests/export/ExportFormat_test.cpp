// Which names WriteGrid exports and which it leaves to the grid file writer.
#include <gtest/gtest.h>

#include "lib/export/ExportFormat.h"

using Quor::ExportFormat;

// Each row asks both functions, so that IsExportFormat cannot come to disagree with ExportFormatOf
// about whether a name has a format.
TEST(ExportFormat, ExtensionsAreComparedWithoutCase)
{
    const struct
    {
        const char* name;
        // Empty where the name has none. The end of the last path component decides: dir.d/A.NPY
        // is Npy, but a.vdb/grid is none. A .gz counts only after .nii, so a.npy.gz is none, and
        // anii.gz lacks the dot before nii.
        std::optional<ExportFormat> format;
    } cases[] = {
        {"a.npy", ExportFormat::Npy},
        {"dir.d/A.NPY", ExportFormat::Npy},
        {"a.nrrd", ExportFormat::Nrrd},
        {"a.Vtk", ExportFormat::Vtk},
        {"a.nii", ExportFormat::Nifti},
        {"a.nii.gz", ExportFormat::NiftiGz},
        {"a.NII.GZ", ExportFormat::NiftiGz},
        {".nii.gz", ExportFormat::NiftiGz},
        {"a.vdb", ExportFormat::Vdb},
        {"x/a.b.VDB", ExportFormat::Vdb},
        // Not export formats: a grid file is written for these.
        {"a.grid", std::nullopt},
        {"a", std::nullopt},
        {"npy", std::nullopt},
        {"a.", std::nullopt},
        {"a.gz", std::nullopt},
        {"a.npy.gz", std::nullopt},
        {"a.vdb.tmp", std::nullopt},
        {"a.vdb/grid", std::nullopt},
        {"a.nii/", std::nullopt},
        {"anii.gz", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Quor::ExportFormatOf(c.name), c.format);
        EXPECT_EQ(Quor::IsExportFormat(c.name), c.format.has_value());
    }
}
