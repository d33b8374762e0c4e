// slicesdf on volume files: a NIfTI label map written by nibabel and a multi-page TIFF written by
// tifffile give what the same labels give as PNG slices, the header's spacing and transform
// travel to the output, and a label that the volume cannot hold, a sheared header or a target
// given the wrong way are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/core/PhysicalMemory.h"
#include "tests/support/GridFileReader.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    const std::string Writer = std::string(QUOR_SOURCE_DIR) + "/tests/programs/write_label_volumes.py";

    // The files of write_label_volumes.py in `dir`; false when its Python modules are missing.
    bool WriteVolumes(const TempDir& dir)
    {
        const int status = std::system(("/usr/bin/python3 " + Writer + " " + dir.file("") + " 2>/dev/null").c_str());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return false;
        EXPECT_EQ(status, 0) << "write_label_volumes.py failed";
        return true;
    }

    GridFile RunSlicesdf(const std::vector<std::string>& args, const std::string& out)
    {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--out", out});
        const ProgramResult result = RunProgram("slicesdf", all);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        return ReadGridFile(out);
    }

    // A hand-written NRRD of uint8 labels 0 and 7 with the given space directions.
    void WriteNrrd(const std::string& path, const std::string& directions)
    {
        std::string data;
        for (int z = 0; z < 4; z++)
            for (int y = 0; y < 5; y++)
                for (int x = 0; x < 6; x++) data += char((x > 1 && x < 4 && y > 1 && z > 0) ? 7 : 0);
        WriteFile(path, "NRRD0004\ntype: uint8\ndimension: 3\nspace: left-posterior-superior\nsizes: 6 5 4\n"
                        "space directions: " +
                            directions + "\nspace origin: (0,0,0)\nencoding: raw\n\n" + data);
    }
} // namespace

TEST(SlicesdfVolume, NIfTIAndTIFFGiveTheDistancesOfTheSameSlices)
{
    TempDir dir;
    if (!WriteVolumes(dir)) GTEST_SKIP() << "numpy, nibabel, tifffile or Pillow missing for /usr/bin/python3";
    // The NIfTI's sform steps 0.7 (as a float), 0.5 and 2.5 along index axes 0, 1, 2.
    const std::vector<std::string> spacing = {"--spacing", "0.69999998807907104", "0.5", "2.5"};
    std::vector<std::string> slices = {"--in", dir.file("slices.txt"), "--id", "120", "120", "120"};
    slices.insert(slices.end(), spacing.begin(), spacing.end());
    const GridFile png = RunSlicesdf(slices, dir.file("png.grid"));
    const GridFile nifti = RunSlicesdf({"--in", dir.file("labels.nii.gz"), "--label", "3"}, dir.file("nifti.grid"));
    ASSERT_EQ(nifti.res, (std::array<unsigned int, 3>{13, 11, 9}));
    EXPECT_EQ(nifti.samples, png.samples);
    // The header's transform in LPS (the RAS affine's first two rows negated), so that the result
    // lays over the input.
    const double affine[4][4] = {{0, -0.5, 0, 10}, {-0.7f, 0, 0, -4}, {0, 0, 2.5, 1.5}, {0, 0, 0, 1}};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) EXPECT_EQ(float(nifti.transform[r][c]), float(affine[r][c])) << r << " " << c;

    // Written as NIfTI, the result has the input's affine and the grid file's samples.
    EXPECT_EQ(
        RunProgram("slicesdf", {"--in", dir.file("labels.nii.gz"), "--label", "3", "--out", dir.file("out.nii.gz")})
            .exitStatus,
        0);
    const std::string check =
        "import sys, numpy as np, nibabel as nib\n"
        "a = nib.load(sys.argv[1]); b = nib.load(sys.argv[2])\n"
        "assert np.array_equal(a.affine.astype(np.float32), b.affine.astype(np.float32)), (a.affine, b.affine)\n"
        "d = np.asarray(b.dataobj)\n"
        "assert d.dtype == np.float32, d.dtype\n"
        "d = np.ascontiguousarray(d.transpose(2, 1, 0)).ravel()\n"
        "g = np.frombuffer(open(sys.argv[3], 'rb').read()[-4 * d.size:], '<f4')\n"
        "assert np.array_equal(d.view(np.uint32), g.view(np.uint32))\n";
    WriteFile(dir.file("check.py"), check);
    EXPECT_EQ(std::system(("/usr/bin/python3 " + dir.file("check.py") + " " + dir.file("labels.nii.gz") + " " +
                           dir.file("out.nii.gz") + " " + dir.file("nifti.grid"))
                              .c_str()),
              0);

    // The TIFF pages are the PNG slices: the same file, byte for byte.
    std::vector<std::string> tiff = {"--in", dir.file("stack.tif"), "--id", "120", "120", "120"};
    tiff.insert(tiff.end(), spacing.begin(), spacing.end());
    RunSlicesdf(tiff, dir.file("tiff.grid"));
    EXPECT_EQ(ReadFile(dir.file("tiff.grid")), ReadFile(dir.file("png.grid")));
}

