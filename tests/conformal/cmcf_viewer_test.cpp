// The window-free side of tessivo's viewer: loading and colours, the vertex normals and
// buffer content, stepping with its info texts, the run counter and the mesh output key;
// and, through the program, that the viewer road reads its input before it needs a display.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "conformal/CMCFEvolver.h"
#include "conformal/CMCFViewerState.h"
#include "FlowFixtures.h"
#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"
#include "support/MeshFixtures.h"
#include "support/MeshOutputKey.h"
#include "support/PlyBytes.h"
#include "support/TestUtil.h"

namespace
{
typedef Point3D<double> P;

using plybytes::MeshBytes;
using plybytes::PlyBytes;

std::string Format(const char* format, double a, double b, double c)
{
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

// Records the positions at each buffer refresh, which must follow the step.
struct RecordingState : CMCFViewerState
{
    std::vector<std::vector<P>> refreshed;
    void UpdateVertexBuffer() override { refreshed.push_back(mesh.vertices); }
};

// Single-precision rounding kept out of line: this compiler's vectoriser drops a
// double -> float -> double round trip of neighbouring coordinates when it is inlined.
__attribute__((noinline)) double RoundToFloat(double x)
{
    volatile float f = (float)x;
    return f;
}

// The input as the flow sees it: float positions widened to double.
std::vector<P> AsRead(const fixtures::Mesh& m)
{
    std::vector<P> v;
    for (const P& p : m.vertices) v.push_back(P(RoundToFloat(p[0]), RoundToFloat(p[1]), RoundToFloat(p[2])));
    return v;
}

double TotalArea(const std::vector<P>& v, const std::vector<TriangleIndex>& t, P* centroid)
{
    double total = 0;
    P c;
    for (const TriangleIndex& x : t)
    {
        const double a = P::Length(P::CrossProduct(v[x[1]] - v[x[0]], v[x[2]] - v[x[0]])) / 2;
        total += a;
        c += (v[x[0]] + v[x[1]] + v[x[2]]) * (a / 3);
    }
    *centroid = c / total;
    return total;
}
}  // namespace

TEST(CMCFViewerGeometry, VertexNormalsColoursAndZeroNormals)
{
    fixtures::Mesh o = fixtures::Octahedron();
    o.vertices.push_back(P(5, 5, 5));  // in no triangle
    const std::vector<TriangleIndex> t = flowtest::Triangles(o);
    std::vector<P> normals(2, P(9, 9, 9));  // stale content must not survive
    ComputeVertexNormals(o.vertices, t, normals);
    ASSERT_EQ(normals.size(), 7u);
    // On the regular octahedron each vertex normal points along its own axis.
    for (size_t i = 0; i < 6; i++)
        for (int k = 0; k < 3; k++) EXPECT_NEAR(normals[i][k], o.vertices[i][k], 1e-15) << i << " " << k;
    EXPECT_EQ(normals[6], P(0, 0, 0));

    std::vector<P> colors;
    NormalBasedColors(o.vertices, t, colors);
    ASSERT_EQ(colors.size(), 7u);
    EXPECT_EQ(colors[0], P(255, 128, 128));  // +x
    EXPECT_EQ(colors[1], P(0, 128, 128));    // -x
    EXPECT_EQ(colors[4], P(128, 128, 255));  // +z
    EXPECT_EQ(colors[5], P(128, 128, 0));    // -z
    EXPECT_EQ(colors[6], P(128, 128, 128));  // no direction: grey
}

TEST(CMCFViewerGeometry, BufferContentFitsTheUnitBall)
{
    const std::vector<P> positions = {P(2, 0, 0), P(0, -4, 0), P(0, 0, 1)};
    const std::vector<P> normals = {P(1, 0, 0), P(0, -1, 0), P(0, 0, 1)};
    const std::vector<P> colors = {P(255, 0, 51), P(0, 255, 0), P(102, 0, 255)};
    EXPECT_EQ(BoundingRadius(positions), 4.0);
    std::vector<float> data;
    FillVertexBufferData(positions, normals, &colors, data);
    const std::vector<float> want = {0.5f, 0, 0, 0, -1, 0, 0, 0, 0.25f,                  // positions / 4
                                     1, 0, 0, 0, -1, 0, 0, 0, 1,                          // normals
                                     1, 0, 51.0f / 255, 0, 1, 0, 102.0f / 255, 0, 1};     // colours / 255
    EXPECT_EQ(data, want);
    // The per-step refresh: positions and normals only.
    FillVertexBufferData(positions, normals, nullptr, data);
    EXPECT_EQ(data, std::vector<float>(want.begin(), want.begin() + 18));
    // No positions (or all at the origin): nothing divides by zero.
    FillVertexBufferData({P(0, 0, 0)}, {P(0, 0, 0)}, nullptr, data);
    EXPECT_EQ(data, std::vector<float>(6, 0.f));
}

TEST(CMCFViewerState, ColoursFromEitherNameOrFromNormals)
{
    const fixtures::Mesh m = fixtures::Octahedron();
    struct Case
    {
        std::vector<std::string> names;
        bool fromFile;
    };
    const std::vector<Case> cases = {
        {{"red", "green", "blue"}, true},
        {{"diffuse_red", "diffuse_green", "diffuse_blue"}, true},
        {{"red", "green"}, false},  // two of the three channels
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.names[0] + " " + c.names[1]);
        testutil::TempDir dir;
        testutil::WriteFile(dir / "in.ply", plybytes::ColouredMeshBytes(m, c.names));
        CMCFViewerState s;
        s.Load((dir / "in.ply").c_str(), 0.1);
        ASSERT_EQ(s.colors.size(), 6u);
        for (size_t i = 0; i < 6; i++)
        {
            if (c.fromFile)
            {
                EXPECT_EQ(s.colors[i], P(10.0 + i, 100.0 + i, 200.0 + i)) << i;
            }
        }
        if (!c.fromFile)
        {
            EXPECT_EQ(s.colors[0], P(255, 128, 128));
            EXPECT_EQ(s.colors[5], P(128, 128, 0));
        }
    }
}

