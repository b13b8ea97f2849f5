// Authalic evolver: exponential map and geodesic frames, velocity sampling, the
// velocity of a known log density, triangulation order and input checks.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "authalic/AuthalicEvolver.h"
#include "authalic/EquiangularGrid.h"
#include "shared/PolygonTriangulator.h"
#include "support/AuthalicFixtures.h"
#include "support/MeshFixtures.h"

namespace
{
typedef Point3D<double> P;

void ExpectNear(const P& a, const P& b, double tolerance)
{
    for (int k = 0; k < 3; k++) EXPECT_NEAR(a[k], b[k], tolerance) << "component " << k;
}

using authalic_fixtures::SphereMap;

EvolutionParameters Parameters(int res, double smooth = 0.0025)
{
    return authalic_fixtures::Parameters(res, 0.005, smooth);
}

P Spherical(double theta, double phi)
{
    return P(std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta));
}
}  // namespace

TEST(ExponentialMap, HandComputedGeodesics)
{
    const double a = 0.3;
    // From the north pole along +x; the normal part of v is ignored.
    ExpectNear(ExponentialMap(P(0, 1, 0), P(a, 5, 0)), P(std::sin(a), std::cos(a), 0), 1e-15);
    // Across the seam phi = 0: from (1, 0, 0) towards -z (longitudes just below 2 pi).
    ExpectNear(ExponentialMap(P(1, 0, 0), P(0, 0, -a)), P(std::cos(a), 0, -std::sin(a)), 1e-15);
    // Half a great circle reaches the antipode.
    ExpectNear(ExponentialMap(P(1, 0, 0), P(0, M_PI, 0)), P(-1, 0, 0), 1e-15);
    // To the south pole and a little beyond it.
    ExpectNear(ExponentialMap(P(0, 0, 1), P(0, -(M_PI / 2 + a), 0)), P(0, -std::cos(a), -std::sin(a)), 1e-15);
    // No tangential part: p itself, bit for bit.
    const P p(0.6, 0, 0.8);
    EXPECT_EQ(ExponentialMap(p, p * 3.0), p);
    EXPECT_EQ(ExponentialMap(p, P()), p);
    // The result keeps the length of p.
    const P q = ExponentialMap(P(0.48, 0.6, 0.64), P(0.2, -0.7, 1.1));
    EXPECT_NEAR(P::Length(q), 1.0, 1e-15);
}

TEST(GeodesicFrames, FramesAtBothEnds)
{
    const double a = 0.4;
    GeodesicFrame F, G;
    ASSERT_TRUE(GeodesicFrames(P(0, 1, 0), P(a, 0, 0), F, G));
    ExpectNear(F.position, P(0, 1, 0), 0);
    ExpectNear(F.tangent, P(1, 0, 0), 0);
    ExpectNear(F.binormal, P(0, 0, -1), 0);
    ExpectNear(G.position, P(std::sin(a), std::cos(a), 0), 1e-15);
    ExpectNear(G.tangent, P(std::cos(a), -std::sin(a), 0), 1e-15);
    ExpectNear(G.binormal, P(0, 0, -1), 1e-15);
    ExpectNear(G.position, ExponentialMap(P(0, 1, 0), P(a, 0, 0)), 0);

    // At the seam, along the equator towards -z: the frame at q is the one at p rotated.
    ASSERT_TRUE(GeodesicFrames(P(1, 0, 0), P(0.3, 0, -a), F, G));
    ExpectNear(F.tangent, P(0, 0, -1), 0);
    ExpectNear(F.binormal, P(0, 1, 0), 0);
    ExpectNear(G.position, P(std::cos(a), 0, -std::sin(a)), 1e-15);
    ExpectNear(G.tangent, P(-std::sin(a), 0, -std::cos(a)), 1e-15);
    ExpectNear(G.binormal, P(0, 1, 0), 1e-15);
    EXPECT_NEAR(P::Dot(G.position, G.tangent), 0, 1e-15);

    // No tangential part: false, frames untouched.
    GeodesicFrame untouchedP, untouchedQ;
    untouchedP.position = P(7, 7, 7);
    untouchedQ.tangent = P(8, 8, 8);
    EXPECT_FALSE(GeodesicFrames(P(0, -1, 0), P(0, 2, 0), untouchedP, untouchedQ));
    EXPECT_EQ(untouchedP.position, P(7, 7, 7));
    EXPECT_EQ(untouchedQ.tangent, P(8, 8, 8));
}

