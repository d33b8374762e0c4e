// The winding-number tree and the voxel classification (WindingNumber.h).
//
// The far field of a node. Every triangle t of a node contributes (1 / 4 pi) times the integral over
// t of K_t(y) = n_t . (y - q) / |y - q|^3, the kernel of its solid angle seen from q (n_t its unit
// normal). Let p be the node's centre, R the radius of a ball around p holding every triangle of
// the node, d = p - q and r = |d| > R. K_t is -n_t . grad(1 / |y - q|), so its derivatives in y are
// derivatives of 1 / |u| (u = y - q): the k-th directional derivative of 1 / |u| along a unit vector
// is k! P_k(cos) / |u|^(k+1) with |P_k| <= 1, and since the k-th derivative is a symmetric k-linear
// form its norm over any unit vectors is the same (Banach's theorem on symmetric forms):
//   |K_t| <= 1 / |u|^2,   |grad K_t| <= 2 / |u|^3,   |D^2 K_t| <= 6 / |u|^4.
// Taylor's formula about y = p, with the remainder on the segment from p to y (inside the ball, so
// |u| >= r - R there):
//   K_t(y) = K_t(p) + grad K_t(p) . (y - p) + rest,   |rest| <= (1/2) 6 R^2 / (r - R)^4.
// Integrated over the triangles (a_t = area_t n_t, c_t the centroid, integral of (y - p) = area_t
// (c_t - p)), with the node's area vector a = sum a_t and moment M = sum a_t (c_t - p)^T:
//   4 pi w_node(q) = (a . d + tr M) / r^3 - 3 d^T M d / r^5 + E,   |E| <= S 3 R^2 / (r - R)^4,
// S the sum of the areas. A coarser bound holds with no estimate at all: |4 pi w_node| <= S / (r -
// R)^2, and the smaller of the two is used.
//
// Over a ball of radius rho around c (a block of voxel centres), with r = |p - c| > R + rho: every
// point x of the block and y of the node have |y - x| >= r - R - rho, so by the gradient bound
//   |4 pi (w_node(x) - w_node(c))| <= S 2 rho / (r - R - rho)^3,
// added to the error of the estimate at c (or, coarser, |4 pi w_node(x)| <= S / (r - R - rho)^2).
// A single triangle of an opened leaf is summed exactly at c and, with its own ball (centroid and
// farthest corner), widened in the same way; a triangle within rho of the block's ball makes the
// block undecidable: it is split.
//
// Rounding. The bounds hold for the exact values of the computed quantities; the rounding of the
// estimates and of the sums is many orders of magnitude below Tolerance below, and every decision
// keeps that distance from its threshold. A point whose interval cannot be kept that far, even
// with every triangle summed, is decided by `exact` itself, so every decision is the one `exact`
// gives unless exact's own rounding (relative 1e-16 per triangle, far from the triangles' edges)
// exceeds Tolerance.
#include "lib/mesh/WindingNumber.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"

namespace Quor
{
    namespace
    {
        constexpr double Pi = 3.14159265358979323846;
        constexpr double InvFourPi = 1 / (4 * Pi);
        constexpr double Tolerance = 1e-6;
        constexpr double Infinity = std::numeric_limits<double>::infinity();
        constexpr unsigned int LeafSize = 8;
        // Node openings a block may spend before it is split instead.
        constexpr std::size_t BlockOpenings = 192;
        // The side of the blocks the grid is first cut into.
        constexpr unsigned int TopBlock = 16;

        using Tri = WindingNumberTree::Triangle;
        using Node = WindingNumberTree::Node;

        inline double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

        // The signed solid angle of a triangle seen from q (Van Oosterom and Strackee), in
        // (-2 pi, 2 pi]. `on` is set when q lies on the triangle: the determinant is 0 and the
        // denominator at most 1e-12 |a| |b| |c| (it is negative inside the triangle, 0 on its
        // edges and positive elsewhere in its plane); the angle is then 0.
        inline double SolidAngle(const Tri& t, const double* q, bool& on)
        {
            double a[3], b[3], c[3];
            for (int d = 0; d < 3; d++) a[d] = t.p[0][d] - q[d], b[d] = t.p[1][d] - q[d], c[d] = t.p[2][d] - q[d];
            const double la = std::sqrt(Dot3(a, a)), lb = std::sqrt(Dot3(b, b)), lc = std::sqrt(Dot3(c, c));
            const double det = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                               a[2] * (b[0] * c[1] - b[1] * c[0]);
            const double den = la * lb * lc + Dot3(a, b) * lc + Dot3(a, c) * lb + Dot3(b, c) * la;
            if (det == 0)
            {
                if (den <= 1e-12 * la * lb * lc) on = true;
                return 0;
            }
            return 2 * std::atan2(det, den);
        }

