// The conformal flow: against an independent numpy/scipy implementation of the
// same step, its invariants, fixed points and convergence, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "conformal/CMCFEvolver.h"
#include "tests/conformal/FlowFixtures.h"
#include "tests/support/SimplicialFlow.h"

namespace
{
typedef Point3D<double> P;

// Adds up triangle areas and, on request, the area-weighted centroid: each triangle contributes
// its corner average times its area. The corners (0,0,0), (3,0,0), (0,3,0) give a = 4.5 and add
// (3,3,0) * 1.5 = (4.5,4.5,0), which divided by 4.5 is (1,1,0). The sum relies on a
// default-constructed P being the origin, and the centroid needs a total area above zero.
double TotalArea(const SphericalGeometry::Mesh<double>& m, P* centroid = nullptr)
{
    double total = 0;
    P c;
    for (const auto& p : m.polygons)
    {
        double a = TriangleArea(m.vertices[p[0]], m.vertices[p[1]], m.vertices[p[2]]);
        total += a;
        c += (m.vertices[p[0]] + m.vertices[p[1]] + m.vertices[p[2]]) * (a / 3);
    }
    if (centroid) *centroid = c / total;
    return total;
}

// y = A x for one coordinate.
std::vector<double> Multiply(const SparseMatrix<double, int>& a, const std::vector<P>& x, int c)
{
    // Starting from zero lets repeated entries of one column add up and gives 0 for a row without
    // entries. x must have a point for each column index stored in the matrix.
    std::vector<double> y(a.rowCount, 0.0);
    for (size_t r = 0; r < a.rowCount; r++)
        for (size_t k = 0; k < a.entryCounts[r]; k++) y[r] += a.rowEntries[r][k].value * x[a.rowEntries[r][k].index][c];
    return y;
}
}  // namespace

TEST(CMCFEvolver, MatchesScipyStepAfterOneAndTwentySteps)
{
    fixtures::Mesh input = flowtest::BumpyEllipsoid(3);
    std::vector<TriangleIndex> t = flowtest::Triangles(input);
    testutil::TempDir dir;
    // Written once, since both step sizes start from the same input. The oracle gets the same
    // vertices and triangle order as the evolver, so the results can be compared index by index.
    flowtest::WriteTextMesh(dir / "mesh.txt", input.vertices, t);
    for (double h : {0.1, 0.02})
    {
        SCOPED_TRACE(h);
        char hText[32];
        // Seventeen significant digits bring a double back unchanged when parsed, so the oracle
        // runs with the very same step size. 0.1 is passed as 0.10000000000000001; fewer digits
        // could add a difference that has nothing to do with the flow.
        std::snprintf(hText, sizeof hText, "%.17g", h);
        testutil::CommandResult r = testutil::RunPython("conformal/flow_oracle.py", {"flow", dir / "mesh.txt", hText, "1,20"});
        ASSERT_EQ(r.status, 0) << r.err;
        auto reference = flowtest::ParseSteps(r.out, input.vertices.size());
        // The list "1,20" must yield two sets of positions; stopping here keeps the reference[0]
        // and reference[1] lookups below in range.
        ASSERT_EQ(reference.size(), 2u);

        // The evolver works on this mesh through the pointer, and the positions after each Step
        // are read from here. Declared before the evolver, it also outlives it.
        SphericalGeometry::Mesh<double> mesh;
        CMCFParameters parameters;
        parameters.stepSize = h;
        CMCFEvolver evolver(input.vertices, t, &mesh, parameters);
        double worst[2] = {0, 0};
        for (int step = 1; step <= 20; step++)
        {
            evolver.Step();
            // Maps step 1 to slot 0 and step 20 to slot 1, the order in which the oracle was asked
            // for them. Steps 2 to 19 get -1 and only advance the flow.
            int slot = step == 1 ? 0 : step == 20 ? 1 : -1;
            if (slot < 0) continue;
            for (size_t i = 0; i < mesh.vertices.size(); i++)
                for (int c = 0; c < 3; c++)
                    worst[slot] = std::max(worst[slot], std::fabs(mesh.vertices[i][c] - reference[slot][i][c]));
        }
        EXPECT_LE(worst[0], 1e-11);
        EXPECT_LE(worst[1], 1e-11);
        // The reference moved: the comparison is not of two unchanged inputs.
        EXPECT_GT(P::Length(reference[1][0] - reference[0][0]), 1e-3);
    }
}

