// Triangle elements in a metric on hand-computed triangles, the edge table, and the mesh
// matrices against hand values and an independent scipy.sparse reference.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "spectral/FEM.h"
#include "support/MeshFixtures.h"
#include "support/TestUtil.h"

namespace
{
typedef Point3D<double> P;
typedef SparseMatrix<double, int> Matrix;
using FEM::RightTriangle;

// Takes the three distinct entries of a symmetric 2x2 metric and writes g01 to both off-diagonal
// places, so the tests can't build an asymmetric tensor by mistake. g00 and g11 are the squared
// lengths of the two edges leaving corner 0, and g01 is their dot product.
RightTriangle::Metric Metric(double g00, double g01, double g11)
{
    RightTriangle::Metric g;
    g(0, 0) = g00;
    g(0, 1) = g(1, 0) = g01;
    g(1, 1) = g11;
    return g;
}

// Reads just the first three corners of a polygon, so the fixture must already be a triangle mesh:
// a shorter polygon would be read out of bounds and a longer one would be cut.
std::vector<TriangleIndex> Triangles(const fixtures::Mesh& m)
{
    std::vector<TriangleIndex> t;
    for (const auto& p : m.polygons) t.push_back(TriangleIndex(p[0], p[1], p[2]));
    return t;
}

// Turns the sparse rows into column-to-value maps, so comparisons don't depend on the order of
// entries within a row. Entries that share a column are added up, an explicitly stored zero keeps
// its key, and a row without entries stays as an empty map. Comparing map sizes therefore compares
// sparsity patterns, not just values.
std::vector<std::map<int, double>> Dense(const Matrix& m)
{
    std::vector<std::map<int, double>> rows(m.rowCount);
    for (size_t r = 0; r < m.rowCount; r++)
        for (size_t i = 0; i < m.entryCounts[r]; i++) rows[r][m.rowEntries[r][i].index] += m.rowEntries[r][i].value;
    return rows;
}

// Unlike Dense, keeps the storage order of the row, which is what the diagonal-first and
// matching-pattern checks depend on.
std::vector<int> Columns(const Matrix& m, size_t r)
{
    std::vector<int> c;
    for (size_t i = 0; i < m.entryCounts[r]; i++) c.push_back(m.rowEntries[r][i].index);
    return c;
}

// For a mass matrix this total is the surface area: the linear vertex functions add up to 1 at
// each point, so summing over both indices integrates 1.
double Sum(const Matrix& m)
{
    double s = 0;
    for (size_t r = 0; r < m.rowCount; r++)
        for (size_t i = 0; i < m.entryCounts[r]; i++) s += m.rowEntries[r][i].value;
    return s;
}

TEST(RightTriangle, IdentityAndEquilateralMetrics)
{
    // Right triangle with two unit legs, area A = 1/2. The consistent mass is A/6 = 1/12 on the
    // diagonal and A/12 = 1/24 off it; the lumped mass is one row's sum, A/3 = 1/6.
    const RightTriangle::Metric I = Metric(1, 0, 1);
    EXPECT_DOUBLE_EQ(RightTriangle::Area(I), 0.5);
    const SquareMatrix<double, 3> mass = RightTriangle::GetMassMatrix(I);
    for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(mass(j, k), j == k ? 1.0 / 12 : 1.0 / 24);
    EXPECT_DOUBLE_EQ(RightTriangle::GetLumpedMass(I), 1.0 / 6);
    // The circumcenter of a right triangle is the midpoint of its hypotenuse, here (0.5, 0.5) in
    // the coordinates spanned by the two legs.
    const FEM::Vector2 c = RightTriangle::GetCircumcenter(I);
    EXPECT_DOUBLE_EQ(c.x, 0.5);
    EXPECT_DOUBLE_EQ(c.y, 0.5);
    // Weight j belongs to the edge opposite corner j and is the signed area between that edge and
    // the circumcenter. The circumcenter lies on the hypotenuse, so weight 0 vanishes; each leg
    // has length 1 and distance 0.5, giving 0.25.
    const P w = RightTriangle::GetEdgeDualWeights(I);
    EXPECT_NEAR(w[0], 0, 1e-16);
    EXPECT_DOUBLE_EQ(w[1], 0.25);
    EXPECT_DOUBLE_EQ(w[2], 0.25);
    // An edge mass is twice the dual weight over the squared edge length: 2 * 0.25 / 1 = 0.5 for
    // the legs, which is half the cotangent of 45 degrees. The right angle gives 0, up to
    // round-off.
    const P m1 = RightTriangle::GetLumpedEdgeMasses(I, w);
    EXPECT_NEAR(m1[0], 0, 1e-16);
    EXPECT_DOUBLE_EQ(m1[1], 0.5);
    EXPECT_DOUBLE_EQ(m1[2], 0.5);

    // Two unit edges with dot product 0.5 enclose 60 degrees, so this is the unit equilateral
    // triangle. Its area sqrt(3)/4 splits into three equal dual weights of sqrt(3)/12, and twice
    // that over a squared length of 1 gives 1/(2 sqrt(3)).
    const RightTriangle::Metric E = Metric(1, 0.5, 1);
    const FEM::Vector2 ce = RightTriangle::GetCircumcenter(E);
    EXPECT_NEAR(ce.x, 1.0 / 3, 1e-15);
    EXPECT_NEAR(ce.y, 1.0 / 3, 1e-15);
    const P we = RightTriangle::GetEdgeDualWeights(E), me = RightTriangle::GetLumpedEdgeMasses(E, we);
    for (int j = 0; j < 3; j++)
    {
        EXPECT_NEAR(we[j], std::sqrt(3.0) / 12, 1e-15);
        EXPECT_NEAR(me[j], 1 / (2 * std::sqrt(3.0)), 1e-15);
    }
}

TEST(RightTriangle, LumpedEdgeMassesAreHalfCotangentsAndScaleFree)
{
    // Corner 0 is obtuse in the second triangle, corner 2 is right in the third.
    const std::vector<std::vector<P>> triangles = {
        {{0.1, 0.2, 0.3}, {1.3, -0.2, 0.5}, {0.4, 1.1, -0.2}},
        {{0, 0, 0}, {1, 0, 0}, {-0.5, 0.3, 0}},
        {{0, 0, 0}, {2, 0, 0}, {2, 0, 1}},
    };
    for (const auto& t : triangles)
    {
        const RightTriangle::Metric g = RightTriangle::GetMetric(t[0], t[1], t[2], true);
        EXPECT_EQ(g(0, 1), g(1, 0));
        const P m = RightTriangle::GetLumpedEdgeMasses(g, RightTriangle::GetEdgeDualWeights(g));
        for (int j = 0; j < 3; j++)
        {
            // The angle at corner j is measured in 3D from the positions, independently of the
            // metric, and must match the mass of the edge opposite that corner. At a right angle
            // the tangent is huge, so the expected value is practically 0.
            const P u = t[(j + 1) % 3] - t[j], v = t[(j + 2) % 3] - t[j];
            const double angle = std::acos(P::Dot(u, v) / (P::Length(u) * P::Length(v)));
            EXPECT_NEAR(m[j], 0.5 / std::tan(angle), 1e-12) << j;
        }
        EXPECT_NEAR(RightTriangle::Area(g), 0.5 * P::Length(P::CrossProduct(t[1] - t[0], t[2] - t[0])), 1e-14);

        // Scaling the metric by 3 scales area and mass by 3 and leaves the edge masses.
        const RightTriangle::Metric g3 = g * 3.0;
        // Tripling the metric multiplies its determinant by 9 and so the area by 3. Dual weights
        // and squared edge lengths both grow by 3, which cancels in the edge masses.
        EXPECT_NEAR(RightTriangle::Area(g3), 3 * RightTriangle::Area(g), 1e-14);
        EXPECT_NEAR(RightTriangle::GetMassMatrix(g3)(0, 1), 3 * RightTriangle::GetMassMatrix(g)(0, 1), 1e-15);
        const P m3 = RightTriangle::GetLumpedEdgeMasses(g3, RightTriangle::GetEdgeDualWeights(g3));
        for (int j = 0; j < 3; j++) EXPECT_NEAR(m3[j], m[j], 1e-13);
    }
    // The edges at corner 0 have dot product -0.5, so the angle there is obtuse and the
    // circumcenter falls outside, beyond the opposite edge. The signed weight of that edge must
    // come out negative, not be clamped or made absolute.
    const RightTriangle::Metric obtuse = RightTriangle::GetMetric({0, 0, 0}, {1, 0, 0}, {-0.5, 0.3, 0}, false);
    const P w = RightTriangle::GetEdgeDualWeights(obtuse);
    EXPECT_LT(w[0], 0);
    EXPECT_GT(w[1], 0);
    EXPECT_GT(w[2], 0);
}

TEST(RightTriangle, QuarterTurnIsOrthogonalAndLengthPreservingInTheMetric)
{
    // The off-diagonal 0.7 matters: an ordinary turn of (1, 0) to (0, 1) has metric product 0.7
    // with it, not 0, so a turn that ignores the metric fails here.
    const RightTriangle::Metric g = Metric(2.0, 0.7, 1.3);
    for (const FEM::Vector2& v : {FEM::Vector2{1, 0}, FEM::Vector2{0.3, -2}, FEM::Vector2{-1, 1}})
    {
        const FEM::Vector2 j = RightTriangle::QuarterTurn(g, v);
        EXPECT_NEAR(RightTriangle::Dot(g, v, j), 0, 1e-14);
        EXPECT_NEAR(RightTriangle::Dot(g, j, j), RightTriangle::Dot(g, v, v), 1e-13);
    }
    // Orthogonality and length hold for either direction of turning; this case pins it to
    // counterclockwise, (2, 3) to (-3, 2).
    const FEM::Vector2 j = RightTriangle::QuarterTurn(Metric(1, 0, 1), FEM::Vector2{2, 3});
    EXPECT_EQ(j.x, -3);
    EXPECT_EQ(j.y, 2);
}

TEST(RightTriangle, DegenerateTriangleIsReportedAndKept)
{
    // Both streams are captured because the warning goes to stderr while the two edge vectors go
    // to stdout.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The edges (1, 0, 0) and (2, 0, 0) give the metric entries 1, 2, 2, 4 and the determinant 1 *
    // 4 - 2 * 2, which is exactly 0 in floating point. The metric is returned as it is, and the
    // circumcenter falls back to the origin.
    const RightTriangle::Metric g = RightTriangle::GetMetric({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, true);
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[WARNING] Vanishing metric tensor determinant\n");
    EXPECT_EQ(out, "1 0 0\t2 0 0\n");
    EXPECT_EQ(RightTriangle::Determinant(g), 0);
    const FEM::Vector2 c = RightTriangle::GetCircumcenter(g);
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 0);

    // Coincident corners also give a zero determinant, but with the last argument false nothing is
    // reported.
    testing::internal::CaptureStderr();
    RightTriangle::GetMetric({0, 0, 0}, {0, 0, 0}, {2, 0, 0}, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MetricMesh, OneTriangleWithTheIdentityMetric)
{
    const std::vector<TriangleIndex> t = {TriangleIndex(0, 1, 2)};
    // No metric is set before the matrices are built, so the hand values are those of the identity
    // metric.
    FEM::MetricMesh mesh(t.data(), t.size());
    EXPECT_EQ(mesh.vertexCount, 3u);
    EXPECT_EQ(mesh.edges.edgeCount, 3u);
    // Entry 3 * t + j describes the edge opposite corner j of triangle t. An edge e met for the
    // first time is stored as e + 1, so edges 0, 1, 2 appear as 1, 2, 3.
    EXPECT_EQ(mesh.edges.triangleEdges, (std::vector<int>{1, 2, 3}));

    const Matrix L = mesh.GetMassMatrix(true);
    for (int v = 0; v < 3; v++) EXPECT_EQ(Dense(L)[v], (std::map<int, double>{{v, 1.0 / 6}}));
    const auto M1 = Dense(mesh.GetEdgeMassMatrix());
    EXPECT_NEAR(M1[0].at(0), 0, 1e-16);
    EXPECT_EQ(M1[1], (std::map<int, double>{{1, 0.5}}));
    EXPECT_EQ(M1[2], (std::map<int, double>{{2, 0.5}}));
    const auto d = Dense(mesh.GetDerivativeMatrix());
    EXPECT_EQ(d[0], (std::map<int, double>{{1, -1.0}, {2, 1.0}}));
    EXPECT_EQ(d[1], (std::map<int, double>{{0, -1.0}, {2, 1.0}}));  // from the smaller index to the larger
    EXPECT_EQ(d[2], (std::map<int, double>{{0, -1.0}, {1, 1.0}}));
    // The stiffness is the derivative matrix transposed, times the edge masses, times the
    // derivative matrix. Vertex 0 touches edges 1 and 2, giving 0.5 + 0.5 = 1, and its entry with
    // vertex 1 is minus the mass of edge 2. The pair (1, 2) has a vanishing weight but must still
    // be stored, or at(2) would throw.
    const auto S = Dense(mesh.GetStiffnessMatrix());
    EXPECT_NEAR(S[0].at(0), 1, 1e-15);
    EXPECT_NEAR(S[1].at(1), 0.5, 1e-15);
    EXPECT_NEAR(S[2].at(2), 0.5, 1e-15);
    EXPECT_NEAR(S[0].at(1), -0.5, 1e-15);
    EXPECT_NEAR(S[0].at(2), -0.5, 1e-15);
    EXPECT_NEAR(S[1].at(2), 0, 1e-15);
}

TEST(MetricMesh, SharedEdgeRowsFollowTheEdgeAndUnusedVertexRowsStayEmpty)
{
    // Vertex 4 is used by no triangle; vertex 5 is the largest corner.
    const std::vector<TriangleIndex> t = {TriangleIndex(0, 1, 2), TriangleIndex(0, 2, 3), TriangleIndex(3, 2, 5)};
    // Passes just the first two triangles, whose largest corner is 3, hence four vertices. Their
    // six sides share one, hence five edges.
    FEM::MetricMesh mesh(t.data(), 2);
    EXPECT_EQ(mesh.vertexCount, 4u);
    EXPECT_EQ(mesh.edges.edgeCount, 5u);
    // The last side meets edge 1 again and is stored as ~1, that is -2, against 2 at its first
    // use.
    EXPECT_EQ(mesh.edges.triangleEdges, (std::vector<int>{1, 2, 3, 4, 5, ~1}));
    const Matrix d = mesh.GetDerivativeMatrix();
    EXPECT_EQ(Dense(d)[1], (std::map<int, double>{{0, -1.0}, {2, 1.0}}));

    // With the second triangle reversed both run the shared edge from 2 to 0: its row must
    // not cancel, and d and S are those of the consistently oriented pair.
    const std::vector<P> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5}, {0, 1, 0}};
    const std::vector<TriangleIndex> reversed = {TriangleIndex(0, 1, 2), TriangleIndex(0, 3, 2)};
    FEM::MetricMesh flipped(reversed.data(), 2);
    // The shared edge now sits opposite corner 1 of the second triangle. It is still stored as ~1
    // although both triangles run it the same way, so the negative form marks a repeated use, not
    // an opposite direction.
    EXPECT_EQ(flipped.edges.triangleEdges, (std::vector<int>{1, 2, 3, 4, ~1, 5}));
    EXPECT_EQ(Dense(flipped.GetDerivativeMatrix()), Dense(d));
    mesh.SetMetricFromPositions(square.data(), true);
    flipped.SetMetricFromPositions(square.data(), true);
    // Compared with a tolerance because the reversed triangle starts from other edge vectors and
    // may round differently.
    const auto S = Dense(mesh.GetStiffnessMatrix()), flippedS = Dense(flipped.GetStiffnessMatrix());
    ASSERT_EQ(flippedS.size(), S.size());
    for (size_t r = 0; r < S.size(); r++)
    {
        ASSERT_EQ(flippedS[r].size(), S[r].size()) << r;
        for (const auto& [c, v] : S[r]) EXPECT_NEAR(flippedS[r].at(c), v, 1e-15) << r << " " << c;
    }

