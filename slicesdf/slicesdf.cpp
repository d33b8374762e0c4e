// slicesdf: the signed distance, in voxels, to the boundary of one colour's region in a stack
// of image slices (negative inside).
//
// The slices become a volume of colour labels (lib/image/SliceStack.h), whose array then takes
// the signed distances in place (lib/distance/SignedLabelEDT.h): the peak is 6 bytes a voxel.
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include <omp.h>

#include "lib/core/CmdLineParser.h"
#include "lib/core/ConsoleReport.h"
#include "lib/core/EntryPoint.h"
#include "lib/core/Timer.h"
#include "lib/distance/SignedLabelEDT.h"
#include "lib/grid/GridFile.h"
#include "lib/grid/RegularGrid.h"
#include "lib/image/SliceStack.h"

using namespace Quor;

namespace
{
    CmdLineParameter<std::string> In("in");
    CmdLineParameter<std::string> Out("out");
    CmdLineReadable Verbose("verbose");
    CmdLineParameter<int> Threads("threads", omp_get_num_procs());
    CmdLineParameterArray<unsigned int, 3> Id("id");

    CmdLineReadable* Params[] = {&In, &Out, &Verbose, &Threads, &Id, nullptr};

    void ShowUsage(const char* path)
    {
        std::cout << "Usage: " << path << std::endl;
        std::cout << "\t --" << In.name << " <input image list>" << std::endl;
        std::cout << "\t --" << Id.name << " <color id>" << std::endl;
        std::cout << "\t[--" << Out.name << " <output signed EDT>]" << std::endl;
        std::cout << "\t[--" << Threads.name << " <num threads>=" << Threads.value << "]" << std::endl;
        std::cout << "\t[--" << Verbose.name << "]" << std::endl;
    }

    int Run(int argc, char** argv)
    {
        CmdLineParse(argc - 1, argv + 1, Params);
        if (!In.set || !Id.set)
        {
            ShowUsage(argv[0]);
            return EXIT_FAILURE;
        }
        SetWorkerThreads(Threads.value);
        ConsoleReport report(Verbose.set);
        const double t0 = Time();
        RegularGrid<unsigned int, 3> labels = StackSlices(ReadLines(In.value), report);
        report.stage("Read grid: ", Time() - t0, StageLevel::Main);

        const unsigned int target = PackLabel(Id.values[0], Id.values[1], Id.values[2]);
        const RegularGrid<unsigned int, 3> signedDistances = GetSignedEDT(std::move(labels), target, report);
        // The writer copies the samples' bytes, which are those of the floats.
        if (Out.set)
            WriteGridFile(Out.value, signedDistances.res.data(),
                          reinterpret_cast<const float*>(signedDistances.samples()), XForm<float, 4>::Identity());
        return EXIT_SUCCESS;
    }
} // namespace

int main(int argc, char** argv) { return RunGuarded(Run, argc, argv); }
