// velmora as a program: usage, refusals, the batch run's output file and lines, and
// the evolution end to end on area-distorted spherical maps.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shared/Geometry.h"
#include "support/MeshFixtures.h"
#include "support/FailingOutputs.h"
#include "support/TestUtil.h"

#ifdef VELMORA_EXE
namespace
{
typedef Point3D<double> P;

enum class Colours
{
    None,
    Plain,    // red, green, blue
    Diffuse,  // diffuse_red, diffuse_green, diffuse_blue
    RedGreen,  // red and green only: no colours in the output
};

template <class T>
void Put(std::string& s, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    s.append(bytes, sizeof(T));
}

// A spherical mesh file in the layout velmora reads and writes (binary little-endian).
std::string SphereMapBytes(const std::vector<P>& surface, const std::vector<P>& sphere,
                           const std::vector<std::vector<int>>& polygons, Colours colours = Colours::None)
{
    std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(sphere.size()) + "\n";
    s += "property float x\nproperty float y\nproperty float z\n";
    s += "property double px\nproperty double py\nproperty double pz\n";
    const char* prefix = colours == Colours::Diffuse ? "diffuse_" : "";
    const int channels = colours == Colours::None ? 0 : colours == Colours::RedGreen ? 2 : 3;
    const char* names[] = {"red", "green", "blue"};
    for (int k = 0; k < channels; k++) s += std::string("property uchar ") + prefix + names[k] + "\n";
    s += "element face " + std::to_string(polygons.size()) + "\nproperty list int int vertex_indices\nend_header\n";
    for (size_t v = 0; v < sphere.size(); v++)
    {
        for (int k = 0; k < 3; k++) Put(s, (float)surface[v][k]);
        for (int k = 0; k < 3; k++) Put(s, sphere[v][k]);
        for (int k = 0; k < channels; k++) Put(s, (unsigned char)((v * 37 + k * 101) % 256));
    }
    for (const std::vector<int>& f : polygons)
    {
        Put(s, (int)f.size());
        for (int i : f) Put(s, i);
    }
    return s;
}

// A plain surface mesh (float x, y, z and faces), the input of tessivo.
std::string SurfaceBytes(const fixtures::Mesh& m)
{
    std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(m.vertices.size()) + "\n";
    s += "property float x\nproperty float y\nproperty float z\n";
    s += "element face " + std::to_string(m.polygons.size()) + "\nproperty list int int vertex_indices\nend_header\n";
    for (const P& v : m.vertices)
        for (int k = 0; k < 3; k++) Put(s, (float)v[k]);
    for (const std::vector<int>& f : m.polygons)
    {
        Put(s, (int)f.size());
        for (int i : f) Put(s, i);
    }
    return s;
}

// What a written spherical mesh file holds.
struct SphereMapFile
{
    std::string header;
    size_t vertexCount = 0, faceCount = 0;
    bool colours = false;
    std::vector<P> sphere;
    std::string vertexBytes;  // the raw vertex records
};

bool ParseSphereMap(const std::string& bytes, SphereMapFile& file)
{
    const size_t end = bytes.find("end_header\n");
    if (end == std::string::npos) return false;
    file.header = bytes.substr(0, end + 11);
    if (sscanf(file.header.c_str() + file.header.find("element vertex"), "element vertex %zu", &file.vertexCount) != 1)
        return false;
    if (sscanf(file.header.c_str() + file.header.find("element face"), "element face %zu", &file.faceCount) != 1)
        return false;
    file.colours = file.header.find("property uchar red") != std::string::npos;
    const size_t record = file.colours ? 39 : 36;
    if (bytes.size() < file.header.size() + record * file.vertexCount) return false;
    file.vertexBytes = bytes.substr(file.header.size(), record * file.vertexCount);
    file.sphere.resize(file.vertexCount);
    for (size_t v = 0; v < file.vertexCount; v++)
        for (int k = 0; k < 3; k++)
            std::memcpy(&file.sphere[v][k], file.vertexBytes.data() + v * record + 12 + 8 * k, 8);
    return true;
}

struct Stats
{
    double min0, max0, dev0, min1, max1, dev1, flipped0, flipped1;
};

bool ParseStats(const std::string& out, Stats& s)
{
    const size_t at = out.find("\tStats:");
    if (at == std::string::npos) return false;
    return sscanf(out.c_str() + at, "\tStats: [ %lf , %lf ] +/- %lf -> [ %lf , %lf ] +/- %lf\n\tFlipped triangles: %lf -> %lf",
                  &s.min0, &s.max0, &s.dev0, &s.min1, &s.max1, &s.dev1, &s.flipped0, &s.flipped1) == 8;
}

testutil::CommandResult Velmora(const std::vector<std::string>& args) { return testutil::RunProgram(VELMORA_EXE, args); }

std::vector<P> Normalized(const std::vector<P>& x)
{
    std::vector<P> n;
    for (const P& p : x) n.push_back(p / P::Length(p));
    return n;
}

const char* kUsage =
    "Usage %s:\n"
    "\t --in <input spherical mesh>\n"
    "\t[--out <output spherical mesh>]\n"
    "\t[--stepSize <flow step size>=%s]\n"
    "\t[--smooth <smoothness>=0.002500]\n"
    "\t[--cIters <Moebius centering iterations>=3]\n"
    "\t[--res <spherical grid resolution>=%s]\n"
    "\t[--subSteps <advection sub-steps>=1]\n"
    "\t[--steps <evolution steps>=100]\n"
    "\t[--useGSS]\n"
    "\t[--meshOnly]\n"
    "\t[--verbose]\n";

std::string Usage(const char* stepSize = "0.005000", const char* res = "256")
{
    char text[1024];
    snprintf(text, sizeof(text), kUsage, VELMORA_EXE, stepSize, res);
    return text;
}
}  // namespace

