// tessivo end to end, and the triangle mesh reading it stands on.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <regex>

#include "conformal/ColorVertex.h"
#include "conformal/FlowElements.h"
#include "shared/TriangleMesh.h"
#include "tests/conformal/FlowFixtures.h"
#include "support/PlyBytes.h"
#include "support/FailingOutputs.h"

namespace
{
// Tests mesh reading in process and the tessivo program as a child process. The end-to-end tests
// write PLY files into a temporary directory, run the program, and compare its status, stdout and
// stderr with exact texts or regular expressions. Successful output is read back by
// ReadSphereFile, whose fixed record layout matches the text built by Header, and is then checked
// numerically for unit length, orientation or centring. Reading errors that end the process are
// tested with death tests or through the child's exit status.
typedef Point3D<double> P;

using plybytes::MeshBytes;
using plybytes::PlyBytes;
using plybytes::Property;

// Contents of a written sphere mesh, indexed by vertex: x[3 * i] to x[3 * i + 2] keep the input
// position, p[i] is the position on the sphere and rgb[3 * i] starts its colour.
struct SphereFile
{
    // Runs up to and including the "end_header" line, so it can be compared directly with Header.
    std::string header;
    std::vector<float> x;  // 3 per vertex
    std::vector<P> p;
    std::vector<unsigned char> rgb;  // 3 per vertex
    std::vector<std::vector<int>> faces;
};

// Takes the vertex and face counts from the header and then walks the binary data with a single
// pointer. Without an end of header it records a failure and returns an empty result. Values are
// copied as they stand, so the host must be little-endian like the file.
SphereFile ReadSphereFile(const std::string& path)
{
    SphereFile f;
    std::string bytes = testutil::ReadFile(path);
    size_t end = bytes.find("end_header\n");
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos) return f;
    // 11 is the length of "end_header" plus its newline, so the data starts right behind it.
    f.header = bytes.substr(0, end + 11);
    std::smatch m;
    // The match points into f.header, which therefore has to be set first and left unchanged while
    // m is in use.
    std::regex_search(f.header, m, std::regex("element vertex (\\d+)"));
    size_t v = std::stoul(m[1]);
    std::regex_search(f.header, m, std::regex("element face (\\d+)"));
    size_t n = std::stoul(m[1]);
    const char* at = bytes.data() + end + 11;
    // One vertex takes 39 bytes: three floats (12), three doubles (24) and three colour bytes.
    for (size_t i = 0; i < v; i++, at += 39)
    {
        float xyz[3];
        double pxyz[3];
        // With a stride of 39 bytes the numbers are mostly unaligned, so they are copied out
        // instead of being read through a cast pointer.
        std::memcpy(xyz, at, 12);
        std::memcpy(pxyz, at + 12, 24);
        f.x.insert(f.x.end(), xyz, xyz + 3);
        f.p.push_back(P(pxyz[0], pxyz[1], pxyz[2]));
        f.rgb.insert(f.rgb.end(), at + 36, at + 39);
    }
    for (size_t i = 0; i < n; i++)
    {
        int count;
        std::memcpy(&count, at, 4);
        std::vector<int> face(count);
        std::memcpy(face.data(), at + 4, 4 * count);
        // A face is a 4-byte count followed by that many 4-byte indices, so a triangle advances by
        // 16 bytes.
        at += 4 + 4 * count;
        f.faces.push_back(face);
    }
    // The walk must end exactly at the end of the file, which exposes surplus bytes as well as a
    // layout that differs from the one assumed here.
    EXPECT_EQ((size_t)(at - bytes.data()), bytes.size());
    return f;
}

// The exact header expected for v vertices and f faces. The property order is also the order in
// which ReadSphereFile takes the 39 bytes of a vertex apart, so the two have to change together.
const std::string Header(size_t v, size_t f)
{
    return "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(v) +
           "\nproperty float x\nproperty float y\nproperty float z\nproperty double px\nproperty double py\n"
           "property double pz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nelement face " +
           std::to_string(f) + "\nproperty list int int vertex_indices\nend_header\n";
}

testutil::CommandResult Tessivo(const std::vector<std::string>& args) { return testutil::RunProgram(TESSIVO_EXE, args); }

