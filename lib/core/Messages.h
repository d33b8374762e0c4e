// Reporting trouble: warnings, errors and exceptions share one three-line layout.
//
//   [HEADER] <file> (Line <line>)
//   <indent><function>
//   <indent><piece><piece>...
//
// The indent is one blank more than the header is long. A warning is written to standard error
// inside the unnamed OpenMP critical section, so warnings raised on worker threads never
// interleave, and the run goes on. An error (header "[ERROR]") and an exception (header
// "[EXCEPTION]") are both thrown as a Quor::Exception holding the text; nothing is printed when
// they are raised. The library never ends the process: the programs' entry point (EntryPoint.h)
// prints what reaches it and exits with status 1. Code that may raise inside an OpenMP parallel
// region catches there and rethrows after the region (ParallelErrors.h). Use the QUOR_* macros so
// the file and line are the raising statement's.
#pragma once

#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

namespace Quor
{
    // The file field of a report: the source file's name without its folder.
    constexpr const char* SourceName(const char* path)
    {
        const char* name = path;
        for (const char* c = path; *c; ++c)
            if (*c == '/' || *c == '\\') name = c + 1;
        return name;
    }

    template <typename... Pieces>
    std::string ComposeMessage(std::string_view header, std::string_view file, int line, std::string_view function,
                               const Pieces&... pieces)
    {
        std::ostringstream stream;
        const std::string indent(header.size() + 1, ' ');
        stream << header << ' ' << file << " (Line " << line << ")\n";
        stream << indent << function << '\n';
        stream << indent;
        (stream << ... << pieces);
        return stream.str();
    }

    // Writes a composed report with a newline and a flush, serialised with every other report.
    void WriteReport(const std::string& message);

    // Erases the line of a progress display on the terminal, if one is shown, so that whatever is
    // written to standard error next starts a clean line. WriteReport calls it; so does code that
    // writes to standard error by other means. Defined with the display (Progress.cpp).
    void ClearProgressLine();

    template <typename... Pieces>
    void ReportWarning(std::string_view file, int line, std::string_view function, const Pieces&... pieces)
    {
        WriteReport(ComposeMessage("[WARNING]", file, line, function, pieces...));
    }

    class Exception : public std::exception
    {
    public:
        // A report with the header "[EXCEPTION]".
        template <typename... Pieces>
        Exception(std::string_view file, int line, std::string_view function, const Pieces&... pieces)
            : _message(ComposeMessage("[EXCEPTION]", file, line, function, pieces...))
        {
        }
        // A report with the header "[ERROR]": what QUOR_ERROR throws.
        template <typename... Pieces>
        static Exception Error(std::string_view file, int line, std::string_view function, const Pieces&... pieces)
        {
            return Exception(ComposeMessage("[ERROR]", file, line, function, pieces...));
        }
        // A message shown exactly as given, without the three-line layout (the image readers'
        // one-line "[ERROR] ..." messages). It carries no final newline.
        static Exception Text(std::string message) { return Exception(std::move(message)); }

        ~Exception() override = default;
        const char* what() const noexcept override { return _message.c_str(); }

    private:
        explicit Exception(std::string message) : _message(std::move(message)) {}
        std::string _message;
    };

    // Throws Exception::Text with a one-line message in printf format; a final newline in the
    // format is dropped, since the entry point ends the line itself.
    [[noreturn, gnu::format(printf, 1, 2)]] void ThrowErrorLine(const char* format, ...);
} // namespace Quor

#define QUOR_WARNING(function, ...) ::Quor::ReportWarning(::Quor::SourceName(__FILE__), __LINE__, function, __VA_ARGS__)
#define QUOR_ERROR(function, ...)                                                                                      \
    throw ::Quor::Exception::Error(::Quor::SourceName(__FILE__), __LINE__, function, __VA_ARGS__)
#define QUOR_EXCEPTION(function, ...) ::Quor::Exception(::Quor::SourceName(__FILE__), __LINE__, function, __VA_ARGS__)
