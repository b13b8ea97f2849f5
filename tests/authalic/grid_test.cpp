// Equiangular grids: accessor wrap-around, numbering, cell geometry, resampling to
// grid vertices, cell gradients and sampling.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "authalic/EquiangularGrid.h"

namespace
{
using P = Point3D<double>;

double MaxDiff(const P& a, const P& b)
{
    return std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
}

P Spherical(double theta, double phi)
{
    return P(std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta));
}

// The scatter of cell values to their corners written out directly (serial, no
// atomics, rows and columns in order), the reference for the gather that
// SetFromCells uses: the gather adds in this order, so it matches bit for bit.
template <class T>
std::vector<T> ScatterReference(const std::vector<T>& cells, size_t res)
{
    std::vector<T> v(GridVertexCount(res), T());
    for (size_t j = 0; j < res; j++)
    {
        const double w = (2 * M_PI / res) * (std::cos(j * M_PI / res) - std::cos((j + 1) * M_PI / res));
        for (size_t i = 0; i < res; i++)
        {
            const CellCornerSet c = CellCorners(i + res * j, res);
            for (size_t l = 0; l < c.count; l++) v[c.vertex[l]] += cells[i + res * j] * w;
        }
    }
    const size_t south = res * (res - 1) + 1;
    v[0] = v[0] / (3 * GridVertexArea(0, res));
    v[south] = v[south] / (3 * GridVertexArea(south, res));
    for (size_t r = 1; r < res; r++)
        for (size_t c = 0; c < res; c++)
            v[1 + res * (r - 1) + c] = v[1 + res * (r - 1) + c] / (4 * GridVertexArea(1 + res * (r - 1), res));
    return v;
}
}  // namespace

TEST(EquiangularGrid, ResizeLifecycle)
{
    EquiangularGrid g;
    EXPECT_EQ(g.values, nullptr);
    EXPECT_EQ(g.res, 0);
    ASSERT_TRUE(g.Resize(8));
    EXPECT_EQ(g.res, 8);
    for (int k = 0; k < 64; k++) EXPECT_EQ(g.values[k], 0.0);
    g.values[5] = 3.0;
    EXPECT_FALSE(g.Resize(-1));  // leaves the grid as it was
    EXPECT_EQ(g.res, 8);
    EXPECT_EQ(g.values[5], 3.0);
    ASSERT_TRUE(g.Resize(8));  // same res: values are reset
    EXPECT_EQ(g.values[5], 0.0);
    ASSERT_TRUE(g.Resize(0));
    EXPECT_EQ(g.values, nullptr);
    EXPECT_EQ(g.res, 0);

    EquiangularGrid a;
    a.Resize(4);
    a.values[3] = 7;
    EquiangularGrid b(std::move(a));
    EXPECT_EQ(a.values, nullptr);
    EXPECT_EQ(b.res, 4);
    EXPECT_EQ(b.values[3], 7);
}

TEST(EquiangularGrid, AccessorWrapsThroughPolesAndSeam)
{
    for (int res : {4, 8, 16})
    {
        EquiangularGrid g;
        g.Resize(res);
        for (int k = 0; k < res * res; k++) g.values[k] = k;
        auto cell = [&](int i, int j) { return (double)(i + res * j); };
        for (int i = 0; i < res; i++)
            for (int j = 0; j < res; j++)
            {
                const int across = (i + res / 2) % res;
                EXPECT_EQ(g(i, j), cell(i, j));
                EXPECT_EQ(g(i - res, j), cell(i, j));
                EXPECT_EQ(g(i + 3 * res, j), cell(i, j));
                EXPECT_EQ(g(i, j + 2 * res), cell(i, j));
                EXPECT_EQ(g(i, j - 2 * res), cell(i, j));
                // Beyond the south pole: row res + j is row res - 1 - j on the far side.
                EXPECT_EQ(g(i, res + j), cell(across, res - 1 - j));
                // Beyond the north pole: row -1 - j is row j on the far side.
                EXPECT_EQ(g(i, -1 - j), cell(across, j));
            }
        EXPECT_EQ(g(-1, 2), cell(res - 1, 2));
        EXPECT_EQ(g(res, 2), cell(0, 2));
        EXPECT_EQ(g(1, res), cell((1 + res / 2) % res, res - 1));
        EXPECT_EQ(g(1, 2 * res - 1), cell((1 + res / 2) % res, 0));
        EXPECT_EQ(g(1, -1), cell((1 + res / 2) % res, 0));
        EXPECT_EQ(g(1, 2 * res), cell(1, 0));
        // Extreme ints wrap without overflow.
        EXPECT_LT(g.Index(INT32_MIN, INT32_MIN), (size_t)(res * res));
        EXPECT_LT(g.Index(INT32_MAX, INT32_MAX), (size_t)(res * res));
    }
}

