/*
 * Checks how spacings and orthogonality follow from a volume's transform, and how a file's first
 * bytes choose its reader. The first test passes hand-made matrices to AxisSpacings and
 * HasOrthogonalAxes. The second writes small files to a scratch folder and checks which format is
 * detected, then which error ReadVolume gives for files it cannot place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lib/volume/ReadVolume.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ThrownErrors.h"

using namespace QuorTest;

namespace
{
    Quor::XForm<double, 4> Columns(std::array<double, 3> a, std::array<double, 3> b, std::array<double, 3> c)
    {
        Quor::XForm<double, 4> m = Quor::XForm<double, 4>::Identity();
        for (unsigned int r = 0; r < 3; r++) m(r, 0) = a[r], m(r, 1) = b[r], m(r, 2) = c[r];
        m(0, 3) = 7; // a translation changes neither spacing nor orthogonality
        return m;
    }
} // namespace

TEST(Volume, SpacingsAreColumnLengthsAndOnlyBoxesOfVoxelsHaveOrthogonalAxes)
{
    // The sine and cosine of 45 degrees: the column (2s, 2s, 0) has length sqrt(2 + 2) = 2.
    const double s = std::sqrt(0.5);
    // In the axis swap the first column is 1.2 long but the first row 2.5, so measuring rows would
    // fail. The tolerance must lie between a dot product of 1e-8, accepted, and 0.1, refused. A
    // zero column has dot products of 0 with the others, yet it must not count as orthogonal.
    const struct
    {
        const char* name;
        Quor::XForm<double, 4> m;
        std::array<double, 3> spacing;
        bool orthogonal;
    } cases[] = {
        {"diagonal", Columns({2, 0, 0}, {0, 3, 0}, {0, 0, 4}), {2, 3, 4}, true},
        {"axis swap", Columns({0, 0, 1.2}, {0, -0.8, 0}, {2.5, 0, 0}), {1.2, 0.8, 2.5}, true},
        {"rotation", Columns({2 * s, 2 * s, 0}, {-s, s, 0}, {0, 0, 1}), {2, 1, 1}, true},
        {"within the tolerance", Columns({1, 0, 0}, {1e-8, 1, 0}, {0, 0, 1}), {1, std::hypot(1e-8, 1), 1}, true},
        {"shear", Columns({1, 0, 0}, {0.1, 1, 0}, {0, 0, 1}), {1, std::hypot(0.1, 1), 1}, false},
        {"a zero column", Columns({1, 0, 0}, {0, 0, 0}, {0, 0, 1}), {1, 0, 1}, false},
        {"not finite", Columns({NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}), {NAN, 1, 1}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::array<double, 3> spacing = Quor::AxisSpacings(c.m);
        // NaN compares unequal even to itself, so EXPECT_NEAR would fail where NaN is the expected
        // spacing.
        for (unsigned int a = 0; a < 3; a++)
            if (std::isnan(c.spacing[a]))
                EXPECT_TRUE(std::isnan(spacing[a]));
            else
                EXPECT_NEAR(spacing[a], c.spacing[a], 1e-12);
        EXPECT_EQ(Quor::HasOrthogonalAxes(c.m), c.orthogonal);
    }
}

TEST(ReadVolume, TellsVolumesFromSliceListsByTheirFirstBytes)
{
    TempDir dir;
    std::string nifti(348, '\0');
    // 92 + 1 x 256 = 348, low byte first.
    nifti[0] = char(92), nifti[1] = char(1); // sizeof_hdr 348, little-endian
    // The NIfTI-1 magic is the last four bytes of the header. The explicit length keeps its NUL,
    // which a plain literal would lose.
    nifti.replace(344, 4, std::string("n+1\0", 4));
    std::string nifti2(540, '\0');
    // 2 x 256 + 28 = 540, high byte first; in NIfTI-2 the magic comes right after this size.
    nifti2[3] = char(28), nifti2[2] = char(2); // 540, big-endian
    nifti2.replace(4, 4, std::string("n+2\0", 4));
    // "any-name" has no extension, so only its bytes can tell that it is a TIFF. II and MM mark
    // the two TIFF byte orders. The last file starts like gzip but does not unpack to a NIfTI
    // header, so it has no format.
    const struct
    {
        const char* name;
        std::string bytes;
        Quor::VolumeFormat format;
    } cases[] = {
        {"list.txt", "slices/slice000.png\nslices/slice001.png\n", Quor::VolumeFormat::None},
        {"empty.txt", "", Quor::VolumeFormat::None},
        {"volume.nrrd", "NRRD0004\ntype: short\n", Quor::VolumeFormat::NRRD},
        {"any-name", std::string("II*\0", 4) + "rest", Quor::VolumeFormat::TIFF},
        {"big.tif", std::string("MM\0*", 4) + "rest", Quor::VolumeFormat::TIFF},
        {"head.nii", nifti, Quor::VolumeFormat::NIfTI},
        {"head2.nii", nifti2, Quor::VolumeFormat::NIfTI},
        {"gzip-not-nifti.gz", std::string("\x1f\x8b", 2) + "garbage", Quor::VolumeFormat::None},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFile(dir.file(c.name), c.bytes);
        EXPECT_EQ(Quor::DetectVolumeFormat(dir.file(c.name)), c.format);
        EXPECT_EQ(Quor::LooksLikeVolumeFile(dir.file(c.name)), c.format != Quor::VolumeFormat::None);
    }
    // A missing file gives false, not an exception.
    EXPECT_FALSE(Quor::LooksLikeVolumeFile(dir.file("absent")));
    // A file that its bytes do not place is read by the reader of its extension, which says why
    // it cannot; another is refused.
    EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { (void)Quor::ReadVolume(dir.file("list.txt")); }),
                 "^\\[ERROR\\] ReadVolume: [^\n]*list\\.txt: not a volume file \\(NIfTI, NRRD or TIFF\\)\n$");
    WriteFile(dir.file("fake.nii.gz"), "not compressed at all");
    EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { (void)Quor::ReadVolume(dir.file("fake.nii.gz")); }),
                 "^\\[ERROR\\] NIfTIReader: [^\n]*fake\\.nii\\.gz: not a NIfTI-1 or NIfTI-2 file");
}
