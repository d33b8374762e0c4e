/*
 * Deflates the caller's bytes and passes the compressed output to a stdio stream through one
 * reused 256 KiB buffer. write and finish each set zlib's input and leave the rest to deflateInto,
 * which empties zlib's output into the stream. The first failure is kept in _failed, and later
 * calls return false without touching zlib. finish has to be the last call, because it alone makes
 * zlib emit the final block and the trailer; destruction frees zlib's memory and writes nothing.
 */
#include "lib/export/GzipWriter.h"

#include <cerrno>
#include <climits>
#include <vector>

#include <zlib.h>

#include "lib/core/Messages.h"

namespace Quor
{
    namespace
    {
        constexpr std::size_t ChunkBytes = std::size_t(1) << 18;
        // zlib's window bits plus 16: a gzip header and trailer instead of zlib's own.
        constexpr int GzipWindowBits = 15 + 16;
    } // namespace

    struct GzipWriter::State
    {
        z_stream stream{};
        std::vector<unsigned char> chunk = std::vector<unsigned char>(ChunkBytes);
    };

    GzipWriter::GzipWriter(std::FILE* out) : _state(std::make_unique<State>()), _out(out)
    {
        if (deflateInit2(&_state->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, GzipWindowBits, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            QUOR_ERROR("Quor::GzipWriter", "zlib could not set up a gzip stream");
    }

    GzipWriter::~GzipWriter() { deflateEnd(&_state->stream); }

    bool GzipWriter::deflateInto(int flush)
    {
        z_stream& z = _state->stream;
        // A full buffer may mean that zlib holds more output, so the loop goes round again; space
        // left over means that it has taken in all the input. When the output ends exactly at the
        // buffer's edge, the extra pass makes no progress and deflate returns Z_BUF_ERROR, which
        // is no failure, so Z_STREAM_ERROR alone is tested for.
        do
        {
            z.next_out = _state->chunk.data();
            z.avail_out = static_cast<uInt>(_state->chunk.size());
            const int status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR)
            {
                errno = EIO;
                return false;
            }
            const std::size_t produced = _state->chunk.size() - z.avail_out;
            if (produced && std::fwrite(_state->chunk.data(), 1, produced, _out) != produced) return false;
        } while (z.avail_out == 0);
        return true;
    }

    bool GzipWriter::write(const void* data, std::size_t size)
    {
        z_stream& z = _state->stream;
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        while (!_failed && size > 0)
        {
            // avail_in is 32 bits wide; larger blocks go in pieces.
            const std::size_t piece = size < UINT_MAX ? size : UINT_MAX;
            // zlib declares next_in without const by default, but deflate does not modify the
            // input.
            z.next_in = const_cast<unsigned char*>(bytes);
            z.avail_in = static_cast<uInt>(piece);
            _failed = !deflateInto(Z_NO_FLUSH);
            bytes += piece;
            size -= piece;
        }
        return !_failed;
    }

    bool GzipWriter::finish()
    {
        if (_failed) return false;
        _state->stream.avail_in = 0;
        _failed = !deflateInto(Z_FINISH);
        return !_failed;
    }
} // namespace Quor
