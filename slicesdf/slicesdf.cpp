// slicesdf: the signed distance, in voxels, to the boundary of one colour's region in a stack
// of image slices (negative inside).
//
// Memory: the label volume (4 bytes a voxel), the seed mask and the region's flags (1 byte each).
// Once the mask and the flags are made, the labels' array takes the squared distances and then,
// in place, the float result. The peak is 6 bytes a voxel. Every loop over voxels runs in storage order,
// with the slices shared among the workers.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <omp.h>

#include "lib/core/CmdLineParser.h"
#include "lib/grid/GridFile.h"
#include "lib/distance/SquaredEDT.h"
#include "lib/image/Image.h"
#include "lib/core/EntryPoint.h"
#include "lib/core/ConsoleReport.h"
#include "lib/core/Messages.h"
#include "lib/core/Progress.h"
#include "lib/core/Timer.h"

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
        Progress progress("Reading slices", depth);
        for (unsigned int z = 0; z < depth; z++, progress.advance())
        {
            unsigned int width = 0, height = 0;
            const std::unique_ptr<unsigned char[]> pixels = ImageReader::ReadColor(imageNames[z], width, height);
            if (z == 0)
            {
                labels.resize(width, height, depth);
                labels.adviseLargePages();
            }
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

    // The row kernels of BoundaryMask, on arrays that do not overlap, so that they vectorise.
    // out[x] = a[x] != target, or that joined to what out holds.
    void MarkDiffering(const unsigned int* __restrict a, unsigned int target, unsigned char* __restrict out,
                       std::int64_t n, bool join)
    {
        if (join)
            for (std::int64_t x = 0; x < n; x++) out[x] |= a[x] != target;
        else
            for (std::int64_t x = 0; x < n; x++) out[x] = a[x] != target;
    }

    void JoinRows(const unsigned char* __restrict a, const unsigned char* __restrict b, const unsigned char* __restrict c,
                  unsigned char* __restrict out, std::int64_t n)
    {
        for (std::int64_t x = 0; x < n; x++) out[x] = a[x] | b[x] | c[x];
    }

    // `joined` has one readable byte before and after its n values. Returns 1 when the row
    // holds the target.
    unsigned char MarkSeeds(const unsigned int* __restrict row, unsigned int target,
                            const unsigned char* __restrict joined, unsigned char* __restrict seeds,
                            unsigned char* __restrict flags, std::int64_t n)
    {
        unsigned char found = 0;
        for (std::int64_t x = 0; x < n; x++)
        {
            const unsigned char in = row[x] == target;
            found |= in;
            flags[x] = in;
            seeds[x] = in & (joined[x - 1] | joined[x] | joined[x + 1]);
        }
        return found;
    }

    // Seeds are the target voxels with a 26-neighbour of another label inside the grid; the
    // grid's border does not count as a boundary. `inside` gets 1 for the target voxels, 0 for
    // the others. The 3 x 3 x 3 neighbourhood test is taken apart: for each row, `across` marks
    // the voxels with another label in the same column of the slices z - 1, z, z + 1; three such
    // rows (y - 1, y, y + 1) are joined, and then three neighbouring voxels of the joined row. A
    // voxel's own label never differs from itself, so counting it among its neighbours changes
    // nothing.
    RegularGrid<unsigned char, 3> BoundaryMask(const RegularGrid<unsigned int, 3>& labels, unsigned int target,
                                               RegularGrid<unsigned char, 3>& inside, bool& targetFound)
    {
        RegularGrid<unsigned char, 3> mask;
        mask.resize(labels.res);
        mask.adviseLargePages();
        inside.resize(labels.res);
        inside.adviseLargePages();
        const std::int64_t nx = labels.res[0], ny = labels.res[1], nz = labels.res[2];
        const std::int64_t plane = nx * ny;
        unsigned char found = 0;
        if (mask.sampleCount())
        {
#pragma omp parallel reduction(| : found)
            {
                // Rows y - 1, y, y + 1 of `across`, used round-robin, and the joined row with a
                // zero on each side.
                std::vector<unsigned char> across(static_cast<std::size_t>(3 * nx)), joined(static_cast<std::size_t>(nx + 2), 0);
                const auto acrossRow = [&](std::int64_t z, std::int64_t y)
                {
                    unsigned char* out = across.data() + (y % 3) * nx;
                    const unsigned int* mid = labels.samples() + z * plane + y * nx;
                    MarkDiffering(mid, target, out, nx, false);
                    if (z > 0) MarkDiffering(mid - plane, target, out, nx, true);
                    if (z + 1 < nz) MarkDiffering(mid + plane, target, out, nx, true);
                };
#pragma omp for schedule(static)
                for (std::int64_t z = 0; z < nz; z++)
                {
                    acrossRow(z, 0);
                    for (std::int64_t y = 0; y < ny; y++)
                    {
                        if (y + 1 < ny) acrossRow(z, y + 1);
                        const unsigned char* here = across.data() + (y % 3) * nx;
                        const unsigned char* below = y > 0 ? across.data() + ((y + 2) % 3) * nx : here;
                        const unsigned char* above = y + 1 < ny ? across.data() + ((y + 1) % 3) * nx : here;
                        JoinRows(here, below, above, joined.data() + 1, nx);
                        const std::int64_t at = z * plane + y * nx;
                        found |= MarkSeeds(labels.samples() + at, target, joined.data() + 1, mask.samples() + at,
                                           inside.samples() + at, nx);
                    }
                }
            }
        }
        targetFound = found != 0;
        return mask;
    }

    // Turns the squared distances into the signed distances in place: each sample's 32 bits
    // become those of the float, negated inside the region (boundary voxels hold negative zero).
    // The square root is taken in double and rounded to float. Below 2^24 the float square root
    // of the exactly converted value gives the same float (53 >= 2 * 24 + 2 bits, so rounding
    // twice is exact for square roots; every such value was also checked), and it is cheaper.
    void SignDistances(RegularGrid<unsigned int, 3>& squared, const RegularGrid<unsigned char, 3>& inside)
    {
        const auto& res = squared.res;
        const std::int64_t plane = static_cast<std::int64_t>(res[0]) * res[1];
        const std::int64_t nz = res[2];
        // Every sample is at most the engine's far value n0^2 + n1^2 + n2^2.
        const bool small = static_cast<std::uint64_t>(res[0]) * res[0] + static_cast<std::uint64_t>(res[1]) * res[1] +
                               static_cast<std::uint64_t>(res[2]) * res[2] <
                           (std::uint64_t(1) << 24);
#pragma omp parallel for schedule(static)
        for (std::int64_t z = 0; z < nz; z++)
        {
            std::uint32_t* d = squared.samples() + z * plane;
            const unsigned char* in = inside.samples() + z * plane;
            if (small)
                for (std::int64_t i = 0; i < plane; i++)
                {
                    const float distance = std::sqrt(static_cast<float>(static_cast<std::int32_t>(d[i])));
                    d[i] = std::bit_cast<std::uint32_t>(in[i] ? -distance : distance);
                }
            else
                for (std::int64_t i = 0; i < plane; i++)
                {
                    const float distance = static_cast<float>(std::sqrt(static_cast<double>(d[i])));
                    d[i] = std::bit_cast<std::uint32_t>(in[i] ? -distance : distance);
                }
        }
    }

    // Distance in voxels to the boundary of the target region, negative inside (boundary voxels
    // hold negative zero), as the bits of floats in a grid of 32-bit samples. Takes the label
    // volume over; its array ends up holding the result.
    RegularGrid<unsigned int, 3> GetSignedEDT(RegularGrid<unsigned int, 3> labels, unsigned int target, bool verbose)
    {
        const double start = Time();
        RegularGrid<unsigned char, 3> inside;
        RegularGrid<unsigned int, 3> distances;
        {
            bool targetFound = false;
            const RegularGrid<unsigned char, 3> mask = BoundaryMask(labels, target, inside, targetFound);
            if (!targetFound) QUOR_ERROR("GetSignedEDT", "Could not find voxel with target id");
            std::cout << "Got mask: " << (Time() - start) << std::endl;
            // The labels are no longer needed: their array takes the squared distances.
            ConsoleReport report(verbose);
            distances = SquaredEDT(mask, report, std::move(labels));
        } // the mask is no longer needed
        SignDistances(distances, inside);
        return distances;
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
        const RegularGrid<unsigned int, 3> signedDistances = GetSignedEDT(std::move(labels), target, Verbose.set);
        // The writer copies the samples' bytes, which are those of the floats.
        if (Out.set)
            WriteGridFile(Out.value, signedDistances.res.data(),
                          reinterpret_cast<const float*>(signedDistances.samples()), XForm<float, 4>::Identity());
        return EXIT_SUCCESS;
    }
} // namespace

int main(int argc, char** argv) { return RunGuarded(Run, argc, argv); }
