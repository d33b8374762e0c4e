// Scratch files for tests: a fresh folder per test, and whole-file reads and writes.
#pragma once

#include <set>
#include <string>

#include <sys/types.h>

namespace QuorTest
{
    // A new empty folder under the system's temporary folder, removed with its contents when
    // the object goes away.
    class TempDir
    {
    public:
        TempDir();
        ~TempDir();
        TempDir(const TempDir&) = delete;
        TempDir& operator=(const TempDir&) = delete;

        const std::string& path() const { return _path; }
        std::string file(const std::string& name) const { return _path + "/" + name; }

    private:
        std::string _path;
    };

    void WriteFile(const std::string& path, const std::string& bytes);
    std::string ReadFile(const std::string& path);
    bool FileExists(const std::string& path);

    // The names of the entries of a folder.
    std::set<std::string> FileNames(const std::string& folder);
    // The permission bits (07777) of a path itself (a link is not followed), 07777 when it is
    // not there.
    mode_t FileMode(const std::string& path);
    // The process's file mode creation mask.
    mode_t CurrentUmask();
} // namespace QuorTest
