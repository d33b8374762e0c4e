// JPEG decoding with libjpeg, with the library's default output parameters.
//
// Channels are the decoder's output components: 1 for greyscale, 3 for colour, 4 for
// four-component (CMYK) files, whose components are delivered as stored. The file is read in
// blocks of 64 KiB. A fatal library error is thrown with libjpeg's own message on a line before
// "[ERROR] JPEGReader: JPEG error occured". Data that ends early is thrown as
// "[ERROR] JPEGReader: <libjpeg's text for it>", instead of the padded rows
// libjpeg would make up: a file cut before its end-of-image marker ("Premature end of JPEG
// file"), Huffman-coded data cut by a marker ("Corrupt JPEG data: premature end of data
// segment") and arithmetic-coded data gone wrong ("Corrupt JPEG data: bad arithmetic code").
// Arithmetic-coded data that stops at a marker is, by that coding's convention, continued with
// zeros and is no error. The end of the stream is checked when the last row is delivered, so a
// reader dropped early ends quietly.
//
// Both ways out jump from libjpeg's callbacks back to a recovery point in the reader's own
// frame; the decompression object is destroyed there, outside libjpeg, and the error is thrown
// from there. libjpeg's warnings about data it can go on with are still written at once, on
// standard error, by libjpeg's own routine.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <jpeglib.h>

#include "lib/image/Image.h"

namespace Quor
{
    class JPEGReader : public ImageReader
    {
    public:
        JPEGReader(const std::string& fileName, unsigned int& width, unsigned int& height, unsigned int& channels);
        ~JPEGReader() override;
        JPEGReader(const JPEGReader&) = delete;
        JPEGReader& operator=(const JPEGReader&) = delete;

        unsigned int nextRow(unsigned char* row) override;

        struct _ErrorManager
        {
            jpeg_error_mgr pub; // first, so the library's pointer to it is a pointer to the whole
            void (*libraryEmit)(j_common_ptr, int) = nullptr;
            std::jmp_buf recovery;
            // Set before the jump when the data ended early: the text to throw. Empty after a
            // fatal error, whose text is in `fatal`.
            char dataEnded[JMSG_LENGTH_MAX] = {};
            char fatal[JMSG_LENGTH_MAX] = {}; // libjpeg's text of a fatal error
        };
        struct _Source
        {
            jpeg_source_mgr pub; // first, as above
            std::FILE* file = nullptr;
            bool startOfFile = true;
            std::unique_ptr<JOCTET[]> buffer;
        };

    protected:
        std::uint64_t _rowsInFile() override;

    private:
        // Runs libjpeg calls with the recovery point set; an error inside them destroys the
        // decompression object and is thrown from here. The calls must not hold objects with
        // destructors, which the jump would skip.
        template <typename Calls>
        void _guarded(Calls calls);

        jpeg_decompress_struct _info{};
        bool _created = false; // _info holds a live decompression object
        _ErrorManager _error{};
        _Source _source{};
        _File _file;
        long long _fileLength = -1; // -1 when it cannot be told
        unsigned int _rowsRead = 0;
    };
} // namespace Quor
