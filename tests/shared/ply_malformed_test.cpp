// Malformed PLY files: each is refused with a clear message and the library's
// status, never a crash, a hang or a huge allocation.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ply_test_support.h"
#include "shared/PolygonMesh.h"
#include "support/TestUtil.h"

using testutil::TempDir;

namespace
{
// Keeps the length explicit so zero bytes survive: 3 as an Int32 is 03 00 00 00, which a C string
// would cut after the first byte.
std::string Bytes(const void* p, size_t n) { return std::string((const char*)p, n); }
std::string Int32(int32_t v) { return Bytes(&v, 4); }  // the test machine is little-endian, as the files
std::string Float32(float v) { return Bytes(&v, 4); }

const std::string kAscii = "ply\nformat ascii 1.0\n";
const std::string kBinary = "ply\nformat binary_little_endian 1.0\n";
const std::string kXYZ = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
const std::string kFace = "element face 1\nproperty list int int vertex_indices\n";
const std::string kVertexLines = "0 0 0\n1 0 0\n0 1 0\n";
std::string BinaryVertices()
{
    // Ones at i = 0, 4 and 8 give the vertices (1,0,0), (0,1,0) and (0,0,1): nine floats, 36
    // bytes.
    std::string s;
    for (int i = 0; i < 9; i++) s += Float32((float)(i % 4 == 0));
    return s;
}

// The 100-byte file that claims 2^31 vertices.
std::string HugeVertexCount()
{
    // The header must stay below 100 bytes, or the unsigned subtraction below wraps. It takes 90,
    // so 10 zero bytes follow, room for two of the 2147483648 floats claimed.
    std::string header = kBinary + "element vertex 2147483648\nproperty float x\nend_header\n";
    return header + std::string(100 - header.size(), '\0');
}

enum Outcome
{
    kRejected,  // ReadPolygonMesh returns 0 (the caller reports the file)
    kFatal,     // the library ends the process with its status
};

struct Case
{
    const char* what;
    std::string bytes;
    Outcome outcome;
    // Compared for kFatal only.
    int status;
    std::string message;
};

std::vector<Case> Cases()
{
    // Claims two faces but holds one: a count of 3 and its indices, then 01 00, half of the second
    // face's four-byte count. The length 2 keeps the literal's zero byte.
    const std::string trunc = kBinary + kXYZ + "element face 2\nproperty list int int vertex_indices\nend_header\n" +
                              BinaryVertices() + Int32(3) + Int32(0) + Int32(1) + Int32(2) + std::string("\x01\x00", 2);
    return {
        {"negative element count", kAscii + "element vertex -5\nproperty float x\nend_header\n", kRejected, 0,
         "ply_parse_header: negative instance count -5 of element 'vertex'\n"},
        // Counts the rest of the file cannot hold end as reading would (a short binary
        // read, the end of an ascii file), but before anything is allocated for them.
        {"2^31 vertices in a 100-byte file", HugeVertexCount(), kFatal, 1, "PLY ERROR: fread() failed -- aborting.\n"},
        {"huge ascii element count", kAscii + "element vertex 1000000\nproperty float x\nend_header\n1\n2\n", kFatal, -1,
         "ply_get_element: unexpected end of file\n"},
        {"huge count of an element without properties", kBinary + "element junk 2000000000\nend_header\n", kFatal, -1,
         "ply_get_element: element 'junk' claims 2000000000 instances, more than the 0 bytes left in the file hold\n"},
        {"header ending at the end of the file", kAscii + kXYZ, kFatal, -1, "ply_get_element: unexpected end of file\n"},
        {"binary header ending at the end of the file", kBinary + kXYZ, kFatal, 1,
         "PLY ERROR: fread() failed -- aborting.\n"},
        {"negative binary list count", kBinary + kXYZ + kFace + "end_header\n" + BinaryVertices() + Int32(-1), kFatal, -1,
         "ply_get_element: negative list count -1 of property 'vertex_indices'\n"},
        {"negative ascii list count", kAscii + kXYZ + kFace + "end_header\n" + kVertexLines + "-3 0 1 2\n", kFatal, -1,
         "ply_get_element: negative list count -3 of property 'vertex_indices'\n"},
        {"huge binary list count", kBinary + kXYZ + kFace + "end_header\n" + BinaryVertices() + Int32(1 << 30) + Int32(0),
         kFatal, 1, "PLY ERROR: fread() failed -- aborting.\n"},
        {"huge ascii list count", kAscii + kXYZ + kFace + "end_header\n" + kVertexLines + "1000000 0 1 2\n", kFatal, -1,
         "ply_get_element: too few values on line 13 for element 'face'\n"},
        {"scalar where a list is expected", kAscii + kXYZ + "element face 1\nproperty int vertex_indices\nend_header\n" +
                                                kVertexLines + "7\n",
         kFatal, -1, "ply_select_property: property 'vertex_indices' of element 'face' is a scalar in the file but a list in memory\n"},
        {"list where a scalar is expected", kAscii + "element vertex 1\nproperty list uchar float x\nend_header\n2 1 1\n",
         kFatal, -1, "ply_select_property: property 'x' of element 'vertex' is a list in the file but a scalar in memory\n"},
        {"short ascii line", kAscii + kXYZ + "end_header\n0.0 0 0\n1 0\n0 1 0\n", kFatal, -1,
         "ply_get_element: too few values on line 9 for element 'vertex'\n"},
        {"blank ascii line", kAscii + kXYZ + "end_header\n0 0 0\n\n0 1 0\n1 1 1\n", kFatal, -1,
         "ply_get_element: too few values on line 9 for element 'vertex'\n"},
        {"ascii file ending early", kAscii + kXYZ + "end_header\n0.000000 0 0\n1.0000000 0 0\n", kFatal, -1,
         "ply_get_element: unexpected end of file\n"},
        {"no format line", "ply\nelement vertex 1\nproperty float x\nend_header\n1\n", kRejected, 0,
         "ply_parse_header: no format line in the header\n"},
        {"element line with too few words", kAscii + "element vertex\nend_header\n", kRejected, 0,
         "ply_parse_header: too few words in element line: element vertex\n"},
        {"property line with too few words", kAscii + "element vertex 1\nproperty float\nend_header\n1\n", kRejected, 0,
         "ply_parse_header: too few words in property line: property float\n"},
        {"list property line with too few words", kAscii + "element face 1\nproperty list uchar int\nend_header\n", kRejected,
         0, "ply_parse_header: too few words in property line: property list uchar int\n"},
        {"property before any element", kAscii + "property float x\nelement vertex 1\nend_header\n1\n", kRejected, 0,
         "ply_parse_header: property line before any element line: property float x\n"},
        {"unknown type name", kAscii + "element vertex 1\nproperty real x\nend_header\n1\n", kRejected, 0,
         "ply_parse_header: unknown type name 'real' of property 'x'\n"},
        {"unknown list count type", kAscii + "element face 1\nproperty list byte int vertex_indices\nend_header\n", kRejected,
         0, "ply_parse_header: unknown type name 'byte' of property 'vertex_indices'\n"},
        {"truncated binary vertices", kBinary + kXYZ + "end_header\n" + BinaryVertices().substr(0, 30), kFatal, 1,
         "PLY ERROR: fread() failed -- aborting.\n"},
        {"truncated binary faces", trunc, kFatal, 1, "PLY ERROR: fread() failed -- aborting.\n"},
    };
}

// The process's peak resident size, in kilobytes on Linux. A peak never falls, so a buffer touched
// and freed again between two calls can still show in their difference.
long MaxRssKb()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
}  // namespace

