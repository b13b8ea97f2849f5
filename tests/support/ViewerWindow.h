// Drives a viewer program's window end to end under a fresh virtual X server, through
// tests/support/viewer_window.sh (the steps are that script's: key:, type:, wait:,
// waitfile:, geometry).
#pragma once

#include <string>
#include <vector>

#include "support/TestUtil.h"

namespace viewer_window
{
// Whether a virtual X server can be started and a window driven.
inline bool HaveTools() { return testutil::Run("command -v xvfb-run && command -v xdotool").status == 0; }

struct Session
{
    std::string log;  // the driver's lines: geometry, "status <n>"
    std::string out;  // the program's standard output
    std::string err;  // the program's standard error
};

// Runs the program in the directory with the given steps and arguments, its standard
// output going to out.txt and its standard error to out.txt.err there. The server's
// start is retried when xvfb-run could not bring one up (a display number race).
inline Session Drive(const std::string& program, const testutil::TempDir& dir, const std::vector<std::string>& steps,
                     const std::vector<std::string>& arguments)
{
    std::string line = "cd " + testutil::Quote(dir.path()) +
                       " && ASAN_OPTIONS=detect_leaks=0 timeout 300 xvfb-run -a -s '-screen 0 1280x1024x24' bash " +
                       testutil::Quote(std::string(TEST_SOURCE_DIR) + "/support/viewer_window.sh") + " " +
                       testutil::Quote(program) + " out.txt";
    for (const std::string& s : steps) line += " " + testutil::Quote(s);
    line += " --";
    for (const std::string& a : arguments) line += " " + testutil::Quote(a);
    Session session;
    for (int attempt = 0; attempt < 3; attempt++)
    {
        const testutil::CommandResult r = testutil::Run(line);
        session.log = r.out;
        if (r.out.rfind("started\n", 0) == 0) break;
    }
    session.out = testutil::ReadFile(dir / "out.txt");
    session.err = testutil::ReadFile(dir / "out.txt.err");
    return session;
}
}  // namespace viewer_window