// Weighted centre of mass of the sphere positions, the weights being the input areas.
P CenterOfMass(const SphereFile& f)
{
    // The sums start from default-constructed points, which therefore have to be zero. The mesh
    // needs at least one face of nonzero area, since the result is divided by the total.
    P c;
    double total = 0;
    for (const auto& face : f.faces)
    {
        P q[3], s;
        for (int j = 0; j < 3; j++)
        {
            q[j] = P(f.x[3 * face[j]], f.x[3 * face[j] + 1], f.x[3 * face[j] + 2]);
            s += f.p[face[j]];
        }
        double w = TriangleArea(q[0], q[1], q[2]);
        // s is the sum of the three corners on the sphere, not their mean. Dividing by its length
        // gives the same direction either way, so a factor of 1/3 is not needed.
        c += s / P::Length(s) * w;
        total += w;
    }
    return c / total;
}

// A flat closed "pillow": two hexagons glued along their rim, each with a centre vertex
// at the area-weighted centroid. The coordinates are multiples of 3, so the centroid is
// exactly the origin and the normalised centres have no direction to project along.
fixtures::Mesh Pillow()
{
    fixtures::Mesh m;
    // The first six vertices form the rim; 6 and 7 are the two centres, both at the origin.
    m.vertices = {{6, 0, 0}, {3, 6, 0}, {-3, 6, 0}, {-6, 0, 0}, {-3, -6, 0}, {3, -6, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int k = 0; k < 6; k++)
    {
        // The two sides run along each rim edge in opposite directions, which closes the surface
        // with a consistent orientation. For k = 5 the faces are (6, 5, 0) and (7, 0, 5).
        m.polygons.push_back({6, k, (k + 1) % 6});
        m.polygons.push_back({7, (k + 1) % 6, k});
    }
    return m;
}

std::string ThreadWarning(const std::string& requested)
{
    // The count is taken in the test process and matches the child's because both run on the same
    // machine.
    const std::string n = std::to_string(omp_get_num_procs());
    return "[WARNING] --threads " + requested + " is more than the processor count " + n + ": using " + n + "\n";
}

// Printed when the first centring method uses up its iterations. If the golden-section search that
// follows fails too, FailWarning comes after it.
const char* const FallbackWarning =
    "[WARNING] Failed to meet centering threshold after 50 iterations, trying golden-section search\n";
const char* const FailWarning = "[WARNING] Failed to meet centering threshold after 50 iterations\n";
}  // namespace

TEST(ReadTriangleMesh, TrianglesQuadsPentagonsAndStrips)
{
    testutil::TempDir dir;
    // A planar pentagon, a planar square, a triangle, and a strip of four indices.
    std::vector<std::vector<double>> v = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 3, 0}, {-1, 1, 0},
                                          {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    std::vector<std::vector<int>> faces = {{5, 6, 7}, {5, 6, 7, 8}, {0, 1, 2, 3, 4}};
    testutil::WriteFile(dir / "m.ply", PlyBytes({{"x", "float"}, {"y", "float"}, {"z", "float"}}, v, faces, {{0, 1, 2, 3}}));
    std::vector<ColorVertex> records;
    // The list starts with a bogus triangle to show that reading replaces the old content instead
    // of appending to it.
    std::vector<TriangleIndex> t = {TriangleIndex(9, 9, 9)};
    bool flags[9];
    int type = 0;
    // The path is given without its extension, so this also covers the appending of ".ply".
    ASSERT_EQ(1, ReadTriangleMesh((dir / "m").c_str(), records, t, ColorVertex::ReadTable, 9, flags, type));
    EXPECT_EQ(type, PLY_BINARY_LE);
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(records[2].x, 3.0f);
    EXPECT_EQ(records[2].red, 0.0f);
    // Flags 0 to 2 stand for x, y and z, which the file has. Flags 3 and 6, plain and diffuse red,
    // stay false, and the red field is 0.
    EXPECT_TRUE(flags[0] && flags[1] && flags[2]);
    EXPECT_FALSE(flags[3] || flags[6]);
    // 1 + 2 + 3 face triangles in polygon order, then the strip's (0,1,2), (2,1,3).
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t[0], TriangleIndex(5, 6, 7));
    EXPECT_EQ(t[1], TriangleIndex(5, 6, 7));  // square: the (0, 2) split wins the tie
    EXPECT_EQ(t[2], TriangleIndex(7, 8, 5));
    double pentagonArea = 0;
    // Triangles 3 to 5 come from the pentagon. Their exact split is left open: positive areas that
    // add up to the whole area are enough.
    for (int k = 3; k < 6; k++)
    {
        P q[3];
        for (int j = 0; j < 3; j++) q[j] = P(v[t[k][j]][0], v[t[k][j]][1], v[t[k][j]][2]);
        // The pentagon lies in the plane z = 0, so half the z component of the cross product is
        // the signed area, positive for counter-clockwise corners.
        double signedArea = Point3D<double>::CrossProduct(q[1] - q[0], q[2] - q[0])[2] / 2;
        EXPECT_GT(signedArea, 0) << "orientation kept";
        pentagonArea += signedArea;
    }
    // The shoelace terms are 0, 2, 8, 4 and 0; half their sum of 14 is 7.
    EXPECT_NEAR(pentagonArea, 7.0, 1e-12);  // shoelace area of the pentagon
    EXPECT_EQ(t[6], TriangleIndex(0, 1, 2));
    // Every second strip triangle has its first two corners exchanged, (2,1,3) instead of (1,2,3),
    // so that both triangles face the same way.
    EXPECT_EQ(t[7], TriangleIndex(2, 1, 3));

    // A missing file: 0, no triangles, the records untouched.
    std::vector<ColorVertex> untouched(2);
    // A marker value that would be lost if the failed read cleared or refilled the records.
    untouched[1].x = 7;
    EXPECT_EQ(0, ReadTriangleMesh((dir / "missing.ply").c_str(), untouched, t, ColorVertex::ReadTable, 9, flags, type));
    EXPECT_TRUE(t.empty());
    ASSERT_EQ(untouched.size(), 2u);
    EXPECT_EQ(untouched[1].x, 7.0f);
}

