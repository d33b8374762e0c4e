// The atomic writer and the registry of its temporaries: a target only ever holds a complete
// file, failures and stop signals leave an older target as it was and no temporary behind,
// planted names are never followed, modes are kept, devices and FIFOs are written in place.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/core/TemporaryFiles.h"
#include "lib/grid/AtomicFile.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;
using Quor::AtomicFile;

namespace
{
    // True means only that stdio accepted the bytes. They may still sit in the stream's buffer, so
    // a test that looks at the file on disk has to flush or commit first.
    bool Write(AtomicFile& file, const std::string& bytes)
    {
        return std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) == bytes.size();
    }

    // lstat does not follow links, so a symbolic link left where the device node stood counts as a
    // failure here.
    bool IsCharacterDevice(const std::string& path)
    {
        struct stat info;
        return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
    }

    // A device that refuses every write with ENOSPC: a node of our own where we may make one,
    // so that a faulty writer could never remove the system's /dev/full.
    std::string FullDevice(const TempDir& dir)
    {
        // Making a device node needs privileges an ordinary user lacks. When mknod fails, the test
        // falls back to the system's own node.
        const std::string own = dir.file("full");
        if (::mknod(own.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) return own;
        return "/dev/full";
    }

    // The umask belongs to the whole process and can be read only by setting it, so the
    // constructor stores the value that ::umask returns. Restoring it in the destructor also
    // covers a failed ASSERT, which returns from the test early.
    class ScopedUmask
    {
    public:
        explicit ScopedUmask(mode_t mask) : _saved(::umask(mask)) {}
        ~ScopedUmask() { ::umask(_saved); }

    private:
        mode_t _saved;
    };

    // Runs `child` in a forked process and returns its wait status.
    template <typename Child>
    int InChild(Child child)
    {
        // The child leaves through _exit, so it neither flushes stdio buffers inherited from the
        // parent nor runs exit handlers, and it never goes on into the remaining tests. Status 0
        // means the body ran to its end; the bodies below use codes from 10 up to name the step
        // that failed.
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            child();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
} // namespace

TEST(AtomicFile, TheTargetChangesOnlyAtCommit)
{
    TempDir dir;
    const std::string target = dir.file("out.bin");
    WriteFile(target, "older");
    // The registry is shared by the whole process, so the test compares against this starting
    // count instead of assuming zero.
    const std::size_t registered = Quor::RegisteredTemporaryFileCount();
    {
        AtomicFile file;
        ASSERT_TRUE(file.open(target));
        EXPECT_FALSE(file.direct());
        // A temporary of its own beside the target: "<target>.partial-" and twelve letters or digits.
        const std::string temporary = file.temporaryName();
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        ASSERT_EQ(temporary.rfind(target + ".partial-", 0), 0u) << temporary;
        // The 9 is the length of ".partial-", so what remains is the random part alone.
        const std::string letters = temporary.substr(target.size() + 9);
        EXPECT_EQ(letters.size(), 12u);
        for (char c : letters) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << temporary;
        EXPECT_EQ(Quor::RegisteredTemporaryFileCount(), registered + 1);

        ASSERT_TRUE(Write(file, "newer, and longer"));
        // Without the flush the bytes could still be in the stream's buffer, and the temporary
        // would read as empty. With it, the new bytes are on disk under the temporary name while
        // the target still holds the old ones.
        ASSERT_EQ(std::fflush(file.stream()), 0);
        EXPECT_EQ(ReadFile(target), "older");
        EXPECT_EQ(ReadFile(temporary), "newer, and longer");
        EXPECT_TRUE(file.commit());
        EXPECT_EQ(file.temporaryName(), "");
        EXPECT_EQ(Quor::RegisteredTemporaryFileCount(), registered);
    }
    EXPECT_EQ(ReadFile(target), "newer, and longer");
    // An exact listing also catches a leftover whose name the test does not know.
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"out.bin"});
}

