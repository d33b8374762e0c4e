// Writing a grid that is not in memory: from a source run by run, and in place in an output's own
// sample area. Both give WriteGrid's bytes from the array, format by format.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/export/SampleAreaFile.h"
#include "lib/export/WriteGrid.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;
using Quor::XForm;

namespace
{
    // More samples than one run, with negative zeros, infinities and a NaN among them.
    struct Grid
    {
        // 37 x 41 x 47 is 71299 samples; the sizes differ per axis, so that swapped axes would
        // change the headers.
        unsigned int res[3] = {37, 41, 47};
        std::vector<float> samples;
        XForm<float, 4> transform = XForm<float, 4>::Identity();

        Grid()
        {
            std::mt19937 random(11);
            std::uniform_real_distribution<float> value(-50, 50);
            samples.resize(std::size_t(res[0]) * res[1] * res[2]);
            for (float& s : samples) s = value(random);
            samples[5] = -0.0f, samples[77] = INFINITY, samples[78] = -INFINITY, samples[79] = NAN;
            // A scaling and a translation, without rotation or shear, which the VTK writer
            // refuses.
            transform(0, 0) = 0.5f, transform(1, 1) = 2, transform(2, 2) = 0.25f, transform(0, 3) = -3;
        }
    };

    // Copies each run, so that a writer cannot see the array behind it.
    struct CopyingSource final : Quor::SampleSource
    {
        const std::vector<float>& samples;
        // Refilled by each call of run(), so a pointer from an earlier run no longer shows that
        // run's samples.
        std::vector<float> run_;
        // next is the first sample not yet handed out; the default failAt, SIZE_MAX, is never
        // reached.
        std::size_t next = 0, failAt;

        CopyingSource(const std::vector<float>& s, std::size_t fail = SIZE_MAX) : samples(s), failAt(fail) {}
        const float* run(std::size_t first, std::size_t count) override
        {
            // Runs must come in order, without gaps or repeats. These are EXPECT and not ASSERT
            // because an ASSERT returns without a value, which this function cannot do.
            EXPECT_EQ(first, next);
            EXPECT_LE(count, RunSamples);
            // Fails on the run that would pass failAt. A limit of 70000 lies within the 71299
            // samples, so a writer that asks for all of them must meet the failure.
            if (first + count > failAt) throw std::runtime_error("source failed");
            next = first + count;
            run_.assign(samples.begin() + first, samples.begin() + first + count);
            return run_.data();
        }
    };

    // No vdb: it cannot be written from a source and has no raw sample layout, and the tests below
    // check both.
    const char* const Extensions[] = {"grid", "npy", "nrrd", "vtk", "nii", "nii.gz"};
} // namespace

TEST(SampleSources, ASourceRunByRunGivesTheArraysBytes)
{
    TempDir dir;
    const Grid g;
    for (const std::string ext : Extensions)
    {
        Quor::WriteGrid(dir.file("array." + ext), g.res, g.samples.data(), g.transform);
        CopyingSource source(g.samples);
        Quor::WriteGrid(dir.file("source." + ext), g.res, source, g.transform);
        EXPECT_EQ(source.next, g.samples.size()) << ext;
        EXPECT_EQ(ReadFile(dir.file("source." + ext)), ReadFile(dir.file("array." + ext))) << ext;
    }
}

TEST(SampleSources, AFailingSourceLeavesNoFileAndAVdbNeedsTheWholeGrid)
{
    TempDir dir;
    const Grid g;
    for (const std::string ext : Extensions)
    {
        CopyingSource source(g.samples, 70000);
        // The source's own std::runtime_error must come out of WriteGrid.
        EXPECT_THROW(Quor::WriteGrid(dir.file("out." + ext), g.res, source, g.transform), std::runtime_error) << ext;
    }
    CopyingSource source(g.samples);
    EXPECT_THROW(Quor::WriteGrid(dir.file("out.vdb"), g.res, source, g.transform), Quor::Exception);
    // An empty folder rules out temporaries as well as targets, for the whole loop and the vdb.
    EXPECT_TRUE(FileNames(dir.path()).empty());
}

TEST(SampleSources, AnOutputsSampleAreaFilledInAnyOrderGivesWriteGridsBytes)
{
    TempDir dir;
    const Grid g;
    for (const std::string ext : Extensions)
    {
        const std::string name = dir.file("area." + ext);
        const auto layout = Quor::RawSampleLayoutOf(name, g.res, g.transform);
        // Samples in a gzip stream have no fixed place to be written to, so there is no layout.
        if (ext == "nii.gz")
        {
            EXPECT_FALSE(layout);
            continue;
        }
        // Fatal, since layout is dereferenced below.
        ASSERT_TRUE(layout) << ext;
        Quor::WriteGrid(dir.file("array." + ext), g.res, g.samples.data(), g.transform);
        {
            Quor::SampleAreaFile file(name, *layout, g.samples.size());
            // Runs of 1000 samples in a shuffled order, each written, read back and written again in
            // the layout's byte order.
            std::vector<std::size_t> starts;
            // 71299 samples give 72 starts; the last, 71000, has 299 samples.
            for (std::size_t s = 0; s < g.samples.size(); s += 1000) starts.push_back(s);
            std::shuffle(starts.begin(), starts.end(), std::mt19937(3));
            for (std::size_t s : starts)
            {
                const std::size_t n = std::min<std::size_t>(1000, g.samples.size() - s);
                // Samples travel as bit patterns: compared as floats, the NaN would be unequal to
                // itself and -0 equal to 0.
                std::vector<std::uint32_t> bits(n), back(n);
                std::memcpy(bits.data(), g.samples.data() + s, n * 4);
                file.write(s, bits.data(), n);
                file.read(s, back.data(), n);
                EXPECT_EQ(back, bits);
                // The first round trip used the host's order, whereas the finished file needs its
                // format's. Swapping only where the two differ makes the second write the final
                // one.
                if (file.bigEndian() != (std::endian::native == std::endian::big))
                    for (std::uint32_t& b : bits) b = __builtin_bswap32(b);
                file.write(s, bits.data(), n);
            }
            EXPECT_FALSE(FileExists(name)); // only once committed
            file.commit();
        }
        EXPECT_EQ(ReadFile(name), ReadFile(dir.file("array." + ext))) << ext;
    }
    EXPECT_FALSE(Quor::RawSampleLayoutOf(dir.file("a.vdb"), g.res, g.transform));
}

TEST(SampleSources, AnUncommittedSampleAreaLeavesTheOlderFile)
{
    TempDir dir;
    const Grid g;
    WriteFile(dir.file("out.nrrd"), "older");
    {
        // Destroyed at the closing brace without a commit(). The older file must stay, with
        // nothing left beside it.
        Quor::SampleAreaFile file(dir.file("out.nrrd"),
                                  *Quor::RawSampleLayoutOf(dir.file("out.nrrd"), g.res, g.transform), g.samples.size());
    }
    EXPECT_EQ(ReadFile(dir.file("out.nrrd")), "older");
    EXPECT_EQ(FileNames(dir.path()).size(), 1u);
    EXPECT_THROW(Quor::SampleAreaFile(dir.file("missing/out.nrrd"), Quor::RawSampleLayout{"h", false}, 10),
                 Quor::Exception);
}