TEST(ReadTriangleMesh, PlainAndDiffuseNamesFillOneFieldTheLaterWins)
{
    // Both orders of "red" and "diffuse_red" in one vertex element: one field, the later property's value.
    struct Case
    {
        std::vector<Property> colour;
        // The expected field value, which is that of whichever red property stands last in the
        // file.
        float red;
    };
    const std::vector<Case> cases = {
        {{{"red", "uchar"}, {"green", "uchar"}, {"diffuse_red", "uchar"}}, 99},
        {{{"diffuse_red", "uchar"}, {"green", "uchar"}, {"red", "uchar"}}, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.colour[0].name);
        std::vector<Property> props = {{"x", "float"}, {"y", "float"}, {"z", "float"}};
        props.insert(props.end(), c.colour.begin(), c.colour.end());
        // Ties the values to the names, 10 to "red" and 99 to "diffuse_red", wherever the columns
        // stand. With "red" first the columns hold 10, 50, 99 and the field ends as 99; in the
        // other order it ends as 10.
        const double first = c.colour[0].name == "red" ? 10 : 99, last = c.colour[0].name == "red" ? 99 : 10;
        testutil::TempDir dir;
        testutil::WriteFile(dir / "m.ply", PlyBytes(props, {{0, 0, 0, first, 50, last}, {1, 0, 0, first, 50, last},
                                                            {0, 1, 0, first, 50, last}}, {{0, 1, 2}}));
        std::vector<ColorVertex> records;
        std::vector<TriangleIndex> t;
        bool flags[9];
        ASSERT_EQ(1, ReadTriangleMesh((dir / "m.ply").c_str(), records, t, ColorVertex::ReadTable, 9, flags));
        ASSERT_EQ(records.size(), 3u);
        for (const ColorVertex& v : records)
        {
            EXPECT_EQ(v.red, c.red);
            EXPECT_EQ(v.green, 50.0f);
            EXPECT_EQ(v.blue, 0.0f);
        }
        // Both names set their own flag (3 and 6) although they fill a single field.
        EXPECT_TRUE(flags[3] && flags[4] && flags[6]);
        EXPECT_FALSE(flags[5] || flags[7] || flags[8]);
        EXPECT_FALSE(ColorVertex::HasColours(flags));  // no blue under either name
    }
}