    // The vertex count is the largest corner plus one, so it includes the unused vertex 4. The
    // position array needs an entry for it as well, since corners index it directly.
    FEM::MetricMesh gap(t.data(), 3);
    EXPECT_EQ(gap.vertexCount, 6u);
    const std::vector<P> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {9, 9, 9}, {0, 2, 0.5}};
    gap.SetMetricFromPositions(positions.data(), true);
    for (bool lump : {true, false}) EXPECT_EQ(gap.GetMassMatrix(lump).entryCounts[4], 0u);
    EXPECT_EQ(gap.GetStiffnessMatrix().entryCounts[4], 0u);

    // A null triangle pointer is fine with a count of 0, and the matrices then have no rows.
    FEM::MetricMesh empty(nullptr, 0);
    EXPECT_EQ(empty.vertexCount, 0u);
    EXPECT_EQ(empty.GetMassMatrix(false).rowCount, 0u);
    EXPECT_EQ(empty.GetEdgeMassMatrix().rowCount, 0u);
    EXPECT_EQ(empty.GetStiffnessMatrix().rowCount, 0u);
}

TEST(MetricMesh, UnitAreaDiagonalFirstAndMatchingPatterns)
{
    const fixtures::Mesh m = fixtures::Ellipsoid(2, 1.0, 0.6, 0.3);
    const std::vector<TriangleIndex> t = Triangles(m);
    FEM::MetricMesh mesh(t.data(), t.size());
    mesh.SetMetricFromPositions(m.vertices.data(), true);
    // Taken before scaling: the stiffness of a surface doesn't depend on a uniform scale of its
    // metric, so values and column order must survive ScaleToArea.
    const Matrix before = mesh.GetStiffnessMatrix();
    mesh.ScaleToArea(1.0);
    const Matrix L = mesh.GetMassMatrix(true), M = mesh.GetMassMatrix(false), S = mesh.GetStiffnessMatrix();
    const Matrix M1 = mesh.GetEdgeMassMatrix();
    EXPECT_NEAR(Sum(L), 1, 1e-14);
    EXPECT_NEAR(Sum(M), 1, 1e-14);
    for (size_t r = 0; r < S.rowCount; r++)
    {
        // The diagonal entry comes first in its row, and mass and stiffness list their columns in
        // the same order, so code may pair their entries by position.
        EXPECT_EQ(S.rowEntries[r][0].index, (int)r);
        EXPECT_EQ(M.rowEntries[r][0].index, (int)r);
        EXPECT_EQ(L.entryCounts[r], 1u);
        EXPECT_EQ(Columns(M, r), Columns(S, r));
        EXPECT_EQ(Columns(before, r), Columns(S, r));
        for (size_t i = 0; i < S.entryCounts[r]; i++)
            EXPECT_NEAR(S.rowEntries[r][i].value, before.rowEntries[r][i].value, 1e-13);
    }
    for (size_t e = 0; e < M1.rowCount; e++) EXPECT_EQ(M1.rowEntries[e][0].index, (int)e);
}

