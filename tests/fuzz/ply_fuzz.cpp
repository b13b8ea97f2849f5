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
#include <iterator>
#include <string>
#include <vector>

#include "../shared/ply_sphere_vertex.h"
#include "shared/PolygonMesh.h"

namespace
{
using Vertex = plytest::SphereVertex;

// The written table, then the other red name: a file may use either.
const std::vector<ply_property> kTable = [] {
    std::vector<ply_property> t(std::begin(plytest::kSphereTable), std::end(plytest::kSphereTable));
    t.push_back(plytest::kSphereDiffuseRed);
    return t;
}();
const int kTableSize = plytest::kSphereTableSize + 1;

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
        result = ReadPolygonMesh(input.c_str(), vertices, polygons, kTable.data(), kTableSize, flags, fileType);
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
    if (!WritePolygonMesh(output.c_str(), vertices, polygons, plytest::kSphereTable, plytest::kSphereTableSize)) return 0;
    std::vector<Vertex> back;
    std::vector<std::vector<int>> backPolygons;
    try
    {
        result = ReadPolygonMesh(output.c_str(), back, backPolygons, plytest::kSphereTable, plytest::kSphereTableSize);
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
