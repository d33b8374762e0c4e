/*
 * Turns a dense array of samples into an OpenVDB float grid and saves it through a stream buffer
 * laid over stdio. MakeGrid cuts the array into leaf blocks and keeps those with active voxels;
 * the name and transform are added before WriteExportFile is called, so a failed conversion is
 * reported before any output is begun. During the save, an I/O failure is remembered by the stream
 * buffer and handed back as errno with a false result, while an OpenVDB exception without such a
 * failure is reported directly.
 */
#include "lib/export/VdbWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>

#include <openvdb/io/Archive.h>
#include <openvdb/openvdb.h>

#include "lib/core/Messages.h"
#include "lib/export/ExportFile.h"

namespace Quor
{
    namespace
    {
        using Leaf = openvdb::FloatTree::LeafNodeType;

        // Registers OpenVDB's grid and map types, which its I/O needs. call_once lets several
        // threads export at the same time, the later ones waiting until the first has finished.
        void InitializeOpenVdbOnce()
        {
            static std::once_flag once;
            std::call_once(once, [] { openvdb::initialize(); });
        }

        // A seekable std::streambuf over an open stdio stream, unbuffered itself (the stdio
        // stream buffers). It keeps the errno of its first failure.
        class StdioStreamBuffer : public std::streambuf
        {
        public:
            explicit StdioStreamBuffer(std::FILE* file) : _file(file) {}
            int failure() const { return _failure; }

        protected:
            // Takes the whole block or reports 0. After a failure nothing more is written, so no
            // later bytes can land behind a gap.
            std::streamsize xsputn(const char* bytes, std::streamsize count) override
            {
                if (_failure) return 0;
                const std::size_t size = static_cast<std::size_t>(count);
                if (std::fwrite(bytes, 1, size, _file) != size) return fail(0);
                return count;
            }

            // No put area is ever set, so characters put singly arrive here and go straight to
            // stdio. An eof argument carries no character and counts as success.
            int_type overflow(int_type c) override
            {
                if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
                const char byte = traits_type::to_char_type(c);
                return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
            }

            pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override
            {
                if (_failure) return pos_type(off_type(-1));
                const int whence = direction == std::ios_base::beg   ? SEEK_SET
                                   : direction == std::ios_base::cur ? SEEK_CUR
                                                                     : SEEK_END;
                // An offset of 0 from the current position is how tellp asks where the stream is.
                // It skips fseeko, which would make stdio write out its buffer for a mere query.
                if (!(offset == 0 && whence == SEEK_CUR) && ::fseeko(_file, offset, whence) != 0)
                    return fail(pos_type(off_type(-1)));
                const off_t position = ::ftello(_file);
                if (position < 0) return fail(pos_type(off_type(-1)));
                return pos_type(off_type(position));
            }

            pos_type seekpos(pos_type position, std::ios_base::openmode mode) override
            {
                return seekoff(off_type(position), std::ios_base::beg, mode);
            }

        private:
            template <typename T>
            T fail(T result)
            {
                // Must run right after the failed call, while errno is still its own. A zero errno
                // becomes EIO, because 0 in _failure means that nothing has failed.
                _failure = errno ? errno : EIO;
                return result;
            }

            std::FILE* _file;
            int _failure = 0;
        };

        // OpenVDB's archive writer with the stream declared seekable, as its File writer does, so
        // that the grid offsets readers seek by are filled in.
        class SeekableArchive : public openvdb::io::Archive
        {
        public:
            // Archive::write is protected, so a derived class is needed to reach it.
            void writeSeekable(std::ostream& stream, const openvdb::GridCPtrVec& grids) const
            {
                write(stream, grids, /*seekable=*/true);
            }
        };

        openvdb::math::Transform::Ptr LinearTransform(const XForm<double, 4>& m)
        {
            openvdb::math::Mat4d rowVectors;
            // OpenVDB multiplies row vectors from the left, so the matrix is transposed: the x
            // translation m(0, 3) goes to row 3, column 0. OpenVDB throws on a singular matrix,
            // and WriteVdb turns that into a report.
            for (unsigned int r = 0; r < 4; r++)
                for (unsigned int c = 0; c < 4; c++) rowVectors(c, r) = m(r, c);
            return openvdb::math::Transform::createLinearTransform(rowVectors);
        }