TEST(MetricMesh, MatricesMatchTheScipyReference)
{
    // A flat strip with an obtuse triangle, and an ellipsoid.
    fixtures::Mesh strip;
    strip.vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0.1, 0}, {0.2, 1, 0}, {1.5, 0.4, 0.2}};
    strip.polygons = {{0, 1, 3}, {1, 4, 3}, {1, 2, 4}};
    for (const fixtures::Mesh& m : {strip, fixtures::Ellipsoid(2, 1.0, 0.6, 0.3)})
    {
        testutil::TempDir dir;
        std::ostringstream text;
        // Seventeen significant digits bring a double back unchanged, so the reference works on
        // exactly the same coordinates.
        text.precision(17);
        text << m.vertices.size() << " " << m.polygons.size() << "\n";
        for (const P& v : m.vertices) text << v[0] << " " << v[1] << " " << v[2] << "\n";
        for (const auto& p : m.polygons) text << p[0] << " " << p[1] << " " << p[2] << "\n";
        testutil::WriteFile(dir / "mesh.txt", text.str());
        const testutil::CommandResult oracle = testutil::RunPython("spectral/fem_oracle.py", {dir / "mesh.txt"});
        ASSERT_EQ(oracle.status, 0) << oracle.err;
        std::map<std::string, std::vector<std::map<int, double>>> expected;
        std::istringstream lines(oracle.out);
        std::string name;
        int i, j;
        double v;
        // The reference prints one entry per line as matrix name, row, column and value. Rows are
        // added as larger indices turn up, so the order of the lines doesn't matter.
        while (lines >> name >> i >> j >> v)
        {
            auto& rows = expected[name];
            if (rows.size() <= (size_t)i) rows.resize(i + 1);
            rows[i][j] = v;
        }

        const std::vector<TriangleIndex> t = Triangles(m);
        FEM::MetricMesh mesh(t.data(), t.size());
        mesh.SetMetricFromPositions(m.vertices.data(), true);
        // The expected values are for a surface of area 1. This affects both mass matrices but not
        // the stiffness.
        mesh.ScaleToArea(1.0);
        const std::map<std::string, std::vector<std::map<int, double>>> got = {{"M", Dense(mesh.GetMassMatrix(false))},
                                                                                {"L", Dense(mesh.GetMassMatrix(true))},
                                                                                {"S", Dense(mesh.GetStiffnessMatrix())}};
        for (const auto& [key, rows] : got)
        {
            // A name that the reference didn't print yields an empty vector here, so the test
            // fails on the size instead of reading past the end.
            ASSERT_EQ(rows.size(), expected[key].size()) << key;
            for (size_t r = 0; r < rows.size(); r++)
            {
                ASSERT_EQ(rows[r].size(), expected[key][r].size()) << key << " row " << r;
                // Equal row sizes together with the presence of each expected column prove that
                // the patterns are identical.
                for (const auto& [c, value] : expected[key][r])
                {
                    ASSERT_TRUE(rows[r].count(c)) << key << " " << r << " " << c;
                    // The bound is absolute for small entries and relative for large ones, so
                    // values near zero aren't held to an impossible relative accuracy.
                    EXPECT_NEAR(rows[r].at(c), value, 1e-13 * (1 + std::fabs(value))) << key << " " << r << " " << c;
                }
            }
        }
    }
}

