// slicesdf: the signed distance, in voxels or in the units of --spacing (or of a volume file's
// header), to the boundary of one label's region (negative inside): a colour of a stack of image
// slices, or a label of a NIfTI, NRRD or multi-page TIFF volume. With --multilabel instead, every
// label's unsigned distance to the nearest voxel of another label, all labels in one pass.
//
// The input becomes a volume of labels (lib/volume/LabelInput.h), whose array then takes the
// signed distances in place (lib/distance/SignedLabelEDT.h): the peak is 6 bytes a voxel; with
// --multilabel the labels and the distances (lib/distance/MultiLabelEDT.h), 8 bytes a voxel.
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <omp.h>

#include "lib/core/CmdLineParser.h"
#include "lib/core/ConsoleReport.h"
#include "lib/core/EntryPoint.h"
#include "lib/core/Messages.h"
#include "lib/core/Timer.h"
#include "lib/core/Version.h"
#include "lib/distance/MultiLabelEDT.h"
#include "lib/distance/SignedLabelEDT.h"
#include "lib/export/WriteGrid.h"
#include "lib/grid/RegularGrid.h"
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

    CmdLineReadable* Params[] = {&In, &Out, &Verbose, &Threads, &Id, &Label, &Multilabel, &Border, &Spacing, nullptr};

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
        std::cout << "\t[--" << Threads.name << " <num threads>=" << Threads.value << "]" << std::endl;
        std::cout << "\t[--" << Verbose.name << "]" << std::endl;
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
        LabelChoice choice;
        choice.multilabel = Multilabel.set;
        if (Id.set) choice.colour = std::array<unsigned int, 3>{Id.values[0], Id.values[1], Id.values[2]};
        if (Label.set) choice.label = Label.value;
        if (Spacing.set) choice.spacing = Spacing.values();
        SetWorkerThreads(Threads.value);
        ConsoleReport report(Verbose.set);
        const double t0 = Time();
        // The labels' array, then the mask and the region's flags: 6 bytes a voxel at the peak;
        // every label at once, the labels and the distances.
        LabelInput input = ReadLabelInput(In.value, choice, Multilabel.set ? 8 : 6, report);
        report.stage("Read grid: ", Time() - t0, StageLevel::Main);

        if (Multilabel.set)
        {
            if (input.labels.sampleCount() == 0)
                QUOR_ERROR("slicesdf", "--", Multilabel.name, " needs an input of at least one voxel: ", In.value);
            MultiLabelOptions options;
            options.spacing = input.spacing;
            options.border = {Border.set, Border.set, Border.set};
            RegularGrid<unsigned int, 3> distances = MultiLabelEDT(input.labels, options, {}, report);
            input.labels = RegularGrid<unsigned int, 3>();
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