        struct TriangleBall
        {
            double centre[3];
            double radius;
            double area;
        };

        inline TriangleBall BallOf(const Tri& t)
        {
            TriangleBall ball;
            for (int d = 0; d < 3; d++) ball.centre[d] = (t.p[0][d] + t.p[1][d] + t.p[2][d]) / 3;
            double r2 = 0;
            for (int k = 0; k < 3; k++)
            {
                double e[3];
                for (int d = 0; d < 3; d++) e[d] = t.p[k][d] - ball.centre[d];
                r2 = std::max(r2, Dot3(e, e));
            }
            ball.radius = std::sqrt(r2) * (1 + 1e-12);
            double u[3], v[3];
            for (int d = 0; d < 3; d++) u[d] = t.p[1][d] - t.p[0][d], v[d] = t.p[2][d] - t.p[0][d];
            const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            ball.area = 0.5 * std::sqrt(Dot3(n, n));
            return ball;
        }

        // The node's quantities from its triangles (the centre, area vector and moment are sums
        // over them; the radius reaches the farthest corner).
        void NodeOf(const Tri* triangles, std::size_t count, Node& node)
        {
            double area = 0, weighted[3] = {0, 0, 0}, areaVector[3] = {0, 0, 0};
            for (std::size_t i = 0; i < count; i++)
            {
                const Tri& t = triangles[i];
                const TriangleBall ball = BallOf(t);
                area += ball.area;
                for (int d = 0; d < 3; d++) weighted[d] += ball.area * ball.centre[d];
            }
            for (int d = 0; d < 3; d++)
                node.centre[d] = area > 0 ? weighted[d] / area : count ? triangles[0].p[0][d] : 0.0;
            double moment[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, r2 = 0;
            for (std::size_t i = 0; i < count; i++)
            {
                const Tri& t = triangles[i];
                double u[3], v[3], c[3];
                for (int d = 0; d < 3; d++)
                    u[d] = t.p[1][d] - t.p[0][d], v[d] = t.p[2][d] - t.p[0][d],
                    c[d] = (t.p[0][d] + t.p[1][d] + t.p[2][d]) / 3 - node.centre[d];
                const double a[3] = {0.5 * (u[1] * v[2] - u[2] * v[1]), 0.5 * (u[2] * v[0] - u[0] * v[2]),
                                     0.5 * (u[0] * v[1] - u[1] * v[0])};
                for (int r = 0; r < 3; r++)
                {
                    areaVector[r] += a[r];
                    for (int s = 0; s < 3; s++) moment[3 * r + s] += a[r] * c[s];
                }
                for (int k = 0; k < 3; k++)
                {
                    double e[3];
                    for (int d = 0; d < 3; d++) e[d] = t.p[k][d] - node.centre[d];
                    r2 = std::max(r2, Dot3(e, e));
                }
            }
            node.radius = std::sqrt(r2) * (1 + 1e-12);
            node.area = area;
            for (int d = 0; d < 3; d++) node.areaVector[d] = areaVector[d];
            for (int k = 0; k < 9; k++) node.moment[k] = moment[k];
        }

        // A node's inner quantities from its children's (the radius from the vertices, since a
        // ball around the children's balls is much looser).
        void CombineNode(const Node& left, const Node& right, const Tri* triangles, std::size_t count, Node& node)
        {
            node.area = left.area + right.area;
            for (int d = 0; d < 3; d++)
            {
                node.centre[d] = node.area > 0 ? (left.area * left.centre[d] + right.area * right.centre[d]) / node.area
                                               : left.centre[d];
                node.areaVector[d] = left.areaVector[d] + right.areaVector[d];
            }
            for (int r = 0; r < 3; r++)
                for (int s = 0; s < 3; s++)
                    node.moment[3 * r + s] = left.moment[3 * r + s] + right.moment[3 * r + s] +
                                             left.areaVector[r] * (left.centre[s] - node.centre[s]) +
                                             right.areaVector[r] * (right.centre[s] - node.centre[s]);
            double r2 = 0;
            for (std::size_t i = 0; i < count; i++)
                for (int k = 0; k < 3; k++)
                {
                    double e[3];
                    for (int d = 0; d < 3; d++) e[d] = triangles[i].p[k][d] - node.centre[d];
                    r2 = std::max(r2, Dot3(e, e));
                }
            node.radius = std::sqrt(r2) * (1 + 1e-12);
        }

        struct Term
        {
            double value; // of w (already divided by 4 pi)
            double error; // bound on |w_node - value| over the ball; infinite when too close
        };

        // The estimate of a node's w at c and its error bound over the ball of radius rho around c.
        inline Term FarTerm(const Node& n, const double* c, double rho)
        {
            const double d[3] = {n.centre[0] - c[0], n.centre[1] - c[1], n.centre[2] - c[2]};
            const double r2 = Dot3(d, d), r = std::sqrt(r2);
            const double gap = r - n.radius - rho;
            if (!(gap > 0)) return {0, Infinity};
            const double inv3 = 1 / (r2 * r), inv5 = inv3 / r2;
            const double* m = n.moment;
            const double md[3] = {m[0] * d[0] + m[1] * d[1] + m[2] * d[2], m[3] * d[0] + m[4] * d[1] + m[5] * d[2],
                                  m[6] * d[0] + m[7] * d[1] + m[8] * d[2]};
            const double value = (Dot3(n.areaVector, d) + m[0] + m[4] + m[8]) * inv3 - 3 * Dot3(d, md) * inv5;
            const double g = r - n.radius, g2 = g * g;
            double error = n.area * 3 * n.radius * n.radius / (g2 * g2);
            if (rho > 0) error += n.area * 2 * rho / (gap * gap * gap);
            const double coarse = n.area / (gap * gap);
            if (coarse <= error) return {0, coarse * InvFourPi * (1 + 1e-9)};
            return {value * InvFourPi, error * InvFourPi * (1 + 1e-9)};
        }

        // The classes of WindingNumberTree::classOf, of a value and of an interval (-1: not
        // decided, Tolerance kept from every threshold).
        inline int ValueClass(double w)
        {
            w = std::fabs(w);
            return w <= 0.4 ? 0 : w < 0.5 ? 1 : w < 0.6 ? 2 : 3;
        }
        inline void Magnitudes(double lo, double hi, double& alo, double& ahi)
        {
            if (lo >= 0)
                alo = lo, ahi = hi;
            else if (hi <= 0)
                alo = -hi, ahi = -lo;
            else
                alo = 0, ahi = std::max(-lo, hi);
        }
        inline int IntervalClass(double lo, double hi)
        {
            double alo, ahi;
            Magnitudes(lo, hi, alo, ahi);
            if (ahi <= 0.4 - Tolerance) return 0;
            if (alo >= 0.4 + Tolerance && ahi <= 0.5 - Tolerance) return 1;
            if (alo >= 0.5 + Tolerance && ahi <= 0.6 - Tolerance) return 2;
            if (alo >= 0.6 + Tolerance) return 3;
            return -1;
        }
        // 1 inside, 0 outside, -1 not decided.
        inline int IntervalInside(double lo, double hi)
        {
            double alo, ahi;
            Magnitudes(lo, hi, alo, ahi);
            if (ahi <= 0.5 - Tolerance) return 0;
            if (alo >= 0.5 + Tolerance) return 1;
            return -1;
        }

        struct Entry
        {
            double error;
            double value;
            std::uint32_t node;
            bool operator<(const Entry& other) const
            {
                return error < other.error || (error == other.error && node > other.node);
            }
        };
    } // namespace