TEST(ReadTriangleMeshDeathTest, FacesOutsideTheTriangulationsDomainAreFatal)
{
    const struct
    {
        // The file has three vertices, so 3 is the first index out of range. Faces are numbered
        // from 0 in the messages, and the faces before the bad one are valid.
        std::vector<std::vector<int>> faces;
        // A regular expression searched for within stderr, hence the escaped brackets. It need not
        // cover the whole message.
        const char* message;
    } cases[] = {
        {{{0, 1, 2}, {0, 2, 3}}, "\\[ERROR\\] ReadTriangleMesh: .*bad.ply: face 1 refers to vertex 3"},
        {{{0, 1, 2}, {2, 1}}, "\\[ERROR\\] ReadTriangleMesh: .*bad.ply: face 1 has 2 corners, fewer than three\n"},
        {{{0, 1, 2}, {0, 2, 1}, {1}}, "\\[ERROR\\] ReadTriangleMesh: .*bad.ply: face 2 has 1 corner, fewer than three\n"},
        {{{}, {0, 1, 2}}, "\\[ERROR\\] ReadTriangleMesh: .*bad.ply: face 0 has 0 corners, fewer than three\n"},
    };
    for (const auto& c : cases)
    {
        testutil::TempDir dir;
        testutil::WriteFile(dir / "bad.ply", PlyBytes({{"x", "float"}, {"y", "float"}, {"z", "float"}},
                                                      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, c.faces));
        std::vector<ColorVertex> records;
        std::vector<TriangleIndex> t;
        // The call runs in a child process that must exit with status 1, so the vectors in this
        // process are not changed by it.
        EXPECT_EXIT(ReadTriangleMesh((dir / "bad.ply").c_str(), records, t, ColorVertex::ReadTable, 9),
                    testing::ExitedWithCode(1), c.message);
    }
}

TEST(NormalColours, AxisNormalsAndZeroNormal)
{
    fixtures::Mesh m = fixtures::Octahedron();
    std::vector<P> c = NormalColours(m.vertices, flowtest::Triangles(m));
    // A unit normal component n maps to 128 + 128 n: 0 gives 128, 1 gives 256 before clamping, and
    // -1 gives 0.
    EXPECT_EQ(c[4], P(128, 128, 255));  // summed normal along +z; 256 clamps to 255
    EXPECT_EQ(c[5], P(128, 128, 0));
    EXPECT_EQ(c[0], P(255, 128, 128));
    // Two copies of a triangle with opposite orientations: the normals cancel.
    std::vector<P> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    // Vertex 3 lies in neither triangle, so its normal is zero as well and it gets the same middle
    // grey as the cancelled ones.
    std::vector<P> z = NormalColours(v, {TriangleIndex(0, 1, 2), TriangleIndex(0, 2, 1)});
    for (const P& colour : z) EXPECT_EQ(colour, P(128, 128, 128));
}

