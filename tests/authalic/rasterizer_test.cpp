// Rasterisation of per-face values into equiangular grid cells: conservation,
// exact coverage, the seam and the poles, splitting, and thread independence.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "authalic/Rasterizer.h"
#include "support/MeshFixtures.h"

namespace
{
using P = Point3D<double>;
const double kEpsilon = 1e-16;

P Spherical(double theta, double phi)
{
    return P(std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta));
}

std::vector<double> Rasterize(const fixtures::Mesh& m, const std::vector<double>& w, int res)
{
    EquiangularGrid g;
    g.Resize(res);
    for (int k = 0; k < res * res; k++) g.values[k] = 123.0;  // must be overwritten
    RasterizeFaceValues(m.vertices, m.polygons, w, g, kEpsilon);
    return std::vector<double>(g.values, g.values + (size_t)res * res);
}

// Sum of cell value times the planar area that divided it.
double Total(const std::vector<double>& cells, int res)
{
    double total = 0;
    for (int j = 0; j < res; j++)
    {
        const double a = CellPolygonArea(0, j, res);
        for (int i = 0; i < res; i++) total += cells[(size_t)(i + res * j)] * a;
    }
    return total;
}

fixtures::Mesh Rotated(fixtures::Mesh m, std::mt19937& rng)
{
    fixtures::RandomlyRotate(m, rng, true);
    return m;
}

std::vector<double> RandomValues(size_t n, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(0.1, 2.0);
    std::vector<double> w(n);
    for (double& x : w) x = u(rng);
    return w;
}

// The cube's quads pushed to the sphere: faces of four corners.
fixtures::Mesh SphericalCube()
{
    fixtures::Mesh m = fixtures::Cube();
    for (P& v : m.vertices)
    {
        v -= P(0.5, 0.5, 0.5);
        v /= P::Length(v);
    }
    return m;
}

// Mesh whose vertices are exactly the grid vertices and whose faces are the cells'
// corner polygons (triangles at the poles, quads elsewhere).
fixtures::Mesh GridMesh(int res)
{
    fixtures::Mesh m;
    m.vertices.resize(GridVertexCount(res));
    for (size_t v = 0; v < m.vertices.size(); v++) m.vertices[v] = GridVertexPosition(v, (size_t)res);
    for (int j = 0; j < res; j++)
        for (int i = 0; i < res; i++) m.polygons.push_back(CellCornerIndices(i, j, res));
    return m;
}

ClipPolygon Piece(std::initializer_list<P> points, double value)
{
    ClipPolygon p;
    for (const P& q : points) p.Append(q);
    p.value = value;
    return p;
}
}  // namespace

TEST(Rasterizer, ConservesTheTotal)
{
    std::mt19937 rng(11);
    struct Case
    {
        const char* name;
        fixtures::Mesh mesh;
    };
    std::vector<Case> cases;
    // Axis-aligned meshes put vertices exactly on z = 0, on meridians, on the
    // equator and at both poles.
    cases.push_back({"octahedron", fixtures::Octahedron()});
    cases.push_back({"axis-aligned octasphere 3", fixtures::Icosphere(3, false)});
    cases.push_back({"axis-aligned icosphere 2", fixtures::Icosphere(2)});
    cases.push_back({"uv sphere", fixtures::UVSphere(7, 8)});
    cases.push_back({"spherical cube (quads)", SphericalCube()});
    for (int r = 0; r < 3; r++) cases.push_back({"rotated icosphere 3", Rotated(fixtures::Icosphere(3), rng)});
    cases.push_back({"rotated octasphere 2", Rotated(fixtures::Icosphere(2, false), rng)});
    cases.push_back({"rotated spherical cube", Rotated(SphericalCube(), rng)});

    for (const Case& c : cases)
        for (int res : {4, 8, 16, 64, 256})
        {
            const std::vector<double> w = RandomValues(c.mesh.polygons.size(), rng);
            const double expected = std::accumulate(w.begin(), w.end(), 0.0);
            const std::vector<double> cells = Rasterize(c.mesh, w, res);
            for (double v : cells)
            {
                ASSERT_TRUE(std::isfinite(v));
                ASSERT_GE(v, 0.0);
            }
            EXPECT_NEAR(Total(cells, res), expected, 1e-13 * expected) << c.name << " res " << res;
        }
}

