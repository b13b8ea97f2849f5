// PLY reading and writing throughput on a generated 1M-vertex, 2M-triangle torus
// in the spherical mesh layout (float x y z, double px py pz, uchar colours),
// each encoding beside a plain sequential read of the same file.
//
//   bench_ply_io [grid side, default 1000] [repetitions, default 3]

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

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
};
const int kTableSize = (int)(sizeof(kTable) / sizeof(kTable[0]));

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long long FileSize(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    long long n = ftell(f);
    fclose(f);
    return n;
}

// Reads the file front to back in 1 MiB blocks, touching every byte.
double PlainRead(const std::string& path, unsigned& checksum)
{
    std::vector<unsigned char> block(1 << 20);
    double t = Now();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    size_t n;
    unsigned sum = 0;
    while ((n = fread(block.data(), 1, block.size(), f)) > 0)
        for (size_t i = 0; i < n; i += 64) sum += block[i];
    fclose(f);
    checksum += sum;
    return Now() - t;
}
}  // namespace

int main(int argc, char** argv)
{
    int side = argc > 1 ? atoi(argv[1]) : 1000;
    int reps = argc > 2 ? atoi(argv[2]) : 3;
    if (side < 3) side = 3;
    if (reps < 1) reps = 1;

    // A side x side torus grid: side^2 vertices, 2 side^2 triangles.
    std::vector<Vertex> vertices((size_t)side * side);
    std::vector<std::vector<int>> triangles;
    triangles.reserve(2 * (size_t)side * side);
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < side; i++)
        for (int j = 0; j < side; j++)
        {
            double u = 2 * pi * i / side, v = 2 * pi * j / side;
            Vertex& p = vertices[(size_t)i * side + j];
            p.x = (float)((2 + std::cos(v)) * std::cos(u));
            p.y = (float)((2 + std::cos(v)) * std::sin(u));
            p.z = (float)std::sin(v);
            double r = std::sqrt((double)p.x * p.x + (double)p.y * p.y + (double)p.z * p.z);
            p.px = p.x / r, p.py = p.y / r, p.pz = p.z / r;
            p.red = (float)(i % 256), p.green = (float)(j % 256), p.blue = 128;
            int a = i * side + j, b = ((i + 1) % side) * side + j, c = ((i + 1) % side) * side + (j + 1) % side,
                d = i * side + (j + 1) % side;
            triangles.push_back({a, b, c});
            triangles.push_back({a, c, d});
        }

    std::string dir = "/tmp/bench_ply_io." + std::to_string(getpid());
    std::string mk = "mkdir -p " + dir;
    if (std::system(mk.c_str()) != 0) return 1;

    printf("PLY I/O: %zu vertices, %zu triangles, best of %d\n", vertices.size(), triangles.size(), reps);
    printf("%-22s %10s %12s %12s %12s %11s %11s\n", "encoding", "file MB", "write MB/s", "read MB/s",
           "plain MB/s", "read/plain", "write/plain");
    const char* names[] = {"", "ascii", "binary_big_endian", "binary_little_endian"};
    unsigned checksum = 0;
    bool ok = true;
    for (int format = 1; format <= 3; format++)
    {
        std::string path = dir + "/mesh" + std::to_string(format) + ".ply";
        double write = 1e30, read = 1e30, plain = 1e30;
        for (int r = 0; r < reps; r++)
        {
            double t = Now();
            if (!WritePolygonMesh(path.c_str(), vertices, triangles, kTable, kTableSize, format)) return 1;
            write = std::min(write, Now() - t);

            std::vector<Vertex> inV;
            std::vector<std::vector<int>> inP;
            t = Now();
            ReadPolygonMesh(path.c_str(), inV, inP, kTable, kTableSize);
            read = std::min(read, Now() - t);
            if (inV.size() != vertices.size() || inP != triangles) ok = false;

            plain = std::min(plain, PlainRead(path, checksum));
        }
        double mb = FileSize(path) / 1e6;
        printf("%-22s %10.1f %12.1f %12.1f %12.1f %10.2fx %10.2fx\n", names[format], mb, mb / write, mb / read,
               mb / plain, read / plain, write / plain);
        if (!getenv("BENCH_KEEP")) remove(path.c_str());
    }
    if (!getenv("BENCH_KEEP")) rmdir(dir.c_str());
    printf("(times: best of %d; ratios are time over plain-read time; checksum %u)\n", reps, checksum);
    if (!ok)
    {
        fprintf(stderr, "[ERROR] read-back differs from the written mesh\n");
        return 1;
    }
    return 0;
}