TEST(MetricMesh, SameBitsWhateverTheThreadCount)
{
    // Above the parallel grain; without scaling (its reduction order follows the thread count).
    const fixtures::Mesh m = fixtures::Icosphere(5);
    const std::vector<TriangleIndex> t = Triangles(m);
    ASSERT_GT(t.size(), 16384u);
    std::vector<std::vector<std::map<int, double>>> results[2];
    const int threads[2] = {1, 6};
    // The thread count is global to the process, so it is put back before the first assertion of
    // the comparison; a failure there can't leave later tests running with six threads.
    const int saved = omp_get_max_threads();
    for (int k = 0; k < 2; k++)
    {
        omp_set_num_threads(threads[k]);
        FEM::MetricMesh mesh(t.data(), t.size());
        mesh.SetMetricFromPositions(m.vertices.data(), false);
        results[k] = {Dense(mesh.GetMassMatrix(false)), Dense(mesh.GetStiffnessMatrix())};
    }
    omp_set_num_threads(saved);
    for (size_t which = 0; which < 2; which++)
        for (size_t r = 0; r < results[0][which].size(); r++)
        {
            ASSERT_EQ(results[0][which][r].size(), results[1][which][r].size());
            for (const auto& [c, v] : results[0][which][r])
            {
                const double w = results[1][which][r].at(c);
                // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
                ASSERT_EQ(std::memcmp(&v, &w, sizeof v), 0) << which << " " << r << " " << c;
            }
        }
}