    // A cut through the tree for one point (rho = 0) or ball: the nodes of the cut in a heap by
    // error bound, the sum of their estimates and of their bounds, and the triangles summed.
    struct WindingNumberTree::Search
    {
        enum Step
        {
            Opened,
            Empty,     // every node is open
            TooClose,  // a triangle comes within the ball
            OnTriangle // the point lies on a triangle
        };

        const WindingNumberTree& tree;
        std::vector<Entry>& heap;
        double c[3];
        double rho;
        double value = 0, error = 0;         // running sums over the nodes of the cut
        double exactSum = 0, fixedError = 0; // the triangles summed, and their widening
        std::size_t infinite = 0;

        Search(const WindingNumberTree& tree, std::vector<Entry>& heap, const Point<double, 3>& centre, double rho)
            : tree(tree), heap(heap), rho(rho)
        {
            for (int d = 0; d < 3; d++) c[d] = centre[d];
            heap.clear();
            if (!tree._nodes.empty()) push(0);
        }

        static std::vector<Entry>& Scratch()
        {
            thread_local std::vector<Entry> heap;
            return heap;
        }

        void push(std::uint32_t n)
        {
            const Term term = FarTerm(tree._nodes[n], c, rho);
            heap.push_back({term.error, term.value, n});
            std::push_heap(heap.begin(), heap.end());
            if (term.error == Infinity)
                infinite++;
            else
                value += term.value, error += term.error;
        }

