// Option values across the programs: a value that is not wholly a number of its
// option's type, or one that the program cannot use, is refused at start-up with a
// message naming the option, status 1 and nothing written; valid values run as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/MeshFixtures.h"
#include "support/PlyElements.h"
#include "support/TestUtil.h"

namespace
{
struct Inputs
{
    testutil::TempDir dir;
    std::string mesh = dir / "mesh.ply", map = dir / "map.ply";
    Inputs()
    {
        const fixtures::Mesh m = fixtures::Icosphere(1);
        testutil::WriteFile(mesh, plyelements::Write("binary_little_endian", m.vertices, nullptr, {{"face", m.polygons}}));
        testutil::WriteFile(map, plyelements::Write("binary_little_endian", m.vertices, &m.vertices, {{"face", m.polygons}}));
    }
};

// The program's command line with its input and output: tessivo and ondrake read a mesh,
// velmora a spherical map.
std::vector<std::string> CommandLine(const Inputs& inputs, const std::string& program, const std::string& out,
                                     const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"--in", program == VELMORA_EXE ? inputs.map : inputs.mesh};
    if (!out.empty()) args.insert(args.end(), {"--out", out});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}
}  // namespace

TEST(OptionValues, UnreadableAndUnusableValuesAreRefusedAtStartUp)
{
    Inputs inputs;
    const std::string out = inputs.dir / "out.ply";
    const std::string T = TESSIVO_EXE, V = VELMORA_EXE, O = ONDRAKE_EXE;
    const struct
    {
        std::string program;
        std::vector<std::string> args;
        std::string message;  // a fragment of the one line on standard error
    } cases[] = {
        // Not wholly a number of the option's type.
        {T, {"--steps", "1e3"}, "The value of --steps must be an integer: \"1e3\""},
        {T, {"--steps", "abc"}, "The value of --steps must be an integer: \"abc\""},
        {T, {"--steps", "12abc"}, "The value of --steps must be an integer: \"12abc\""},
        {T, {"--steps", ""}, "The value of --steps must be an integer: \"\""},
        {T, {"--c2i", "1.0"}, "The value of --c2i must be an integer: \"1.0\""},
        {T, {"--threads", "all"}, "The value of --threads must be an integer: \"all\""},
        {T, {"--stepSize", "0.1s"}, "The value of --stepSize must be a number: \"0.1s\""},
        {T, {"--cutOff", "tiny"}, "The value of --cutOff must be a number: \"tiny\""},
        {V, {"--steps", "1e2"}, "The value of --steps must be an integer: \"1e2\""},
        {V, {"--res", "256px"}, "The value of --res must be an integer: \"256px\""},
        {V, {"--subSteps", "one"}, "The value of --subSteps must be an integer: \"one\""},
        {V, {"--cIters", "3.5"}, "The value of --cIters must be an integer: \"3.5\""},
        {V, {"--smooth", "--steps"}, "The value of --smooth must be a number: \"--steps\""},
        {O, {"--dim", "abc"}, "The value of --dim must be an integer: \"abc\""},
        {O, {"--dim", "1e2"}, "The value of --dim must be an integer: \"1e2\""},
        {O, {"--off", "100x"}, "The value of --off must be a number: \"100x\""},
        {O, {"--hksTimes", "2", "0.1", "abc"}, "The value of --hksTimes must be a number: \"abc\""},
        {O, {"--hksTimes", "2.0", "0.1", "1"}, "The value of --hksTimes must be an integer count: \"2.0\""},
        {O, {"--hksTimes", "two", "0.1", "1"}, "The value of --hksTimes must be an integer count: \"two\""},
        // A count larger than the values that follow.
        {O, {"--hksTimes", "3", "0.1", "0.2"}, "--hksTimes gives a count of 3 but only 2 values follow"},
        {O, {"--hksTimes", "2", "0.1"}, "--hksTimes gives a count of 2 but only 1 value follows"},
        {O, {"--hksTimes", "1"}, "--hksTimes gives a count of 1 but only 0 values follow"},
        // A count that takes the next option as a value.
        {O, {"--hksTimes", "2", "0.1", "--verbose"}, "The value of --hksTimes must be a number: \"--verbose\""},
        // Values the program cannot use.
        {T, {"--stepSize", "-1"}, "The flow step size (--stepSize) must be finite and not negative: -1"},
        {T, {"--stepSize", "inf"}, "The flow step size (--stepSize) must be finite and not negative: inf"},
        {T, {"--cutOff", "-1"}, "The Moebius centering cut-off (--cutOff) must be finite and not negative: -1"},
        {T, {"--cutOff", "1e-20", "--cutOff", "nan"}, "The Moebius centering cut-off (--cutOff) must be finite"},
        {T, {"--cutOff", "1e39"}, "The Moebius centering cut-off (--cutOff) must be finite and not negative: inf"},
        {V, {"--smooth", "-0.0025"}, "The smoothness (--smooth) must be finite and not negative: -0.0025"},
        {V, {"--smooth", "nan"}, "The smoothness (--smooth) must be finite and not negative: "},
        {V, {"--smooth", "inf"}, "The smoothness (--smooth) must be finite and not negative: inf"},
        {V, {"--stepSize", "-1"}, "The flow step size (--stepSize) must be finite and not negative: -1"},
        {V, {"--stepSize", "-inf"}, "The flow step size (--stepSize) must be finite and not negative: -inf"},
        {V, {"--stepSize", "nan"}, "The flow step size (--stepSize) must be finite and not negative: "},
        {V, {"--subSteps", "0"}, "The advection sub-steps (--subSteps) must be at least 1: 0"},
        {V, {"--subSteps", "-3"}, "The advection sub-steps (--subSteps) must be at least 1: -3"},
    };
    for (const auto& c : cases)
    {
        std::string line = c.program.substr(c.program.rfind('/') + 1);
        for (const std::string& a : c.args) line += " [" + a + "]";
        SCOPED_TRACE(line);
        // The batch run, and for the viewers the window road too (refused before any window opens).
        std::vector<std::string> outs = {out};
        if (c.program != O) outs.push_back("");
        for (const std::string& o : outs)
        {
            std::string command = "env -u DISPLAY " + testutil::Quote(c.program);
            for (const std::string& a : CommandLine(inputs, c.program, o, c.args)) command += " " + testutil::Quote(a);
            const testutil::CommandResult r = testutil::Run(command);
            EXPECT_EQ(r.status, 1) << (o.empty() ? "viewer" : "batch");
            EXPECT_EQ(r.err.rfind("[ERROR] ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(testutil::FileExists(out));
        }
    }
}

// The edges that stay valid: a step of 0 (a flow that stands still), a cut-off of 0, no
// smoothing, one sub-step, exponents and a sign; an exponent gives the same float as the
// decimal, so the same output byte for byte.
TEST(OptionValues, ZeroEdgesAndExponentsRunAsBefore)
{
    Inputs inputs;
    const std::string T = TESSIVO_EXE, V = VELMORA_EXE, O = ONDRAKE_EXE;
    const struct
    {
        std::string program;
        std::vector<std::string> args, same;  // same: the equivalent spelling
    } cases[] = {
        {T, {"--steps", "+2", "--stepSize", "1e-1", "--cutOff", "1E-10"},
         {"--steps", "2", "--stepSize", "0.1", "--cutOff", "0.0000000001"}},
        {T, {"--steps", "1", "--stepSize", "0", "--cutOff", "0"}, {"--steps", "1", "--stepSize", "0.0", "--cutOff", "-0"}},
        {V, {"--steps", "1", "--res", "16", "--threads", "1", "--smooth", "0", "--stepSize", "5e-3", "--subSteps", "1"},
         {"--steps", "1", "--res", "16", "--threads", "1", "--smooth", "0.0", "--stepSize", "0.005"}},
        {V, {"--steps", "1", "--res", "16", "--threads", "1", "--stepSize", "0"},
         {"--steps", "1", "--res", "16", "--threads", "1", "--stepSize", "0e0"}},
        {O, {"--dim", "8", "--off", "1e2", "--hksTimes", "2", "1e-1", "1"},
         {"--dim", "8", "--off", "100", "--hksTimes", "2", "0.1", "1.0"}},
    };
    for (const auto& c : cases)
    {
        std::string line = c.program.substr(c.program.rfind('/') + 1);
        for (const std::string& a : c.args) line += " [" + a + "]";
        SCOPED_TRACE(line);
        std::vector<std::string> bytes, errors;
        for (const auto* args : {&c.args, &c.same})
        {
            const std::string out = inputs.dir / ("out" + std::to_string(bytes.size()) + ".ply");
            const testutil::CommandResult r = testutil::RunProgram(c.program, CommandLine(inputs, c.program, out, *args));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find("[ERROR]"), std::string::npos) << r.err;
            bytes.push_back(testutil::ReadFile(out));
            errors.push_back(r.err);  // a cut-off of 0 warns that the centring never met it
        }
        EXPECT_FALSE(bytes[0].empty());
        EXPECT_TRUE(bytes[0] == bytes[1]);
        EXPECT_EQ(errors[0], errors[1]);
    }
}
