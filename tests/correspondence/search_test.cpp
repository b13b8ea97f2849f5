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
    struct Case
    {
        P A, B, C, p;
        double w[3];
        P m;
    } cases[] = {
        {P(1, 1, 0), P(2, 1, 0), P(1, 2, 0), P(1.25, 1.25, 1), {0.5, 0.25, 0.25}, P(1.25, 1.25, 0)},  // inside
        {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0.5, -1, 0), {0.5, 0.5, 0}, P(0.5, 0, 0)},             // beyond AB
        {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(2, 2, 0), {0, 0.5, 0.5}, P(0.5, 0.5, 0)},              // beyond BC
        {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(-1, -1, 0), {1, 0, 0}, P(0, 0, 0)},                    // before A
        {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(3, -1, 0), {0, 1, 0}, P(1, 0, 0)},                     // past B
        {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(-1, 0.25, 0), {0.75, 0, 0.25}, P(0, 0.25, 0)},         // beyond CA
        {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, 0), {1, 0, 0}, P(0, 0, 0)},                      // at a corner
        {P(0, 0, 0), P(1, 1, 1), P(2, 2, 2), P(5, 0, 0), {0, 0, 0}, P(1, 1, 1)},                      // collinear
        {P(1, 1, 1), P(1, 1, 1), P(0, 2, 0), P(0, 0, 0), {0, 0, 0}, P(2.0 / 3, 4.0 / 3, 2.0 / 3)},    // coincident corners
    };
    for (const Case& c : cases)
    {
        P m;
        double w[3];
        ClosestPointOnTriangle(c.A, c.B, c.C, c.p, m, w);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(w[i], c.w[i], 1e-15) << "weight " << i;
        ExpectPoint(m, c.m);
    }
}

TEST(ClosestPointOnTriangle, MatchesBruteForceOnTrianglesWithoutObtuseAngles)
{
    // Without an obtuse angle every point beyond an edge is nearest to that edge (or
    // its ends), so the first deciding edge gives the exact nearest point.
    std::mt19937 rng(11);
    std::normal_distribution<double> n;
    int tested = 0;
    while (tested < 2000)
    {
        P A(n(rng), n(rng), n(rng)), B(n(rng), n(rng), n(rng)), C(n(rng), n(rng), n(rng));
        const double ab = P::SquareNorm(B - A), bc = P::SquareNorm(C - B), ca = P::SquareNorm(A - C);
        if (ab + bc < ca || bc + ca < ab || ca + ab < bc) continue;
        tested++;
        const P p(2 * n(rng), 2 * n(rng), 2 * n(rng));
        P m, truth;
        double w[3];
        ClosestPointOnTriangle(A, B, C, p, m, w);
        const double best = BruteForceClosest(A, B, C, p, &truth);
        EXPECT_NEAR(P::SquareNorm(m - p), best, 1e-12 * (1 + best));
        ExpectPoint(m, truth, 1e-10);
        ExpectPoint(A * w[0] + B * w[1] + C * w[2], m, 1e-12);
        EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-12);
    }
}

TEST(ClosestPointOnTriangle, APointBeyondTwoEdgesIsDecidedByTheFirst)
{
    // Obtuse at B: p lies beyond AB (past B) and beyond BC; AB decides, giving B,
    // although the nearest point lies inside the edge BC.
    const P A(0, 0, 0), B(2, 0, 0), C(3, 1, 0), p(3, -0.5, 0);
    P m;
    double w[3];
    ClosestPointOnTriangle(A, B, C, p, m, w);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 1);
    EXPECT_EQ(w[2], 0);
    ExpectPoint(m, B);
    EXPECT_LT(BruteForceClosest(A, B, C, p), P::SquareNorm(m - p));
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
        {P(0.0014142, 1 - 1e-6, 0.0014142), 0, 0},  // within 2^-19 of the north pole
        {P(1, 0, -1e-17), res - 1, res / 2},       // azimuth rounds to 2 pi
        {P(1, 0, 0), 0, res / 2},                  // on the seam
        {P(-1, 0, 0), res / 2, res / 2},           // azimuth pi
        {P(-1, 0, -1e-17), res / 2, res / 2},      // just below pi: arctan gives -0, minus pi
        {P(0, 0, 1), res / 4, res / 2},            // x = 0
        {P(0, 0, -1), 3 * res / 4, res / 2},
        {P(0, 0.5, 0), 0, res / 3},                // x = z = 0 off the poles: azimuth 0
        {P(0.1, 1.5, 0.1), res / 8, 0},            // off the sphere beyond a pole: no arccos
        {P(-0.1, -1.5, 0.1), 3 * res / 8, res - 1},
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
        int column, row;
        QueryCell(SpherePoint(phi, theta), res, column, row);
        EXPECT_EQ(column, (int)std::floor(c));
        EXPECT_EQ(row, (int)std::floor(r));
    }
}

namespace
{
struct SearchCase
{
    std::string name;
    fixtures::Mesh target;
};

std::vector<SearchCase> SearchCases()
{
    fixtures::Mesh rotated = fixtures::Icosphere(4);
    Rotate(rotated, 9);
    return {{"icosphere", fixtures::Icosphere(4)}, {"rotated icosphere", rotated}, {"UV sphere", fixtures::UVSphere(60, 120)}};
}
}  // namespace

