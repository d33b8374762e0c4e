// Small fixed-size matrices and 4x4 transforms of homogeneous 3-D points.
//
// Elements are stored column by column: element (row r, column c) is at c * Rows + r.
// A matrix made without arguments is all zero (not the identity). An XForm<Real,4> acts on
// column vectors (x, y, z, 1); its translation sits in column 3 (positions 12, 13, 14).
// Nothing here allocates; every operation returns a new value.
#pragma once

#include <cmath>
#include <cstdio>

#include "lib/core/Point.h"

namespace Quor
{
    template <typename Real, typename Element>
    class VectorSpace
    {
    };

    template <typename Real, typename Element>
    class InnerProductSpace : public VectorSpace<Real, Element>
    {
    };

    template <typename Real, typename Element>
    class Algebra : public VectorSpace<Real, Element>
    {
    public:
        virtual void SetIdentity() = 0;
        // Replaces this by this * other.
        virtual void Multiply(const Element& other) = 0;

    protected:
        ~Algebra() = default;
    };

    template <typename Real, unsigned int Cols, unsigned int Rows>
    class Matrix : public InnerProductSpace<Real, Matrix<Real, Cols, Rows>>
    {
    public:
        Real coords[Cols * Rows] = {};

        Real& operator()(unsigned int r, unsigned int c) { return coords[c * Rows + r]; }
        const Real& operator()(unsigned int r, unsigned int c) const { return coords[c * Rows + r]; }
    };

    template <typename Real, unsigned int Dim>
    class SquareMatrix : public Algebra<Real, SquareMatrix<Real, Dim>>, public Matrix<Real, Dim, Dim>
    {
    public:
        using Matrix<Real, Dim, Dim>::coords;
        using Matrix<Real, Dim, Dim>::operator();

        SquareMatrix() = default;
        SquareMatrix(const SquareMatrix&) = default;
        SquareMatrix& operator=(const SquareMatrix&) = default;
        virtual ~SquareMatrix() = default;

        static SquareMatrix Identity()
        {
            SquareMatrix m;
            m.SetIdentity();
            return m;
        }

        void SetIdentity() override
        {
            for (unsigned int i = 0; i < Dim * Dim; i++) coords[i] = 0;
            for (unsigned int i = 0; i < Dim; i++) (*this)(i, i) = 1;
        }

        void Multiply(const SquareMatrix& other) override
        {
            const SquareMatrix old = *this;
            for (unsigned int r = 0; r < Dim; r++)
                for (unsigned int c = 0; c < Dim; c++)
                {
                    Real sum = 0;
                    for (unsigned int k = 0; k < Dim; k++) sum += old(r, k) * other(k, c);
                    (*this)(r, c) = sum;
                }
        }

        SquareMatrix operator*(const SquareMatrix& other) const
        {
            SquareMatrix product = *this;
            product.Multiply(other);
            return product;
        }

        SquareMatrix operator*(Real s) const
        {
            SquareMatrix scaled = *this;
            for (unsigned int i = 0; i < Dim * Dim; i++) scaled.coords[i] *= s;
            return scaled;
        }

        // Gauss-Jordan elimination with partial pivoting, as a product of elementary matrices.
        // Only an exactly zero pivot counts as singular: then a warning line, success = false and
        // an all-zero result.
        SquareMatrix Inverse(bool& success) const
        {
            SquareMatrix a = *this, b = Identity();
            for (unsigned int j = 0; j < Dim; j++)
            {
                unsigned int v = j;
                Real best = std::fabs(a(j, j));
                for (unsigned int k = j + 1; k < Dim; k++)
                    if (std::fabs(a(k, j)) > best)
                    {
                        best = std::fabs(a(k, j));
                        v = k;
                    }
                if (best == 0)
                {
                    std::fprintf(stderr, "[WARNING] Failed to invert matrix\n");
                    success = false;
                    return SquareMatrix();
                }
                const Real q = 1 / a(v, j);
                SquareMatrix e = Identity();
                for (unsigned int k = 0; k < Dim; k++) e(k, v) = (-a(k, j)) * q;
                e(v, j) = 1;
                e(v, v) = (-a(j, j)) * q;
                e(j, j) = 0;
                e(j, v) = q;
                a = e * a;
                b = e * b;
            }
            success = true;
            return b;
        }
    };

    template <typename Real, unsigned int Dim>
    class XForm : public SquareMatrix<Real, Dim>
    {
    public:
        using SquareMatrix<Real, Dim>::coords;
        using SquareMatrix<Real, Dim>::operator();

        XForm() = default;
        XForm(const SquareMatrix<Real, Dim>& m) : SquareMatrix<Real, Dim>(m) {}

        static XForm Identity() { return XForm(SquareMatrix<Real, Dim>::Identity()); }
    };

    // The transform with linear part `linear` and translation `translation` (row 3 = 0 0 0 1).
    template <typename Real>
    XForm<Real, 4> MakeXForm(const SquareMatrix<Real, 3>& linear, const Point<Real, 3>& translation)
    {
        XForm<Real, 4> m;
        for (unsigned int r = 0; r < 3; r++)
        {
            for (unsigned int c = 0; c < 3; c++) m(r, c) = linear(r, c);
            m(r, 3) = translation[r];
        }
        m(3, 3) = 1;
        return m;
    }

    // Homogeneous application: (x', y', z', w') = M (p, 1), then divided by w'.
    template <typename Real>
    Point<Real, 3> operator*(const SquareMatrix<Real, 4>& m, const Point<Real, 3>& p)
    {
        const Real h[4] = {p[0], p[1], p[2], 1};
        Real out[4];
        for (unsigned int r = 0; r < 4; r++)
        {
            Real sum = 0;
            for (unsigned int c = 0; c < 4; c++) sum += m(r, c) * h[c];
            out[r] = sum;
        }
        const Real w = 1 / out[3];
        return Point<Real, 3>{{out[0] * w, out[1] * w, out[2] * w}};
    }

    // Each element converted to the nearest value of the target type, position by position.
    template <typename To, typename From, unsigned int Dim>
    XForm<To, Dim> ConvertXForm(const SquareMatrix<From, Dim>& m)
    {
        XForm<To, Dim> out;
        for (unsigned int i = 0; i < Dim * Dim; i++) out.coords[i] = static_cast<To>(m.coords[i]);
        return out;
    }
} // namespace Quor
