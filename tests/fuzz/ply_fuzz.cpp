// libFuzzer target: any bytes as a PLY file through ReadPolygonMesh. A file the
// reader accepts is written back and read again, and must come back the same.
// The library's fatal exits are turned into exceptions, so a malformed file ends
// one input, not the fuzzer; everything else (crashes, leaks, huge allocations,
// undefined behaviour) is a finding.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shared/PolygonMesh.h"

namespace
{
struct Vertex
{
    float x, y, z;
    float red, green, blue;
    double px, py, pz;
};

const ply_property kTable[] = {
    {"x", PLY_FLOAT, PLY_FLOAT, (int)offsetof(Vertex, x), 0, 0, 0, 0},
    {"y", PLY_FLOAT, PLY_FLOAT, (int)offsetof(Vertex, y), 0, 0, 0, 0},
    {"z", PLY_FLOAT, PLY_FLOAT, (int)offsetof(Vertex, z), 0, 0, 0, 0},
    {"px", PLY_DOUBLE, PLY_DOUBLE, (int)offsetof(Vertex, px), 0, 0, 0, 0},
    {"py", PLY_DOUBLE, PLY_DOUBLE, (int)offsetof(Vertex, py), 0, 0, 0, 0},
    {"pz", PLY_DOUBLE, PLY_DOUBLE, (int)offsetof(Vertex, pz), 0, 0, 0, 0},
    {"red", PLY_UCHAR, PLY_FLOAT, (int)offsetof(Vertex, red), 0, 0, 0, 0},
    {"green", PLY_UCHAR, PLY_FLOAT, (int)offsetof(Vertex, green), 0, 0, 0, 0},
    {"blue", PLY_UCHAR, PLY_FLOAT, (int)offsetof(Vertex, blue), 0, 0, 0, 0},
    {"diffuse_red", PLY_UCHAR, PLY_FLOAT, (int)offsetof(Vertex, red), 0, 0, 0, 0},
};
const int kTableSize = (int)(sizeof(kTable) / sizeof(kTable[0]));

struct Fatal
{
    int status;
};
void ThrowOnFatal(int status) { throw Fatal{status}; }

std::string TempPath(const char* what)
{
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/ply_fuzz." + std::to_string(getpid()) + "." + what + ".ply";
}

template <class T>
bool Same(T a, T b)
{
    return a == b || (a != a && b != b);
}

bool SameVertex(const Vertex& a, const Vertex& b)
{
    return Same(a.x, b.x) && Same(a.y, b.y) && Same(a.z, b.z) && Same(a.red, b.red) && Same(a.green, b.green) &&
           Same(a.blue, b.blue) && Same(a.px, b.px) && Same(a.py, b.py) && Same(a.pz, b.pz);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ply_set_fatal_handler(ThrowOnFatal);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string input = TempPath("in"), output = TempPath("out");
    FILE* f = fopen(input.c_str(), "wb");
    if (!f) return 0;
    if (size) fwrite(data, 1, size, f);
    fclose(f);

    std::vector<Vertex> vertices;
    std::vector<std::vector<int>> polygons;
    bool flags[kTableSize];
    int fileType = 0;
    int result = 0;
    try
    {
        result = ReadPolygonMesh(input.c_str(), vertices, polygons, kTable, kTableSize, flags, fileType);
    }
    catch (const Fatal&)
    {
        return 0;
    }
    if (!result || !PolygonIndicesValid(polygons, vertices.size())) return 0;

    // Round trip: what was read writes and reads back bit for bit (colours clamp
    // to bytes on the way out, so they are compared as written).
    for (Vertex& v : vertices)
        for (float* c : {&v.red, &v.green, &v.blue})
            *c = *c != *c ? 0.f : *c < 0 ? 0.f : *c > 255 ? 255.f : (float)(int)*c;
    if (!WritePolygonMesh(output.c_str(), vertices, polygons, kTable, 9)) return 0;
    std::vector<Vertex> back;
    std::vector<std::vector<int>> backPolygons;
    try
    {
        result = ReadPolygonMesh(output.c_str(), back, backPolygons, kTable, 9);
    }
    catch (const Fatal&)
    {
        __builtin_trap();  // a file the writer made must read
    }
    if (!result || back.size() != vertices.size() || backPolygons != polygons) __builtin_trap();
    for (size_t i = 0; i < back.size(); i++)
        if (!SameVertex(back[i], vertices[i])) __builtin_trap();
    return 0;
}
