// Round trips through independent writers: nibabel's NIfTI files and tifffile's (and Pillow's)
// TIFF files, made by write_volumes.py with the voxels, transform and spacing each must give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/volume/ReadVolume.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    // One line of the manifest, its fields separated by spaces and the matrix given row by row.
    struct Written
    {
        std::string name, type;
        std::array<unsigned int, 3> res{};
        double matrix[16] = {};
        std::array<double, 3> spacing{};
        std::string units;
    };

    // The Python script runs once for the whole suite; the tests share its folder and its status,
    // and only read the files.
    class WrittenVolumes : public testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            folder = new TempDir;
            // QUOR_SOURCE_DIR is a string literal that the compiler joins to its neighbours.
            // Python's errors go to a file so that SetUp can show them when it skips or fails.
            const std::string command = "/usr/bin/python3 " QUOR_SOURCE_DIR "/tests/volume/write_volumes.py " +
                                        folder->path() + " 2>" + folder->file("python.err");
            status = std::system(command.c_str());
        }
        static void TearDownTestSuite()
        {
            delete folder;
            folder = nullptr;
        }
        void SetUp() override
        {
            // std::system returns a wait status, not the exit code: exit code 3 arrives as 768 on
            // Linux, so the macros have to unpack it. Code 3 skips the test; another failure fails
            // it below.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
                GTEST_SKIP() << "/usr/bin/python3 lacks nibabel, tifffile, Pillow or numpy: "
                             << ReadFile(folder->file("python.err"));
            // A fatal failure in SetUp keeps the test's body from running on files that were not
            // made.
            ASSERT_EQ(status, 0) << ReadFile(folder->file("python.err"));
        }
        static TempDir* folder;
        static int status;
    };
    TempDir* WrittenVolumes::folder = nullptr;
    int WrittenVolumes::status = -1;
} // namespace

TEST_F(WrittenVolumes, EveryFileGivesTheVoxelsTransformAndSpacingItsWriterWrote)
{
    std::ifstream manifest(folder->file("manifest.txt"));
    std::string line;
    int files = 0;
    while (std::getline(manifest, line))
    {
        std::istringstream in(line);
        Written w;
        in >> w.name >> w.type >> w.res[0] >> w.res[1] >> w.res[2];
        for (double& m : w.matrix) in >> m;
        in >> w.spacing[0] >> w.spacing[1] >> w.spacing[2] >> w.units;
        // The manifest writes "-" for no units, since >> cannot read an empty word.
        if (w.units == "-") w.units.clear();
        SCOPED_TRACE(w.name);
        ++files;

        const std::string path = folder->file(w.name);
        EXPECT_TRUE(Quor::LooksLikeVolumeFile(path));
        const Quor::Volume volume = Quor::ReadVolume(path);
        EXPECT_EQ(Quor::VoxelTypeName(volume.type()), w.type);
        ASSERT_EQ(volume.res(), w.res);
        const std::string expected = ReadFile(path + ".expected");
        // Views the samples as raw bytes whatever their type, so one comparison serves all voxel
        // types; the expected file must therefore use this machine's byte order.
        const std::string voxels = std::visit(
            [](const auto& grid) {
                return std::string(reinterpret_cast<const char*>(grid.samples()),
                                   grid.sampleCount() * sizeof(*grid.samples()));
            },
            volume.voxels);
        // EXPECT_EQ would print both volumes in full on a mismatch.
        EXPECT_TRUE(voxels == expected) << "voxels differ";
        // NIfTI-1 keeps its transform in 32-bit floats, so an exact comparison with decimal text
        // would fail.
        for (unsigned int r = 0; r < 4; r++)
            for (unsigned int c = 0; c < 4; c++)
                EXPECT_NEAR(volume.indexToWorld(r, c), w.matrix[4 * r + c], 1e-5) << r << ", " << c;
        for (unsigned int a = 0; a < 3; a++) EXPECT_NEAR(volume.spacing[a], w.spacing[a], 1e-5) << "axis " << a;
        EXPECT_TRUE(Quor::HasOrthogonalAxes(volume.indexToWorld));
        EXPECT_EQ(volume.units, w.units);
    }
    // Without this, a missing or empty manifest would pass with nothing checked.
    EXPECT_GE(files, 20);
}

TEST_F(WrittenVolumes, AnAxisSwappingSformGivesEachAxisTheLengthOfItsColumn)
{
    // Index axis 0 runs along world z (1.2 long), axis 2 along world x (2.5): the rows' lengths
    // would give 2.5, 0.8 and 1.2.
    const Quor::Volume volume = Quor::ReadVolume(folder->file("n1_uint8_sform_swap.nii"));
    // The transform is not symmetric, so a reader that measured rows would get 2.5 here.
    EXPECT_NEAR(volume.spacing[0], 1.2, 1e-6);
    EXPECT_NEAR(volume.spacing[1], 0.8, 1e-6);
    EXPECT_NEAR(volume.spacing[2], 2.5, 1e-6);
    EXPECT_EQ(volume.frame, "RAS");
}
