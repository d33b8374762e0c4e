// slicesdf: the signed distance, in voxels or in the units of --spacing (or of a volume file's
// header), to the boundary of one label's region (negative inside): a colour of a stack of image
// slices, or a label of a NIfTI, NRRD or multi-page TIFF volume. With --multilabel instead, every
// label's unsigned distance to the nearest voxel of another label, all labels in one pass.
//
// The input becomes a volume of labels (lib/volume/LabelInput.h), whose array then takes the
// signed distances in place (lib/distance/SignedLabelEDT.h): the peak is 6 bytes a voxel; with
// --multilabel the labels and the distances (lib/distance/MultiLabelEDT.h), 8 bytes a voxel (12
// for a volume of 64-bit values, whose labels keep all their bits). With
// --memory and a signed field whose peak exceeds it, the slices are read a slab at a time and the
// working arrays kept in a scratch file beside the output (lib/distance/OutOfCoreSignedEDT.h),
// for the same bytes.
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <omp.h>

#include "lib/core/CmdLineParser.h"
#include "lib/core/ConsoleReport.h"
#include "lib/core/EntryPoint.h"
#include "lib/core/Messages.h"
#include "lib/core/PhysicalMemory.h"
#include "lib/core/Timer.h"
#include "lib/core/Version.h"
#include "lib/distance/MultiLabelEDT.h"
#include "lib/distance/OutOfCoreSignedEDT.h"
#include "lib/distance/SignedLabelEDT.h"
#include "lib/export/ExportFormat.h"
#include "lib/export/SampleAreaFile.h"
#include "lib/export/WriteGrid.h"
#include "lib/grid/RegularGrid.h"
#include "lib/image/SliceStack.h"
#include "lib/volume/LabelInput.h"

using namespace Quor;

namespace
{
    CmdLineParameter<std::string> In("in");
    CmdLineParameter<std::string> Out("out");
    CmdLineReadable Verbose("verbose");
    CmdLineParameter<int> Threads("threads", omp_get_num_procs());
    CmdLineParameterArray<unsigned int, 3> Id("id");
    CmdLineParameter<std::string> Label("label");
    CmdLineParameter<std::string> Memory("memory");
    CmdLineReadable Multilabel("multilabel");
    CmdLineReadable Border("border");

    // The voxel's sides along x, y and z. The words are kept as given and checked after parsing,
    // so that missing, malformed and out-of-range numbers all get one clear error; up to three
    // words are taken, stopping at the next option.
    class SpacingOption : public CmdLineReadable
    {
    public:
        std::vector<std::string> words;

        explicit SpacingOption(const std::string& name) : CmdLineReadable(name) {}

        int read(char** argv, int argc) override
        {
            set = true;
            words.clear();
            while (static_cast<int>(words.size()) < 3 && static_cast<int>(words.size()) < argc &&
                   std::strncmp(argv[words.size()], "--", 2) != 0)
                words.emplace_back(argv[words.size()]);
            return static_cast<int>(words.size());
        }

        // The three sides, each a whole word that reads as a positive finite number.
        std::array<double, 3> values() const
        {
            std::array<double, 3> sides = {1, 1, 1};
            if (!set) return sides;
            std::string given;
            for (const std::string& word : words) given += " " + word;
            if (words.size() != 3)
                QUOR_ERROR("slicesdf", "--", name, " needs three numbers <sx> <sy> <sz>, got ", words.size(), ":",
                           given);
            for (int a = 0; a < 3; a++)
            {
                const char* word = words[a].c_str();
                char* end = nullptr;
                sides[a] = std::strtod(word, &end);
                if (end == word || *end != '\0' || !std::isfinite(sides[a]) || !(sides[a] > 0))
                    QUOR_ERROR("slicesdf", "--", name, " value is not a positive finite number: ", words[a], " (in",
                               given, ")");
            }
            return sides;
        }
    };
    SpacingOption Spacing("spacing");

    CmdLineReadable* Params[] = {&In,         &Out,    &Verbose, &Threads, &Id,    &Label,
                                 &Multilabel, &Border, &Spacing, &Memory,  nullptr};

    void ShowUsage(const char* path)
    {
        std::cout << "Usage: " << path << std::endl;
        std::cout << "\t --" << In.name << " <input image list>" << std::endl;
        std::cout << "\t --" << Id.name << " <color id>" << std::endl;
        std::cout << "\t[--" << Label.name << " <label value> (instead of --" << Id.name
                  << ", for volume files and 16-bit slices)]" << std::endl;
        std::cout << "\t[--" << Multilabel.name << " (instead of --" << Id.name << " / --" << Label.name
                  << ": every label's distance to the nearest voxel of another label, 0 the background)]" << std::endl;
        std::cout << "\t[--" << Border.name << " (with --" << Multilabel.name
                  << ": the volume is surrounded by background)]" << std::endl;
        std::cout << "\t[--" << Out.name << " <output signed EDT>]" << std::endl;
        std::cout << "\t[--" << Spacing.name << " <sx> <sy> <sz>=1 1 1]" << std::endl;
        std::cout << "\t[--" << Memory.name << " <GiB> (a memory budget; a larger volume is worked out of core)]"
                  << std::endl;
        std::cout << "\t[--" << Threads.name << " <num threads>=" << Threads.value << "]" << std::endl;
        std::cout << "\t[--" << Verbose.name << "]" << std::endl;
    }

