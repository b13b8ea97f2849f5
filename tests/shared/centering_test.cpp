#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "shared/SphericalGeometry.h"
#include "support/MeshFixtures.h"
#include "support/TestUtil.h"

namespace
{
typedef Point3D<double> P;
typedef SphericalGeometry::Mesh<double> Mesh;

Mesh FromFixture(const fixtures::Mesh& f)
{
    Mesh m;
    m.polygons = f.polygons;
    m.vertices = f.vertices;
    m.SetAreaWeights(f.vertices);
    return m;
}

// The inversion written out independently: ((x + c) / |x + c|^2) (1 - |c|^2) + c.
P Moebius(const P& x, const P& c)
{
    const double s = 1 - (c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    P y(x[0] + c[0], x[1] + c[1], x[2] + c[2]);
    const double n2 = y[0] * y[0] + y[1] * y[1] + y[2] * y[2];
    return P(y[0] / n2 * s + c[0], y[1] / n2 * s + c[1], y[2] / n2 * s + c[2]);
}

// The objective as literally defined: every corner of every polygon mapped.
P InvertedCenterOfMassPerCorner(const Mesh& m, const P& c)
{
    P sum;
    for (size_t f = 0; f < m.polygons.size(); f++)
    {
        P s;
        for (int v : m.polygons[f]) s += Moebius(m.vertices[v], c);
        sum += (s / P::Length(s)) * m.weights[f];
    }
    return sum;
}

bool SameBits(const std::vector<P>& a, const std::vector<P>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(P)) == 0;
}

double MaxUnitLengthError(const Mesh& m)
{
    double worst = 0;
    for (const P& x : m.vertices) worst = std::fmax(worst, std::fabs(P::Length(x) - 1));
    return worst;
}

struct ParallelScope  // restores the loop switch and thread count
{
    bool parallel = SphericalGeometry::Parallel();
    int threads = omp_get_max_threads();
    ~ParallelScope()
    {
        SphericalGeometry::SetParallel(parallel);
        omp_set_num_threads(threads);
    }
};

MoebiusCentering Request(Mesh& m, int type, bool gaussNewton = true)
{
    MoebiusCentering c;
    c.mesh = &m;
    c.type = type;
    c.parameter = type == 1 ? 1e-6 : 2.0;
    c.gaussNewton = gaussNewton;
    return c;
}
}  // namespace

// With one corner per polygon the polygon centre is the mapped vertex itself and
// the Jacobian is exact: d/dc M_c(x) at c = 0 is 2 (I - x x^T) on the sphere.
TEST(Centering, JacobianMatchesCentralDifferences)
{
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> w(0.5, 1.5);
    Mesh points;
    for (int i = 0; i < 300; i++)
    {
        P x(g(rng), g(rng), g(rng));
        points.vertices.push_back(x / P::Length(x));
        points.polygons.push_back({i});
        points.weights.push_back(w(rng));
    }
    // A fine mesh, moved off centre and unevenly weighted: the Jacobian is then the
    // derivative up to the polygons' size.
    Mesh fine = FromFixture(fixtures::Icosphere(4));
    fine.ApplyInversion(P(0.3, -0.2, 0.1));
    for (double& x : fine.weights) x *= w(rng);

    const struct
    {
        const Mesh* mesh;
        double tolerance;  // relative to the largest entry
    } cases[] = {{&points, 1e-8}, {&fine, 5e-3}};
    for (const auto& c : cases)
    {
        const SquareMatrix<double, 3> J = c.mesh->CenterOfMassJacobian();
        double largest = 0;
        for (double e : J.entries) largest = std::fmax(largest, std::fabs(e));
        const double h = 1e-5;
        for (int k = 0; k < 3; k++)
        {
            P e;
            e[k] = h;
            const P diff = (c.mesh->InvertedCenterOfMass(e) - c.mesh->InvertedCenterOfMass(-e)) / (2 * h);
            for (int r = 0; r < 3; r++) EXPECT_NEAR(J(r, k), diff[r], c.tolerance * largest) << r << "," << k;
        }
        // The centre of mass is the inverted one at c = 0 (where M_0 is x / |x|^2).
        const P mu = c.mesh->CenterOfMass(), mu0 = c.mesh->InvertedCenterOfMass(P());
        for (int r = 0; r < 3; r++) EXPECT_NEAR(mu[r], mu0[r], 1e-13 * largest);
    }
}

