// Writing PLY polygon meshes: byte-for-byte against golden bytes from an
// independent Python writer, read back by meshio, round trips through the other
// encodings, and checked writes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "ply_sphere_vertex.h"
#include "ply_test_support.h"
#include "shared/PolygonMesh.h"
#include "support/TestUtil.h"

using testutil::TempDir;

namespace
{
using plytest::SphereVertex;
const ply_property* const kWriteTable = plytest::kSphereTable;
const int kWriteTableSize = plytest::kSphereTableSize;

// Must match small() in ply_golden.py.
void SmallMesh(std::vector<SphereVertex>& v, std::vector<std::vector<int>>& p)
{
    v = {
        {1, 0, 0, 0, 128, 255, 0.1, 1.0 / 3.0, -0.0},
        {-1, 0, 0, 300, -5, 254.9f, 1e-300, -2.5, 7.0},
        {0, 1, 0, 12.7f, 0.2f, 255.5f, 0.5, 0.25, 0.125},
        {0, -1, 0, 1, 2, 3, -1.0, 2.0, -3.0},
        {0, 0, 1, 100, 100, 100, M_PI, M_E, 1.0},
        {0, 0, -1, 255, 255, 255, 0.0, 0.0, -1.0},
    };
    p = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}, {}, {0, 1, 2, 3, 4, 5, 0}};
}

// Must match large() in ply_golden.py.
void LargeMesh(int n, std::vector<SphereVertex>& v, std::vector<std::vector<int>>& p)
{
    v.resize(n);
    p.resize(n);
    for (int i = 0; i < n; i++)
    {
        v[i] = {(float)(i / 2.0), (float)(i % 7 - 3), (float)(i / 1024.0), (float)(i % 256), (float)(255 - i % 256), 7.0f,
                (double)i, -i / 4.0, 1.0 / (i + 1)};
        p[i] = {i, (i + 1) % n, (i + 2) % n};
    }
}

std::string Golden(const TempDir& dir, const std::vector<std::string>& args)
{
    std::string path = dir / "golden.ply";
    std::vector<std::string> a = args;
    a.push_back(path);
    testutil::CommandResult r = testutil::RunPython("shared/ply_golden.py", a);
    EXPECT_EQ(r.status, 0) << r.err;
    return testutil::ReadFile(path);
}

// The first differing byte, for a readable failure.
std::string FirstDifference(const std::string& a, const std::string& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return "bytes differ at offset " + std::to_string(i);
    return a.size() == b.size() ? "" : "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}
}  // namespace

TEST(PlyWrite, GoldenBytes)
{
    TempDir dir;
    std::vector<SphereVertex> v;
    std::vector<std::vector<int>> p;

    SmallMesh(v, p);  // colours out of range clamp; an empty polygon; a 7-gon after triangles
    ASSERT_EQ(WritePolygonMesh((dir / "small").c_str(), v, p, kWriteTable, kWriteTableSize, PLY_BINARY_NATIVE), 1);
    std::string got = testutil::ReadFile(dir / "small.ply");  // ".ply" appended
    std::string want = Golden(dir, {"small"});
    EXPECT_EQ(FirstDifference(got, want), "");

    // Larger than the library's block buffer, so blocks are flushed mid-element.
    LargeMesh(120000, v, p);
    ASSERT_EQ(WritePolygonMesh((dir / "large.ply").c_str(), v, p, kWriteTable, kWriteTableSize), 1);
    EXPECT_EQ(FirstDifference(testutil::ReadFile(dir / "large.ply"), Golden(dir, {"large", "120000"})), "");
    // ... and the golden bytes read back across block boundaries too.
    {
        std::vector<SphereVertex> back;
        std::vector<std::vector<int>> polygons;
        ASSERT_EQ(ReadPolygonMesh((dir / "golden.ply").c_str(), back, polygons, kWriteTable, kWriteTableSize), 1);
        ASSERT_EQ(back.size(), v.size());
        for (size_t i = 0; i < v.size(); i++)
            ASSERT_TRUE(back[i].x == v[i].x && back[i].y == v[i].y && back[i].z == v[i].z && back[i].red == v[i].red &&
                        back[i].green == v[i].green && back[i].blue == v[i].blue && back[i].px == v[i].px &&
                        back[i].py == v[i].py && back[i].pz == v[i].pz)
                << i;
        EXPECT_EQ(polygons, p);
    }

    v.clear();
    p.clear();
    ASSERT_EQ(WritePolygonMesh((dir / "empty.ply").c_str(), v, p, kWriteTable, kWriteTableSize), 1);
    EXPECT_EQ(FirstDifference(testutil::ReadFile(dir / "empty.ply"), Golden(dir, {"empty"})), "");
}

