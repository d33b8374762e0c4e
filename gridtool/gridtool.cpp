// gridtool: looks into grid files written by slicesdf and trisdf. Prints a summary, draws
// slices and montages as PNG pictures, and converts grids to the export formats of
// lib/export/WriteGrid.h (.npy, .nrrd, .vtk, .nii, .nii.gz, .vdb).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "gridtool/GridStats.h"
#include "gridtool/SlicePicture.h"
#include "lib/core/CmdLineParser.h"
#include "lib/core/EntryPoint.h"
#include "lib/core/Messages.h"
#include "lib/core/Version.h"
#include "lib/export/ExportFormat.h"
#include "lib/export/GridTransform.h"
#include "lib/export/WriteGrid.h"
#include "lib/grid/GridFile.h"

using namespace Quor;

namespace
{
    // CmdLineParse fills these only for the commands that list them. Index, Columns and Band have
    // no default of their own, so their `set` flag must be checked before `value` is used.
    CmdLineParameter<std::string> Axis("axis", "z");
    CmdLineParameter<int> Index("index");
    CmdLineParameter<std::string> Out("out");
    CmdLineParameter<int> Count("count", 16);
    CmdLineParameter<int> Columns("columns");
    CmdLineParameter<int> Zoom("zoom", 1);
    CmdLineParameter<float> Band("band");
    CmdLineReadable LevelSet("levelSet");
    CmdLineParameter<std::string> Unit("unit", "mm");

    void ShowUsage(const char* path)
    {
        std::cout << "Usage: " << path << " <command> <grid file> ..." << std::endl;
        std::cout << "\tinfo <grid file>" << std::endl;
        std::cout << "\tslice <grid file> --out <png> [--axis x|y|z=z] [--index <n>=middle] [--zoom <z>=1]"
                  << std::endl;
        std::cout << "\tmontage <grid file> --out <png> [--axis x|y|z=z] [--count <n>=16] [--columns <c>]"
                     " [--zoom <z>=1]"
                  << std::endl;
        std::cout << "\tconvert <grid file> <output .npy|.nrrd|.vtk|.nii|.nii.gz|.vdb> [--band <b>] [--levelSet]"
                     " [--unit mm|um|m|unknown=mm]"
                  << std::endl;
    }

    // The noreturn attribute lets AxisNumber and UnitOption end in a call to this without
    // returning a value.
    [[noreturn]] void Fail(const std::string& message) { throw Exception::Text("[ERROR] " + message); }

