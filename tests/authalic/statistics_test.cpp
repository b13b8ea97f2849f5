// Distortion statistics: scale factors, their logarithms and summary, the flipped
// area fraction, and the fatal report of undefined scale factors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "authalic/AuthalicEvolver.h"
#include "support/AuthalicFixtures.h"
#include "support/MeshFixtures.h"

namespace
{
typedef Point3D<double> P;

using authalic_fixtures::SphereMap;

EvolutionParameters Parameters() { return authalic_fixtures::Parameters(8, 0.005, 0.0025); }

// ln(scale) of the regular octahedron whose surface is its sphere positions:
// scale = sqrt(4 pi / (4 sqrt 3)), and every vertex's surface and sphere areas agree.
const double kOctahedronLog = 0.297711870757673;
const double kLogClamp = 36.841361487904734;  // ln(1e16)
}  // namespace

TEST(Statistics, OctahedronOnItsOwnSphere)
{
    SphereMap map(fixtures::Octahedron());
    AuthalicEvolver evolver(map.mesh, map.surface, Parameters());
    EXPECT_NEAR(evolver.scale, std::sqrt(M_PI / std::sqrt(3.0)), 1e-15);
    std::vector<double> logs;
    const ScaleFactorStats s = evolver.GetStats(logs);
    ASSERT_EQ(logs.size(), 6u);
    for (double x : logs) EXPECT_NEAR(x, kOctahedronLog, 1e-15);
    EXPECT_NEAR(s.min, kOctahedronLog, 1e-15);
    EXPECT_NEAR(s.max, kOctahedronLog, 1e-15);
    EXPECT_NEAR(s.mean, kOctahedronLog, 1e-15);
    EXPECT_NEAR(s.deviation, kOctahedronLog, 1e-15);
    char line[128];
    snprintf(line, sizeof(line), "[ %g , %g ] +/- %g", s.min, s.max, s.deviation);
    EXPECT_STREQ(line, "[ 0.297712 , 0.297712 ] +/- 0.297712");
    EXPECT_EQ(evolver.FlippedAreaFraction(), 0.0);
    // Asked again without a step: the same numbers.
    const ScaleFactorStats again = evolver.GetStats(logs);
    EXPECT_NEAR(again.deviation, s.deviation, 1e-15);
    EXPECT_NEAR(again.mean, s.mean, 1e-15);
}

TEST(Statistics, FlippedFractionCountsInwardTriangles)
{
    struct Case
    {
        int reversed;  // the first `reversed` faces are turned around
        double fraction;
    };
    for (const Case c : {Case{0, 0.0}, Case{2, 0.25}, Case{8, 1.0}})
    {
        fixtures::Mesh octahedron = fixtures::Octahedron();
        for (int f = 0; f < c.reversed; f++) std::swap(octahedron.polygons[f][1], octahedron.polygons[f][2]);
        SphereMap map(octahedron);
        AuthalicEvolver evolver(map.mesh, map.surface, Parameters());
        EXPECT_NEAR(evolver.FlippedAreaFraction(), c.fraction, 1e-15) << c.reversed << " reversed";
        // The scale factors do not depend on the orientation.
        std::vector<double> logs;
        EXPECT_NEAR(evolver.GetStats(logs).max, kOctahedronLog, 1e-15);
    }
}

TEST(Statistics, ScaledSurfaceMultipliesEveryFactor)
{
    // Surface positions c times the sphere positions: every scale factor is
    // scale * c^2 with scale fixed at construction, so changing the surface
    // afterwards shows up here but not in scale.
    SphereMap map(fixtures::Icosphere(2));
    map.surface = map.mesh.vertices;
    map.mesh.SetAreaWeights(map.surface);
    AuthalicEvolver evolver(map.mesh, map.surface, Parameters());
    const double c = 1.5;
    for (P& x : map.surface) x *= c;
    std::vector<double> logs;
    const ScaleFactorStats s = evolver.GetStats(logs);
    const double expected = std::log(evolver.scale * c * c);
    for (double x : logs) ASSERT_NEAR(x, expected, 1e-13);
    EXPECT_NEAR(s.min, expected, 1e-13);
    EXPECT_NEAR(s.max, expected, 1e-13);
    EXPECT_NEAR(s.mean, expected, 1e-13);
    EXPECT_NEAR(s.deviation, std::fabs(expected), 1e-13);
}

