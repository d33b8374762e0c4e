// Peer timing for bench/peers.sh: ITK's signed Maurer distance map of a binary volume.
//
//   itk_signed_maurer <mask.raw> <nx> <ny> <nz> <threads>
//
// The mask is nx*ny*nz bytes, x fastest, then y, then z; nonzero bytes are the region. The filter
// runs with unit spacing, plain (not squared) distances and negative values inside, so its output
// matches the sign convention of slicesdf. Only the filter's Update is timed; reading the file and
// building the image are not. Prints "transform: <seconds>" and a line of figures of the result
// (minimum, maximum, voxels below zero) so that a wrong input shows up next to the timings.
//
// A bench tool only: built by bench/peers/CMakeLists.txt, never part of the main build.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <itkImage.h>
#include <itkImageRegionConstIterator.h>
#include <itkMultiThreaderBase.h>
#include <itkSignedMaurerDistanceMapImageFilter.h>

namespace
{
    [[noreturn]] void Fail(const std::string& message)
    {
        std::fprintf(stderr, "[ERROR] itk_signed_maurer: %s\n", message.c_str());
        std::exit(EXIT_FAILURE);
    }

    long ParsePositive(const char* text, const char* what)
    {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end == text || *end != '\0' || value <= 0 || value > (1L << 20))
            Fail(std::string("bad ") + what + ": '" + text + "'");
        return value;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf(stderr, "Usage: %s <mask.raw> <nx> <ny> <nz> <threads>\n", argv[0]);
        return EXIT_FAILURE;
    }
    const long nx = ParsePositive(argv[2], "nx"), ny = ParsePositive(argv[3], "ny"), nz = ParsePositive(argv[4], "nz");
    const long threads = ParsePositive(argv[5], "thread count");

    using MaskImage = itk::Image<unsigned char, 3>;
    using DistanceImage = itk::Image<float, 3>;

    // The thread pool takes its size from the global default when the first filter is made.
    itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(static_cast<int>(threads));
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(static_cast<int>(threads));

    MaskImage::Pointer mask = MaskImage::New();
    MaskImage::RegionType region;
    region.SetSize({{static_cast<itk::SizeValueType>(nx), static_cast<itk::SizeValueType>(ny),
                     static_cast<itk::SizeValueType>(nz)}});
    mask->SetRegions(region);
    mask->Allocate();
    const std::uint64_t count = std::uint64_t(nx) * std::uint64_t(ny) * std::uint64_t(nz);

    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) Fail(std::string("cannot open '") + argv[1] + "'");
    // ITK images store x fastest, like the raw file, so the bytes go straight into the buffer.
    const std::size_t got = std::fread(mask->GetBufferPointer(), 1, count, file);
    const bool longer = std::fgetc(file) != EOF;
    std::fclose(file);
    if (got != count || longer) Fail(std::string("'") + argv[1] + "' does not hold exactly nx*ny*nz bytes");

    using Filter = itk::SignedMaurerDistanceMapImageFilter<MaskImage, DistanceImage>;
    Filter::Pointer filter = Filter::New();
    filter->SetInput(mask);
    filter->SetBackgroundValue(0);
    filter->SetSquaredDistance(false);
    filter->SetUseImageSpacing(true);
    filter->SetInsideIsPositive(false);
    filter->SetNumberOfWorkUnits(static_cast<itk::ThreadIdType>(threads));

    const auto start = std::chrono::steady_clock::now();
    filter->Update();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("transform: %.4f\n", seconds);

    DistanceImage::Pointer distances = filter->GetOutput();
    float lo = 0, hi = 0;
    std::uint64_t negative = 0;
    bool first = true;
    for (itk::ImageRegionConstIterator<DistanceImage> it(distances, distances->GetLargestPossibleRegion());
         !it.IsAtEnd(); ++it)
    {
        const float d = it.Get();
        if (first || d < lo) lo = d;
        if (first || d > hi) hi = d;
        first = false;
        negative += d < 0;
    }
    std::printf("result: min %.4f max %.4f negative %llu threads %ld\n", double(lo), double(hi),
                static_cast<unsigned long long>(negative), threads);
    return EXIT_SUCCESS;
}
