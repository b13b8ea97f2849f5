// ondrake end to end: usage and messages, time-scale parsing, the signal file byte for byte,
// the signature of a sphere against its analytic spectrum and against numpy, refusals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <regex>
#include <sstream>

#include "spectral/CmdLineParameters.h"
#include "spectral/Spectrum.h"
#include "support/MeshFixtures.h"
#include "support/FailingOutputs.h"
#include "support/TestUtil.h"

#ifdef ONDRAKE_EXE
namespace
{
// Runs the ondrake program as a child process and judges it by exit status, standard output,
// standard error and the files it leaves; one test calls the command-line parser directly instead.
// Helpers build mesh and spectrum inputs as byte strings, and the fixture writes one of each to
// disk before a test starts. Signal files are then compared with bytes rebuilt from the same
// spectrum, with numpy, or with a closed formula for the sphere. The helpers copy numbers in host
// byte order, which suits the PLY header only on a little-endian machine. Nothing here is compiled
// unless ONDRAKE_EXE is defined.
typedef Point3D<double> P;

// A binary little-endian PLY with float x, y, z and triangle faces.
std::string PlyBytes(const fixtures::Mesh& m)
{
    std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(m.vertices.size()) +
                    "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                    std::to_string(m.polygons.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const P& v : m.vertices)
        for (int k = 0; k < 3; k++)
        {
            // The header declares float coordinates, so each double is narrowed first; appending
            // the double itself would write 8 bytes where a reader expects 4.
            const float f = (float)v[k];
            s.append((const char*)&f, 4);
        }
    for (const auto& p : m.polygons)
    {
        // The corner count is a single byte (uchar in the header), which limits a face to 255
        // corners. The indices follow as raw 4-byte ints, so a triangle takes 1 + 12 = 13 bytes.
        s.push_back((char)p.size());
        s.append((const char*)p.data(), 4 * p.size());
    }
    return s;
}

// Lays out a spectrum file: a 20-byte header (tag at 0, value size at 8, number of eigenpairs at
// 12, values per eigenvector at 16), then all eigenvalues, then the eigenvectors one after
// another. The vector length is taken from the first vector alone, so the vectors must be equally
// long for the header to be true. No vectors at all gives a length of 0.
std::string SpectrumFile(const std::vector<double>& values, const std::vector<std::vector<double>>& vectors)
{
    const int64_t tag = 8217;
    const int32_t T = 8;
    const uint32_t N = (uint32_t)values.size(), D = vectors.empty() ? 0 : (uint32_t)vectors[0].size();
    std::string s((const char*)&tag, 8);
    s.append((const char*)&T, 4);
    s.append((const char*)&N, 4);
    s.append((const char*)&D, 4);
    s.append((const char*)values.data(), 8 * values.size());
    for (const auto& v : vectors) s.append((const char*)v.data(), 8 * v.size());
    return s;
}

// The header fields and values of a signal file, S signals of V values each. The zero defaults
// remain when the input is too short to hold a header.
struct Signals
{
    int64_t tag = 0;
    int32_t valueSize = 0, S = 0, V = 0;
    std::vector<std::vector<double>> values;
};

// Parses a signal file without failing on its own. Under 20 bytes gives a default Signals; a size
// that disagrees with the header gives the header fields but empty values. Callers therefore have
// to check values.size() before they index into it.
Signals ReadSignals(const std::string& bytes)
{
    Signals s;
    if (bytes.size() < 20) return s;
    std::memcpy(&s.tag, bytes.data(), 8);
    std::memcpy(&s.valueSize, bytes.data() + 8, 4);
    std::memcpy(&s.S, bytes.data() + 12, 4);
    std::memcpy(&s.V, bytes.data() + 16, 4);
    // The size must match exactly, so trailing bytes are rejected as well as truncation. For S = 6
    // and V = 642 that is 20 + 6 * 642 * 8 = 30836 bytes. The cast makes the whole product size_t
    // rather than int.
    if (bytes.size() != 20 + (size_t)s.S * s.V * 8) return s;
    s.values.assign(s.S, std::vector<double>(s.V));
    for (int i = 0; i < s.S; i++) std::memcpy(s.values[i].data(), bytes.data() + 20 + (size_t)i * s.V * 8, 8 * (size_t)s.V);
    return s;
}

// The file the program must write: header, then every signal in order.
std::string SignalBytes(const std::vector<std::vector<double>>& signals)
{
    const int64_t tag = 1302;
    // Needs at least one signal, since the length is read from signals[0]. The three int32 values
    // are contiguous, so they can be appended as one 12-byte block after the tag.
    const int32_t header[3] = {8, (int32_t)signals.size(), (int32_t)signals[0].size()};
    std::string s((const char*)&tag, 8);
    s.append((const char*)header, 12);
    for (const auto& v : signals) s.append((const char*)v.data(), 8 * v.size());
    return s;
}

// The usage text is compared as a whole, so a change to an option, its order or its spacing in the
// program has to be made here too. dim and off are parameters because the program prints their
// current values; off is a string to pin the six decimals.
std::string Usage(int dim = 200, const char* off = "100.000000")
{
    return std::string("Usage ") + ONDRAKE_EXE + ":\n\t --in <input mesh>\n\t[--spectrum <input spectrum>]\n" +
           "\t[--out <output signal>]\n\t[--hksTimes <# hks time scales> <hks time scales>]\n" +
           "\t[--dim <maximum specturm dimensions>=" + std::to_string(dim) + "]\n\t[--off <spectral offset>=" + off +
           "]\n\t[--lump]\n\t[--verbose]\n";
}

testutil::CommandResult Ondrake(const std::vector<std::string>& args) { return testutil::RunProgram(ONDRAKE_EXE, args); }

// Gives each test its own temporary folder with a sphere mesh and a small spectrum of three
// eigenpairs over four vertices, small enough to work out signatures by hand.
class OndrakeTest : public ::testing::Test
{
  protected:
    testutil::TempDir dir;
    std::string mesh, spectrum;
    std::vector<double> lambda = {0.0, 1.5, 40.0};
    std::vector<std::vector<double>> phi = {{1, 1, 1, 1}, {0.5, -0.25, 2, 0}, {-1e-3, 3, 0.125, -7}};