TEST(Tessivo, UsageTextByteForByte)
{
    // This is a printf format with one %s for each of the four defaults. Together with the program
    // path in front, the order has to match the arguments in `expected`.
    const std::string lines = std::string("\t --in <input mesh>\n\t[--out <output spherical mesh>]\n") +
                              "\t[--steps <evolution steps>=%s]\n\t[--stepSize <flow step size>=%s]\n"
                              "\t[--cutOff <Moebius centering cut-off>=%s]\n\t[--c2i <center to inversion type>=%s]\n"
                              "\t\t0] Trivial\n\t\t1] Golden section search\n\t\t2] Poincare\n\t[--verbose]\n";
    auto expected = [&](const char* steps, const char* h, const char* cut, const char* c2i) {
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, ("Usage %s:\n" + lines).c_str(), TESSIVO_EXE, steps, h, cut, c2i);
        return std::string(buffer);
    };
    // With no arguments the usage text goes to stdout and the status is 1, while stderr stays
    // empty.
    testutil::CommandResult r = Tessivo({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected("100", "0.100000", "1e-10", "2"));
    EXPECT_EQ(r.err, "");
    // Values that were given replace the defaults in the usage text, still in the program's own
    // number format: 1e-5 shows as 1e-05. Writing --C2I in capitals checks that the case of an
    // option name does not matter.
    r = Tessivo({"--steps", "7", "--stepSize", "0.25", "--cutOff", "1e-5", "--C2I", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected("7", "0.250000", "1e-05", "0"));
    // A count beyond the int range saturates, with a warning.
    r = Tessivo({"--steps", "99999999999"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected("2147483647", "0.100000", "1e-10", "2"));
    EXPECT_EQ(r.err, "[WARNING] --steps 99999999999 is outside the int range: using 2147483647\n");
    // Without an output tessivo takes the viewer road, not the usage text (without a display
    // it cannot open its window).
    testutil::TempDir dir;
    testutil::WriteFile(dir / "in.ply", MeshBytes(fixtures::Octahedron()));
    // Removing DISPLAY makes the window fail to open even on a desktop. The empty stdout is what
    // tells this failure from the usage text, which is printed there with a nonzero status too.
    r = testutil::Run("env -u DISPLAY " + testutil::Quote(TESSIVO_EXE) + " --in " + testutil::Quote(dir / "in.ply"));
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(Tessivo, EndToEndOnABumpyEllipsoid)
{
    testutil::TempDir dir;
    fixtures::Mesh input = flowtest::BumpyEllipsoid(3);
    testutil::WriteFile(dir / "in.ply", MeshBytes(input));
    // The centring cut-off is left at its default of 1e-10, which the centre of mass is measured
    // against below.
    testutil::CommandResult r = Tessivo({"--in", dir / "in.ply", "--out", dir / "sphere", "--steps", "40", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no warning: the centring met its cut-off
    EXPECT_TRUE(std::regex_match(r.out, std::regex("cMCF: [0-9]+\\.[0-9]{2}\\(s\\)\n"))) << r.out;

    SphereFile f = ReadSphereFile(dir / "sphere.ply");  // ".ply" appended
    EXPECT_EQ(f.header, Header(input.vertices.size(), input.polygons.size()));
    ASSERT_EQ(f.p.size(), input.vertices.size());
    for (size_t i = 0; i < input.vertices.size(); i++)
        for (int k = 0; k < 3; k++)
        {
            // The file keeps input positions as floats, so the input is narrowed the same way and
            // then compared bit by bit.
            float want = (float)input.vertices[i][k];
            EXPECT_EQ(0, std::memcmp(&f.x[3 * i + k], &want, 4)) << "vertex " << i;
        }
    for (const P& p : f.p) EXPECT_NEAR(P::Length(p), 1.0, 1e-12);
    EXPECT_EQ(f.faces, input.polygons);
    // The centre is recomputed here from the file, so a relative slack of 1e-6 is allowed on top
    // of the cut-off for rounding.
    EXPECT_LE(P::Length(CenterOfMass(f)), 1e-10 * (1 + 1e-6));
    // Genus 0 and outward-oriented: every spherical triangle keeps its orientation.
    for (const auto& t : f.faces)
        EXPECT_GT(P::Dot(P::CrossProduct(f.p[t[1]] - f.p[t[0]], f.p[t[2]] - f.p[t[0]]), f.p[t[0]]), 0);
}

TEST(Tessivo, ColoursFromTheFileUnderEitherNameOrFromNormals)
{
    fixtures::Mesh m = fixtures::Octahedron();
    struct Case
    {
        // Names of the three colour columns, in file order.
        std::vector<std::string> names;
        // False when some channel is missing under both names; the colours then come from the
        // vertex normals.
        bool fromFile;
    };
    const std::vector<Case> cases = {
        {{"red", "green", "blue"}, true},
        {{"diffuse_red", "diffuse_green", "diffuse_blue"}, true},
        {{"red", "diffuse_green", "blue"}, true},
        {{"red", "green", "diffuse_red"}, false},  // no blue under either name
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.names[0] + " " + c.names[1] + " " + c.names[2]);
        testutil::TempDir dir;
        testutil::WriteFile(dir / "in.ply", plybytes::ColouredMeshBytes(m, c.names));
        testutil::CommandResult r = Tessivo({"--in", dir / "in.ply", "--out", dir / "out.ply", "--steps", "2"});
        ASSERT_EQ(r.status, 0) << r.err;
        SphereFile f = ReadSphereFile(dir / "out.ply");
        // Six octahedron vertices with three colour bytes each.
        ASSERT_EQ(f.rgb.size(), 18u);
        if (c.fromFile)
            for (size_t i = 0; i < 6; i++)
                EXPECT_EQ(std::vector<int>(f.rgb.begin() + 3 * i, f.rgb.begin() + 3 * i + 3),
                          std::vector<int>({10 + (int)i, 100 + (int)i, 200 + (int)i}));
        else
        {
            // Bytes 12 to 17 belong to vertices 4 and 5, whose normals point along +z and -z. The
            // values are those the NormalColours test expects.
            EXPECT_EQ(std::vector<int>(f.rgb.begin() + 12, f.rgb.begin() + 15), std::vector<int>({128, 128, 255}));
            EXPECT_EQ(std::vector<int>(f.rgb.begin() + 15, f.rgb.begin() + 18), std::vector<int>({128, 128, 0}));
        }
    }
}

TEST(Tessivo, CentringFallbackAndWarningsByteForByte)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "in.ply", MeshBytes(flowtest::BumpyEllipsoid(2)));
    struct Case
    {
        const char* c2i;
        // The whole of stderr. It also tells the checks below how many centring runs to expect.
        std::string err;
    };
    // A cut-off whose square underflows in single precision acts as 0, which is never met.
    const std::vector<Case> cases = {{"2", std::string(FallbackWarning) + FailWarning},
                                     {"0", std::string(FallbackWarning) + FailWarning},
                                     {"1", FailWarning},
                                     {"3", ""},
                                     {"-1", ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.c2i);
        testutil::CommandResult r = Tessivo({"--in", dir / "in.ply", "--out", dir / "out.ply", "--steps", "3", "--cutOff",
                                             "1e-25", "--c2i", c.c2i, "--fullVerbose"});
        // Missing the cut-off only causes warnings: the program still succeeds and writes its
        // mesh.
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        // Progress: three flow lines, their "\n", then the centring lines numbered from 1 (twice on fallback).
        std::string out = r.out;
        const std::string number = "-?[0-9]+\\.[0-9]{4}", g = "[-+.e0-9a-z]+";
        const std::string flow = "cMCF\\[[123]\\] Delta / log\\(QC\\) / Radial: " + number + " / " + number + " / " + number + "    \r";
        // One centring run: progress lines that each end in a carriage return, then a newline that
        // closes the run.
        const std::string centring = "([0-9]+\\] " + g + " \\(" + g + " " + g + " " + g + "\\)       \r)+\n";
        EXPECT_TRUE(std::regex_match(out, std::regex("(" + flow + "){3}\n(" + centring + "){0,2}cMCF: [0-9]+\\.[0-9]{2}\\(s\\)\n")))
            << out;
        // The pattern above accepts the step numbers 1 to 3 in any order, so the first one is
        // pinned down here.
        EXPECT_EQ(out.find("cMCF[1] Delta / log(QC) / Radial: "), 0u) << out;
        EXPECT_NE(out.find("cMCF[3] Delta"), std::string::npos);
        size_t restarts = 0;
        // Counts the centring runs. Only the first line of a run follows a newline, since later
        // ones follow a carriage return; a line numbered 11 or 21 is therefore not counted.
        for (size_t at = out.find("\n1] "); at != std::string::npos; at = out.find("\n1] ", at + 1)) restarts++;
        // No warning means that no run took place (types 3 and -1), FailWarning alone means one
        // run, and both warnings mean the first method plus the golden-section search.
        EXPECT_EQ(restarts, c.err.empty() ? 0u : c.err == FailWarning ? 1u : 2u);
        // Iteration 50 shows up exactly when a warning is expected, because an unreachable cut-off
        // uses up every iteration.
        EXPECT_EQ(out.find("50] ") != std::string::npos, !c.err.empty());
        EXPECT_TRUE(std::regex_search(out, std::regex("\ncMCF: [0-9]+\\.[0-9]{2}\\(s\\)\n$"))) << out;
        SphereFile f = ReadSphereFile(dir / "out.ply");
        for (const P& p : f.p) EXPECT_NEAR(P::Length(p), 1.0, 1e-12);
    }
}

// An output that does not fit: status 1 with the library's message and the path and
// reason, the file that was there before survives and nothing else is left behind.
TEST(Tessivo, FailedWriteLeavesTheExistingFile)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "in.ply", MeshBytes(fixtures::Icosphere(3)));
    // The lambda places the output path it is handed into tessivo's arguments and ignores the
    // second string. The check receives MeshWriteError for the expected error.
    testutil::FailingOutputs().Check(
        TESSIVO_EXE, "out.ply",
        [&](const std::string& out, const std::string&) {
            return std::vector<std::string>{"--in", dir / "in.ply", "--out", out, "--steps", "1"};
        },
        &testutil::FailingOutputs::MeshWriteError);
}