TEST(EquiangularGrid, VertexNumberingAndPositions)
{
    EXPECT_EQ(GridVertexPosition(0, 4), P(0, 1, 0));
    const P v1 = GridVertexPosition(1, 4);
    EXPECT_LT(MaxDiff(v1, P(std::sin(M_PI / 4), std::cos(M_PI / 4), 0)), 1e-16);
    const P south = GridVertexPosition(13, 4);
    EXPECT_EQ(south, P(std::sin(M_PI), -1, 0));
    EXPECT_NE(south[0], 0.0);

    for (uint32_t res : {4u, 8u, 64u})
    {
        const size_t n = GridVertexCount(res);
        for (size_t v = 0; v < n; v++)
        {
            // Both argument widths give the same results.
            EXPECT_EQ(GridVertexPosition((uint32_t)v, res), GridVertexPosition((uint64_t)v, (uint64_t)res));
        }
        for (size_t r = 1; r < res; r++)
            for (size_t c = 0; c < res; c++)
            {
                const size_t v = GridVertexIndex(r, c, res);
                EXPECT_EQ(v, 1 + res * (r - 1) + c);
                EXPECT_EQ(GridVertexIndex(r, c + res, res), v);
                EXPECT_LT(MaxDiff(GridVertexPosition(v, res), Spherical(r * M_PI / res, c * 2 * M_PI / res)), 1e-15);
            }
        EXPECT_EQ(GridVertexIndex(0, 3, res), 0u);
        EXPECT_EQ(GridVertexIndex(res, 3, res), n - 1);
    }
}

TEST(EquiangularGrid, CornerLists)
{
    struct Case
    {
        size_t column, row;
        std::vector<int> expected;
    };
    for (const Case& c : std::vector<Case>{{3, 0, {0, 1, 4}}, {0, 3, {13, 9, 10}}, {1, 1, {2, 3, 7, 6}}, {0, 0, {0, 2, 1}}})
        EXPECT_EQ(CellCornerIndices(c.column, c.row, 4), c.expected) << c.column << "," << c.row;

    struct SetCase
    {
        size_t cell;
        std::vector<size_t> expected;
    };
    for (const SetCase& c : std::vector<SetCase>{{15, {12, 9, 13}}, {5, {2, 3, 7, 6}}, {3, {0, 1, 4}}})
    {
        const CellCornerSet s = CellCorners(c.cell, 4);
        ASSERT_EQ(s.count, c.expected.size());
        for (size_t l = 0; l < s.count; l++) EXPECT_EQ(s.vertex[l], c.expected[l]) << c.cell;
    }
    // Both lists hold the same corners in the same cyclic order.
    const size_t res = 8;
    for (size_t k = 0; k < res * res; k++)
    {
        const std::vector<int> a = CellCornerIndices(k % res, k / res, res);
        const CellCornerSet b = CellCorners(k, res);
        ASSERT_EQ(a.size(), b.count);
        const size_t shift = (k / res == res - 1) ? 1 : 0;
        for (size_t l = 0; l < b.count; l++) EXPECT_EQ((size_t)a[(l + shift) % b.count], b.vertex[l]);
    }
}

TEST(EquiangularGrid, AreasSumToTheSphere)
{
    for (size_t res : {2, 4, 8, 64, 256, 2048})
    {
        double cells = 0;
        for (size_t j = 0; j < res; j++) cells += CellArea(j * res, res) * res;
        EXPECT_NEAR(cells, 4 * M_PI, 1e-12) << res;
        // Every cell's area reaches each of its corners once.
        double divisors = 3 * GridVertexArea(0, res) + 3 * GridVertexArea(res * (res - 1) + 1, res);
        for (size_t r = 1; r < res; r++) divisors += 4 * GridVertexArea(1 + res * (r - 1), res) * res;
        EXPECT_NEAR(divisors, 2 * 3 * CellArea(0, res) * res + 4 * (4 * M_PI - 2 * CellArea(0, res) * res), 1e-11);
    }
}

