// Row-by-row image decoding behind one interface, and the conversion of a whole image file
// into 8-bit RGB pixels.
//
// A reader is made from a file name and reports width (pixels per row), height (rows) and
// channels (samples per pixel of the rows it delivers). A sample is one byte, or two in host byte
// order where sampleBytes() says so (16-bit grey PNG and TIFF). `nextRow` delivers the rows top
// first, width * channels * sampleBytes() bytes each, and is called exactly height times. A
// reader owns its open file and closes it when destroyed. Every decoding error is thrown as a Quor::Exception (most as
// the one-line "[ERROR] <reader>: ..." text the programs print as it is); readers never return
// partial images. What a reader has to say about its input besides (a PNG palette being
// expanded) goes to the Report given to it, as a note.
//
// The format is chosen by the file name's extension alone (case-insensitive): png, jpg/jpeg,
// bmp, pbm, tif/tiff. The file's contents are not sniffed.
//
// Readers hold every resource in a member that releases it, so a thrown error leaves nothing
// behind, even from a constructor. The C decoders' own error routines never throw: they jump back
// to a recovery point in the reader's frame, and the error is thrown from there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "lib/core/Report.h"

namespace Quor
{
    class ImageReader
    {
    public:
        // Decodes the next row into `row` (width * channels bytes); returns the number of rows
        // delivered so far, this one included.
        virtual unsigned int nextRow(unsigned char* row) = 0;
        virtual ~ImageReader() = default;

        // Bytes per sample of the delivered rows: 1, or 2 for 16-bit grey.
        virtual unsigned int sampleBytes() const { return 1; }

        // The text after the last "." that is followed by anything: the name is split at every
        // "." and the last non-empty piece is taken. A name without "." is its own extension;
        // "a.png." gives "png".
        static std::string Extension(const std::string& fileName);

        // A reader for the file, chosen by its extension, or nullptr when the extension names
        // no supported format. Failing to open or decode the file is thrown. Notes about the
        // input go to `report`.
        static std::unique_ptr<ImageReader> Create(const std::string& fileName, unsigned int& width,
                                                   unsigned int& height, unsigned int& channels,
                                                   Report& report = Report::Silent());

        // The whole image as width * height * 3 bytes, rows top first, red-green-blue. One
        // channel is copied into all three; a fourth (alpha) is dropped; two channels (grey +
        // alpha) are refused, as are 16-bit samples (labels, not colours: see ReadLabels).
        // Unsupported extensions, empty images and images too large to hold in memory are thrown
        // errors. Memory is taken as rows arrive, so a header that promises more rows than the
        // file holds costs no more than the rows it does hold.
        static std::unique_ptr<unsigned char[]> ReadColor(const std::string& fileName, unsigned int& width,
                                                          unsigned int& height, Report& report = Report::Silent());

        // The whole image as width * height labels (Label.h), rows top first: 8-bit pixels give
        // their packed colour as ReadColor makes it, 16-bit grey pixels their value. The checks,
        // errors and memory use are those of ReadColor.
        static std::unique_ptr<unsigned int[]> ReadLabels(const std::string& fileName, unsigned int& width,
                                                          unsigned int& height, Report& report = Report::Silent());

    private:
        // ReadColor and ReadLabels: `perPixel` outputs of type Out a pixel, each row converted by
        // convert(row, channels, sampleBytes, out).
        template <typename Out, typename Convert>
        static std::unique_ptr<Out[]> _ReadImage(const std::string& fileName, unsigned int& width, unsigned int& height,
                                                 Report& report, unsigned int perPixel, Convert convert);

    protected:
        // Called by ReadColor once the sizes have passed its checks, before any row buffer is
        // allocated: how many rows the file is long enough to hold, as far as the reader can
        // tell. ReadColor allocates room for that many rows at once and grows the output beyond
        // them only as rows arrive, so rows that a header promises and the file cannot hold
        // reserve no memory. A reader whose rows take a known least number of bytes reports
        // here a file too short for them all, with the error nextRow would give for the first
        // missing row. The default cannot tell: every row.
        virtual std::uint64_t _rowsInFile() { return UINT64_MAX; }

        struct _FileCloser
        {
            void operator()(std::FILE* file) const { std::fclose(file); }
        };
        // An open file that closes itself.
        using _File = std::unique_ptr<std::FILE, _FileCloser>;

        // The bytes from the file's current position to its end, the position kept; -1 when
        // the file cannot seek.
        static long long _BytesLeft(std::FILE* file);
    };
} // namespace Quor