// Also: a thread count above the processor count is limited to it with a one-line
// warning; counts below 1 mean one thread, silently.
TEST(Tessivo, ZeroStepsStillProjectsAndCentres)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "in.ply", MeshBytes(fixtures::Cube()));  // six quads
    for (const char* threads : {"1000000000", "0", "-4"})
    {
        SCOPED_TRACE(threads);
        testutil::CommandResult r =
            Tessivo({"--in", dir / "in.ply", "--out", dir / "out.ply", "--steps", "0", "--fullVerbose", "--threads", threads});
        ASSERT_EQ(r.status, 0) << r.err;
        // Even with no steps the newline that ends the flow progress is printed, so it becomes the
        // first character of stdout.
        EXPECT_EQ(r.out.substr(0, 1), "\n");  // the closing line of the (absent) flow progress
        SphereFile f = ReadSphereFile(dir / "out.ply");
        // The six quads are written as triangles, two per quad.
        EXPECT_EQ(f.faces.size(), 12u);
        // Only the first thread count starts with '1', and it is the only one expected to warn.
        EXPECT_EQ(r.err, threads[0] == '1' ? ThreadWarning(threads) : "");
        for (size_t i = 0; i < f.p.size(); i++) EXPECT_NEAR(P::Length(f.p[i]), 1.0, 1e-12);
        EXPECT_LE(P::Length(CenterOfMass(f)), 1e-10);
    }
}

