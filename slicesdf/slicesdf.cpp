// slicesdf: the signed distance, in voxels, to the boundary of one colour's region in a stack
// of image slices (negative inside).
#include <cmath>
#include <cstdlib>
#include <memory>
#include <iostream>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/CmdLineParser.h"
#include "lib/RegularGrid.h"
#include "lib/distance/SquaredEDT.h"
#include "lib/image/Image.h"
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

    // A pixel's label: its colour packed as red << 16 | green << 8 | blue. Target ids above 255
    // run into the neighbouring colour's bits, as the packing does.
    unsigned int PackLabel(unsigned int red, unsigned int green, unsigned int blue)
    {
        return (((red << 8) | green) << 8) | blue;
    }

    // Slice z of the volume is image z of the list; all images must have the size of the first.
    RegularGrid<unsigned int, 3> StackSlices(const std::vector<std::string>& imageNames)
    {
        RegularGrid<unsigned int, 3> labels;
        const unsigned int depth = static_cast<unsigned int>(imageNames.size());
        for (unsigned int z = 0; z < depth; z++)
        {
            unsigned int width = 0, height = 0;
            const std::unique_ptr<unsigned char[]> pixels = ImageReader::ReadColor(imageNames[z], width, height);
            if (z == 0)
                labels.resize(width, height, depth);
            else if (width != labels.res[0] || height != labels.res[1])
                QUOR_ERROR("main", "Image[", z, "] resolution doesn't match: ( ", width, " , ", height, " ) != ( ",
                           labels.res[0], " , ", labels.res[1], " )");
            const unsigned char* pixel = pixels.get();
            unsigned int* slice = labels.samples() + static_cast<std::size_t>(z) * width * height;
            for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; i++, pixel += 3)
                slice[i] = PackLabel(pixel[0], pixel[1], pixel[2]);
        }
        return labels;
    }

    // Seeds are the target voxels with a 26-neighbour of another label inside the grid; the
    // grid's border does not count as a boundary.
    RegularGrid<unsigned char, 3> BoundaryMask(const RegularGrid<unsigned int, 3>& labels, unsigned int target,
                                               bool& targetFound)
    {
        RegularGrid<unsigned char, 3> mask;
        mask.resize(labels.res);
        const long long nx = labels.res[0], ny = labels.res[1], nz = labels.res[2];
        bool found = false;
#pragma omp parallel for schedule(static) reduction(|| : found)
        for (long long z = 0; z < nz; z++)
            for (long long y = 0; y < ny; y++)
                for (long long x = 0; x < nx; x++)
                {
                    const std::size_t i = labels.index(x, y, z);
                    unsigned char seed = 0;
                    if (labels[i] == target)
                    {
                        found = true;
                        for (long long dz = -1; dz <= 1 && !seed; dz++)
                            for (long long dy = -1; dy <= 1 && !seed; dy++)
                                for (long long dx = -1; dx <= 1 && !seed; dx++)
                                {
                                    const long long qx = x + dx, qy = y + dy, qz = z + dz;
                                    if (qx < 0 || qy < 0 || qz < 0 || qx >= nx || qy >= ny || qz >= nz) continue;
                                    if (labels(qx, qy, qz) != target) seed = 1;
                                }
                    }
                    mask[i] = seed;
                }
        targetFound = found;
        return mask;
    }

    // Distance in voxels to the boundary of the target region, negative inside (boundary voxels
    // hold negative zero).
    RegularGrid<float, 3> GetSignedEDT(const RegularGrid<unsigned int, 3>& labels, unsigned int target, bool verbose)
    {
        const double start = Time();
        bool targetFound = false;
        RegularGrid<unsigned char, 3> mask = BoundaryMask(labels, target, targetFound);
        if (!targetFound) QUOR_ERROR("GetSignedEDT", "Could not find voxel with target id");
        std::cout << "Got mask: " << (Time() - start) << std::endl;

        const RegularGrid<unsigned int, 3> squared = SquaredEDT(mask, verbose);
        RegularGrid<float, 3> signedDistances;
        signedDistances.resize(labels.res);
        const long long count = static_cast<long long>(labels.sampleCount());
#pragma omp parallel for schedule(static)
        for (long long i = 0; i < count; i++)
        {
            const float distance = static_cast<float>(std::sqrt(static_cast<double>(squared[i])));
            signedDistances[i] = labels[i] == target ? -distance : distance;
        }
        return signedDistances;
    }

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
        RegularGrid<unsigned int, 3> labels = StackSlices(ReadLines(In.value));
        std::cout << "Read grid: " << (Time() - t0) << std::endl;

        const unsigned int target = PackLabel(Id.values[0], Id.values[1], Id.values[2]);
        const RegularGrid<float, 3> signedDistances = GetSignedEDT(labels, target, Verbose.set);
        if (Out.set)
            RegularGrid<float, 3>::Write(Out.value, signedDistances.res.data(), signedDistances.samples(),
                                         XForm<float, 4>::Identity());
        return EXIT_SUCCESS;
    }
} // namespace

int main(int argc, char** argv) { return RunGuarded(Run, argc, argv); }
