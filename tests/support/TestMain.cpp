// The main of every test program.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Death tests re-run the test program instead of forking it: a forked child of a process
    // whose OpenMP thread pool is already running can hang in its first parallel region.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
