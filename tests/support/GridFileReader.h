// Reads a grid file back for tests: checks the header layout and the exact sample byte count.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace QuorTest
{
    struct GridFile
    {
        std::array<unsigned int, 3> res{};
        double transform[4][4] = {}; // row by row, as printed
        std::vector<float> samples;
        std::string headerText;
    };

    // Fails the running test (and returns an empty grid) when the file is not a well-formed grid.
    GridFile ReadGridFile(const std::string& path);
} // namespace QuorTest