// Velocity sampling on a field whose values are known functions of (ring, column).
class SampleVelocityTest : public ::testing::Test
{
  protected:
    static constexpr int r = 8;
    SphereMap map{fixtures::Icosphere(1)};
    std::unique_ptr<AuthalicEvolver> evolver;

    void SetUp() override
    {
        evolver.reset(new AuthalicEvolver(map.mesh, map.surface, Parameters(r)));
        // V(ring, column) = (ring, column, 1) on the rings, (0, 0, 5) and (r, 0, -5) at the poles.
        std::vector<P>& V = evolver->velocity.values;
        ASSERT_EQ(V.size(), GridVertexCount(r));
        V[0] = P(0, 0, 5);
        V[GridVertexCount(r) - 1] = P(r, 0, -5);
        for (int ring = 1; ring < r; ring++)
            for (int c = 0; c < r; c++) V[1 + r * (ring - 1) + c] = P(ring, c, 1);
    }
};

TEST_F(SampleVelocityTest, PolesAndTheirTolerance)
{
    EXPECT_EQ(evolver->SampleVelocity(P(0, 1, 0)), P(0, 0, 5));
    EXPECT_EQ(evolver->SampleVelocity(P(0, -1, 0)), P(r, 0, -5));
    // Within 2^-19 of a pole: exactly the pole's value, whatever the longitude.
    const double y = 1 - 1.5e-6, s = std::sqrt(1 - y * y);
    EXPECT_EQ(evolver->SampleVelocity(P(-s, y, 0)), P(0, 0, 5));
    EXPECT_EQ(evolver->SampleVelocity(P(0, -y, -s)), P(r, 0, -5));
    // Just outside the tolerance the ring-1 vertices come in.
    const double y2 = 1 - 4e-6;
    const P q = evolver->SampleVelocity(P(std::sqrt(1 - y2 * y2), y2, 0));
    EXPECT_GT(q[0], 0);
    EXPECT_LT(q[2], 5);
}

TEST_F(SampleVelocityTest, BilinearInsideCells)
{
    // Centre of cell (column 3, row 2): the mean of its four corners.
    ExpectNear(evolver->SampleVelocity(Spherical(2.5 * M_PI / r, 3.5 * 2 * M_PI / r)), P(2.5, 3.5, 1), 1e-12);
    // A grid vertex (ring 5, column 2).
    ExpectNear(evolver->SampleVelocity(Spherical(5 * M_PI / r, 2 * 2 * M_PI / r)), P(5, 2, 1), 1e-12);
    // x < 0 with z >= 0 and with z < 0 (the two atan branches).
    ExpectNear(evolver->SampleVelocity(Spherical(3.25 * M_PI / r, 2.75 * 2 * M_PI / r)), P(3.25, 2.75, 1), 1e-12);
    ExpectNear(evolver->SampleVelocity(Spherical(6.5 * M_PI / r, 5.25 * 2 * M_PI / r)), P(6.5, 5.25, 1), 1e-12);
    // Between the north pole and ring 1 (row 0): (1-b) pole + b ring 1.
    const double b = 0.25;
    ExpectNear(evolver->SampleVelocity(Spherical(b * M_PI / r, 4.5 * 2 * M_PI / r)),
               P(0, 0, 5) * (1 - b) + P(1, 4.5, 1) * b, 1e-12);
    // Between ring r-1 and the south pole (last row).
    ExpectNear(evolver->SampleVelocity(Spherical((r - 1 + b) * M_PI / r, 1.5 * 2 * M_PI / r)),
               P(r - 1, 1.5, 1) * (1 - b) + P(r, 0, -5) * b, 1e-12);
}

