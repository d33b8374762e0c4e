// Polygons as triangle fans from their first corner: corners c0, c1, ..., cn-1 give the triangles
// (c0, c1, c2), (c0, c2, c3), ..., (c0, cn-2, cn-1), which keeps the polygon's orientation and is
// exact for convex polygons. Corners arrive one at a time, so no polygon is ever held whole.
#pragma once

#include <cstddef>
#include <vector>

#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    class TriangleFan
    {
    public:
        explicit TriangleFan(std::vector<SimplexIndex<2, int>>& triangles) : _triangles(triangles) {}

        void start() { _corners = 0; }
        void add(int corner)
        {
            if (_corners == 0)
                _first = corner;
            else if (_corners >= 2)
                _triangles.push_back(SimplexIndex<2, int>{{_first, _previous, corner}});
            _previous = corner;
            _corners++;
        }
        std::size_t corners() const { return _corners; }

    private:
        std::vector<SimplexIndex<2, int>>& _triangles;
        std::size_t _corners = 0;
        int _first = 0;
        int _previous = 0;
    };
} // namespace Quor