TEST(Statistics, ZeroAreasAreClamped)
{
    SphereMap map(fixtures::Octahedron());
    AuthalicEvolver evolver(map.mesh, map.surface, Parameters());
    std::vector<double> logs;
    // No surface area: epsilon.
    const std::vector<P> surface = map.surface;
    for (P& x : map.surface) x = P();
    ScaleFactorStats s = evolver.GetStats(logs);
    for (double x : logs) EXPECT_DOUBLE_EQ(x, -kLogClamp);
    EXPECT_DOUBLE_EQ(s.deviation, kLogClamp);
    // No sphere area: 1/epsilon.
    map.surface = surface;
    for (P& x : map.mesh.vertices) x = P(0, 1, 0);
    evolver.GetLogScaleFactors(logs);
    for (double x : logs) EXPECT_DOUBLE_EQ(x, kLogClamp);
}

TEST(Statistics, VertexWeightsAreAreaShares)
{
    const fixtures::Mesh ico = fixtures::Icosphere(2);
    const std::vector<TriangleIndex> t = TriangulatePolygons(ico.vertices, ico.polygons);
    const std::vector<double>& w = AuthalicEvolver::GetVertexAreaWeights(ico.vertices, t);
    ASSERT_EQ(w.size(), ico.vertices.size());
    double sum = 0;
    for (double x : w) sum += x;
    EXPECT_NEAR(sum, 1.0, 1e-14);
    // Brute force for vertex 0: a third of each incident triangle's area over the total.
    double total = 0, around = 0;
    for (const TriangleIndex& tri : t)
    {
        const double a =
            0.5 * P::Length(P::CrossProduct(ico.vertices[tri[1]] - ico.vertices[tri[0]], ico.vertices[tri[2]] - ico.vertices[tri[0]]));
        total += a;
        if (tri[0] == 0 || tri[1] == 0 || tri[2] == 0) around += a / 3;
    }
    EXPECT_NEAR(w[0], around / total, 1e-15);
}

TEST(Statistics, ScratchFollowsTheMeshSize)
{
    // Meshes of different sizes one after the other in one process: the scratch
    // vectors follow each mesh (a stale size would read or write out of bounds).
    for (int levels : {3, 0, 2})
    {
        SphereMap map(levels == 0 ? fixtures::Octahedron() : fixtures::Icosphere(levels));
        map.surface = map.mesh.vertices;
        map.mesh.SetAreaWeights(map.surface);
        AuthalicEvolver evolver(map.mesh, map.surface, Parameters());
        std::vector<double> logs;
        const ScaleFactorStats s = evolver.GetStats(logs);
        EXPECT_EQ(logs.size(), map.mesh.vertices.size());
        EXPECT_NEAR(s.mean, std::log(evolver.scale), 1e-13);
    }
}

TEST(StatisticsDeathTest, VertexWithoutTrianglesIsUndefined)
{
    // A forked child of a process with an OpenMP thread pool cannot run parallel
    // loops; the threadsafe style re-runs the test program instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two vertices outside every triangle: 0/0. The lowest index is reported, with
    // status 1, whatever the thread count.
    fixtures::Mesh octahedron = fixtures::Octahedron();
    octahedron.vertices.push_back(P(0.6, 0.8, 0));
    octahedron.vertices.push_back(P(0, 0.8, 0.6));
    SphereMap map(octahedron);
    AuthalicEvolver evolver(map.mesh, map.surface, Parameters());
    std::vector<double> logs;
    EXPECT_EXIT(evolver.GetStats(logs), ::testing::ExitedWithCode(1), "^\\[ERROR\\] Undefined scale factor \\(6\\) -?nan\n$");
}
