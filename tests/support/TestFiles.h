// Scratch files for tests: a fresh folder per test, and whole-file reads and writes.
#pragma once

#include <string>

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
} // namespace QuorTest