TEST_F(SampleVelocityTest, SeamAndZeroX)
{
    // Longitude just below 2 pi (small negative z): columns r-1 and 0 (wrapped).
    const double theta = 4 * M_PI / r;
    ExpectNear(evolver->SampleVelocity(Spherical(theta, (r - 0.25) * 2 * M_PI / r)), P(4, 0.25 * (r - 1) + 0.75 * 0, 1),
               1e-12);
    // A longitude that rounds up to 2 pi reaches column r, which samples column 0.
    ExpectNear(evolver->SampleVelocity(P(1, 0, -1e-300)), P(4, 0, 1), 1e-12);
    // Longitude 0 exactly and just above it.
    ExpectNear(evolver->SampleVelocity(Spherical(theta, 0)), P(4, 0, 1), 1e-12);
    ExpectNear(evolver->SampleVelocity(Spherical(theta, 0.25 * 2 * M_PI / r)), P(4, 0.25, 1), 1e-12);
    // x = 0: longitude pi/2 for z > 0, 3 pi/2 for z < 0, 0 for z = 0.
    ExpectNear(evolver->SampleVelocity(P(0, 0, 1)), P(4, r / 4.0, 1), 1e-12);
    ExpectNear(evolver->SampleVelocity(P(0, 0, -1)), P(4, 3 * r / 4.0, 1), 1e-12);
    // (0, 0.5, 0): colatitude pi/3, longitude 0 -> between rings 2 and 3 of column 0.
    const double h = (M_PI / 3) * (r / M_PI);
    ExpectNear(evolver->SampleVelocity(P(0, 0.5, 0)), P(h, 0, 1), 1e-12);
}

TEST_F(SampleVelocityTest, PointsWithoutAnglesSampleZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(evolver->SampleVelocity(P(nan, 0, 0)), P());
    EXPECT_EQ(evolver->SampleVelocity(P(0, nan, 0)), P());
}

// A y beyond [-1, 1] (a point off the sphere) is clamped where the colatitude is
// taken: it samples the pole, not zero.
TEST_F(SampleVelocityTest, YBeyondThePolesIsClamped)
{
    EXPECT_EQ(evolver->SampleVelocity(P(0, 1.5, 0)), P(0, 0, 5));
    EXPECT_EQ(evolver->SampleVelocity(P(0.3, 1.2, -0.2)), P(0, 0, 5));
    EXPECT_EQ(evolver->SampleVelocity(P(-0.3, -2, 0.4)), P(r, 0, -5));
}

