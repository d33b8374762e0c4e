/*
 * Fills a grid with a volume's voxel bytes in two stages: it first establishes that the file holds
 * as many bytes as the resolution and type call for, then allocates and reads. A gzip source
 * passes through OpenGzip and Inflate in both stages, while a raw source is measured by its file
 * size and read with stdio. Byte swapping comes last, on the filled grid. FailVolume throws, so
 * open streams are held by owners that close them on unwinding.
 */
#include "lib/volume/VoxelData.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "lib/core/Messages.h"

namespace Quor
{
    namespace
    {
        // 16 MiB. gzread takes an unsigned int and returns an int, so one request must stay within
        // int's range however large the volume is.
        constexpr unsigned int ChunkBytes = 1u << 24;

        // Turns a run-time index into the compile-time one emplace needs by trying I = 0, 1, 2 and
        // so on: index 3 stops at the uint16 grid. An index past the last alternative leaves the
        // grid as it was.
        template <std::size_t I = 0>
        void EmplaceGrid(VoxelGrid& grid, std::size_t index)
        {
            if constexpr (I < std::variant_size_v<VoxelGrid>)
            {
                if (index == I)
                    grid.emplace<I>();
                else
                    EmplaceGrid<I + 1>(grid, index);
            }
        }

        struct GzCloser
        {
            void operator()(gzFile_s* file) const { gzclose(file); }
        };
        using GzFile = std::unique_ptr<gzFile_s, GzCloser>;

        // The gzip stream that starts at `offset` in the file, past `skip` decompressed bytes.
        GzFile OpenGzip(const VoxelSource& source)
        {
            const int fd = ::open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) FailVolume(source.reader, source.path, "cannot open the voxel data");
            // The descriptor is positioned before zlib takes it over, because gzdopen starts
            // reading at the current position. Until gzdopen succeeds the descriptor still belongs
            // to this function, hence the explicit closes on failure; afterwards gzclose closes
            // it.
            if (::lseek(fd, off_t(source.fileOffset), SEEK_SET) < 0)
            {
                ::close(fd);
                FailVolume(source.reader, source.path, "cannot reach the voxel data");
            }
            GzFile file(gzdopen(fd, "rb"));
            if (!file)
            {
                ::close(fd);
                FailVolume(source.reader, source.path, "cannot open the voxel data");
            }
            // zlib accepts a new buffer size only before the first read.
            gzbuffer(file.get(), 1u << 17);
            return file;
        }

        // Decompresses up to `count` bytes into `out` (or nowhere when null); returns how many
        // the stream held. A damaged stream is an error.
        std::uint64_t Inflate(gzFile_s* file, const VoxelSource& source, unsigned char* out, std::uint64_t count)
        {
            // When output is discarded, each chunk overwrites this one buffer, so counting a large
            // stream needs at most ChunkBytes of it.
            std::vector<unsigned char> scratch(out ? 0 : std::min<std::uint64_t>(count, ChunkBytes));
            std::uint64_t done = 0;
            while (done < count)
            {
                const unsigned int want = unsigned(std::min<std::uint64_t>(count - done, ChunkBytes));
                const int got = gzread(file, out ? out + done : scratch.data(), want);
                if (got < 0)
                {
                    int code = 0;
                    const char* text = gzerror(file, &code);
                    FailVolume(source.reader, source.path,
                               std::string("damaged gzip data (") + (text ? text : "") + ")");
                }
                // The stream ended early. That is no error here: the caller compares the returned
                // count with what it asked for.
                if (got == 0) break;
                done += unsigned(got);
            }
            // zlib passes input without a gzip header through unchanged, so the reads above
            // succeed on plain bytes too; this test refuses them.
            if (gzdirect(file)) FailVolume(source.reader, source.path, "the voxel data is not gzip-compressed");
            return done;
        }

