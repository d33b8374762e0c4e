// trisdf: the distance, in voxels, from the voxels of a 2^depth grid over the unit cube to a
// triangle mesh read from a PLY file, or with --voxel, in model units, from the voxels of a grid of
// that voxel size over the mesh's bounds; unsigned, or with --signed negative inside the mesh.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <omp.h>

#include "lib/core/CmdLineParser.h"
#include "lib/core/ConsoleReport.h"
#include "lib/core/EntryPoint.h"
#include "lib/core/Messages.h"
#include "lib/core/Point.h"
#include "lib/core/Version.h"
#include "lib/core/WorkerThreads.h"
#include "lib/distance/MeshEDT.h"
#include "lib/distance/MeshGridOptions.h"
#include "lib/export/ExportFormat.h"
#include "lib/export/NpyWriter.h"
#include "lib/export/WriteGrid.h"
#include "lib/grid/AtomicFile.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/MeshClosure.h"
#include "lib/mesh/SimplicialComplex.h"
#include "lib/meshfile/MeshFile.h"

using namespace Quor;

namespace
{
    CmdLineParameter<std::string> In("in");
    CmdLineParameter<std::string> Out("out");
    CmdLineReadable Verbose("verbose");
    CmdLineParameter<int> Threads("threads", omp_get_num_procs());
    CmdLineParameter<float> Scale("scale", 2.f);
    CmdLineParameter<int> Depth("depth", 8);
    CmdLineParameter<int> LockDepth("lockDepth", 4);
    CmdLineParameter<int> Radius("radius", -1);
    CmdLineReadable Signed("signed");
    CmdLineWords Voxel("voxel", 3);
    CmdLineParameter<int> Pad("pad", 3);
    CmdLineParameter<std::string> Fill("fill", "sweeps");
    CmdLineParameter<std::string> Triangles("triangles");

    CmdLineReadable* Params[] = {&In,     &Out,    &Verbose, &Threads, &Scale, &Depth,     &LockDepth,
                                 &Radius, &Signed, &Voxel,   &Pad,     &Fill,  &Triangles, nullptr};

    const char* const Function = "trisdf";

    // --voxel's sides: one for all three axes or one per axis. Whether they are positive and
    // finite is the grid's to check.
    std::array<double, 3> VoxelSizes()
    {
        const std::vector<std::string>& words = Voxel.words;
        if (words.size() != 1 && words.size() != 3)
            QUOR_ERROR(Function, "--", Voxel.name, " takes one voxel size or three (x y z), not ", words.size());
        std::array<double, 3> sizes{};
        for (std::size_t a = 0; a < 3; a++)
        {
            const std::string& word = words[words.size() == 1 ? 0 : a];
            if (!ReadWholeNumber(word, sizes[a])) QUOR_ERROR(Function, "Voxel size is not a number: ", word);
        }
        return sizes;
    }

    void ShowUsage(const char* path)
    {
        std::cout << "Usage: " << path << std::endl;
        std::cout << "\t --" << In.name << " <input image list>" << std::endl;
        std::cout << "\t[--" << Out.name << " <output signed EDT>]" << std::endl;
        std::cout << "\t[--" << Depth.name << " <rasterization depth>=" << Depth.value << "]" << std::endl;
        std::cout << "\t[--" << Scale.name << " <model scale>=" << Scale.value << "]" << std::endl;
        std::cout << "\t[--" << Radius.name
                  << " <distance radius ( less than zero ? Saito : Danielsson )=" << Radius.value << "]" << std::endl;
        std::cout << "\t[--" << Threads.name << " <num threads>=" << Threads.value << "]" << std::endl;
        std::cout << "\t[--" << LockDepth.name << " <lock depth>=" << LockDepth.value << "]" << std::endl;
        std::cout << "\t[--" << Voxel.name << " <voxel size> | <x size> <y size> <z size>]" << std::endl;
        std::cout << "\t[--" << Pad.name << " <voxels of margin with --" << Voxel.name << ">=" << Pad.value << "]"
                  << std::endl;
        std::cout << "\t[--" << Fill.name << " <beyond the band with --" << Radius.name
                  << " >= 0: sweeps | nearest | none>=" << Fill.value << "]" << std::endl;
        std::cout << "\t[--" << Triangles.name << " <output .npy of each voxel's triangle>]" << std::endl;
        std::cout << "\t[--" << Signed.name << "]" << std::endl;
        std::cout << "\t[--" << Verbose.name << "]" << std::endl;
    }