// A symmetric mesh moved by a known inversion is brought back: centre of mass
// below 1e-10 within a few steps and the same vertex configuration (Gram matrix).
// The golden-section strategy is checked from every start; the Poincare step (a
// hyperbolic distance of up to 2 along the Gauss-Newton direction) overshoots from
// far-off starts and on the coarse octahedron, so it is checked where it converges
// (velmora uses it after small moves).
TEST(Centering, UndoesAKnownMoebiusMap)
{
    const struct
    {
        fixtures::Mesh shape;
        P a;
        int type;
        int maxSteps;
    } cases[] = {
        {fixtures::Octahedron(), {0.3, 0, 0}, 1, 10},       {fixtures::Octahedron(), {0.6, 0, 0}, 1, 10},
        {fixtures::Octahedron(), {0.8, 0, 0}, 1, 10},       {fixtures::Octahedron(), {0.3, 0.4, -0.2}, 1, 12},
        {fixtures::Icosphere(2), {0.3, 0, 0}, 1, 5},        {fixtures::Icosphere(2), {0.6, 0, 0}, 1, 5},
        {fixtures::Icosphere(2), {0.8, 0, 0}, 1, 5},        {fixtures::Icosphere(2), {0.3, 0.4, -0.2}, 1, 5},
        {fixtures::Icosphere(2), {0.3, 0, 0}, 2, 5},        {fixtures::Icosphere(2), {0.6, 0, 0}, 2, 7},
        {fixtures::Icosphere(2), {0.3, 0.4, -0.2}, 2, 6},
    };
    for (const auto& c : cases)
    {
        const Mesh original = FromFixture(c.shape);
        Mesh m = original;
        m.ApplyInversion(c.a);
        ASSERT_GT(P::Length(m.CenterOfMass()), 0.1);
        MoebiusCentering request = Request(m, c.type);
        int steps = 0;
        while (P::Length(m.CenterOfMass()) >= 1e-10 && steps < 20)
        {
            request.Iterate();
            steps++;
        }
        const std::string label = "V=" + std::to_string(m.vertices.size()) + " a=(" + std::to_string(c.a[0]) + "," +
                                  std::to_string(c.a[1]) + "," + std::to_string(c.a[2]) + ") type " + std::to_string(c.type);
        EXPECT_LT(P::Length(m.CenterOfMass()), 1e-10) << label;
        EXPECT_LE(steps, c.maxSteps) << label;
        EXPECT_LT(MaxUnitLengthError(m), 1e-14) << label;
        double gram = 0;
        for (size_t i = 0; i < m.vertices.size(); i++)
            for (size_t j = 0; j < m.vertices.size(); j++)
                gram = std::fmax(gram, std::fabs(P::Dot(m.vertices[i], m.vertices[j]) -
                                                 P::Dot(original.vertices[i], original.vertices[j])));
        EXPECT_LT(gram, 1e-9) << label;
    }
}