// Three ways of not finishing a write must end alike: old contents in place, no other file in the
// folder, and the registry back at its starting count.
TEST(AtomicFile, EveryFailureKeepsTheOlderTarget)
{
    TempDir dir;
    const std::string target = dir.file("out.bin");
    const std::size_t registered = Quor::RegisteredTemporaryFileCount();
    struct Case
    {
        const char* name;
        int ending; // 0: goes away uncommitted, 1: discard, 2: commit(false)
    };
    for (const Case& c : {Case{"destroyed", 0}, Case{"discarded", 1}, Case{"caller's write failed", 2}})
    {
        SCOPED_TRACE(c.name);
        WriteFile(target, "older");
        {
            // The inner scope ends before the checks, so that for case 0 the destructor is what
            // cleans up. After discard or commit(false) the destructor runs as well and must do no
            // further harm.
            AtomicFile file;
            ASSERT_TRUE(file.open(target));
            ASSERT_TRUE(Write(file, "half a fi"));
            if (c.ending == 1) file.discard();
            if (c.ending == 2)
            {
                // Stands in for a failed write by the caller. Removing the temporary involves
                // further system calls, and commit(false) must not let them change this errno.
                errno = ENOSPC;
                EXPECT_FALSE(file.commit(false));
                EXPECT_EQ(errno, ENOSPC); // the caller's failure is the one reported
            }
        }
        EXPECT_EQ(ReadFile(target), "older");
        EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"out.bin"});
        EXPECT_EQ(Quor::RegisteredTemporaryFileCount(), registered);
    }
}

TEST(AtomicFile, TargetsThatCannotBeOpened)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    struct Case
    {
        std::string target;
        int error;
    };
    // The cases are a missing parent folder, an existing folder with and without a trailing slash,
    // and an empty name. Each must fail in open itself, with the errno listed beside it.
    for (const Case& c : {Case{dir.file("missing/out.bin"), ENOENT}, Case{dir.file("folder"), EISDIR},
                          Case{dir.file("folder/"), EISDIR}, Case{"", ENOENT}})
    {
        SCOPED_TRACE(c.target);
        AtomicFile file;
        // Cleared so that a value left by the previous case cannot satisfy the check below.
        errno = 0;
        EXPECT_FALSE(file.open(c.target));
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
        EXPECT_EQ(file.stream(), nullptr);
    }
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"folder"});
    // Appending a suffix to "folder/" would give a name inside the folder, so the folder's own
    // contents are checked as well as its parent's.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
}

TEST(AtomicFile, PlantedNamesAreNeverFollowed)
{
    TempDir dir;
    const std::string target = dir.file("out.npy");
    WriteFile(dir.file("victim"), "keep me");
    // The fixed names writers have used for their temporaries, planted as links to a victim.
    for (const char* planted : {"out.npy.partial", "out.npy.partial-XXXXXX", "out.npy.tmp"})
        std::filesystem::create_symlink(dir.file("victim"), dir.file(planted));
    AtomicFile file;
    ASSERT_TRUE(file.open(target));
    ASSERT_TRUE(Write(file, "result"));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(ReadFile(target), "result");
    // A writer that opened one of the planted links would have overwritten this file through it.
    EXPECT_EQ(ReadFile(dir.file("victim")), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("out.npy.partial")));
    // The five entries are the victim, the three links and the new target; a sixth would be a
    // leftover temporary.
    EXPECT_EQ(FileNames(dir.path()).size(), 5u);
}

TEST(AtomicFile, NewFilesFollowTheUmaskAndReplacementsKeepTheirMode)
{
    TempDir dir;
    struct Case
    {
        mode_t umask;
        int oldMode; // -1: no older file
        mode_t expected;
    };
    // A new file gets 0666 with the umask bits removed: 022 gives 0644, 077 gives 0600 and 002
    // gives 0664. A replacement takes the older file's mode whatever the umask says, so 0757
    // survives 077, and a read-only 0444 file is still replaced.
    for (const Case& c : {Case{022, -1, 0644}, Case{077, -1, 0600}, Case{002, -1, 0664}, Case{022, 0600, 0600},
                          Case{022, 0640, 0640}, Case{022, 0444, 0444}, Case{077, 0757, 0757}, Case{0, 0604, 0604}})
    {
        // These numbers print in decimal: umask 022 shows as 18 and mode 0640 as 416.
        SCOPED_TRACE("umask " + std::to_string(c.umask) + ", old mode " + std::to_string(c.oldMode));
        const std::string target = dir.file("m.bin");
        // The file from the previous case would otherwise count as the older one and pass on its
        // mode. Removing a name that does not exist is no error, so the first round passes too.
        std::filesystem::remove(target);
        if (c.oldMode >= 0)
        {
            WriteFile(target, "older");
            // chmod is not subject to the umask, so the older file has exactly the listed mode.
            ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.oldMode)), 0);
        }
        // Set only after the older file is prepared, and declared before the writer so that it
        // outlives it.
        const ScopedUmask mask(c.umask);
        AtomicFile file;
        ASSERT_TRUE(file.open(target));
        // Never more permissions than the file it replaces, not even while it is written.
        EXPECT_EQ(FileMode(file.temporaryName()) & ~c.expected, 0u);
        ASSERT_TRUE(Write(file, "newer"));
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(FileMode(target), c.expected);
        EXPECT_EQ(ReadFile(target), "newer");
    }
}

