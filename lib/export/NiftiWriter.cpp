#include "lib/export/NiftiWriter.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <nifti2_io.h>

#include "lib/core/Messages.h"
#include "lib/export/ExportFile.h"
#include "lib/export/GridTransform.h"
#include "lib/export/GzipWriter.h"
#include "lib/grid/GridFile.h"

namespace Quor
{
    namespace
    {
        // NIfTI-1 dimensions are signed 16-bit numbers.
        constexpr unsigned int MaxNiftiSide = 32767;
        // The 348 header bytes and the 4 extender bytes (no extensions) before the samples.
        constexpr float SampleOffset = 352;
        // Cosine of the angle between two columns below which they count as orthogonal: about the
        // rounding of float entries, in which NIfTI stores the sform and the quaternion.
        constexpr double OrthogonalCosine = 1e-6;

        int UnitCode(SpatialUnit unit)
        {
            switch (unit)
            {
            case SpatialUnit::Millimetre:
                return NIFTI_UNITS_MM;
            case SpatialUnit::Micrometre:
                return NIFTI_UNITS_MICRON;
            case SpatialUnit::Metre:
                return NIFTI_UNITS_METER;
            case SpatialUnit::Unknown:
                break;
            }
            return NIFTI_UNITS_UNKNOWN;
        }

        // The grid-to-model transform, model coordinates read as LPS, as a RAS world matrix.
        mat44 RasWorldMatrix(const XForm<double, 4>& m)
        {
            mat44 ras{};
            for (unsigned int r = 0; r < 3; r++)
                for (unsigned int c = 0; c < 4; c++) ras.m[r][c] = static_cast<float>(r < 2 ? -m(r, c) : m(r, c));
            ras.m[3][3] = 1;
            return ras;
        }

        double Determinant3(const XForm<double, 4>& m)
        {
            return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                   m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                   m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
        }

        nifti_1_header MakeHeader(const unsigned int res[3], const XForm<double, 4>& m, SpatialUnit unit)
        {
            const std::int64_t dims[8] = {3, res[0], res[1], res[2], 1, 1, 1, 1};
            const std::unique_ptr<nifti_1_header, void (*)(void*)> made(nifti_make_new_n1_header(dims, DT_FLOAT32),
                                                                        std::free);
            if (!made) QUOR_ERROR(ExportFunction, "The NIfTI library could not make a header");
            nifti_1_header header = *made;
            // Unused dimensions as 1, as most writers leave them.
            for (unsigned int d = 4; d < 8; d++) header.dim[d] = 1, header.pixdim[d] = 1;

            const mat44 ras = RasWorldMatrix(m);
            header.sform_code = NIFTI_XFORM_SCANNER_ANAT;
            for (unsigned int c = 0; c < 4; c++)
            {
                header.srow_x[c] = ras.m[0][c];
                header.srow_y[c] = ras.m[1][c];
                header.srow_z[c] = ras.m[2][c];
            }
            const std::array<double, 3> voxelSize = VoxelSize(m);
            for (unsigned int c = 0; c < 3; c++) header.pixdim[c + 1] = static_cast<float>(voxelSize[c]);
            // Reflection is the sign of the determinant; LPS to RAS (two negated rows) keeps it.
            header.pixdim[0] = Determinant3(m) < 0 ? -1.0f : 1.0f;
            header.quatern_b = header.quatern_c = header.quatern_d = 0;
            header.qoffset_x = ras.m[0][3];
            header.qoffset_y = ras.m[1][3];
            header.qoffset_z = ras.m[2][3];
            if (HasOrthogonalColumns(m))
            {
                float dx, dy, dz, qfac;
                nifti_mat44_to_quatern(ras, &header.quatern_b, &header.quatern_c, &header.quatern_d, &header.qoffset_x,
                                       &header.qoffset_y, &header.qoffset_z, &dx, &dy, &dz, &qfac);
                header.qform_code = NIFTI_XFORM_SCANNER_ANAT;
                header.pixdim[0] = qfac;
            }
            else
                header.qform_code = NIFTI_XFORM_UNKNOWN; // sheared: no quaternion holds it; the sform does

            header.xyzt_units = SPACE_TIME_TO_XYZT(UnitCode(unit), NIFTI_UNITS_UNKNOWN);
            header.scl_slope = 0;
            header.scl_inter = 0;
            header.vox_offset = SampleOffset;
            std::memcpy(header.magic, "n+1", 4);
            return header;
        }
    } // namespace

    bool HasOrthogonalColumns(const XForm<double, 4>& m)
    {
        const std::array<double, 3> length = VoxelSize(m);
        for (unsigned int a = 0; a < 3; a++)
            for (unsigned int b = a + 1; b < 3; b++)
            {
                const double dot = m(0, a) * m(0, b) + m(1, a) * m(1, b) + m(2, a) * m(2, b);
                if (!(std::fabs(dot) <= OrthogonalCosine * length[a] * length[b])) return false;
            }
        return true;
    }

    std::string NiftiHeaderBytes(const std::string& fileName, const unsigned int res[3],
                                 const XForm<double, 4>& gridToModel, SpatialUnit unit)
    {
        for (unsigned int c = 0; c < 3; c++)
            if (res[c] < 1 || res[c] > MaxNiftiSide)
                QUOR_ERROR(ExportFunction, "Cannot write ", fileName, ": NIfTI-1 holds 1 to ", MaxNiftiSide,
                           " voxels along an axis, and the grid is ", res[0], " x ", res[1], " x ", res[2]);
        // NIfTI keeps the transform in floats; an entry they would turn into infinity, 0 or a
        // denormal (the quaternion arithmetic then loses it) is refused rather than misplaced.
        for (unsigned int r = 0; r < 3; r++)
            for (unsigned int c = 0; c < 4; c++)
            {
                const double entry = gridToModel(r, c);
                if (entry != 0 && !(std::fabs(entry) >= FLT_MIN && std::fabs(entry) <= FLT_MAX))
                    QUOR_ERROR(ExportFunction, "Cannot write ", fileName,
                               ": NIfTI keeps the transform in 32-bit floats, ", "which cannot hold entry (", r, ", ",
                               c, ") = ", ShortestDoubleText(entry));
            }
        const nifti_1_header header = MakeHeader(res, gridToModel, unit);
        static_assert(sizeof(header) == 348, "the NIfTI-1 header is 348 bytes on disk");
        // The header, then the 4 extender bytes of no extensions.
        std::string bytes(reinterpret_cast<const char*>(&header), sizeof(header));
        return bytes.append(4, '\0');
    }

    void WriteNifti(const std::string& fileName, const unsigned int res[3], SampleSource& samples,
                    const XForm<double, 4>& gridToModel, SpatialUnit unit, bool gzipped)
    {
        const std::string header = NiftiHeaderBytes(fileName, res, gridToModel, unit);
        const std::size_t count = std::size_t(res[0]) * res[1] * res[2];
        // The header is in the machine's byte order, so the samples are too; readers tell the
        // order by sizeof_hdr.
        WriteExportFile(fileName,
                        [&](std::FILE* out)
                        {
                            if (!gzipped)
                                return std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
                                       WriteFloatSamples(out, samples, count, std::endian::native == std::endian::big);
                            GzipWriter gzip(out);
                            if (!gzip.write(header.data(), header.size())) return false;
                            for (std::size_t start = 0; start < count; start += SampleSource::RunSamples)
                            {
                                const std::size_t n = std::min(SampleSource::RunSamples, count - start);
                                if (!gzip.write(samples.run(start, n), n * sizeof(float))) return false;
                            }
                            return gzip.finish();
                        });
    }
} // namespace Quor