TEST(CheckMesh, NamesTheTriangleOrVertexThatKeepsTheElementsFromBeingBuilt)
{
    // Edits the vertices and triangles of a fresh octahedron in place to bring in one defect.
    typedef std::function<void(std::vector<P>&, std::vector<TriangleIndex>&)> Spoil;
    const struct
    {
        const char* what;
        Spoil spoil;
        // The exact text that CheckMesh must return; empty means that the mesh is accepted. The
        // octahedron has vertices 0 to 5, so corner 6 tests the very edge of the allowed range.
        std::string message;
    } cases[] = {
        {"sound", [](std::vector<P>&, std::vector<TriangleIndex>&) {}, ""},
        {"vertex above the largest corner", [](std::vector<P>& v, std::vector<TriangleIndex>&) { v.push_back({3, 3, 3}); },
         ""},
        {"no triangles", [](std::vector<P>&, std::vector<TriangleIndex>& t) { t.clear(); }, "the mesh has no triangles"},
        {"corner outside", [](std::vector<P>&, std::vector<TriangleIndex>& t) { t[7][1] = 6; },
         "triangle 7 refers to vertex 6, outside [0, 6)"},
        {"negative corner", [](std::vector<P>&, std::vector<TriangleIndex>& t) { t[2][0] = -1; },
         "triangle 2 refers to vertex -1, outside [0, 6)"},
        {"repeated corner", [](std::vector<P>&, std::vector<TriangleIndex>& t) { t[3] = TriangleIndex(0, 3, 0); },
         "triangle 3 (0 3 0) repeats a vertex"},
        {"collinear corners", [](std::vector<P>& v, std::vector<TriangleIndex>&) { v[4] = P(0.5, 0.5, 0); },
         "triangle 0 (0 2 4) has zero area"},
        {"total area 0", [](std::vector<P>& v, std::vector<TriangleIndex>&) { for (P& p : v) p = P(1, 1, 1); },
         "triangle 0 (0 2 4) has zero area"},
        {"coordinate not finite", [](std::vector<P>& v, std::vector<TriangleIndex>&) { v[3][1] = std::nan(""); },
         "vertex 3 has a coordinate that is not finite"},
        {"area too large", [](std::vector<P>& v, std::vector<TriangleIndex>&) { for (P& p : v) p *= 1e80; },
         "triangle 0 (0 2 4) is too large for its area to be finite"},
        {"sliver", [](std::vector<P>& v, std::vector<TriangleIndex>& t) {
             // The area is 5e-156, tiny but not zero, so this triangle must be told apart from the
             // zero-area cases above.
             v = {{0, 0, 0}, {1, 0, 0}, {0, 1e-155, 0}};
             t = {TriangleIndex(0, 1, 2)};
         }, "triangle 0 (0 1 2) is too thin for its cotangent weights to be finite"},
        {"vertex in no triangle", [](std::vector<P>& v, std::vector<TriangleIndex>& t) {
             // Inserting at the front and raising each corner by one keeps the shape and leaves
             // vertex 0 unused. An unused vertex below the largest corner is an error, while one
             // above it is accepted, as the second case shows.
             v.insert(v.begin(), P(0, 0, 0));
             for (TriangleIndex& tri : t)
                 for (int j = 0; j < 3; j++) tri[j] += 1;
         }, "vertex 0 lies in no triangle"},
    };
    for (const auto& c : cases)
    {
        // Built anew for each case, so one case's damage can't reach the next.
        fixtures::Mesh m = fixtures::Octahedron();
        std::vector<TriangleIndex> t = Triangles(m);
        c.spoil(m.vertices, t);
        EXPECT_EQ(FEM::CheckMesh(m.vertices, t), c.message) << c.what;
    }
    // The first bad triangle is named whatever the threads, also above the parallel grain.
    fixtures::Mesh big = fixtures::Icosphere(5);
    std::vector<TriangleIndex> t = Triangles(big);
    ASSERT_GT(t.size(), 16384u);
    // Two triangles are spoiled, and the later one may be found first by another thread. The
    // answer must still be 9000, the lower index.
    t[t.size() - 1][1] = t[t.size() - 1][0];
    t[9000][2] = t[9000][0];
    char expected[64];
    // The corners are read after the change, so the expected text shows the repeated vertex as
    // first and third number.
    std::snprintf(expected, sizeof expected, "triangle 9000 (%d %d %d) repeats a vertex", t[9000][0], t[9000][1],
                  t[9000][2]);
    EXPECT_EQ(FEM::CheckMesh(big.vertices, t), expected);
}
}  // namespace
