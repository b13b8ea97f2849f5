// The cell partition: piece labels and weights, shared cut vertices, the poles and
// the seam, and the cell lists against a brute-force overlap test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "correspondence/CorrespondenceFixtures.h"
#include "correspondence/MeshCorrespondence.h"
#include "correspondence/SphericalGridPartition.h"

using namespace correspondence_fixtures;
typedef Point3D<double> P;

namespace
{
SphericalGeometry::Mesh<double> MeshOf(const std::vector<P>& vertices, const std::vector<std::vector<int>>& polygons)
{
    fixtures::Mesh m;
    m.vertices = vertices;
    m.polygons = polygons;
    return ToSphericalMesh(m);
}

double Wrap(double phi)
{
    while (phi < 0) phi += 2 * M_PI;
    while (phi >= 2 * M_PI) phi -= 2 * M_PI;
    return phi;
}

// Angular distance of phi from the azimuth interval [lo, hi] (on the circle).
double AzimuthOutside(double phi, double lo, double hi)
{
    const double mid = (lo + hi) / 2, half = (hi - lo) / 2;
    double d = std::fabs(Wrap(phi - mid + M_PI) - M_PI);
    return d > half ? d - half : 0;
}

double LongestEdge(const std::vector<P>& v, const std::vector<int>& poly)
{
    double L = 0;
    for (size_t k = 0; k < poly.size(); k++)
    {
        const P a = v[poly[k]] / P::Length(v[poly[k]]), b = v[poly[(k + 1) % poly.size()]] / P::Length(v[poly[(k + 1) % poly.size()]]);
        L = std::max(L, P::Length(a - b));
    }
    return L;
}

// How far a great-circle edge of chord length L can stray in colatitude from its
// corners' range (and how far a cut vertex sits off its row circle) near colatitude theta.
double RowSlack(double L, double sinTheta) { return L * L / (4 * std::max(sinTheta, 1e-3)) + 1e-12; }
}  // namespace