// The velocity of the log density eps cos(theta) is -grad = eps sin(theta) e_theta,
// damped by exp(-2 smooth) for degree 1.
TEST(UpdateVelocity, VelocityOfCosineLogDensity)
{
    const int r = 64;
    const double eps = 0.1;
    SphereMap map(fixtures::Icosphere(2));
    for (double smooth : {0.0, 0.05})
    {
        AuthalicEvolver evolver(map.mesh, map.surface, Parameters(r, smooth));
        for (int j = 0; j < r; j++)
        {
            const double theta = (j + 0.5) * M_PI / r;
            for (int i = 0; i < r; i++) evolver.densityGrid(i, j) = std::exp(eps * std::cos(theta)) / evolver.scale;
        }
        evolver.SmoothLogDensity();
        evolver.VelocityFromLogDensity();
        const double damping = std::exp(-2 * smooth);
        double worst = 0, worstAwayFromPoles = 0;
        for (size_t v = 0; v < GridVertexCount(r); v++)
        {
            const P p = GridVertexPosition(v, (size_t)r);
            const double theta = std::acos(std::max(-1.0, std::min(1.0, p[1])));
            const double phi = std::atan2(p[2], p[0]);
            const P eTheta(std::cos(theta) * std::cos(phi), -std::sin(theta), std::cos(theta) * std::sin(phi));
            const P expected = eTheta * (eps * damping * std::sin(theta));
            const double error = P::Length(evolver.velocity.values[v] - expected);
            worst = std::max(worst, error);
            if (theta > M_PI / 8 && theta < 7 * M_PI / 8) worstAwayFromPoles = std::max(worstAwayFromPoles, error);
        }
        // Grid error of the cell-to-vertex averaging and the least-squares gradients:
        // largest on the rings next to the poles (about 1.5% of eps at res 64), about
        // 0.15% of eps elsewhere; far below the 9.5% of eps by which the two
        // smoothing times differ at the equator.
        EXPECT_LT(worst, 2e-2 * eps) << "smooth " << smooth;
        EXPECT_LT(worstAwayFromPoles, 3e-3 * eps) << "smooth " << smooth;
        // Sampled between grid vertices too.
        const P q = Spherical(1.0, 2.0);
        const P sampled = evolver.SampleVelocity(q);
        const P eTheta(std::cos(1.0) * std::cos(2.0), -std::sin(1.0), std::cos(1.0) * std::sin(2.0));
        ExpectNear(sampled, eTheta * (eps * damping * std::sin(1.0)), 5e-3 * eps);
    }
}

TEST(UpdateVelocity, SameVelocityOnAnyThreadCount)
{
    // The per-cell loops run on the calling thread below some grid size and in
    // parallel above it; either way every cell is computed on its own, so one thread
    // and all threads give the same field bit for bit (res 16: serial loops; res 1024:
    // parallel logarithm and negation).
    const int threads = omp_get_max_threads();
    SphereMap map(fixtures::Ellipsoid(3, 1, 2, 3));
    for (int res : {16, 1024})
    {
        omp_set_num_threads(1);
        AuthalicEvolver one(map.mesh, map.surface, Parameters(res));
        omp_set_num_threads(std::max(threads, 4));
        AuthalicEvolver many(map.mesh, map.surface, Parameters(res));
        omp_set_num_threads(threads);
        ASSERT_EQ(one.velocity.values.size(), many.velocity.values.size());
        for (size_t v = 0; v < one.velocity.values.size(); v++)
            ASSERT_EQ(one.velocity.values[v], many.velocity.values[v]) << "res " << res << ", vertex " << v;
        for (size_t k = 0; k < one.cellGradients.size(); k++)
            ASSERT_EQ(one.cellGradients[k], many.cellGradients[k]) << "res " << res << ", cell " << k;
    }
}

TEST(UpdateVelocity, ConstantDensityHasNoVelocity)
{
    SphereMap map(fixtures::Icosphere(2));
    AuthalicEvolver evolver(map.mesh, map.surface, Parameters(32, 0.01));
    for (int k = 0; k < 32 * 32; k++) evolver.densityGrid.values[k] = 3.0;
    evolver.SmoothLogDensity();
    // The degree-0 coefficient is not damped: the log comes back everywhere.
    for (int k = 0; k < 32 * 32; k++) ASSERT_NEAR(evolver.densityGrid.values[k], std::log(3.0 * evolver.scale), 1e-10);
    evolver.VelocityFromLogDensity();
    for (const P& v : evolver.velocity.values) ASSERT_LT(P::Length(v), 1e-10);
}

TEST(UpdateVelocityDeathTest, EmptyCellIsFatal)
{
    // A forked child of a process with an OpenMP thread pool cannot run parallel
    // loops; the threadsafe style re-runs the test program instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SphereMap map(fixtures::Icosphere(1));
    AuthalicEvolver evolver(map.mesh, map.surface, Parameters(16));
    for (int k = 0; k < 16 * 16; k++) evolver.densityGrid.values[k] = 1.0;
    evolver.densityGrid(5, 9) = 0.0;
    EXPECT_EXIT(evolver.SmoothLogDensity(), ::testing::ExitedWithCode(1),
                "\\[ERROR\\] Log density is not finite in grid cell \\(5, 9\\)");
}

