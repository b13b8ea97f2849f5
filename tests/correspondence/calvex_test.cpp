// calvex end to end: command line, messages and statuses, the correspondence files
// (byte for byte against an independent formatter, and against a brute-force
// nearest-triangle check), refusals of unusable inputs and failed writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "correspondence/CorrespondenceFixtures.h"
#include "correspondence/MeshCorrespondence.h"
#include "shared/PolygonMesh.h"
#include "support/FailingOutputs.h"
#include "support/TestUtil.h"

using namespace correspondence_fixtures;
using testutil::FileExists;
using testutil::ReadFile;
using testutil::RunProgram;
using testutil::TempDir;
// Runs the calvex executable on meshes written to a temporary folder and compares its exit status,
// the exact text on both output streams and the two correspondence files with what is expected.
// Small local helpers write the inputs, rebuild the usage text and check a mesh mapped to itself,
// while nearness is judged by a Python script that gets the same meshes and outputs. Two tests
// also call the library directly: one repeats the search to predict which cell an error names, the
// other feeds the file writer a list of its own.
typedef Point3D<double> P;

namespace
{
// Writes a spherical mesh file whose surface positions are the sphere positions scaled
// by 2 (or the given ones).
std::string WriteMesh(const TempDir& dir, const std::string& name, const fixtures::Mesh& m,
                      std::vector<P> surface = {})
{
    // The mesh is not checked here, so a test can pass a broken index or position and have it land
    // in the file.
    SphericalGeometry::Mesh<double> mesh;
    mesh.vertices = m.vertices;
    mesh.polygons = m.polygons;
    // The factor 2 keeps the two sets of positions apart: sphere vertex (0, 1, 0) gets the surface
    // point (0, 2, 0).
    if (surface.empty())
        for (const P& v : m.vertices) surface.push_back(v * 2.0);
    const std::string path = dir / name;
    mesh.Write(path.c_str(), surface);
    return path;
}

// A closing newline adds no empty entry, so the size is the number of lines written: "a\nb\n"
// gives two and an empty text none. A last line without a newline counts too.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The usage text repeats the program's name as it was started, so the caller passes the same path
// it runs.
std::string Usage(const std::string& program)
{
    return "Usage " + program +
           ":\n"
           "\t --in <input source/target spherical meshes>\n"
           "\t[--out <output source-to-target/target-to-source mapping>]\n"
           "\t[--verbose]\n";
}

// With s = 1/sqrt(3) each corner has length sqrt(3 * 1/3) = 1, so the vertices lie on the unit
// sphere. All four faces run counterclockwise seen from outside.
fixtures::Mesh Tetrahedron()
{
    fixtures::Mesh m;
    const double s = 1 / std::sqrt(3.0);
    m.vertices = {P(s, s, s), P(-s, -s, s), P(-s, s, -s), P(s, -s, -s)};
    m.polygons = {{0, 1, 3}, {0, 2, 1}, {0, 3, 2}, {1, 2, 3}};
    return m;
}

// Every vertex must name a triangle of the other mesh that has it as a corner, with 1 there.
void ExpectSelfMap(const std::string& text, const fixtures::Mesh& m)
{
    const std::vector<std::string> lines = Lines(text);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
    ASSERT_EQ(lines.size(), m.vertices.size());
    for (size_t v = 0; v < lines.size(); v++)
    {
        int t;
        char w[3][32];
        // The weights are read as text, because their exact digits and sign are compared below.
        // The limit of 31 characters leaves room for the terminator in each 32-byte buffer.
        ASSERT_EQ(std::sscanf(lines[v].c_str(), " %d %31s %31s %31s", &t, w[0], w[1], w[2]), 4) << lines[v];
        ASSERT_GE(t, 0);
        // The triangle number is used directly as a polygon index and three corners are looked at,
        // so the helper fits only meshes made of triangles.
        ASSERT_LT((size_t)t, m.polygons.size());
        int corner = -1;
        // Several triangles meet at a vertex and each is an equally good answer, so the test looks
        // for the vertex among the corners instead of expecting one fixed triangle.
        for (int k = 0; k < 3; k++)
            if (m.polygons[t][k] == (int)v) corner = k;
        ASSERT_GE(corner, 0) << "vertex " << v << ": " << lines[v];
        // A zero weight may carry either sign, since a tiny negative value such as -1e-9 prints as
        // -0.000000. The weight at the vertex's own corner must print as exactly 1.000000.
        for (int k = 0; k < 3; k++)
            EXPECT_STREQ(w[k], k == corner ? "1.000000" : (w[k][0] == '-' ? "-0.000000" : "0.000000")) << lines[v];
    }
}
}  // namespace