        double lo() const { return exactSum + value - (error + fixedError); }
        double hi() const { return exactSum + value + (error + fixedError); }
        bool bounded() const { return infinite == 0; }

        // The running sums lose digits as estimates come and go: before a decision is taken they
        // are summed afresh over the cut.
        void refresh()
        {
            value = 0, error = 0;
            for (const Entry& e : heap)
                if (e.error != Infinity) value += e.value, error += e.error;
        }

        // Whether the interval is decided by `decide` (a class, or -1), checked on fresh sums.
        template <typename Decide>
        int decided(Decide decide)
        {
            if (!bounded() || decide(lo(), hi()) < 0) return -1;
            refresh();
            return decide(lo(), hi());
        }

        Step open()
        {
            if (heap.empty()) return Empty;
            std::pop_heap(heap.begin(), heap.end());
            const Entry top = heap.back();
            heap.pop_back();
            if (top.error == Infinity)
                infinite--;
            else
                value -= top.value, error -= top.error;
            const Node& node = tree._nodes[top.node];
            if (node.count == 0)
            {
                push(top.node + 1);
                push(node.first);
                return Opened;
            }
            const Tri* triangles = tree._triangles.data() + node.first;
            for (std::uint32_t i = 0; i < node.count; i++)
            {
                bool on = false;
                if (rho > 0)
                {
                    const TriangleBall ball = BallOf(triangles[i]);
                    const double d[3] = {ball.centre[0] - c[0], ball.centre[1] - c[1], ball.centre[2] - c[2]};
                    const double gap = std::sqrt(Dot3(d, d)) - ball.radius - rho;
                    if (!(gap > 0)) return TooClose;
                    fixedError += ball.area * 2 * rho / (gap * gap * gap) * InvFourPi * (1 + 1e-9);
                }
                exactSum += SolidAngle(triangles[i], c, on) * InvFourPi;
                if (on) return rho > 0 ? TooClose : OnTriangle;
            }
            return Opened;
        }
    };

