#include "lib/grid/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quor
{
    namespace
    {
        constexpr const char* TemporaryMark = ".partial-";
        constexpr std::size_t RandomLetters = 12;
        constexpr int MaxAttempts = 100;

        std::uint64_t SplitMix(std::uint64_t& state)
        {
            std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            return z ^ (z >> 31);
        }

        // Letters and digits from the kernel's random source, or, where that fails, from the
        // clock, the process id and a counter (names need only differ: the exclusive creation
        // is what protects the target).
        std::string RandomName()
        {
            static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
            static std::atomic<std::uint64_t> counter{0};
            unsigned char bytes[RandomLetters];
            if (::getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bytes)))
            {
                timespec now{};
                ::clock_gettime(CLOCK_REALTIME, &now);
                std::uint64_t state = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull +
                                      static_cast<std::uint64_t>(now.tv_nsec) +
                                      (static_cast<std::uint64_t>(::getpid()) << 40) + counter.fetch_add(1) * 7919;
                for (unsigned char& b : bytes) b = static_cast<unsigned char>(SplitMix(state));
            }
            std::string name;
            for (unsigned char b : bytes) name += Alphabet[b % (sizeof(Alphabet) - 1)];
            return name;
        }

        // The target's name with room left for the temporary's mark within the longest file
        // name a folder entry may have.
        std::string TemporaryStem(const std::string& target)
        {
            const std::size_t slash = target.rfind('/');
            const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
            const std::size_t room = NAME_MAX - std::char_traits<char>::length(TemporaryMark) - RandomLetters;
            return target.size() - nameStart > room ? target.substr(0, nameStart + room) : target;
        }
    } // namespace

    bool AtomicFile::open(const std::string& target)
    {
        discard();
        _target = target;
        _direct = false;
        if (target.empty())
        {
            errno = ENOENT;
            return false;
        }

        struct stat info;
        bool replacing = ::stat(target.c_str(), &info) == 0;
        if (replacing && !S_ISREG(info.st_mode))
        {
            // Opened as it is: no creation, no truncation (neither means anything to a device
            // or a FIFO), and a folder fails here with EISDIR.
            const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) return false;
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
                ::close(fd); // replaced by a regular file since the look: write beside it after all
            else
            {
                _stream = ::fdopen(fd, "wb");
                if (!_stream)
                {
                    const int error = errno;
                    ::close(fd);
                    errno = error;
                    return false;
                }
                _direct = true;
                return true;
            }
        }

        // A new file is made with 0666 less the umask, like fopen's; a replacement with the old
        // file's bits, set again after creation because the umask may have taken some away. The
        // temporary never has more permissions than the file it replaces.
        const mode_t mode = replacing ? (info.st_mode & 0777) : 0666;
        const std::string stem = TemporaryStem(target);
        for (int attempt = 0; attempt < MaxAttempts; attempt++)
        {
            std::string name = stem + TemporaryMark + RandomName();
            struct stat existing;
            if (::lstat(name.c_str(), &existing) == 0) continue;
            // Armed before the file exists, so a stop signal at any moment finds it.
            _registration.arm(name);
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0)
            {
                const int error = errno;
                _registration.release();
                if (error == EEXIST) continue;
                errno = error;
                return false;
            }
            if (replacing) (void)::fchmod(fd, mode);
            _stream = ::fdopen(fd, "wb");
            if (!_stream)
            {
                const int error = errno;
                ::close(fd);
                ::unlink(name.c_str());
                _registration.release();
                errno = error;
                return false;
            }
            _temporary = std::move(name);
            return true;
        }
        errno = EEXIST;
        return false;
    }

    bool AtomicFile::commit(bool written)
    {
        if (!_stream)
        {
            errno = EBADF;
            return false;
        }
        bool failed = !written;
        int error = failed ? errno : 0;
        const auto check = [&](bool stepOk)
        {
            if (!stepOk && !failed)
            {
                failed = true;
                error = errno;
            }
        };
        check(std::fflush(_stream) == 0);
        if (std::ferror(_stream) && !failed)
        {
            failed = true;
            error = EIO;
        }
        check(std::fclose(_stream) == 0);
        _stream = nullptr;
        if (!failed && !_direct) check(std::rename(_temporary.c_str(), _target.c_str()) == 0);
        if (failed)
        {
            discard();
            errno = error;
            return false;
        }
        _temporary.clear();
        _registration.release();
        return true;
    }

    void AtomicFile::discard()
    {
        const int savedErrno = errno;
        if (_stream) std::fclose(_stream);
        _stream = nullptr;
        if (!_temporary.empty()) ::unlink(_temporary.c_str());
        _temporary.clear();
        _registration.release();
        errno = savedErrno;
    }
} // namespace Quor
