// The README's example commands and file-reading snippets, run on a small generated mesh
// with the programs as `cmake --install` puts them, so the manual stays in step with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestUtil.h"

using testutil::Quote;


TEST(Readme, InstallPutsTheFourProgramsIntoPrefixBin)
{
    testutil::TempDir prefix;
    testutil::CommandResult install =
        testutil::Run(Quote(CMAKE_EXE) + " --install " + Quote(BUILD_DIR) + " --prefix " + Quote(prefix.path()));
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    EXPECT_EQ(testutil::FolderEntries(prefix.path()), std::vector<std::string>({"bin"}));
    EXPECT_EQ(testutil::FolderEntries(prefix / "bin"), std::vector<std::string>({"calvex", "ondrake", "tessivo", "velmora"}));
}

TEST(Readme, ExamplesRunAsWrittenWithTheInstalledPrograms)
{
    testutil::TempDir prefix, work;
    testutil::CommandResult install =
        testutil::Run(Quote(CMAKE_EXE) + " --install " + Quote(BUILD_DIR) + " --prefix " + Quote(prefix.path()));
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    testutil::CommandResult run = testutil::Run(
        "PATH=" + Quote(prefix / "bin") + ":\"$PATH\" OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive " +
        Quote(PYTHON3_EXE) + " " + Quote(std::string(TEST_SOURCE_DIR) + "/pipeline/readme_examples.py") + " " +
        Quote(std::string(PROJECT_DIR) + "/README.md") + " " + Quote(std::string(PROJECT_DIR) + "/tools") + " " +
        Quote(work.path()));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
}