TEST(CMCFViewerState, LoadFillsTheInfoTextsAndLighting)
{
    testutil::TempDir dir;
    const fixtures::Mesh m = flowtest::BumpyEllipsoid(1);
    testutil::WriteFile(dir / "in.ply", MeshBytes(m));
    CMCFViewerState s;
    s.Load((dir / "in.ply").c_str(), 0.25);
    EXPECT_EQ(s.parameters.stepSize, 0.25);
    EXPECT_EQ(s.inputVertices, AsRead(m));
    EXPECT_EQ(s.triangles.size(), m.polygons.size());
    EXPECT_EQ(std::string(s.sizeLine), "Vertices / Triangles: 18 / 32");
    EXPECT_EQ(std::string(s.timeLine), "Time[0]: ---");
    // The statistics of the same input under a flow of its own.
    SphericalGeometry::Mesh<double> other;
    CMCFParameters p;
    p.stepSize = 0.25;
    CMCFEvolver e(AsRead(m), flowtest::Triangles(m), &other, p);
    const CMCFStatistics st = e.GetStatistics();
    char want[1024];
    std::snprintf(want, sizeof want, "Delta / log(QC) / Radial: --- / %.4f / %.4f", std::log(st.quasiConformalRatio),
                  st.radialDeviation);
    EXPECT_EQ(std::string(s.statsLine), want);
    EXPECT_GT(st.radialDeviation, 0.01);  // a lumpy shape: the line shows a real number
    EXPECT_EQ(s.mesh.vertices, other.vertices);
    EXPECT_EQ(s.stepIndex, 0);
    EXPECT_EQ(s.runCount, 0);
    const float ambient[4] = {0.25f, 0.25f, 0.25f, 1}, diffuse[4] = {0.7f, 0.7f, 0.7f, 1}, material[4] = {1, 1, 1, 1};
    for (int k = 0; k < 4; k++)
    {
        EXPECT_EQ(s.lightAmbient[k], ambient[k]);
        EXPECT_EQ(s.lightDiffuse[k], diffuse[k]);
        EXPECT_EQ(s.lightSpecular[k], ambient[k]);
        EXPECT_EQ(s.materialSpecular[k], material[k]);
    }
    EXPECT_EQ(s.shininess, 128.f);
    EXPECT_TRUE(s.lightingOn && s.colorsVisible && !s.edgesVisible);
}