TEST(UpdateVelocity, FlowLeavesDenseRegions)
{
    // Radial projection of the ellipsoid 1:2:3 puts r^2 surface area per unit of
    // sphere area near each axis tip: 9 at the z tips, 1 at the x tips. The velocity
    // points from dense towards sparse: away from the z tips, towards the x tips.
    SphereMap stretched(fixtures::Ellipsoid(3, 1, 2, 3));
    AuthalicEvolver evolver(stretched.mesh, stretched.surface, Parameters(32));
    for (double side : {1.0, -1.0})
    {
        const P nearZ = Spherical(M_PI / 2, side * (M_PI / 2 - 0.4));  // on the equator, 0.4 from a z tip
        EXPECT_LT(P::Dot(evolver.SampleVelocity(nearZ), P(0, 0, side)), 0) << side;
        const P nearX = Spherical(M_PI / 2, side * 0.4);  // 0.4 from the +x tip
        EXPECT_GT(P::Dot(evolver.SampleVelocity(nearX), P(0, 0, -side)), 0) << side;
    }
}

TEST(Advect, NoSubStepsLeaveVerticesAndStepCentres)
{
    SphereMap map(fixtures::Ellipsoid(2, 1, 2, 3));
    EvolutionParameters p = Parameters(16);
    p.subSteps = 0;
    AuthalicEvolver evolver(map.mesh, map.surface, p);
    const std::vector<P> before = map.mesh.vertices;
    evolver.Advect();
    EXPECT_EQ(map.mesh.vertices, before);

    // With sub-steps the vertices move and stay on the sphere.
    p.subSteps = 2;
    p.stepSize = 0.05;
    AuthalicEvolver moving(map.mesh, map.surface, p);
    moving.Step();
    double moved = 0;
    for (size_t v = 0; v < before.size(); v++)
    {
        moved = std::max(moved, P::Length(map.mesh.vertices[v] - before[v]));
        EXPECT_NEAR(P::Length(map.mesh.vertices[v]), 1.0, 1e-12);
    }
    EXPECT_GT(moved, 1e-4);
}

TEST(Advect, HeunMatchesHandComputedStep)
{
    // With a velocity field that is constant on the grid (every vertex (0, 0, c)) a
    // vertex at p on the equator moves along the tangential part of (0, 0, c), and
    // Heun's corrector carries the second displacement back by the frames.
    SphereMap map(fixtures::Icosphere(1));
    EvolutionParameters p = Parameters(8);
    p.stepSize = 0.5;
    p.subSteps = 1;
    AuthalicEvolver evolver(map.mesh, map.surface, p);
    const double c = 0.4;
    for (P& v : evolver.velocity.values) v = P(0, 0, c);
    const P start(1, 0, 0);
    map.mesh.vertices.assign(1, start);
    evolver.Advect();
    // u = (0, 0, 0.2) is tangent at (1,0,0); at q = exp(u) = (cos .2, 0, sin .2) the
    // sample (0,0,0.2) has the component 0.2 cos .2 along t' and 0 along b'; the mean
    // displacement is (0, 0, 0.1 (1 + cos .2)).
    const double a = 0.1 * (1 + std::cos(0.2));
    ExpectNear(map.mesh.vertices[0], P(std::cos(a), 0, std::sin(a)), 1e-14);
}

