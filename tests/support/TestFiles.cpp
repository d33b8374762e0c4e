#include "tests/support/TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace QuorTest
{
    TempDir::TempDir()
    {
        const char* root = std::getenv("QUOR_TEST_ROOT");
        const std::filesystem::path parent =
            root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
        std::string pattern = (parent / "quor-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot make a temporary folder");
        _path = buffer.data();
    }

    TempDir::~TempDir()
    {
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
} // namespace QuorTest