TEST(Rasterizer, MeshOfCellPolygonsGivesUnitDensity)
{
    // Faces that are exactly the cells' corner polygons, valued by their planar
    // area: every cell must come out as 1, with nothing leaking to neighbours.
    for (int res : {4, 8, 32})
    {
        const fixtures::Mesh m = GridMesh(res);
        std::vector<double> w(m.polygons.size());
        for (int j = 0; j < res; j++)
            for (int i = 0; i < res; i++) w[(size_t)(i + res * j)] = CellPolygonArea(i, j, res);
        const std::vector<double> cells = Rasterize(m, w, res);
        for (int k = 0; k < res * res; k++) EXPECT_NEAR(cells[(size_t)k], 1.0, 1e-12) << res << " cell " << k;

        // The same through the UV sphere's triangles, whose vertices are grid vertices.
        const fixtures::Mesh uv = fixtures::UVSphere(res - 1, res);
        std::vector<double> a(uv.polygons.size());
        for (size_t f = 0; f < a.size(); f++)
        {
            const auto& t = uv.polygons[f];
            const P &p0 = uv.vertices[(size_t)t[0]], &p1 = uv.vertices[(size_t)t[1]], &p2 = uv.vertices[(size_t)t[2]];
            a[f] = P::Length(P::CrossProduct(p1 - p0, p2 - p0)) / 2;
        }
        const std::vector<double> uvCells = Rasterize(uv, a, res);
        for (int k = 0; k < res * res; k++) EXPECT_NEAR(uvCells[(size_t)k], 1.0, 1e-12) << res << " uv cell " << k;
    }
}

