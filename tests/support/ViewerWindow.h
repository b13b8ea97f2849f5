// Drives a viewer program's window end to end under a fresh virtual X server, through
// tests/support/viewer_window.sh (the steps are that script's: key:, type:, wait:, waiterr:,
// waitfile:, geometry, grab:, cpu), and compares what a window showed with its snapshots.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/DecodedImage.h"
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

// A display number of this process's own for its attempt-th X server (0 to 4): "xvfb-run -a"
// lets two parallel tests pick the same free number, and the loser's program then talks to
// the winner's server until that one goes away.
inline int OwnDisplay(int attempt) { return 100 + (int)(getpid() % 2000) * 5 + attempt; }

// Whether HOLD_FIRST_SWAP_SECONDS in the test's environment asks for the program's first frame
// to be held back by that long (HOLD_FIRST_SWAP_LIB preloaded, support/hold_first_swap.c):
// every step must still wait for what it drew. asanOptions then lets the preloaded library
// come before a sanitized program's runtime; it replaces none of the functions that the
// runtime intercepts.
inline bool HoldFirstFrame(std::string& asanOptions)
{
    const char* hold = std::getenv("HOLD_FIRST_SWAP_SECONDS");
    if (!hold || !*hold) return false;
    asanOptions += ":verify_asan_link_order=0";
    return true;
}

// Runs the program in the directory with the given steps and arguments, its standard
// output going to out.txt and its standard error to out.txt.err there; environment holds
// further variable assignments for the program ("NAME=value ..."). The window is
// double-buffered as the program asks, drawn by Mesa's default driver. The server's
// start is retried when xvfb-run could not bring one up (a display number race).
inline Session Drive(const std::string& program, const testutil::TempDir& dir, const std::vector<std::string>& steps,
                     const std::vector<std::string>& arguments, const std::string& environment = "")
{
    std::string tail = " bash " + testutil::Quote(std::string(TEST_SOURCE_DIR) + "/support/viewer_window.sh") + " " +
                       testutil::Quote(program) + " out.txt";
    for (const std::string& s : steps) tail += " " + testutil::Quote(s);
    tail += " --";
    for (const std::string& a : arguments) tail += " " + testutil::Quote(a);
    std::string asanOptions = "detect_leaks=0", preload;
    if (HoldFirstFrame(asanOptions)) preload = " VIEWER_WINDOW_PRELOAD=" + testutil::Quote(HOLD_FIRST_SWAP_LIB);
    Session session;
    for (int attempt = 0; attempt < 5; attempt++)
    {
        const int display = OwnDisplay(attempt);
        const std::string line = "cd " + testutil::Quote(dir.path()) + " && ASAN_OPTIONS=" + asanOptions + preload + " " +
                                 environment + " timeout 300 xvfb-run -n " + std::to_string(display) +
                                 " -s '-screen 0 1280x1024x24'" + tail;
        const testutil::CommandResult r = testutil::Run(line);
        session.log = r.out;
        session.out = testutil::ReadFile(dir / "out.txt");
        session.err = testutil::ReadFile(dir / "out.txt.err");
        const bool lostDisplay = session.err.find("failed to open display") != std::string::npos;
        if (r.out.rfind("started\n", 0) == 0 && !lostDisplay) break;
    }
    return session;
}

// Whether the driver's log shows a session that never got a window from the X server (one
// that could not be started here), which is a reason to skip, not a failure.
inline bool NoDisplay(const Session& s) { return s.log.rfind("started\n", 0) != 0; }

// The share of pixels in columns [x0, x1) that are not the white background.
inline double DrawnShare(const testutil::DecodedImage& image, int x0, int x1)
{
    long drawn = 0, all = 0;
    for (int y = 0; y < image.height; y++)
        for (int x = x0; x < x1; x++, all++)
            if (image.At(x, y, 0) < 250 || image.At(x, y, 1) < 250 || image.At(x, y, 2) < 250) drawn++;
    return all ? (double)drawn / all : 0;
}

// Pixels that differ between two images of one size, below the top rows where the prompt line
// shows (its box is two prompt-font lines, 48 pixels, high).
inline long DifferingPixelsBelowPrompt(const testutil::DecodedImage& a, const testutil::DecodedImage& b)
{
    if (a.width != b.width || a.height != b.height) return -1;
    long differing = 0;
    for (int y = 52; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            for (int c = 0; c < 3; c++)
                if (a.At(x, y, c) != b.At(x, y, c))
                {
                    differing++;
                    break;
                }
    return differing;
}
}  // namespace viewer_window
