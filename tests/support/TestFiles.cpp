/*
 * Makes uniquely named scratch folders and reads, writes and inspects files for the tests. A
 * folder goes under QUOR_TEST_ROOT when that is set, else under the system's temporary folder, and
 * is removed by its destructor.
 */
#include "tests/support/TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

namespace QuorTest
{
    TempDir::TempDir()
    {
        const char* root = std::getenv("QUOR_TEST_ROOT");
        const std::filesystem::path parent =
            root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
        std::string pattern = (parent / "quor-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a NUL.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot make a temporary folder");
        _path = buffer.data();
    }

    TempDir::~TempDir()
    {
        // With an error code remove_all reports a failure instead of throwing, which in a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }

    void WriteFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream stream(path, std::ios::binary);
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!stream) throw std::runtime_error("cannot write " + path);
    }

    std::string ReadFile(const std::string& path)
    {
        std::ifstream stream(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << stream.rdbuf();
        return bytes.str();
    }

    bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

    std::set<std::string> FileNames(const std::string& folder)
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    mode_t FileMode(const std::string& path)
    {
        struct stat info;
        return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 07777;
    }

    mode_t CurrentUmask()
    {
        // The mask can only be read by setting it, so the second call puts it back; a file that
        // another thread creates in between gets mask 0.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }
} // namespace QuorTest