TEST(EquiangularGrid, PolygonAreaIsTheFlatCornerPolygon)
{
    EXPECT_NEAR(CellArea(0, 4), 0.4601, 5e-5);
    EXPECT_NEAR(CellPolygonArea(0, 0, 4), 0.2897, 5e-5);
    EXPECT_NEAR(CellArea(0, 8), 0.05978, 5e-6);
    EXPECT_NEAR(CellPolygonArea(0, 0, 8), 0.05296, 5e-6);
    // The corner polygons are planar (triangles, isosceles trapezoids): a fan of
    // triangles gives the same area, and every column of a row the same.
    for (size_t res : {4, 16, 128})
        for (size_t j = 0; j < res; j++)
        {
            const std::vector<int> c = CellCornerIndices(0, j, res);
            double fan = 0;
            for (size_t l = 1; l + 1 < c.size(); l++)
            {
                const P a = GridVertexPosition((size_t)c[0], res), b = GridVertexPosition((size_t)c[l], res),
                        d = GridVertexPosition((size_t)c[l + 1], res);
                fan += P::Length(P::CrossProduct(b - a, d - a)) / 2;
            }
            EXPECT_NEAR(CellPolygonArea(0, j, res), fan, 1e-15 * (1 + fan));
            EXPECT_NEAR(CellPolygonArea(res - 1, j, res), fan, 1e-14 * fan);
            EXPECT_LT(CellPolygonArea(0, j, res), CellArea(j * res, res));
        }
}

TEST(EquiangularGrid, FramesAndStencils)
{
    const size_t res = 16;
    for (size_t j = 0; j < res; j++)
    {
        for (size_t i = 0; i < res; i++)
        {
            const CellFrame f = CellCenterFrame(i, j, res);
            const P c = Spherical((j + 0.5) * M_PI / res, (i + 0.5) * 2 * M_PI / res);
            EXPECT_NEAR(P::Dot(f.ePhi, f.eTheta), 0, 1e-15);
            EXPECT_NEAR(P::Dot(f.ePhi, c), 0, 1e-15);
            EXPECT_NEAR(P::Dot(f.eTheta, c), 0, 1e-15);
            EXPECT_NEAR(P::Length(f.ePhi), 1, 1e-15);
            EXPECT_NEAR(P::Length(f.eTheta), 1, 1e-15);
            // eTheta points south, ePhi east.
            EXPECT_LT(f.eTheta[1], 0);
        }
        const CellFrame wrapped = CellCenterFrame((size_t)-1, j, res), last = CellCenterFrame(res - 1, j, res);
        EXPECT_EQ(wrapped.ePhi, last.ePhi);

        const GradientStencil s = CellGradientStencil(j, res);
        double sumPhi = 0, sumTheta = 0;
        for (const auto& w : s.weight) sumPhi += w.first, sumTheta += w.second;
        EXPECT_NEAR(sumPhi, 0, 1e-10);
        EXPECT_NEAR(sumTheta, 0, 1e-10);
        if (j == 0 || j == res - 1)
        {
            EXPECT_EQ(s.weight[3], std::make_pair(0.0, 0.0));
        }
    }
}

TEST(GridVertexField, SetFromCellsMatchesTheScatter)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (size_t res : {2, 4, 16, 64})
    {
        std::vector<double> cells(res * res);
        std::vector<P> vcells(res * res);
        for (auto& c : cells) c = u(rng);
        for (auto& c : vcells) c = P(u(rng), u(rng), u(rng));

        GridVertexField<double> f;
        f.SetFromCells(cells.data(), res);
        ASSERT_EQ(f.res, res);
        ASSERT_EQ(f.values.size(), GridVertexCount(res));
        const std::vector<double> ref = ScatterReference(cells, res);
        for (size_t v = 0; v < ref.size(); v++) EXPECT_EQ(f.values[v], ref[v]) << res << " " << v;

        // The poles hold the plain mean of their bands.
        double north = 0, south = 0;
        for (size_t i = 0; i < res; i++) north += cells[i], south += cells[res * (res - 1) + i];
        EXPECT_NEAR(f.values[0], north / res, 1e-14);
        EXPECT_NEAR(f.values.back(), south / res, 1e-14);

        GridVertexField<P> g;
        g.SetFromCells(vcells.data(), res);
        const std::vector<P> vref = ScatterReference(vcells, res);
        for (size_t v = 0; v < vref.size(); v++) EXPECT_EQ(g.values[v], vref[v]) << res << " " << v;
    }

    // A constant array gives the constant everywhere; earlier values are discarded.
    for (size_t res : {4, 32, 256})
    {
        GridVertexField<double> f;
        f.values.assign(3, 9.0);
        std::vector<double> cells(res * res, 2.5);
        f.SetFromCells(cells.data(), res);
        for (double v : f.values) EXPECT_NEAR(v, 2.5, 1e-13);
        GridVertexField<P> g;
        std::vector<P> vcells(res * res, P(1, -2, 3));
        g.SetFromCells(vcells.data(), res);
        for (const P& v : g.values) EXPECT_LT(MaxDiff(v, P(1, -2, 3)), 1e-13);
    }
}

