#include "lib/core/TemporaryFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace Quor
{
    namespace
    {
        // A slot goes Free -> Filling (its owner copies the name) -> Armed (the handler may
        // unlink it) -> Free again when its owner releases it. The remover moves an Armed slot
        // to Taken before it unlinks the name and to Removed after: a Taken slot is not given
        // back, so the name cannot change under the remover's feet; the owner's release frees
        // an Armed or a Removed slot.
        enum SlotState : int
        {
            Free,
            Filling,
            Armed,
            Taken,
            Removed
        };

        struct Slot
        {
            std::atomic<int> state{Free};
            char path[TemporaryFileRegistration::MaxPathBytes + 1];
        };

        static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slot states");

        // More than any program writes at once; a caller writing more files in parallel than
        // this only loses the cleanup of the extra ones.
        constexpr int SlotCount = 32;
        Slot Slots[SlotCount];

        constexpr int CleanedSignals[3] = {SIGINT, SIGTERM, SIGHUP};

        void OnStopSignal(int signalNumber)
        {
            const int savedErrno = errno;
            RemoveRegisteredTemporaryFiles();
            struct sigaction fallback;
            std::memset(&fallback, 0, sizeof(fallback));
            fallback.sa_handler = SIG_DFL;
            sigemptyset(&fallback.sa_mask);
            sigaction(signalNumber, &fallback, nullptr);
            // The signal is blocked while its handler runs: it is delivered again, now with its
            // default action, as soon as the handler returns.
            raise(signalNumber);
            errno = savedErrno;
        }
    } // namespace

    bool TemporaryFileRegistration::arm(const std::string& path)
    {
        release();
        if (path.empty() || path.size() > MaxPathBytes || path.find('\0') != std::string::npos) return false;
        for (int i = 0; i < SlotCount; i++)
        {
            int expected = Free;
            if (!Slots[i].state.compare_exchange_strong(expected, Filling, std::memory_order_acquire)) continue;
            std::memcpy(Slots[i].path, path.c_str(), path.size() + 1);
            Slots[i].state.store(Armed, std::memory_order_release);
            _slot = i;
            return true;
        }
        return false;
    }

    void TemporaryFileRegistration::release()
    {
        if (_slot < 0) return;
        int expected = Armed;
        if (!Slots[_slot].state.compare_exchange_strong(expected, Free, std::memory_order_release))
        {
            expected = Removed;
            Slots[_slot].state.compare_exchange_strong(expected, Free, std::memory_order_release);
        }
        _slot = -1;
    }

    void RemoveRegisteredTemporaryFiles()
    {
        for (Slot& slot : Slots)
        {
            int expected = Armed;
            if (!slot.state.compare_exchange_strong(expected, Taken, std::memory_order_acquire)) continue;
            ::unlink(slot.path);
            slot.state.store(Removed, std::memory_order_release);
        }
    }

    std::size_t RegisteredTemporaryFileCount()
    {
        std::size_t count = 0;
        for (const Slot& slot : Slots) count += slot.state.load(std::memory_order_relaxed) == Armed;
        return count;
    }

    TemporaryFileCleanup::TemporaryFileCleanup()
    {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = OnStopSignal;
        // One handler at a time per thread, whichever of the three signals arrives.
        sigemptyset(&action.sa_mask);
        for (const int signalNumber : CleanedSignals) sigaddset(&action.sa_mask, signalNumber);
        for (int i = 0; i < 3; i++)
        {
            if (sigaction(CleanedSignals[i], nullptr, &_previous[i]) != 0) continue;
            const bool plainDefault = !(_previous[i].sa_flags & SA_SIGINFO) && _previous[i].sa_handler == SIG_DFL;
            if (plainDefault) _installed[i] = sigaction(CleanedSignals[i], &action, nullptr) == 0;
        }
    }

    TemporaryFileCleanup::~TemporaryFileCleanup()
    {
        for (int i = 0; i < 3; i++)
            if (_installed[i]) sigaction(CleanedSignals[i], &_previous[i], nullptr);
    }
} // namespace Quor