TEST(Rasterizer, SinglePieces)
{
    const int res = 16;
    const double cellT = M_PI / res, cellP = 2 * M_PI / res;
    auto run = [&](const ClipPolygon& piece) {
        EquiangularGrid g;
        g.Resize(res);
        EXPECT_TRUE(RasterizePolygon(piece, g, kEpsilon));
        return std::vector<double>(g.values, g.values + res * res);
    };
    auto nonzeroCells = [&](const std::vector<double>& cells) {
        std::vector<int> k;
        for (int i = 0; i < res * res; i++)
            if (cells[(size_t)i] != 0) k.push_back(i);
        return k;
    };

    // A small triangle inside cell (5, 7) adds its whole value there.
    {
        const auto cells = run(Piece({Spherical(7.2 * cellT, 5.2 * cellP), Spherical(7.3 * cellT, 5.8 * cellP),
                                      Spherical(7.9 * cellT, 5.5 * cellP)},
                                     2.0));
        EXPECT_EQ(nonzeroCells(cells), std::vector<int>{5 + res * 7});
        EXPECT_EQ(cells[5 + res * 7], 2.0);
    }
    // Straddling longitude 0 (x > 0, z changing sign): columns res - 1 and 0 only.
    {
        const auto cells = run(Piece({Spherical(7.2 * cellT, -0.4 * cellP), Spherical(7.3 * cellT, 0.3 * cellP),
                                      Spherical(7.9 * cellT, 0.1 * cellP)},
                                     1.0));
        EXPECT_EQ(nonzeroCells(cells), (std::vector<int>{res * 7, res - 1 + res * 7}));
        EXPECT_NEAR(cells[res * 7] + cells[res - 1 + res * 7], 1.0, 1e-15);
    }
    // A triangle around the north pole within row 0 reaches row 0 of every column.
    {
        const double t = 0.5 * cellT;
        const auto cells = run(Piece({Spherical(t, 0.1), Spherical(t, 0.1 + 2 * M_PI / 3), Spherical(t, 0.1 + 4 * M_PI / 3)}, 1.0));
        double sum = 0;
        for (int i = 0; i < res; i++)
        {
            EXPECT_GT(cells[(size_t)i], 0.0) << i;
            sum += cells[(size_t)i];
        }
        EXPECT_NEAR(sum, 1.0, 1e-14);
        EXPECT_EQ(nonzeroCells(cells).size(), (size_t)res);
    }
    // A piece with one corner exactly at the north pole.
    {
        const auto cells = run(Piece({P(0, 1, 0), Spherical(1.5 * cellT, 2.2 * cellP), Spherical(1.5 * cellT, 3.7 * cellP)}, 1.0));
        double sum = 0;
        for (int k : nonzeroCells(cells))
        {
            EXPECT_TRUE(k % res == 2 || k % res == 3) << k;
            EXPECT_LT(k / res, 2);
            sum += cells[(size_t)k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-14);
    }
    // All points within epsilon of z = 0: the whole face goes to longitudes pi..2pi.
    {
        const auto cells = run(Piece({P(1, 0, 0), P(0, 1, 1e-17), P(-1, 0, -1e-17)}, 1.0));
        double sum = 0;
        for (int k : nonzeroCells(cells))
        {
            EXPECT_GE(k % res, res / 2) << k;
            sum += cells[(size_t)k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-14);
    }
    // Two corners on z = 0 and the third at z > 0: not cut, longitudes 0..pi only.
    {
        const auto cells = run(Piece({Spherical(0.3, 0), Spherical(2.5, M_PI), Spherical(1.0, 1.0)}, 1.0));
        double sum = 0;
        for (int k : nonzeroCells(cells))
        {
            EXPECT_LT(k % res, res / 2) << k;
            sum += cells[(size_t)k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-14);
    }
    // A piece at the south pole.
    {
        const auto cells = run(Piece({P(0, -1, 0), Spherical(M_PI - 0.5 * cellT, 0.3 * cellP),
                                      Spherical(M_PI - 0.5 * cellT, 0.7 * cellP)},
                                     1.0));
        EXPECT_EQ(nonzeroCells(cells), std::vector<int>{res * (res - 1)});
    }
}

TEST(Rasterizer, ColumnEdgeCases)
{
    const int res = 8;
    EquiangularGrid g;
    g.Resize(res);
    // A piece without points returns at once, whatever value it claims.
    ClipPolygon empty;
    empty.value = 5.0;
    EXPECT_TRUE(RasterizeColumn(3, empty, g, kEpsilon));
    EXPECT_TRUE(RasterizeColumn(-1, empty, g, kEpsilon));
    for (int k = 0; k < res * res; k++) EXPECT_EQ(g.values[k], 0.0);
    // A degenerate piece sitting on the north pole lands in row 0 across the pole.
    EXPECT_TRUE(RasterizeColumn(1, Piece({P(0, 1, 0), P(0, 1, 0), P(0, 1, 0)}, 2.0), g, kEpsilon));
    EXPECT_EQ(g(1 + res / 2, 0), 2.0);
    // Negative columns count from the end.
    const double cellT = M_PI / res, cellP = 2 * M_PI / res;
    EXPECT_TRUE(RasterizeColumn(-1, Piece({Spherical(2.2 * cellT, 7.2 * cellP), Spherical(2.2 * cellT, 7.8 * cellP),
                                           Spherical(2.7 * cellT, 7.5 * cellP)},
                                          1.0),
                                g, kEpsilon));
    EXPECT_EQ(g(7, 2), 1.0);

    // An empty output grid receives nothing.
    EquiangularGrid none;
    EXPECT_TRUE(RasterizeColumn(0, Piece({P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)}, 1.0), none, kEpsilon));
    EXPECT_TRUE(RasterizePolygon(Piece({P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)}, 1.0), none, kEpsilon));
    const fixtures::Mesh m = fixtures::Octahedron();
    RasterizeFaceValues(m.vertices, m.polygons, std::vector<double>(8, 1.0), none, kEpsilon);
    EXPECT_EQ(none.values, nullptr);
}

TEST(ClipPolygon, Split)
{
    const P n(0, 0, 1);
    // A triangle crossing the plane: the value is shared by planar area, and the cut
    // points lie on the plane and on the unit sphere.
    {
        const ClipPolygon p = Piece({Spherical(1.0, -0.5), Spherical(1.2, 0.7), Spherical(1.6, 0.1)}, 3.0);
        ClipPolygon neg, pos;
        ASSERT_TRUE(p.Split(n, 0, neg, pos, kEpsilon));
        EXPECT_EQ(neg.count + pos.count, 3u + 4u);
        EXPECT_NEAR(pos.value, 3.0 * pos.Area() / (pos.Area() + neg.Area()), 1e-15);
        EXPECT_NEAR(neg.value + pos.value, 3.0, 1e-15);
        for (size_t i = 0; i < pos.count; i++) EXPECT_GE(pos.point[i][2], -1e-16);
        for (size_t i = 0; i < neg.count; i++) EXPECT_LE(neg.point[i][2], 1e-16);
        for (size_t i = 0; i < pos.count; i++) EXPECT_NEAR(P::Length(pos.point[i]), 1.0, 1e-15);
    }
    // Two parts of zero planar area keep half the value each.
    {
        const ClipPolygon p = Piece({P(1, 0, -1), P(1, 0, 0), P(1, 0, 1)}, 4.0);
        ClipPolygon neg, pos;
        ASSERT_TRUE(p.Split(n, 0, neg, pos, kEpsilon));
        EXPECT_EQ(neg.value, 2.0);
        EXPECT_EQ(pos.value, 2.0);
    }
    // Entirely on one side, or on the plane: copied whole (on the plane: negative).
    {
        const ClipPolygon p = Piece({P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)}, 1.5);
        ClipPolygon neg, pos;
        ASSERT_TRUE(p.Split(n, 0, neg, pos, kEpsilon));
        EXPECT_EQ(neg.count, 0u);
        EXPECT_EQ(pos.count, 3u);
        EXPECT_EQ(pos.value, 1.5);
        const ClipPolygon flat = Piece({P(1, 0, 0), P(0, 1, 0), P(-1, 0, 0)}, 1.5);
        ClipPolygon neg2, pos2;
        ASSERT_TRUE(flat.Split(n, 0, neg2, pos2, kEpsilon));
        EXPECT_EQ(neg2.count, 3u);
        EXPECT_EQ(pos2.count, 0u);
        EXPECT_EQ(neg2.value, 1.5);
    }
    // A piece that would outgrow the capacity is refused, never written past it.
    {
        ClipPolygon zigzag;
        for (size_t i = 0; i < ClipPolygon::Capacity; i++)
            ASSERT_TRUE(zigzag.Append(Spherical(1.0 + 0.01 * i, (i % 2 ? 0.1 : -0.1))));
        EXPECT_FALSE(zigzag.Append(P(1, 0, 0)));
        EXPECT_EQ(zigzag.count, ClipPolygon::Capacity);
        zigzag.value = 1;
        ClipPolygon neg, pos;
        EXPECT_FALSE(zigzag.Split(n, 0, neg, pos, kEpsilon));
        EXPECT_LE(neg.count, ClipPolygon::Capacity);
        EXPECT_LE(pos.count, ClipPolygon::Capacity);
        EquiangularGrid g;
        g.Resize(8);
        EXPECT_FALSE(RasterizePolygon(zigzag, g, kEpsilon));
    }
}

