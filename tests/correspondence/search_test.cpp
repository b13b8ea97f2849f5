// The nearest-triangle search: closest points on triangles, the cell of a query,
// the search against brute force over all triangles, triangulation of polygons and
// whole correspondences between meshes.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "correspondence/CorrespondenceFixtures.h"
#include "correspondence/MeshCorrespondence.h"
#include "shared/PolygonTriangulator.h"

using namespace correspondence_fixtures;
typedef Point3D<double> P;

namespace
{
void ExpectPoint(const P& a, const P& b, double tol = 1e-15)
{
    EXPECT_NEAR(a[0], b[0], tol);
    EXPECT_NEAR(a[1], b[1], tol);
    EXPECT_NEAR(a[2], b[2], tol);
}
}  // namespace

TEST(ClosestPointOnTriangle, HandComputedCases)
{
    const double sliver = 1e-9;
    // Beside the sliver p = (0.3, 1, 0) projects onto its edge CA at this share of C.
    const double along = (0.15 + sliver) / (0.25 + sliver * sliver);
    struct Case
    {
        const char* name;
        P A, B, C, p;
        P m;          // the nearest point
        double w[3];  // its weights where they are unique (else NAN)
    } cases[] = {
        {"inside", P(1, 1, 0), P(2, 1, 0), P(1, 2, 0), P(1.25, 1.25, 1), P(1.25, 1.25, 0), {0.5, 0.25, 0.25}},
        {"beyond AB", P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0.5, -1, 0), P(0.5, 0, 0), {0.5, 0.5, 0}},
        {"beyond BC", P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(2, 2, 0), P(0.5, 0.5, 0), {0, 0.5, 0.5}},
        {"before A", P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(-1, -1, 0), P(0, 0, 0), {1, 0, 0}},
        {"past B", P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(3, -1, 0), P(1, 0, 0), {0, 1, 0}},
        {"beyond CA", P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(-1, 0.25, 0), P(0, 0.25, 0), {0.75, 0, 0.25}},
        {"at a corner", P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, 0), P(0, 0, 0), {1, 0, 0}},
        // Obtuse at B: p lies beyond AB (past B) and beyond BC, and is nearest to the inside of BC.
        {"beyond two edges", P(0, 0, 0), P(10, 0, 0), P(11, 1, 0), P(10.9, -0.1, 0), P(10.4, 0.4, 0), {0, 0.6, 0.4}},
        // Collinear corners: the nearest point of the longest edge AC.
        {"collinear", P(0, 0, 0), P(1, 1, 1), P(2, 2, 2), P(5, 0, 0), P(5.0 / 3, 5.0 / 3, 5.0 / 3), {NAN, NAN, NAN}},
        {"collinear, past an end", P(0, 0, 0), P(1, 1, 1), P(2, 2, 2), P(3, 3, 4), P(2, 2, 2), {0, 0, 1}},
        {"coincident corners", P(1, 1, 1), P(1, 1, 1), P(0, 2, 0), P(0, 3, 0), P(0, 2, 0), {0, 0, 1}},
        {"one point", P(1, 2, 3), P(1, 2, 3), P(1, 2, 3), P(0, 0, 0), P(1, 2, 3), {NAN, NAN, NAN}},
        {"sliver, above its face", P(0, 0, 0), P(1, 0, 0), P(0.5, sliver, 0), P(0.5, sliver / 2, 1), P(0.5, sliver / 2, 0),
         {0.25, 0.25, 0.5}},
        {"sliver, beside it", P(0, 0, 0), P(1, 0, 0), P(0.5, sliver, 0), P(0.3, 1, 0), P(0.5 * along, sliver * along, 0),
         {1 - along, 0, along}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        P m;
        double w[3];
        ClosestPointOnTriangle(c.A, c.B, c.C, c.p, m, w);
        ExpectPoint(m, c.m, 1e-12);
        EXPECT_NEAR(P::SquareNorm(m - c.p), P::SquareNorm(c.m - c.p), 1e-12);
        for (int i = 0; i < 3; i++)
        {
            ASSERT_TRUE(std::isfinite(w[i]));
            EXPECT_GE(w[i], 0);
            if (!std::isnan(c.w[i]))
            {
                EXPECT_NEAR(w[i], c.w[i], 1e-12) << "weight " << i;
            }
        }
        EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-15);
        ExpectPoint(c.A * w[0] + c.B * w[1] + c.C * w[2], m, 1e-12);
    }
}

