#include "lib/image/JPEG.h"

#include <jerror.h>

#include <algorithm>

#include "lib/core/Messages.h"

namespace Quor
{
    namespace
    {
        constexpr std::size_t SourceBlockBytes = 65536;
        constexpr long long MemoryFloor = 256ll << 20;

        JPEGReader::_ErrorManager* ManagerOf(j_common_ptr info)
        {
            return reinterpret_cast<JPEGReader::_ErrorManager*>(info->err);
        }

        // Fatal library errors: libjpeg's own text is kept for the error, then control goes back
        // to the reader's recovery point. The routine must not return to the library, and nothing
        // may be thrown through the library's frames.
        [[noreturn]] void JPEGFatal(j_common_ptr info)
        {
            (*info->err->format_message)(info, ManagerOf(info)->fatal);
            std::longjmp(ManagerOf(info)->recovery, 1);
        }

        // Warnings after which libjpeg makes up the rest of the data: the file ended, the
        // Huffman-coded data ran into a marker, or arithmetic-coded data went wrong. The rows
        // that follow would be no image of the file, however many the header promises.
        bool EndsTheData(int code)
        {
            return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_ARITH_BAD_CODE;
        }

        // Warnings go through the library's routine, except those that end the data; these end
        // the run.
        void JPEGMessage(j_common_ptr info, int level)
        {
            JPEGReader::_ErrorManager* manager = ManagerOf(info);
            if (level < 0 && EndsTheData(info->err->msg_code))
            {
                (*info->err->format_message)(info, manager->dataEnded);
                std::longjmp(manager->recovery, 1);
            }
            manager->libraryEmit(info, level);
        }

        JPEGReader::_Source* SourceOf(j_decompress_ptr info)
        {
            return reinterpret_cast<JPEGReader::_Source*>(info->src);
        }

        void InitSource(j_decompress_ptr info) { SourceOf(info)->startOfFile = true; }

        boolean FillInputBuffer(j_decompress_ptr info)
        {
            JPEGReader::_Source* source = SourceOf(info);
            std::size_t count = std::fread(source->buffer.get(), 1, SourceBlockBytes, source->file);
            if (count == 0)
            {
                if (source->startOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
                // As the library's own stdio source does: warn, then end the stream with an
                // end-of-image marker (the warning ends the run, see JPEGMessage).
                WARNMS(info, JWRN_JPEG_EOF);
                source->buffer[0] = JOCTET(0xFF);
                source->buffer[1] = JOCTET(JPEG_EOI);
                count = 2;
            }
            source->pub.next_input_byte = source->buffer.get();
            source->pub.bytes_in_buffer = count;
            source->startOfFile = false;
            return TRUE;
        }

        void SkipInputData(j_decompress_ptr info, long count)
        {
            if (count <= 0) return;
            jpeg_source_mgr* source = info->src;
            while (count > long(source->bytes_in_buffer))
            {
                count -= long(source->bytes_in_buffer);
                (*source->fill_input_buffer)(info);
            }
            source->next_input_byte += count;
            source->bytes_in_buffer -= std::size_t(count);
        }

        void TermSource(j_decompress_ptr) {}
    } // namespace

    template <typename Calls>
    void JPEGReader::_guarded(Calls calls)
    {
        if (setjmp(_error.recovery))
        {
            // Back from a callback: libjpeg's frames are gone, so the object can be destroyed
            // before the error is thrown. A fatal error's text starts with libjpeg's own line.
            jpeg_destroy_decompress(&_info);
            _created = false;
            if (_error.dataEnded[0]) ThrowErrorLine("[ERROR] JPEGReader: %s\n", _error.dataEnded);
            if (_error.fatal[0]) ThrowErrorLine("%s\n[ERROR] JPEGReader: JPEG error occured\n", _error.fatal);
            ThrowErrorLine("[ERROR] JPEGReader: JPEG error occured\n");
        }
        calls();
    }

    JPEGReader::JPEGReader(const std::string& fileName, unsigned int& width, unsigned int& height,
                           unsigned int& channels)
    {
        _file.reset(std::fopen(fileName.c_str(), "rb"));
        if (!_file)
        {
            ThrowErrorLine("[ERROR] JPEGReader: Failed to open: %s\n", fileName.c_str());
        }

        _info.err = jpeg_std_error(&_error.pub);
        _error.pub.error_exit = JPEGFatal;
        _error.libraryEmit = _error.pub.emit_message;
        _error.pub.emit_message = JPEGMessage;

        _source.file = _file.get();
        _source.buffer.reset(new JOCTET[SourceBlockBytes]);
        _source.pub.init_source = InitSource;
        _source.pub.fill_input_buffer = FillInputBuffer;
        _source.pub.skip_input_data = SkipInputData;
        _source.pub.resync_to_restart = jpeg_resync_to_restart;
        _source.pub.term_source = TermSource;
        _source.pub.next_input_byte = nullptr;
        _source.pub.bytes_in_buffer = 0;

        // Files with several scans are decoded into a whole-image buffer of coefficients, two
        // bytes per sample, before the first row. A Huffman-coded scan spends at least one bit
        // on every block, so such a buffer needs no more than 1 KiB per byte of the file; above
        // that, and a generous floor, libjpeg refuses the file ("Backing store not supported")
        // instead of reserving memory for blocks that the file cannot hold.
        _fileLength = _BytesLeft(_file.get());
        const long memoryLimit = _fileLength < 0 ? 0 : long(std::max<long long>(MemoryFloor, _fileLength * 1024));
        _guarded(
            [&]
            {
                // Marked live first: creation that fails halfway leaves an object that the
                // recovery point must still destroy.
                _created = true;
                jpeg_create_decompress(&_info);
                if (memoryLimit) _info.mem->max_memory_to_use = memoryLimit;
                _info.src = &_source.pub;
                jpeg_read_header(&_info, TRUE);
                jpeg_start_decompress(&_info);
            });

        width = _info.output_width;
        height = _info.output_height;
        channels = unsigned(_info.output_components);
    }

    JPEGReader::~JPEGReader()
    {
        // Destroying aborts a decompression still in progress; it raises no errors.
        if (_created) jpeg_destroy_decompress(&_info);
    }

    std::uint64_t JPEGReader::_rowsInFile()
    {
        // A likely bound, not a sure one: Huffman-coded data spends at least one bit on every
        // 8 x 8 block of a component in a scan, and even the sparsest sampling (4 x 1 with
        // 1 x 4) keeps to eight blocks per 32 x 32 pixels, so a byte of the file makes at most
        // 1024 pixels. Arithmetic coding can do better; rows beyond are taken as they arrive.
        if (_fileLength < 0) return UINT64_MAX;
        return std::uint64_t(_fileLength) * 1024 / _info.output_width + 1;
    }

    unsigned int JPEGReader::nextRow(unsigned char* row)
    {
        bool delivered = false;
        // After the last row the decompression is finished and takes no more calls.
        if (_created && _rowsRead < _info.output_height)
            _guarded(
                [&]
                {
                    JSAMPROW rows[1] = {row};
                    delivered = jpeg_read_scanlines(&_info, rows, 1) == 1;
                    // Finishing checks the rest of the stream once the last row is out; here,
                    // not in the destructor, so that its errors have a recovery point.
                    if (delivered && _info.output_scanline == _info.output_height) jpeg_finish_decompress(&_info);
                });
        if (!delivered)
        {
            ThrowErrorLine("[ERROR] JPEGReader: Read past the last row\n");
        }
        return ++_rowsRead;
    }
} // namespace Quor
