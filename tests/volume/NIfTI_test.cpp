// Broken NIfTI files, made from a good NIfTI-1 header written field by field.
#include <gtest/gtest.h>

#include <nifti1.h>

#include <cstring>
#include <string>

#include "lib/volume/NIfTI.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ThrownErrors.h"

using namespace QuorTest;

namespace
{
    // A 4 x 3 x 2 uint8 volume with its header, extension flag and voxels.
    nifti_1_header GoodHeader()
    {
        nifti_1_header h;
        // Clears the fields not set below; a zero scl_slope means that voxel values are not
        // scaled.
        std::memset(&h, 0, sizeof(h));
        h.sizeof_hdr = 348;
        h.dim[0] = 3;
        h.dim[1] = 4;
        h.dim[2] = 3;
        h.dim[3] = 2;
        for (int i = 4; i < 8; i++) h.dim[i] = 1;
        h.datatype = DT_UINT8;
        h.bitpix = 8;
        for (int i = 0; i < 8; i++) h.pixdim[i] = 1;
        // The 348 header bytes and the 4 extension bytes that File() adds, so the voxels start
        // right after them.
        h.vox_offset = 352;
        // Four bytes, because the magic includes its closing NUL.
        std::memcpy(h.magic, "n+1", 4);
        return h;
    }

    // The default of 24 is 4 x 3 x 2 voxels of one byte. The count does not depend on the header,
    // so a case can hold fewer bytes than its header declares.
    std::string File(const nifti_1_header& h, std::size_t voxelBytes = 24)
    {
        std::string bytes(reinterpret_cast<const char*>(&h), sizeof(h));
        // Four zero bytes say that no header extension follows.
        bytes += std::string(4, '\0') + std::string(voxelBytes, '\7');
        return bytes;
    }

    template <typename Change>
    std::string With(Change change, std::size_t voxelBytes = 24)
    {
        // Each case changes its own fresh header, so no change reaches another case.
        nifti_1_header h = GoodHeader();
        change(h);
        return File(h, voxelBytes);
    }
} // namespace

TEST(NIfTI, BrokenFilesAreClearErrorsNamingTheFile)
{
    // The messages are regular expressions, hence the escaped parentheses and plus signs. Where
    // the type or a fourth dimension is at fault, the voxel bytes match the header (COMPLEX64: 24
    // x 8 = 192, RGB24 and three volumes: 24 x 3 = 72), so a size error cannot hide the one under
    // test.
    const struct
    {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"not a NIfTI file", "plain text, nothing more", "not a NIfTI-1 or NIfTI-2 file"},
        {"empty", "", "not a NIfTI-1 or NIfTI-2 file"},
        {"wrong magic", With([](nifti_1_header& h) { std::memcpy(h.magic, "xyz", 4); }),
         "not a NIfTI-1 or NIfTI-2 file \\(no n\\+1 or n\\+2 magic\\)"},
        {"truncated header", File(GoodHeader()).substr(0, 200), "not a NIfTI-1 or NIfTI-2 file"},
        {"truncated voxels", File(GoodHeader(), 10),
         "the header declares 4 x 3 x 2 voxels of uint8 \\(24 bytes\\) but the file holds 10 bytes"},
        {"huge declared size", With([](nifti_1_header& h) { h.dim[1] = h.dim[2] = h.dim[3] = 32000; }),
         "the header declares 32000 x 32000 x 32000 voxels of uint8 \\(32768000000000 bytes\\) but the file holds 24 "
         "bytes"},
        {"several volumes", With([](nifti_1_header& h) { h.dim[0] = 4, h.dim[4] = 3; }, 72),
         "dimension 4 has size 3; only one 3-D volume is read"},
        {"a complex type", With([](nifti_1_header& h) { h.datatype = DT_COMPLEX64, h.bitpix = 64; }, 192),
         "unsupported voxel type COMPLEX64"},
        {"an RGB type", With([](nifti_1_header& h) { h.datatype = DT_RGB24, h.bitpix = 24; }, 72),
         "unsupported voxel type RGB24"},
    };
    TempDir dir;
    const std::string path = dir.file("broken.nii");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        testing::internal::CaptureStderr();
        const std::string error = ErrorOutput([&] { (void)Quor::ReadNIfTI(path); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // the library prints nothing
        // The pattern is tied to the start of the output but not to its end, so a message may go
        // on after the expected words.
        EXPECT_PRED2(MatchesRegex, error, "^\\[ERROR\\] NIfTIReader: [^\n]*/broken\\.nii: " + c.message);
    }
}
