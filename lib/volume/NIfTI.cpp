/*
 * Reads a single-file NIfTI volume in two passes. ReadNIfTI first takes the raw header bytes
 * through zlib and checks the magic and dimensions itself, and only then lets the NIfTI library
 * parse the header. The library's image supplies the shape, voxel type, data offset and transform,
 * while ReadVoxels fetches the samples from the place described in a VoxelSource. The order
 * matters, since the library must not see a header that failed the first checks.
 */
#include "lib/volume/NIfTI.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <nifti2_io.h>
#include <zlib.h>

#include "lib/volume/VoxelData.h"

namespace Quor
{
    namespace
    {
        const char* const Reader = "NIfTIReader";

        // Lets a unique_ptr own the library's image, which has to be released with
        // nifti_image_free and not with delete.
        struct ImageFree
        {
            void operator()(nifti_image* image) const { nifti_image_free(image); }
        };

        // On false `type` is left unset, so the caller must test the result before using it.
        bool TypeOf(int datatype, VoxelType& type)
        {
            switch (datatype)
            {
            case NIFTI_TYPE_INT8:
                type = VoxelType::Int8;
                return true;
            case NIFTI_TYPE_UINT8:
                type = VoxelType::UInt8;
                return true;
            case NIFTI_TYPE_INT16:
                type = VoxelType::Int16;
                return true;
            case NIFTI_TYPE_UINT16:
                type = VoxelType::UInt16;
                return true;
            case NIFTI_TYPE_INT32:
                type = VoxelType::Int32;
                return true;
            case NIFTI_TYPE_UINT32:
                type = VoxelType::UInt32;
                return true;
            case NIFTI_TYPE_INT64:
                type = VoxelType::Int64;
                return true;
            case NIFTI_TYPE_UINT64:
                type = VoxelType::UInt64;
                return true;
            case NIFTI_TYPE_FLOAT32:
                type = VoxelType::Float32;
                return true;
            case NIFTI_TYPE_FLOAT64:
                type = VoxelType::Float64;
                return true;
            default:
                return false;
            }
        }

        const char* UnitsOf(int xyzUnits)
        {
            // The mask drops the time unit stored in the same number: 10 is millimetres (2) plus
            // seconds (8) and gives "mm". An unknown space unit gives an empty string.
            switch (XYZT_TO_SPACE(xyzUnits))
            {
            case NIFTI_UNITS_METER:
                return "m";
            case NIFTI_UNITS_MM:
                return "mm";
            case NIFTI_UNITS_MICRON:
                return "um";
            default:
                return "";
            }
        }

        bool IsGzip(const std::string& path)
        {
            // Judged by the first two bytes, so the file's extension plays no part. A file that
            // cannot be opened or is shorter than two bytes counts as not gzip.
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
            unsigned char magic[2] = {};
            return file && std::fread(magic, 1, 2, file.get()) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
        }
    } // namespace

    bool IsNIfTIHeader(const unsigned char* bytes, std::size_t count)
    {
        if (count < 4) return false;
        // The top byte is widened before its shift, since shifting it by 24 as an int could reach
        // the sign bit. The bytes 5c 01 00 00 give little == 348; reversed, they give big == 348.
        const std::uint32_t little = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
        const std::uint32_t big = bytes[3] | bytes[2] << 8 | bytes[1] << 16 | std::uint32_t(bytes[0]) << 24;
        // The magic is the last four bytes of the 348, so the count is tested before it is read.
        // Comparing four bytes includes the terminating zero.
        if ((little == 348 || big == 348) && count >= 348)
            return std::memcmp(bytes + 344, "n+1", 4) == 0 || std::memcmp(bytes + 344, "ni1", 4) == 0;
        // Here the magic follows the size field directly, so 12 bytes are enough to recognise the
        // header; ReadNIfTI asks for the rest itself.
        if ((little == 540 || big == 540) && count >= 12)
            return std::memcmp(bytes + 4, "n+2", 4) == 0 || std::memcmp(bytes + 4, "ni2", 4) == 0;
        return false;
    }