    WindingNumberTree::WindingNumberTree(const SimplicialComplex<double, 3, 2>& mesh)
    {
        const char* const Function = "Quor::WindingNumberTree::WindingNumberTree";
        const std::size_t count = mesh.size();
        if (count >= std::numeric_limits<std::uint32_t>::max()) QUOR_ERROR(Function, "Too many triangles: ", count);
        std::vector<Tri> all(count);
        {
            ParallelErrors errors;
            const long long n = static_cast<long long>(count);
#pragma omp parallel for schedule(static)
            for (long long i = 0; i < n; i++)
                errors.guard(
                    [&]
                    {
                        const Simplex<double, 3, 2> s = mesh[static_cast<std::size_t>(i)];
                        for (int k = 0; k < 3; k++)
                            for (int d = 0; d < 3; d++) all[i].p[k][d] = s[k][d];
                    });
            errors.rethrow();
        }
        // Degenerate triangles (zero cross product) have no solid angle: they are left out.
        std::vector<std::uint32_t> kept;
        kept.reserve(count);
        for (std::size_t i = 0; i < count; i++)
        {
            const Tri& t = all[i];
            for (int k = 0; k < 3; k++)
                for (int d = 0; d < 3; d++)
                    if (!std::isfinite(t.p[k][d])) QUOR_ERROR(Function, "Non-finite corner in triangle ", i);
            double u[3], v[3];
            for (int d = 0; d < 3; d++) u[d] = t.p[1][d] - t.p[0][d], v[d] = t.p[2][d] - t.p[0][d];
            if (u[1] * v[2] - u[2] * v[1] != 0 || u[2] * v[0] - u[0] * v[2] != 0 || u[0] * v[1] - u[1] * v[0] != 0)
                kept.push_back(static_cast<std::uint32_t>(i));
        }
        const std::size_t m = kept.size();
        if (!m) return;

        // Median splits of the centroids along the longest side of their box, down to leaves of
        // at most LeafSize triangles; ties in the order of the triangles' indices.
        std::vector<std::array<double, 3>> centroid(m);
        for (std::size_t i = 0; i < m; i++)
            for (int d = 0; d < 3; d++)
                centroid[i][d] = (all[kept[i]].p[0][d] + all[kept[i]].p[1][d] + all[kept[i]].p[2][d]) / 3;
        std::vector<std::uint32_t> order(m);
        for (std::size_t i = 0; i < m; i++) order[i] = static_cast<std::uint32_t>(i);
        _nodes.reserve(2 * (m / LeafSize + 1) * 2);
        _triangles.resize(m);

        struct Builder
        {
            WindingNumberTree& tree;
            const std::vector<Tri>& all;
            const std::vector<std::uint32_t>& kept;
            const std::vector<std::array<double, 3>>& centroid;
            std::vector<std::uint32_t>& order;

            std::uint32_t build(std::size_t begin, std::size_t end)
            {
                const std::uint32_t index = static_cast<std::uint32_t>(tree._nodes.size());
                tree._nodes.emplace_back();
                if (end - begin <= LeafSize)
                {
                    for (std::size_t i = begin; i < end; i++) tree._triangles[i] = all[kept[order[i]]];
                    Node& node = tree._nodes[index];
                    NodeOf(tree._triangles.data() + begin, end - begin, node);
                    node.first = static_cast<std::uint32_t>(begin);
                    node.count = static_cast<std::uint32_t>(end - begin);
                    return index;
                }
                double lo[3], hi[3];
                for (int d = 0; d < 3; d++) lo[d] = hi[d] = centroid[order[begin]][d];
                for (std::size_t i = begin; i < end; i++)
                    for (int d = 0; d < 3; d++)
                        lo[d] = std::min(lo[d], centroid[order[i]][d]), hi[d] = std::max(hi[d], centroid[order[i]][d]);
                int axis = 0;
                for (int d = 1; d < 3; d++)
                    if (hi[d] - lo[d] > hi[axis] - lo[axis]) axis = d;
                const std::size_t mid = begin + (end - begin) / 2;
                std::nth_element(order.begin() + static_cast<long long>(begin),
                                 order.begin() + static_cast<long long>(mid),
                                 order.begin() + static_cast<long long>(end),
                                 [&](std::uint32_t a, std::uint32_t b)
                                 {
                                     const double ca = centroid[a][axis], cb = centroid[b][axis];
                                     return ca < cb || (ca == cb && a < b);
                                 });
                const std::uint32_t left = build(begin, mid);
                const std::uint32_t right = build(mid, end);
                Node node;
                CombineNode(tree._nodes[left], tree._nodes[right], tree._triangles.data() + begin, end - begin, node);
                node.first = right;
                node.count = 0;
                tree._nodes[index] = node;
                return index;
            }
        };
        Builder{*this, all, kept, centroid, order}.build(0, m);
        _byIndex.resize(m);
        for (std::size_t i = 0; i < m; i++) _byIndex[order[i]] = static_cast<std::uint32_t>(i);
    }

    double WindingNumberTree::exact(const Point<double, 3>& q) const
    {
        const double c[3] = {q[0], q[1], q[2]};
        double sum = 0;
        bool on = false;
        for (const std::uint32_t i : _byIndex) sum += SolidAngle(_triangles[i], c, on);
        return on ? 0.0 : sum / (4 * Pi);
    }

    double ExactWindingNumber(const SimplicialComplex<double, 3, 2>& mesh, const Point<double, 3>& q)
    {
        constexpr std::int64_t Block = 4096;
        const std::int64_t count = static_cast<std::int64_t>(mesh.size());
        const std::int64_t blocks = (count + Block - 1) / Block;
        const double c[3] = {q[0], q[1], q[2]};
        std::vector<double> sums(static_cast<std::size_t>(blocks), 0.0);
        std::atomic<bool> onAny{false};
        ParallelErrors errors;
#pragma omp parallel for schedule(static)
        for (std::int64_t b = 0; b < blocks; b++)
            errors.guard(
                [&]
                {
                    double sum = 0;
                    bool on = false;
                    for (std::int64_t i = b * Block; i < std::min(count, (b + 1) * Block); i++)
                    {
                        const Simplex<double, 3, 2> s = mesh[static_cast<std::size_t>(i)];
                        Tri t;
                        for (int k = 0; k < 3; k++)
                            for (int d = 0; d < 3; d++) t.p[k][d] = s[k][d];
                        sum += SolidAngle(t, c, on);
                    }
                    sums[static_cast<std::size_t>(b)] = sum;
                    if (on) onAny.store(true, std::memory_order_relaxed);
                });
        errors.rethrow();
        double sum = 0;
        for (const double s : sums) sum += s;
        return onAny.load() ? 0.0 : sum / (4 * Pi);
    }