    // Icosphere(3) has 642 vertices, a count that the --dim limits and the signal lengths in the
    // tests rely on.
    void SetUp() override
    {
        mesh = dir / "sphere.ply";
        testutil::WriteFile(mesh, PlyBytes(fixtures::Icosphere(3)));
        spectrum = dir / "spectrum.bin";
        testutil::WriteFile(spectrum, SpectrumFile(lambda, phi));
    }

    // The signature the program must compute, through the same reader and evaluation.
    std::vector<std::vector<double>> Expected(const std::vector<float>& times)
    {
        Spectrum<double> s;
        s.read(spectrum);
        std::vector<std::vector<double>> signals(times.size());
        // The times are floats widened to double because the program parses them as float. 0.01f
        // widens to about 0.00999999978, so starting from the double 0.01 would give other bytes
        // in the file.
        for (size_t i = 0; i < times.size(); i++) s.hks((double)times[i], signals[i]);
        return signals;
    }
};

// Without --in or --spectrum the program ends with status 1 and puts the usage on standard output,
// not standard error. The second run shows that options are parsed before the usage is printed: 50
// and 2.5 replace the defaults.
TEST_F(OndrakeTest, UsageWithoutInputShowsTheParsedValues)
{
    testutil::CommandResult r = Ondrake({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Usage());
    EXPECT_EQ(r.err, "");
    r = Ondrake({"--dim", "50", "--off", "2.5", "--hksTimes", "1", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Usage(50, "2.500000"));
}

// A count of zero, a negative count and a missing count all end as "no time scales". Each is tried
// with a mesh and with a stored spectrum, six runs in all, and in none of them may the output file
// appear.
TEST_F(OndrakeTest, MissingTimeScalesAreAnErrorWithTheUsage)
{
    const struct
    {
        std::vector<std::string> args;
        std::string warnings;
    } cases[] = {
        {{"--hksTimes", "0"}, ""},
        {{"--hksTimes", "-2"}, ""},
        {{"--hksTimes"}, ""},
    };
    for (const auto& c : cases)
        for (const std::string& input : {std::string("--in"), std::string("--spectrum")})
        {
            // --hksTimes is appended last, so in the case without a count there is no following
            // argument that could be taken for one.
            std::vector<std::string> args = {input, input == "--in" ? mesh : spectrum, "--out", dir / "never.sig"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const testutil::CommandResult r = Ondrake(args);
            EXPECT_EQ(r.status, 1) << c.args.size();
            EXPECT_EQ(r.err, c.warnings + "[ERROR] No time scales specified\n");
            EXPECT_EQ(r.out, Usage());
            EXPECT_FALSE(testutil::FileExists(dir / "never.sig"));
        }
}

TEST_F(OndrakeTest, SignalFileBytesFromAStoredSpectrum)
{
    // Three time scales in order; a later hksTimes replaces an earlier one.
    testutil::CommandResult r = Ondrake({"--spectrum", spectrum, "--hksTimes", "2", "9", "9", "--out", dir / "a.sig",
                                         "--hksTimes", "3", "1", "0.5", "0.25"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Compares whole files, header included, so a changed signal order or a difference in the last
    // bit of one value fails. The values 9 of the first --hksTimes must leave no trace.
    EXPECT_EQ(testutil::ReadFile(dir / "a.sig"), SignalBytes(Expected({1.f, 0.5f, 0.25f})));

    // The default time scales; with both inputs only the spectrum is read (no mesh timing line).
    r = Ondrake({"--in", dir / "no-such-mesh.ply", "--spectrum", spectrum, "--out", dir / "b.sig", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    // regex_match has to cover the entire output, so a "Got spectrum" line would fail the test.
    // Together with the mesh path that does not exist, this shows that --in is ignored once
    // --spectrum is given.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("Got HKS: [0-9]+\\.[0-9]{2}\\(s\\)\n"))) << r.out;
    const std::vector<float> defaults = {1.f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.01f};
    EXPECT_EQ(testutil::ReadFile(dir / "b.sig"), SignalBytes(Expected(defaults)));

    // A time scale of 0: the sum of squares.
    r = Ondrake({"--spectrum", spectrum, "--hksTimes", "1", "0", "--out", dir / "c.sig"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Signals zero = ReadSignals(testutil::ReadFile(dir / "c.sig"));
    ASSERT_EQ(zero.values.size(), 1u);
    // With t = 0 each factor exp(-t lambda) is 1, so the eigenvalues drop out. Vertex 0 gives 1 +
    // 0.25 + 0.000001 = 1.250001 and vertex 3 gives 1 + 0 + 49 = 50.
    for (int v = 0; v < 4; v++)
        EXPECT_DOUBLE_EQ(zero.values[0][v], phi[0][v] * phi[0][v] + phi[1][v] * phi[1][v] + phi[2][v] * phi[2][v]);

    // Independently: numpy evaluates the same spectrum file.
    std::vector<std::string> times;
    // The script gets the widened floats with 17 significant digits, enough to restore each double
    // exactly. Passing the text "0.01" would have numpy evaluate a slightly different time than
    // the program.
    for (float t : defaults)
    {
        std::ostringstream s;
        s.precision(17);
        s << (double)t;
        times.push_back(s.str());
    }
    std::vector<std::string> args = {spectrum};
    args.insert(args.end(), times.begin(), times.end());
    const testutil::CommandResult oracle = testutil::RunPython("spectral/hks_oracle.py", args);
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    const Signals b = ReadSignals(testutil::ReadFile(dir / "b.sig"));
    std::istringstream lines(oracle.out);
    // The oracle's numbers are read in the order of the signal file, all four vertices of one time
    // scale before the next. The tolerance is relative because numpy may add and round in another
    // order than the program.
    for (size_t i = 0; i < defaults.size(); i++)
        for (int v = 0; v < 4; v++)
        {
            double expected;
            ASSERT_TRUE(lines >> expected);
            EXPECT_NEAR(b.values[i][v], expected, 1e-14 * std::fabs(expected));
        }
}

TEST_F(OndrakeTest, SphereSignatureFollowsTheAnalyticSpectrum)
{
    // On the unit sphere scaled to area 1, sum_m phi_lm^2 = 2l + 1 at every vertex (addition
    // theorem), so with the eigenspaces l <= 4 the signature is sum_l (2l+1) exp(-t 4 pi l(l+1)).
    for (const char* lump : {"", "--lump"})
    {
        // 25 is 1 + 3 + 5 + 7 + 9, the full eigenspaces for l = 0 to 4. Stopping inside an
        // eigenspace would make the sum differ from vertex to vertex, and the formula would no
        // longer apply.
        std::vector<std::string> args = {"--in", mesh, "--dim", "25", "--out", dir / "s.sig", "--verbose"};
        // The empty string stands for the run without the option and must not be passed on as an
        // argument.
        if (*lump) args.push_back(lump);
        const testutil::CommandResult r = Ondrake(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(std::regex_match(r.out, std::regex("Got spectrum: [0-9]+\\.[0-9]{2}\\(s\\)\nGot HKS: [0-9]+\\.[0-9]{2}\\(s\\)\n")))
            << r.out;
        const Signals s = ReadSignals(testutil::ReadFile(dir / "s.sig"));
        EXPECT_EQ(s.tag, 1302);
        EXPECT_EQ(s.valueSize, 8);
        ASSERT_EQ(s.S, 6);
        ASSERT_EQ(s.V, 642);
        // Non-empty values also prove that the file size agrees with the header, which makes the
        // indexing below valid.
        ASSERT_EQ(s.values.size(), 6u);
        const float times[6] = {1.f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.01f};
        for (int i = 0; i < 6; i++)
        {
            double expected = 0;
            // At t = 1 the terms above l = 0 are negligible and the result is about 1. At t = 0.01
            // the terms are about 1 + 2.33 + 2.35 + 1.55 + 0.73 = 7.96, so the smallest time is
            // the one that tests the higher eigenspaces. The 3% margin allows for the mesh being
            // only an approximation of the sphere.
            for (int l = 0; l <= 4; l++) expected += (2 * l + 1) * std::exp(-(double)times[i] * 4 * M_PI * l * (l + 1));
            for (int v = 0; v < s.V; v += 7) EXPECT_NEAR(s.values[i][v], expected, 0.03 * expected) << i << " " << v;
        }
    }
    // Without an output name nothing is written.
    const testutil::CommandResult r = Ondrake({"--in", mesh, "--dim", "9"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// Sums over the triangles and vertices of a mesh this large run in parallel; their order
// must not depend on thread timing or count, or the signal file changes from run to run.
TEST_F(OndrakeTest, SignalFileIsTheSameOnEveryRunAndThreadCount)
{
    testutil::WriteFile(dir / "ellipsoid.ply", PlyBytes(fixtures::Ellipsoid(6, 1.0, 1.3, 0.8)));
    std::string first;
    // Three runs with 6 threads expose a dependence on timing; the runs with 1 and 3 expose a
    // dependence on how the work is divided.
    for (const char* threads : {"6", "6", "6", "1", "3"})
    {
        SCOPED_TRACE(threads);
        const testutil::CommandResult r =
            testutil::Run(std::string("OMP_NUM_THREADS=") + threads + " OMP_WAIT_POLICY=passive " +
                          testutil::Quote(ONDRAKE_EXE) + " --in " + testutil::Quote(dir / "ellipsoid.ply") +
                          " --dim 8 --hksTimes 2 0.01 0.1 --out " + testutil::Quote(dir / "e.sig"));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = testutil::ReadFile(dir / "e.sig");
        // The first run supplies the reference and compares equal to itself. The comparison is
        // wrapped in EXPECT_TRUE so that a failure does not print two binary files.
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first);
    }
}

// Each bad input must give status 1, exactly the expected message, empty standard output and no
// output file. The inputs are prepared first, then run from one table; the accepted limit of --dim
// and the failures of the output itself follow.
TEST_F(OndrakeTest, RefusalsEndWithStatusOneAndWriteNothing)
{
    fixtures::Mesh noFaces = fixtures::Icosphere(1);
    noFaces.polygons.clear();
    testutil::WriteFile(dir / "nofaces.ply", PlyBytes(noFaces));
    testutil::WriteFile(dir / "garbage.ply", "not a mesh\n");
    testutil::WriteFile(dir / "octahedron.ply", PlyBytes(fixtures::Octahedron()));
    fixtures::Mesh flat = fixtures::Icosphere(2);
    // Icosphere(2) has 162 vertices and 320 triangles, so the added vertex gets index 162 and the
    // added triangle index 320, the numbers in the expected message.
    flat.vertices.push_back((flat.vertices[0] + flat.vertices[1]) / 2.0);  // collinear with 0 and 1
    flat.polygons.push_back({0, 1, (int)flat.vertices.size() - 1});
    testutil::WriteFile(dir / "flat.ply", PlyBytes(flat));
    fixtures::Mesh unused = fixtures::Icosphere(1);
    // Inserting at the front moves every old vertex up by one, so all face indices are raised to
    // match. The sphere stays intact and only the new vertex 0 is left without a triangle.
    unused.vertices.insert(unused.vertices.begin(), P(0, 0, 0));
    for (auto& p : unused.polygons)
        for (int& v : p) v++;
    testutil::WriteFile(dir / "unused.ply", PlyBytes(unused));
    fixtures::Mesh twoCorners = fixtures::Icosphere(1);
    twoCorners.polygons[5] = {0, 1};
    testutil::WriteFile(dir / "twocorners.ply", PlyBytes(twoCorners));
    testutil::WriteFile(dir / "empty.bin", SpectrumFile({}, {}));
    // No eigenpairs of 2^32 - 1 values each: refused without building one of them.
    std::string hugeEmpty = SpectrumFile({}, {});
    const uint32_t huge = 0xFFFFFFFFu;
    // Offset 16 is the number of values per eigenvector, after the tag (8 bytes), the value size
    // (4) and the eigenpair count (4). The count stays 0, so the file is still exactly as long as
    // its header implies.
    std::memcpy(&hugeEmpty[16], &huge, 4);
    testutil::WriteFile(dir / "hugeempty.bin", hugeEmpty);
    // Two eigenvalues with empty eigenvectors give a count of 2 and a length of 0, the reverse of
    // the file above.
    testutil::WriteFile(dir / "novalues.bin", SpectrumFile({1.0, 2.0}, {{}, {}}));
    testutil::WriteFile(dir / "nan.bin", SpectrumFile({0.0, std::nan("")}, {{1, 1}, {1, -1}}));
    // exp(-t lambda) overflows for t above 0.071: signatures that are not finite are refused.
    testutil::WriteFile(dir / "negative.bin", SpectrumFile({0.0, -1e4}, {{1, 1}, {0.5, 2}}));
    const std::string out = dir / "out.sig";
    // For negative.bin, t = 0.05 gives exp(500), which is still finite, while t = 0.1 gives
    // exp(1000), which overflows; the message must name 0.1 and not the first time scale. Without
    // --hksTimes the first default, 1, already overflows.
    const struct
    {
        std::vector<std::string> args;
        std::string error;  // regular expression for standard error
    } cases[] = {
        {{"--in", dir / "missing.ply"}, "\\[ERROR\\] Failed to read mesh: .*/missing.ply: No such file or directory\n"},
        {{"--in", dir / "missing"}, "\\[ERROR\\] Failed to read mesh: .*/missing.ply: No such file or directory\n"},
        {{"--in", dir / "garbage.ply"},
         "(.*\n)?\\[ERROR\\] Failed to read mesh: .*/garbage.ply: not a PLY file \\(no valid PLY header\\)\n"},
        {{"--in", dir / "nofaces.ply"}, "\\[ERROR\\] No triangles in mesh: .*/nofaces.ply\n"},
        // --dim from 1 to half the vertex count, refused before the matrices are built.
        {{"--in", dir / "octahedron.ply"},
         "\\[ERROR\\] --dim must be from 1 to 3 \\(half the 6 vertices of .*/octahedron.ply\\): 200\n"},
        {{"--in", dir / "octahedron.ply", "--dim", "4"},
         "\\[ERROR\\] --dim must be from 1 to 3 \\(half the 6 vertices of .*/octahedron.ply\\): 4\n"},
        {{"--in", dir / "octahedron.ply", "--dim", "0"},
         "\\[ERROR\\] --dim must be from 1 to 3 \\(half the 6 vertices of .*/octahedron.ply\\): 0\n"},
        {{"--in", dir / "octahedron.ply", "--dim", "-1"},
         "\\[ERROR\\] --dim must be from 1 to 3 \\(half the 6 vertices of .*/octahedron.ply\\): -1\n"},
        {{"--in", mesh, "--dim", "322"},
         "\\[ERROR\\] --dim must be from 1 to 321 \\(half the 642 vertices of .*/sphere.ply\\): 322\n"},
        // Meshes that cannot carry the elements are named before any matrix is built.
        {{"--in", dir / "flat.ply", "--dim", "4"},
         "\\[ERROR\\] Cannot compute the spectrum of .*/flat.ply: triangle 320 \\(0 1 162\\) has zero area\n"},
        {{"--in", dir / "unused.ply", "--dim", "4"},
         "\\[ERROR\\] Cannot compute the spectrum of .*/unused.ply: vertex 0 lies in no triangle\n"},
        {{"--in", dir / "twocorners.ply", "--dim", "4"},
         "\\[ERROR\\] ReadTriangleMesh: .*/twocorners.ply: face 5 has 2 corners, fewer than three\n"},
        // Options that would give garbage.
        {{"--in", mesh, "--off", "0"}, "\\[ERROR\\] The spectral offset must be positive and finite: 0\n"},
        {{"--in", mesh, "--off", "-30"}, "\\[ERROR\\] The spectral offset must be positive and finite: -30\n"},
        {{"--in", mesh, "--off", "nan"}, "\\[ERROR\\] The spectral offset must be positive and finite: -?nan\n"},
        {{"--spectrum", spectrum, "--off", "inf"}, "\\[ERROR\\] The spectral offset must be positive and finite: inf\n"},
        {{"--in", mesh, "--hksTimes", "2", "1", "-0.5"},
         "\\[ERROR\\] The heat kernel time scales must be finite and not negative: -0.5\n"},
        {{"--spectrum", spectrum, "--hksTimes", "1", "nan"},
         "\\[ERROR\\] The heat kernel time scales must be finite and not negative: -?nan\n"},
        {{"--spectrum", spectrum, "--hksTimes", "2", "inf", "1"},
         "\\[ERROR\\] The heat kernel time scales must be finite and not negative: inf\n"},
        {{"--spectrum", dir / "missing.bin"}, "\\[ERROR\\] Failed to open file for reading: .*/missing.bin: No such file or directory\n"},
        {{"--spectrum", dir / "empty.bin"}, "\\[ERROR\\] Spectrum file holds no eigenpairs: .*/empty.bin\n"},
        {{"--spectrum", dir / "hugeempty.bin"}, "\\[ERROR\\] Spectrum file holds no eigenpairs: .*/hugeempty.bin\n"},
        {{"--spectrum", dir / "novalues.bin"},
         "\\[ERROR\\] Spectrum file holds eigenvectors of no values: .*/novalues.bin\n"},
        {{"--spectrum", dir / "nan.bin"}, "\\[ERROR\\] Eigenvalue 1 of spectrum file .*/nan.bin is not finite: -?nan\n"},
        {{"--spectrum", dir / "negative.bin", "--hksTimes", "2", "0.05", "0.1"},
         "\\[ERROR\\] The heat kernel signature at time scale 0.1 is not finite at vertex 0 \\(inf\\): eigenvalue 1 "
         "\\(-10000\\) gives exp\\(-t lambda\\) = inf\n"},
        {{"--spectrum", dir / "negative.bin"},
         "\\[ERROR\\] The heat kernel signature at time scale 1 is not finite at vertex 0 \\(inf\\): eigenvalue 1 "
         "\\(-10000\\) gives exp\\(-t lambda\\) = inf\n"},
    };
    // All cases share one output path, which works only because none of them may create it. A file
    // left by one case would fail the later ones too.
    for (const auto& c : cases)
    {
        std::vector<std::string> args = c.args;
        args.push_back("--out");
        args.push_back(out);
        const testutil::CommandResult r = Ondrake(args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        // The pattern has to match all of standard error, so an additional warning fails the case
        // unless the pattern allows for it, as the one for garbage.ply does. Paths are matched by
        // .* since the temporary folder differs between runs.
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.error))) << r.err;
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_FALSE(testutil::FileExists(out)) << c.args[1];
    }

    // Half the vertex count is the largest --dim accepted.
    const testutil::CommandResult half = Ondrake({"--in", dir / "octahedron.ply", "--dim", "3", "--out", out});
    EXPECT_EQ(half.status, 0) << half.err;
    EXPECT_EQ(half.err, "");
    // V comes from the header: one value for each of the octahedron's 6 vertices.
    EXPECT_EQ(ReadSignals(testutil::ReadFile(out)).V, 6);
    std::remove(out.c_str());

    // Output failures: a folder that does not exist, and an output that does not fit, where
    // the file that was there survives and nothing else is left behind.
    testutil::CommandResult r = Ondrake({"--spectrum", spectrum, "--out", dir / "no/such/dir.sig"});
    EXPECT_EQ(r.status, 1);
    // The / of dir binds tighter than +, so the path is joined first and then placed in the
    // message.
    EXPECT_EQ(r.err, "[ERROR] Failed to open file for writing: " + dir / "no/such/dir.sig" + ": No such file or directory\n");
    // The first callback turns an output path into a command line, the second turns the path and
    // the failure reason into the expected message. The default six time scales over 642 vertices
    // make an output of 30836 bytes.
    testutil::FailingOutputs().Check(
        ONDRAKE_EXE, "out.sig",
        [&](const std::string& out, const std::string&) {
            return std::vector<std::string>{"--in", mesh, "--dim", "10", "--out", out};
        },
        [](const std::string& out, const std::string& reason) {
            return "[ERROR] Failed to write signal file: " + out + ": " + reason + "\n";
        });
}

// Tests the parser without a process. parseValues returns how many arguments it consumed, which
// tells the caller where the next option starts, so the return values matter as much as the stored
// ones.
TEST(CmdLineParameters, ParsesCountAndValuesAndFormatsThem)
{
    const float defaults[2] = {1.f, 0.5f};
    cmdLineParameters<float> p("hksTimes", 2, defaults);
    EXPECT_FALSE(p.isSet);
    EXPECT_EQ(p.count, 2);
    char a0[] = "2", a1[] = "0.25", a2[] = "1e-1", a3[] = "--next";
    char* args[] = {a0, a1, a2, a3};
    // Four arguments are offered and three are taken: the count "2" and its two values. "--next"
    // is left for the caller.
    EXPECT_EQ(p.parseValues(args, 4), 3);
    EXPECT_TRUE(p.isSet);
    ASSERT_EQ(p.count, 2);
    EXPECT_EQ(p.values[0], 0.25f);
    EXPECT_EQ(p.values[1], 0.1f);
    char text[64];
    p.formatValue(text, sizeof text);
    // The values are joined without a separator: "0.250000" followed directly by "0.100000".
    EXPECT_STREQ(text, "0.2500000.100000");
    char zero[] = "0";
    char* none[] = {zero, a1};
    EXPECT_EQ(p.parseValues(none, 2), 1);  // a count of 0 consumes itself and leaves no values
    EXPECT_EQ(p.count, 0);
    EXPECT_EQ(p.values, nullptr);
    // With no arguments left not even a count can be read, so nothing is consumed.
    EXPECT_EQ(p.parseValues(args, 0), 0);
}
}  // namespace
// Ended by a signal while it writes: ondrake dies by that signal, leaves no temporary,
// and the file that was there keeps its content. The run is stopped as soon as its
// temporary appears (and found still writing: the temporary is there while it is
// stopped), then signalled and let go on. One eigenpair over 100,000 vertices at 100 time
// scales makes a write of 80 MB, long enough to be caught.
TEST_F(OndrakeTest, SignalDuringTheWriteLeavesNoTemporary)
{
    // Input and output have separate folders, so the watch sees only what the program creates
    // beside its output, and the final listing should hold out.hks alone. This dir hides the one
    // of the fixture.
    testutil::TempDir in, dir;
    testutil::WriteFile(in / "spectrum.bin", SpectrumFile({0.0}, {std::vector<double>(100000, 0.5)}));
    std::vector<std::string> args = {ONDRAKE_EXE, "--spectrum", in / "spectrum.bin", "--out", dir / "out.hks",
                                     "--hksTimes", "100"};
    for (int i = 0; i < 100; i++) args.push_back("1");
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not be changed from here on. execv needs
    // the null pointer at the end.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string out = dir / "out.hks";
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(signal);
        testutil::WriteFile(out, "previous");
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; attempt++)
        {
            // The watch is set up before the fork, so the creation of the temporary cannot be
            // missed, and after "previous" is written, so that file causes no event. IN_CLOEXEC
            // keeps the descriptor out of the executed program.
            const int watch = inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                // An ignored signal stays ignored across exec, and the program would then start
                // out immune to the signal under test.
                for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);  // whatever the runner ignores
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execv(ONDRAKE_EXE, argv.data());
                // Reached only if execv fails. _exit leaves without running the exit handlers and
                // buffer flushes copied from the test process.
                _exit(127);
            }
            // Wait for the temporary's creation (or for the run to end without one).
            std::string temporary;
            int status = 0;
            bool ended = false;
            while (temporary.empty() && !ended)
            {
                // The 100 ms timeout lets the loop notice a run that ends without creating a
                // temporary. The child is polled only when no event is waiting, so events already
                // queued are handled first.
                pollfd p = {watch, POLLIN, 0};
                if (poll(&p, 1, 100) > 0)
                {
                    alignas(inotify_event) char buffer[4096];
                    const ssize_t n = read(watch, buffer, sizeof buffer);
                    // One read can return several events of different lengths, so each step
                    // advances by the fixed part plus len. A failed read gives -1 and the loop
                    // body is not entered.
                    for (ssize_t at = 0; at < n;)
                    {
                        const inotify_event* e = (const inotify_event*)(buffer + at);
                        const std::string name = e->len ? e->name : "";
                        if (name.rfind(".out.hks.", 0) == 0) temporary = dir / name;
                        at += sizeof(inotify_event) + e->len;
                    }
                }
                else
                    ended = waitpid(child, &status, WNOHANG) == child;
            }
            close(watch);
            ASSERT_FALSE(ended) << "ondrake ended before writing: " << status;
            ASSERT_EQ(kill(child, SIGSTOP), 0);
            // kill returns before the child has necessarily stopped. Waiting with WUNTRACED makes
            // sure it stands still, so the file check that follows cannot race with the rename.
            ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
            ASSERT_TRUE(WIFSTOPPED(status));
            caught = testutil::FileExists(temporary);  // otherwise it was already renamed: again
            if (caught)
            {
                // The signal stays pending while the child is stopped and takes effect once
                // SIGCONT lets it run, which places it inside the write.
                ASSERT_EQ(kill(child, signal), 0);
            }
            ASSERT_EQ(kill(child, SIGCONT), 0);
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (!caught)
            {
                // The run was too fast and finished normally, replacing the output. "previous" is
                // put back so that the next attempt starts from the same state.
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                testutil::WriteFile(out, "previous");
                continue;
            }
            // The process must die by the signal itself; an ordinary exit with a nonzero status
            // does not satisfy WIFSIGNALED.
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), signal);
        }
        ASSERT_TRUE(caught) << "every run renamed its output before it could be stopped";
        EXPECT_EQ(testutil::ReadFile(out), "previous");
        EXPECT_EQ(testutil::FolderEntries(dir.path()), std::vector<std::string>{"out.hks"});
    }
}

// A folder that admits no new file, holding a file that may be written: the file is
// written in place (the same inode, no temporary), and a new name there is refused. Root
// may create files anywhere, so as root the run is made as the unprivileged user nobody.
TEST_F(OndrakeTest, FileInAFolderThatAdmitsNoTemporaryIsWrittenInPlace)
{
    std::string prefix;
    if (geteuid() == 0)
    {
        if (!testutil::FileExists("/usr/bin/setpriv")) GTEST_SKIP() << "as root this needs setpriv to drop to nobody";
        prefix = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    testutil::TempDir dir;
    // When the run is made as another user, that user must be able to pass through this folder and
    // read the spectrum, so both modes are set explicitly instead of relying on the umask.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    testutil::WriteFile(dir / "spectrum.bin", SpectrumFile({0.0, 2.0}, {std::vector<double>(4, 0.5), {0.5, -0.5, 0.5, -0.5}}));
    ASSERT_EQ(chmod((dir / "spectrum.bin").c_str(), 0644), 0);
    const std::string folder = dir / "closed", out = folder + "/out.hks";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    testutil::WriteFile(out, "previous");
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    // For root, a folder owned by root with mode 0755 is already closed to nobody. Any other user
    // owns the folder and has to give up its own write permission, which can happen only after
    // out.hks has been created inside.
    if (geteuid() != 0)
    {
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    }
    struct stat before, after;
    ASSERT_EQ(stat(out.c_str(), &before), 0);
    auto run = [&](const std::string& name) {
        return testutil::Run(prefix + testutil::Quote(ONDRAKE_EXE) + " --spectrum " + testutil::Quote(dir / "spectrum.bin") +
                             " --hksTimes 1 1 --out " + testutil::Quote(name));
    };
    testutil::CommandResult r = run(out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(stat(out.c_str(), &after), 0);
    // Writing a temporary and renaming it over the file would give a new inode; an equal number
    // shows that the existing file was written.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadSignals(testutil::ReadFile(out)).S, 1);
    EXPECT_EQ(testutil::FolderEntries(folder), std::vector<std::string>{"out.hks"});

    r = run(folder + "/new.hks");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[ERROR] Failed to open file for writing: " + folder + "/new.hks: Permission denied\n");
    EXPECT_EQ(testutil::FolderEntries(folder), std::vector<std::string>{"out.hks"});
    // Removing an entry needs write permission on its folder, so mode 0555 would keep an ordinary
    // user from deleting out.hks afterwards.
    chmod(folder.c_str(), 0755);
}

#endif