TEST(AtomicFile, DevicesAndFifosAreWrittenInPlace)
{
    TempDir dir;
    {
        AtomicFile file;
        ASSERT_TRUE(file.open("/dev/null"));
        EXPECT_TRUE(file.direct());
        EXPECT_EQ(file.temporaryName(), "");
        ASSERT_TRUE(Write(file, "gone"));
        EXPECT_TRUE(file.commit());
        // A writer that renamed a temporary over the name would have left a regular file here.
        EXPECT_TRUE(IsCharacterDevice("/dev/null"));
    }
    {
        // A failing device is reported, and stays.
        const std::string full = FullDevice(dir);
        AtomicFile file;
        ASSERT_TRUE(file.open(full));
        EXPECT_TRUE(file.direct());
        // The block is larger than stdio's usual buffer, so the device's refusal already shows in
        // fwrite and not only when the stream is closed.
        const bool written = Write(file, std::string(100000, 'x'));
        EXPECT_FALSE(written);
        // Passing the failed result on must make commit fail too, with ENOSPC still in errno for
        // the caller's message.
        EXPECT_FALSE(file.commit(written));
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_TRUE(IsCharacterDevice(full));
    }
    {
        const std::string fifo = dir.file("pipe");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::string received;
        // Opening a FIFO for writing blocks until some reader has it open, so the reader needs its
        // own thread, started before open. It sees the end of the data once commit closes the
        // stream; `received` may be looked at only after the join.
        std::thread reader([&] { received = ReadFile(fifo); });
        AtomicFile file;
        ASSERT_TRUE(file.open(fifo));
        EXPECT_TRUE(file.direct());
        ASSERT_TRUE(Write(file, "through the pipe"));
        EXPECT_TRUE(file.commit());
        reader.join();
        EXPECT_EQ(received, "through the pipe");
        struct stat info;
        ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }
    {
        // A link to a device writes the device; the link stays.
        std::filesystem::create_symlink("/dev/null", dir.file("null-link"));
        AtomicFile file;
        ASSERT_TRUE(file.open(dir.file("null-link")));
        EXPECT_TRUE(file.direct());
        EXPECT_TRUE(file.commit());
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("null-link")));
    }
}

// In contrast to a link to a device, the link's own name receives the new file, and the file it
// pointed to keeps its old contents.
TEST(AtomicFile, ALinkToARegularFileIsReplacedByTheFile)
{
    TempDir dir;
    WriteFile(dir.file("real"), "older");
    std::filesystem::create_symlink(dir.file("real"), dir.file("link"));
    AtomicFile file;
    ASSERT_TRUE(file.open(dir.file("link")));
    ASSERT_TRUE(Write(file, "newer"));
    ASSERT_TRUE(file.commit());
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("link")));
    EXPECT_EQ(ReadFile(dir.file("link")), "newer");
    EXPECT_EQ(ReadFile(dir.file("real")), "older");
}

TEST(AtomicFile, TheLongestFileNameStillGetsATemporary)
{
    TempDir dir;
    const std::string target = dir.file(std::string(255, 'n'));
    AtomicFile file;
    ASSERT_TRUE(file.open(target)) << std::strerror(errno);
    const std::string temporary = std::filesystem::path(file.temporaryName()).filename().string();
    EXPECT_EQ(temporary.size(), 255u);
    // The suffix takes 9 + 12 = 21 characters, so a 255-character name is cut to its first 234 to
    // keep the temporary within the usual limit of 255. Only the temporary is shortened; the
    // target keeps its full name.
    EXPECT_EQ(temporary.rfind(std::string(234, 'n') + ".partial-", 0), 0u) << temporary;
    ASSERT_TRUE(Write(file, "long"));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(ReadFile(target), "long");
    EXPECT_EQ(FileNames(dir.path()).size(), 1u);
}

TEST(AtomicFile, WritersOfOneNameEachWriteTheirOwnTemporary)
{
    TempDir dir;
    const std::string target = dir.file("shared.bin");
    AtomicFile first, second;
    ASSERT_TRUE(first.open(target));
    ASSERT_TRUE(second.open(target));
    EXPECT_NE(first.temporaryName(), second.temporaryName());
    ASSERT_TRUE(Write(first, std::string(50000, 'a')));
    ASSERT_TRUE(Write(second, std::string(70000, 'b')));
    ASSERT_TRUE(second.commit());
    EXPECT_EQ(ReadFile(target), std::string(70000, 'b'));
    // The second writer has already replaced the target, yet the first still adds to its own
    // temporary. Its commit then puts 50000 + 50000 bytes in place, with none of the other's mixed
    // in: the last commit wins.
    ASSERT_TRUE(Write(first, std::string(50000, 'a')));
    ASSERT_TRUE(first.commit());
    EXPECT_EQ(ReadFile(target), std::string(100000, 'a'));
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"shared.bin"});
}