TEST(TriangulatePolygons, OneThreadKeepsPolygonOrder)
{
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const fixtures::Mesh cube = fixtures::Cube();
    const std::vector<TriangleIndex> t = TriangulatePolygons(cube.vertices, cube.polygons);
    ASSERT_EQ(t.size(), 12u);
    // Planar squares: local (0,1,2), (2,3,0) mapped to the quad's own corners.
    for (size_t f = 0; f < cube.polygons.size(); f++)
    {
        const std::vector<int>& q = cube.polygons[f];
        EXPECT_EQ(t[2 * f], TriangleIndex(q[0], q[1], q[2]));
        EXPECT_EQ(t[2 * f + 1], TriangleIndex(q[2], q[3], q[0]));
    }
    const fixtures::Mesh ico = fixtures::Icosphere(1);
    const std::vector<TriangleIndex> same = TriangulatePolygons(ico.vertices, ico.polygons);
    ASSERT_EQ(same.size(), ico.polygons.size());
    for (size_t f = 0; f < same.size(); f++)
        EXPECT_EQ(same[f], TriangleIndex(ico.polygons[f][0], ico.polygons[f][1], ico.polygons[f][2]));
    omp_set_num_threads(threads);
}

TEST(TriangulatePolygons, ManyThreadsMatchAFreshTriangulatorPerPolygon)
{
    // Triangles, quads, an L-shaped hexagon, a non-planar pentagon and a degenerate
    // two-corner polygon, repeated so that every thread gets work: the result is each
    // polygon's own minimum-area triangulation, in polygon order.
    fixtures::Mesh m;
    std::vector<std::vector<int>> shape = {{0, 1, 2}, {0, 1, 2, 3}, {4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14}, {0, 5}, {3, 2, 1, 0}};
    const std::vector<P> corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.2}, {0, 1, 0},  {0, 0, 0}, {2, 0, 0}, {2, 1, 0},
                                    {1, 1, 0}, {1, 2, 0}, {0, 2, 0},   {0, 0, 0}, {1, 0, 0.3}, {1.5, 1, 0}, {0.5, 1.6, 0.4},
                                    {-0.5, 1, 0}};
    for (int copy = 0; copy < 2000; copy++)
    {
        const int base = (int)m.vertices.size();
        for (const P& c : corners) m.vertices.push_back(c + P(0.01 * copy, 0, 0.02 * (copy % 7)));
        for (std::vector<int> f : shape)
        {
            for (int& i : f) i += base;
            m.polygons.push_back(f);
        }
    }
    std::vector<TriangleIndex> expected;
    for (const std::vector<int>& f : m.polygons)
    {
        std::vector<P> c;
        for (int i : f) c.push_back(m.vertices[i]);
        PolygonTriangulator fresh;
        std::vector<TriangleIndex> local;
        fresh.Triangulate(c, local);
        for (const TriangleIndex& t : local) expected.push_back(TriangleIndex(f[t[0]], f[t[1]], f[t[2]]));
    }
    const std::vector<TriangleIndex> t = TriangulatePolygons(m.vertices, m.polygons);
    ASSERT_EQ(t.size(), expected.size());
    for (size_t k = 0; k < t.size(); k++) ASSERT_EQ(t[k], expected[k]) << "triangle " << k;
}

TEST(CheckInput, RefusesMeshesThatCannotBeEvolved)
{
    SphereMap good(fixtures::Octahedron());
    EXPECT_EQ(AuthalicEvolver::CheckInput(good.mesh, good.surface), "");

    struct Case
    {
        const char* what;
        std::function<void(SphereMap&)> spoil;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no vertices", [](SphereMap& m) { m.mesh.vertices.clear(); m.surface.clear(); }, "no vertices"},
        {"no polygons", [](SphereMap& m) { m.mesh.polygons.clear(); m.mesh.weights.clear(); }, "no polygons"},
        {"two corners", [](SphereMap& m) { m.mesh.polygons[3] = {0, 1}; }, "polygon 3 has 2 corners"},
        {"index too large", [](SphereMap& m) { m.mesh.polygons[2][1] = 6; }, "polygon 2 has the vertex index 6"},
        {"negative index", [](SphereMap& m) { m.mesh.polygons[0][0] = -1; }, "polygon 0 has the vertex index -1"},
        {"zero area", [](SphereMap& m) { for (P& x : m.surface) x = P(1, 1, 1); }, "surface area is 0"},
        {"short positions", [](SphereMap& m) { m.surface.pop_back(); }, "5 surface positions for 6 vertices"},
        {"NaN sphere position", [](SphereMap& m) { m.mesh.vertices[4][1] = std::nan(""); },
         "the sphere position of vertex 4 is not finite: (0, nan, 1)"},
        {"infinite sphere position", [](SphereMap& m) { m.mesh.vertices[2][0] = -INFINITY; },
         "the sphere position of vertex 2 is not finite: (-inf, 1, 0)"},
        {"zero sphere position", [](SphereMap& m) { m.mesh.vertices[5] = P(); }, "the sphere position of vertex 5 has zero length"},
        {"huge sphere position", [](SphereMap& m) { m.mesh.vertices[1] = P(1e300, 1e300, 0); },
         "the sphere position of vertex 1 is too long to scale to unit length"},
    };
    for (const Case& c : cases)
    {
        SphereMap m(fixtures::Octahedron());
        c.spoil(m);
        EXPECT_NE(AuthalicEvolver::CheckInput(m.mesh, m.surface).find(c.message), std::string::npos)
            << c.what << ": " << AuthalicEvolver::CheckInput(m.mesh, m.surface);
    }
}