TEST(Calvex, WithoutInputItPrintsTheUsageAndEndsWithStatusOne)
{
    auto r = RunProgram(CALVEX_EXE, {});
    EXPECT_EQ(r.status, 1);
    // The usage goes to standard output even though the status reports a failure, so the error
    // stream stays empty.
    EXPECT_EQ(r.out, Usage(CALVEX_EXE));
    EXPECT_EQ(r.err, "");

    // One file name is not enough: it is left over for the scan to report.
    r = RunProgram(CALVEX_EXE, {"--in", "one.ply"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Usage(CALVEX_EXE));
    EXPECT_EQ(r.err, "[WARNING] Parameter name should be of the form --<name>: one.ply\n");
}

TEST(Calvex, OptionsAreMatchedWithoutCaseAndResIsNotAnOption)
{
    TempDir dir;
    fixtures::Mesh b = fixtures::UVSphere(12, 20);
    Rotate(b, 2);
    const std::string a = WriteMesh(dir, "a.ply", fixtures::Icosphere(2)), bb = WriteMesh(dir, "b.ply", b);

    // Upper-case names must work like lower-case ones; these two files are also the reference for
    // the run with --res below.
    auto r = RunProgram(CALVEX_EXE, {"--IN", a, bb, "--OUT", dir / "ab.txt", dir / "ba.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(FileExists(dir / "ab.txt"));

    r = RunProgram(CALVEX_EXE, {"--in", a, bb, "--res", "64", "--out", dir / "ab64.txt", dir / "ba64.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // An unknown option makes the program list the names it does know on standard output, yet the
    // run goes on and ends with status 0.
    EXPECT_EQ(r.out, "\t--in\n\t--out\n\t--verbose\n");
    // Two warnings come from one mistake: --res is unknown and takes no value, so the scan meets
    // 64 as a word of its own.
    EXPECT_EQ(r.err,
              "[WARNING] Invalid option: --res\n"
              "[WARNING] Parameter name should be of the form --<name>: 64\n");
    // The grid stays at 256.
    EXPECT_EQ(ReadFile(dir / "ab64.txt"), ReadFile(dir / "ab.txt"));
    EXPECT_EQ(ReadFile(dir / "ba64.txt"), ReadFile(dir / "ba.txt"));

    // out with one name stays unset: the search runs and nothing is written.
    r = RunProgram(CALVEX_EXE, {"--in", a, bb, "--out", dir / "lonely.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "[WARNING] Parameter name should be of the form --<name>: " + (dir / "lonely.txt") + "\n");
    EXPECT_FALSE(FileExists(dir / "lonely.txt"));
}

TEST(Calvex, FourAndSixVertexMeshesGiveFilesOfFourAndSixLines)
{
    TempDir dir;
    // The different vertex counts show which file is which: the first has one line per source
    // vertex (4), the second one per target vertex (6).
    const std::string tet = WriteMesh(dir, "tet.ply", Tetrahedron()), oct = WriteMesh(dir, "oct.ply", fixtures::Octahedron());
    auto r = RunProgram(CALVEX_EXE, {"--in", tet, oct, "--out", dir / "to.txt", dir / "ot.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> first = Lines(ReadFile(dir / "to.txt")), second = Lines(ReadFile(dir / "ot.txt"));
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(second.size(), 6u);
    // A line is a space, a triangle number without a sign, then three weights with exactly six
    // decimals, each of which may be negative.
    const std::regex line(R"( \d+ -?\d+\.\d{6} -?\d+\.\d{6} -?\d+\.\d{6})");
    for (const auto& l : first) EXPECT_TRUE(std::regex_match(l, line)) << l;
    for (const auto& l : second) EXPECT_TRUE(std::regex_match(l, line)) << l;
    // The pattern covers only the layout; the script gets both meshes and both outputs to judge
    // the values.
    auto check = testutil::RunPython("correspondence/correspondence_oracle.py",
                                     {"check", tet, oct, dir / "to.txt", dir / "ot.txt"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST(Calvex, CorrespondencesAreNearestTrianglesByBruteForce)
{
    TempDir dir;
    fixtures::Mesh b = fixtures::UVSphere(30, 48);
    Rotate(b, 8);
    const std::string a = WriteMesh(dir, "a.ply", fixtures::Icosphere(3)), bb = WriteMesh(dir, "b.ply", b);
    auto r = RunProgram(CALVEX_EXE, {"--in", a, bb, "--out", dir / "ab.txt", dir / "ba.txt", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    // regex_match must cover the whole output, so one extra line would fail the test. In the raw
    // string, \n reaches the regex as its own escape for a newline.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(Got correspondences: \d+\.\d\d\(s\)\n)"))) << r.out;
    auto check = testutil::RunPython("correspondence/correspondence_oracle.py", {"check", a, bb, dir / "ab.txt", dir / "ba.txt"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "OK\n");
}

TEST(Calvex, OffTheUnitSphereAndOnConformalMapsCorrespondencesAreNearestTriangles)
{
    // Sphere positions scaled by 2 and by 0.5, with radial noise, and the conformal map
    // of a limbed shape (crowded caps) against a rotated icosphere.
    fixtures::Mesh ico = fixtures::Icosphere(3), rotated = fixtures::Icosphere(3), noisy = fixtures::UVSphere(30, 48);
    Rotate(rotated, 3);
    std::mt19937 rng(5);
    std::normal_distribution<double> n;
    // The icosphere now has radius 2 and the rotated one radius 0.5, so a search that took
    // positions to be of unit length would meet neither.
    for (P& v : ico.vertices) v *= 2;
    for (P& v : rotated.vertices) v *= 0.5;
    // Scaling moves a vertex along its own ray and keeps its direction: a draw of 1.5 gives the
    // factor 1.03. Neighbouring vertices then lie at different radii.
    for (P& v : noisy.vertices) v *= 1 + 0.02 * n(rng);
    // Limbs of length 3 and 15 flow steps. ConformalMap scales the result to unit length, so this
    // case tests crowding and not radius.
    const fixtures::Mesh limbed = ConformalMap(LimbedShape(fixtures::Icosphere(4), 3), 15);
    struct Case
    {
        const char* name;
        fixtures::Mesh a, b;
    } cases[] = {{"scaled by 2 and by 0.5", ico, rotated}, {"radial noise", noisy, rotated}, {"limbed map", limbed, rotated}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new folder for each case lets the file names repeat without an output of the previous
        // case being taken for a new one.
        TempDir dir;
        const std::string a = WriteMesh(dir, "a.ply", c.a), b = WriteMesh(dir, "b.ply", c.b);
        auto r = RunProgram(CALVEX_EXE, {"--in", a, b, "--out", dir / "ab.txt", dir / "ba.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        auto check = testutil::RunPython("correspondence/correspondence_oracle.py", {"check", a, b, dir / "ab.txt", dir / "ba.txt"});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.out, "OK\n");
    }
}

TEST(Calvex, AMeshAgainstItselfMapsEveryVertexToItsOwnCorner)
{
    // The list holds copies of the meshes that live until the loop ends, so binding by reference
    // is valid.
    for (const fixtures::Mesh& m : {fixtures::Icosphere(3), fixtures::UVSphere(40, 64), fixtures::Octahedron()})
    {
        TempDir dir;
        const std::string a = WriteMesh(dir, "a.ply", m);
        // The same path is both source and target, so the two directions solve the same problem
        // and their files must agree byte for byte.
        auto r = RunProgram(CALVEX_EXE, {"--in", a, a, "--out", dir / "1.txt", dir / "2.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectSelfMap(ReadFile(dir / "1.txt"), m);
        EXPECT_EQ(ReadFile(dir / "1.txt"), ReadFile(dir / "2.txt"));
    }
}

TEST(Calvex, VerboseWithoutOutPrintsTheTimeAndWritesNothing)
{
    TempDir dir;
    const std::string a = WriteMesh(dir, "a.ply", fixtures::Icosphere(2));
    // With --verbose first, this also shows that the order of the options does not matter.
    auto r = RunProgram(CALVEX_EXE, {"--verbose", "--in", a, a});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(Got correspondences: \d+\.\d\d\(s\)\n)"))) << r.out;
    EXPECT_EQ(r.err, "");
    // Only the input is in the folder afterwards, so no output under a default name and no
    // temporary was left.
    EXPECT_EQ(Lines(testutil::Run("ls " + testutil::Quote(dir.path())).out), std::vector<std::string>{"a.ply"});

    // Standard output that takes nothing: the reason is given.
    r = testutil::Run(testutil::Quote(CALVEX_EXE) + " --verbose --in " + testutil::Quote(a) + " " + testutil::Quote(a) +
                      " >/dev/full");
    // /dev/full can be opened but refuses data with "No space left on device". Small output may
    // sit in a buffer until it is flushed, so the failure has to be noticed at the flush too.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[ERROR] Failed to write the results to standard output: No space left on device\n");
}

TEST(Calvex, OutputsThatCannotBeOpenedOrWrittenAreFatal)
{
    TempDir dir;
    const std::string a = WriteMesh(dir, "a.ply", fixtures::Icosphere(2));
    // The parent folders do not exist, so opening fails whatever the file's own name is.
    const std::string missing = dir / "no/such/folder.txt";
    auto r = RunProgram(CALVEX_EXE, {"--in", a, a, "--out", missing, dir / "2.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[ERROR] Failed to open correspondence file for writing: " + missing + ": No such file or directory\n");
    // The second name could have been opened, but a failure on the first must leave it absent too.
    EXPECT_FALSE(FileExists(dir / "2.txt"));

    // Both files or neither: a second that cannot be opened leaves no first (a new name
    // stays absent, an existing one keeps its content) and no temporary.
    for (bool existing : {false, true})
    {
        SCOPED_TRACE(existing ? "existing first" : "new first");
        // The earlier content is something calvex would not write, so a replaced file is told from
        // an untouched one.
        if (existing) testutil::WriteFile(dir / "1.txt", "previous");
        r = RunProgram(CALVEX_EXE, {"--in", a, a, "--out", dir / "1.txt", missing});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "[ERROR] Failed to open correspondence file for writing: " + missing + ": No such file or directory\n");
        EXPECT_EQ(FileExists(dir / "1.txt"), existing);
        if (existing) EXPECT_EQ(ReadFile(dir / "1.txt"), "previous");
        // The full listing, in this order, is compared, so a leftover temporary fails the test
        // whatever its name.
        const std::vector<std::string> left = existing ? std::vector<std::string>{"1.txt", "a.ply"}
                                                       : std::vector<std::string>{"a.ply"};
        EXPECT_EQ(testutil::FolderEntries(dir.path()), left);
    }
    // A second that takes no data (written in place, a device): no first either.
    std::remove((dir / "1.txt").c_str());
    r = RunProgram(CALVEX_EXE, {"--in", a, a, "--out", dir / "1.txt", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[ERROR] Failed to write correspondence file: /dev/full: No space left on device\n");
    EXPECT_EQ(testutil::FolderEntries(dir.path()), std::vector<std::string>{"a.ply"});

    // Outputs that do not fit: the file that was there survives and nothing else is left.
    const std::string big = WriteMesh(dir, "big.ply", fixtures::Icosphere(3));
    // The helper gets the program, the name of the output to make fail and two callbacks: one
    // builds the arguments for a given output path and folder, the other the error text expected
    // for a given reason.
    testutil::FailingOutputs().Check(
        CALVEX_EXE, "1.txt",
        [&](const std::string& out, const std::string& folder) {
            return std::vector<std::string>{"--in", big, big, "--out", out, folder + "/2.txt"};
        },
        [](const std::string& out, const std::string& reason) {
            return "[ERROR] Failed to write correspondence file: " + out + ": " + reason + "\n";
        });
}

TEST(Calvex, UnusableInputsAreFatalAndWriteNothing)
{
    TempDir dir;
    const std::string good = WriteMesh(dir, "good.ply", fixtures::Icosphere(2));
    // The name labels the failure trace, the file is the path handed to calvex, and the message is
    // the whole expected error stream.
    struct Case
    {
        std::string name, file, message;
    };
    std::vector<Case> cases;

    cases.push_back({"missing", dir / "missing.ply",
                     "[ERROR] Failed to read spherical mesh: " + (dir / "missing.ply") + ": No such file or directory\n"});
    // The argument has no extension but the message names missing.ply, so the extension is added
    // before the file is opened.
    cases.push_back({"missing, named without .ply", dir / "missing",
                     "[ERROR] Failed to read spherical mesh: " + (dir / "missing.ply") + ": No such file or directory\n"});
    testutil::WriteFile(dir / "junk.ply", "this is not a mesh\n");
    cases.push_back({"not a PLY file", dir / "junk.ply",
                     "[ERROR] Failed to read spherical mesh: " + (dir / "junk.ply") + ": not a PLY file (no valid PLY header)\n"});
    {
        fixtures::Mesh m = fixtures::Icosphere(1);
        // The vertices stay, so the missing polygons are the only thing wrong with this file.
        m.polygons.clear();
        cases.push_back({"no polygons", WriteMesh(dir, "nofaces.ply", m),
                         "[ERROR] Spherical mesh has no polygons: " + (dir / "nofaces.ply") + "\n"});
    }
    {
        fixtures::Mesh m = fixtures::Octahedron();
        // An octahedron has vertices 0 to 5, so 6 is the smallest index out of range and catches a
        // check that is off by one.
        m.polygons[3][1] = 6;
        cases.push_back({"index past the vertices", WriteMesh(dir, "badindex.ply", m),
                         "[ERROR] Spherical mesh " + (dir / "badindex.ply") +
                             ": polygon 3 refers to vertex 6, but the file has 6 vertices\n"});
    }
    {
        // A plain PLY mesh without sphere positions: every sphere position is zero.
        struct XYZ
        {
            float x, y, z;
        };
        // Each row maps a float property of the file to its offset in XYZ; the zeros after the
        // offset say that it is a plain value and not a list.
        static const ply_property table[3] = {
            {"x", PLY_FLOAT, PLY_FLOAT, (int)offsetof(XYZ, x), 0, 0, 0, 0},
            {"y", PLY_FLOAT, PLY_FLOAT, (int)offsetof(XYZ, y), 0, 0, 0, 0},
            {"z", PLY_FLOAT, PLY_FLOAT, (int)offsetof(XYZ, z), 0, 0, 0, 0},
        };
        fixtures::Mesh m = fixtures::Octahedron();
        std::vector<XYZ> v;
        for (const P& p : m.vertices) v.push_back(XYZ{(float)p[0], (float)p[1], (float)p[2]});
        ASSERT_TRUE(WritePolygonMesh((dir / "plain.ply").c_str(), v, m.polygons, table, 3));
        cases.push_back({"no sphere positions", dir / "plain.ply",
                         "[ERROR] Spherical mesh " + (dir / "plain.ply") + ": vertex 0 has no position on the sphere\n"});
    }
    {
        fixtures::Mesh m = fixtures::Octahedron();
        // One bad coordinate is enough: the other two are finite, so a check of only y or z would
        // let the vertex through.
        m.vertices[4] = P(NAN, 0, 1);
        cases.push_back({"a sphere position that is not a number", WriteMesh(dir, "nan.ply", m),
                         "[ERROR] Spherical mesh " + (dir / "nan.ply") + ": vertex 4 has no position on the sphere\n"});
    }

    {
        fixtures::Mesh m = fixtures::Octahedron();
        // The surface is passed separately here, so the sphere positions stay valid and only the
        // surface check can refuse the file.
        std::vector<P> surface = m.vertices;
        surface[5] = P(0, INFINITY, 0);
        cases.push_back({"a surface coordinate that is not finite", WriteMesh(dir, "inf.ply", m, surface),
                         "[ERROR] Spherical mesh " + (dir / "inf.ply") +
                             ": vertex 5 has a surface coordinate that is not finite\n"});
    }

    // Every bad file is tried in both places with a good mesh opposite. The expected message is
    // the same, as it names the file and not its role.
    for (const Case& c : cases)
        for (int side = 0; side < 2; side++)
        {
            SCOPED_TRACE(c.name + (side ? " as target" : " as source"));
            auto r = RunProgram(CALVEX_EXE, {"--in", side ? good : c.file, side ? c.file : good, "--out", dir / "1.txt",
                                             dir / "2.txt"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.message);
            EXPECT_FALSE(FileExists(dir / "1.txt"));
            EXPECT_FALSE(FileExists(dir / "2.txt"));
        }
}

TEST(Calvex, AnEdgeBetweenAntipodalPositionsIsRefusedByName)
{
    // A folded icosahedron: vertex 0 repeats vertex 8, the antipode of 0's neighbour 11.
    TempDir dir;
    fixtures::Mesh folded = fixtures::Icosphere(0);
    // Vertices 8 and 11 are opposite each other, so the edge from 0 to 11 now joins opposite
    // points, between which there is no single shortest arc.
    folded.vertices[0] = folded.vertices[8];
    const std::string good = WriteMesh(dir, "good.ply", fixtures::Icosphere(1)), bad = WriteMesh(dir, "folded.ply", folded);
    for (int side = 0; side < 2; side++)
    {
        auto r = RunProgram(CALVEX_EXE, {"--in", side ? good : bad, side ? bad : good, "--out", dir / "1.txt", dir / "2.txt"});
        EXPECT_EQ(r.status, 1);
        // This message gives the mesh's number instead of its file: 0 for the source and 1 for the
        // target, which is just the value of side.
        EXPECT_EQ(r.err, "[ERROR] Triangle 0 of mesh " + std::to_string(side) +
                             ": the edge between vertices 0 and 11 joins antipodal sphere positions\n");
        EXPECT_FALSE(FileExists(dir / "1.txt"));
        EXPECT_FALSE(FileExists(dir / "2.txt"));
    }

    // The lines of a 42-vertex ascii icosphere under a header that declares 12 vertices
    // and 20 faces: refused, never a crash.
    const fixtures::Mesh ico = fixtures::Icosphere(1);
    // A reader that follows this header takes the 13th vertex line as the first face and that
    // vertex's first coordinate as the number of corners.
    std::string text = "ply\nformat ascii 1.0\nelement vertex 12\nproperty float x\nproperty float y\nproperty float z\n"
                       "property double px\nproperty double py\nproperty double pz\nelement face 20\n"
                       "property list uchar int vertex_indices\nend_header\n";
    char line[256];
    for (const P& v : ico.vertices)
    {
        // Nine significant digits bring a float back unchanged and 17 a double, so the text loses
        // nothing of the coordinates.
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g %.17g %.17g %.17g\n", v[0], v[1], v[2], v[0], v[1], v[2]);
        text += line;
    }
    for (const auto& f : ico.polygons)
    {
        std::snprintf(line, sizeof line, "3 %d %d %d\n", f[0], f[1], f[2]);
        text += line;
    }
    testutil::WriteFile(dir / "mutated.ply", text);
    auto r = RunProgram(CALVEX_EXE, {"--in", dir / "mutated.ply", good, "--out", dir / "1.txt", dir / "2.txt"});
    EXPECT_TRUE(r.status == 1 || r.status == 255) << r.status << " " << r.err;  // 255: the PLY library's own status
    EXPECT_FALSE(FileExists(dir / "1.txt"));
}

TEST(Calvex, AVertexWhoseCellHasNoTriangleIsFatal)
{
    // The target covers only the northern cap; the first source vertex outside it decides the message.
    TempDir dir;
    fixtures::Mesh cap = fixtures::UVSphere(10, 32);
    std::vector<std::vector<int>> north;
    // A triangle stays only if all three corners lie above y = 0.3. The vertices are all kept, so
    // the indices remain valid and many vertices belong to no triangle.
    for (auto& p : cap.polygons)
        if (cap.vertices[p[0]][1] > 0.3 && cap.vertices[p[1]][1] > 0.3 && cap.vertices[p[2]][1] > 0.3) north.push_back(p);
    cap.polygons = north;
    const fixtures::Mesh source = fixtures::Icosphere(2);
    const std::string a = WriteMesh(dir, "a.ply", source), b = WriteMesh(dir, "cap.ply", cap);

    // The vertices as the file holds them (single precision does not touch the doubles).
    SphericalGeometry::Mesh<double> target = ToSphericalMesh(cap);
    // From here the test repeats the steps of the search itself: triangles, a partition built from
    // the area weights, the triangle list of each cell, then the search. The partition and the
    // lists must come from the same triangles.
    const std::vector<TriangleIndex> triangles = TriangulatePolygons(target.vertices, target);
    SphericalGridPartition partition;
    // The size must be the 256 that calvex uses, here and in the two calls below; another grid
    // would give other cell numbers than the message.
    partition.set(target.vertices, triangles, target.weights, 256);
    CellLists lists;
    lists.set(partition, target.vertices, triangles);
    std::vector<BarycentricPoint> map;
    const long long bad = MeshCorrespondence::Search(source.vertices, target.vertices, triangles, lists, 256, map);
    // The result is used as an index into the source vertices next, so the test must stop here if
    // the search found no failing vertex.
    ASSERT_GE(bad, 0);
    int column, row;
    // Turns the failing vertex into the column and row of its cell, which is how the program's
    // message names the place.
    QueryCell(source.vertices[bad], 256, column, row);

    auto r = RunProgram(CALVEX_EXE, {"--in", a, b, "--out", dir / "1.txt", dir / "2.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[ERROR] Could not find a triangle in cell: " + std::to_string(column) + " " + std::to_string(row) + "\n");
    EXPECT_FALSE(FileExists(dir / "1.txt"));
    EXPECT_FALSE(FileExists(dir / "2.txt"));
}

TEST(CorrespondenceFile, BytesMatchAnIndependentFormatter)
{
    TempDir dir;
    // The triangle numbers reach the largest 32-bit int. 3e38 is just below the largest float,
    // about 3.4e38, and takes 39 digits before the decimal point.
    std::vector<BarycentricPoint> list = {
        {0, {0.25, 0.25, 0.5}},
        {7, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
        {12, {0.1234565, 0.3333335, 0.0000025}},  // single precision changes the sixth decimal
        {3, {-0.0, 1, 0}},
        {2147483647, {1e-7, -1e-7, 0.9999995}},
        {5, {0, 0, 0}},
        {9, {3e38, -3e38, 12345.678}},  // long lines
    };
    std::mt19937 rng(4);
    // The range goes past 0 and 1 on both sides, so negative weights and weights above 1 are
    // printed too. The three need not add up to 1, because only formatting is tested.
    std::uniform_real_distribution<double> u(-0.1, 1.1);
    for (int i = 0; i < 100000; i++) list.push_back({(int)(rng() % 5000000), {u(rng), u(rng), u(rng)}});

    std::string entries;
    char buffer[256];
    for (const BarycentricPoint& b : list)
    {
        // %a writes the value in hexadecimal without rounding, so the script formats exactly the
        // numbers that the writer gets.
        std::snprintf(buffer, sizeof(buffer), "%d %a %a %a\n", b.triangle, b.weights[0], b.weights[1], b.weights[2]);
        entries += buffer;
    }
    testutil::WriteFile(dir / "entries.txt", entries);
    auto oracle = testutil::RunPython("correspondence/correspondence_oracle.py", {"format", dir / "entries.txt", dir / "expected.txt"});
    ASSERT_EQ(oracle.status, 0) << oracle.out << oracle.err;

    WriteCorrespondenceFile((dir / "got.txt").c_str(), list);
    const std::string got = ReadFile(dir / "got.txt");
    // The first line takes 30 characters with its newline and " 7 0." five more, which makes 35.
    EXPECT_EQ(got.substr(0, 35), " 0 0.250000 0.250000 0.500000\n 7 0.");
    // Comparing inside EXPECT_TRUE reports only true or false; EXPECT_EQ would print two texts of
    // more than 100000 lines on a mismatch.
    EXPECT_TRUE(got == ReadFile(dir / "expected.txt"));
    EXPECT_EQ(Lines(got).size(), list.size());

    // No entries: an empty file.
    WriteCorrespondenceFile((dir / "empty.txt").c_str(), {});
    EXPECT_TRUE(FileExists(dir / "empty.txt"));
    EXPECT_EQ(ReadFile(dir / "empty.txt"), "");
}
