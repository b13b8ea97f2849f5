// velmora's interactive road end to end, in a virtual X server: the window's size,
// stepping with '+' and with --steps, the output-mesh and snapshot prompts, Escape
// ignored while a prompt is open, and the exits by Escape and Ctrl-C with status 0.
// Keys are sent in order to the window and every check waits for an outcome (a line
// of the verbose output, a file), never for a time, so the result does not depend on
// the machine's speed. Skipped where xvfb-run or xdotool is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"
#include "support/MeshFixtures.h"
#include "support/TestUtil.h"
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
              const std::vector<std::string>& arguments)
{
    return viewer_window::Drive(VELMORA_EXE, dir, steps, arguments);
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
    EXPECT_EQ(s.log, "started\nGeometry: 512x512\nstatus 0\n") << s.err;
    EXPECT_EQ(s.out,
              "0] [0.991 0.991] +/- 0.991 (0.0000)\n1] [0.200 0.200] +/- 0.200 (0.0000)\n"
              "2] [0.200 0.200] +/- 0.200 (0.0000)\n3] [0.200 0.200] +/- 0.200 (0.0000)\n");
    EXPECT_EQ(testutil::ReadFile(dir / "shot.bmp").size(), 512u * 512 * 3 + 54);
}
}  // namespace
#endif