TEST(CheckInputDeathTest, ConstructorRefusesWithTheMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SphereMap m(fixtures::Octahedron());
    m.mesh.polygons[3] = {0, 1};
    EXPECT_EXIT(AuthalicEvolver(m.mesh, m.surface, Parameters(8)), ::testing::ExitedWithCode(1),
                "\\[ERROR\\] Cannot evolve the spherical mesh: polygon 3 has 2 corners");
}

namespace
{
// Lets the process grow by only `headroom` more bytes of address space.
void LimitAddressSpace(long long headroom)
{
    long long kilobytes = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r"))
    {
        char line[256];
        while (std::fgets(line, sizeof(line), status))
            if (std::sscanf(line, "VmSize: %lld kB", &kilobytes) == 1) break;
        std::fclose(status);
    }
    rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = (rlim_t)(kilobytes * 1024 + headroom);
    setrlimit(RLIMIT_AS, &limit);
}
}  // namespace

TEST(AuthalicEvolverDeathTest, FailedAllocationIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sanitizer runtime must hand back null like the C library does (and not
    // look for leaks with no memory left); the re-run test program inherits this.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + ":allocator_may_return_null=1:detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    SphereMap map(fixtures::Octahedron());
    EXPECT_EXIT(
        {
            // A first evolver starts the thread team and the rasteriser's records
            // while memory is plentiful; the 32 MB grid of res 2048 then cannot be had.
            AuthalicEvolver warm(map.mesh, map.surface, Parameters(8));
            LimitAddressSpace(8 << 20);
            AuthalicEvolver evolver(map.mesh, map.surface, Parameters(2048));
        },
        ::testing::ExitedWithCode(1), "\\[ERROR\\] Failed to allocate the density grid for grid resolution 2048");
#ifndef __SANITIZE_ADDRESS__
    // Room for the grid but not for the 100 MB velocity field. (The sanitizer ends
    // the process itself when operator new fails, so this half runs without it.)
    EXPECT_EXIT(
        {
            AuthalicEvolver warm(map.mesh, map.surface, Parameters(8));
            LimitAddressSpace(48 << 20);
            AuthalicEvolver evolver(map.mesh, map.surface, Parameters(2048));
        },
        ::testing::ExitedWithCode(1), "\\[ERROR\\] Failed to allocate the grid vertex fields for grid resolution 2048");
#endif
}

TEST(AuthalicEvolverDeathTest, UnsupportedResolutionIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SphereMap map(fixtures::Octahedron());
    for (int res : {-8, 0, 4, 12, 4096})
        EXPECT_EXIT(AuthalicEvolver(map.mesh, map.surface, Parameters(res)), ::testing::ExitedWithCode(1),
                    "\\[ERROR\\] The spherical grid resolution must be a power of two from 8 to 2048")
            << res;
}