TEST(Rasterizer, PolygonsShareByTriangleArea)
{
    // A quad rasterises like its triangles valued w * A_e / S.
    const int res = 16;
    const double ct = M_PI / res, cp = 2 * M_PI / res;
    fixtures::Mesh m;
    m.vertices = {Spherical(3.1 * ct, 1.2 * cp), Spherical(3.2 * ct, 4.9 * cp), Spherical(6.7 * ct, 4.4 * cp),
                  Spherical(6.2 * ct, 0.7 * cp), Spherical(9.5 * ct, 2.0 * cp)};
    m.polygons = {{0, 1, 2, 3}, {3, 2, 4}};
    const std::vector<double> w = {2.0, 0.5};
    const std::vector<double> cells = Rasterize(m, w, res);

    const P& a = m.vertices[0];
    const P& b = m.vertices[1];
    const P& c = m.vertices[2];
    const P& d = m.vertices[3];
    // The minimum-area split of the quad, and the areas of its triangles.
    auto area = [](const P& p, const P& q, const P& r) { return P::Length(P::CrossProduct(q - p, r - p)) / 2; };
    const double splitA = area(a, b, c) + area(c, d, a), splitB = area(a, b, d) + area(d, b, c);
    std::vector<std::vector<P>> tris =
        splitA > splitB ? std::vector<std::vector<P>>{{a, b, d}, {d, b, c}} : std::vector<std::vector<P>>{{a, b, c}, {c, d, a}};
    const double S = area(tris[0][0], tris[0][1], tris[0][2]) + area(tris[1][0], tris[1][1], tris[1][2]);
    fixtures::Mesh split;
    split.vertices = {tris[0][0], tris[0][1], tris[0][2], tris[1][0], tris[1][1], tris[1][2], d, c, m.vertices[4]};
    split.polygons = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
    const std::vector<double> sw = {w[0] * area(tris[0][0], tris[0][1], tris[0][2]) / S,
                                    w[0] * area(tris[1][0], tris[1][1], tris[1][2]) / S, w[1]};
    const std::vector<double> ref = Rasterize(split, sw, res);
    for (int k = 0; k < res * res; k++) EXPECT_NEAR(cells[(size_t)k], ref[(size_t)k], 1e-12) << k;
    EXPECT_NEAR(Total(cells, res), 2.5, 1e-14);

    // A hexagon (dynamic-programme triangulation) conserves its value too.
    fixtures::Mesh hex;
    for (int i = 0; i < 6; i++) hex.vertices.push_back(Spherical(1.2 + 0.4 * std::cos(i * M_PI / 3), 2.0 + 0.5 * std::sin(i * M_PI / 3)));
    hex.polygons = {{0, 1, 2, 3, 4, 5}};
    EXPECT_NEAR(Total(Rasterize(hex, {3.0}, 64), 64), 3.0, 1e-14);

    // Degenerate polygons: a flat quad (all corners equal) keeps its value; faces of
    // fewer than three corners add nothing.
    fixtures::Mesh flat;
    flat.vertices = {Spherical(1, 1), Spherical(1, 1), Spherical(1, 1), Spherical(1, 1), Spherical(2, 2), Spherical(2, 3)};
    flat.polygons = {{0, 1, 2, 3}, {4, 5}};
    EXPECT_NEAR(Total(Rasterize(flat, {1.0, 7.0}, 16), 16), 1.0, 1e-14);
}