    bool WindingNumberTree::inside(const Point<double, 3>& q) const
    {
        Search search(*this, Search::Scratch(), q, 0);
        for (;;)
        {
            const int decided = search.decided(IntervalInside);
            if (decided >= 0) return decided == 1;
            const Search::Step step = search.open();
            if (step == Search::OnTriangle) return false;
            if (step == Search::Empty) break;
        }
        return std::fabs(exact(q)) >= 0.5;
    }

    int WindingNumberTree::classOf(const Point<double, 3>& q) const
    {
        Search search(*this, Search::Scratch(), q, 0);
        for (;;)
        {
            const int decided = search.decided(IntervalClass);
            if (decided >= 0) return decided;
            const Search::Step step = search.open();
            if (step == Search::OnTriangle) return 0;
            if (step == Search::Empty) break;
        }
        return ValueClass(exact(q));
    }

    double WindingNumberTree::estimate(const Point<double, 3>& q, double tolerance) const
    {
        Search search(*this, Search::Scratch(), q, 0);
        for (;;)
        {
            if (search.bounded())
            {
                search.refresh();
                if (search.hi() - search.lo() <= 2 * tolerance) return 0.5 * (search.lo() + search.hi());
            }
            const Search::Step step = search.open();
            if (step == Search::OnTriangle) return 0;
            if (step == Search::Empty) break;
        }
        return exact(q);
    }

    namespace
    {
        // Shewchuk's first error bound of the two-dimensional orientation determinant: when |det|
        // exceeds it, det has the sign of the exact determinant of the inputs.
        constexpr double HalfUlp = std::numeric_limits<double>::epsilon() / 2;
        constexpr double OrientErrorBound = (3 + 16 * HalfUlp) * HalfUlp;

        // The orientation of the corners a, b seen from the point (y, z), in the (y, z) plane:
        // +1 or -1 when sure, 0 when the rounding could hide the sign. `det` is the determinant,
        // `error` a bound on its rounding.
        inline int OrientYZ(const double* a, const double* b, double y, double z, double& det, double& error)
        {
            const double left = (a[1] - y) * (b[2] - z);
            const double right = (a[2] - z) * (b[1] - y);
            det = left - right;
            error = OrientErrorBound * (std::fabs(left) + std::fabs(right));
            return det > error ? 1 : -det > error ? -1 : 0;
        }
    } // namespace

    bool WindingNumberTree::crossingsAlongX(double y, double z, double x0, double x1,
                                            std::vector<LineCrossing>& crossings) const
    {
        if (_nodes.empty()) return true;
        thread_local std::vector<std::uint32_t> stack;
        stack.clear();
        stack.push_back(0);
        while (!stack.empty())
        {
            const Node& node = _nodes[stack.back()];
            const std::uint32_t index = stack.back();
            stack.pop_back();
            // Nodes whose ball misses the segment hold no triangle it meets.
            const double nearest = std::clamp(node.centre[0], x0, x1);
            const double d[3] = {node.centre[0] - nearest, node.centre[1] - y, node.centre[2] - z};
            if (Dot3(d, d) > node.radius * node.radius * (1 + 1e-9)) continue;
            if (node.count == 0)
            {
                stack.push_back(node.first);
                stack.push_back(index + 1);
                continue;
            }
            for (std::uint32_t i = node.first; i < node.first + node.count; i++)
            {
                const Tri& t = _triangles[i];
                // o[k]: the corner k's barycentric weight, from the edge opposite it.
                double o[3], e[3];
                const int s0 = OrientYZ(t.p[1], t.p[2], y, z, o[0], e[0]);
                const int s1 = OrientYZ(t.p[2], t.p[0], y, z, o[1], e[1]);
                const int s2 = OrientYZ(t.p[0], t.p[1], y, z, o[2], e[2]);
                if ((s0 > 0 || s1 > 0 || s2 > 0) && (s0 < 0 || s1 < 0 || s2 < 0)) continue; // surely misses
                if (s0 == 0 || s1 == 0 || s2 == 0) return false;
                // The weights share their sign, so |sum| >= every |o[k]| > e[k], and the crossing
                // (their weighted mean of the corners' x) moves by at most span / (|sum| - E) per
                // unit of weight error.
                const double sum = o[0] + o[1] + o[2];
                const double u = t.p[1][0] - t.p[0][0], v = t.p[2][0] - t.p[0][0];
                const double x = t.p[0][0] + (o[1] * u + o[2] * v) / sum;
                const double span = std::max({std::fabs(u), std::fabs(v), std::fabs(u - v)});
                const double weightError = e[0] + e[1] + e[2];
                const double error = 2 * weightError * span / (std::fabs(sum) - weightError) +
                                     8 * std::numeric_limits<double>::epsilon() * (std::fabs(t.p[0][0]) + span) +
                                     std::numeric_limits<double>::denorm_min();
                if (x + error < x0 || x - error > x1) continue;
                crossings.push_back({x, error, s0 > 0 ? -1 : 1});
            }
        }
        return true;
    }

