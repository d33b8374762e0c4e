// The programs' outputs by extension: the banded trisdf's OpenVDB file is a level set of the band
// in model units, and slicesdf's numpy file holds the grid file's samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    // Runs a Python check (from /usr/bin/python3) on the arguments; 77 means a module is missing.
    // The grids' transforms are floats: the reader's doubles of their text are rounded back.
    int PythonCheck(const TempDir& dir, const std::string& code, const std::string& args)
    {
        // The script goes through a file, so its quotes and newlines never meet the shell. The
        // arguments do: the shell splits `args` at blanks, and they reach the script as
        // sys.argv[1], sys.argv[2] and so on.
        WriteFile(dir.file("check.py"), code);
        const int status = std::system(("/usr/bin/python3 " + dir.file("check.py") + " " + args).c_str());
        // std::system returns a wait status, not the exit code: on Linux a script's exit 77
        // arrives as 77 * 256 = 19712 and has to be unpacked. A failed Python assert comes back as
        // 1, and -1 stands for a shell that did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string Reader =
        "import sys\nsys.path.insert(0, '" + std::string(QUOR_SOURCE_DIR) + "/python')\nimport numpy as np, quorgrid\n";
} // namespace

TEST(OutputFormats, SignedBandedTrisdfWritesALevelSetOfItsBand)
{
    TempDir dir;
    const std::string bunny = std::string(QUOR_SOURCE_DIR) + "/data/bunny.ply";
    // The two runs differ only in the output's extension, so the grid file can serve as the
    // reference for the OpenVDB one.
    for (const char* out : {"b.vdb", "b.grid"})
        ASSERT_EQ(
            RunProgram("trisdf", {"--in", bunny, "--depth", "6", "--radius", "2", "--signed", "--out", dir.file(out)})
                .exitStatus,
            0);
    // The grid file's samples are scaled by h, the length of the transform's first column, before
    // they are compared. With h = 0.5 the background must be 2 * 0.5 = 1: a sample of 1.5 becomes
    // 0.75 and must match exactly, while one of -3 becomes -1.5, outside the band, and must be
    // stored as -1. The array is filled in x, y, z order and transposed to the reader's z, y, x.
    // Requiring samples both inside and outside the band keeps the later comparisons from passing
    // on empty selections.
    const std::string code = "import sys\ntry:\n    import pyopenvdb as vdb\nexcept ImportError:\n    sys.exit(77)\n" +
                             Reader +
                             "g = vdb.read(sys.argv[1], 'distance')\n"
                             "s, t = quorgrid.load(sys.argv[2])\n"
                             "h = float(np.linalg.norm(t[:3, 0].astype(np.float32).astype(np.float64)))\n"
                             "assert g.gridClass == 'level set', g.gridClass\n"
                             "assert abs(g.background - 2 * h) <= 1e-6 * h, (g.background, h)\n"
                             "a = np.zeros(s.shape[::-1], np.float32)\n"
                             "g.copyToArray(a, ijk=(0, 0, 0))\n"
                             "a = a.transpose(2, 1, 0)\n"
                             "world = (s.astype(np.float64) * h).astype(np.float32)\n"
                             "band = np.abs(world) <= np.float32(g.background)\n"
                             "assert band.any() and not band.all()\n"
                             "assert np.array_equal(world[band], a[band])\n"
                             "assert np.all(np.abs(a[~band]) == np.float32(g.background))\n"
                             "assert np.all(np.sign(a[~band]) == np.sign(world[~band]))\n";
    const int status = PythonCheck(dir, code, dir.file("b.vdb") + " " + dir.file("b.grid"));
    if (status == 77) GTEST_SKIP() << "pyopenvdb or numpy missing for /usr/bin/python3";
    EXPECT_EQ(status, 0);
}

TEST(OutputFormats, SlicesdfWritesNumpyWithTheGridFilesSamples)
{
    TempDir dir;
    const std::string list = std::string(QUOR_SOURCE_DIR) + "/data/stack/slices.txt";
    for (const char* out : {"s.npy", "s.grid"})
        ASSERT_EQ(RunProgram("slicesdf", {"--in", list, "--id", "255", "0", "0", "--out", dir.file(out)},
                             std::string(QUOR_SOURCE_DIR))
                      .exitStatus,
                  0);
    // Viewing the floats as integers compares their bits, so 0.0 and -0.0 count as different and
    // identical NaNs as equal.
    const std::string code = Reader + "a = np.load(sys.argv[1])\n"
                                      "s, t = quorgrid.load(sys.argv[2])\n"
                                      "assert a.dtype == np.float32 and a.shape == s.shape\n"
                                      "assert np.array_equal(a.view(np.uint32), s.view(np.uint32))\n";
    // The guarded import has to come before Reader, whose own numpy import would otherwise end the
    // script with status 1, a failure instead of a skip.
    const int status =
        PythonCheck(dir, "import sys\ntry:\n    import numpy\nexcept ImportError:\n    sys.exit(77)\n" + code,
                    dir.file("s.npy") + " " + dir.file("s.grid"));
    if (status == 77) GTEST_SKIP() << "numpy missing for /usr/bin/python3";
    EXPECT_EQ(status, 0);
}
