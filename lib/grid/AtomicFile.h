// Writing an output file so that its name only ever holds a complete file.
//
// Every file the project writes goes through here. The bytes go to a new temporary file beside
// the target, named "<target>.partial-" and twelve random letters or digits (the target's name
// cut short where the whole would pass the 255 bytes a file name may have), created
// exclusively: a name that exists, a planted symbolic link included, is never opened, another
// name is drawn. Once the caller has written everything, the stream is flushed, closed and
// checked, and the temporary is renamed over the target. On any failure, or when the object
// goes away before commit, the temporary is removed and an older target is left as it was.
// While it exists, the temporary's name is registered for removal by a stop signal
// (TemporaryFiles.h).
//
// A replaced target keeps its permission bits (rwx for user, group and others); a new file
// gets 0666 less the umask, as a plain fopen would give it. The target's owner, extended
// attributes and further hard links are not carried over; a symbolic link at the target's
// name is replaced by the file.
//
// A target that exists and is not a regular file (a device such as /dev/null, a FIFO, or a
// link to one) is opened and written directly: no temporary, nothing renamed, and nothing
// removed on failure. A folder is opened the same way, which fails.
#pragma once

#include <cstdio>
#include <string>

#include "lib/core/TemporaryFiles.h"

namespace Quor
{
    class AtomicFile
    {
    public:
        AtomicFile() = default;
        // Discards a file that was not committed.
        ~AtomicFile() { discard(); }
        AtomicFile(const AtomicFile&) = delete;
        AtomicFile& operator=(const AtomicFile&) = delete;

        // Opens the file for `target`. False, with errno saying why, when neither a temporary
        // beside the target nor (for a target that is not a regular file) the target itself can
        // be opened for writing.
        bool open(const std::string& target);

        // The binary, buffered stream to write to while the file is open.
        std::FILE* stream() const { return _stream; }

        // Finishes the file: flushes and closes the stream and renames the temporary over the
        // target. `written` tells whether all of the caller's own writes succeeded. Returns
        // false when they did not or when a step fails; then the temporary is removed, the
        // target is as it was and errno holds the code of the first failure (of the caller's
        // writes when `written` is false).
        bool commit(bool written = true);

        // Closes the stream and removes the temporary, if any; the target is left as it was.
        void discard();

        // Whether the target is written in place (it is a device, a FIFO or a folder).
        bool direct() const { return _direct; }
        // The temporary's name while it exists; empty otherwise and for a direct target.
        const std::string& temporaryName() const { return _temporary; }

    private:
        std::FILE* _stream = nullptr;
        std::string _target;
        std::string _temporary;
        bool _direct = false;
        TemporaryFileRegistration _registration;
    };
} // namespace Quor