TEST(SlicesdfVolume, SpacingOverridesTheHeaderAndLetsAShearThrough)
{
    TempDir dir;
    WriteNrrd(dir.file("plain.nrrd"), "(2,0,0) (0,3,0) (0,0,4)");
    WriteNrrd(dir.file("shear.nrrd"), "(2,0,0) (1,3,0) (0,0,4)");
    const GridFile header = RunSlicesdf({"--in", dir.file("plain.nrrd"), "--label", "7"}, dir.file("a.grid"));
    const GridFile given =
        RunSlicesdf({"--in", dir.file("plain.nrrd"), "--label", "7", "--spacing", "2", "3", "4"}, dir.file("b.grid"));
    EXPECT_EQ(header.samples, given.samples);
    // The header's left-posterior-superior frame, as written.
    EXPECT_EQ(header.transform[0][0], 2);
    EXPECT_EQ(header.transform[1][1], 3);
    EXPECT_EQ(header.transform[2][2], 4);

    const ProgramResult refused =
        RunProgram("slicesdf", {"--in", dir.file("shear.nrrd"), "--label", "7", "--out", dir.file("c.grid")});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("are not orthogonal (a sheared transform): give --spacing"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(FileExists(dir.file("c.grid")));
    const GridFile sheared =
        RunSlicesdf({"--in", dir.file("shear.nrrd"), "--label", "7", "--spacing", "2", "3", "4"}, dir.file("d.grid"));
    EXPECT_EQ(sheared.samples, given.samples);
}

TEST(SlicesdfVolume, TargetsTheVolumeCannotTakeAreRefused)
{
    TempDir dir;
    WriteNrrd(dir.file("v.nrrd"), "(1,0,0) (0,1,0) (0,0,1)");
    const struct
    {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--label", "300"}, "Label 300 is out of the range of the volume's voxel type uint8"},
        {{"--label", "-1"}, "Label -1 is out of the range of the volume's voxel type uint8"},
        {{"--label", "1.5"}, "Label is not an integer: 1.5"},
        {{"--label", "7x"}, "Label is not an integer: 7x"},
        {{"--id", "7", "7", "7"}, "A volume file takes --label <value>"},
        {{"--id", "7", "7", "7", "--label", "7"}, "not both"},
        {{"--label", "9"}, "Could not find voxel with target id"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = {"--in", dir.file("v.nrrd"), "--out", dir.file("out.grid")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult result = RunProgram("slicesdf", args);
        EXPECT_EQ(result.exitStatus, 1) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(FileExists(dir.file("out.grid")));
    }
}

TEST(SlicesdfVolume, AVolumeLargerThanTheMachineIsRefusedAfterItsFirstSlice)
{
    // Enough slices of 2000 x 2000 pixels to need, at 6 bytes a voxel, twice this machine's memory.
    const std::uint64_t memory = Quor::PhysicalMemoryBytes();
    if (memory == 0) GTEST_SKIP() << "the machine's memory is not known";
    const std::uint64_t slices = 2 * memory / (2000ull * 2000 * 6) + 1;
    TempDir dir;
    WriteRGBPNG(dir.file("big.png"), 2000, 2000, std::vector<unsigned char>(2000 * 2000 * 3, 0));
    std::string list;
    for (std::uint64_t z = 0; z < slices; z++) list += dir.file("big.png") + "\n";
    WriteFile(dir.file("list.txt"), list);
    const ProgramResult result =
        RunProgram("slicesdf", {"--in", dir.file("list.txt"), "--id", "0", "0", "0", "--out", dir.file("out.grid")});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("A volume of 2000 x 2000 x " + std::to_string(slices) + " voxels needs about "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("more than this machine's"), std::string::npos) << result.err;
    EXPECT_FALSE(FileExists(dir.file("out.grid")));
}