TEST(FindClosestTriangle, AgreesWithBruteForceOverAllTriangles)
{
    const int res = 256;
    for (const SearchCase& c : SearchCases())
    {
        SCOPED_TRACE(c.name);
        const SphericalGeometry::Mesh<double> mesh = ToSphericalMesh(c.target);
        const std::vector<TriangleIndex> triangles = TriangulatePolygons(mesh.vertices, mesh);
        SphericalGridPartition partition;
        partition.set(mesh.vertices, triangles, mesh.weights, res);
        CellLists lists;
        lists.set(partition);

        // Random points on the sphere (the angles are taken from the coordinates as
        // they are, so a query far off the sphere is looked up in another cell), the
        // poles, points on the seam and the mesh's own vertices.
        std::vector<P> queries = {P(0, 1, 0), P(0, -1, 0), P(0, 1 - 1e-6, 0), P(1, 0, 0), P(-1, 0, 0), P(1, 0, -1e-17),
                                  P(0, 0, 1), P(0, 0, -1)};
        std::mt19937 rng(2);
        std::normal_distribution<double> n;
        for (int i = 0; i < 3000; i++)
        {
            P q(n(rng), n(rng), n(rng));
            queries.push_back(q / P::Length(q) * (1 + 1e-9 * n(rng)));
        }
        for (size_t v = 0; v < mesh.vertices.size(); v += 7) queries.push_back(mesh.vertices[v]);

        for (const P& q : queries)
        {
            BarycentricPoint b;
            ASSERT_TRUE(FindClosestTriangle(q, mesh.vertices, triangles, lists, res, b));
            ASSERT_GE(b.triangle, 0);
            ASSERT_LT((size_t)b.triangle, triangles.size());
            const TriangleIndex& t = triangles[b.triangle];
            const P m = mesh.vertices[t[0]] * b.weights[0] + mesh.vertices[t[1]] * b.weights[1] + mesh.vertices[t[2]] * b.weights[2];
            double best = INFINITY;
            for (const TriangleIndex& s : triangles)
                best = std::min(best, BruteForceClosest(mesh.vertices[s[0]], mesh.vertices[s[1]], mesh.vertices[s[2]], q));
            EXPECT_NEAR(P::SquareNorm(m - q), best, 1e-13) << q[0] << " " << q[1] << " " << q[2];
            EXPECT_NEAR(b.weights[0] + b.weights[1] + b.weights[2], 1.0, 1e-12);
            for (int k = 0; k < 3; k++) EXPECT_GE(b.weights[k], -1e-12);
            // The one-result form agrees.
            const BarycentricPoint same = FindClosestTriangle(q, mesh.vertices, triangles, lists, res);
            EXPECT_EQ(same.triangle, b.triangle);
        }
    }
}

TEST(FindClosestTriangle, AmongEqualDistancesTheFirstInTheCellListWins)
{
    // Every face is there twice (the copies at the end, so the cell lists hold them in
    // another order than the originals): both copies are at exactly the same distance.
    const int res = 64;
    fixtures::Mesh m = fixtures::Icosphere(2);
    const size_t faces = m.polygons.size();
    for (size_t f = 0; f < faces; f++) m.polygons.push_back(m.polygons[f]);
    const SphericalGeometry::Mesh<double> mesh = ToSphericalMesh(m);
    const std::vector<TriangleIndex> triangles = TriangulatePolygons(mesh.vertices, mesh);
    SphericalGridPartition partition;
    partition.set(mesh.vertices, triangles, mesh.weights, res);
    CellLists lists;
    lists.set(partition);
    int copiesFirst = 0;
    for (size_t f = 0; f < faces; f++)
    {
        const TriangleIndex& t = triangles[f];
        P q = mesh.vertices[t[0]] * 0.5 + mesh.vertices[t[1]] * 0.3 + mesh.vertices[t[2]] * 0.2;
        q = q / P::Length(q);
        int column, row;
        QueryCell(q, res, column, row);
        const int cell = column * res + row;
        int first = -1;
        for (const int* g = lists.begin(cell); g != lists.end(cell) && first < 0; g++)
            if (*g == (int)f || *g == (int)(f + faces)) first = *g;
        ASSERT_GE(first, 0) << "face " << f;
        copiesFirst += first != (int)f;
        EXPECT_EQ(FindClosestTriangle(q, mesh.vertices, triangles, lists, res).triangle, first) << "face " << f;
    }
    EXPECT_GT(copiesFirst, 0);  // the tie is not simply won by the lower index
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
            // The cube's faces are far larger than a cell: the nearest triangle in the
            // cell is the nearest of all only up to the cell's reach.
            EXPECT_LE(P::SquareNorm(m - queries[v]), best + (d == 0 ? 1e-13 : 0.05)) << "direction " << d << " vertex " << v;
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
    lists.set(partition);
    const std::vector<P> queries = {P(0, 1, 0), P(0.1, 0.99, 0), P(0, -1, 0), P(1, 0, 0), P(0, -1, 0)};
    std::vector<BarycentricPoint> map;
    EXPECT_EQ(MeshCorrespondence::Search(queries, target.vertices, triangles, lists, 256, map), 2);
    EXPECT_EQ(MeshCorrespondence::Search({P(0, 1, 0)}, target.vertices, triangles, lists, 256, map), -1);
}
