// A point (or vector) of Dim coordinates in the order x, y, z.
#pragma once

namespace Quor
{
    template <typename Real, unsigned int Dim>
    struct Point
    {
        Real coords[Dim] = {};

        Real& operator[](unsigned int i) { return coords[i]; }
        const Real& operator[](unsigned int i) const { return coords[i]; }

        Point operator+(const Point& p) const
        {
            Point r;
            for (unsigned int d = 0; d < Dim; d++) r.coords[d] = coords[d] + p.coords[d];
            return r;
        }
        Point operator-(const Point& p) const
        {
            Point r;
            for (unsigned int d = 0; d < Dim; d++) r.coords[d] = coords[d] - p.coords[d];
            return r;
        }
        Point operator*(Real s) const
        {
            Point r;
            for (unsigned int d = 0; d < Dim; d++) r.coords[d] = coords[d] * s;
            return r;
        }
        friend Point operator*(Real s, const Point& p) { return p * s; }

        // Sum of the coordinate products, taken in coordinate order.
        static Real Dot(const Point& p, const Point& q)
        {
            Real dot = 0;
            for (unsigned int d = 0; d < Dim; d++) dot += p.coords[d] * q.coords[d];
            return dot;
        }
        static Real SquareNorm(const Point& p) { return Dot(p, p); }
    };
} // namespace Quor
