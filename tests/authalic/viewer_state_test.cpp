// velmora's viewer without a window: the scale-factor colour map, the glyph spiral and
// triangles, the vertex-buffer layout, normal colours, loading with its info texts,
// steps (statistics after the surface is scaled to area 4 pi, verbose lines), the run
// counter, the key actions' state changes and the mesh written by the output key.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "authalic/AuthalicViewerState.h"
#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"
#include "support/MeshFixtures.h"
#include "support/MeshOutputKey.h"
#include "support/TestUtil.h"

namespace
{
typedef Point3D<double> P;

// Textbook HSV to RGB with saturation and value 1, hue in degrees.
std::array<double, 3> Hue(double degrees)
{
    const double h = std::fmod(degrees, 360.0) / 60.0;
    const int i = (int)std::floor(h);
    const double f = h - i;
    switch (i)
    {
        case 0: return {1, f, 0};
        case 1: return {1 - f, 1, 0};
        case 2: return {0, 1, f};
        case 3: return {0, 1 - f, 1};
        case 4: return {f, 0, 1};
        default: return {1, 0, 1 - f};
    }
}

void ExpectColour(const std::array<float, 3>& got, const std::array<double, 3>& want, const std::string& what)
{
    for (int k = 0; k < 3; k++) EXPECT_NEAR(got[k], want[k], 2e-6) << what << " channel " << k;
}

TEST(ViewerColorMap, RedThroughMagentaToBlueAndSaturation)
{
    // x = value / max(|lo|, |hi|); hue 360 - 120 (x + 1) / 2 degrees.
    struct Case
    {
        double value, lo, hi;
        std::array<double, 3> rgb;
    };
    const Case cases[] = {
        {-2, -1, 2, {1, 0, 0}},       // -m: red
        {-1, -1, 2, {1, 0, 0.5}},     // x = -1/2: hue 330
        {0, -1, 2, {1, 0, 1}},        // 0: magenta
        {1, -1, 2, {0.5, 0, 1}},      // x = 1/2: hue 270
        {2, -1, 2, {0, 0, 1}},        // +m: blue
        {0.5, -2, 1, {0.75, 0, 1}},   // m from the lower end: x = 1/4, hue 285
        {-0.5, -2, 1, {1, 0, 0.75}},  // x = -1/4, hue 315
        {7, -1, 2, {0, 0, 1}},        // beyond the extremes: saturated
        {-7, -1, 2, {1, 0, 0}},
        {0.3, 0, 0, {1, 0, 1}},       // m = 0: the colour of 0
        // The hue rounds to 6 sectors of pi/3 exactly: still the red end, not magenta.
        {-0.9999999999999997, -1, 0.5, {1, 0, 0}},
    };
    for (const Case& c : cases)
        ExpectColour(ScaleFactorColorMap(c.value, c.lo, c.hi), c.rgb, "value " + std::to_string(c.value));
    for (double x = -1; x <= 1; x += 1.0 / 16)
        ExpectColour(ScaleFactorColorMap(3 * x, -3, 1), Hue(360 - 120 * (x + 1) / 2), "x " + std::to_string(x));
}

TEST(ViewerGlyphs, FibonacciSpiralAlongZ)
{
    std::vector<VectorGlyph> glyphs;
    const int n = 1024;
    FibonacciSpherePoints(n, glyphs);
    ASSERT_EQ(glyphs.size(), (size_t)n);
    const double golden = (1 + std::sqrt(5.0)) / 2;
    P sum(0, 0, 0);
    for (int i = 0; i < n; i++)
    {
        const P& p = glyphs[(size_t)i].position;
        EXPECT_NEAR(P::Length(p), 1, 1e-14);
        EXPECT_NEAR(p[2], 1 - (2.0 * i + 1) / n, 1e-14);  // equal-area bands from z = 1 down
        // Successive points turn by the golden angle 2 pi / g about z.
        const double expected = std::remainder(i * 2 * M_PI / golden, 2 * M_PI);
        if (std::fabs(p[2]) < 0.999)
        {
            EXPECT_NEAR(std::remainder(std::atan2(p[1], p[0]) - expected, 2 * M_PI), 0, 1e-9) << i;
        }
        sum += p;
    }
    EXPECT_LT(P::Length(sum) / n, 1e-3);  // spread evenly

    FibonacciSpherePoints(1, glyphs);
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_NEAR(glyphs[0].position[2], 0, 1e-15);  // one point: on the equator
}

TEST(ViewerGlyphs, TriangleFromStepSizeScaleAndVelocity)
{
    VectorGlyph g{P(1, 0, 0), P(0, 2, 0)};
    const GlyphTriangle t = MakeGlyphTriangle(g, 0.5, 2);
    // t = (0, 2, 0); s = (t x p) / 20 = (0, 0, -0.1).
    const float tip[3] = {1, 2, 0}, minus[3] = {1, 0, 0.1f}, plus[3] = {1, 0, -0.1f};
    for (int k = 0; k < 3; k++)
    {
        EXPECT_FLOAT_EQ(t.tip[k], tip[k]);
        EXPECT_FLOAT_EQ(t.baseMinus[k], minus[k]);
        EXPECT_FLOAT_EQ(t.basePlus[k], plus[k]);
    }
    const GlyphTriangle still = MakeGlyphTriangle(VectorGlyph{P(0, 1, 0), P(0, 0, 0)}, 0.5, 2);
    for (int k = 0; k < 3; k++) EXPECT_EQ(still.tip[k], still.basePlus[k]);
}

TEST(ViewerBuffers, PositionsNormalsColoursInThreeBlocks)
{
    const std::vector<P> positions = {P(1, 0, 0), P(0, 0.6, 0.8)};
    const std::vector<P> colours = {P(255, 0, 51), P(1, 2, 3)};
    std::vector<float> data;
    FillVertexBufferData(positions, colours, data);
    ASSERT_EQ(data.size() * sizeof(float), 36u * 2);  // 36 bytes a vertex
    const float expected[18] = {1, 0, 0, 0, 0.6f, 0.8f,  1, 0, 0, 0, 0.6f, 0.8f,
                                1, 0, (float)(51.0 / 255), (float)(1.0 / 255), (float)(2.0 / 255), (float)(3.0 / 255)};
    for (int i = 0; i < 18; i++) EXPECT_EQ(data[(size_t)i], expected[i]) << i;
}

TEST(ViewerColours, FromSummedNormalsOfTheFirstThreeCorners)
{
    fixtures::Mesh m = fixtures::Octahedron();
    m.vertices.push_back(P(5, 5, 5));  // in no polygon
    std::vector<P> colours;
    NormalColors(m.vertices, m.polygons, colours);
    ASSERT_EQ(colours.size(), 7u);
    const P expected[7] = {P(255, 128, 128), P(0, 128, 128), P(128, 255, 128), P(128, 0, 128),
                           P(128, 128, 255), P(128, 128, 0), P(128, 128, 128)};
    for (int v = 0; v < 7; v++)
        for (int k = 0; k < 3; k++) EXPECT_NEAR(colours[v][k], expected[v][k], 1e-12) << v << "," << k;

    // A quad: only its first three corners receive the normal.
    std::vector<P> quad = {P(0, 0, 0), P(1, 0, 0), P(1, 1, 0), P(0, 1, 0)};
    NormalColors(quad, {{0, 1, 2, 3}}, colours);
    EXPECT_EQ(colours[2], P(128, 128, 255));
    EXPECT_EQ(colours[3], P(128, 128, 128));
}

// The octahedron on the sphere, its surface the same octahedron scaled by k.
std::string WriteOctahedron(const testutil::TempDir& dir, double k, bool colours)
{
    const fixtures::Mesh o = fixtures::Octahedron();
    SphericalGeometry::Mesh<double> mesh;
    mesh.vertices = o.vertices;
    mesh.polygons = o.polygons;
    std::vector<P> surface, rgb;
    for (size_t v = 0; v < o.vertices.size(); v++)
    {
        surface.push_back(o.vertices[v] * k);
        rgb.push_back(P(10.0 * v, 200, 255 - 3.0 * v));
    }
    const std::string name = dir / (colours ? "coloured.ply" : "plain.ply");
    if (colours) mesh.Write(name.c_str(), surface, rgb);
    else mesh.Write(name.c_str(), surface);
    return name;
}

// For the octahedron with surface k times the sphere positions every vertex has the
// scale factor sqrt(4 pi / A) k^2 (A = 4 sqrt 3 k^2, the flat surface area): ln k + (1/2)
// ln(pi / sqrt 3). Scaling the surface to area 4 pi adds ln(4 pi / A).
const double kSurface = 3;
const double initialLog = std::log(kSurface) + 0.5 * std::log(M_PI / std::sqrt(3.0));        // 1.396
const double scaledLog = initialLog + std::log(4 * M_PI / (4 * std::sqrt(3.0) * kSurface * kSurface));  // -0.205

TEST(ViewerLoad, InfoTextsColoursAndScaledSurface)
{
    testutil::TempDir dir;
    {
        AuthalicViewerState v;
        EXPECT_EQ(v.Load(WriteOctahedron(dir, kSurface, false).c_str(), 0.0025, 0.005, 16, 1, false), 2);
        EXPECT_STREQ(v.sizeLine, "Vertices / Triangles / Spherical Resolution: 6 / 8 / 16");
        EXPECT_STREQ(v.timeLine, "Time[0]: ---");
        EXPECT_STREQ(v.statsLine, "[min max] +/- dev (flipped): [1.396 1.396] +/- 1.396 (0.0000)");
        EXPECT_NEAR(v.initialStats.min, initialLog, 1e-12);
        EXPECT_EQ(v.panelColors[0][0], P(255, 128, 128));  // no colours in the file: from normals
        EXPECT_EQ(v.glyphs.size(), 1024u);
        EXPECT_EQ(v.parameters.res, 16);
        EXPECT_EQ(v.parameters.cIters, 3);
        EXPECT_EQ(v.parameters.epsilon, 1e-16);
        double area = 0;
        for (const TriangleIndex& t : v.triangles)
            area += 0.5 * P::Length(P::CrossProduct(v.surfacePositions[t[1]] - v.surfacePositions[t[0]],
                                                    v.surfacePositions[t[2]] - v.surfacePositions[t[0]]));
        EXPECT_NEAR(area, 4 * M_PI, 1e-12);
        EXPECT_EQ(v.lightDiffuse[0], 0.7f);
        EXPECT_EQ(v.shininess, 128.f);
    }
    {
        AuthalicViewerState v;
        EXPECT_EQ(v.Load(WriteOctahedron(dir, kSurface, true).c_str(), 0.0025, 0.005, 16, 1, true), 1);
        EXPECT_EQ(v.panelColors[0][2], P(20, 200, 249));
    }
}

TEST(ViewerLoad, UnusableInputIsFatal)
{
    testutil::TempDir dir;
    const std::string missing = dir / "missing.ply";
    EXPECT_EXIT(
        {
            AuthalicViewerState v;
            v.Load(missing.c_str(), 0.0025, 0.005, 16, 1, false);
        },
        testing::ExitedWithCode(1), "missing.ply");
}

TEST(ViewerAdvance, StatisticsSeeTheScaledSurfaceAndVerboseLines)
{
    testutil::TempDir dir;
    AuthalicViewerState v;
    v.verbose = true;
    // A zero step size leaves the symmetric octahedron in place.
    v.Load(WriteOctahedron(dir, kSurface, false).c_str(), 0.0025, 0.0, 16, 1, false);
    testing::internal::CaptureStdout();
    v.Advance();
    v.Advance();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "0] [1.396 1.396] +/- 1.396 (0.0000)\n"
              "1] [-0.205 -0.205] +/- 0.205 (0.0000)\n"
              "2] [-0.205 -0.205] +/- 0.205 (0.0000)\n");
    EXPECT_EQ(v.stepIndex, 2);
    EXPECT_NEAR(v.currentStats.max, scaledLog, 1e-9);
    EXPECT_NEAR(v.initialStats.max, initialLog, 1e-12);
    EXPECT_STREQ(v.statsLine, "[min max] +/- dev (flipped): [-0.205 -0.205] +/- 0.205 (0.0000)");
    EXPECT_TRUE(std::regex_match(std::string(v.timeLine), std::regex(R"(Time\[2\]: [0-9]+\.[0-9]{2}\(s\))")))
        << v.timeLine;
}

