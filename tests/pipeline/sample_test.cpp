// The sample pipeline of `tools/setup.sh sample`, run with this build's programs on a
// smaller generated mesh: every output it announces exists and holds data.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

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
