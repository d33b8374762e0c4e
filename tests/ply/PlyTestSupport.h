// Helpers shared by the PLY tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

namespace PlyTest
{
    // Files for death tests. The threadsafe style re-runs the test body in a child, which ends
    // without running destructors, so a TempDir made there would be left behind. These files
    // have a fixed name per build and case instead: the child rewrites the same bytes, and the
    // parent removes them when the object goes away.
    class DeathFiles
    {
    public:
        DeathFiles() = default;
        DeathFiles(const DeathFiles&) = delete;
        DeathFiles& operator=(const DeathFiles&) = delete;
        ~DeathFiles()
        {
            for (const std::string& path : _paths) std::remove(path.c_str());
        }

        // Writes `bytes` to the file for `name` (which must end in ".ply" to be opened as given).
        std::string write(const std::string& name, const std::string& bytes)
        {
            const std::string path = std::string(testing::TempDir()) + "quor-ply-" +
                                     std::to_string(std::hash<std::string>{}(QUOR_BIN_DIR)) + "-" + name;
            QuorTest::WriteFile(path, bytes);
            _paths.push_back(path);
            return path;
        }

    private:
        std::vector<std::string> _paths;
    };
} // namespace PlyTest
