// tessivo's interactive road end to end, in a virtual X server: the window's title and
// size, a paused start stepped only by '+', the output-mesh prompt (Escape ignored while
// it is open) and the exits by Escape and Ctrl-C with status 0; a snapshot against what
// the window showed, and a failed snapshot that leaves the session going. Every check waits for an
// outcome (a file, the end of the process), never for a time. Skipped where xvfb-run or
// xdotool is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "conformal/CMCFEvolver.h"
#include "FlowFixtures.h"
#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"
#include "support/MeshFixtures.h"
#include "support/TestUtil.h"
#include "support/DecodedImage.h"
#include "support/ViewerWindow.h"

#ifdef TESSIVO_EXE
namespace
{
typedef Point3D<double> P;

using viewer_window::HaveTools;

// Kept out of line: this compiler's vectoriser drops an inlined double -> float -> double
// round trip of neighbouring coordinates.
__attribute__((noinline)) double RoundToFloat(double x)
{
    volatile float f = (float)x;
    return f;
}

// A lumpy ellipsoid as a PLY of float positions; positions receives them as read.
std::string WriteInput(const testutil::TempDir& dir, const fixtures::Mesh& m, std::vector<P>& positions)
{
    SphericalGeometry::Mesh<double> mesh;
    mesh.vertices = m.vertices;
    mesh.polygons = m.polygons;
    const std::string name = dir / "in.ply";
    mesh.Write(name.c_str(), m.vertices);  // x, y, z are floats; the sphere positions are ignored
    positions.clear();
    for (const P& p : m.vertices) positions.push_back(P(RoundToFloat(p[0]), RoundToFloat(p[1]), RoundToFloat(p[2])));
    return name;
}

using viewer_window::Session;

Session Drive(const testutil::TempDir& dir, const std::vector<std::string>& steps,
              const std::vector<std::string>& arguments)
{
    return viewer_window::Drive(TESSIVO_EXE, dir, steps, arguments);
}

// The flow positions after the given number of steps, by a flow of the test's own.
std::vector<P> FlowAfter(const std::vector<P>& positions, const fixtures::Mesh& m, int steps, float stepSize)
{
    SphericalGeometry::SetParallel(false);  // as tessivo runs it
    SphericalGeometry::Mesh<double> mesh;
    CMCFParameters p;
    p.stepSize = (double)stepSize;  // the option is held in single precision
    CMCFEvolver e(positions, flowtest::Triangles(m), &mesh, p);
    for (int i = 0; i < steps; i++) e.Step();
    return mesh.vertices;
}
}  // namespace

TEST(TessivoWindow, PausedStartPlusStepsOutputMeshAndEscapeEnds)
{
    if (!HaveTools()) GTEST_SKIP() << "xvfb-run or xdotool missing";
    testutil::TempDir dir;
    const fixtures::Mesh m = flowtest::BumpyEllipsoid(1);
    std::vector<P> positions;
    const std::string in = WriteInput(dir, m, positions);
    // Without --steps nothing runs by itself: the file holds exactly the two '+' steps.
    const Session s = Drive(dir,
                            {"geometry", "key:o", "key:Escape", "type:zero.ply", "key:Return", "waitfile:zero.ply",
                             "key:plus", "key:plus", "key:o", "type:two.ply", "key:Return", "waitfile:two.ply",
                             "key:Escape"},
                            {"--in", in, "--stepSize", "0.25"});
    if (viewer_window::NoDisplay(s)) GTEST_SKIP() << "no X server could be started: " << s.log;
    EXPECT_EQ(s.log, "started\nGeometry: 512x512\nstatus 0\n") << s.err;
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "");
    const char* names[] = {"zero.ply", "two.ply"};
    for (int k = 0; k < 2; k++)
    {
        SCOPED_TRACE(names[k]);
        SphericalGeometry::Mesh<double> back;
        std::vector<P> surface, colours;
        ASSERT_TRUE(back.Read((dir / names[k]).c_str(), surface, colours));
        EXPECT_EQ(back.vertices, FlowAfter(positions, m, 2 * k, 0.25f));
        EXPECT_EQ(surface, positions);
        EXPECT_EQ(colours.size(), positions.size());
    }
}

TEST(TessivoWindow, CtrlCEndsWithStatusZero)
{
    if (!HaveTools()) GTEST_SKIP() << "xvfb-run or xdotool missing";
    testutil::TempDir dir;
    std::vector<P> positions;
    const std::string in = WriteInput(dir, fixtures::Octahedron(), positions);
    // Ctrl-C inside the prompt only cancels it; the second one ends the process.
    const Session s = Drive(dir, {"geometry", "key:o", "key:ctrl+c", "key:ctrl+c"}, {"--in", in, "--steps", "5"});
    if (viewer_window::NoDisplay(s)) GTEST_SKIP() << "no X server could be started: " << s.log;
    EXPECT_EQ(s.log, "started\nGeometry: 512x512\nstatus 0\n") << s.err;
    EXPECT_EQ(s.out, "");
}

TEST(TessivoWindow, SnapshotShowsTheScreenAndAFailedOneLeavesTheSessionGoing)
{
    if (!HaveTools()) GTEST_SKIP() << "xvfb-run or xdotool missing";
    testutil::TempDir dir;
    std::vector<P> positions;
    const std::string in = WriteInput(dir, flowtest::BumpyEllipsoid(1), positions);
    // Without the frame rate, every frame of the stopped viewer is the same picture. The
    // screen is taken while the prompt is open; the next request waits for the snapshot (it
    // would replace one not yet taken); after the failed one a further one must still be
    // written.
    const Session s = Drive(dir,
                            {"key:F", "key:i", "type:shot.bmp", "grab:screen.png", "key:Return",
                             "waitfile:shot.bmp", "key:i",
                             "type:no/such/dir/x.bmp", "key:Return", "waiterr:x.bmp not written", "key:i",
                             "type:after.bmp", "key:Return", "waitfile:after.bmp", "key:Escape"},
                            {"--in", in});
    if (viewer_window::NoDisplay(s)) GTEST_SKIP() << "no X server could be started: " << s.log;
    EXPECT_EQ(s.log, "started\nstatus 0\n");
    EXPECT_EQ(s.err, "[WARNING] Snapshot no/such/dir/x.bmp not written: cannot open the file (No such file or "
                     "directory)\n");

    const testutil::DecodedImage shot = testutil::Decode(dir, dir / "shot.bmp");
    const testutil::DecodedImage screen = testutil::Decode(dir, dir / "screen.png");
    ASSERT_EQ(shot.width, 512);
    ASSERT_EQ(shot.height, 512);
    EXPECT_EQ(viewer_window::DifferingPixelsBelowPrompt(shot, screen), 0);
    EXPECT_EQ(testutil::Decode(dir, dir / "after.bmp").width, 512);
    // The surface, scaled into the unit ball that spans 95% of the window, in normal colours.
    EXPECT_GT(viewer_window::DrawnShare(shot, 0, 512), 0.2);
    long coloured = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++)
        {
            const int r = shot.At(x, y, 0), g = shot.At(x, y, 1), b = shot.At(x, y, 2);
            if (std::max({r, g, b}) - std::min({r, g, b}) > 40) coloured++;
        }
    EXPECT_GT(coloured, 512 * 512 / 6);
}
#endif