TEST(Rasterizer, ResultDoesNotDependOnThreadCountOrTimingAndKeepsNoState)
{
    std::mt19937 rng(7);
    const fixtures::Mesh m = Rotated(fixtures::Icosphere(4), rng);
    const std::vector<double> w = RandomValues(m.polygons.size(), rng);
    const int saved = omp_get_max_threads();

    // At res 16 every cell sums about twenty faces, so a regrouping of the sums by
    // thread would show in the last bits.
    for (int res : {16, 64})
    {
        omp_set_num_threads(1);
        const std::vector<double> one = Rasterize(m, w, res);
        omp_set_num_threads(6);
        const std::vector<double> six = Rasterize(m, w, res);
        const std::vector<double> sixAgain = Rasterize(m, w, res);
        const std::vector<double> other = Rasterize(m, w, res / 2);  // the kept records change size
        const std::vector<double> sixOnceMore = Rasterize(m, w, res);
        omp_set_num_threads(3);
        const std::vector<double> three = Rasterize(m, w, res);
        omp_set_num_threads(16);
        const std::vector<double> sixteen = Rasterize(m, w, res);
        omp_set_num_threads(saved);

        // Bit-identical for every thread count, also after calls at other resolutions.
        EXPECT_EQ(six, one) << res;
        EXPECT_EQ(six, sixAgain) << res;
        EXPECT_EQ(six, sixOnceMore) << res;
        EXPECT_EQ(three, one) << res;
        EXPECT_EQ(sixteen, one) << res;
        const double expected = std::accumulate(w.begin(), w.end(), 0.0);
        EXPECT_NEAR(Total(other, res / 2), expected, 1e-13 * expected);
    }
}

TEST(Rasterizer, MeshPathMatchesPieceByPiece)
{
    // The whole-mesh rasterisation (tabulated planes, private records, any thread
    // count) must give bit for bit what the piece functions give face by face in
    // face order, adding into one grid.
    std::mt19937 rng(9);
    const fixtures::Mesh m = Rotated(fixtures::Icosphere(3, false), rng);
    const std::vector<double> w = RandomValues(m.polygons.size(), rng);
    for (int res : {8, 64})
    {
        EquiangularGrid g;
        g.Resize(res);
        for (size_t f = 0; f < m.polygons.size(); f++)
        {
            const auto& t = m.polygons[f];
            ASSERT_TRUE(RasterizePolygon(Piece({m.vertices[(size_t)t[0]], m.vertices[(size_t)t[1]], m.vertices[(size_t)t[2]]}, w[f]),
                                         g, kEpsilon));
        }
        const int saved = omp_get_max_threads();
        for (int threads : {1, 4, 7})
        {
            omp_set_num_threads(threads);
            const std::vector<double> cells = Rasterize(m, w, res);
            omp_set_num_threads(saved);
            for (int j = 0; j < res; j++)
            {
                const double scale = 1.0 / CellPolygonArea(0, j, res);
                for (int i = 0; i < res; i++)
                    EXPECT_EQ(cells[(size_t)(i + res * j)], g(i, j) * scale) << res << " " << threads << " " << i << "," << j;
            }
        }
    }
}

TEST(Rasterizer, NonFinitePositionsDoNotHang)
{
    fixtures::Mesh m = fixtures::Icosphere(1);
    m.vertices[0] = P(NAN, NAN, NAN);
    m.vertices[1] = P(INFINITY, 0, 0);
    const std::vector<double> w(m.polygons.size(), 1.0);
    const std::vector<double> cells = Rasterize(m, w, 16);
    EXPECT_EQ(cells.size(), 256u);
}