    // The budget in bytes, from a positive finite number of GiB.
    std::uint64_t MemoryBudget()
    {
        const char* word = Memory.value.c_str();
        char* end = nullptr;
        const double gib = std::strtod(word, &end);
        if (end == word || *end != '\0' || !std::isfinite(gib) || !(gib > 0) || gib > 1e9)
            QUOR_ERROR("slicesdf", "--", Memory.name, " value is not a positive number of GiB: ", Memory.value);
        return static_cast<std::uint64_t>(gib * 1073741824.0);
    }

    std::string OutputFolder(const std::string& path)
    {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }

    // The slices of a list, read as the slabs ask for them.
    class ListSlices final : public LabelSlices
    {
    public:
        explicit ListSlices(SliceRangeReader& reader) : _reader(reader) {}
        void read(unsigned int first, unsigned int count, unsigned int* out) override
        {
            _reader.read(first, count, out);
        }
        std::uint64_t heldBytes() const override { return _reader.workingBytes(); }

    private:
        SliceRangeReader& _reader;
    };

    // The slices of a volume read whole, let go once the slabs are done.
    class HeldSlices final : public LabelSlices
    {
    public:
        explicit HeldSlices(RegularGrid<unsigned int, 3>& labels) : _labels(labels) {}
        void read(unsigned int first, unsigned int count, unsigned int* out) override
        {
            const std::size_t plane = std::size_t(_labels.res[0]) * _labels.res[1];
            std::memcpy(out, _labels.samples() + first * plane, count * plane * sizeof(unsigned int));
        }
        std::uint64_t heldBytes() const override
        {
            return GridBytes(_labels.res[0], _labels.res[1], _labels.res[2], 4);
        }
        void release() override { _labels = RegularGrid<unsigned int, 3>(); }

    private:
        RegularGrid<unsigned int, 3>& _labels;
    };

    // Refuses what cannot be done under the budget, before the work.
    void CheckOutOfCoreOutput(const VolumeRes& res, std::uint64_t budget)
    {
        const std::string job = "A volume of " + std::to_string(res[0]) + " x " + std::to_string(res[1]) + " x " +
                                std::to_string(res[2]) + " voxels over the --memory budget of " + ByteSizeText(budget);
        if (!Out.set)
            QUOR_ERROR("slicesdf", job, " is worked out of core, into a file: give --", Out.name,
                       " (without it there is nowhere to put the result)");
        if (ExportFormatOf(Out.value) == ExportFormat::Vdb)
            QUOR_ERROR("slicesdf", job,
                       " cannot be written as OpenVDB, whose tree is built from the whole grid in memory: write "
                       ".nrrd, .nii, .npy or a grid file");
    }

    void WriteOutOfCore(const VolumeRes& res, LabelSlices& slices, const LabelInput& input, std::uint64_t budget,
                        Report& report)
    {
        OutOfCoreOptions options;
        options.memoryBytes = budget;
        options.scratchFolder = OutputFolder(Out.value);
        const XForm<float, 4> gridToWorld = ConvertXForm<float>(input.gridToWorld);
        // A format that stores its samples raw is computed in the output's own sample area;
        // the others are written from the scratch file once it holds the result.
        if (const std::optional<RawSampleLayout> layout = RawSampleLayoutOf(Out.value, res.data(), gridToWorld))
        {
            SampleAreaFile file(Out.value, *layout, GridBytes(res[0], res[1], res[2], 1));
            GetSignedEDTOutOfCore(res, slices, input.target, input.spacing, options, file, report);
            file.commit();
            return;
        }
        const std::unique_ptr<OutOfCoreResult> result =
            GetSignedEDTOutOfCore(res, slices, input.target, input.spacing, options, report);
        WriteGrid(Out.value, res.data(), *result, gridToWorld);
    }