TEST(GridVertexField, SetFromCellsIsIndependentOfThreadCount)
{
    const size_t res = 128;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> cells(res * res);
    for (auto& c : cells) c = u(rng);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    GridVertexField<double> one;
    one.SetFromCells(cells.data(), res);
    omp_set_num_threads(7);
    GridVertexField<double> several;
    several.SetFromCells(cells.data(), res);
    omp_set_num_threads(saved);
    EXPECT_EQ(one.values, several.values);
}

TEST(GridVertexField, CellGradients)
{
    // Constant field: zero gradient.
    {
        const size_t res = 32;
        GridVertexField<double> f;
        std::vector<double> cells(res * res, 4.0);
        f.SetFromCells(cells.data(), res);
        std::vector<P> g(res * res, P(9, 9, 9));
        f.CellGradients(g.data());
        for (const P& v : g) EXPECT_LT(P::Length(v), 1e-12);
    }
    // f = y and f = x sampled exactly at the grid vertices: the tangential gradient
    // at the cell centre is e - (e.c) c, and the error falls at second order.
    for (int axis : {1, 0})
    {
        double previous = 0;
        for (size_t res : {8, 16, 32, 64, 128, 256})
        {
            GridVertexField<double> f;
            f.res = res;
            f.values.resize(GridVertexCount(res));
            for (size_t v = 0; v < f.values.size(); v++) f.values[v] = GridVertexPosition(v, res)[axis];
            std::vector<P> g(res * res);
            f.CellGradients(g.data());
            double error = 0;
            for (size_t j = 0; j < res; j++)
                for (size_t i = 0; i < res; i++)
                {
                    const P c = Spherical((j + 0.5) * M_PI / res, (i + 0.5) * 2 * M_PI / res);
                    P e;
                    e[axis] = 1;
                    const P exact = e - c * P::Dot(e, c);
                    const P& got = g[i + res * j];
                    EXPECT_NEAR(P::Dot(got, c), 0, 1e-12);  // tangent
                    error = std::max(error, P::Length(got - exact));
                }
            if (previous > 0)
            {
                const double order = std::log2(previous / error);
                EXPECT_GT(order, 1.9) << "axis " << axis << " res " << res << " error " << error;
            }
            previous = error;
        }
    }
}

TEST(GridVertexField, Sample)
{
    const size_t res = 16;
    // Values that are linear in (ring, column) reproduce the bilinear coordinates.
    GridVertexField<P> f;
    f.res = res;
    f.values.resize(GridVertexCount(res));
    for (size_t r = 1; r < res; r++)
        for (size_t c = 0; c < res; c++) f.values[GridVertexIndex(r, c, res)] = P((double)r, (double)c, 1);
    f.values[0] = P(0, -5, 1);
    f.values.back() = P((double)res, 5, 1);

    // Grid vertices return their own value.
    for (size_t v = 0; v < f.values.size(); v++)
        EXPECT_LT(MaxDiff(f.Sample(GridVertexPosition(v, res)), f.values[v]), 1e-12) << v;

    // Inside a quad the result is bilinear in theta and phi.
    const double theta = 5.3 * M_PI / res, phi = 3.6 * 2 * M_PI / res;
    EXPECT_LT(MaxDiff(f.Sample(Spherical(theta, phi)), P(5.3, 3.6, 1)), 1e-12);

    // Poles and beyond.
    EXPECT_EQ(f.Sample(P(0, 1, 0)), f.values[0]);
    EXPECT_EQ(f.Sample(P(0.3, 1.5, 0.2)), f.values[0]);
    EXPECT_EQ(f.Sample(P(0.2, -1, 0.1)), f.values.back());
    EXPECT_EQ(f.Sample(P(0, -7, 0)), f.values.back());

    // Just below longitude 0 (small negative z): between columns res - 1 and 0.
    const P s = f.Sample(Spherical(5 * M_PI / res, -0.25 * 2 * M_PI / res));
    EXPECT_NEAR(s[0], 5, 1e-12);
    EXPECT_NEAR(s[1], 0.25 * (res - 1) + 0.75 * 0, 1e-12);  // t = 0.75 past column res - 1

    // Near the north pole the pole value blends with the ring on the meridian.
    const P n = f.Sample(Spherical(0.5 * M_PI / res, 2.0 * 2 * M_PI / res));
    EXPECT_LT(MaxDiff(n, (f.values[0] + P(1, 2, 1)) * 0.5), 1e-12);

    // Non-finite points and empty fields sample zero.
    EXPECT_EQ(f.Sample(P(NAN, 0, 0)), P());
    EXPECT_EQ(f.Sample(P(0, INFINITY, 0)), P());
    EXPECT_EQ(f.Sample(P(0, NAN, 1)), P());
    GridVertexField<P> empty;
    EXPECT_EQ(empty.Sample(P(0, 1, 0)), P());
}