TEST(ClosestPointOnTriangle, MatchesBruteForceOnRandomTriangles)
{
    // Triangles of every shape: random corners, and thin ones with a corner pulled
    // towards the opposite edge.
    std::mt19937 rng(11);
    std::normal_distribution<double> n;
    for (int i = 0; i < 20000; i++)
    {
        P A(n(rng), n(rng), n(rng)), B(n(rng), n(rng), n(rng)), C(n(rng), n(rng), n(rng));
        if (i % 4 == 3)
        {
            const double t = std::uniform_real_distribution<double>(0, 1)(rng);
            C = A * (1 - t) + B * t + (C - A) * std::pow(10.0, -2.0 - (i % 7));
        }
        const P p(2 * n(rng), 2 * n(rng), 2 * n(rng));
        P m;
        double w[3];
        ClosestPointOnTriangle(A, B, C, p, m, w);
        const double best = BruteForceClosest(A, B, C, p);
        ASSERT_NEAR(P::SquareNorm(m - p), best, 1e-12 * (1 + best)) << "triangle " << i;
        ExpectPoint(A * w[0] + B * w[1] + C * w[2], m, 1e-12);
        EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-12);
        for (int k = 0; k < 3; k++) EXPECT_GE(w[k], 0);
    }
}

TEST(QueryCell, PolesSeamAndRounding)
{
    const int res = 256;
    struct Case
    {
        P q;
        int column, row;
    } cases[] = {
        {P(0, -1, 0), 0, res - 1},                 // south pole
        {P(0, 1, 0), 0, 0},                        // north pole
        {P(0.001, 1 - 1e-6, 0.001), 0, 0},      // within 2^-19 of the north pole
        {P(1, 0, -1e-17), res - 1, res / 2},       // azimuth rounds to 2 pi
        {P(1, 0, 0), 0, res / 2},                  // on the seam
        {P(-1, 0, 0), res / 2, res / 2},           // azimuth pi
        {P(-1, 0, -1e-17), res / 2, res / 2},      // just below pi: arctan gives -0, minus pi
        {P(0, 0, 1), res / 4, res / 2},            // x = 0
        {P(0, 0, -1), 3 * res / 4, res / 2},
        {P(0, 0.5, 0), 0, 0},                      // x = z = 0 is a pole at unit length
        // Off the sphere the point is taken at unit length.
        {P(0, 2, 0), 0, 0},
        {P(0, -0.5, 0), 0, res - 1},
        {P(2, 0, -2e-17), res - 1, res / 2},
        {P(0.1, 1.5, 0.1), res / 8, 7},  // colatitude 0.0940
        {P(-0.1, -1.5, 0.1), 3 * res / 8, res - 8},
    };
    for (const auto& c : cases)
    {
        int column, row;
        QueryCell(c.q, res, column, row);
        EXPECT_EQ(column, c.column) << c.q[0] << " " << c.q[1] << " " << c.q[2];
        EXPECT_EQ(row, c.row) << c.q[0] << " " << c.q[1] << " " << c.q[2];
    }
    // Against atan2 and arccos away from cell boundaries.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 20000; i++)
    {
        const double phi = 2 * M_PI * u(rng), theta = std::acos(1 - 2 * u(rng));
        const double c = phi * res / (2 * M_PI), r = theta * res / M_PI;
        if (std::fabs(c - std::round(c)) < 1e-9 || std::fabs(r - std::round(r)) < 1e-9 || std::sin(theta) < 1e-5) continue;
        for (double scale : {1.0, 2.0, 0.5, 1.02})
        {
            int column, row;
            QueryCell(SpherePoint(phi, theta) * scale, res, column, row);
            EXPECT_EQ(column, (int)std::floor(c));
            EXPECT_EQ(row, (int)std::floor(r));
        }
    }
}