TEST(CMCFViewerState, AdvanceStepsTheFlowThenRefreshesAndRewritesTheTexts)
{
    testutil::TempDir dir;
    const fixtures::Mesh m = flowtest::BumpyEllipsoid(1);
    testutil::WriteFile(dir / "in.ply", MeshBytes(m));
    RecordingState s;
    s.Load((dir / "in.ply").c_str(), 0.05);

    SphericalGeometry::Mesh<double> other;
    CMCFParameters p;
    p.stepSize = 0.05;
    CMCFEvolver e(AsRead(m), flowtest::Triangles(m), &other, p);
    const std::regex timeLine("Time\\[([0-9]+)\\]: [0-9]+\\.[0-9]{2}\\(s\\)");
    for (int step = 1; step <= 3; step++)
    {
        SCOPED_TRACE(step);
        s.Advance();
        e.Step();
        EXPECT_EQ(s.stepIndex, step);
        ASSERT_EQ(s.refreshed.size(), (size_t)step);
        EXPECT_EQ(s.refreshed.back(), other.vertices);  // refreshed after the step, with its positions
        EXPECT_EQ(s.mesh.vertices, other.vertices);
        std::cmatch match;
        ASSERT_TRUE(std::regex_match(s.timeLine, match, timeLine)) << s.timeLine;
        EXPECT_EQ(match[1].str(), std::to_string(step));
        const CMCFStatistics st = e.GetStatistics();
        EXPECT_EQ(std::string(s.statsLine), Format("Delta / log(QC) / Radial: %.4f / %.4f / %.4f", st.delta,
                                                   std::log(st.quasiConformalRatio), st.radialDeviation));
        EXPECT_EQ(s.statistics.delta, st.delta);
    }
    EXPECT_EQ(std::string(s.sizeLine), "Vertices / Triangles: 18 / 32");
}

TEST(CMCFViewerState, IdleAndRunCounter)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "in.ply", MeshBytes(fixtures::Octahedron()));
    struct Case
    {
        bool promptOpen;
        int runCount;
        bool steps;
        int after;
    };
    const std::vector<Case> cases = {
        {true, 5, false, 5}, {true, -1, false, -1}, {false, 0, false, 0},
        {false, 2, true, 1}, {false, 1, true, 0},   {false, -1, true, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.promptOpen) + " " + std::to_string(c.runCount));
        CMCFViewerState s;
        s.Load((dir / "in.ply").c_str(), 0.1);
        s.runCount = c.runCount;
        EXPECT_EQ(s.IdleAdvance(c.promptOpen), c.steps);
        EXPECT_EQ(s.runCount, c.after);
        EXPECT_EQ(s.stepIndex, c.steps ? 1 : 0);
    }
    // Counting down from steps: exactly that many idle steps, then it stops.
    CMCFViewerState s;
    s.Load((dir / "in.ply").c_str(), 0.1);
    s.runCount = 3;
    int stepped = 0;
    for (int i = 0; i < 10; i++) stepped += s.IdleAdvance(false) ? 1 : 0;
    EXPECT_EQ(stepped, 3);
    EXPECT_EQ(s.stepIndex, 3);
    // Space: stopped -> endless, endless or counting -> stopped.
    const int toggles[][2] = {{0, -1}, {-1, 0}, {7, 0}};
    for (const auto& t : toggles)
    {
        s.runCount = t[0];
        s.ToggleRun();
        EXPECT_EQ(s.runCount, t[1]);
    }
}