TEST(ViewerAdvance, ScaleFactorColoursByInitialOrCurrentStatistics)
{
    testutil::TempDir dir;
    AuthalicViewerState v;
    v.Load(WriteOctahedron(dir, kSurface, false).c_str(), 0.0025, 0.0, 16, 1, false);
    v.UpdateVertexBuffers();
    ASSERT_EQ(v.panelColors[1].size(), 6u);
    EXPECT_EQ(v.panelColors[1][0], P(0, 0, 255));  // every value at the extreme: blue

    v.Advance();
    // Normalised by the initial extreme: x = scaledLog / initialLog.
    const double x = scaledLog / initialLog;
    const std::array<double, 3> want = Hue(360 - 120 * (x + 1) / 2);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(v.panelColors[1][3][k], 255 * want[k], 1e-3);

    v.ToggleRemap();  // by the current statistics: every value at -m
    EXPECT_TRUE(v.remapColors);
    for (const P& c : v.panelColors[1]) EXPECT_EQ(c, P(255, 0, 0));
}

TEST(ViewerKeys, RunCounterAndIdleSteps)
{
    testutil::TempDir dir;
    AuthalicViewerState v;
    v.Load(WriteOctahedron(dir, 1, false).c_str(), 0.0025, 0.005, 16, 1, false);

    EXPECT_FALSE(v.IdleAdvance(false));  // stopped at start without steps
    v.runCount = 2;
    EXPECT_FALSE(v.IdleAdvance(true));  // an open prompt pauses
    EXPECT_TRUE(v.IdleAdvance(false));
    EXPECT_TRUE(v.IdleAdvance(false));
    EXPECT_FALSE(v.IdleAdvance(false));
    EXPECT_EQ(v.stepIndex, 2);
    EXPECT_EQ(v.runCount, 0);

    v.runCount = 5;
    v.ToggleRun();  // space while counting down stops
    EXPECT_EQ(v.runCount, 0);
    v.ToggleRun();  // and again runs without end
    EXPECT_EQ(v.runCount, -1);
    EXPECT_TRUE(v.IdleAdvance(false));
    EXPECT_EQ(v.runCount, -1);
    EXPECT_EQ(v.stepIndex, 3);
}