// Runs the fatal rows in this process as well: ReadText hands back an exit as exited and status
// instead of ending the test, so the loop goes on to the next row.
TEST(PlyMalformed, Table)
{
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        long before = MaxRssKb();
        plytest::ReadResult r = plytest::ReadText(dir, c.bytes);
        // No case may allocate for what the file claims (a few MB of slack for the test itself).
        EXPECT_LT(MaxRssKb() - before, 64 * 1024);
        EXPECT_EQ(r.err, c.message);
        if (c.outcome == kRejected)
        {
            EXPECT_FALSE(r.exited);
            EXPECT_EQ(r.result, 0);
        }
        else
        {
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(r.status, c.status);
        }
    }
}

// The statuses are real process exits: -1 (seen as 255) and 1.
TEST(PlyMalformedDeathTest, LibraryStatusesEndTheProcess)
{
    // The threadsafe style starts the test program afresh for each EXPECT_EXIT, and the child runs
    // this body again up to that statement, writing its own files on the way.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string huge = dir / "huge.ply", truncated = dir / "truncated.ply", early = dir / "early.ply";
    testutil::WriteFile(huge, HugeVertexCount());
    for (const Case& c : Cases())
    {
        // The rows are found by their description. If none matches, the file is not written, the
        // read returns instead of exiting and the death test fails.
        if (!strcmp(c.what, "truncated binary faces")) testutil::WriteFile(truncated, c.bytes);
        if (!strcmp(c.what, "ascii file ending early")) testutil::WriteFile(early, c.bytes);
    }
    // Calls the library directly, without ReadText, so its exit really ends the child. The result
    // is dropped: returning at all is the failure.
    auto read = [](const std::string& path) {
        std::vector<plytest::Vertex> v;
        std::vector<std::vector<int>> p;
        ReadPolygonMesh(path.c_str(), v, p, plytest::kTable, plytest::kTableSize);
    };
    // The text is a regular expression, so the parentheses of fread() are escaped.
    EXPECT_EXIT(read(huge), testing::ExitedWithCode(1), "PLY ERROR: fread\\(\\) failed -- aborting.");
    EXPECT_EXIT(read(truncated), testing::ExitedWithCode(1), "PLY ERROR: fread\\(\\) failed -- aborting.");
    EXPECT_EXIT(read(early), testing::ExitedWithCode(255), "ply_get_element: unexpected end of file");
}

