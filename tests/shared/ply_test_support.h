// Shared pieces of the PLY tests: a vertex record with its table, and a reader
// that turns the library's fatal exits into exceptions so a test can look at the
// status and message in-process (and ASan can check that nothing leaks).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/PolygonMesh.h"
#include "support/TestUtil.h"

namespace plytest
{
struct Vertex
{
    float x, y, z;
    float red, green, blue;
    double px, py, pz;
    int alpha;  // a property no test file has
};

inline const ply_property kTable[] = {
    {"x", PLY_FLOAT, PLY_FLOAT, (int)offsetof(Vertex, x), 0, 0, 0, 0},
    {"y", PLY_FLOAT, PLY_FLOAT, (int)offsetof(Vertex, y), 0, 0, 0, 0},
    {"z", PLY_FLOAT, PLY_FLOAT, (int)offsetof(Vertex, z), 0, 0, 0, 0},
    {"red", PLY_UCHAR, PLY_FLOAT, (int)offsetof(Vertex, red), 0, 0, 0, 0},
    {"green", PLY_UCHAR, PLY_FLOAT, (int)offsetof(Vertex, green), 0, 0, 0, 0},
    {"blue", PLY_UCHAR, PLY_FLOAT, (int)offsetof(Vertex, blue), 0, 0, 0, 0},
    {"px", PLY_DOUBLE, PLY_DOUBLE, (int)offsetof(Vertex, px), 0, 0, 0, 0},
    {"py", PLY_DOUBLE, PLY_DOUBLE, (int)offsetof(Vertex, py), 0, 0, 0, 0},
    {"pz", PLY_DOUBLE, PLY_DOUBLE, (int)offsetof(Vertex, pz), 0, 0, 0, 0},
    {"alpha", PLY_UCHAR, PLY_INT, (int)offsetof(Vertex, alpha), 0, 0, 0, 0},
};
const int kTableSize = (int)(sizeof(kTable) / sizeof(kTable[0]));

struct PlyExit
{
    int status;
};

inline void ThrowOnFatal(int status) { throw PlyExit{status}; }

struct ReadResult
{
    int result = -1;     // ReadPolygonMesh's result; -1 when the library ended the read
    int status = 0;      // the library's exit status when it ended the read
    bool exited = false;
    std::string err;
    std::vector<Vertex> vertices;
    std::vector<std::vector<int>> polygons;
    bool flags[kTableSize] = {};
    int fileType = 0;
};

// Reads path with the table above; a fatal condition comes back as status.
inline ReadResult Read(const std::string& path, const ply_property* table = kTable, int tableSize = kTableSize)
{
    ReadResult r;
    ply_set_fatal_handler(ThrowOnFatal);
    testing::internal::CaptureStderr();
    try
    {
        r.result = ReadPolygonMesh(path.c_str(), r.vertices, r.polygons, table, tableSize, r.flags, r.fileType);
    }
    catch (const PlyExit& e)
    {
        r.exited = true;
        r.status = e.status;
    }
    r.err = testing::internal::GetCapturedStderr();
    ply_set_fatal_handler(nullptr);
    return r;
}

inline ReadResult ReadText(const testutil::TempDir& dir, const std::string& text, const std::string& name = "m.ply")
{
    testutil::WriteFile(dir / name, text);
    return Read(dir / name);
}
}  // namespace plytest
