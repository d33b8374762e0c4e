/*
 * Converts a grid to a foreign format by writing a header built in memory, followed by the samples
 * as one raw block. The file name's extension selects the format, and one header function per
 * format turns the resolution, and where the format has room for it the transform, into text.
 * Grids that a format cannot represent are refused while the header is prepared, before an output
 * file is opened. The code after each QUOR_ERROR relies on that call not returning.
 */
#include "gridtool/GridExport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gridtool/GridTransform.h"
#include "lib/core/Messages.h"
#include "lib/grid/AtomicFile.h"

namespace Quor
{
    namespace
    {
        constexpr const char* ExportFunction = "Quor::ExportGrid";

        std::string Number(double value)
        {
            // The shortest text that reads back as the same double.
            char buffer[64];
            // to_chars ignores the locale, so the decimal separator is a point everywhere. It
            // writes no terminating null, hence the end taken from result.ptr.
            const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
            return std::string(buffer, result.ptr);
        }

        // The resolution is listed in reverse because x varies fastest in memory and C order names
        // the fastest axis last: 4 x 5 x 6 becomes (6, 5, 4).
        std::string NpyHeader(const std::array<unsigned int, 3>& res)
        {
            std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(res[2]) + ", " +
                               std::to_string(res[1]) + ", " + std::to_string(res[0]) + "), }";
            // Magic (6), version (2) and length (2) come first; the whole header is padded with
            // blanks to a multiple of 64 bytes and ends with a line feed.
            const std::size_t unpadded = 10 + dict.size() + 1;
            // For a 256 x 256 x 256 grid the dictionary has 68 characters, so unpadded is 79 and
            // 49 blanks bring the header to 128. The outer modulo adds nothing when the length
            // already fits.
            dict.append((64 - unpadded % 64) % 64, ' ');
            dict += '\n';
            // The explicit length is needed because the literal contains a zero byte, at which a
            // plain C string would end.
            std::string header("\x93NUMPY\x01\x00", 8);
            // The length goes low byte first and counts the blanks and the line feed: 118 in the
            // example above, stored as 0x76 0x00.
            header += static_cast<char>(dict.size() & 0xff);
            header += static_cast<char>(dict.size() >> 8);
            return header + dict;
        }

        std::string NrrdHeader(const GridFile& file)
        {
            const XForm<double, 4>& m = file.gridToModel;
            const auto& res = file.grid.res;
            std::string header = "NRRD0004\n";
            header += "type: float\ndimension: 3\nspace: left-posterior-superior\n";
            header +=
                "sizes: " + std::to_string(res[0]) + " " + std::to_string(res[1]) + " " + std::to_string(res[2]) + "\n";
            // Each vector is one column of the transform, the model-space step from a voxel to its
            // neighbour along that axis; hence the row index runs inside the parentheses.
            header += "space directions:";
            for (unsigned int c = 0; c < 3; c++)
                header += " (" + Number(m(0, c)) + "," + Number(m(1, c)) + "," + Number(m(2, c)) + ")";
            header += "\nkinds: domain domain domain\nendian: little\nencoding: raw\n";
            // The empty line ends the header, and the samples must start right after it.
            header += "space origin: (" + Number(m(0, 3)) + "," + Number(m(1, 3)) + "," + Number(m(2, 3)) + ")\n\n";
            return header;
        }

        std::string VtkHeader(const GridFile& file)
        {
            const XForm<double, 4>& m = file.gridToModel;
            // The comparison with zero is exact, so even a tiny off-diagonal remainder from
            // rounding is refused.
            for (unsigned int r = 0; r < 3; r++)
                for (unsigned int c = 0; c < 3; c++)
                    if (r != c && m(r, c) != 0)
                        QUOR_ERROR(ExportFunction, "The legacy VTK format cannot hold a rotated or sheared grid; ",
                                   "convert to .nrrd instead");
            const auto& res = file.grid.res;
            std::string header = "# vtk DataFile Version 3.0\ndistance grid\nBINARY\nDATASET STRUCTURED_POINTS\n";
            header += "DIMENSIONS " + std::to_string(res[0]) + " " + std::to_string(res[1]) + " " +
                      std::to_string(res[2]) + "\n";
            header += "ORIGIN " + Number(m(0, 3)) + " " + Number(m(1, 3)) + " " + Number(m(2, 3)) + "\n";
            header += "SPACING " + Number(m(0, 0)) + " " + Number(m(1, 1)) + " " + Number(m(2, 2)) + "\n";
            header += "POINT_DATA " + std::to_string(file.grid.sampleCount()) + "\n";
            header += "SCALARS distance float 1\nLOOKUP_TABLE default\n";
            return header;
        }
    } // namespace

    // Leaves format untouched when it returns false.
    bool ExportFormatOf(const std::string& fileName, ExportFormat& format)
    {
        // Searching for the slash as well keeps a dot in a folder name from counting: "out.d/grid"
        // stops at the slash and has no extension.
        const std::size_t dot = fileName.find_last_of("./");
        if (dot == std::string::npos || fileName[dot] != '.') return false;
        std::string extension = fileName.substr(dot + 1);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (extension == "npy")
            format = ExportFormat::Npy;
        else if (extension == "nrrd")
            format = ExportFormat::Nrrd;
        else if (extension == "vtk")
            format = ExportFormat::Vtk;
        else
            return false;
        return true;
    }

    void ExportGrid(const GridFile& file, const std::string& fileName, ExportFormat format)
    {
        const std::string singular = SingularLinearPart(file.gridToModel);
        if (!singular.empty())
            QUOR_ERROR(ExportFunction, "Refusing to write ", fileName,
                       ": the grid-to-model transform's linear part is singular: ", singular,
                       ", so the voxels have no extent along some direction in model space");
        std::string header;
        if (format == ExportFormat::Npy)
            header = NpyHeader(file.grid.res);
        else if (format == ExportFormat::Nrrd)
            header = NrrdHeader(file);
        else
            header = VtkHeader(file);

        AtomicFile out;
        if (!out.open(fileName))
        {
            // Copied at once, because later calls may overwrite errno.
            const std::string reason = std::strerror(errno);
            QUOR_ERROR(ExportFunction, "Failed to open for writing: ", fileName, " (", reason, ")");
        }
        const std::size_t count = file.grid.sampleCount();
        bool ok = std::fwrite(header.data(), 1, header.size(), out.stream()) == header.size();
        // An empty grid yields a header alone. The last argument is true only for VTK, the one
        // format here that wants big-endian samples.
        ok = ok &&
             (count == 0 || WriteFloatSamples(out.stream(), file.grid.samples(), count, format == ExportFormat::Vtk));
        // Called after a failed write too, since commit takes the outcome and decides whether the
        // target is replaced.
        if (!out.commit(ok))
        {
            const std::string reason = std::strerror(errno);
            QUOR_ERROR(ExportFunction, "Failed to write ", fileName, " (", reason, ")");
        }
    }
} // namespace Quor
