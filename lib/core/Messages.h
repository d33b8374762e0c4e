// Reporting trouble: warnings, errors and exceptions share one three-line layout.
//
//   [HEADER] <file> (Line <line>)
//   <indent><function>
//   <indent><piece><piece>...
//
// The indent is one blank more than the header is long. Warnings and errors are written to
// standard error inside the unnamed OpenMP critical section, so reports raised on worker
// threads never interleave. An error ends the process with EXIT_FAILURE; an exception only
// stores the text. Use the QUOR_* macros so the file and line are the raising statement's.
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

    // Writes a one-line message (printf format, the caller ends it with a newline) on standard
    // error and flushes it: the form of the image readers' errors.
    [[gnu::format(printf, 1, 2)]] void WriteErrorLine(const char* format, ...);

    // Erases the line of a progress display on the terminal, if one is shown, so that whatever is
    // written to standard error next starts a clean line. The writers above call it; so does code
    // that writes to standard error by other means. Defined with the display (Progress.cpp).
    void ClearProgressLine();

    // Normally an error ends the process. A harness that must go on after an error (a fuzzer)
    // may install a handler that throws instead; the programs never install one.
    using ErrorHandler = void (*)();
    void SetErrorHandler(ErrorHandler handler);

    // Flushes the standard streams and ends the process with EXIT_FAILURE. Safe on any thread;
    // also the way out after a single-line "[ERROR] ..." message.
    [[noreturn]] void ExitOnError();

    template <typename... Pieces>
    void ReportWarning(std::string_view file, int line, std::string_view function, const Pieces&... pieces)
    {
        WriteReport(ComposeMessage("[WARNING]", file, line, function, pieces...));
    }

    template <typename... Pieces>
    [[noreturn]] void ReportError(std::string_view file, int line, std::string_view function, const Pieces&... pieces)
    {
        WriteReport(ComposeMessage("[ERROR]", file, line, function, pieces...));
        ExitOnError();
    }

    class Exception : public std::exception
    {
    public:
        template <typename... Pieces>
        Exception(std::string_view file, int line, std::string_view function, const Pieces&... pieces)
            : _message(ComposeMessage("[EXCEPTION]", file, line, function, pieces...))
        {
        }
        ~Exception() override = default;
        const char* what() const noexcept override { return _message.c_str(); }

    private:
        std::string _message;
    };
} // namespace Quor

#define QUOR_WARNING(function, ...) ::Quor::ReportWarning(::Quor::SourceName(__FILE__), __LINE__, function, __VA_ARGS__)
#define QUOR_ERROR(function, ...) ::Quor::ReportError(::Quor::SourceName(__FILE__), __LINE__, function, __VA_ARGS__)
#define QUOR_EXCEPTION(function, ...) ::Quor::Exception(::Quor::SourceName(__FILE__), __LINE__, function, __VA_ARGS__)
