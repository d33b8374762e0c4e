// Temporary files that a stopped program must not leave behind.
//
// A writer that builds an output in a temporary file beside its target (AtomicFile) registers
// the temporary's name here for as long as the file may exist. The names live in a fixed table
// of static storage, written before a file is created and read by the signal handler without
// allocating or locking, so the handler may run at any moment, on any thread.
//
// The library installs no signal handler: an embedding caller keeps its own signal dispositions
// (and may call RemoveRegisteredTemporaryFiles from a handler of its own). The programs do, by
// way of RunGuarded (EntryPoint.h), with a TemporaryFileCleanup: when SIGINT, SIGTERM or SIGHUP
// stops the program, the handler removes every registered file with unlink, puts the signal's
// default action back and raises the signal again, so the program still ends killed by it.
#pragma once

#include <cstddef>
#include <string>

#include <signal.h>

namespace Quor
{
    // Holds one name in the table while it is armed. A name that does not fit (longer than
    // MaxPathBytes, or every slot taken) is simply not registered: the writing goes on, only a
    // signal would then leave the file behind.
    class TemporaryFileRegistration
    {
    public:
        static constexpr std::size_t MaxPathBytes = 4095;

        TemporaryFileRegistration() = default;
        ~TemporaryFileRegistration() { release(); }
        TemporaryFileRegistration(const TemporaryFileRegistration&) = delete;
        TemporaryFileRegistration& operator=(const TemporaryFileRegistration&) = delete;

        // Puts `path` in the table (releasing a name held before); false when it does not fit.
        // Arm a name before the file is created, so that no moment exists in which the file is
        // there and a signal would not remove it.
        bool arm(const std::string& path);
        // Takes the name out of the table (the file itself is left alone).
        void release();
        bool armed() const { return _slot >= 0; }

    private:
        int _slot = -1;
    };

    // Unlinks every registered file. Async-signal-safe; each name is unlinked at most once.
    void RemoveRegisteredTemporaryFiles();

    // How many names the table holds now (for tests).
    std::size_t RegisteredTemporaryFileCount();

    // Installs the cleanup handler for SIGINT, SIGTERM and SIGHUP while it lives, and puts the
    // previous actions back when it goes. A signal that is ignored, or already has a handler,
    // when the object is made is left as it is (a program started with SIGHUP ignored keeps
    // ignoring it).
    class TemporaryFileCleanup
    {
    public:
        TemporaryFileCleanup();
        ~TemporaryFileCleanup();
        TemporaryFileCleanup(const TemporaryFileCleanup&) = delete;
        TemporaryFileCleanup& operator=(const TemporaryFileCleanup&) = delete;

    private:
        bool _installed[3] = {false, false, false};
        struct sigaction _previous[3];
    };
} // namespace Quor
