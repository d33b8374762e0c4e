// JPEG decoding with libjpeg, with the library's default output parameters.
//
// Channels are the decoder's output components: 1 for greyscale, 3 for colour, 4 for
// four-component (CMYK) files, whose components are delivered as stored. The file is read in
// blocks of 64 KiB. A fatal library error ends the process after libjpeg's own message; a file
// that ends before its end-of-image marker ends the process with "Premature end of JPEG file",
// instead of the padded rows libjpeg would make up.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <jpeglib.h>

#include "Image.h"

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
        };
        struct _Source
        {
            jpeg_source_mgr pub; // first, as above
            std::FILE* file = nullptr;
            bool startOfFile = true;
            std::unique_ptr<JOCTET[]> buffer;
        };

    private:
        jpeg_decompress_struct _info{};
        _ErrorManager _error{};
        _Source _source{};
        std::FILE* _file = nullptr;
        unsigned int _rowsRead = 0;
    };
} // namespace Quor