namespace
{
// A target mesh and the points to locate on it.
struct SearchCase
{
    std::string name;
    fixtures::Mesh target;
    std::vector<P> queries;
    bool folded;  // the map leaves cells empty
};

std::vector<P> Scaled(std::vector<P> points, double s)
{
    for (P& p : points) p *= s;
    return points;
}

// Random points of the sphere, the poles and points within 2^-19 of them, points on
// cell boundaries (the seam, meridians and row circles) and the target's own vertices.
std::vector<P> Queries(const fixtures::Mesh& target, unsigned seed)
{
    const int res = 256;
    std::vector<P> q = {P(0, 1, 0), P(0, -1, 0), P(1e-6, 1 - 1e-12, 0), P(0, -1 + 1e-12, -1.5e-6), P(1, 0, 0),
                        P(-1, 0, 0), P(1, 0, -1e-17), P(0, 0, 1), P(0, 0, -1)};
    std::mt19937 rng(seed);
    std::normal_distribution<double> n;
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 400; i++)
    {
        const P p(n(rng), n(rng), n(rng));
        q.push_back(p / P::Length(p));
    }
    for (int i = 0; i < 100; i++)
    {
        const double theta = M_PI * u(rng), phi = 2 * M_PI * u(rng);
        // Every other one also on the boundaries of a grid of 32.
        auto line = [&]() { const int k = (int)(rng() % res); return i % 2 ? k - k % 8 : k; };
        q.push_back(SpherePoint(2 * M_PI * line() / res, theta));
        q.push_back(SpherePoint(phi, M_PI * line() / res));
        q.push_back(SpherePoint(2 * M_PI * line() / res, M_PI * line() / res));
    }
    for (size_t v = 0; v < target.vertices.size(); v += 5) q.push_back(target.vertices[v]);
    return q;
}

fixtures::Mesh Scaled(fixtures::Mesh m, double s)
{
    m.vertices = Scaled(m.vertices, s);
    return m;
}

std::vector<SearchCase> SearchCases()
{
    std::vector<SearchCase> cases;
    auto add = [&](const std::string& name, const fixtures::Mesh& target, std::vector<P> extra, unsigned seed,
                   bool folded = false) {
        std::vector<P> q = Queries(target, seed);
        q.insert(q.end(), extra.begin(), extra.end());
        cases.push_back({name, target, q, folded});
    };
    const fixtures::Mesh ico4 = fixtures::Icosphere(4);
    fixtures::Mesh rotated = ico4;
    Rotate(rotated, 9);
    add("icosphere pair", ico4, fixtures::Icosphere(3).vertices, 1);
    add("rotated pair", rotated, ico4.vertices, 2);
    add("UV sphere", fixtures::UVSphere(60, 120), rotated.vertices, 3);
    add("octahedron", fixtures::Octahedron(), {}, 4);
    add("icosahedron", fixtures::Icosphere(0), {}, 5);

    // Conformal maps of a limbed shape: small crowded caps where the limbs were.
    const fixtures::Mesh limbed = ConformalMap(LimbedShape(fixtures::Icosphere(4), 3), 15);
    fixtures::Mesh turned = limbed;
    Rotate(turned, 6);
    add("limbed map", limbed, turned.vertices, 6);
    add("icosphere against a limbed map", fixtures::Icosphere(3), limbed.vertices, 7);
    add("limbed map against itself", limbed, limbed.vertices, 8);

    // Sphere positions off unit length: both meshes scaled, and radial noise.
    add("scaled by 2", Scaled(ico4, 2), Scaled(rotated.vertices, 2), 9);
    add("scaled by 0.5, queries by 2", Scaled(ico4, 0.5), Scaled(Queries(ico4, 10), 2), 10);
    {
        fixtures::Mesh noisy = ico4;
        std::mt19937 rng(12);
        std::normal_distribution<double> n;
        for (P& v : noisy.vertices) v *= 1 + 0.02 * n(rng);
        std::vector<P> q = Queries(ico4, 13);
        for (P& p : q) p *= 1 + 0.02 * n(rng);
        add("radial noise of 2%", noisy, q, 14);
    }
    {
        // Zero-area triangles: a vertex on another (two corners at one point) and a
        // vertex at the middle of the chord between two of its neighbours (collinear).
        fixtures::Mesh m = fixtures::Icosphere(3);
        const std::vector<int>& f = m.polygons[17];
        m.vertices[(size_t)f[0]] = m.vertices[(size_t)f[1]];
        const std::vector<int>& g = m.polygons[200];
        m.vertices[(size_t)g[0]] = (m.vertices[(size_t)g[1]] + m.vertices[(size_t)g[2]]) / 2.0;
        add("degenerate triangles", m, {m.vertices[(size_t)f[0]] * 1.01, m.vertices[(size_t)g[0]]}, 15);
    }
    {
        fixtures::Mesh m = fixtures::Icosphere(2);
        const size_t faces = m.polygons.size();
        for (size_t f = 0; f < faces; f++) m.polygons.push_back(m.polygons[f]);
        add("every face twice", m, {}, 16);
    }
    {
        // A folded icosahedron: vertex 0 takes the place of vertex 8, whose antipode 11
        // is a neighbour of 0, so the edge (0, 11) joins antipodal positions.
        fixtures::Mesh m = fixtures::Icosphere(0);
        m.vertices[0] = m.vertices[8];
        add("antipodal edge", m, {}, 17, true);
    }
    return cases;
}

