// The main of every test program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Death tests re-run the test program instead of forking it: a forked child of a process
    // whose OpenMP thread pool is already running can hang in its first parallel region.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);

    // Every scratch folder of this run, the death-test children's included, lives under one
    // root that the outermost run removes: a child that dies cannot clean up after itself.
    std::string root;
    if (!std::getenv("QUOR_TEST_ROOT"))
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quor-tests-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()))
        {
            root = buffer.data();
            setenv("QUOR_TEST_ROOT", root.c_str(), 1);
        }
    }
    const int status = RUN_ALL_TESTS();
    if (!root.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    return status;
}