        void SwapBytes(unsigned char* data, std::size_t count, unsigned int size)
        {
            // Reversing each sample in place changes its byte order: 01 02 03 04 becomes 04 03 02
            // 01.
            for (std::size_t i = 0; i < count; ++i, data += size) std::reverse(data, data + size);
        }
    } // namespace

    void FailVolume(const char* reader, const std::string& path, const std::string& what)
    {
        ThrowErrorLine("[ERROR] %s: %s: %s", reader, path.c_str(), what.c_str());
    }

    VoxelGrid ReadVoxels(const VoxelSource& source, VoxelType type, const std::array<unsigned int, 3>& res)
    {
        const unsigned int size = VoxelTypeBytes(type);
        // Three 32-bit sizes and a sample of up to 8 bytes can reach nearly 2^99, which would wrap
        // in 64 bits. Widening the first factor carries the whole product out in 128 bits.
        const unsigned __int128 bytes128 = (unsigned __int128)(res[0]) * res[1] * res[2] * size;
        const std::string sizes =
            std::to_string(res[0]) + " x " + std::to_string(res[1]) + " x " + std::to_string(res[2]);
        // This limit also makes the narrowing to 64 bits below lossless.
        if (bytes128 > (unsigned __int128)(std::numeric_limits<std::ptrdiff_t>::max()))
            FailVolume(source.reader, source.path, sizes + " voxels are too many to hold in memory");
        const std::uint64_t bytes = std::uint64_t(bytes128);

        auto tooShort = [&](std::uint64_t held)
        {
            FailVolume(source.reader, source.path,
                       "the header declares " + sizes + " voxels of " + VoxelTypeName(type) + " (" +
                           std::to_string(bytes) + " bytes) but the file holds " + std::to_string(held) +
                           " bytes of voxel data");
        };
        if (source.gzip)
        {
            GzFile counting = OpenGzip(source);
            if (Inflate(counting.get(), source, nullptr, source.skip) < source.skip) tooShort(0);
            // Counting stops at the declared size, so surplus data is accepted. For 100 x 100 x 10
            // uint16 voxels it asks for 200000 bytes; a stream with 150000 left after the skip is
            // refused.
            const std::uint64_t held = Inflate(counting.get(), source, nullptr, bytes);
            if (held < bytes) tooShort(held);
        }
        else
        {
            struct stat status;
            if (::stat(source.path.c_str(), &status) != 0)
                FailVolume(source.reader, source.path, "cannot open the voxel data");
            const std::uint64_t fileBytes = std::uint64_t(status.st_size);
            // An offset at or past the end counts as 0 bytes held; the plain unsigned subtraction
            // would wrap to a huge number and pass the check.
            const std::uint64_t held = fileBytes > source.fileOffset ? fileBytes - source.fileOffset : 0;
            if (held < bytes) tooShort(held);
        }

        VoxelGrid grid;
        // The enum's value doubles as the variant index, which is why VoxelType and VoxelGrid must
        // list their types in the same order.
        EmplaceGrid(grid, static_cast<std::size_t>(type));
        unsigned char* data = nullptr;
        try
        {
            std::visit(
                [&](auto& g)
                {
                    g.resize(res);
                    // Taken after the resize, which provides the storage. The byte view lets one
                    // reading path serve every sample type.
                    data = reinterpret_cast<unsigned char*>(g.samples());
                },
                grid);
        }
        catch (const std::bad_alloc&)
        {
            FailVolume(source.reader, source.path,
                       "failed to allocate " + std::to_string(bytes) + " bytes for " + sizes + " voxels");
        }
        // With an axis of size 0 there is nothing to read, and the grid is returned empty.
        if (bytes == 0) return grid;

        if (source.gzip)
        {
            // The counting pass has consumed its stream, so the data is decompressed again from
            // the start, past the same skip.
            GzFile file = OpenGzip(source);
            Inflate(file.get(), source, nullptr, source.skip);
            if (Inflate(file.get(), source, data, bytes) < bytes) tooShort(0);
        }
        else
        {
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(source.path.c_str(), "rb"), std::fclose);
            if (!file || ::fseeko(file.get(), off_t(source.fileOffset), SEEK_SET) != 0)
                FailVolume(source.reader, source.path, "cannot open the voxel data");
            for (std::uint64_t done = 0; done < bytes;)
            {
                const std::size_t got = std::fread(
                    data + done, 1, std::size_t(std::min<std::uint64_t>(bytes - done, ChunkBytes)), file.get());
                // fread may deliver less than was asked, and the loop then continues from there;
                // only a read of nothing ends it with an error.
                if (got == 0) tooShort(done);
                done += got;
            }
        }
        // Dividing by the sample size turns the byte count back into a number of samples.
        if (source.swapBytes && size > 1) SwapBytes(data, std::size_t(bytes / size), size);
        return grid;
    }
} // namespace Quor