TEST(Partition, TriangleInsideOneCellIsOnePieceWithTheFaceWeight)
{
    const int res = 64;
    const double phi = 2 * M_PI * 10.5 / res, theta = M_PI * 40.5 / res, h = 0.01;
    auto mesh = MeshOf({SpherePoint(phi - h, theta - h), SpherePoint(phi + h, theta - h), SpherePoint(phi, theta + h)},
                       {{0, 1, 2}});
    SphericalGridPartition partition;
    partition.set(mesh, res);
    ASSERT_EQ(partition.pieces.size(), 1u);
    const FacePiece& p = partition.pieces[0];
    EXPECT_EQ(p.column, 10);
    EXPECT_EQ(p.row, 40);
    EXPECT_EQ(p.face, 0);
    EXPECT_EQ(p.weight, mesh.weights[0]);
    EXPECT_EQ(p.corners, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(partition.vertices.size(), 3u);  // nothing was cut
}

TEST(Partition, FinishedPiecesFollowTheSwappingOrder)
{
    // Three faces, each inside its own cell: taking piece i out moves the last entry
    // into its slot, so the finished pieces come out as faces 1, 2, 0.
    const int res = 64;
    std::vector<P> v;
    std::vector<std::vector<int>> polys;
    for (int f = 0; f < 3; f++)
    {
        const double phi = 2 * M_PI * (5.5 + 10 * f) / res, theta = M_PI * 20.5 / res, h = 0.01;
        v.push_back(SpherePoint(phi - h, theta - h));
        v.push_back(SpherePoint(phi + h, theta - h));
        v.push_back(SpherePoint(phi, theta + h));
        polys.push_back({3 * f, 3 * f + 1, 3 * f + 2});
    }
    SphericalGridPartition partition;
    partition.set(MeshOf(v, polys), res);
    ASSERT_EQ(partition.pieces.size(), 3u);
    EXPECT_EQ(partition.pieces[0].face, 1);
    EXPECT_EQ(partition.pieces[1].face, 2);
    EXPECT_EQ(partition.pieces[2].face, 0);
    EXPECT_EQ(partition.pieces[0].column, 15);
}

TEST(Partition, CutVerticesOnASharedEdgeAreSharedAcrossTheSeamAndAMeridian)
{
    // Two triangles sharing the edge (0, 1), which crosses z = 0 and the meridian of
    // column 1 at res 16; each triangle spans both.
    const int res = 16;
    auto mesh = MeshOf({SpherePoint(-0.2, 1.2), SpherePoint(0.5, 1.3), SpherePoint(0.45, 1.6), SpherePoint(-0.1, 0.9)},
                       {{0, 1, 2}, {1, 0, 3}});
    SphericalGridPartition partition;
    partition.set(mesh, res);

    std::set<int> cutsOf[2];
    std::set<std::pair<int, int>> cellsOf[2];
    for (const FacePiece& p : partition.pieces)
    {
        for (int c : p.corners)
            if (c >= 4) cutsOf[p.face].insert(c);
        cellsOf[p.face].insert({p.column, p.row});
    }
    // Both triangles have pieces on both sides of z = 0 (columns 15 and 0) and of the meridian (columns 0 and 1).
    for (int f = 0; f < 2; f++)
    {
        std::set<int> columns;
        for (auto& c : cellsOf[f]) columns.insert(c.first);
        EXPECT_TRUE(columns.count(res - 1) && columns.count(0) && columns.count(1)) << "face " << f;
    }
    // Every cut vertex on the shared edge's great circle is used by the pieces of both faces.
    const P n = P::CrossProduct(partition.vertices[0], partition.vertices[1]);
    int onSharedEdge = 0;
    for (int c : cutsOf[0])
        if (std::fabs(P::Dot(n, partition.vertices[c])) < 1e-12)
        {
            onSharedEdge++;
            EXPECT_TRUE(cutsOf[1].count(c)) << "cut vertex " << c;
        }
    EXPECT_GE(onSharedEdge, 2);  // the seam and the meridian
    // No crossing was cut twice: the cut vertices are distinct points.
    for (size_t a = 4; a < partition.vertices.size(); a++)
        for (size_t b = a + 1; b < partition.vertices.size(); b++)
            EXPECT_GT(P::Length(partition.vertices[a] - partition.vertices[b]), 1e-9);
}

TEST(Partition, SouthPoleAndTheSeamFromBelowEndInTheLastRowAndColumn)
{
    const int res = 64;
    {
        auto mesh = MeshOf({P(0, -1, 0), SpherePoint(1.0, M_PI - 0.02), SpherePoint(1.02, M_PI - 0.02)}, {{0, 2, 1}});
        SphericalGridPartition partition;
        partition.set(mesh, res);
        ASSERT_FALSE(partition.pieces.empty());
        for (const FacePiece& p : partition.pieces) EXPECT_EQ(p.row, res - 1);
    }
    {
        // A corner at azimuth 0 on z = 0, the others just below azimuth 2 pi.
        auto mesh = MeshOf({SpherePoint(0, 1.5), SpherePoint(2 * M_PI - 0.02, 1.5), SpherePoint(2 * M_PI - 0.01, 1.52)},
                           {{0, 1, 2}});
        mesh.vertices[0][2] = 0;
        SphericalGridPartition partition;
        partition.set(mesh, res);
        ASSERT_FALSE(partition.pieces.empty());
        for (const FacePiece& p : partition.pieces) EXPECT_EQ(p.column, res - 1);
    }
}

TEST(Partition, AFaceWhollyOnTheNorthPoleIsFiledInsideTheGrid)
{
    // Colatitude range [0, 0]: ceil(0) - 1 would give row -1, outside the grid (and
    // filed at column * res - 1, another column's cell or before the first list).
    const int res = 64;
    auto mesh = MeshOf({P(0, 1, 0), P(0, 1, 0), P(0, 1, 0), SpherePoint(0.1, 0.05)}, {{0, 1, 2}, {0, 3, 1}});
    SphericalGridPartition partition;
    partition.set(mesh, res);
    bool sawDegenerate = false;
    for (const FacePiece& p : partition.pieces)
    {
        EXPECT_GE(p.row, 0);
        EXPECT_LT(p.row, res);
        EXPECT_GE(p.column, 0);
        EXPECT_LT(p.column, res);
        if (p.face == 0)
        {
            sawDegenerate = true;
            EXPECT_EQ(p.row, 0);
        }
    }
    EXPECT_TRUE(sawDegenerate);
    CellLists lists;
    lists.set(partition);
    EXPECT_EQ(lists.faces.size(), partition.pieces.size());
}

TEST(Partition, ATriangleAroundAPoleCoversThePoleRowOfEveryColumn)
{
    // The pole lies inside the face: the cuts of the seam and the meridians meet at
    // cut vertices on the pole, which must not widen any piece to all azimuths.
    for (int south = 0; south < 2; south++)
    {
        const int res = 64;
        const double theta = south ? M_PI - 0.1 : 0.1;
        std::vector<P> v = {SpherePoint(0.3, theta), SpherePoint(2.4, theta), SpherePoint(4.5, theta)};
        auto mesh = MeshOf(v, {south ? std::vector<int>{0, 2, 1} : std::vector<int>{0, 1, 2}});
        SphericalGridPartition partition;
        partition.set(mesh, res);
        std::set<int> poleColumns;
        double sum = 0;
        for (const FacePiece& p : partition.pieces)
        {
            ASSERT_GE(p.column, 0);
            ASSERT_LT(p.column, res);
            if (p.row == (south ? res - 1 : 0)) poleColumns.insert(p.column);
            sum += p.weight;
        }
        EXPECT_EQ(poleColumns.size(), (size_t)res) << (south ? "south" : "north");
        EXPECT_NEAR(sum, mesh.weights[0], 1e-14);
        // Each piece's azimuth range stays inside its own column.
        for (const FacePiece& p : partition.pieces)
            for (int c : p.corners)
            {
                const P& q = partition.vertices[c];
                if (std::hypot(q[0], q[2]) < 1e-9) continue;  // on the pole: no azimuth
                EXPECT_LT(AzimuthOutside(Azimuth(q), 2 * M_PI * p.column / res, 2 * M_PI * (p.column + 1) / res), 1e-9);
            }
    }
}

TEST(Partition, AnEqualAreaSplitGivesEachPartHalfTheWeight)
{
    // Symmetric about the meridian of column 5 at res 32, inside one row.
    const int res = 32;
    const double t = 2 * M_PI * 5 / res;
    auto mesh = MeshOf({SpherePoint(t - 0.05, 1.5), SpherePoint(t + 0.05, 1.5), SpherePoint(t, 1.54)}, {{0, 2, 1}});
    mesh.weights[0] = 3.0;
    SphericalGridPartition partition;
    partition.set(mesh, res);
    ASSERT_EQ(partition.pieces.size(), 2u);
    for (const FacePiece& p : partition.pieces) EXPECT_NEAR(p.weight, 1.5, 1e-9);
    EXPECT_NE(partition.pieces[0].column, partition.pieces[1].column);
}

struct MeshCase
{
    std::string name;
    fixtures::Mesh mesh;
    int res;
    size_t minimumSamples;  // per face, clear of the cell boundaries (none for faces much larger than a cell)
};

class PartitionOnMeshes : public ::testing::TestWithParam<int>
{
  public:
    static std::vector<MeshCase> Cases()
    {
        fixtures::Mesh rotated = fixtures::Icosphere(3);
        Rotate(rotated, 3);
        return {
            {"octahedron res 16", fixtures::Octahedron(), 16, 0},
            {"rotated icosphere res 64", rotated, 64, 5},
            // Vertices on the planes x = 0 and z = 0, so on meridians and the seam.
            {"icosphere res 256", fixtures::Icosphere(4), 256, 5},
            {"UV sphere on the meridians res 64", fixtures::UVSphere(24, 64), 64, 5},
            {"UV sphere res 256", fixtures::UVSphere(100, 160), 256, 5},
        };
    }
};

TEST_P(PartitionOnMeshes, WeightsLabelsAndCellListsAgreeWithBruteForce)
{
    const MeshCase c = Cases()[GetParam()];
    SCOPED_TRACE(c.name);
    const int res = c.res;
    const SphericalGeometry::Mesh<double> mesh = ToSphericalMesh(c.mesh);
    SphericalGridPartition partition;
    partition.set(mesh, res);

    // The triangle overload gives the same pieces and cut vertices.
    {
        std::vector<TriangleIndex> triangles;
        for (auto& p : mesh.polygons) triangles.push_back(TriangleIndex(p[0], p[1], p[2]));
        SphericalGridPartition other;
        other.set(mesh.vertices, triangles, mesh.weights, res);
        ASSERT_EQ(other.pieces.size(), partition.pieces.size());
        ASSERT_EQ(other.vertices.size(), partition.vertices.size());
        for (size_t i = 0; i < other.pieces.size(); i++)
        {
            const FacePiece &a = partition.pieces[i], &b = other.pieces[i];
            ASSERT_TRUE(a.corners == b.corners && a.face == b.face && a.column == b.column && a.row == b.row &&
                        a.weight == b.weight)
                << "piece " << i;
        }
        for (size_t i = 0; i < other.vertices.size(); i++) ASSERT_EQ(other.vertices[i], partition.vertices[i]);
    }

    // Weights add up per face; every label is in the grid; every corner lies in its
    // piece's cell (up to the slack of chords against the row circles).
    std::vector<double> sums(mesh.polygons.size(), 0.0);
    for (const FacePiece& p : partition.pieces)
    {
        ASSERT_GE(p.column, 0);
        ASSERT_LT(p.column, res);
        ASSERT_GE(p.row, 0);
        ASSERT_LT(p.row, res);
        sums[p.face] += p.weight;
        const double L = LongestEdge(mesh.vertices, mesh.polygons[p.face]);
        for (int v : p.corners)
        {
            const P& q = partition.vertices[v];
            const double theta = Colatitude(q), s = std::sin(theta);
            const double slack = RowSlack(L, s);
            EXPECT_GE(theta, M_PI * p.row / res - slack);
            EXPECT_LE(theta, M_PI * (p.row + 1) / res + slack);
            if (std::hypot(q[0], q[2]) > 1e-9)
            {
                EXPECT_LT(AzimuthOutside(Azimuth(q), 2 * M_PI * p.column / res, 2 * M_PI * (p.column + 1) / res), 1e-9)
                    << "piece of face " << p.face << " in column " << p.column;
            }
        }
    }
    for (size_t f = 0; f < sums.size(); f++) EXPECT_NEAR(sums[f], mesh.weights[f], 1e-12 * mesh.weights[f]) << "face " << f;

    // Brute-force overlap: points sampled inside every triangle (clear of the cell
    // boundaries by the chord slack) must find the triangle in their cell's list.
    CellLists lists;
    lists.set(partition);
    size_t tested = 0;
    const int N = 7;
    for (size_t f = 0; f < mesh.polygons.size(); f++)
    {
        const std::vector<int>& poly = mesh.polygons[f];
        const P A = mesh.vertices[poly[0]], B = mesh.vertices[poly[1]], C = mesh.vertices[poly[2]];
        const double L = LongestEdge(mesh.vertices, poly);
        for (int i = 1; i < N; i++)
            for (int j = 1; i + j < N; j++)
            {
                P q = A * double(i) + B * double(j) + C * double(N - i - j);
                q = q / P::Length(q);
                const double theta = Colatitude(q), phi = Azimuth(q), s = std::sin(theta);
                if (s < 1e-6) continue;
                const double rowPos = theta * res / M_PI, columnPos = phi * res / (2 * M_PI);
                const double rowGap = std::fabs(rowPos - std::round(rowPos)) * M_PI / res;
                const double columnGap = std::fabs(columnPos - std::round(columnPos)) * 2 * M_PI / res;
                if (rowGap < RowSlack(L, s) || columnGap < 1e-9) continue;
                const int column = std::min((int)std::floor(columnPos), res - 1), row = std::min((int)std::floor(rowPos), res - 1);
                int qc, qr;
                QueryCell(q, res, qc, qr);
                EXPECT_EQ(qc, column);
                EXPECT_EQ(qr, row);
                const int cell = column * res + row;
                EXPECT_TRUE(std::find(lists.begin(cell), lists.end(cell), (int)f) != lists.end(cell))
                    << "face " << f << " missing from cell " << column << " " << row;
                tested++;
            }
    }
    if (c.minimumSamples)
    {
        EXPECT_GT(tested, mesh.polygons.size() * c.minimumSamples);
    }

    // The cell lists hold exactly the pieces' faces, cell by cell in piece order.
    std::vector<std::vector<int>> expected((size_t)res * res);
    for (const FacePiece& p : partition.pieces) expected[(size_t)p.column * res + p.row].push_back(p.face);
    for (int cell = 0; cell < res * res; cell++)
        ASSERT_EQ(std::vector<int>(lists.begin(cell), lists.end(cell)), expected[cell]) << "cell " << cell;
}

INSTANTIATE_TEST_SUITE_P(Meshes, PartitionOnMeshes, ::testing::Range(0, 5));

TEST(Partition, PolygonAreaIsTheVectorAreaLength)
{
    std::vector<P> v = {P(0, 0, 0), P(2, 0, 0), P(2, 1, 0), P(0, 1, 0), P(0, 0, 3)};
    EXPECT_DOUBLE_EQ(PolygonArea(v, {0, 1, 2, 3}), 2.0);
    EXPECT_DOUBLE_EQ(PolygonArea(v, {0, 1, 4}), 3.0);
    EXPECT_EQ(PolygonArea(v, {}), 0.0);
    EXPECT_EQ(PolygonArea(v, {1}), 0.0);
}