    Volume ReadNIfTI(const std::string& path)
    {
        // The level is a global of the library, so the silence outlasts this call.
        nifti_set_debug_level(0);
        {
            // The library takes some headers without a NIfTI magic for others: check it first.
            std::FILE* probe = std::fopen(path.c_str(), "rb");
            // Opened once just to tell a file that cannot be opened from one with the wrong
            // contents; otherwise both would end in the magic error below.
            if (!probe) FailVolume(Reader, path, "Failed to open file for reading");
            std::fclose(probe);
            unsigned char bytes[540] = {};
            int got = -1;
            if (gzFile file = gzopen(path.c_str(), "rb"))
            {
                // gzread passes an uncompressed file through unchanged, so .nii and .nii.gz share
                // this check. If gzopen fails, `got` stays -1 and the file is refused.
                got = gzread(file, bytes, sizeof(bytes));
                gzclose(file);
            }
            if (got < 0 || !IsNIfTIHeader(bytes, std::size_t(got)))
                FailVolume(Reader, path, "not a NIfTI-1 or NIfTI-2 file (no n+1 or n+2 magic)");
            // The library trusts the dimension count (it indexes arrays of 8 with it) and the
            // sizes: both are checked here, in the header's byte order, before it sees them.
            const bool little = bytes[0] == 0x5c || bytes[0] == 0x1c;
            // The low byte of the header size, 0x5c for 348 and 0x1c for 540, comes first in a
            // little-endian file and fourth in a big-endian one.
            const bool two = bytes[0] == 0x1c || bytes[3] == 0x1c;
            // IsNIfTIHeader accepts a NIfTI-2 header from 12 bytes on, but the dimensions read
            // below start at byte 16.
            if (two && got < 540) FailVolume(Reader, path, "truncated header");
            auto field = [&](std::size_t at, unsigned int size)
            {
                // Builds the value from its lowest byte up, whichever end of the field that byte
                // is at.
                std::uint64_t v = 0;
                for (unsigned int i = 0; i < size; i++)
                    v |= std::uint64_t(bytes[at + (little ? i : size - 1 - i)]) << (8 * i);
                // Two-byte fields are sign-extended, so 0xffff becomes -1 and is refused as a
                // size, not taken as 65535.
                return size == 2 ? std::int64_t(std::int16_t(v)) : std::int64_t(v);
            };
            // Where dim[0] lies and how wide each entry is: 2-byte entries from byte 40 in
            // NIfTI-1, 8-byte entries from byte 16 in NIfTI-2.
            const std::size_t dimAt = two ? 16 : 40;
            const unsigned int dimSize = two ? 8 : 2;
            const std::int64_t dimensions = field(dimAt, dimSize);
            if (dimensions < 1 || dimensions > 7)
                FailVolume(Reader, path, "dim[0] is " + std::to_string(dimensions) + " (1 to 7 dimensions)");
            for (std::int64_t a = 1; a <= dimensions; a++)
                if (field(dimAt + std::size_t(a) * dimSize, dimSize) < 1)
                    FailVolume(Reader, path,
                               "dimension " + std::to_string(a) + " has size " +
                                   std::to_string(field(dimAt + std::size_t(a) * dimSize, dimSize)));
        }
        // The 0 asks for the header alone; the voxels are read by ReadVoxels further down.
        const std::unique_ptr<nifti_image, ImageFree> image(nifti_image_read(path.c_str(), 0));
        if (!image) FailVolume(Reader, path, "not a readable NIfTI-1 or NIfTI-2 file");
        if (image->nifti_type != NIFTI_FTYPE_NIFTI1_1 && image->nifti_type != NIFTI_FTYPE_NIFTI2_1)
            FailVolume(Reader, path,
                       "not a single-file NIfTI-1 or NIfTI-2 volume (type " + std::to_string(image->nifti_type) + ")");

        // Axes beyond dim[0] get size 1, so a 2-D image of 64 by 64 becomes 64 x 64 x 1.
        std::array<unsigned int, 3> res{};
        for (int a = 0; a < 3; a++)
        {
            const int64_t n = image->dim[a + 1];
            if (image->dim[0] < a + 1)
                res[a] = 1;
            else if (n < 1 || n > int64_t(UINT_MAX))
                FailVolume(Reader, path, "dimension " + std::to_string(a + 1) + " has size " + std::to_string(n));
            else
                res[a] = unsigned(n);
        }
        for (int a = 4; a <= image->dim[0] && a <= 7; a++)
            if (image->dim[a] != 1)
                FailVolume(Reader, path,
                           "dimension " + std::to_string(a) + " has size " + std::to_string(image->dim[a]) +
                               "; only one 3-D volume is read");

        VoxelType type;
        if (!TypeOf(image->datatype, type))
            FailVolume(Reader, path,
                       std::string("unsupported voxel type ") + nifti_datatype_string(image->datatype) + " (" +
                           std::to_string(image->datatype) + ")");
        // An offset below the header's size would take header bytes for voxels. The test also
        // rules out negative offsets before the casts to unsigned below.
        const int64_t headerBytes = image->nifti_type == NIFTI_FTYPE_NIFTI1_1 ? 348 : 540;
        if (image->iname_offset < headerBytes)
            FailVolume(Reader, path,
                       "the voxel data offset " + std::to_string(image->iname_offset) + " lies inside the header");

        Volume volume;
        VoxelSource source;
        source.reader = Reader;
        source.path = image->iname ? image->iname : path;
        // True when the file's byte order differs from this machine's.
        source.swapBytes = image->byteorder != nifti_short_order();
        if (IsGzip(source.path))
        {
            // In a gzip file the offset counts decompressed bytes, so it goes into `skip`; in a
            // plain file it is a position in the file itself.
            source.gzip = true;
            source.skip = std::uint64_t(image->iname_offset);
        }
        else
            source.fileOffset = std::uint64_t(image->iname_offset);
        volume.voxels = ReadVoxels(source, type, res);

        XForm<double, 4> m = XForm<double, 4>::Identity();
        if (image->sform_code > 0 || image->qform_code > 0)
        {
            // The whole 4 x 4 matrix is copied, translation included. Without a form only the
            // diagonal is set, so the grid starts at the world origin.
            const nifti_dmat44& form = image->sform_code > 0 ? image->sto_xyz : image->qto_xyz;
            for (unsigned int r = 0; r < 4; r++)
                for (unsigned int c = 0; c < 4; c++) m(r, c) = form.m[r][c];
            volume.frame = "RAS";
        }
        else
            for (unsigned int a = 0; a < 3; a++) m(a, a) = image->pixdim[a + 1];
        volume.indexToWorld = m;
        // Taken from the matrix and not from pixdim, so that spacing and transform come from the
        // same numbers.
        volume.spacing = AxisSpacings(m);
        volume.units = UnitsOf(image->xyz_units);
        // If the slope is 0 or either number is not finite, neither is taken over and the Volume
        // keeps its defaults.
        if (image->scl_slope != 0 && std::isfinite(image->scl_slope) && std::isfinite(image->scl_inter))
        {
            volume.valueSlope = image->scl_slope;
            volume.valueIntercept = image->scl_inter;
        }
        return volume;
    }
} // namespace Quor