    // `format` must contain exactly one conversion for a double. Nine significant digits, as Info
    // asks for, are enough to tell any two floats apart and fit the buffer easily.
    std::string Format(const char* format, double value)
    {
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), format, value);
        return buffer;
    }

    // A transform figure as the grid file writer prints floats, which is the precision the
    // writers keep, so a file's entries show as written. A value that a float cannot hold (too
    // large, or so small that it would show as 0; only a hand-written file has one) comes as the
    // shortest text of its double.
    std::string FloatFigure(double value, bool sixDecimals)
    {
        const float rounded = static_cast<float>(value);
        // 1e300 rounds to infinity and 1e-60 to 0, so both are printed from the double, while a
        // true 0 stays on the float path.
        if (std::isinf(rounded) || (rounded == 0 && value != 0))
        {
            char buffer[64];
            // std::to_chars writes no terminating zero, so the string is built from the range up
            // to the returned end.
            return std::string(buffer, std::to_chars(buffer, buffer + sizeof(buffer), value).ptr);
        }
        return sixDecimals ? TransformEntryText(rounded) : ShortestFloatText(rounded);
    }

    // The file is read and measured before the first line is printed, so an exception from either
    // step leaves no partial summary on the output.
    int Info(const std::string& fileName)
    {
        const GridFile file = ReadGridFile(fileName);
        const auto& res = file.grid.res;
        const XForm<double, 4>& m = file.gridToModel;
        const GridStats stats = ComputeGridStats(file.grid);

        std::cout << "File: " << fileName << "\n";
        std::cout << "Resolution: " << res[0] << " x " << res[1] << " x " << res[2] << " (" << stats.samples
                  << " samples)\n";
        std::cout << "Element type: FLOAT (32-bit, little-endian)\n";
        std::cout << "Grid-to-model transform:\n";
        for (unsigned int r = 0; r < 4; r++)
        {
            std::cout << "   ";
            for (unsigned int c = 0; c < 4; c++) std::cout << " " << FloatFigure(m(r, c), true);
            std::cout << "\n";
        }
        std::cout << "Voxel size:";
        for (const double length : VoxelSize(m)) std::cout << " " << FloatFigure(length, false);
        std::cout << "\nOrigin (voxel 0 0 0):";
        // Column 3 is what the transform makes of the point (0, 0, 0, 1), hence the position of
        // the first voxel.
        for (unsigned int r = 0; r < 3; r++) std::cout << " " << FloatFigure(m(r, 3), false);
        std::cout << "\n";
        std::cout << "Finite samples: " << stats.finite << "\n";
        // Without a finite sample there is nothing to take a minimum, maximum or mean of.
        if (stats.finite)
            std::cout << "Min / max / mean: " << Format("%.9g", stats.min) << " / " << Format("%.9g", stats.max)
                      << " / " << Format("%.9g", stats.mean) << "\n";
        else
            std::cout << "Min / max / mean: none\n";
        std::cout << "Negative: " << stats.negative << "\n";
        std::cout << "Zero: " << stats.zero << " (" << stats.negativeZero << " of them -0)\n";
        std::cout << "Infinite: " << stats.positiveInfinite + stats.negativeInfinite << " (+inf "
                  << stats.positiveInfinite << ", -inf " << stats.negativeInfinite << ")\n";
        std::cout << "NaN: " << stats.notANumber << std::endl;
        return EXIT_SUCCESS;
    }

    // The result indexes grid.res and selects the plane in SlicePicture, so the numbering must
    // match both.
    unsigned int AxisNumber()
    {
        if (Axis.value == "x") return 0;
        if (Axis.value == "y") return 1;
        if (Axis.value == "z") return 2;
        Fail("--axis must be x, y or z, not \"" + Axis.value + "\"");
    }

    unsigned int ZoomFactor()
    {
        // The check precedes the cast because a negative factor would become a huge unsigned one.
        // A word without a number is read as 0 and is refused here too.
        if (Zoom.value < 1 || Zoom.value > 64) Fail("--zoom must be from 1 to 64");
        return static_cast<unsigned int>(Zoom.value);
    }

    // Both picture commands call this before reading the grid, so a forgotten option is reported
    // without waiting for a large file.
    void RequireOut(const char* command)
    {
        if (!Out.set) Fail(std::string(command) + " needs --out <png file>");
    }

    // Later steps rely on this: with a resolution of 0, size - 1 in Slice would wrap, and
    // MontagePicture would divide by zero columns.
    void RequirePictureable(const GridFile& file, const std::string& fileName)
    {
        const auto& res = file.grid.res;
        if (!res[0] || !res[1] || !res[2]) Fail("The grid in " + fileName + " is empty: nothing to draw");
    }

    int Slice(const std::string& fileName)
    {
        RequireOut("slice");
        const unsigned int axis = AxisNumber(), zoom = ZoomFactor();
        const GridFile file = ReadGridFile(fileName);
        RequirePictureable(file, fileName);
        const unsigned int size = file.grid.res[axis];
        // long long holds every int and every unsigned int, so a negative --index stays negative
        // when compared with size; as an unsigned int, -1 would become 4294967295. The default is
        // the upper middle: 5 for size 10, 4 for size 9.
        const long long index = Index.set ? static_cast<long long>(Index.value) : static_cast<long long>(size / 2);
        if (index < 0 || index >= size)
            Fail("--index " + std::to_string(index) + " lies outside 0.." + std::to_string(size - 1) + " along " +
                 Axis.value);
        // Taken from the whole grid, as in Montage, so a single slice has the same colours as its
        // tile in a montage.
        const double scale = ComputeGridStats(file.grid).maxAbs;
        WritePNG(Out.value, SlicePicture(file.grid, axis, static_cast<unsigned int>(index), scale, zoom));
        return EXIT_SUCCESS;
    }

    int Montage(const std::string& fileName)
    {
        RequireOut("montage");
        const unsigned int axis = AxisNumber(), zoom = ZoomFactor();
        if (Count.value < 1) Fail("--count must be at least 1");
        // Tested only when given, because an absent --columns holds 0 and means that the number is
        // chosen below.
        if (Columns.set && Columns.value < 1) Fail("--columns must be at least 1");
        const GridFile file = ReadGridFile(fileName);
        RequirePictureable(file, fileName);
        const unsigned int size = file.grid.res[axis];
        // With no more slices than the axis has voxels, EvenlySpacedIndices cannot return the same
        // index twice.
        const unsigned int count = std::min(static_cast<unsigned int>(Count.value), size);
        // The default makes the layout roughly square: 16 slices get 4 columns, and 10 slices also
        // get 4, in 3 rows.
        const unsigned int columns = Columns.set
                                         ? static_cast<unsigned int>(Columns.value)
                                         : static_cast<unsigned int>(std::ceil(std::sqrt(static_cast<double>(count))));
        const double scale = ComputeGridStats(file.grid).maxAbs;
        WritePNG(Out.value, MontagePicture(file.grid, axis, EvenlySpacedIndices(size, count), columns, scale, zoom));
        return EXIT_SUCCESS;
    }

    // Convert calls this before reading the grid and for every output format, so a misspelt unit
    // stops the command early.
    SpatialUnit UnitOption()
    {
        if (Unit.value == "mm") return SpatialUnit::Millimetre;
        if (Unit.value == "um") return SpatialUnit::Micrometre;
        if (Unit.value == "m") return SpatialUnit::Metre;
        if (Unit.value == "unknown") return SpatialUnit::Unknown;
        Fail("--unit must be mm, um, m or unknown, not \"" + Unit.value + "\"");
    }

    int Convert(const std::string& fileName, const std::string& outName)
    {
        if (!IsExportFormat(outName))
            Fail("Cannot convert to \"" + outName +
                 "\": the output's extension must be .npy, .nrrd, .vtk, .nii, .nii.gz or .vdb");
        ExportOptions options;
        // Assigned only when --band was given; otherwise the limit keeps the default that
        // ExportOptions sets.
        if (Band.set) options.bandLimit = Band.value;
        options.levelSet = LevelSet.set;
        options.unit = UnitOption();
        const GridFile file = ReadGridFile(fileName);
        WriteGrid(outName, file, options);
        return EXIT_SUCCESS;
    }

    int Run(int argc, char** argv)
    {
        if (AnsweredHelpOrVersion(argc, argv, "gridtool", ShowUsage)) return EXIT_SUCCESS;
        const std::string command = argc > 1 ? argv[1] : "";
        const bool known = command == "info" || command == "slice" || command == "montage" || command == "convert";
        // Counts the file names after the command. With the program and command words, convert
        // needs argc of at least 4 and the others at least 3, which makes the argv accesses below
        // valid.
        const int positional = command == "convert" ? 2 : 1;
        if (!known || argc < 2 + positional)
        {
            ShowUsage(argv[0]);
            return EXIT_FAILURE;
        }
        const std::string fileName = argv[2];
        if (command == "info" || command == "convert")
        {
            // Only convert takes options, and only after its output.
            const bool options = command == "convert" && argc > 4 && std::strncmp(argv[4], "--", 2) == 0;
            // "convert in out --band 3" passes because its fifth word starts with "--", while
            // "convert in out extra" and any extra word after info are refused rather than
            // ignored.
            if (argc > 2 + positional && !options) Fail(command + " takes no further arguments");
            if (command == "info") return Info(fileName);
            // Picture options are left out, so --zoom after convert draws the parser's warning.
            // The closing nullptr ends the parser's search.
            CmdLineReadable* convertParams[] = {&Band, &LevelSet, &Unit, nullptr};
            if (options) CmdLineParse(argc - 4, argv + 4, convertParams);
            return Convert(fileName, argv[3]);
        }
        // One list serves both picture commands, so each accepts the other's options without a
        // warning. Parsing starts after the program, command and grid file.
        CmdLineReadable* params[] = {&Axis, &Index, &Out, &Count, &Columns, &Zoom, nullptr};
        CmdLineParse(argc - 3, argv + 3, params);
        return command == "slice" ? Slice(fileName) : Montage(fileName);
    }
} // namespace

int main(int argc, char** argv) { return RunGuarded(Run, argc, argv); }
