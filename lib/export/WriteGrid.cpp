/*
 * Chooses a writer from the output's file name and brings the callers' different inputs to one
 * form before it runs. Names without an export format go straight to the grid file writer; the
 * others pass through Export, which checks options and transform before a writer is called. Float
 * transforms are first passed through their grid file text, while a grid file already read keeps
 * its doubles. RawSampleLayoutOf repeats the same choice and checks without writing, so a change
 * to a format's header, byte order or checks has to reach both switches.
 */
#include "lib/export/WriteGrid.h"

#include <bit>
#include <cmath>
#include <cstdlib>

#include "lib/core/Messages.h"
#include "lib/export/ExportFile.h"
#include "lib/export/ExportFormat.h"
#include "lib/export/GridTransform.h"
#include "lib/export/NiftiWriter.h"
#include "lib/export/NpyWriter.h"
#include "lib/export/NrrdWriter.h"
#include "lib/export/VdbWriter.h"
#include "lib/export/VtkWriter.h"

namespace Quor
{
    namespace
    {
        void CheckOptions(const ExportOptions& options)
        {
            // The range test is negated as a whole so that NaN is refused along with infinities, 0
            // and negative values; an absent limit passes.
            if (options.bandLimit && !(std::isfinite(*options.bandLimit) && *options.bandLimit > 0))
                QUOR_ERROR(ExportFunction, "The band limit must be finite and above 0, not ", *options.bandLimit);
            if (options.levelSet && !options.bandLimit)
                QUOR_ERROR(ExportFunction, "A level set needs a band limit: its background is the band's half width");
        }

        void CheckTransform(const std::string& fileName, const XForm<double, 4>& gridToModel)
        {
            // The returned text is both verdict and reason: empty lets the transform pass,
            // otherwise it is quoted in the message.
            const std::string singular = SingularLinearPart(gridToModel);
            if (!singular.empty())
                QUOR_ERROR(ExportFunction, "Refusing to write ", fileName,
                           ": the grid-to-model transform's linear part is singular: ", singular,
                           ", so the voxels have no extent along some direction in model space");
        }

        void Export(const std::string& fileName, ExportFormat format, const unsigned int res[3], SampleSource& samples,
                    const XForm<double, 4>& gridToModel, const ExportOptions& options)
        {
            CheckOptions(options);
            CheckTransform(fileName, gridToModel);
            switch (format)
            {
            case ExportFormat::Npy:
                return WriteNpy(fileName, res, samples);
            case ExportFormat::Nrrd:
                return WriteNrrd(fileName, res, samples, gridToModel);
            case ExportFormat::Vtk:
                return WriteVtk(fileName, res, samples, gridToModel);
            case ExportFormat::Nifti:
            case ExportFormat::NiftiGz:
                return WriteNifti(fileName, res, samples, gridToModel, options.unit, format == ExportFormat::NiftiGz);
            case ExportFormat::Vdb:
                // whole() yields null when the source cannot give all samples at once; refusing
                // here keeps WriteVdb from being called with no array.
                if (!samples.whole())
                    QUOR_ERROR(ExportFunction, "Cannot write ", fileName,
                               ": an OpenVDB file is built from the whole grid in memory, which this grid is not "
                               "(write .nrrd, .nii, .npy or a grid file and convert it with gridtool)");
                return WriteVdb(fileName, res, samples.whole(), gridToModel, options);
            }
        }

        // What a reader of a grid file with this transform gets: each entry as printed, read
        // back as a double.
        XForm<double, 4> AsGridFileReadsBack(const XForm<float, 4>& m)
        {
            // A float 0.1 prints as 0.100000 and returns as the double 0.1, whereas a plain cast
            // would give 0.10000000149011612 and the export would differ from one made through a
            // grid file.
            XForm<double, 4> read;
            for (unsigned int r = 0; r < 4; r++)
                for (unsigned int c = 0; c < 4; c++)
                    read(r, c) = std::strtod(TransformEntryText(m(r, c)).c_str(), nullptr);
            return read;
        }
    } // namespace

    void WriteGrid(const std::string& fileName, const unsigned int res[3], const float* samples,
                   const XForm<float, 4>& gridToModel, const ExportOptions& options)
    {
        ArraySamples source(samples);
        WriteGrid(fileName, res, source, gridToModel, options);
    }

    void WriteGrid(const std::string& fileName, const unsigned int res[3], SampleSource& samples,
                   const XForm<float, 4>& gridToModel, const ExportOptions& options)
    {
        const std::optional<ExportFormat> format = ExportFormatOf(fileName);
        // A grid file takes neither the option checks nor the singularity check, so the options
        // have no effect here.
        if (!format) return WriteGridFile(fileName, res, samples, gridToModel);
        Export(fileName, *format, res, samples, AsGridFileReadsBack(gridToModel), options);
    }

    std::optional<RawSampleLayout> RawSampleLayoutOf(const std::string& fileName, const unsigned int res[3],
                                                     const XForm<float, 4>& gridToModel, const ExportOptions& options)
    {
        const std::optional<ExportFormat> format = ExportFormatOf(fileName);
        if (!format) return RawSampleLayout{GridFileHeader(res, gridToModel), false};
        // The checks run before the switch, so a bad band limit is refused even for a format that
        // ends in nothing.
        CheckOptions(options);
        const XForm<double, 4> m = AsGridFileReadsBack(gridToModel);
        CheckTransform(fileName, m);
        switch (*format)
        {
        case ExportFormat::Npy:
            return RawSampleLayout{NpyHeader(res), false};
        case ExportFormat::Nrrd:
            return RawSampleLayout{NrrdHeader(res, m), false};
        case ExportFormat::Vtk:
            return RawSampleLayout{VtkHeader(res, m), true};
        case ExportFormat::Nifti:
            // NIfTI samples keep the machine's own byte order, so the flag is false on a
            // little-endian host.
            return RawSampleLayout{NiftiHeaderBytes(fileName, res, m, options.unit),
                                   std::endian::native == std::endian::big};
        // Neither holds the floats as one raw run behind a header: one is compressed, the other a
        // tree.
        case ExportFormat::NiftiGz:
        case ExportFormat::Vdb:
            break;
        }
        return std::nullopt;
    }

    void WriteGrid(const std::string& fileName, const GridFile& file, const ExportOptions& options)
    {
        const unsigned int res[3] = {file.grid.res[0], file.grid.res[1], file.grid.res[2]};
        const std::optional<ExportFormat> format = ExportFormatOf(fileName);
        // The grid file writer takes float entries, so the doubles are narrowed here; the export
        // below gets them as read.
        if (!format) return WriteGridFile(fileName, res, file.grid.samples(), ConvertXForm<float>(file.gridToModel));
        ArraySamples source(file.grid.samples());
        Export(fileName, *format, res, source, file.gridToModel, options);
    }
} // namespace Quor
