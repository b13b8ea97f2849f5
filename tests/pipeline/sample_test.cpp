// The sample pipeline of `tools/setup.sh sample`, run with this build's programs on a
// smaller generated mesh: every output it announces exists and holds data.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/TestUtil.h"

using testutil::Quote;

TEST(Sample, RunsTheWholePipelineAndNamesEveryOutput)
{
    testutil::TempDir work;
    testutil::CommandResult run =
        testutil::Run("cd " + Quote(PROJECT_DIR) + " && SAMPLE_DIR=" + Quote(work / "out") +
                      " SAMPLE_LEVELS=3 OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive bash tools/sample.sh " + Quote(BUILD_DIR));
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const std::string heading = "Outputs in " + work.path() + "/out:\n";
    size_t at = run.out.find(heading);
    ASSERT_NE(at, std::string::npos) << run.out;
    std::istringstream listing(run.out.substr(at + heading.size()));
    std::string line;
    int files = 0;
    while (std::getline(listing, line))
    {
        std::istringstream words(line);
        std::string name, what;
        words >> name >> what;
        ASSERT_FALSE(what.empty()) << "no description for " << name;
        EXPECT_GT(testutil::ReadFile(work / ("out/" + name)).size(), 20u) << name;
        files++;
    }
    // The mesh, two spherical maps, the signal file and the two correspondence files.
    EXPECT_EQ(files, 6);
    EXPECT_NE(run.out.find("Flipped triangles: "), std::string::npos);
}

// The generator behind the sample and the program timings: both kinds of mesh are closed
// outward spheres, and the timing mesh has about the vertex count asked for.
TEST(Sample, GeneratedMeshesAreClosedOutwardSpheres)
{
    testutil::TempDir work;
    const std::string generator = std::string(PROJECT_DIR) + "/tools/make_sample_mesh.py";
    struct Case
    {
        std::vector<std::string> args;
        int vertices, tolerance;
    } cases[] = {{{"2"}, 162, 0}, {{"--vertices", "5000"}, 5000, 250}, {{"--vertices", "12"}, 12, 0}};
    for (const Case& c : cases)
    {
        std::vector<std::string> args = {generator, work / "mesh.ply"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        testutil::CommandResult made = testutil::RunProgram(PYTHON3_EXE, args);
        ASSERT_EQ(made.status, 0) << made.err;
        testutil::CommandResult checked = testutil::RunPython("pipeline/closed_mesh_check.py", {work / "mesh.ply"});
        ASSERT_EQ(checked.status, 0) << c.args.back() << ": " << checked.err;
        EXPECT_NEAR(std::stoi(checked.out), c.vertices, c.tolerance) << c.args.back();
    }
}
