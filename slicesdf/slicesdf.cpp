// slicesdf: the signed distance, in voxels, to the boundary of one colour's region in a stack
// of image slices (negative inside).
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/CmdLineParser.h"
#include "lib/EntryPoint.h"
#include "lib/Messages.h"
#include "lib/Timer.h"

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
        const double t0 = Time();
        std::vector<std::string> imageNames = ReadLines(In.value);
        (void)t0;
        QUOR_ERROR("main", "Reading image slices is not available yet");
    }
} // namespace

int main(int argc, char** argv) { return RunGuarded(Run, argc, argv); }