    // The run under a budget when the volume's peak exceeds it; false when it fits, for the
    // usual run.
    bool RunOutOfCore(std::uint64_t budget, const LabelChoice& choice, Report& report)
    {
        const double t0 = Time();
        if (std::optional<SliceListInput> list = ReadSliceListInput(In.value, choice))
        {
            SliceRangeReader reader(std::move(list->names), report);
            const VolumeRes res = {reader.width(), reader.height(), reader.depth()};
            if (FitsInMemoryBudget(GridBytes(res[0], res[1], res[2], 6) + reader.workingBytes(), budget)) return false;
            CheckOutOfCoreOutput(res, budget);
            CheckEDTVolume(res, list->input.spacing);
            PlanOutOfCore(res, budget, reader.workingBytes());
            ListSlices slices(reader);
            WriteOutOfCore(res, slices, list->input, budget, report);
            return true;
        }
        // A volume file is read whole; its labels then count in the budget of the slabs.
        LabelInput input = ReadLabelInput(In.value, choice, 6, report);
        report.stage("Read grid: ", Time() - t0, StageLevel::Main);
        const VolumeRes res = input.labels.res;
        if (FitsInMemoryBudget(GridBytes(res[0], res[1], res[2], 6), budget))
        {
            const RegularGrid<unsigned int, 3> signedDistances =
                GetSignedEDT(std::move(input.labels), input.target, report, input.spacing);
            if (Out.set)
                WriteGrid(Out.value, signedDistances.res.data(),
                          reinterpret_cast<const float*>(signedDistances.samples()),
                          ConvertXForm<float>(input.gridToWorld));
            return true;
        }
        CheckOutOfCoreOutput(res, budget);
        if (!FitsInMemoryBudget(GridBytes(res[0], res[1], res[2], 4), budget))
            QUOR_ERROR("slicesdf", "A volume file is read whole: the labels of its ", res[0], " x ", res[1], " x ",
                       res[2], " voxels alone take ", ByteSizeText(GridBytes(res[0], res[1], res[2], 4)),
                       ", more than the --memory budget of ", ByteSizeText(budget),
                       " allows (a list of slice images is read slab by slab)");
        HeldSlices slices(input.labels);
        WriteOutOfCore(res, slices, input, budget, report);
        return true;
    }

    int Run(int argc, char** argv)
    {
        if (AnsweredHelpOrVersion(argc, argv, "slicesdf", ShowUsage)) return EXIT_SUCCESS;
        CmdLineParse(argc - 1, argv + 1, Params);
        if (!In.set || (!Id.set && !Label.set && !Multilabel.set))
        {
            ShowUsage(argv[0]);
            return EXIT_FAILURE;
        }
        if (Border.set && !Multilabel.set)
            QUOR_ERROR("slicesdf", "--", Border.name, " needs --", Multilabel.name,
                       " (a single label's boundary never lies on the volume's border)");
        if (Memory.set && Multilabel.set)
            QUOR_ERROR("slicesdf", "--", Memory.name, " works out of core for one label's signed field; --",
                       Multilabel.name, " runs in memory only: leave out --", Memory.name);
        LabelChoice choice;
        choice.multilabel = Multilabel.set;
        if (Id.set) choice.colour = std::array<unsigned int, 3>{Id.values[0], Id.values[1], Id.values[2]};
        if (Label.set) choice.label = Label.value;
        if (Spacing.set) choice.spacing = Spacing.values();
        SetWorkerThreads(Threads.value);
        ConsoleReport report(Verbose.set);
        if (Memory.set && RunOutOfCore(MemoryBudget(), choice, report)) return EXIT_SUCCESS;
        const double t0 = Time();
        // The labels' array, then the mask and the region's flags: 6 bytes a voxel at the peak;
        // every label at once, the labels and the distances.
        LabelInput input = ReadLabelInput(In.value, choice, Multilabel.set ? 8 : 6, report);
        report.stage("Read grid: ", Time() - t0, StageLevel::Main);

        if (Multilabel.set)
        {
            const bool wide = input.wideLabels.sampleCount() > 0;
            if (input.labels.sampleCount() == 0 && !wide)
                QUOR_ERROR("slicesdf", "--", Multilabel.name, " needs an input of at least one voxel: ", In.value);
            MultiLabelOptions options;
            options.spacing = input.spacing;
            options.border = {Border.set, Border.set, Border.set};
            RegularGrid<unsigned int, 3> distances =
                wide ? MultiLabelEDT(input.wideLabels.samples(), input.wideLabels.res, options, {}, report)
                     : MultiLabelEDT(input.labels, options, {}, report);
            input.labels = RegularGrid<unsigned int, 3>();
            input.wideLabels = RegularGrid<std::uint64_t, 3>();
            if (Out.set)
                WriteGrid(Out.value, distances.res.data(), reinterpret_cast<const float*>(distances.samples()),
                          ConvertXForm<float>(input.gridToWorld));
            return EXIT_SUCCESS;
        }

        const RegularGrid<unsigned int, 3> signedDistances =
            GetSignedEDT(std::move(input.labels), input.target, report, input.spacing);
        // The writer copies the samples' bytes, which are those of the floats.
        if (Out.set)
            WriteGrid(Out.value, signedDistances.res.data(), reinterpret_cast<const float*>(signedDistances.samples()),
                      ConvertXForm<float>(input.gridToWorld));
        return EXIT_SUCCESS;
    }
} // namespace

int main(int argc, char** argv) { return RunGuarded(Run, argc, argv); }
