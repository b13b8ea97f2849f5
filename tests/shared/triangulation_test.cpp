#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "shared/PolygonTriangulator.h"

namespace
{
typedef Point3D<double> P;
typedef std::vector<TriangleIndex> Triangles;

Triangles Triangulate(const std::vector<P>& polygon)
{
    PolygonTriangulator t;
    Triangles out;
    t.Triangulate(polygon, out);
    return out;
}

double TotalMeasure(const std::vector<P>& polygon, const Triangles& triangles)
{
    double sum = 0;
    for (const TriangleIndex& t : triangles)
        sum += P::Length(P::CrossProduct(polygon[t[0]] - polygon[t[2]], polygon[t[1]] - polygon[t[2]]));
    return sum;
}

// A triangle written from its smallest index, keeping its cyclic order.
TriangleIndex Canonical(const TriangleIndex& t)
{
    int k = 0;
    for (int i = 1; i < 3; i++)
        if (t[i] < t[k]) k = i;
    return TriangleIndex(t[k], t[(k + 1) % 3], t[(k + 2) % 3]);
}

std::set<std::vector<int>> AsSet(const Triangles& triangles)
{
    std::set<std::vector<int>> s;
    for (const TriangleIndex& t : triangles)
    {
        TriangleIndex c = Canonical(t);
        s.insert({c[0], c[1], c[2]});
    }
    return s;
}

// The triangles form a triangulation of the n-gon that keeps its orientation:
// n - 2 triangles, each in increasing cyclic order, every polygon edge used once
// in its own direction and every other edge used once in each direction.
void ExpectValidTriangulation(size_t n, const Triangles& triangles)
{
    ASSERT_EQ(triangles.size(), n - 2);
    std::map<std::pair<int, int>, int> directed;
    for (const TriangleIndex& t : triangles)
    {
        const TriangleIndex c = Canonical(t);
        ASSERT_GE(c[0], 0);
        ASSERT_LT(c[0], c[1]) << "orientation";
        ASSERT_LT(c[1], c[2]) << "orientation";
        ASSERT_LT(c[2], (int)n);
        for (int k = 0; k < 3; k++) directed[{t[k], t[(k + 1) % 3]}]++;
    }
    for (const auto& [edge, count] : directed)
    {
        EXPECT_EQ(count, 1);
        const bool boundary = (edge.first + 1) % (int)n == edge.second;
        if (!boundary)
        {
            EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << edge.first << "-" << edge.second;
        }
    }
    for (int i = 0; i < (int)n; i++) EXPECT_EQ(directed.count({i, (i + 1) % (int)n}), 1u);
}

// Every triangulation of the polygon by diagonals: the chain i..j (in polygon
// order) closed by the edge (i, j) is split by an apex k strictly between.
void Enumerate(int i, int j, Triangles& current, const std::function<void()>& done)
{
    if (j - i < 2)
    {
        done();
        return;
    }
    for (int k = i + 1; k < j; k++)
    {
        current.push_back(TriangleIndex(i, k, j));
        Enumerate(i, k, current, [&]() { Enumerate(k, j, current, done); });
        current.pop_back();
    }
}
}  // namespace

TEST(PolygonTriangulator, FixedCases)
{
    const struct
    {
        const char* name;
        std::vector<P> polygon;
        Triangles expected;
    } cases[] = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}},
        {"square: A wins the tie", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 3, 0}}},
        {"reflex quadrilateral", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.6, 0.4, 0}}, {{0, 1, 3}, {3, 1, 2}}},
        {"non-planar quadrilateral", {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}}, {{0, 1, 3}, {3, 1, 2}}},
        {"L-shaped hexagon",
         {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}},
         {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}}},
        {"two corners", {{0, 0, 0}, {1, 0, 0}}, {}},
        {"one corner", {{0, 0, 0}}, {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases)
    {
        PolygonTriangulator t;
        Triangles out(7, TriangleIndex(9, 9, 9));  // stale contents must go
        t.Triangulate(c.polygon, out);
        EXPECT_EQ(out, c.expected) << c.name;
    }
    // The L-hexagon's triangles cover it exactly: total true area 3.
    const std::vector<P> hexagon = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    EXPECT_DOUBLE_EQ(TotalMeasure(hexagon, Triangulate(hexagon)) / 2, 3.0);
}