// The search index over the target, as the correspondence builds it.
struct Index
{
    SphericalGeometry::Mesh<double> mesh;
    std::vector<TriangleIndex> triangles;
    CellLists lists;

    Index(const fixtures::Mesh& m, int res)
    {
        mesh = ToSphericalMesh(m);
        triangles = TriangulatePolygons(mesh.vertices, mesh);
        SphericalGridPartition partition;
        partition.set(mesh.vertices, triangles, mesh.weights, res);
        lists.set(partition, mesh.vertices, triangles);
    }
};

// The found point, rebuilt from the weights, is as near as the nearest point of any
// triangle (by brute force); the weights are a convex combination.
void ExpectNearest(const P& q, const BarycentricPoint& b, const std::vector<P>& positions,
                   const std::vector<TriangleIndex>& triangles)
{
    ASSERT_GE(b.triangle, 0);
    ASSERT_LT((size_t)b.triangle, triangles.size());
    const TriangleIndex& t = triangles[(size_t)b.triangle];
    const P m = positions[(size_t)t[0]] * b.weights[0] + positions[(size_t)t[1]] * b.weights[1] +
                positions[(size_t)t[2]] * b.weights[2];
    double best = INFINITY;
    for (const TriangleIndex& s : triangles)
        best = std::min(best, BruteForceClosest(positions[(size_t)s[0]], positions[(size_t)s[1]], positions[(size_t)s[2]], q));
    EXPECT_NEAR(P::SquareNorm(m - q), best, 1e-13 * (1 + P::SquareNorm(q))) << q[0] << " " << q[1] << " " << q[2];
    EXPECT_NEAR(b.weights[0] + b.weights[1] + b.weights[2], 1.0, 1e-12);
    for (int k = 0; k < 3; k++) EXPECT_GE(b.weights[k], 0);
}
}  // namespace

TEST(FindClosestTriangle, AgreesWithBruteForceOverAllTriangles)
{
    // At the coarse grid most triangles lie within a row and are searched through the
    // cells around the query's own; at 256 the coarse meshes' triangles are wider.
    for (const int res : {256, 32})
    for (const SearchCase& c : SearchCases())
    {
        SCOPED_TRACE(c.name + " at res " + std::to_string(res));
        const Index index(c.target, res);
        for (const P& q : c.queries)
        {
            BarycentricPoint b = {-1, {0, 0, 0}};
            if (!FindClosestTriangle(q, index.mesh.vertices, index.triangles, index.lists, res, b))
            {
                ASSERT_TRUE(c.folded);
                int column, row;
                QueryCell(q, res, column, row);
                ASSERT_EQ(index.lists.begin(column * res + row), index.lists.end(column * res + row));
                EXPECT_EQ(b.triangle, -1);
                continue;
            }
            ExpectNearest(q, b, index.mesh.vertices, index.triangles);
            if (HasFailure()) return;
        }
    }
}

TEST(CellLists, OnlyPiecesInsideTheGridAreFiled)
{
    // The folded icosahedron's antipodal edge has no arc: its cut points must still be
    // finite and every filed piece lie in the grid with corners.
    fixtures::Mesh m = fixtures::Icosphere(0);
    m.vertices[0] = m.vertices[8];
    const SphericalGeometry::Mesh<double> mesh = ToSphericalMesh(m);
    const std::vector<TriangleIndex> triangles = TriangulatePolygons(mesh.vertices, mesh);
    size_t t;
    int a, b;
    ASSERT_TRUE(FindAntipodalEdge(mesh.vertices, triangles, t, a, b));
    EXPECT_EQ(std::min(a, b), 0);
    EXPECT_EQ(std::max(a, b), 11);
    EXPECT_FALSE(FindAntipodalEdge(fixtures::Icosphere(0).vertices, triangles, t, a, b));

    SphericalGridPartition partition;
    partition.set(mesh.vertices, triangles, mesh.weights, 256);
    for (const P& v : partition.vertices) ASSERT_TRUE(std::isfinite(P::Length(v)));
    // Hand-made pieces outside the grid or without corners are left out of the lists.
    size_t inside = 0;
    for (const FacePiece& p : partition.pieces)
        inside += !p.corners.empty() && p.column >= 0 && p.column < 256 && p.row >= 0 && p.row < 256;
    FacePiece outside;
    outside.corners = {0, 1, 2};
    outside.face = 3;
    for (int cr : {-1, 256})
    {
        outside.column = cr, outside.row = 5;
        partition.pieces.push_back(outside);
        outside.column = 5, outside.row = cr;
        partition.pieces.push_back(outside);
    }
    FacePiece empty;
    empty.face = 4, empty.column = empty.row = 7;
    partition.pieces.push_back(empty);
    CellLists lists;
    lists.set(partition, mesh.vertices, triangles);
    EXPECT_EQ(lists.faces.size(), inside);
    EXPECT_EQ(lists.start.back(), (int)inside);
}