TEST(CMCFViewerState, OutputMeshWritesTheCurrentFlowPositions)
{
    testutil::TempDir dir;
    const fixtures::Mesh m = flowtest::BumpyEllipsoid(1);
    std::vector<std::vector<double>> values;
    for (size_t i = 0; i < m.vertices.size(); i++)
        values.push_back({m.vertices[i][0], m.vertices[i][1], m.vertices[i][2], (double)(i * 7 % 256), 3.0, 250.0});
    testutil::WriteFile(dir / "in.ply", PlyBytes({{"x", "float"}, {"y", "float"}, {"z", "float"}, {"red", "uchar"},
                                                  {"green", "uchar"}, {"blue", "uchar"}},
                                                 values, m.polygons));
    CMCFViewerState s;
    s.Load((dir / "in.ply").c_str(), 0.1);
    for (int step = 0; step < 2; step++)
    {
        SCOPED_TRACE(step);
        const std::string name = dir / ("out" + std::to_string(step) + ".ply");
        s.OutputMesh(name.c_str());
        SphericalGeometry::Mesh<double> back;
        std::vector<P> surface, colours;
        ASSERT_TRUE(back.Read(name.c_str(), surface, colours));
        EXPECT_EQ(back.vertices, s.mesh.vertices);  // as they stand: not projected, not centred by Moebius
        EXPECT_EQ(surface, AsRead(m));
        ASSERT_EQ(colours.size(), m.vertices.size());
        for (size_t i = 0; i < colours.size(); i++) EXPECT_EQ(colours[i], P((double)(i * 7 % 256), 3, 250));
        EXPECT_EQ(back.polygons, m.polygons);
        if (step == 0)
        {
            // Before any step: the input centred and of unit area, checked from the file alone.
            P centroid;
            EXPECT_NEAR(TotalArea(back.vertices, flowtest::Triangles(m), &centroid), 1.0, 1e-12);
            EXPECT_LT(P::Length(centroid), 1e-12);
            double spread = 0;
            for (const P& v : back.vertices) spread = std::max(spread, std::fabs(P::Length(v) - 1));
            EXPECT_GT(spread, 0.05);  // not on the unit sphere
        }
        s.Advance();
    }
}

TEST(CMCFViewerStateDeathTest, UnreadableOrUnusableInputIsFatal)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "empty.ply", MeshBytes(fixtures::Mesh()));
    const std::string missing = dir / "missing.ply", empty = dir / "empty.ply";
    EXPECT_EXIT(
        {
            CMCFViewerState s;
            s.Load(missing.c_str(), 0.1);
        },
        testing::ExitedWithCode(1), "\\[ERROR\\] Failed to read mesh: .*missing.ply");
    EXPECT_EXIT(
        {
            CMCFViewerState s;
            s.Load(empty.c_str(), 0.1);
        },
        testing::ExitedWithCode(1), "\\[ERROR\\] Cannot flow mesh .*empty.ply: the mesh has no triangles");
}

#ifdef TESSIVO_EXE
// Without --out tessivo reads its input before it touches the display: a bad input is
// reported as such, and a good one gets as far as needing an X display.
TEST(TessivoViewerRoad, ReadsTheInputBeforeOpeningTheWindow)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "in.ply", MeshBytes(fixtures::Octahedron()));
    const std::string run = "env -u DISPLAY " + testutil::Quote(TESSIVO_EXE) + " --in ";
    testutil::CommandResult r = testutil::Run(run + testutil::Quote(dir / "missing.ply"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[ERROR] Failed to read mesh: " + dir / "missing.ply: No such file or directory\n");
    r = testutil::Run(run + testutil::Quote(dir / "in.ply") + " --steps 10");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");  // no usage text, no batch output
    EXPECT_EQ(r.err.find("[ERROR] Failed to read mesh"), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::FileExists(dir / "out.ply"));
}
#endif

TEST(CMCFViewerState, OutputMeshWarnsAndTheSessionGoesOn)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "in.ply", MeshBytes(fixtures::Octahedron()));
    CMCFViewerState s;
    s.Load((dir / "in.ply").c_str(), 0.1);
    testutil::CheckMeshOutputKey([&](const char* text) { return s.OutputMesh(text); });
    s.Advance();
    EXPECT_EQ(s.stepIndex, 1);
}