// Random non-planar polygons of 5 to 8 corners against every triangulation.
TEST(PolygonTriangulator, MatchesBruteForceOnRandomPolygons)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> u(-1, 1);
    int unique = 0;
    for (int n = 5; n <= 8; n++)
        for (int trial = 0; trial < 60; trial++)
        {
            std::vector<P> polygon(n);
            for (int i = 0; i < n; i++)
            {
                const double angle = 2 * M_PI * i / n;
                // Round-ish, but bumpy and far from planar.
                polygon[i] = P(std::cos(angle) + 0.4 * u(rng), std::sin(angle) + 0.4 * u(rng), 0.8 * u(rng));
            }
            double best = std::numeric_limits<double>::infinity(), second = best;
            Triangles bestTriangles, current;
            Enumerate(0, n - 1, current, [&]() {
                const double total = TotalMeasure(polygon, current);
                if (total < best)
                {
                    second = best;
                    best = total;
                    bestTriangles = current;
                }
                else if (total < second)
                    second = total;
            });
            const Triangles result = Triangulate(polygon);
            ExpectValidTriangulation(n, result);
            EXPECT_NEAR(TotalMeasure(polygon, result), best, 1e-12 * best) << "n=" << n << " trial " << trial;
            if (second - best > 1e-9 * best)
            {
                unique++;
                EXPECT_EQ(AsSet(result), AsSet(bestTriangles)) << "n=" << n << " trial " << trial;
            }
        }
    EXPECT_GT(unique, 200);  // the comparison of triangles really ran
}

// Collinear and coincident corners make every piece measure zero; every
// sub-polygon must still be solved once, not once per use.
TEST(PolygonTriangulator, DegeneratePolygonsFinish)
{
    for (int n : {30, 40})
    {
        std::vector<P> collinear(n), coincident(n, P(0.5, -2, 3)), mixed(n);
        for (int i = 0; i < n; i++)
        {
            collinear[i] = P(i, 2.0 * i, -i);
            mixed[i] = i < n / 2 ? P(i, 0, 0) : P(n / 2, 0, 0);
        }
        for (const std::vector<P>* polygon : {&collinear, &coincident, &mixed})
        {
            const Triangles result = Triangulate(*polygon);
            ExpectValidTriangulation(n, result);
            EXPECT_EQ(TotalMeasure(*polygon, result), 0.0);
        }
    }
}

// Totals above the largest float (corners near 1e20, pieces near 1e40) are still
// minimised: the search starts from +infinity, not from a single-precision bound.
TEST(PolygonTriangulator, HugeCoordinatesTriangulateLikeSmallOnes)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {5, 7})
        for (int trial = 0; trial < 5; trial++)
        {
            std::vector<P> polygon(n), huge(n);
            for (int i = 0; i < n; i++)
            {
                const double angle = 2 * M_PI * i / n;
                polygon[i] = P(std::cos(angle) + 0.3 * u(rng), std::sin(angle) + 0.3 * u(rng), 0.5 * u(rng));
                huge[i] = polygon[i] * 0x1p66;  // a power of two: every measure scales exactly
            }
            const Triangles expected = Triangulate(polygon), result = Triangulate(huge);
            ASSERT_GT(TotalMeasure(huge, result), 1e40);
            ExpectValidTriangulation(n, result);
            EXPECT_EQ(result, expected) << "n=" << n << " trial " << trial;
        }
}

TEST(PolygonTriangulator, LargerPlanarPolygonCoversItsArea)
{
    // A star-shaped planar 24-gon: the minimum is a triangulation by inner diagonals.
    const int n = 24;
    std::vector<P> polygon(n);
    double area = 0;
    for (int i = 0; i < n; i++)
    {
        const double r = i % 2 ? 1.0 : 0.8, angle = 2 * M_PI * i / n;
        polygon[i] = P(r * std::cos(angle), r * std::sin(angle), 0);
    }
    for (int i = 0; i < n; i++) area += P::CrossProduct(polygon[i], polygon[(i + 1) % n])[2] / 2;
    const Triangles result = Triangulate(polygon);
    ExpectValidTriangulation(n, result);
    EXPECT_NEAR(TotalMeasure(polygon, result) / 2, area, 1e-12);
    for (const TriangleIndex& t : result)  // none folded over: all face +z
        EXPECT_GT(P::CrossProduct(polygon[t[1]] - polygon[t[0]], polygon[t[2]] - polygon[t[0]])[2], 0);
}

TEST(PolygonTriangulator, ReuseGivesTheSameResultsAsFreshTriangulators)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<std::vector<P>> polygons;
    for (int n : {6, 3, 5, 8, 4, 7})
    {
        std::vector<P> p(n);
        for (P& x : p) x = P(u(rng), u(rng), u(rng));
        polygons.push_back(p);
    }
    PolygonTriangulator shared;
    for (const std::vector<P>& p : polygons)
    {
        Triangles reused;
        shared.Triangulate(p, reused);
        EXPECT_EQ(reused, Triangulate(p));
    }
}

TEST(PolygonTriangulator, NaNCornersLeaveZeroTriangles)
{
    const double nan = std::nan("");
    const std::vector<P> polygon = {{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}, {nan, 2, 0}, {0, 1, 0}};
    EXPECT_EQ(Triangulate(polygon), Triangles(3, TriangleIndex(0, 0, 0)));
}