    // The grid in the format the output's name asks for (WriteGrid.h). An OpenVDB file of the
    // banded path holds only the band, --radius voxels (at least one) deep, with that limit as its
    // background; a signed one is a level set, whose values OpenVDB takes in model units, so a
    // grid in voxel units is scaled by its voxel's side there.
    void WriteOutput(const MeshDistances& result, const MeshGridOptions& options)
    {
        ExportOptions exported;
        const float* samples = result.distances.samples();
        std::vector<float> scaled;
        if (ExportFormatOf(Out.value) == ExportFormat::Vdb && options.radius >= 0)
        {
            double side = 1; // of a voxel, in the samples' units
            if (options.voxelGrid) side = std::min({options.voxelSize[0], options.voxelSize[1], options.voxelSize[2]});
            if (Signed.set && !options.voxelGrid)
            {
                const XForm<float, 4>& m = result.gridToModel;
                const double model =
                    std::sqrt(double(m(0, 0)) * m(0, 0) + double(m(1, 0)) * m(1, 0) + double(m(2, 0)) * m(2, 0));
                scaled.assign(samples, samples + result.distances.sampleCount());
                for (float& value : scaled) value = static_cast<float>(value * model);
                samples = scaled.data();
                side = model;
            }
            exported.bandLimit = static_cast<float>(std::max(options.radius, 1) * side);
            exported.levelSet = Signed.set;
        }
        WriteGrid(Out.value, result.distances.res.data(), samples, result.gridToModel, exported);
    }

    bool EndsInNpy(const std::string& name)
    {
        if (name.size() < 4) return false;
        std::string end = name.substr(name.size() - 4);
        for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return end == ".npy";
    }