// meshio, an independent reader, sees the same vertices, colours and faces.
TEST(PlyWrite, MeshioReadsWrittenFile)
{
    TempDir dir;
    std::vector<SphereVertex> v;
    std::vector<std::vector<int>> p;
    SmallMesh(v, p);
    p.resize(8);  // triangles only, one cell block
    ASSERT_EQ(WritePolygonMesh((dir / "m.ply").c_str(), v, p, kWriteTable, kWriteTableSize), 1);
    testutil::CommandResult r = testutil::RunPython("shared/ply_meshio_read.py", {dir / "m.ply"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string tag;
    size_t vi = 0, fi = 0;
    while (in >> tag)
    {
        if (tag == "v")
        {
            double x[9];
            for (double& d : x) in >> d;
            ASSERT_LT(vi, v.size());
            const SphereVertex& e = v[vi++];
            EXPECT_EQ(x[0], e.x);
            EXPECT_EQ(x[1], e.y);
            EXPECT_EQ(x[2], e.z);
            EXPECT_EQ(x[3], e.px);
            EXPECT_EQ(x[4], e.py);
            EXPECT_EQ(x[5], e.pz);
            const float colours[3] = {e.red, e.green, e.blue};
            for (int k = 0; k < 3; k++) EXPECT_EQ(x[6 + k], std::min(255.0, std::max(0.0, std::trunc((double)colours[k]))));
        }
        else
        {
            std::vector<int> face(3);
            for (int& i : face) in >> i;
            ASSERT_LT(fi, p.size());
            EXPECT_EQ(face, p[fi++]);
        }
    }
    EXPECT_EQ(vi, v.size());
    EXPECT_EQ(fi, p.size());
}

// Written in ascii and big-endian too, every encoding reads back to the same records.
TEST(PlyWrite, RoundTripThroughEveryEncoding)
{
    TempDir dir;
    std::vector<SphereVertex> v;
    std::vector<std::vector<int>> p;
    SmallMesh(v, p);
    for (SphereVertex& s : v)  // colours that survive the byte
        s.red = std::floor(std::min(255.f, std::max(0.f, s.red))), s.green = std::floor(std::min(255.f, std::max(0.f, s.green))),
        s.blue = std::floor(std::min(255.f, std::max(0.f, s.blue)));
    for (int format : {PLY_ASCII, PLY_BINARY_BE, PLY_BINARY_LE})
    {
        SCOPED_TRACE(format);
        std::string path = dir / ("m" + std::to_string(format) + ".ply");
        ASSERT_EQ(WritePolygonMesh(path.c_str(), v, p, kWriteTable, kWriteTableSize, format), 1);
        std::vector<SphereVertex> back;
        std::vector<std::vector<int>> polygons;
        bool flags[kWriteTableSize];
        int fileType = 0;
        ASSERT_EQ(ReadPolygonMesh(path.c_str(), back, polygons, kWriteTable, kWriteTableSize, flags, fileType), 1);
        EXPECT_EQ(fileType, format);
        ASSERT_EQ(back.size(), v.size());
        for (size_t i = 0; i < v.size(); i++)
        {
            EXPECT_EQ(back[i].x, v[i].x);
            EXPECT_EQ(back[i].y, v[i].y);
            EXPECT_EQ(back[i].z, v[i].z);
            EXPECT_EQ(back[i].red, v[i].red);
            EXPECT_EQ(back[i].green, v[i].green);
            EXPECT_EQ(back[i].blue, v[i].blue);
            // bit for bit, the sign of -0.0 included
            EXPECT_EQ(memcmp(&back[i].px, &v[i].px, 3 * sizeof(double)), 0) << i;
        }
        EXPECT_EQ(polygons, p);
    }
}

TEST(PlyWrite, CreationFailureReturnsZeroSilently)
{
    TempDir dir;
    std::vector<SphereVertex> v(1);
    std::vector<std::vector<int>> p;
    testing::internal::CaptureStderr();
    EXPECT_EQ(WritePolygonMesh((dir / "no/such/dir/m.ply").c_str(), v, p, kWriteTable, kWriteTableSize), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A failed write (here past the file size limit) is fatal with the library's message and
// status 1, and leaves the folder as it was: an existing file survives, no partial file.
TEST(PlyWriteDeathTest, FailedWriteIsFatalAndLeavesTheExistingFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string path = dir / "full.ply";
    testutil::WriteFile(path, "previous");
    auto write = [&](int n) {
        std::vector<SphereVertex> v;
        std::vector<std::vector<int>> p;
        LargeMesh(n, v, p);
        testutil::FileSizeLimit limit(256);
        WritePolygonMesh(path.c_str(), v, p, kWriteTable, kWriteTableSize);
        exit(0);
    };
    // Small enough to sit in the buffer until the close, and large enough to flush midway.
    for (int n : {10, 100000})
    {
        EXPECT_EXIT(write(n), testing::ExitedWithCode(1), "PLY ERROR: fwrite\\(\\) failed -- aborting.");
        EXPECT_EQ(testutil::ReadFile(path), "previous") << n;
        EXPECT_EQ(testutil::FolderEntries(dir.path()), std::vector<std::string>{"full.ply"}) << n;
    }
}

// The explained form never ends the process: it gives the status a batch run ends with and
// the path actually used with the reason, and puts back the fatal handler it found.
TEST(PlyWrite, ExplainedFailuresNameThePathAndTheReason)
{
    TempDir dir;
    std::vector<SphereVertex> v;
    std::vector<std::vector<int>> p;
    LargeMesh(100, v, p);
    testutil::WriteFile(dir / "m.ply", "previous");
    struct Case
    {
        std::string name, failure, err;
        bool limited;
    };
    const Case cases[] = {
        {dir / "m", dir / "m.ply: File too large", "PLY ERROR: fwrite() failed -- aborting.\n", true},
        {dir / "no/such/m.PLY", dir / "no/such/m.PLY.ply: No such file or directory", "", false},
    };
    for (const Case& c : cases)
    {
        std::string failure;
        testing::internal::CaptureStderr();
        int status;
        {
            testutil::FileSizeLimit limit(c.limited ? 1024 : RLIM_INFINITY);
            status = WritePolygonMeshExplained(c.name.c_str(), v, p, kWriteTable, kWriteTableSize, failure);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(ply_set_fatal_handler(nullptr), nullptr);
        EXPECT_EQ(testutil::ReadFile(dir / "m.ply"), "previous");
        EXPECT_EQ(testutil::FolderEntries(dir.path()), std::vector<std::string>{"m.ply"});
    }
    std::string failure;
    EXPECT_EQ(WritePolygonMeshExplained((dir / "m").c_str(), v, p, kWriteTable, kWriteTableSize, failure), 0);
    EXPECT_EQ(testutil::ReadFile(dir / "m.ply").substr(0, 4), "ply\n");
}

// Type codes outside the 16 in a write table end the process with the library's messages.
TEST(PlyWriteDeathTest, BadTypeCodesAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string path = dir / "bad.ply";
    auto write = [&](int fileType, int memoryType) {
        ply_property table[] = {{"x", fileType, memoryType, (int)offsetof(SphereVertex, x), 0, 0, 0, 0}};
        std::vector<SphereVertex> v(1);
        std::vector<std::vector<int>> p;
        WritePolygonMesh(path.c_str(), v, p, table, 1);
        exit(0);
    };
    EXPECT_EXIT(write(99, PLY_FLOAT), testing::ExitedWithCode(255), "write_scalar_type: bad data code = 99");
    EXPECT_EXIT(write(PLY_FLOAT, 0), testing::ExitedWithCode(255), "get_stored_item: bad type = 0");
}