// Step by step against an independent numpy implementation of the definitions.
// Two Poincare rows never converge, in numpy as here: from the octahedron moved by
// a = 0.8 the step of hyperbolic length 2 along the Gauss-Newton direction
// overshoots to the other side and back (the centre's length alternates near 6.74
// and 6.51); the gradient direction is not scaled by the Jacobian, so with raw
// area weights its length saturates the bound and overshoots even from near the
// centre. Such starts are left to the golden-section strategy.
TEST(Centering, StepsMatchAnIndependentImplementation)
{
    const struct
    {
        fixtures::Mesh shape;
        P a;
        int type;
        bool gaussNewton;
        int steps;
        double tolerance;  // on every coordinate after every step
        bool overshoots;   // the centre stays far off instead of converging
    } cases[] = {
        {fixtures::Octahedron(), {0.8, 0, 0}, 2, true, 6, 1e-9, true},
        {fixtures::Octahedron(), {0.3, 0, 0}, 2, true, 6, 1e-9, false},
        {fixtures::Icosphere(2), {0.3, 0.4, -0.2}, 2, true, 4, 1e-9, false},
        {fixtures::Icosphere(2), {0.2, -0.1, 0.1}, 2, false, 3, 1e-9, true},
        {fixtures::Icosphere(2), {0.1, 0.05, 0}, 0, true, 3, 1e-9, false},
        // The searches may part at a near-tie of two objective values: one bracket step.
        {fixtures::Octahedron(), {0.6, 0, 0}, 1, true, 3, 1e-5, false},
        {fixtures::Icosphere(1), {0.5, -0.3, 0.2}, 1, false, 2, 1e-5, false},
    };
    testutil::TempDir dir;
    for (const auto& c : cases)
    {
        Mesh m = FromFixture(c.shape);
        m.ApplyInversion(c.a);
        MoebiusCentering request = Request(m, c.type, c.gaussNewton);
        std::ostringstream in;
        in.precision(17);
        in << m.vertices.size() << " " << m.polygons.size() << "\n";
        for (const P& x : m.vertices) in << x[0] << " " << x[1] << " " << x[2] << "\n";
        for (size_t f = 0; f < m.polygons.size(); f++)
        {
            in << m.weights[f] << " " << m.polygons[f].size();
            for (int v : m.polygons[f]) in << " " << v;
            in << "\n";
        }
        in << c.type << " " << (c.gaussNewton ? 1 : 0) << " " << request.parameter << " " << c.steps << "\n";
        testutil::WriteFile(dir / "mesh.txt", in.str());
        const testutil::CommandResult r = testutil::RunPython("shared/centering_oracle.py", {dir / "mesh.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream out(r.out);
        const std::string label = "V=" + std::to_string(m.vertices.size()) + " a.x=" + std::to_string(c.a[0]) +
                                  " type " + std::to_string(c.type) + " GN " + std::to_string(c.gaussNewton);
        for (int k = 0; k < c.steps; k++)
        {
            std::string tag, word;
            int step = -1;
            P mu;
            out >> tag >> step >> word >> mu[0] >> mu[1] >> mu[2];
            ASSERT_EQ(tag, "step") << label;
            ASSERT_EQ(step, k) << label;
            const P here = m.CenterOfMass();
            for (int i = 0; i < 3; i++) EXPECT_NEAR(here[i], mu[i], 1e-9 * (1 + P::Length(mu))) << label << " step " << k;
            request.Iterate();
            out >> tag;
            ASSERT_EQ(tag, "v") << label;
            double worst = 0;
            for (const P& x : m.vertices)
                for (int i = 0; i < 3; i++)
                {
                    double y = 0;
                    out >> y;
                    worst = std::fmax(worst, std::fabs(x[i] - y));
                }
            ASSERT_TRUE(out) << label;
            EXPECT_LT(worst, c.tolerance) << label << " step " << k;
        }
        const double left = P::Length(m.CenterOfMass());
        if (c.overshoots) EXPECT_GT(left, 6.0) << label;
        else EXPECT_LT(left, 0.1) << label;
    }
}

TEST(Centering, EveryStrategyReducesTheCentreAndKeepsUnitLength)
{
    const Mesh original = FromFixture(fixtures::Icosphere(3));
    const struct
    {
        int type;
        bool gaussNewton;
    } cases[] = {{0, true}, {1, true}, {1, false}, {2, true}};
    for (const auto& c : cases)
    {
        Mesh m = original;
        m.ApplyInversion(P(0.05, -0.03, 0.02));
        const double before = P::Length(m.CenterOfMass());
        MoebiusCentering request = Request(m, c.type, c.gaussNewton);
        request.Iterate();
        EXPECT_LT(P::Length(m.CenterOfMass()), 0.1 * before) << "type " << c.type << " GN " << c.gaussNewton;
        EXPECT_LT(MaxUnitLengthError(m), 1e-14);
    }
}

// The octahedron's centre of mass is exactly zero: d = 0 and c = 0 for every
// strategy, and x / |x|^2 leaves its unit vertices exactly in place.
TEST(Centering, ZeroCentreLeavesVerticesInPlace)
{
    for (int type : {0, 1, 2})
        for (bool gaussNewton : {true, false})
        {
            Mesh m = FromFixture(fixtures::Octahedron());
            ASSERT_EQ(m.CenterOfMass(), P());
            const std::vector<P> before = m.vertices;
            MoebiusCentering request = Request(m, type, gaussNewton);
            request.Iterate();
            EXPECT_TRUE(SameBits(m.vertices, before)) << type << " " << gaussNewton;
        }
}

TEST(Centering, PoincareStepLengths)
{
    const Mesh m = FromFixture(fixtures::Octahedron());
    Mesh::PoincareCenterToInversion poincare;
    poincare.maxDistance = 2.0;
    const struct
    {
        P d;
        double length;
    } cases[] = {{P(3, 0, -4), 0.9640275800758169}, {P(0, 0.3, 0.4), std::tanh(0.5)}, {P(), 0.0}};
    for (const auto& c : cases)
    {
        P d = c.d;
        const P centre = poincare.Apply(m, d);
        EXPECT_NEAR(P::Length(centre), c.length, 1e-16);
        if (c.length > 0) EXPECT_NEAR(P::Dot(centre, c.d) / (P::Length(centre) * P::Length(c.d)), 1.0, 1e-15);
        else EXPECT_EQ(centre, P());
    }
    EXPECT_NEAR(std::tanh(2.0), 0.9640275800758169, 1e-16);
}

// The plain step is d itself inside the bound 0.99 and d scaled to 0.99 from there
// on: a centre on the sphere (|d| = 1) would collapse every vertex onto it, one beyond
// (1.5) would turn the map inside out. The inverted mesh stays on the sphere and
// encloses a positive volume.
TEST(Centering, PlainStepStaysInsideTheUnitBall)
{
    const Mesh original = FromFixture(fixtures::Icosphere(2));
    const P direction = P(0.36, -0.48, 0.8);  // unit length
    const struct
    {
        double length, expected;
    } cases[] = {{0.5, 0.5}, {0.98, 0.98}, {1.0, 0.99}, {1.5, 0.99}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        Mesh::CenterToInversion plain;
        P d = direction * c.length;
        const P given = d;
        const P centre = plain.Apply(original, d);
        EXPECT_EQ(d, given);  // the plain strategy leaves d alone
        if (c.length < 0.99) { EXPECT_EQ(centre, given); }
        EXPECT_NEAR(P::Length(centre), c.expected, 1e-15);
        EXPECT_NEAR(P::Dot(centre, direction) / P::Length(centre), 1.0, 1e-15);

        Mesh m = original;
        m.ApplyInversion(centre);
        EXPECT_LT(MaxUnitLengthError(m), 1e-12);
        double volume = 0;
        for (const std::vector<int>& f : m.polygons)
            volume += P::Dot(m.vertices[f[0]], P::CrossProduct(m.vertices[f[1]], m.vertices[f[2]])) / 6;
        EXPECT_GT(volume, 0);  // 0 when collapsed, negative when inside out
    }
}

TEST(Centering, GoldenSectionStepStaysInsideItsBound)
{
    const Mesh original = FromFixture(fixtures::Icosphere(2));
    Mesh m = original;
    m.ApplyInversion(P(0.9, 0, 0));
    Mesh::GSSCenterToInversion gss;
    gss.tolerance = 1e-6;
    gss.maxRadius = 0.99;
    P d(-2, 0, 0);  // far too long, pointing the right way
    const P c = gss.Apply(m, d);
    EXPECT_NEAR(P::Length(d), 0.99, 1e-15);  // clamped in place
    EXPECT_LE(P::Length(c), 0.9801 + 1e-15);
    EXPECT_GT(P::Length(c), 0.5);
    P zero;
    EXPECT_EQ(gss.Apply(m, zero), P());
}

// One step is the documented chain: d from the centre of mass and its Jacobian,
// the strategy with its constants (plain and golden-section bound 0.99, tolerance
// parameter / |d| with |d| taken before clamping; Poincare bound = parameter),
// then the inversion of every vertex. Starts near and far (|d| below and above 0.99).
TEST(Centering, IterateIsTheDocumentedChainOfSteps)
{
    const Mesh original = FromFixture(fixtures::Icosphere(2));
    for (double a : {0.3, 0.8})
        for (int type : {0, 1, 2})
            for (bool gaussNewton : {true, false})
            {
                Mesh m = original;
                m.ApplyInversion(P(a, 0.1, -0.05));
                MoebiusCentering request = Request(m, type, gaussNewton);
                request.parameter = type == 1 ? 3e-6 : 1.5;
                const P d = request.Direction(m.CenterOfMass(), m.CenterOfMassJacobian());
                const double r = P::Length(d);
                P c = r >= 0.99 ? (d / r) * 0.99 : d;
                if (type == 1)
                {
                    const P clamped = r >= 0.99 ? (d / r) * 0.99 : d;
                    c = clamped * GoldenSectionSearch(CenteringObjective<double>(m, clamped), 0.0, 0.99, 3e-6 / r).second;
                }
                else if (type == 2)
                    c = (d / r) * std::tanh(std::fmin(r, 1.5));
                Mesh expected = m;
                expected.ApplyInversion(c);
                request.Iterate();
                EXPECT_TRUE(SameBits(m.vertices, expected.vertices)) << "a " << a << " type " << type << " GN " << gaussNewton
                                                                     << " |d| " << r;
            }
}

TEST(Centering, GoldenSectionSearch)
{
    int evaluations = 0;
    auto parabola = [&](double t) {
        evaluations++;
        return (t - 0.3) * (t - 0.3);
    };
    std::pair<double, double> bracket = GoldenSectionSearch(parabola, 0.0, 0.99, 0.99);
    EXPECT_EQ(bracket, std::make_pair(0.0, 0.99));
    EXPECT_EQ(evaluations, 0);
    bracket = GoldenSectionSearch(parabola, 0.0, 0.99, 5.0);
    EXPECT_EQ(evaluations, 0);

    // The tolerances of the centring step for |d| = 0.1 and |d| = 0.99: 24 and 29
    // iterations, one evaluation each after the first two.
    const struct
    {
        double tolerance;
        int iterations;
    } cases[] = {{1e-6 / 0.1, 24}, {1e-6 / 0.99, 29}};
    for (const auto& c : cases)
    {
        evaluations = 0;
        bracket = GoldenSectionSearch(parabola, 0.0, 0.99, c.tolerance);
        EXPECT_EQ(evaluations, c.iterations + 2);
        EXPECT_LE(bracket.first, 0.3);
        EXPECT_GE(bracket.second, 0.3);
        EXPECT_LT(bracket.second - bracket.first, c.tolerance);
    }
    // On equal values the bracket moves up.
    auto flat = [](double) { return 1.0; };
    bracket = GoldenSectionSearch(flat, 0.0, 0.99, 1e-3);
    EXPECT_EQ(bracket.second, 0.99);
    EXPECT_GT(bracket.first, 0.98);
}

TEST(CenteringDeathTest, RefusedRequests)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Mesh m = FromFixture(fixtures::Icosphere(1));
    m.ApplyInversion(P(0.2, 0, 0));
    MoebiusCentering bad = Request(m, 3);
    EXPECT_EXIT(bad.Iterate(), testing::ExitedWithCode(1), "^\\[ERROR\\] Unrecognized parameter type: 3\n$");
    for (double tolerance : {0.0, -1e-6})
    {
        MoebiusCentering gss = Request(m, 1);
        gss.parameter = tolerance;
        EXPECT_EXIT(gss.Iterate(), testing::ExitedWithCode(1), "\\[ERROR\\] Golden-section search needs a positive tolerance");
    }
}

TEST(Centering, NonFiniteCentreLeavesVerticesUnchanged)
{
    // A NaN vertex or an infinite weight (the centre is not finite); huge weights (a
    // finite centre, but the step overflows).
    for (int which : {0, 1, 2})
    {
        Mesh m = FromFixture(fixtures::Icosphere(1));
        if (which == 0) m.vertices[3][1] = std::nan("");
        else if (which == 1) m.weights[5] = INFINITY;
        else
        {
            m.ApplyInversion(P(0.2, 0, 0));
            for (double& w : m.weights) w *= 1e200;
            ASSERT_TRUE(SphericalGeometry::IsFinite(m.CenterOfMass()));
        }
        const std::vector<P> before = m.vertices;
        // Every strategy refuses the step; the warning comes once for the whole run.
        MoebiusCentering::ResetWarnings();
        testing::internal::CaptureStderr();
        for (int type : {0, 1, 2})
            for (bool gaussNewton : {true, false})
            {
                MoebiusCentering request = Request(m, type, gaussNewton);
                request.Iterate();
                EXPECT_TRUE(SameBits(m.vertices, before)) << which << " " << type << " " << gaussNewton;
            }
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string expected = which == 2 ? "[WARNING] Centring step is not finite: vertices left unchanged\n"
                                     : which == 0 ? "[WARNING] Centre of mass is not finite: vertices left unchanged\n"
                                                  : " is not finite: vertices left unchanged\n";
        size_t count = 0;
        for (size_t at = err.find(expected); at != std::string::npos; at = err.find(expected, at + 1)) count++;
        EXPECT_EQ(count, 1u) << which << ": " << err;
        EXPECT_EQ(err.find(" is not finite"), err.rfind(" is not finite")) << which << ": " << err;
    }
}

// Polygons without a centre (no corners) are left out of every sum: a mesh with
// one gives the same steps, bit for bit, as the mesh without it. An empty mesh
// has nothing to move (its singular Jacobian only warns).
TEST(Centering, PolygonsWithoutCornersAndEmptyMeshes)
{
    Mesh plain = FromFixture(fixtures::Icosphere(1));
    plain.ApplyInversion(P(0.3, -0.1, 0.2));
    for (int type : {0, 1, 2})
    {
        Mesh a = plain, b = plain;
        b.polygons.insert(b.polygons.begin() + 7, std::vector<int>());
        b.weights.insert(b.weights.begin() + 7, 0.7);
        EXPECT_EQ(b.CenterOfMass(), a.CenterOfMass());
        MoebiusCentering ra = Request(a, type), rb = Request(b, type);
        for (int i = 0; i < 2; i++) ra.Iterate(), rb.Iterate();
        EXPECT_TRUE(SameBits(a.vertices, b.vertices)) << type;

        Mesh empty;
        MoebiusCentering re = Request(empty, type);
        testing::internal::CaptureStderr();
        re.Iterate();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Failed to invert matrix\n");
        EXPECT_TRUE(empty.vertices.empty());
        EXPECT_EQ(empty.InvertedCenterOfMass(P(0.1, 0, 0)), P());
    }
}

// All polygon centres equal: J^T J is singular, its inverse warns and gives
// zero, so d = 0 and the unit vertices stay where they are.
TEST(Centering, SingularJacobianGivesNoStep)
{
    Mesh m;
    m.vertices = {P(0, 0, 1), P(0.6, 0, 0.8), P(0, 0.6, 0.8)};
    m.polygons = {{0, 1, 2}, {0, 2, 1}};
    m.weights = {1, 2};
    const std::vector<P> before = m.vertices;
    MoebiusCentering request = Request(m, 2);
    testing::internal::CaptureStderr();
    request.Iterate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Failed to invert matrix\n");
    for (size_t i = 0; i < before.size(); i++)
        for (int k = 0; k < 3; k++) EXPECT_NEAR(m.vertices[i][k], before[i][k], 1e-16);
}

// Mapping each vertex once and summing per polygon gives the same bits as
// mapping every corner, on one thread and on many.
TEST(Centering, ObjectiveMatchesPerCornerMappingBitForBit)
{
    ParallelScope restore;
    Mesh m = FromFixture(fixtures::UVSphere(100, 100));
    m.polygons.push_back({0, 5, 9, 77, 300});  // a pentagon among the triangles
    m.weights.push_back(0.25);
    m.ApplyInversion(P(0.2, 0.1, -0.3));
    for (bool parallel : {false, true})
    {
        SphericalGeometry::SetParallel(parallel);
        for (const P& c : {P(), P(-0.2, -0.1, 0.3), P(0.5, 0.5, 0.5), P(-0.9, 0, 0.1)})
        {
            const P fast = m.InvertedCenterOfMass(c), slow = InvertedCenterOfMassPerCorner(m, c);
            EXPECT_EQ(std::memcmp(&fast, &slow, sizeof(P)), 0) << parallel;
        }
        // The centre of mass and all nine Jacobian sums as literally defined.
        P mu;
        double J[3][3] = {};
        for (size_t f = 0; f < m.polygons.size(); f++)
        {
            P s;
            for (int v : m.polygons[f]) s += m.vertices[v];
            const P p = s / P::Length(s);
            mu += p * m.weights[f];
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++) J[r][c] += ((r == c ? 1.0 : 0.0) - p[r] * p[c]) * m.weights[f];
        }
        const P mesh_mu = m.CenterOfMass();
        const SquareMatrix<double, 3> meshJ = m.CenterOfMassJacobian();
        EXPECT_EQ(std::memcmp(&mesh_mu, &mu, sizeof(P)), 0);
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) EXPECT_EQ(meshJ(r, c), 2 * J[r][c]) << r << c;
    }
}