    int WindingNumberTree::blockClass(const Point<double, 3>& c, double rho, std::size_t openings) const
    {
        Search search(*this, Search::Scratch(), c, rho);
        for (std::size_t opened = 0;; opened++)
        {
            const int decided = search.decided(IntervalClass);
            if (decided >= 0) return decided;
            if (opened >= openings) return -1;
            const Search::Step step = search.open();
            if (step != Search::Opened) return -1;
        }
    }

    std::array<double, 2> WindingNumberTree::bounds(const Point<double, 3>& q, std::size_t openings) const
    {
        Search search(*this, Search::Scratch(), q, 0);
        for (std::size_t opened = 0; opened < openings; opened++)
        {
            const Search::Step step = search.open();
            if (step == Search::OnTriangle) return {0.0, 0.0};
            if (step == Search::Empty) break;
        }
        if (!search.bounded()) return {-Infinity, Infinity};
        search.refresh();
        return {search.lo(), search.hi()};
    }

    std::array<double, 2> WindingNumberTree::FarField(const std::vector<Simplex<double, 3, 2>>& triangles,
                                                      const Point<double, 3>& q)
    {
        std::vector<Tri> copy(triangles.size());
        for (std::size_t i = 0; i < triangles.size(); i++)
            for (int k = 0; k < 3; k++)
                for (int d = 0; d < 3; d++) copy[i].p[k][d] = triangles[i][k][d];
        Node node;
        NodeOf(copy.data(), copy.size(), node);
        const double c[3] = {q[0], q[1], q[2]};
        const Term term = FarTerm(node, c, 0);
        return {term.value, term.error};
    }

    namespace
    {
        struct Classifier
        {
            const WindingNumberTree& tree;
            const XForm<double, 4>& gridToMesh;
            const RegularGrid<unsigned char, 3>& skip;
            bool skipping;
            RegularGrid<unsigned char, 3>& inside;

            Point<double, 3> at(double x, double y, double z) const { return gridToMesh * Point<double, 3>{{x, y, z}}; }

            void fill(const unsigned int* lo, const unsigned int* hi, int cls, std::uint64_t& uncertain) const
            {
                const unsigned char value = cls >= 2 ? 1 : 0;
                const bool unsure = cls == 1 || cls == 2;
                for (unsigned int z = lo[2]; z < hi[2]; z++)
                    for (unsigned int y = lo[1]; y < hi[1]; y++)
                    {
                        const std::size_t row = inside.index(0, y, z);
                        for (unsigned int x = lo[0]; x < hi[0]; x++)
                        {
                            if (skipping && skip[row + x])
                                inside[row + x] = 0;
                            else
                            {
                                inside[row + x] = value;
                                uncertain += unsure;
                            }
                        }
                    }
            }