        // Without a band limit every sample of the grid is active and the background is 0. With
        // one, samples within the band are active, and the rest are inactive and read as the
        // background +band, or as -band when negative in a level set. With a band of 3, 2.5 stays
        // 2.5, 7 reads as 3, and -7 reads as -3 in a level set but as 3 otherwise. A NaN is
        // inactive under a band limit and does not count as inside. options.levelSet has no effect
        // without a band limit.
        openvdb::FloatGrid::Ptr MakeGrid(const unsigned int res[3], const float* samples, const ExportOptions& options)
        {
            const bool sparse = options.bandLimit.has_value();
            const float band = sparse ? *options.bandLimit : 0.0f;
            const bool levelSet = sparse && options.levelSet;
            openvdb::FloatGrid::Ptr grid = openvdb::FloatGrid::create(band);
            openvdb::FloatTree& tree = grid->tree();
            const int side = static_cast<int>(Leaf::DIM);
            const int n[3] = {static_cast<int>(res[0]), static_cast<int>(res[1]), static_cast<int>(res[2])};
            // With no samples there is nothing to clamp to: sampleAt would compute an index of -1.
            if (!n[0] || !n[1] || !n[2]) return grid;
            const auto sampleAt = [&](int x, int y, int z)
            {
                // Leaves at the far sides reach past the grid, and positions there repeat the
                // nearest edge sample. Only its sign is used, to decide whether such a voxel
                // counts as inside. With 10 samples along x and leaves of 8, the second leaf
                // covers 8 to 15, and 10 to 15 take the sign of sample 9.
                x = std::min(x, n[0] - 1), y = std::min(y, n[1] - 1), z = std::min(z, n[2] - 1);
                return samples[(std::size_t(z) * res[1] + std::size_t(y)) * res[0] + std::size_t(x)];
            };
            for (int bz = 0; bz < n[2]; bz += side)
                for (int by = 0; by < n[1]; by += side)
                    for (int bx = 0; bx < n[0]; bx += side)
                    {
                        const openvdb::Coord origin(bx, by, bz);
                        // The leaf starts with all voxels inactive at the background value, so the
                        // loop stores only what differs from that.
                        auto leaf = std::make_unique<Leaf>(origin, band, false);
                        bool anyActive = false, allInside = true;
                        for (int z = bz; z < bz + side; z++)
                            for (int y = by; y < by + side; y++)
                                for (int x = bx; x < bx + side; x++)
                                {
                                    const float value = sampleAt(x, y, z);
                                    const bool inGrid = x < n[0] && y < n[1] && z < n[2];
                                    const openvdb::Index offset = Leaf::coordToOffset(openvdb::Coord(x, y, z));
                                    if (inGrid && (!sparse || std::fabs(value) <= band))
                                    {
                                        leaf->setValueOn(offset, value);
                                        anyActive = true;
                                        continue;
                                    }
                                    // Reached by voxels outside the band or beyond the grid.
                                    // Active voxels skip the update of allInside, which does no
                                    // harm because it is consulted only for a leaf that has none.
                                    const bool inside = value < 0;
                                    allInside = allInside && inside;
                                    if (levelSet && inside) leaf->setValueOff(offset, -band);
                                }
                        // The tree takes ownership of an added leaf, hence the release; a leaf
                        // with no active voxel is freed by the unique_ptr. Where such a leaf lies
                        // wholly inside a level set, an inactive tile of -band takes its place, at
                        // level 1, where a tile covers exactly one leaf. Without it the deep
                        // interior would read as +band, that is, as outside.
                        if (anyActive)
                            tree.addLeaf(leaf.release());
                        else if (levelSet && allInside)
                            tree.addTile(1, origin, -band, false);
                    }
            grid->setGridClass(levelSet ? openvdb::GRID_LEVEL_SET : openvdb::GRID_UNKNOWN);
            return grid;
        }
    } // namespace

    void WriteVdb(const std::string& fileName, const unsigned int res[3], const float* samples,
                  const XForm<double, 4>& gridToModel, const ExportOptions& options)
    {
        // Comes before any grid is made or written, since both rely on the registered types.
        InitializeOpenVdbOnce();
        openvdb::GridCPtrVec grids;
        try
        {
            openvdb::FloatGrid::Ptr grid = MakeGrid(res, samples, options);
            grid->setName("distance");
            grid->setTransform(LinearTransform(gridToModel));
            grids.push_back(grid);
        }
        catch (const openvdb::Exception& e)
        {
            QUOR_ERROR(ExportFunction, "OpenVDB failed to write ", fileName, ": ", e.what());
        }
        WriteExportFile(fileName,
                        [&](std::FILE* out)
                        {
                            // Declared outside the try block so that its failure can still be read
                            // after an exception, and before the stream, which holds a pointer to
                            // it and is destroyed first.
                            StdioStreamBuffer buffer(out);
                            std::ostream stream(&buffer);
                            try
                            {
                                SeekableArchive().writeSeekable(stream, grids);
                            }
                            catch (const openvdb::Exception& e)
                            {
                                // A failed write can also make OpenVDB throw. That exception is
                                // dropped here, because the errno kept by the buffer names the
                                // real cause; any other is reported with OpenVDB's own message.
                                if (!buffer.failure())
                                    QUOR_ERROR(ExportFunction, "OpenVDB failed to write ", fileName, ": ", e.what());
                            }
                            // A failed write of the stream is reported with its own reason.
                            if (buffer.failure())
                                errno = buffer.failure();
                            else if (!stream.good())
                                errno = EIO;
                            // stream.good() also catches an error that OpenVDB left in the stream
                            // state without throwing and without a failed stdio call; errno is
                            // then EIO.
                            return !buffer.failure() && stream.good();
                        });
    }
} // namespace Quor