TEST(TemporaryFiles, TheLibraryInstallsNoSignalHandler)
{
    TempDir dir;
    AtomicFile file;
    ASSERT_TRUE(file.open(dir.file("out.bin")));
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    {
        struct sigaction action;
        // With a null new action, sigaction only reports the current one. The file is open at this
        // point, so a handler installed while registering a temporary would show up here.
        ASSERT_EQ(sigaction(signalNumber, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << signalNumber;
    }
}

TEST(TemporaryFiles, RemovingTheRegisteredFilesFromOutsideASignal)
{
    TempDir dir;
    const std::size_t registered = Quor::RegisteredTemporaryFileCount();
    AtomicFile file;
    ASSERT_TRUE(file.open(dir.file("out.bin")));
    const std::string temporary = file.temporaryName();
    ASSERT_TRUE(FileExists(temporary));
    // Deletes the file while its writer still has it open, and the count drops at once. The
    // writer's later discard therefore meets a name that is already gone.
    Quor::RemoveRegisteredTemporaryFiles();
    EXPECT_FALSE(FileExists(temporary));
    EXPECT_EQ(Quor::RegisteredTemporaryFileCount(), registered);
    // The slot comes back when its owner lets go, and the next writer works as ever.
    file.discard();
    for (int i = 0; i < 100; i++)
    {
        AtomicFile again;
        ASSERT_TRUE(again.open(dir.file("out.bin")));
        ASSERT_TRUE(Write(again, "x"));
        ASSERT_TRUE(again.commit());
    }
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"out.bin"});
}

TEST(TemporaryFiles, AStopSignalRemovesTheTemporaryAndStillEndsTheProcess)
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(strsignal(signalNumber));
        TempDir dir;
        const std::string target = dir.file("out.grid");
        WriteFile(target, "older");
        // The signal must end a process, so each one gets its own child. No destructor runs in a
        // process killed this way, which leaves the signal handling alone to remove the temporary.
        const int status = InChild(
            [&]
            {
                const Quor::TemporaryFileCleanup cleanup;
                AtomicFile file;
                if (!file.open(target)) ::_exit(10);
                std::fwrite("half", 1, 4, file.stream());
                std::fflush(file.stream());
                // Proves that the temporary existed before the signal; otherwise the clean listing
                // afterwards would show nothing.
                if (::access(file.temporaryName().c_str(), F_OK) != 0) ::_exit(11);
                ::kill(::getpid(), signalNumber);
                ::_exit(12); // not reached: the signal ends the process
            });
        // A handler that removed the files and then called exit would fail here. The parent has to
        // see death by the signal itself, as shells and scripts rely on it to tell an interrupted
        // program.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        EXPECT_EQ(ReadFile(target), "older");
        EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"out.grid"});
    }
}

TEST(TemporaryFiles, AnIgnoredSignalStaysIgnoredAndOldActionsComeBack)
{
    TempDir dir;
    const int status = InChild(
        [&]
        {
            // Set before the cleanup object exists, as nohup does for a program it starts. The
            // object must respect an ignored signal, or a run meant to outlive its terminal would
            // be stopped.
            signal(SIGHUP, SIG_IGN);
            {
                const Quor::TemporaryFileCleanup cleanup;
                struct sigaction action;
                sigaction(SIGHUP, nullptr, &action);
                if (action.sa_handler != SIG_IGN) ::_exit(10);
                sigaction(SIGTERM, nullptr, &action);
                // SIGTERM had its default action before, so anything else shows that the object
                // did install its handler and that SIGHUP was left out on purpose.
                if (action.sa_handler == SIG_DFL) ::_exit(11);
                AtomicFile file;
                if (!file.open(dir.file("out.bin"))) ::_exit(12);
                ::kill(::getpid(), SIGHUP); // ignored: the writing goes on
                std::fwrite("done", 1, 4, file.stream());
                if (!file.commit()) ::_exit(13);
            }
            // The cleanup object has gone out of scope by now, so SIGTERM must be back at its
            // default action.
            struct sigaction action;
            sigaction(SIGTERM, nullptr, &action);
            if (action.sa_handler != SIG_DFL) ::_exit(14);
        });
    ASSERT_TRUE(WIFEXITED(status));
    // A value from 10 to 14 names the check in the child that failed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(dir.file("out.bin")), "done");
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"out.bin"});
}