    // The triangles' .npy into the open file, the bytes of WriteNpyTo. A regular file first gets
    // its whole length with its blocks reserved: a full disk is then reported before anything is
    // written, and no delayed allocation is left for the rename over an older file to force out
    // to the disk, which would take longer than the writing. Where nothing can be reserved (a
    // device, a file system without fallocate) the samples are simply written. False with errno
    // set when a write fails.
    bool WriteTrianglesNpy(const AtomicFile& file, const std::array<unsigned int, 3>& res, const int* samples)
    {
        std::FILE* out = file.stream();
        const std::size_t bytes = NpyInt32Header(res.data()).size() + std::size_t(res[0]) * res[1] * res[2] * 4;
        if (!file.direct() && ::fallocate(::fileno(out), 0, 0, static_cast<off_t>(bytes)) != 0 &&
            (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
            return false;
        return WriteNpyTo(out, res.data(), samples);
    }

    // The triangles' file, written on a thread of its own from the moment the path has the final
    // triangles (MeshOutputs::trianglesReady) while it finishes the distances, or after the run
    // where the path does not say when.
    class TrianglesFile
    {
    public:
        TrianglesFile() = default;
        ~TrianglesFile() { wait(); }
        TrianglesFile(const TrianglesFile&) = delete;
        TrianglesFile& operator=(const TrianglesFile&) = delete;

        // Opens the file and writes the samples, on the writer thread when one can be started.
        void start(const RegularGrid<int, 3>& grid)
        {
            _started = true;
            if (!_file.open(Triangles.value))
            {
                _openError = errno;
                return;
            }
            const auto write = [this, res = grid.res, samples = grid.samples()]
            {
                _written = WriteTrianglesNpy(_file, res, samples);
                _writeError = errno;
            };
            try
            {
                _writer = std::thread(write);
            }
            catch (const std::system_error&)
            {
                write();
            }
        }

        // Waits for the writer thread, if any.
        void wait()
        {
            if (_writer.joinable()) _writer.join();
        }

        // After the run: the file written (now, if it was not started), or its failure thrown.
        void written(const RegularGrid<int, 3>& grid)
        {
            if (!_started) start(grid);
            wait();
            if (_openError)
            {
                const std::string reason = std::strerror(_openError);
                QUOR_ERROR(Function, "Failed to open for writing: ", Triangles.value, " (", reason, ")");
            }
            if (!_written)
            {
                (void)_file.commit(false);
                const std::string reason = std::strerror(_writeError);
                QUOR_ERROR(Function, "Failed to write ", Triangles.value, " (", reason, ")");
            }
        }

        AtomicFile& file() { return _file; }

    private:
        AtomicFile _file;
        std::thread _writer;
        bool _started = false, _written = false;
        int _openError = 0, _writeError = 0;
    };

    // Both outputs or neither: the triangles are written to their temporary first, the grid is
    // written, and the triangles' file is committed last; when that fails, the new grid is removed.
    void WriteOutputs(const MeshDistances& result, const MeshGridOptions& options, TrianglesFile& triangles)
    {
        if (Triangles.set) triangles.written(result.triangles);
        if (Out.set) WriteOutput(result, options);
        if (Triangles.set && !triangles.file().commit())
        {
            const std::string reason = std::strerror(errno);
            // A device or FIFO was written in place and is left alone.
            std::error_code ignored;
            if (Out.set && std::filesystem::is_regular_file(std::filesystem::symlink_status(Out.value, ignored)))
                std::filesystem::remove(Out.value, ignored);
            QUOR_ERROR(Function, "Failed to write ", Triangles.value, " (", reason, ")");
        }
    }

    int Run(int argc, char** argv)
    {
        if (AnsweredHelpOrVersion(argc, argv, "trisdf", ShowUsage)) return EXIT_SUCCESS;
        CmdLineParse(argc - 1, argv + 1, Params);
        if (!In.set)
        {
            ShowUsage(argv[0]);
            return EXIT_FAILURE;
        }
        // The grid of a chosen voxel size has no depth or scale; asking for both is a mistake.
        if (Voxel.set && (Depth.set || Scale.set))
            QUOR_ERROR(Function, "--", Depth.name, " and --", Scale.name, " do not apply with --", Voxel.name);
        if (Pad.set && !Voxel.set) QUOR_ERROR(Function, "--", Pad.name, " applies only with --", Voxel.name);
        std::array<double, 3> voxelSizes{};
        if (Voxel.set) voxelSizes = VoxelSizes();
        BandFill fill = BandFill::Sweeps;
        if (!ParseBandFill(Fill.value, fill))
            QUOR_ERROR(Function, "--", Fill.name, " is sweeps, nearest or none, not ", Fill.value);
        if (Fill.set && Radius.value < 0)
            QUOR_ERROR(Function, "--", Fill.name, " applies only with --", Radius.name, " 0 or more");
        if (Triangles.set && !EndsInNpy(Triangles.value))
            QUOR_ERROR(Function, "--", Triangles.name, " writes a .npy file, not ", Triangles.value);
        if (Triangles.set && Out.set && Triangles.value == Out.value)
            QUOR_ERROR(Function, "--", Triangles.name, " and --", Out.name, " name the same file: ", Out.value);
        SetWorkerThreads(Threads.value);

        const auto [vertices, triangles] = ReadMeshFile(In.value);
        std::cout << "Vertices / Triangles: " << vertices.size() << " / " << triangles.size() << std::endl;
        const IndexedSimplicialComplex<double, 3, 2, int> mesh(vertices, triangles);

        MeshGridOptions options;
        options.depth = Depth.value;
        options.scale = static_cast<double>(Scale.value);
        options.radius = Radius.value;
        options.fill = fill;
        options.lockDepth = LockDepth.value;
        options.signedDistances = Signed.set;
        options.voxelGrid = Voxel.set;
        options.voxelSize = voxelSizes;
        options.pad = Pad.value;
        // Settings that cannot work are refused before anything else is said about the mesh.
        options = ValidatedOptions(mesh, options);
        if (Signed.set)
        {
            // The sign is that of a solid only for a closed, consistently oriented mesh.
            const MeshClosure closure = GetMeshClosure(triangles);
            std::cout << ClosureLine(closure) << std::endl;
            WarnIfNotClosed(closure);
            options.closedMesh = closure.closed();
        }

        ConsoleReport report(Verbose.set);
        MeshOutputs outputs;
        outputs.triangles = Triangles.set;
        TrianglesFile trianglesFile;
        outputs.trianglesReady = [&](const RegularGrid<int, 3>& grid) { trianglesFile.start(grid); };
        outputs.trianglesDone = [&] { trianglesFile.wait(); };
        const MeshDistances result = GetMeshEDT(mesh, options, report, outputs);
        if (Signed.set && Verbose.set) std::cout << "Uncertain sign: " << result.uncertainSigns << std::endl;
        WriteOutputs(result, options, trianglesFile);
        return EXIT_SUCCESS;
    }
} // namespace

int main(int argc, char** argv) { return RunGuarded(Run, argc, argv); }
