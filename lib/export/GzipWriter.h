// A gzip stream (RFC 1952, by zlib) written to an open stdio stream: what .nii.gz files hold.
// The caller opens and closes the underlying stream; this only deflates into it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace Quor
{
    class GzipWriter
    {
    public:
        // Throws when zlib cannot set up a stream (out of memory).
        explicit GzipWriter(std::FILE* out);
        ~GzipWriter();
        GzipWriter(const GzipWriter&) = delete;
        GzipWriter& operator=(const GzipWriter&) = delete;

        // Compresses `size` bytes into the stream. False, with errno set (EIO for a zlib
        // failure), when a write fails; later calls then fail too.
        bool write(const void* data, std::size_t size);
        // Ends the gzip stream (the last block and the trailer). False as for write.
        bool finish();

    private:
        bool deflateInto(int flush);

        struct State;
        std::unique_ptr<State> _state;
        std::FILE* _out;
        bool _failed = false;
    };
} // namespace Quor
