/*
 * Checks a spherical mesh's area weights, the PLY bytes it writes, what it reads back, and the
 * messages it exits with. Most file tests start from one small tetrahedron that pairs sphere
 * vertices with separate surface positions and colours. Its written form is compared with bytes
 * assembled here by hand and with what a Python script reads. Weights are never stored in the
 * file, so the read tests recompute them from the surface positions that came back. Exact
 * comparisons, down to the bits, are used wherever rounding must not change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "shared/SphericalGeometry.h"
#include "support/MeshFixtures.h"
#include "support/TestUtil.h"

namespace
{
typedef Point3D<double> P;
typedef SphericalGeometry::Mesh<double> Mesh;

// The values are picked so that each narrowing in the file shows: 0.1 has no exact float, and
// colours such as 12.7 and 128.9 lose their fraction in a byte. The colours stay within 0 to 255,
// so the casts in ExpectedFile are well defined.
struct Tetrahedron
{
    Mesh mesh;
    std::vector<P> positions, colours;
    Tetrahedron()
    {
        // Puts each vertex on the unit sphere, since 3 * s * s = 1.
        const double s = 1 / std::sqrt(3.0);
        mesh.vertices = {P(s, s, s), P(s, -s, -s), P(-s, s, -s), P(-s, -s, s)};
        mesh.polygons = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
        positions = {P(0.1, 0.2, 0.3), P(1.5, -2, 0), P(-1, 3.25, 7), P(0, 0, -0.7)};
        colours = {P(255, 0, 12.7), P(1, 2, 3), P(128.9, 64, 32), P(0, 255, 254.99)};
        // Weights come from the surface positions, not from the sphere vertices stored in the
        // mesh.
        mesh.SetAreaWeights(positions);
    }
};

// The field width in the file is sizeof(T), so callers must cast to the exact stored type: a
// uint8_t adds one byte, an int32_t four. Passing a double where the header says float would shift
// everything after it.
template <class T>
void Append(std::string& bytes, T value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));  // the machine is little-endian, like the file
    bytes.append(raw, sizeof(T));
}

// The file as the format defines it, assembled field by field.
std::string ExpectedFile(const Tetrahedron& t, bool withColours)
{
    std::string bytes = "ply\nformat binary_little_endian 1.0\nelement vertex 4\n"
                        "property float x\nproperty float y\nproperty float z\n"
                        "property double px\nproperty double py\nproperty double pz\n";
    // These lines must come before the face element, because a PLY property belongs to the element
    // declared last above it.
    if (withColours) bytes += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    bytes += "element face 4\nproperty list int int vertex_indices\nend_header\n";
    // A vertex record takes 3 * 4 + 3 * 8 = 36 bytes, or 39 with the colour bytes, in the order
    // the header lists them.
    for (size_t i = 0; i < 4; i++)
    {
        for (int k = 0; k < 3; k++) Append(bytes, (float)t.positions[i][k]);
        for (int k = 0; k < 3; k++) Append(bytes, t.mesh.vertices[i][k]);
        if (withColours)
            for (int k = 0; k < 3; k++) Append(bytes, (uint8_t)(int)t.colours[i][k]);
    }
    for (const std::vector<int>& f : t.mesh.polygons)
    {
        // The header declares the list count as int, so each triangle takes 4 + 3 * 4 = 16 bytes.
        Append(bytes, (int32_t)f.size());
        for (int v : f) Append(bytes, (int32_t)v);
    }
    return bytes;
}

// A newline at the end of the text adds no empty last entry, so callers can check the exact number
// of lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
}  // namespace

TEST(SphericalMesh, AreaWeights)
{
    // The edge cross products of the non-planar case add up to (-1, -1, 2), whose length is
    // sqrt(6); the weight is half of that.
    const double r6 = std::sqrt(6.0) / 2;
    // The reflex pentagon is a unit square with a triangle of area 0.25 cut out, hence 0.75. With
    // two corners the edge runs there and back and the two terms cancel, so the weight is zero, as
    // it is for a polygon without corners.
    const struct
    {
        std::vector<P> corners;
        double weight;
    } cases[] = {
        {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1.0},
        {{{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, 3.0},
        {{{5, 5, 5}, {6, 5, 5}, {6, 6, 5}, {5.5, 5.5, 5}, {5, 6, 5}}, 0.75},  // planar, off the origin, reflex corner
        {{{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}}, r6},                  // non-planar: |vector area| = sqrt(6)/2
        {{{0, 0, 0}, {1, 2, 3}}, 0.0},
        {{}, 0.0},
    };
    Mesh m;
    std::vector<P> positions;
    for (const auto& c : cases)
    {
        std::vector<int> polygon;
        for (const P& p : c.corners)
        {
            // The index is taken before the push, so it is the slot the corner is about to fill.
            // Every case gets its own corners in the shared list, and polygon i stays matched to
            // case i.
            polygon.push_back((int)positions.size());
            positions.push_back(p);
        }
        m.polygons.push_back(polygon);
    }
    m.SetAreaWeights(positions);
    ASSERT_EQ(m.weights.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) EXPECT_NEAR(m.weights[i], cases[i].weight, 1e-14) << i;
}

// Each edge term is evaluated as ((q + p) x (q - p)) / 2, not as p x q: the two
// agree mathematically but not in their last bits, and the weights feed every
// centring sum, so the form is pinned here on bumpy polygons away from the origin.
TEST(SphericalMesh, AreaWeightsUseTheSymmetricEdgeForm)
{
    const fixtures::Mesh f = fixtures::Icosphere(2);
    std::vector<P> positions;
    // The uneven scaling makes the triangles irregular, and the shift makes the products large
    // next to the areas, so the two forms round differently.
    for (const P& v : f.vertices) positions.push_back(P(3 + v[0] * 1.7, -2 + v[1] * 0.9, 0.5 + v[2] * 1.3));
    Mesh m;
    m.polygons = f.polygons;
    m.polygons.push_back({0, 7, 19, 33, 2});  // a non-planar pentagon
    m.SetAreaWeights(positions);
    size_t differs = 0;
    for (size_t i = 0; i < m.polygons.size(); i++)
    {
        const std::vector<int>& poly = m.polygons[i];
        // Both sums rely on a default-constructed point being zero.
        P symmetric, plain;
        for (size_t k = 0; k < poly.size(); k++)
        {
            const P& p = positions[poly[k]];
            const P& q = positions[poly[(k + 1) % poly.size()]];
            // (q + p) x (q - p) expands to 2 (p x q), because q x q and p x p vanish and -(q x p)
            // equals p x q. That is why the symmetric term is halved below and the plain one is
            // not.
            const P s = q + p, t = q - p;
            symmetric += P(s[1] * t[2] - s[2] * t[1], s[2] * t[0] - s[0] * t[2], s[0] * t[1] - s[1] * t[0]) / 2.0;
            plain += P(p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]);
        }
        const double expected = 0.5 * std::sqrt(P::Dot(symmetric, symmetric));
        // Compares the bits, with no tolerance. The edges must therefore also be summed in the
        // same order, from corner 0 round to the closing edge.
        EXPECT_EQ(std::memcmp(&m.weights[i], &expected, sizeof(double)), 0) << i;
        if (0.5 * std::sqrt(P::Dot(plain, plain)) != expected) differs++;
    }
    EXPECT_GT(differs, 0u);  // the check can tell the two forms apart
}

TEST(SphericalMesh, AreaWeightsAreTheSameOnOneThreadAndMany)
{
    const fixtures::Mesh f = fixtures::UVSphere(120, 100);
    Mesh a, b;
    a.polygons = b.polygons = f.polygons;
    // The parallel switch is shared state outside the meshes, so its value is saved here and put
    // back before the check, leaving later tests with the setting they expect.
    const bool parallel = SphericalGeometry::Parallel();
    SphericalGeometry::SetParallel(false);
    a.SetAreaWeights(f.vertices);
    SphericalGeometry::SetParallel(true);
    b.SetAreaWeights(f.vertices);
    SphericalGeometry::SetParallel(parallel);
    EXPECT_EQ(std::memcmp(a.weights.data(), b.weights.data(), a.weights.size() * sizeof(double)), 0);
}

// The tetrahedron's file byte for byte: 504 bytes with colours, 432 without
// (colour 12.7 stored as 12, 254.99 as 254, 255 as 255).
TEST(SphericalMesh, WritesTheTetrahedronFileByteForByte)
{
    testutil::TempDir dir;
    const Tetrahedron t;
    t.mesh.Write(dir / "colour.ply", t.positions, t.colours);
    t.mesh.Write(dir / "plain", t.positions);  // ".ply" appended
    const std::string colour = testutil::ReadFile(dir / "colour.ply"), plain = testutil::ReadFile(dir / "plain.ply");
    // The colourless file is a 224-byte header, 4 * 36 vertex bytes and 4 * 16 face bytes, 432 in
    // all. Colours add 60 header bytes and 4 * 3 data bytes, giving 504.
    EXPECT_EQ(colour.size(), 504u);
    EXPECT_EQ(plain.size(), 432u);
    EXPECT_EQ(colour, ExpectedFile(t, true));
    EXPECT_EQ(plain, ExpectedFile(t, false));
    // 11 is the length of the end_header line with its newline, and 36 skips the first vertex's
    // positions. Adding 2 then lands on blue, which was 12.7.
    const size_t firstColour = colour.find("end_header\n") + 11 + 36;
    EXPECT_EQ((uint8_t)colour[firstColour + 2], 12);
}

// An independent numpy reader sees what was written.
TEST(SphericalMesh, IndependentReaderReadsTheWrittenFile)
{
    testutil::TempDir dir;
    const Tetrahedron t;
    t.mesh.Write(dir / "t.ply", t.positions, t.colours);
    const testutil::CommandResult r = testutil::RunPython("shared/sphere_ply_oracle.py", {"dump", dir / "t.ply"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u + 9 + 4 + 4);
    EXPECT_EQ(lines[0], "counts 4 4");
    const char* expectedProperties[] = {"float x", "float y", "float z", "double px", "double py",
                                        "double pz", "uchar red", "uchar green", "uchar blue"};
    for (int k = 0; k < 9; k++) EXPECT_EQ(lines[1 + k], std::string("property ") + expectedProperties[k]);
    for (size_t i = 0; i < 4; i++)
    {
        std::istringstream in(lines[10 + i]);
        std::string tag;
        in >> tag;
        double values[9];
        for (double& v : values) in >> v;
        for (int k = 0; k < 3; k++)
        {
            // Surface positions are stored as float, so the expected value takes the same
            // rounding; the sphere positions are stored as double and must match exactly.
            EXPECT_EQ(values[k], (double)(float)t.positions[i][k]);
            EXPECT_EQ(values[3 + k], t.mesh.vertices[i][k]);
            // floor equals the writer's truncation here because no colour is negative.
            EXPECT_EQ(values[6 + k], std::floor(t.colours[i][k]));
        }
    }
    EXPECT_EQ(lines[14], "f 3 0 1 2");
    EXPECT_EQ(lines[17], "f 3 1 3 2");
}

// Written, read back (also after re-encoding by the oracle as ascii and as
// big-endian), and written again: every field and the bytes survive.
TEST(SphericalMesh, ReadRoundTrips)
{
    testutil::TempDir dir;
    const Tetrahedron t;
    for (bool withColours : {true, false})
    {
        const std::string name = dir / (withColours ? "c.ply" : "p.ply");
        if (withColours) t.mesh.Write(name, t.positions, t.colours);
        else t.mesh.Write(name, t.positions);
        const std::string original = testutil::ReadFile(name);
        for (const char* encoding : {"binary_little_endian", "ascii", "binary_big_endian"})
        {
            std::string input = name;
            // The little-endian file is read just as it was written; the other two encodings are
            // converted from it first.
            if (std::string(encoding) != "binary_little_endian")
            {
                input = dir / (std::string(encoding) + ".ply");
                const testutil::CommandResult r =
                    testutil::RunPython("shared/sphere_ply_oracle.py", {"convert", name, input, encoding});
                ASSERT_EQ(r.status, 0) << r.err;
            }
            Mesh m;
            std::vector<P> positions, colours;
            // Read returns whether the file has colours.
            EXPECT_EQ(m.Read(input, positions, colours), withColours) << encoding;
            EXPECT_EQ(m.polygons, t.mesh.polygons);
            ASSERT_EQ(m.vertices.size(), 4u);
            for (size_t i = 0; i < 4; i++)
                for (int k = 0; k < 3; k++)
                {
                    EXPECT_EQ(m.vertices[i][k], t.mesh.vertices[i][k]) << encoding;
                    EXPECT_EQ(positions[i][k], (double)(float)t.positions[i][k]);
                    // A colourless file still fills the colour list, one zero entry per vertex, so
                    // the list can be indexed and passed back to Write.
                    EXPECT_EQ(colours[i][k], withColours ? std::floor(t.colours[i][k]) : 0.0);
                }
            // Weights are the areas over the (float-rounded) surface positions.
            Mesh expected = t.mesh;
            expected.SetAreaWeights(positions);
            EXPECT_EQ(m.weights, expected.weights);

            const std::string again = dir / "again.ply";
            if (withColours) m.Write(again, positions, colours);
            else m.Write(again, positions);
            // The bytes can match because the narrowing happened in the first write: values that
            // already fit a float or a byte pass through the second one unchanged.
            EXPECT_EQ(testutil::ReadFile(again), original) << encoding;
            // The colour form on a colourless file stores zero colours.
            if (!withColours)
            {
                // Passing a colour list is what selects the colour layout, whatever the values in
                // it.
                m.Write(again, positions, colours);
                const std::string bytes = testutil::ReadFile(again);
                EXPECT_EQ(bytes.size(), 504u);
                const size_t data = bytes.find("end_header\n") + 11;
                // Steps through the 39-byte records; the three colour bytes of each start at
                // offset 36.
                for (size_t i = 0; i < 4; i++)
                    for (int k = 0; k < 3; k++) EXPECT_EQ(bytes[data + 39 * i + 36 + k], 0);
            }
        }
    }
}

// Hand-written ascii files: colour names and missing properties.
TEST(SphericalMesh, ReadsColourNamesAndMissingProperties)
{
    // The rows appended later hold the triangles 0 1 2 and 0 2 1, the same right triangle in both
    // windings. Each weighs 0.5, as a weight is a length and ignores orientation.
    const std::string faces = "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
    const struct
    {
        const char* name;
        std::string header;  // vertex properties
        std::string rows;    // three vertices
        // False when a channel is missing, even though the channels present are still loaded: red
        // and green alone give the colour (10, 20, 0). Plain and diffuse names may be mixed within
        // one file.
        bool hasColours;
        // Without px, py and pz the sphere position is expected to be the zero point. The extra
        // quality column must be skipped without shifting the fields.
        P colour0, sphere0;
    } cases[] = {
        {"diffuse names",
         "property float x\nproperty float y\nproperty float z\nproperty double px\nproperty double py\nproperty double pz\n"
         "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n",
         "0 0 0 1 0 0 10 20 30\n1 0 0 0 1 0 0 0 0\n0 1 0 0 0 1 0 0 0\n", true, P(10, 20, 30), P(1, 0, 0)},
        {"red and green only",
         "property float x\nproperty float y\nproperty float z\nproperty double px\nproperty double py\nproperty double pz\n"
         "property uchar red\nproperty uchar green\n",
         "0 0 0 1 0 0 10 20\n1 0 0 0 1 0 0 0\n0 1 0 0 0 1 0 0\n", false, P(10, 20, 0), P(1, 0, 0)},
        {"mixed names, other types",
         "property double x\nproperty double y\nproperty double z\nproperty float px\nproperty float py\nproperty float pz\n"
         "property uchar diffuse_red\nproperty int green\nproperty uchar blue\nproperty float quality\n",
         "0 0 0 0.5 0 0 10 20 30 9\n1 0 0 0 1 0 0 0 0 9\n0 1 0 0 0 1 0 0 0 9\n", true, P(10, 20, 30), P(0.5, 0, 0)},
        {"no sphere positions", "property float x\nproperty float y\nproperty float z\n", "0 0 0\n1 0 0\n0 1 0\n", false,
         P(), P()},
    };
    testutil::TempDir dir;
    for (const auto& c : cases)
    {
        const std::string name = dir / "in.ply";
        testutil::WriteFile(name, "ply\nformat ascii 1.0\nelement vertex 3\n" + c.header + faces + c.rows +
                                      "3 0 1 2\n3 0 2 1\n");
        Mesh m;
        std::vector<P> positions, colours;
        EXPECT_EQ(m.Read(name, positions, colours), c.hasColours) << c.name;
        ASSERT_EQ(colours.size(), 3u) << c.name;
        EXPECT_EQ(colours[0], c.colour0) << c.name;
        EXPECT_EQ(m.vertices[0], c.sphere0) << c.name;
        EXPECT_EQ(positions[1], P(1, 0, 0)) << c.name;
        EXPECT_EQ(m.weights, std::vector<double>({0.5, 0.5})) << c.name;
    }
}

TEST(SphericalMeshDeathTest, UnusableInputAndBadWritesAreFatal)
{
    // In this style the child process runs the test again from its start, so the files below are
    // also created there. The patterns match the folder with .* and name just the file.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testutil::TempDir dir;
    const std::string head = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                             "property float z\n";
    // Index 3 is the first one past the end, as three vertices allow 0 to 2.
    testutil::WriteFile(dir / "index.ply",
                        head + "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n");
    testutil::WriteFile(dir / "negative.ply",
                        head + "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n");
    testutil::WriteFile(dir / "nofaces.ply", head + "end_header\n0 0 0\n1 0 0\n0 1 0\n");
    // This file has no faces either, but the message expected for it is the one about vertices.
    testutil::WriteFile(dir / "novertices.ply", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nend_header\n");
    testutil::WriteFile(dir / "notply.ply", "hello\n");
    const struct
    {
        std::string file, message;
    } cases[] = {
        {dir / "missing.ply", "\\[ERROR\\] Failed to read spherical mesh: .*missing.ply"},
        {dir / "notply.ply", "\\[ERROR\\] Failed to read spherical mesh: .*notply.ply"},
        {dir / "index.ply", "\\[ERROR\\] Spherical mesh .*index.ply: polygon 0 refers to vertex 3, but the file has 3 vertices"},
        {dir / "negative.ply", "\\[ERROR\\] Spherical mesh .*negative.ply: polygon 0 refers to vertex -1"},
        {dir / "nofaces.ply", "\\[ERROR\\] Spherical mesh has no polygons: .*nofaces.ply"},
        {dir / "novertices.ply", "\\[ERROR\\] Spherical mesh has no vertices: .*novertices.ply"},
    };
    for (const auto& c : cases)
    {
        Mesh m;
        std::vector<P> positions, colours;
        // The exit happens in the child process, so the loop goes on to the next case here.
        EXPECT_EXIT(m.Read(c.file, positions, colours), testing::ExitedWithCode(1), c.message);
    }

    const Tetrahedron t;
    // One entry short of the four vertices. It stands in for either list, since positions and
    // colours have the same type.
    std::vector<P> short3(t.positions.begin(), t.positions.end() - 1);
    EXPECT_EXIT(t.mesh.Write(dir / "w.ply", short3, t.colours), testing::ExitedWithCode(1),
                "\\[ERROR\\] Cannot write spherical mesh .*w.ply: 3 surface positions for 4 vertices");
    // The positions have the right count here, so the message must come from the check on the
    // colours.
    EXPECT_EXIT(t.mesh.Write(dir / "w.ply", t.positions, short3), testing::ExitedWithCode(1),
                "\\[ERROR\\] Cannot write spherical mesh .*w.ply: 3 colours for 4 vertices");
    EXPECT_EXIT(t.mesh.Write(dir / "w.ply", short3), testing::ExitedWithCode(1), "3 surface positions for 4 vertices");
    EXPECT_FALSE(testutil::FileExists(dir / "w.ply"));
    // The counts match, so the write gets as far as creating the file and fails on the missing
    // folder.
    EXPECT_EXIT(t.mesh.Write(dir / "no/such/dir/w.ply", t.positions), testing::ExitedWithCode(1),
                "\\[ERROR\\] Failed to write spherical mesh: .*w.ply");
}