            // Voxels [lo, hi) of the grid, hi > lo on every axis.
            void classify(const unsigned int* lo, const unsigned int* hi, std::uint64_t& uncertain) const
            {
                if (hi[0] - lo[0] == 1 && hi[1] - lo[1] == 1 && hi[2] - lo[2] == 1)
                {
                    const std::size_t i = inside.index(lo[0], lo[1], lo[2]);
                    if (skipping && skip[i])
                    {
                        inside[i] = 0;
                        return;
                    }
                    const int cls = tree.classOf(at(lo[0], lo[1], lo[2]));
                    inside[i] = cls >= 2 ? 1 : 0;
                    uncertain += cls == 1 || cls == 2;
                    return;
                }
                // The block's voxel centres lie in the image of the box of its first and last
                // centres; the farthest of that box's corners from the centre bounds them all.
                const Point<double, 3> centre =
                    at(0.5 * (lo[0] + hi[0] - 1), 0.5 * (lo[1] + hi[1] - 1), 0.5 * (lo[2] + hi[2] - 1));
                double rho2 = 0;
                for (int corner = 0; corner < 8; corner++)
                {
                    const Point<double, 3> p = at(corner & 1 ? hi[0] - 1 : lo[0], corner & 2 ? hi[1] - 1 : lo[1],
                                                  corner & 4 ? hi[2] - 1 : lo[2]);
                    rho2 = std::max(rho2, Point<double, 3>::SquareNorm(p - centre));
                }
                const double rho = std::sqrt(rho2) * (1 + 1e-12);
                const int cls = tree.blockClass(centre, rho, BlockOpenings);
                if (cls >= 0)
                {
                    fill(lo, hi, cls, uncertain);
                    return;
                }
                unsigned int mid[3];
                for (int d = 0; d < 3; d++) mid[d] = lo[d] + (hi[d] - lo[d] + 1) / 2;
                for (int child = 0; child < 8; child++)
                {
                    unsigned int clo[3], chi[3];
                    bool empty = false;
                    for (int d = 0; d < 3; d++)
                    {
                        const bool upper = (child >> d) & 1;
                        clo[d] = upper ? mid[d] : lo[d];
                        chi[d] = upper ? hi[d] : mid[d];
                        if (clo[d] >= chi[d]) empty = true;
                    }
                    if (!empty) classify(clo, chi, uncertain);
                }
            }
        };
    } // namespace

    InsideVoxels ClassifyVoxels(const WindingNumberTree& tree, const std::array<unsigned int, 3>& res,
                                const XForm<double, 4>& gridToMesh, const RegularGrid<unsigned char, 3>& skip,
                                Report& report)
    {
        const char* const Function = "Quor::ClassifyVoxels";
        const bool skipping = skip.sampleCount() != 0;
        if (skipping && skip.res != res) QUOR_ERROR(Function, "Skip grid resolution differs from the grid's");
        if (gridToMesh(3, 0) != 0 || gridToMesh(3, 1) != 0 || gridToMesh(3, 2) != 0 || gridToMesh(3, 3) != 1)
            QUOR_ERROR(Function, "The grid-to-mesh transform is not affine");
        InsideVoxels out;
        out.inside.resize(res);
        const std::size_t total = out.inside.sampleCount();
        if (!total) return out;
        out.inside.adviseLargePages();

        unsigned int blocks[3];
        for (int d = 0; d < 3; d++) blocks[d] = (res[d] + TopBlock - 1) / TopBlock;
        const long long count = static_cast<long long>(blocks[0]) * blocks[1] * blocks[2];
        const auto progress = report.progress("Classifying inside voxels", static_cast<std::uint64_t>(count));
        const Classifier classifier{tree, gridToMesh, skip, skipping, out.inside};
        ParallelErrors errors;
        std::uint64_t uncertain = 0;
        // Blocks near the surface cost far more than the others: dealt round-robin.
#pragma omp parallel for schedule(static, 1) reduction(+ : uncertain)
        for (long long b = 0; b < count; b++)
            errors.guard(
                [&]
                {
                    if (errors.failed()) return;
                    const unsigned int index[3] = {static_cast<unsigned int>(b % blocks[0]),
                                                   static_cast<unsigned int>((b / blocks[0]) % blocks[1]),
                                                   static_cast<unsigned int>(b / blocks[0] / blocks[1])};
                    unsigned int lo[3], hi[3];
                    for (int d = 0; d < 3; d++) lo[d] = index[d] * TopBlock, hi[d] = std::min(res[d], lo[d] + TopBlock);
                    classifier.classify(lo, hi, uncertain);
                    progress->advance();
                });
        errors.rethrow();
        out.uncertain = uncertain;
        return out;
    }
} // namespace Quor