TEST(Tessivo, RefusesBadInputAndStepSizesWritingNothing)
{
    testutil::TempDir dir;
    fixtures::Mesh isolated = fixtures::Octahedron();
    isolated.vertices.push_back(P(3, 3, 3));
    fixtures::Mesh flat = fixtures::Octahedron();
    flat.vertices[4] = P(0.5, 0.5, 0);
    testutil::WriteFile(dir / "good.ply", MeshBytes(fixtures::Octahedron()));
    testutil::WriteFile(dir / "isolated.ply", MeshBytes(isolated));
    testutil::WriteFile(dir / "flat.ply", MeshBytes(flat));
    testutil::WriteFile(dir / "garbage.ply", "this is not a mesh\n");
    ASSERT_EQ(mkdir((dir / "folder.ply").c_str(), 0777), 0);
    testutil::WriteFile(dir / "empty.ply", MeshBytes(fixtures::Mesh()));
    testutil::WriteFile(dir / "index.ply", PlyBytes({{"x", "float"}, {"y", "float"}, {"z", "float"}},
                                                    {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 7}}));
    testutil::WriteFile(dir / "pillow.ply", MeshBytes(Pillow()));
    fixtures::Mesh twoCorners = fixtures::Octahedron();
    twoCorners.polygons[3] = {3, 0};
    testutil::WriteFile(dir / "twocorners.ply", MeshBytes(twoCorners));
    struct Case
    {
        std::string in;
        std::vector<std::string> extra;
        std::string err;  // a regular expression for the whole of stderr
    };
    const std::string d = dir.path();
    const std::vector<Case> cases = {
        {d + "/missing.ply", {}, "\\[ERROR\\] Failed to read mesh: " + d + "/missing.ply: No such file or directory\n"},
        // The path actually looked for: ".ply" is appended unless the name ends in exactly ".ply".
        {d + "/good.PLY", {}, "\\[ERROR\\] Failed to read mesh: " + d + "/good.PLY.ply: No such file or directory\n"},
        {d + "/folder.ply", {}, "\\[ERROR\\] Failed to read mesh: " + d + "/folder.ply: Is a directory\n"},
        {d + "/garbage.ply", {}, "\\[ERROR\\] Failed to read mesh: " + d + "/garbage.ply: not a PLY file \\(no valid PLY header\\)\n"},
        {d + "/empty.ply", {}, "\\[ERROR\\] Cannot flow mesh .*empty.ply: the mesh has no triangles\n"},
        {d + "/isolated.ply", {}, "\\[ERROR\\] Cannot flow mesh .*isolated.ply: vertex 6 lies in no triangle\n"},
        {d + "/flat.ply", {}, "\\[ERROR\\] Cannot flow mesh .*flat.ply: triangle 0 \\(0 2 4\\) has zero area\n"},
        {d + "/index.ply", {}, "\\[ERROR\\] ReadTriangleMesh: .*index.ply: face 0 refers to vertex 7, but the file has 3 vertices\n"},
        // The centres of the flat pillow sit at the origin: no direction to project along.
        // Fatal before any centring (whose centre of mass would not be finite).
        {d + "/pillow.ply", {"--steps", "0"},
         "\\[ERROR\\] Cannot project vertex 6 onto the unit sphere: its flowed position is \\(0, 0, 0\\)\n"},
        {d + "/twocorners.ply", {}, "\\[ERROR\\] ReadTriangleMesh: .*twocorners.ply: face 3 has 2 corners, fewer than three\n"},
        {d + "/good.ply", {"--stepSize", "-0.5"}, "\\[ERROR\\] The flow step size \\(--stepSize\\) must be finite and not negative: -0.5\n"},
        {d + "/good.ply", {"--stepSize", "nan"}, "\\[ERROR\\] The flow step size \\(--stepSize\\) must be finite and not negative: .*nan\n"},
        {d + "/good.ply", {"--stepSize", "inf"}, "\\[ERROR\\] The flow step size \\(--stepSize\\) must be finite and not negative: inf\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in + (c.extra.empty() ? "" : " " + c.extra[1]));
        std::vector<std::string> args = {"--in", c.in, "--out", dir / "out.ply"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        testutil::CommandResult r = Tessivo(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
        EXPECT_FALSE(testutil::FileExists(dir / "out.ply"));
    }
    // An output that cannot be created is fatal too.
    testutil::CommandResult w = Tessivo({"--in", dir / "good.ply", "--out", dir / "no/such/dir/out.ply", "--steps", "1"});
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.err, "[ERROR] Failed to write spherical mesh: " + d + "/no/such/dir/out.ply: No such file or directory\n");
    // A step size of 0 is valid.
    testutil::CommandResult r = Tessivo({"--in", dir / "good.ply", "--out", dir / "out.ply", "--stepSize", "0", "--steps", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testutil::FileExists(dir / "out.ply"));
}

namespace
{
// Two unit icospheres (levels 3, 642 vertices each) that share one vertex, the second's
// vertex k standing in for the first's vertex 0. Touching: the second is the first
// mirrored across the plane between its vertex k and the antipode of vertex 0 and moved
// onto vertex 0, so it lies outside the first (centre at twice vertex 0). Otherwise it is
// turned onto the first, and the two surfaces overlap.
fixtures::Mesh TwoSpheresSharingAVertex(int k, bool touching)
{
    const fixtures::Mesh a = fixtures::Icosphere(3);
    fixtures::Mesh m = a;
    const P p = a.vertices[0], q = a.vertices[k], u = (q + p) / P::Length(q + p);
    std::vector<int> index(a.vertices.size());
    for (size_t i = 0; i < a.vertices.size(); i++)
    {
        if ((int)i == k)
        {
            index[i] = 0;
            continue;
        }
        const P r = a.vertices[i] - q, mirrored = r - u * (2 * P::Dot(r, u));  // q goes to -p
        m.vertices.push_back(touching ? p + mirrored : p - mirrored);
        index[i] = (int)m.vertices.size() - 1;
    }
    // A mirror image turns the faces inside out: reversed to face outwards again.
    for (const std::vector<int>& f : a.polygons)
        m.polygons.push_back(touching ? std::vector<int>{index[f[0]], index[f[2]], index[f[1]]}
                                      : std::vector<int>{index[f[0]], index[f[1]], index[f[2]]});
    return m;
}
}  // namespace

// A non-manifold input has no meaningful map, but a run that ends with status 0 writes
// positions on the unit sphere: the centring steps of such a pinched map stretch the
// rounding of the vertices' lengths, and a step that would leave the sphere is undone.
TEST(Tessivo, TwoSpheresSharingAVertexStayOnTheUnitSphere)
{
    testutil::TempDir dir;
    const struct
    {
        int k;
        bool touching;
    } cases[] = {{5, true}, {20, true}, {0, false}, {5, false}};
    for (const auto& c : cases)
        for (const char* c2i : {"0", "1", "2"})
        {
            SCOPED_TRACE(std::to_string(c.k) + (c.touching ? " touching" : " overlapping") + " c2i " + c2i);
            testutil::WriteFile(dir / "in.ply", MeshBytes(TwoSpheresSharingAVertex(c.k, c.touching)));
            testutil::CommandResult r = Tessivo({"--in", dir / "in.ply", "--out", dir / "out.ply", "--c2i", c2i});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(std::regex_match(r.err, std::regex("(\\[WARNING\\] [^\n]*\n)*"))) << r.err;
            const SphereFile f = ReadSphereFile(dir / "out.ply");
            ASSERT_EQ(f.p.size(), 2 * 642u - 1);
            double worst = 0;
            for (const P& p : f.p) worst = std::max(worst, std::fabs(P::Length(p) - 1));
            EXPECT_LE(worst, 1e-9);
        }
}

