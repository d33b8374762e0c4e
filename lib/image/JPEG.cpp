#include "JPEG.h"

#include <jerror.h>

#include "Messages.h"

namespace Quor
{
    namespace
    {
        constexpr std::size_t SourceBlockBytes = 65536;

        // Fatal library errors: libjpeg writes its own message, then the run ends. The routine
        // must not return to the library, and the process ends here, so nothing is released.
        [[noreturn]] void JPEGFatal(j_common_ptr info)
        {
            (*info->err->output_message)(info);
            std::fprintf(stderr, "[ERROR] JPEGReader: JPEG error occured\n");
            ExitOnError();
        }

        // Warnings go through the library's routine, except the one that the data ended early:
        // libjpeg would go on with made-up rows, which is no image of the file.
        void JPEGMessage(j_common_ptr info, int level)
        {
            if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
            {
                char text[JMSG_LENGTH_MAX];
                (*info->err->format_message)(info, text);
                std::fprintf(stderr, "[ERROR] JPEGReader: %s\n", text);
                ExitOnError();
            }
            auto* manager = reinterpret_cast<JPEGReader::_ErrorManager*>(info->err);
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

    JPEGReader::JPEGReader(const std::string& fileName, unsigned int& width, unsigned int& height,
                           unsigned int& channels)
    {
        _file = std::fopen(fileName.c_str(), "rb");
        if (!_file)
        {
            std::fprintf(stderr, "[ERROR] JPEGReader: Failed to open: %s\n", fileName.c_str());
            ExitOnError();
        }

        _info.err = jpeg_std_error(&_error.pub);
        _error.pub.error_exit = JPEGFatal;
        _error.libraryEmit = _error.pub.emit_message;
        _error.pub.emit_message = JPEGMessage;
        jpeg_create_decompress(&_info);

        _source.file = _file;
        _source.buffer.reset(new JOCTET[SourceBlockBytes]);
        _source.pub.init_source = InitSource;
        _source.pub.fill_input_buffer = FillInputBuffer;
        _source.pub.skip_input_data = SkipInputData;
        _source.pub.resync_to_restart = jpeg_resync_to_restart;
        _source.pub.term_source = TermSource;
        _source.pub.next_input_byte = nullptr;
        _source.pub.bytes_in_buffer = 0;
        _info.src = &_source.pub;

        jpeg_read_header(&_info, TRUE);
        jpeg_start_decompress(&_info);

        width = _info.output_width;
        height = _info.output_height;
        channels = unsigned(_info.output_components);
    }

    JPEGReader::~JPEGReader()
    {
        // Finishing checks the end of the stream; a reader dropped before its last row has
        // nothing to check and would only raise "too little data".
        if (_info.output_scanline == _info.output_height)
            jpeg_finish_decompress(&_info);
        else
            jpeg_abort_decompress(&_info);
        jpeg_destroy_decompress(&_info);
        std::fclose(_file);
    }

    unsigned int JPEGReader::nextRow(unsigned char* row)
    {
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&_info, rows, 1) != 1)
        {
            std::fprintf(stderr, "[ERROR] JPEGReader: Read past the last row\n");
            ExitOnError();
        }
        return ++_rowsRead;
    }
} // namespace Quor