TEST(TriangulatePolygons, EqualsANewTriangulatorPerPolygon)
{
    // Triangles, quads, a pentagon, a non-planar hexagon and polygons too small to cut.
    SphericalGeometry::Mesh<double> mesh;
    std::mt19937 rng(3);
    std::normal_distribution<double> n;
    for (int i = 0; i < 40; i++) mesh.vertices.push_back(P(n(rng), n(rng), n(rng)));
    mesh.polygons = {{0, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 10, 11}, {12, 13, 14, 15, 16, 17}, {18, 19}, {}, {20, 21, 22, 23},
                     {24, 25, 26, 27, 28, 29, 30, 31}, {32}, {33, 34, 35}};
    const std::vector<TriangleIndex> got = TriangulatePolygons(mesh.vertices, mesh);
    std::vector<TriangleIndex> expected;
    for (const auto& poly : mesh.polygons)
    {
        PolygonTriangulator fresh;
        std::vector<P> corners;
        for (int v : poly) corners.push_back(mesh.vertices[v]);
        std::vector<TriangleIndex> local;
        fresh.Triangulate(corners, local);
        for (const auto& t : local) expected.push_back(TriangleIndex(poly[t[0]], poly[t[1]], poly[t[2]]));
    }
    ASSERT_EQ(got.size(), 1u + 2 + 3 + 4 + 2 + 6 + 1);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(got[i] == expected[i]) << "triangle " << i;

    SphericalGeometry::Mesh<double> empty;
    EXPECT_TRUE(TriangulatePolygons(empty.vertices, empty).empty());
}

namespace
{
// Every vertex must land on a triangle that has it as a corner, with weight 1 there.
void ExpectIdentity(const MeshCorrespondence& c, int d, const SphericalGeometry::Mesh<double>& mesh)
{
    ASSERT_EQ(c.maps[d].size(), mesh.vertices.size());
    for (size_t v = 0; v < mesh.vertices.size(); v++)
    {
        const BarycentricPoint& b = c.maps[d][v];
        const TriangleIndex& t = c.triangles[1 - d][b.triangle];
        int corner = -1;
        for (int k = 0; k < 3; k++)
            if (t[k] == (int)v) corner = k;
        ASSERT_GE(corner, 0) << "vertex " << v;
        for (int k = 0; k < 3; k++) EXPECT_NEAR(b.weights[k], k == corner ? 1.0 : 0.0, 1e-12) << "vertex " << v;
    }
}
}  // namespace

TEST(MeshCorrespondence, AMeshAgainstItselfMapsEveryVertexOntoItself)
{
    fixtures::Mesh rotated = fixtures::UVSphere(20, 37);
    Rotate(rotated, 4);
    const std::vector<fixtures::Mesh> meshes = {fixtures::Icosphere(4), fixtures::UVSphere(40, 64), rotated,
                                                fixtures::Octahedron()};
    for (const fixtures::Mesh& m : meshes)
    {
        const SphericalGeometry::Mesh<double> mesh = ToSphericalMesh(m);
        MeshCorrespondence c;
        c.set(mesh, m.vertices, mesh, m.vertices, 256);
        EXPECT_EQ(c.res, 256);
        ExpectIdentity(c, 0, mesh);
        ExpectIdentity(c, 1, mesh);
    }
}