// The file's indices are kept as read; readers refuse those outside [0, vertex count).
TEST(PlyMalformed, IndicesOutsideTheVertexRange)
{
    // With three vertices the valid indices are 0 to 2. The rows try the vertex count itself, a
    // negative index and the largest int. Positions count from 0 and skip the leading list length,
    // so the 3 in "3 2 3 0" on the second face line is polygon 1, corner 1.
    const struct
    {
        const char* faces;
        bool valid;
        size_t polygon, corner;
    } cases[] = {
        {"3 0 1 2\n3 2 1 0\n", true, 0, 0},
        {"3 0 1 2\n3 2 3 0\n", false, 1, 1},
        {"3 0 1 2\n3 -1 1 0\n", false, 1, 0},
        {"4 0 1 2 2147483647\n3 0 1 2\n", false, 0, 3},
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        plytest::ReadResult r = plytest::ReadText(
            dir, kAscii + kXYZ + "element face 2\nproperty list uchar int vertex_indices\nend_header\n" + kVertexLines +
                     c.faces);
        ASSERT_EQ(r.result, 1) << r.err;
        // 99 is no expected position, so a match shows that the function wrote both outputs.
        size_t polygon = 99, corner = 99;
        EXPECT_EQ(PolygonIndicesValid(r.polygons, r.vertices.size(), &polygon, &corner), c.valid) << c.faces;
        if (!c.valid)
        {
            EXPECT_EQ(polygon, c.polygon) << c.faces;
            EXPECT_EQ(corner, c.corner) << c.faces;
        }
    }
    // No polygons are valid even without vertices, while index 0 already lies outside an empty
    // range. The position outputs may be left out.
    EXPECT_TRUE(PolygonIndicesValid({}, 0));
    EXPECT_FALSE(PolygonIndicesValid({{0}}, 0));
}