TEST(CMCFEvolver, StatisticsMatchScipyAfterOneAndFiveSteps)
{
    // delta from the mass matrix at the positions before the step, the quasi-conformal ratio
    // from an SVD of every triangle's map, the radial deviation from vertex areas: all three
    // computed by the oracle from its own flow.
    fixtures::Mesh input = flowtest::BumpyEllipsoid(2);
    std::vector<TriangleIndex> t = flowtest::Triangles(input);
    testutil::TempDir dir;
    flowtest::WriteTextMesh(dir / "mesh.txt", input.vertices, t);
    // The oracle receives the step size as the text 0.1 while the evolver below uses default
    // CMCFParameters. The two flows match only while that default is 0.1, so changing it means
    // changing this argument too.
    testutil::CommandResult r = testutil::RunPython("conformal/flow_oracle.py", {"stats", dir / "mesh.txt", "0.1", "1,5"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<std::vector<double>> reference;
    std::string word;
    int step;
    double delta, qc, radial;
    while (in >> word >> step >> delta >> qc >> radial) reference.push_back({(double)step, delta, qc, radial});
    ASSERT_EQ(reference.size(), 2u) << r.out;

    SphericalGeometry::Mesh<double> mesh;
    CMCFEvolver evolver(input.vertices, t, &mesh, CMCFParameters());
    size_t next = 0;
    for (int k = 1; k <= 5; k++)
    {
        evolver.Step();
        // Each reference row starts with its step number, and next points at the row still to be
        // compared. Step 1 uses row 0, steps 2 to 4 are skipped, and step 5 uses row 1. That
        // leaves next at 2 just as the loop ends, so no row past the end is read.
        if (k != (int)reference[next][0]) continue;
        SCOPED_TRACE(k);
        const CMCFStatistics s = evolver.GetStatistics();
        // Delta and the radial deviation are held to relative tolerances: a reference delta of
        // 0.002 allows a difference of 2e-11. The ratio gets an absolute one.
        EXPECT_NEAR(s.delta, reference[next][1], 1e-8 * reference[next][1]);
        EXPECT_NEAR(s.quasiConformalRatio, reference[next][2], 1e-9);
        EXPECT_NEAR(s.radialDeviation, reference[next][3], 1e-8 * reference[next][3]);
        // Nothing trivial: the step moved, the map is not a similarity, the surface is not a sphere.
        EXPECT_GT(reference[next][1], 1e-3);
        EXPECT_GT(reference[next][2], 1.01);
        EXPECT_GT(reference[next][3], 1e-3);
        next++;
    }
    // Shows that both reference rows were reached; without it, a step number that never matched
    // would skip its comparisons unnoticed.
    EXPECT_EQ(next, 2u);
}

// The supernodal factorisation (another ordering, another summation order) against the simplicial
// one, over a long run on the meshes of the end-to-end tests; and the same run twice, bit for bit.
TEST(CMCFEvolver, HundredStepsAgreeWithTheSimplicialFactorisationAndRepeatExactly)
{
    for (int levels : {2, 3})
    {
        const fixtures::Mesh input = flowtest::BumpyEllipsoid(levels);
        const std::vector<TriangleIndex> t = flowtest::Triangles(input);
        CMCFParameters parameters;
        SphericalGeometry::Mesh<double> a, b, r;
        // Three evolvers start from identical input, each with a mesh of its own so that none
        // overwrites another's positions. The first two take the normal Step; the third lends its
        // matrices and state to reference::Step.
        CMCFEvolver first(input.vertices, t, &a, parameters), again(input.vertices, t, &b, parameters),
            simplicial(input.vertices, t, &r, parameters);
        // Built from the third evolver's system matrix, so it has to come after that evolver. One
        // solver then serves all 100 steps of that run.
        reference::SimplicialCholesky solver(simplicial.systemMatrix);
        for (int step = 0; step < 100; step++)
        {
            first.Step();
            again.Step();
            reference::Step(simplicial, solver);
        }
        double worst = 0;
        for (size_t i = 0; i < a.vertices.size(); i++) worst = std::max(worst, P::Length(a.vertices[i] - r.vertices[i]));
        EXPECT_LT(worst, 1e-9) << levels;
        EXPECT_GT(worst, 0) << "the reference should be an independent computation";
        // Comparing bytes is stricter than comparing values: even 0.0 against -0.0 would count as
        // a difference. The two runs must perform the same arithmetic in the same order.
        EXPECT_EQ(0, std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(P))) << levels;
    }
}

TEST(CMCFEvolver, UnitAreaZeroCentroidAndExactMassMatrixAfterEveryStep)
{
    fixtures::Mesh input = flowtest::BumpyEllipsoid(3);
    for (auto& v : input.vertices) v = v * 40.0 + P(100, -50, 7);  // any scale and place
    std::vector<TriangleIndex> t = flowtest::Triangles(input);
    SphericalGeometry::Mesh<double> mesh;
    CMCFEvolver evolver(input.vertices, t, &mesh, CMCFParameters());

    // The centring weights: proportional to the input areas, summing to 1.
    double inputTotal = 0, weightSum = 0;
    for (const auto& x : t) inputTotal += TriangleArea(input.vertices[x[0]], input.vertices[x[1]], input.vertices[x[2]]);
    for (size_t f = 0; f < t.size(); f++)
    {
        double a = TriangleArea(input.vertices[t[f][0]], input.vertices[t[f][1]], input.vertices[t[f][2]]);
        // Weights are stored per triangle in the order of t, so weight f belongs to triangle f.
        EXPECT_NEAR(mesh.weights[f], a / inputTotal, 1e-15);
        weightSum += mesh.weights[f];
    }
    EXPECT_NEAR(weightSum, 1.0, 1e-14);
    // The singular values come from sqrt(h^2 - det): rounding of order 1e-16 shows as 1e-8.
    EXPECT_NEAR(evolver.GetQuasiConformalRatio(), 1.0, 1e-7);

    // Round 0 takes no step and checks the state construction leaves behind: unit area and
    // centroid at the origin, although the input was scaled by 40 and moved. The mass matrix is
    // compared from round 1 on, as it belongs to the positions before a step.
    for (int step = 0; step <= 8; step++)
    {
        if (step > 0) evolver.Step();
        P centroid;
        EXPECT_NEAR(TotalArea(mesh, &centroid), 1.0, 1e-13) << "step " << step;
        EXPECT_LE(P::Length(centroid), 1e-14) << "step " << step;
        if (step == 0) continue;
        // The mass matrix scattered into its slots is the assembly at the previous positions, bit for bit.
        SparseMatrix<double, int> assembled = AssembleElementMatrix(evolver.previousVertices, mesh.polygons, TriangleMassMatrix);
        ASSERT_EQ(assembled.rowCount, evolver.massMatrix.rowCount);
        for (size_t r = 0; r < assembled.rowCount; r++)
        {
            // Equal entry counts are required first, so that the byte comparison stays inside both
            // rows. That comparison also demands the same column order within the row, not just
            // the same coefficients.
            ASSERT_EQ(assembled.entryCounts[r], evolver.massMatrix.entryCounts[r]);
            ASSERT_EQ(0, std::memcmp(assembled.rowEntries[r], evolver.massMatrix.rowEntries[r],
                                     assembled.entryCounts[r] * sizeof(MatrixEntry<double, int>)))
                << "row " << r << " step " << step;
        }
    }
    CMCFStatistics s = evolver.GetStatistics();
    EXPECT_GT(s.delta, 0);
    EXPECT_LT(s.delta, 1);
    EXPECT_GE(s.quasiConformalRatio, 1);
    EXPECT_GE(s.radialDeviation, 0);
}

TEST(CMCFEvolver, RegularOctahedronIsAFixedPoint)
{
    fixtures::Mesh input = fixtures::Octahedron();
    for (auto& v : input.vertices) v = v * 3.0 + P(1, 2, 3);
    std::vector<TriangleIndex> t = flowtest::Triangles(input);
    SphericalGeometry::Mesh<double> mesh;
    CMCFEvolver evolver(input.vertices, t, &mesh, CMCFParameters());
    // Copied after construction, so the reference is the centred, unit-area octahedron and not the
    // scaled and shifted input.
    const std::vector<P> start = mesh.vertices;
    // Unit area: eight equilateral faces of side a, 2 sqrt(3) a^2 = 1, vertices at a / sqrt(2).
    const double radius = std::sqrt(1 / (2 * std::sqrt(3.0))) / std::sqrt(2.0);
    // The input vertices lie 3 away from (1, 2, 3). Construction takes out both shift and scale,
    // which leaves them at about 0.3799 from the origin.
    for (const P& v : start) EXPECT_NEAR(P::Length(v), radius, 1e-15);
    EXPECT_LE(evolver.GetRadialDeviation(), 1e-7);  // a square root of a rounded variance
    for (int step = 0; step < 10; step++) evolver.Step();
    for (size_t i = 0; i < start.size(); i++) EXPECT_LE(P::Length(mesh.vertices[i] - start[i]), 1e-14);
    CMCFStatistics s = evolver.GetStatistics();
    EXPECT_LE(s.delta, 1e-14);
    // A ratio of 1 has logarithm 0, meaning the flow has not distorted any triangle's shape.
    EXPECT_NEAR(std::log(s.quasiConformalRatio), 0, 1e-7);
    EXPECT_FALSE(std::isnan(s.radialDeviation));
}

TEST(CMCFEvolver, SymmetricMeshHasFiniteZeroRadialDeviation)
{
    // Rounding makes the variance of points on one sphere come out slightly negative at times;
    // the deviation must stay a number.
    // Scaled and moved, these give variances of about -3e-17 (level 0) and -6e-16 (level 3).
    for (int levels : {0, 1, 2, 3})
    {
        fixtures::Mesh input = fixtures::Icosphere(levels);
        for (auto& v : input.vertices) v = v * 3.0 + P(0.5, -1, 2);
        SphericalGeometry::Mesh<double> mesh;
        CMCFEvolver evolver(input.vertices, flowtest::Triangles(input), &mesh, CMCFParameters());
        double d = evolver.GetRadialDeviation();
        EXPECT_FALSE(std::isnan(d)) << levels;
        // The square root magnifies rounding: an error of 6e-16 in the variance becomes about
        // 2.4e-8 in the deviation. A bound near machine precision would therefore fail on a
        // correct result.
        EXPECT_LE(d, 1e-7) << levels;
    }
}

TEST(CMCFEvolver, StepSizeZeroLeavesPositions)
{
    fixtures::Mesh input = flowtest::BumpyEllipsoid(2);
    SphericalGeometry::Mesh<double> mesh;
    CMCFParameters parameters;
    parameters.stepSize = 0;
    CMCFEvolver evolver(input.vertices, flowtest::Triangles(input), &mesh, parameters);
    // Taken from the mesh after construction, which has already centred and rescaled the input;
    // input.vertices would not match.
    const std::vector<P> start = mesh.vertices;
    evolver.Step();
    for (size_t i = 0; i < start.size(); i++) EXPECT_LE(P::Length(mesh.vertices[i] - start[i]), 1e-13);
    EXPECT_LE(evolver.GetStatistics().delta, 1e-13);
}

TEST(CMCFEvolver, ConvergesToOneEigenvalueForAllThreeCoordinates)
{
    fixtures::Mesh input = fixtures::Ellipsoid(2, 1.0, 1.8, 0.6);
    std::vector<TriangleIndex> t = flowtest::Triangles(input);
    SphericalGeometry::Mesh<double> mesh;
    CMCFEvolver evolver(input.vertices, t, &mesh, CMCFParameters());
    for (int step = 0; step < 300; step++) evolver.Step();
    // Assembled afresh at the final positions. evolver.massMatrix still belongs to the positions
    // before the last step, so it would not fit the mesh.vertices it is multiplied with below.
    SparseMatrix<double, int> m = evolver.AssembleMatrix(TriangleMassMatrix);
    double lambda[3];
    for (int c = 0; c < 3; c++)
    {
        std::vector<double> sx = Multiply(evolver.stiffnessMatrix, mesh.vertices, c), mx = Multiply(m, mesh.vertices, c);
        double num = 0, den = 0;
        for (size_t i = 0; i < sx.size(); i++)
        {
            num += mesh.vertices[i][c] * sx[i];
            den += mesh.vertices[i][c] * mx[i];
        }
        // The Rayleigh quotient x'Sx / x'Mx, the best eigenvalue estimate for this coordinate
        // vector. If Sx were exactly 100 Mx, it would give 100 and the residual below would be 0.
        lambda[c] = num / den;
        double residual = 0, scale = 0;
        for (size_t i = 0; i < sx.size(); i++)
        {
            residual = std::max(residual, std::fabs(sx[i] - lambda[c] * mx[i]));
            scale = std::max(scale, std::fabs(sx[i]));
        }
        // The quotient yields a number for any vector, so the residual is what shows that the
        // coordinate really is an eigenvector. It is measured against the largest entry of Sx.
        EXPECT_LE(residual, 1e-8 * scale) << "coordinate " << c;
    }
    EXPECT_NEAR(lambda[1] / lambda[0], 1, 1e-8);
    EXPECT_NEAR(lambda[2] / lambda[0], 1, 1e-8);
    // The continuous unit-area sphere has 8/r^2 = 32 pi for four times the cotangent Laplacian.
    EXPECT_NEAR(lambda[0], 32 * M_PI, 0.05 * 32 * M_PI);
}

TEST(CMCFEvolver, RefusesMeshesThatWouldMakeTheFlowNonFinite)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    fixtures::Mesh good = fixtures::Octahedron();
    std::vector<TriangleIndex> t = flowtest::Triangles(good);
    // An empty message means the mesh is accepted, which makes this the control for the altered
    // copies below.
    EXPECT_EQ(CMCFEvolver::CheckMesh(good.vertices, t), "");

    struct Case
    {
        const char* what;
        std::vector<P> vertices;
        std::vector<TriangleIndex> triangles;
    };
    std::vector<P> withNan = good.vertices, withInf = good.vertices, flat = good.vertices, extra = good.vertices;
    withNan[3][1] = nan;
    withInf[0][2] = inf;
    flat[4] = P(0.5, 0.5, 0);  // on the edge 0-2: face (0, 2, 4) has zero area
    // The octahedron has vertices 0 to 5, so the added point gets index 6 and no triangle refers
    // to it.
    extra.push_back(P(5, 5, 5));
    std::vector<TriangleIndex> repeated = t, outside = t, negative = t;
    repeated[2] = TriangleIndex(1, 3, 1);
    // With six vertices, 6 is the first index past the end; the -1 below tests the lower bound.
    outside[5][1] = 6;
    negative[0][0] = -1;
    // Each damaged vertex list is paired with the good triangles and each damaged triangle list
    // with the good vertices, so a refusal can be traced to one change. The first field is a
    // fragment expected somewhere in the message.
    const std::vector<Case> cases = {
        {"not finite", withNan, t},
        {"not finite", withInf, t},
        {"zero area", flat, t},
        {"vertex 6 lies in no triangle", extra, t},
        {"repeats a vertex", good.vertices, repeated},
        {"outside", good.vertices, outside},
        {"outside", good.vertices, negative},
        {"no triangles", good.vertices, {}},
        {"no triangles", {}, {}},
    };
    for (const Case& c : cases)
    {
        std::string message = CMCFEvolver::CheckMesh(c.vertices, c.triangles);
        EXPECT_NE(message.find(c.what), std::string::npos) << "expected \"" << c.what << "\", got \"" << message << "\"";
    }
}

TEST(CMCFEvolverDeathTest, ConstructionRefusesWithStatusOne)
{
    fixtures::Mesh good = fixtures::Octahedron();
    std::vector<TriangleIndex> t = flowtest::Triangles(good);
    t[1] = t[0];
    // Turns triangle 1 into a copy of triangle 0 whose last corner equals its first, (a, b, c)
    // becoming (a, b, a). The expected message names this triangle's index.
    t[1][2] = t[1][0];
    SphericalGeometry::Mesh<double> mesh;
    // The constructor runs in a child process, so its exit does not end the test and the parent's
    // mesh is untouched for the second case.
    EXPECT_EXIT(CMCFEvolver(good.vertices, t, &mesh, CMCFParameters()), testing::ExitedWithCode(1),
                "\\[ERROR\\] CMCFEvolver::CMCFEvolver: Cannot flow this mesh: triangle 1 .* repeats a vertex");
    CMCFParameters negative;
    negative.stepSize = -0.1;
    // Uses the undamaged triangles, leaving the negative step size as the reason for the exit.
    EXPECT_EXIT(CMCFEvolver(good.vertices, flowtest::Triangles(good), &mesh, negative), testing::ExitedWithCode(1),
                "step size");
}