TEST(MeshCorrespondence, DirectionsAndTriangleIndicesOfPolygonMeshes)
{
    // Source: the cube's quads on the sphere (12 triangles); target: an icosphere.
    fixtures::Mesh cube = fixtures::Cube();
    for (auto& v : cube.vertices) v = (v - P(0.5, 0.5, 0.5)) / P::Length(v - P(0.5, 0.5, 0.5));
    SphericalGeometry::Mesh<double> source = ToSphericalMesh(cube);
    fixtures::Mesh ico = fixtures::Icosphere(3);
    SphericalGeometry::Mesh<double> target = ToSphericalMesh(ico);
    MeshCorrespondence c;
    c.set(source, cube.vertices, target, ico.vertices, 256);
    ASSERT_EQ(c.triangles[0].size(), 12u);
    EXPECT_EQ(c.triangles[0], TriangulatePolygons(cube.vertices, source));
    ASSERT_EQ(c.maps[0].size(), cube.vertices.size());
    ASSERT_EQ(c.maps[1].size(), ico.vertices.size());
    EXPECT_EQ(c.vertices[0].size(), cube.vertices.size());
    // Each direction locates its vertices on the other mesh's triangles.
    for (int d = 0; d < 2; d++)
    {
        const auto& queries = d == 0 ? source.vertices : target.vertices;
        const auto& other = d == 0 ? target.vertices : source.vertices;
        for (size_t v = 0; v < queries.size(); v++)
        {
            const BarycentricPoint& b = c.maps[d][v];
            ASSERT_LT((size_t)b.triangle, c.triangles[1 - d].size());
            double best = INFINITY;
            for (const TriangleIndex& s : c.triangles[1 - d])
                best = std::min(best, BruteForceClosest(other[s[0]], other[s[1]], other[s[2]], queries[v]));
            const TriangleIndex& t = c.triangles[1 - d][b.triangle];
            const P m = other[t[0]] * b.weights[0] + other[t[1]] * b.weights[1] + other[t[2]] * b.weights[2];
            // Also where the cube's faces are far larger than a cell.
            EXPECT_NEAR(P::SquareNorm(m - queries[v]), best, 1e-13) << "direction " << d << " vertex " << v;
        }
    }
}

TEST(MeshCorrespondence, ResultsDoNotDependOnTheThreadCount)
{
    fixtures::Mesh a = fixtures::UVSphere(50, 90), b = fixtures::Icosphere(4);
    Rotate(b, 1);
    const SphericalGeometry::Mesh<double> ma = ToSphericalMesh(a), mb = ToSphericalMesh(b);
    MeshCorrespondence results[2];
    const int saved = omp_get_max_threads();
    for (int run = 0; run < 2; run++)
    {
        omp_set_num_threads(run == 0 ? 1 : 6);
        results[run].set(ma, a.vertices, mb, b.vertices, 256);
    }
    omp_set_num_threads(saved);
    for (int d = 0; d < 2; d++)
    {
        ASSERT_EQ(results[0].maps[d].size(), results[1].maps[d].size());
        for (size_t v = 0; v < results[0].maps[d].size(); v++)
        {
            const BarycentricPoint &x = results[0].maps[d][v], &y = results[1].maps[d][v];
            ASSERT_TRUE(x.triangle == y.triangle && x.weights[0] == y.weights[0] && x.weights[1] == y.weights[1] &&
                        x.weights[2] == y.weights[2])
                << "direction " << d << " vertex " << v;
        }
    }
}

TEST(MeshCorrespondence, SearchReportsTheFirstQueryInAnEmptyCell)
{
    // The target covers only the northern cap: southern queries find empty cells.
    fixtures::Mesh cap = fixtures::UVSphere(10, 32);
    std::vector<std::vector<int>> north;
    for (auto& p : cap.polygons)
        if (cap.vertices[p[0]][1] > 0.3 && cap.vertices[p[1]][1] > 0.3 && cap.vertices[p[2]][1] > 0.3) north.push_back(p);
    cap.polygons = north;
    const SphericalGeometry::Mesh<double> target = ToSphericalMesh(cap);
    const std::vector<TriangleIndex> triangles = TriangulatePolygons(target.vertices, target);
    SphericalGridPartition partition;
    partition.set(target.vertices, triangles, target.weights, 256);
    CellLists lists;
    lists.set(partition, target.vertices, triangles);
    const std::vector<P> queries = {P(0, 1, 0), P(0.1, 0.99, 0), P(0, -1, 0), P(1, 0, 0), P(0, -1, 0)};
    std::vector<BarycentricPoint> map;
    EXPECT_EQ(MeshCorrespondence::Search(queries, target.vertices, triangles, lists, 256, map), 2);
    EXPECT_EQ(MeshCorrespondence::Search({P(0, 1, 0)}, target.vertices, triangles, lists, 256, map), -1);
}