TEST(ViewerKeys, GlyphCountAndScale)
{
    testutil::TempDir dir;
    AuthalicViewerState v;
    v.Load(WriteOctahedron(dir, 1, false).c_str(), 0.0025, 0.005, 16, 1, false);
    const long long unbounded = 1 << 30;
    const struct
    {
        int from;
        bool up;
        long long cap;
        size_t to;
        bool capped;  // the press says it stopped at the cap
    } cases[] = {{1024, true, unbounded, 1127, false}, {1024, false, unbounded, 931, false},
                 {1, false, unbounded, 1, false},      {1, true, unbounded, 2, false},
                 {1024, true, 1127, 1127, false},      {1024, true, 1100, 1100, true},
                 {1100, true, 1100, 1100, true},       {2000, true, 1100, 2000, true}};
    for (const auto& c : cases)
    {
        v.SetGlyphCount(c.from);
        testing::internal::CaptureStderr();
        c.up ? v.SampleUp(c.cap) : v.SampleDown();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(v.glyphs.size(), c.to) << c.from << (c.up ? " up" : " down");
        EXPECT_EQ(err, c.capped ? "[WARNING] Glyph count capped at " + std::to_string(c.cap) +
                                      ", one per pixel of the panel\n"
                                : "");
    }
    // 150 presses in a 64 x 64 panel end at one glyph per pixel instead of running out of memory.
    v.SetGlyphCount(1024);
    testing::internal::CaptureStderr();
    for (int k = 0; k < 150; k++) v.SampleUp(64 * 64);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(v.glyphs.size(), 64u * 64u);

    v.ScaleDown();
    EXPECT_EQ(v.glyphScale, 1.0 / 1.100000023841858);  // the single-precision factor
    v.ScaleUp();
    EXPECT_NEAR(v.glyphScale, 1.0, 1e-15);

    // The glyphs carry the evolver's velocity: away from the pole axis its own sampler
    // interpolates the same grid.
    v.SetGlyphCount(200);
    for (const VectorGlyph& g : v.glyphs)
    {
        if (std::fabs(g.position[1]) > 0.99) continue;
        const P u = v.evolver->SampleVelocity(g.position);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(g.velocity[k], u[k], 1e-9);
    }
}

