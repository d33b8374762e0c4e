/*
 * Picks the reader for a volume file and calls it. ReadVolume relies on the format
 * DetectVolumeFormat finds in the leading bytes and turns to the path's extension only when they
 * show none. Detection closes the file again and passes on just the format, so the chosen reader
 * starts from the path.
 */
#include "lib/volume/ReadVolume.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "lib/core/Messages.h"
#include "lib/image/TIFFStack.h"
#include "lib/volume/NIfTI.h"
#include "lib/volume/NRRD.h"

namespace Quor
{
    namespace
    {
        // Only `text` is lowered, so `end` must be given in lower case: "SCAN.NII" ends with
        // ".nii", but an `end` of ".NII" would match nothing.
        bool EndsWith(const std::string& text, const char* end)
        {
            const std::size_t n = std::strlen(end);
            if (text.size() < n) return false;
            for (std::size_t i = 0; i < n; ++i)
                if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != end[i]) return false;
            return true;
        }

    } // namespace

    VolumeFormat DetectVolumeFormat(const std::string& path)
    {
        // 540 bytes hold the larger of the two NIfTI headers whole.
        unsigned char bytes[540] = {};
        std::size_t count = 0;
        {
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
            if (!file) return VolumeFormat::None;
            count = std::fread(bytes, 1, sizeof(bytes), file.get());
        }
        // The count is tested before each magic because the buffer is zero-filled: a three-byte
        // file "II*" would otherwise pass for "II*\0".
        if (count >= 7 && std::memcmp(bytes, "NRRD000", 7) == 0) return VolumeFormat::NRRD;
        if (count >= 4 && (std::memcmp(bytes, "II*\0", 4) == 0 || std::memcmp(bytes, "MM\0*", 4) == 0 ||
                           std::memcmp(bytes, "II+\0", 4) == 0 || std::memcmp(bytes, "MM\0+", 4) == 0))
            return VolumeFormat::TIFF;
        if (IsNIfTIHeader(bytes, count)) return VolumeFormat::NIfTI;
        if (count >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b)
        {
            gzFile file = gzopen(path.c_str(), "rb");
            if (!file) return VolumeFormat::None;
            const int got = gzread(file, bytes, sizeof(bytes));
            gzclose(file);
            // gzread returns -1 on an error, so the sign is tested before the cast to an unsigned
            // size. Gzip data without a NIfTI header inside falls through to None.
            if (got > 0 && IsNIfTIHeader(bytes, std::size_t(got))) return VolumeFormat::NIfTI;
        }
        return VolumeFormat::None;
    }

    bool LooksLikeVolumeFile(const std::string& path) { return DetectVolumeFormat(path) != VolumeFormat::None; }

    Volume ReadVolume(const std::string& path, Report& report)
    {
        VolumeFormat format = DetectVolumeFormat(path);
        if (format == VolumeFormat::None)
        {
            // A file that cannot be opened also arrives here as None, so with a known extension
            // its reader reports the failure.
            if (EndsWith(path, ".nii") || EndsWith(path, ".nii.gz"))
                format = VolumeFormat::NIfTI;
            else if (EndsWith(path, ".nrrd") || EndsWith(path, ".nhdr"))
                format = VolumeFormat::NRRD;
            else if (EndsWith(path, ".tif") || EndsWith(path, ".tiff"))
                format = VolumeFormat::TIFF;
        }
        switch (format)
        {
        case VolumeFormat::NIfTI:
            return ReadNIfTI(path);
        case VolumeFormat::NRRD:
            return ReadNRRD(path);
        case VolumeFormat::TIFF:
        {
            Volume volume;
            volume.voxels = StackTIFFPages(path, report);
            return volume;
        }
        default:
            ThrowErrorLine("[ERROR] ReadVolume: %s: not a volume file (NIfTI, NRRD or TIFF)", path.c_str());
        }
    }
} // namespace Quor
