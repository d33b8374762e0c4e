// Triangle meshes as numbered collections of simplices handed out by value.
//
// Simplex<Real,Dim,K>: K+1 corner points in order (the order fixes the orientation).
// SimplexIndex<K,Index>: K+1 vertex indices in order.
// A complex refers to the lists or complex it is built on and owns none of them.
#pragma once

#include <cstddef>
#include <vector>

#include "lib/core/Matrix.h"
#include "lib/core/Point.h"

namespace Quor
{
    template <typename Real, unsigned int Dim, unsigned int K>
    struct Simplex
    {
        Point<Real, Dim> p[K + 1];

        Point<Real, Dim>& operator[](unsigned int k) { return p[k]; }
        const Point<Real, Dim>& operator[](unsigned int k) const { return p[k]; }
    };

    template <unsigned int K, typename Index>
    struct SimplexIndex
    {
        Index idx[K + 1] = {};

        Index& operator[](unsigned int k) { return idx[k]; }
        const Index& operator[](unsigned int k) const { return idx[k]; }
    };

    template <typename Real, unsigned int Dim, unsigned int K>
    class SimplicialComplex
    {
    public:
        virtual std::size_t size() const = 0;
        virtual Simplex<Real, Dim, K> operator[](std::size_t i) const = 0;

    protected:
        ~SimplicialComplex() = default;
    };

    // Simplex i has corner k at vertices[indices[i][k]]. The indices must lie inside the vertex
    // list; mesh loading checks that before a complex is built.
    template <typename Real, unsigned int Dim, unsigned int K, typename Index>
    class IndexedSimplicialComplex final : public SimplicialComplex<Real, Dim, K>
    {
    public:
        IndexedSimplicialComplex(const std::vector<Point<Real, Dim>>& vertices,
                                 const std::vector<SimplexIndex<K, Index>>& simplices)
            : _vertices(vertices), _simplices(simplices)
        {
        }

        std::size_t size() const override { return _simplices.size(); }
        Simplex<Real, Dim, K> operator[](std::size_t i) const override
        {
            Simplex<Real, Dim, K> s;
            for (unsigned int k = 0; k <= K; k++) s[k] = _vertices[static_cast<long long>(_simplices[i][k])];
            return s;
        }

    private:
        const std::vector<Point<Real, Dim>>& _vertices;
        const std::vector<SimplexIndex<K, Index>>& _simplices;
    };

    // Another complex seen through a transform: every corner is mapped homogeneously.
    template <typename Real, unsigned int Dim, unsigned int K>
    class TransformedSimplicialComplex final : public SimplicialComplex<Real, Dim, K>
    {
    public:
        TransformedSimplicialComplex(const SimplicialComplex<Real, Dim, K>& inner, const XForm<Real, Dim + 1>& xForm)
            : _inner(inner), _xForm(xForm)
        {
        }

        std::size_t size() const override { return _inner.size(); }
        Simplex<Real, Dim, K> operator[](std::size_t i) const override
        {
            Simplex<Real, Dim, K> s = _inner[i];
            for (unsigned int k = 0; k <= K; k++) s[k] = _xForm * s[k];
            return s;
        }

    private:
        const SimplicialComplex<Real, Dim, K>& _inner;
        XForm<Real, Dim + 1> _xForm;
    };
} // namespace Quor