TEST(ViewerKeys, OutputMeshWritesCurrentSphereScaledSurfaceAndColours)
{
    testutil::TempDir dir;
    AuthalicViewerState v;
    v.Load(WriteOctahedron(dir, kSurface, true).c_str(), 0.0025, 0.005, 16, 1, false);
    v.Advance();
    const std::string out = dir / "written";
    v.OutputMesh(out.c_str());

    SphericalGeometry::Mesh<double> back;
    std::vector<P> surface, colours;
    ASSERT_TRUE(back.Read((out + ".ply").c_str(), surface, colours));
    ASSERT_EQ(back.vertices.size(), 6u);
    EXPECT_EQ(back.polygons, v.mesh.polygons);
    EXPECT_EQ(colours, v.panelColors[0]);
    for (size_t i = 0; i < 6; i++)
        for (int k = 0; k < 3; k++)
        {
            EXPECT_EQ(back.vertices[i][k], v.mesh.vertices[i][k]);  // doubles, as evolved
            EXPECT_EQ(surface[i][k], (double)(float)v.surfacePositions[i][k]);
        }
    double area = 0;
    for (const std::vector<int>& f : back.polygons)
        area += 0.5 * P::Length(P::CrossProduct(surface[f[1]] - surface[f[0]], surface[f[2]] - surface[f[0]]));
    EXPECT_NEAR(area, 4 * M_PI, 1e-5);
}
}  // namespace

TEST(ViewerKeys, OutputMeshWarnsAndTheSessionGoesOn)
{
    testutil::TempDir dir;
    AuthalicViewerState v;
    v.Load(WriteOctahedron(dir, kSurface, true).c_str(), 0.0025, 0.005, 16, 1, false);
    v.Advance();
    testutil::CheckMeshOutputKey([&](const char* text) { return v.OutputMesh(text); });
    v.Advance();
    EXPECT_EQ(v.stepIndex, 2);
}