TEST(Centering, OneAndEightThreadsGiveIdenticalResults)
{
    ParallelScope restore;
    const fixtures::Mesh shape = fixtures::UVSphere(100, 100);
    std::vector<std::vector<P>> results;
    std::vector<P> centres;
    const struct
    {
        bool parallel;
        int threads;
    } runs[] = {{false, 1}, {true, 1}, {true, 8}, {true, 3}};
    for (const auto& run : runs)
    {
        SphericalGeometry::SetParallel(run.parallel);
        omp_set_num_threads(run.threads);
        Mesh m = FromFixture(shape);
        m.ApplyInversion(P(0.5, -0.2, 0.3));
        for (int type : {1, 2, 0})
        {
            MoebiusCentering request = Request(m, type);
            for (int i = 0; i < 2; i++) request.Iterate();
        }
        results.push_back(m.vertices);
        centres.push_back(m.CenterOfMass());
    }
    for (size_t r = 1; r < results.size(); r++)
    {
        EXPECT_TRUE(SameBits(results[r], results[0])) << r;
        EXPECT_EQ(std::memcmp(&centres[r], &centres[0], sizeof(P)), 0) << r;
    }
}

TEST(Centering, GaussNewtonDirectionSolvesTheNormalEquations)
{
    Mesh m = FromFixture(fixtures::Icosphere(2));
    m.ApplyInversion(P(0.4, 0.1, 0.2));
    const P mu = m.CenterOfMass();
    const SquareMatrix<double, 3> J = m.CenterOfMassJacobian();
    MoebiusCentering request = Request(m, 2);
    const P d = request.Direction(mu, J);
    const P lhs = (J.Transpose() * J) * d, rhs = -(J.Transpose() * mu);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(lhs[k], rhs[k], 1e-12 * P::Length(rhs));
    request.gaussNewton = false;
    const P g = request.Direction(mu, J);
    for (int k = 0; k < 3; k++) EXPECT_EQ(g[k], -2 * (J * mu)[k]);
}
