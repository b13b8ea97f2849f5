// velmora's interactive road end to end, in a virtual X server: the window's size,
// stepping with '+' and with --steps, the output-mesh and snapshot prompts, Escape
// ignored while a prompt is open, and the exits by Escape and Ctrl-C with status 0;
// a snapshot against what the window showed, a failed snapshot that leaves the session
// going, a stopped viewer that takes no processor time, and the OpenGL version check.
// Keys are sent in order to the window and every check waits for an outcome (a line
// of the verbose output, a file), never for a time, so the result does not depend on
// the machine's speed. Skipped where xvfb-run or xdotool is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"
#include "support/MeshFixtures.h"
#include "support/TestUtil.h"
#include "support/DecodedImage.h"
#include "support/ViewerWindow.h"

#ifdef VELMORA_EXE
namespace
{
typedef Point3D<double> P;

using viewer_window::HaveTools;

// The octahedron on the sphere with its surface scaled by 2.
std::string WriteOctahedron(const testutil::TempDir& dir)
{
    const fixtures::Mesh o = fixtures::Octahedron();
    SphericalGeometry::Mesh<double> mesh;
    mesh.vertices = o.vertices;
    mesh.polygons = o.polygons;
    std::vector<P> surface;
    for (const P& p : o.vertices) surface.push_back(p * 2.0);
    const std::string name = dir / "octahedron.ply";
    mesh.Write(name.c_str(), surface);
    return name;
}

using viewer_window::Session;

Session Drive(const testutil::TempDir& dir, const std::vector<std::string>& steps,
              const std::vector<std::string>& arguments, const std::string& environment = "")
{
    return viewer_window::Drive(VELMORA_EXE, dir, steps, arguments, environment);
}

TEST(ViewerWindow, PlusStepsOutputMeshAndEscapeEnds)
{
    if (!HaveTools()) GTEST_SKIP() << "xvfb-run or xdotool missing";
    testutil::TempDir dir;
    const std::string mesh = WriteOctahedron(dir);
    const Session s = Drive(dir,
                            {"geometry", "key:plus", "wait:1] ", "key:o", "key:Escape", "type:written", "key:Return",
                             "waitfile:written.ply", "key:Escape"},
                            {"--in", mesh, "--res", "16", "--verbose", "--threads", "2"});
    if (viewer_window::NoDisplay(s)) GTEST_SKIP() << "no X server could be started: " << s.log;
    EXPECT_EQ(s.log, "started\nGeometry: 1024x512\nstatus 0\n") << s.err;
    // ln(2 sqrt(pi / sqrt 3)) at start; after the surface is scaled to area 4 pi,
    // 1.5 ln(pi / sqrt 3) - ln 2.
    EXPECT_EQ(s.out, "0] [0.991 0.991] +/- 0.991 (0.0000)\n1] [0.200 0.200] +/- 0.200 (0.0000)\n");
    EXPECT_EQ(s.err, "");

    SphericalGeometry::Mesh<double> back;
    std::vector<P> surface, colours;
    EXPECT_TRUE(back.Read((dir / "written.ply").c_str(), surface, colours));
    EXPECT_EQ(back.vertices.size(), 6u);
    EXPECT_NEAR(P::Length(surface[0]), std::sqrt(M_PI / std::sqrt(3.0)), 1e-6);  // area 4 pi
}

TEST(ViewerWindow, StepsOptionRunsThatManyAndStopsMeshOnlyCtrlC)
{
    if (!HaveTools()) GTEST_SKIP() << "xvfb-run or xdotool missing";
    testutil::TempDir dir;
    const std::string mesh = WriteOctahedron(dir);
    // After the third step the run has stopped: the snapshot (one idle to drop the
    // prompt, one to capture) still comes, and no fourth step is ever made.
    const Session s = Drive(dir, {"geometry", "wait:3] ", "key:i", "type:shot.bmp", "key:Return", "waitfile:shot.bmp",
                                  "key:ctrl+c"},
                            {"--in", mesh, "--res", "16", "--verbose", "--steps", "3", "--meshOnly"});
    if (viewer_window::NoDisplay(s)) GTEST_SKIP() << "no X server could be started: " << s.log;
    EXPECT_EQ(s.log, "started\nGeometry: 512x512\nstatus 0\n") << s.err;
    EXPECT_EQ(s.out,
              "0] [0.991 0.991] +/- 0.991 (0.0000)\n1] [0.200 0.200] +/- 0.200 (0.0000)\n"
              "2] [0.200 0.200] +/- 0.200 (0.0000)\n3] [0.200 0.200] +/- 0.200 (0.0000)\n");
    EXPECT_EQ(testutil::ReadFile(dir / "shot.bmp").size(), 512u * 512 * 3 + 54);
}

TEST(ViewerWindow, SnapshotShowsTheScreenAndAFailedOneLeavesTheSessionGoing)
{
    if (!HaveTools()) GTEST_SKIP() << "xvfb-run or xdotool missing";
    testutil::TempDir dir;
    const std::string mesh = WriteOctahedron(dir);
    // Without the frame rate, every frame of the stopped viewer is the same picture. The
    // screen is taken while the prompt is open; the next request waits for the snapshot (it
    // would replace one not yet taken); after the failed one the '+' step must still come.
    const Session s = Drive(dir,
                            {"key:F", "key:i", "type:shot.png", "grab:screen.png", "key:Return",
                             "waitfile:shot.png", "key:i",
                             "type:no/such/dir/x.png", "key:Return", "waiterr:x.png not written", "key:plus",
                             "wait:1] ", "cpu", "key:Escape"},
                            {"--in", mesh, "--res", "16", "--verbose", "--threads", "2"});
    if (viewer_window::NoDisplay(s)) GTEST_SKIP() << "no X server could be started: " << s.log;
    EXPECT_EQ(s.err, "[WARNING] Snapshot no/such/dir/x.png not written: cannot open the file (No such file or "
                     "directory)\n");
    int ticks = -1;
    ASSERT_EQ(std::sscanf(s.log.c_str(), "started\ncpu %d\nstatus 0\n", &ticks), 1) << s.log;
    // Stopped, the viewer waits for events: well under a third of a core in that second.
    EXPECT_LT(ticks, 30) << s.log;

    const testutil::DecodedImage shot = testutil::Decode(dir, dir / "shot.png");
    const testutil::DecodedImage screen = testutil::Decode(dir, dir / "screen.png");
    ASSERT_EQ(shot.width, 1024);
    ASSERT_EQ(shot.height, 512);
    EXPECT_EQ(viewer_window::DifferingPixelsBelowPrompt(shot, screen), 0) << "see " << dir.path();
    // The octahedron covers half of the square of its circumscribed sphere, which spans 95%
    // of each panel's height; its normal colours vary, the equal scale factors are blue.
    for (int panel = 0; panel < 2; panel++)
        EXPECT_GT(viewer_window::DrawnShare(shot, 512 * panel, 512 * (panel + 1)), 0.35) << "panel " << panel;
    long blue = 0, coloured = 0, drawn = 0;
    for (int y = 100; y < 400; y++)
        for (int x = 156; x < 356; x++)
        {
            const int r = shot.At(x, y, 0), g = shot.At(x, y, 1), b = shot.At(x, y, 2);
            if (std::max({r, g, b}) - std::min({r, g, b}) > 40) coloured++;
            const int r1 = shot.At(x + 512, y, 0), g1 = shot.At(x + 512, y, 1), b1 = shot.At(x + 512, y, 2);
            if (r1 < 250 || g1 < 250 || b1 < 250) drawn++;
            if (b1 > r1 + 40 && b1 > g1 + 40) blue++;
        }
    EXPECT_GT(coloured, 200 * 300 / 2) << "panel 0 in normal colours";
    EXPECT_GT(blue, drawn * 8 / 10) << "panel 1 in the colour of the largest scale factor";
}

TEST(ViewerWindow, NeedsOpenGL15)
{
    if (!HaveTools()) GTEST_SKIP() << "xvfb-run or xdotool missing";
    testutil::TempDir dir;
    const Session s = Drive(dir, {"key:Escape"}, {"--in", WriteOctahedron(dir), "--res", "16"},
                            "MESA_GL_VERSION_OVERRIDE=1.4");
    if (viewer_window::NoDisplay(s)) GTEST_SKIP() << "no X server could be started: " << s.log;
    EXPECT_NE(s.log.find("status 1\n"), std::string::npos) << s.log;
    EXPECT_EQ(s.err.rfind("[ERROR] OpenGL 1.5 or later is needed, this display offers 1.4", 0), 0u) << s.err;
}
}  // namespace
#endif