TEST(Velmora, UsageWithoutInput)
{
    testutil::CommandResult r = Velmora({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Usage());
    // Values parsed before are shown; out alone is not a batch run.
    r = Velmora({"--res", "64", "--STEPSIZE", "0.1", "--out", "x.ply"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Usage("0.100000", "64"));
    // in as the last word has no value: still no input.
    r = Velmora({"--in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Usage());
    // An unknown name lists the accepted ones in the option table's order (not the
    // usage order), then the usage follows.
    r = Velmora({"--bogus"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\t--in\n\t--out\n\t--stepSize\n\t--smooth\n\t--threads\n\t--steps\n\t--res\n\t--subSteps\n"
                     "\t--cIters\n\t--useGSS\n\t--meshOnly\n\t--verbose\n" +
                         Usage());
    EXPECT_EQ(r.err, "[WARNING] Invalid option: --bogus\n");
    // A value beyond the int range saturates, with a warning.
    r = Velmora({"--res", "-99999999999"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Usage("0.005000", "-2147483648"));
    EXPECT_EQ(r.err, "[WARNING] --res -99999999999 is outside the int range: using -2147483648\n");
}

TEST(Velmora, WithoutOutputTakesTheViewerRoad)
{
    // Without --out velmora opens its window (tested in viewer_window_test); with no
    // display to open it on, the window system's error ends it with status 1 and no
    // usage text. An input that cannot be read is refused before any window.
    testutil::TempDir dir;
    const fixtures::Mesh o = fixtures::Octahedron();
    testutil::WriteFile(dir / "in.ply", SphereMapBytes(o.vertices, o.vertices, o.polygons));
    testutil::CommandResult r = testutil::RunProgram("env", {"-u", "DISPLAY", VELMORA_EXE, "--in", dir / "in.ply", "--res", "16"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    r = testutil::RunProgram("env", {"-u", "DISPLAY", VELMORA_EXE, "--in", dir / "missing.ply", "--res", "16"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("[ERROR]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.ply"), std::string::npos) << r.err;
}

TEST(Velmora, RefusesUnsupportedResolutions)
{
    testutil::TempDir dir;
    const fixtures::Mesh o = fixtures::Octahedron();
    testutil::WriteFile(dir / "in.ply", SphereMapBytes(o.vertices, o.vertices, o.polygons));
    for (const char* res : {"0", "-8", "4", "12", "100", "4096"})
    {
        const testutil::CommandResult r = Velmora({"--in", dir / "in.ply", "--out", dir / "out.ply", "--res", res});
        EXPECT_EQ(r.status, 1) << res;
        EXPECT_NE(r.err.find("[ERROR] The spherical grid resolution must be a power of two from 8 to 2048"),
                  std::string::npos)
            << res << ": " << r.err;
        EXPECT_FALSE(testutil::FileExists(dir / "out.ply")) << res;
    }
    const testutil::CommandResult r = Velmora({"--in", dir / "in.ply", "--out", dir / "out.ply", "--res", "8", "--steps", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Velmora, ZeroStepsWritesTheInputBack)
{
    // The octahedron whose surface is its sphere: every log scale factor is
    // ln sqrt(4 pi / (4 sqrt 3)) = 0.297711870757673 before and after.
    testutil::TempDir dir;
    const fixtures::Mesh o = fixtures::Octahedron();
    const std::string input = SphereMapBytes(o.vertices, o.vertices, o.polygons, Colours::Plain);
    testutil::WriteFile(dir / "in.ply", input);
    for (const char* steps : {"0", "-3"})
    {
        const testutil::CommandResult r =
            Velmora({"--in", dir / "in.ply", "--out", dir / "out", "--steps", steps, "--threads", "0", "--res", "16"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string lines = r.out.substr(r.out.find('\n') + 1);
        EXPECT_EQ(lines, "\tStats: [ 0.297712 , 0.297712 ] +/- 0.297712 -> [ 0.297712 , 0.297712 ] +/- 0.297712\n"
                         "\tFlipped triangles: 0 -> 0\n");
        double seconds = -1;
        EXPECT_EQ(sscanf(r.out.c_str(), "Authalic evolution: %lf(s)\n", &seconds), 1) << r.out;
        EXPECT_GE(seconds, 0);
        // ".ply" appended; the file is the input, bit for bit (same layout, colours kept).
        ASSERT_TRUE(testutil::FileExists(dir / "out.ply"));
        EXPECT_TRUE(testutil::ReadFile(dir / "out.ply") == input) << steps;
        std::remove((dir / "out.ply").c_str());
    }
}

TEST(Velmora, SpherePositionsAreScaledToUnitLengthWhenRead)
{
    // Sphere positions q off unit length, by rounding (1e-12) and by about 1.5, over a
    // distorted surface. With no step each comes back as q / |q| and nothing else
    // changes (no centring on the way). With steps, the input 2q (the same directions,
    // scaled exactly) gives the same file byte for byte, and the output lies on the sphere.
    testutil::TempDir dir;
    const fixtures::Mesh ico = fixtures::Icosphere(2);
    std::vector<P> surface;
    for (const P& p : Normalized(ico.vertices)) surface.push_back(P(p[0], 2 * p[1], 3 * p[2]));
    for (double scale : {1.0, 1.5})
    {
        SCOPED_TRACE(scale);
        std::vector<P> q = Normalized(ico.vertices), doubled;
        for (P& p : q) p = p * (scale + (scale == 1 ? 1e-12 : 0.1) * (p[0] + 2 * p[2]));
        for (const P& p : q) doubled.push_back(p * 2.0);
        testutil::WriteFile(dir / "q.ply", SphereMapBytes(surface, q, ico.polygons));
        testutil::WriteFile(dir / "2q.ply", SphereMapBytes(surface, doubled, ico.polygons));
        testutil::WriteFile(dir / "unit.ply", SphereMapBytes(surface, Normalized(q), ico.polygons));
        const testutil::CommandResult r =
            Velmora({"--in", dir / "q.ply", "--out", dir / "out.ply", "--steps", "0", "--res", "32"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(testutil::ReadFile(dir / "out.ply") == testutil::ReadFile(dir / "unit.ply"));

        for (const char* input : {"q.ply", "2q.ply"})
        {
            const testutil::CommandResult e = Velmora({"--in", dir / input, "--out", dir / (std::string("evolved_") + input),
                                                       "--steps", "2", "--res", "32", "--threads", "1"});
            ASSERT_EQ(e.status, 0) << e.err;
        }
        const std::string evolved = testutil::ReadFile(dir / "evolved_q.ply");
        EXPECT_TRUE(evolved == testutil::ReadFile(dir / "evolved_2q.ply"));
        SphereMapFile out;
        ASSERT_TRUE(ParseSphereMap(evolved, out));
        ASSERT_EQ(out.sphere.size(), q.size());
        double moved = 0;
        for (size_t v = 0; v < q.size(); v++)
        {
            EXPECT_NEAR(P::Length(out.sphere[v]), 1.0, 1e-14);
            moved = std::max(moved, P::Length(out.sphere[v] - q[v] / P::Length(q[v])));
        }
        EXPECT_GT(moved, 1e-4);
    }
}

TEST(Velmora, ThreadCountsAboveTheProcessorCountAreLimited)
{
    // The OpenMP runtime cannot create 100000 threads; the count is limited to the
    // processors with a one-line warning, and the run is the one with that count.
    testutil::TempDir dir;
    const fixtures::Mesh ico = fixtures::Icosphere(2);
    testutil::WriteFile(dir / "in.ply", SphereMapBytes(ico.vertices, Normalized(ico.vertices), ico.polygons));
    const std::string processors = std::to_string(omp_get_num_procs());
    const testutil::CommandResult r = Velmora(
        {"--in", dir / "in.ply", "--out", dir / "out.ply", "--steps", "1", "--res", "16", "--threads", "100000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "[WARNING] --threads 100000 is more than the processor count " + processors + ": using " +
                         processors + "\n");
    const testutil::CommandResult same =
        Velmora({"--in", dir / "in.ply", "--out", dir / "same.ply", "--steps", "1", "--res", "16", "--threads", processors});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.err, "");
    SphereMapFile a, b;
    ASSERT_TRUE(ParseSphereMap(testutil::ReadFile(dir / "out.ply"), a));
    ASSERT_TRUE(ParseSphereMap(testutil::ReadFile(dir / "same.ply"), b));
    ASSERT_EQ(a.sphere.size(), b.sphere.size());
    // Parallel sums may differ in their last bits from run to run.
    for (size_t v = 0; v < a.sphere.size(); v++) EXPECT_LT(P::Length(a.sphere[v] - b.sphere[v]), 1e-12);
}

TEST(Velmora, BatchIgnoresViewerOptions)
{
    // cIters, useGSS, meshOnly and verbose do not reach the batch run: its centring is
    // always three Poincare iterations. On one thread the runs agree byte for byte.
    testutil::TempDir dir;
    const fixtures::Mesh ico = fixtures::Icosphere(2);
    const std::vector<P> sphere = Normalized(ico.vertices);
    std::vector<P> surface;
    for (const P& p : sphere) surface.push_back(P(p[0], 2 * p[1], 3 * p[2]));
    testutil::WriteFile(dir / "in.ply", SphereMapBytes(surface, sphere, ico.polygons));
    const std::vector<std::string> common = {"--in", dir / "in.ply", "--steps", "3", "--res", "32", "--threads", "1"};
    std::vector<std::string> plain = common, viewer = common;
    plain.insert(plain.end(), {"--out", dir / "plain.ply"});
    viewer.insert(viewer.end(), {"--out", dir / "viewer.ply", "--cIters", "0", "--useGSS", "--meshOnly", "--verbose"});
    const testutil::CommandResult a = Velmora(plain), b = Velmora(viewer);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out.substr(a.out.find('\n')), b.out.substr(b.out.find('\n')));  // the lines after the timing
    EXPECT_EQ(b.err, "");
    const std::string evolved = testutil::ReadFile(dir / "plain.ply");
    EXPECT_TRUE(evolved == testutil::ReadFile(dir / "viewer.ply"));
    // The steps did move the sphere positions.
    SphereMapFile out;
    ASSERT_TRUE(ParseSphereMap(evolved, out));
    double moved = 0;
    for (size_t v = 0; v < sphere.size(); v++) moved = std::max(moved, P::Length(out.sphere[v] - sphere[v]));
    EXPECT_GT(moved, 1e-4);
}

TEST(Velmora, ColoursUnderEitherNameAndWithout)
{
    testutil::TempDir dir;
    const fixtures::Mesh ico = fixtures::Icosphere(2);
    const std::vector<P> sphere = Normalized(ico.vertices);
    std::vector<P> surface;
    for (const P& p : sphere) surface.push_back(P(p[0], 2 * p[1], 3 * p[2]));

    SphereMapFile plain;
    testutil::WriteFile(dir / "plain.ply", SphereMapBytes(surface, sphere, ico.polygons, Colours::Plain));
    ASSERT_EQ(Velmora({"--in", dir / "plain.ply", "--out", dir / "plain_out.ply", "--steps", "2", "--res", "32", "--threads", "1"})
                  .status,
              0);
    ASSERT_TRUE(ParseSphereMap(testutil::ReadFile(dir / "plain_out.ply"), plain));
    EXPECT_TRUE(plain.colours);

    struct Case
    {
        Colours colours;
        bool expected;
    };
    for (const Case c : {Case{Colours::Diffuse, true}, Case{Colours::None, false}, Case{Colours::RedGreen, false}})
    {
        testutil::WriteFile(dir / "in.ply", SphereMapBytes(surface, sphere, ico.polygons, c.colours));
        const testutil::CommandResult r =
            Velmora({"--in", dir / "in.ply", "--out", dir / "out.ply", "--steps", "2", "--res", "32", "--threads", "1"});
        ASSERT_EQ(r.status, 0) << r.err;
        SphereMapFile out;
        ASSERT_TRUE(ParseSphereMap(testutil::ReadFile(dir / "out.ply"), out));
        EXPECT_EQ(out.colours, c.expected);
        EXPECT_EQ(out.vertexCount, sphere.size());
        EXPECT_EQ(out.faceCount, ico.polygons.size());
        EXPECT_EQ(out.header.find("diffuse"), std::string::npos);
        // Same input, same evolution on one thread: the sphere positions of the
        // plain-colour run, bit for bit, and the colours are the ones read.
        for (size_t v = 0; v < sphere.size(); v++)
            for (int k = 0; k < 3; k++) ASSERT_EQ(out.sphere[v][k], plain.sphere[v][k]);
        if (c.expected)
        {
            for (size_t v = 0; v < sphere.size(); v++)
                for (int k = 0; k < 3; k++)
                    ASSERT_EQ((unsigned char)out.vertexBytes[v * 39 + 36 + k], (unsigned char)((v * 37 + k * 101) % 256));
        }
    }
}

TEST(Velmora, ReversedFacesAreAllFlipped)
{
    testutil::TempDir dir;
    fixtures::Mesh o = fixtures::Octahedron();
    for (std::vector<int>& f : o.polygons) std::swap(f[1], f[2]);
    testutil::WriteFile(dir / "in.ply", SphereMapBytes(o.vertices, o.vertices, o.polygons));
    const testutil::CommandResult r = Velmora({"--in", dir / "in.ply", "--out", dir / "out.ply", "--steps", "0", "--res", "16"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\tFlipped triangles: 1 -> 1\n"), std::string::npos) << r.out;
}

TEST(Velmora, UnusableInputsAreFatal)
{
    testutil::TempDir dir;
    const fixtures::Mesh o = fixtures::Octahedron();
    std::vector<std::vector<int>> twoCorners = o.polygons;
    twoCorners[5] = {1, 2};
    // Sphere positions on one hemisphere only: the other half of the grid gets no
    // surface area, and the log density has no value there.
    std::vector<P> hemisphere = o.vertices;
    hemisphere[3] = P(0.6, 0.01, 0.8) / P::Length(P(0.6, 0.01, 0.8));
    std::vector<P> withNan = o.vertices, withInf = o.vertices, withZero = o.vertices;
    withNan[3][1] = std::nan("");
    withInf[2][2] = INFINITY;
    withZero[5] = P();
    struct Case
    {
        const char* name;
        std::string bytes;  // empty: no file at all
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing.ply", "", "/missing.ply: No such file or directory\n"},
        {"nofaces.ply", SphereMapBytes(o.vertices, o.vertices, {}), "[ERROR]"},
        {"novertices.ply", SphereMapBytes({}, {}, {}), "[ERROR]"},
        {"twocorners.ply", SphereMapBytes(o.vertices, o.vertices, twoCorners), "polygon 5 has 2 corners"},
        {"badindex.ply", SphereMapBytes(o.vertices, o.vertices, {{0, 1, 7}}), "[ERROR]"},
        {"flat.ply", SphereMapBytes(std::vector<P>(6, P(1, 2, 3)), o.vertices, o.polygons), "surface area is 0"},
        {"hemisphere.ply", SphereMapBytes(o.vertices, hemisphere, o.polygons), "Log density is not finite"},
        // Refused when read, naming the vertex (not later as a log density without value).
        {"nan.ply", SphereMapBytes(o.vertices, withNan, o.polygons), "nan.ply: the sphere position of vertex 3 is not finite"},
        {"inf.ply", SphereMapBytes(o.vertices, withInf, o.polygons), "inf.ply: the sphere position of vertex 2 is not finite"},
        {"zero.ply", SphereMapBytes(o.vertices, withZero, o.polygons), "zero.ply: the sphere position of vertex 5 has zero length"},
    };
    for (const Case& c : cases)
    {
        if (!c.bytes.empty()) testutil::WriteFile(dir / c.name, c.bytes);
        const testutil::CommandResult r = Velmora({"--in", dir / c.name, "--out", dir / "out.ply", "--res", "32"});
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("[ERROR]"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_FALSE(testutil::FileExists(dir / "out.ply")) << c.name;
    }
}

TEST(Velmora, FailedWriteIsFatal)
{
    testutil::TempDir dir;
    const fixtures::Mesh o = fixtures::Octahedron();
    testutil::WriteFile(dir / "in.ply", SphereMapBytes(o.vertices, o.vertices, o.polygons));
    const testutil::CommandResult r =
        Velmora({"--in", dir / "in.ply", "--out", dir / "missing-folder/out", "--steps", "1", "--res", "16"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[ERROR] Failed to write spherical mesh: " + dir / "missing-folder/out.ply" +
                         ": No such file or directory\n");
    EXPECT_EQ(r.out.find("Authalic evolution"), std::string::npos) << r.out;
    // Standard output that takes nothing: the reason is given.
    const testutil::CommandResult s = testutil::Run(testutil::Quote(VELMORA_EXE) + " --in " + testutil::Quote(dir / "in.ply") +
                                                    " --out " + testutil::Quote(dir / "out") + " --res 16 --steps 1 >/dev/full");
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.err, "[ERROR] Failed to write the results to standard output: No space left on device\n");

    // An output that does not fit: the file that was there survives, nothing else is left.
    const fixtures::Mesh ico = fixtures::Icosphere(3);
    testutil::WriteFile(dir / "ico.ply", SphereMapBytes(ico.vertices, ico.vertices, ico.polygons));
    testutil::FailingOutputs().Check(
        VELMORA_EXE, "out.ply",
        [&](const std::string& out, const std::string&) {
            return std::vector<std::string>{"--in", dir / "ico.ply", "--out", out, "--res", "16", "--steps", "1"};
        },
        &testutil::FailingOutputs::MeshWriteError);
}

namespace
{
// An icosphere with a thin limb along +x: vertices within 12 degrees of the axis are
// pushed out to a spike of length 1.5 (star-shaped, so radial projection is a valid
// map). Longer limbs collapse in tessivo's default flow (its centring fails and the
// whole sphere map gathers around one point).
fixtures::Mesh ThinLimb()
{
    fixtures::Mesh m = fixtures::Icosphere(4);
    const double c = std::cos(12 * M_PI / 180);
    for (P& v : m.vertices)
    {
        const P d = v / P::Length(v);
        if (d[0] > c) v = d * (1 + 1.5 * (d[0] - c) / (1 - c));
    }
    return m;
}

struct Evolution
{
    std::vector<Stats> stats;  // after 0, then more steps
    std::vector<SphereMapFile> files;
    std::string source;
};

// The spherical input: tessivo's output when tessivo is built, else the radial projection.
Evolution Evolve(const fixtures::Mesh& surfaceMesh, const testutil::TempDir& dir, const std::vector<int>& steps)
{
    Evolution e;
    const std::string sphereFile = dir / "sphere.ply";
#ifdef TESSIVO_EXE
    testutil::WriteFile(dir / "surface.ply", SurfaceBytes(surfaceMesh));
    const testutil::CommandResult t = testutil::RunProgram(TESSIVO_EXE, {"--in", dir / "surface.ply", "--out", sphereFile});
    EXPECT_EQ(t.status, 0) << t.err;
    e.source = "tessivo";
#else
    testutil::WriteFile(sphereFile, SphereMapBytes(surfaceMesh.vertices, Normalized(surfaceMesh.vertices), surfaceMesh.polygons));
    e.source = "radial projection";
#endif
    for (int n : steps)
    {
        const testutil::CommandResult r =
            Velmora({"--in", sphereFile, "--out", dir / "evolved.ply", "--steps", std::to_string(n), "--res", "128",
                     "--threads", "4"});
        EXPECT_EQ(r.status, 0) << r.err;
        Stats s{};
        EXPECT_TRUE(ParseStats(r.out, s)) << r.out;
        e.stats.push_back(s);
        SphereMapFile f;
        EXPECT_TRUE(ParseSphereMap(testutil::ReadFile(dir / "evolved.ply"), f));
        e.files.push_back(f);
    }
    return e;
}
}  // namespace

TEST(VelmoraEndToEnd, EllipsoidBecomesAuthalic)
{
    testutil::TempDir dir;
    const std::vector<int> steps = {0, 10, 40};
    const Evolution e = Evolve(fixtures::Ellipsoid(4, 1, 2, 3), dir, steps);
    ASSERT_EQ(e.stats.size(), steps.size());
    for (size_t k = 0; k < steps.size(); k++)
    {
        const Stats& s = e.stats[k];
        printf("[ %s ] ellipsoid 1:2:3, %d steps: deviation %g -> %g, range [%g, %g] -> [%g, %g], flipped %g -> %g\n",
               e.source.c_str(), steps[k], s.dev0, s.dev1, s.min0, s.max0, s.min1, s.max1, s.flipped0, s.flipped1);
        EXPECT_EQ(s.flipped0, 0);
        EXPECT_EQ(s.flipped1, 0);
        for (const P& p : e.files[k].sphere) ASSERT_NEAR(P::Length(p), 1.0, 1e-9);
    }
    EXPECT_NEAR(e.stats[0].dev1, e.stats[0].dev0, 1e-5);
    // The spread falls, and keeps falling (max - min and the deviation).
    EXPECT_LT(e.stats[1].dev1, e.stats[0].dev1);
    EXPECT_LT(e.stats[2].dev1, e.stats[1].dev1);
    EXPECT_LT(e.stats[1].max1 - e.stats[1].min1, e.stats[0].max1 - e.stats[0].min1);
    EXPECT_LT(e.stats[2].max1 - e.stats[2].min1, e.stats[1].max1 - e.stats[1].min1);
}

TEST(VelmoraEndToEnd, ThinLimb)
{
    // The limb's area is packed into a small cap of the sphere. The first steps spread
    // it out; with the default step size some triangles fold over on the way
    // (reported here, not required to stay 0).
    testutil::TempDir dir;
    const std::vector<int> steps = {0, 10};
    const Evolution e = Evolve(ThinLimb(), dir, steps);
    ASSERT_EQ(e.stats.size(), steps.size());
    for (size_t k = 0; k < steps.size(); k++)
    {
        const Stats& s = e.stats[k];
        printf("[ %s ] thin limb, %d steps: deviation %g -> %g, range [%g, %g] -> [%g, %g], flipped %g -> %g\n",
               e.source.c_str(), steps[k], s.dev0, s.dev1, s.min0, s.max0, s.min1, s.max1, s.flipped0, s.flipped1);
        for (const P& p : e.files[k].sphere) ASSERT_NEAR(P::Length(p), 1.0, 1e-9);
    }
    EXPECT_LT(e.stats[1].dev1, e.stats[0].dev1);
    EXPECT_LT(e.stats[1].max1 - e.stats[1].min1, 0.5 * (e.stats[0].max1 - e.stats[0].min1));
    EXPECT_LT(e.stats[1].flipped1, 0.1);
}
#endif
