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
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "../tests/shared/ply_sphere_vertex.h"
#include "shared/PolygonMesh.h"

namespace
{
using Vertex = plytest::SphereVertex;
// One table describes the vertex layout for the writer, ReadPolygonMesh and FlatRead, so that all
// of them move the same properties.
const ply_property* const kTable = plytest::kSphereTable;
const int kTableSize = plytest::kSphereTableSize;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Found by seeking to the end; a file that cannot be opened counts as 0 bytes.
long long FileSize(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    long long n = ftell(f);
    fclose(f);
    return n;
}

// The PLY layer alone: vertex records and face indices into flat arrays, without
// the per-polygon vectors that ReadPolygonMesh builds.
double FlatRead(const std::string& path, size_t& indexCount)
{
    double t = Now();
    int elementNum = 0, format = 0;
    char** names = nullptr;
    float version;
    ply_file* ply = ply_open_file(path.c_str(), &elementNum, &names, &format, &version);
    if (!ply) return 0;
    std::vector<Vertex> vertices;
    std::vector<int> indices;
    for (int e = 0; e < elementNum; e++)
    {
        int count = 0, propNum = 0;
        // The call is made for the element count; the property list it returns is not needed and
        // is released at once.
        ply_free_properties(ply_get_element_properties(ply, names[e], &count, &propNum), propNum);
        if (!strcmp(names[e], "vertex"))
        {
            // The properties must be selected before the first record is read, as they decide
            // where each value lands in a Vertex. The vector gets its full size beforehand, so
            // records are written straight into place.
            for (int k = 0; k < kTableSize; k++) ply_select_property(ply, names[e], &kTable[k]);
            vertices.resize((size_t)count);
            for (int j = 0; j < count; j++) ply_get_element(ply, &vertices[j]);
        }
        else if (!strcmp(names[e], "face"))
        {
            ply_select_property(ply, names[e], &FaceRecord::Property);
            // Room for three indices per face; other polygons would still be read correctly, only
            // with a possible reallocation.
            indices.reserve((size_t)count * 3);
            for (int j = 0; j < count; j++)
            {
                // The record is filled anew for each face and its indices are appended to the flat
                // array before the next read, so nothing holds on to the list afterwards.
                FaceRecord face = {0, nullptr};
                ply_get_element_transient(ply, &face);
                indices.insert(indices.end(), face.vertex_indices, face.vertex_indices + face.count);
            }
        }
        else
            ply_get_other_element(ply, names[e], count);
    }
    ply_free_element_names(names, elementNum);
    ply_close(ply);
    indexCount = indices.size();
    return Now() - t;
}

// Building the polygon list alone (one vector per polygon), from flat indices.
double PolygonListOnly(const std::vector<std::vector<int>>& triangles)
{
    // Flattening happens before the clock starts, so only the allocation and filling of the small
    // vectors is timed. Each polygon must have exactly three indices, since polygon i takes
    // entries 3i to 3i + 2: polygon 2 takes 6, 7 and 8.
    std::vector<int> flat;
    for (const auto& t : triangles) flat.insert(flat.end(), t.begin(), t.end());
    double t = Now();
    std::vector<std::vector<int>> polygons(triangles.size());
    for (size_t i = 0; i < polygons.size(); i++) polygons[i].assign(&flat[3 * i], &flat[3 * i] + 3);
    return Now() - t;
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
    // fread copies the whole block, while the sum takes one byte in 64, 16384 of a full 1 MiB
    // block. Handing the sum back through checksum, which main prints, keeps the loop from being
    // dropped as unused work.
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
    // The grid wraps around in both directions, so a very small side would make corners coincide:
    // with side 1 all four corners of a cell are the same vertex.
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
            // u runs around the main circle of radius 2 and v around the tube of radius 1. Every
            // point is then at least 1 away from the origin, so the division by r below cannot
            // meet zero.
            double u = 2 * pi * i / side, v = 2 * pi * j / side;
            Vertex& p = vertices[(size_t)i * side + j];
            p.x = (float)((2 + std::cos(v)) * std::cos(u));
            p.y = (float)((2 + std::cos(v)) * std::sin(u));
            p.z = (float)std::sin(v);
            double r = std::sqrt((double)p.x * p.x + (double)p.y * p.y + (double)p.z * p.z);
            p.px = p.x / r, p.py = p.y / r, p.pz = p.z / r;
            // Colours are held as floats but stay whole numbers from 0 to 255, to fit the uchar
            // properties of the file; i = 300 gives 44.
            p.red = (float)(i % 256), p.green = (float)(j % 256), p.blue = 128;
            // The corners of one grid cell, with the modulo closing the seams. For side 1000 and i
            // = j = 999 they are a = 999999, b = 999, c = 0 and d = 999000. The two triangles
            // share the diagonal from a to c and run the same way round.
            int a = i * side + j, b = ((i + 1) % side) * side + j, c = ((i + 1) % side) * side + (j + 1) % side,
                d = i * side + (j + 1) % side;
            triangles.push_back({a, b, c});
            triangles.push_back({a, c, d});
        }

    // The process id in the name keeps runs at the same time out of each other's files.
    std::string dir = "/tmp/bench_ply_io." + std::to_string(getpid());
    std::string mk = "mkdir -p " + dir;
    if (std::system(mk.c_str()) != 0) return 1;

    printf("PLY I/O: %zu vertices, %zu triangles, best of %d\n", vertices.size(), triangles.size(), reps);
    printf("%-22s %8s %11s %11s %11s %11s %10s %10s %10s\n", "encoding", "file MB", "write MB/s", "read MB/s",
           "flat MB/s", "plain MB/s", "write/pl", "read/pl", "flat/pl");
    // Formats are numbered from 1, so the empty first entry lets names be indexed by format
    // directly.
    const char* names[] = {"", "ascii", "binary_big_endian", "binary_little_endian"};
    unsigned checksum = 0;
    bool ok = true;
    for (int format = 1; format <= 3; format++)
    {
        std::string path = dir + "/mesh" + std::to_string(format) + ".ply";
        double write = 1e30, read = 1e30, flat = 1e30, plain = 1e30;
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
            // Checked outside the timed part. Polygons are compared index by index, vertices only
            // by their count; a mismatch is remembered and reported after the tables.
            if (inV.size() != vertices.size() || inP != triangles) ok = false;

            size_t indexCount = 0;
            flat = std::min(flat, FlatRead(path, indexCount));
            if (indexCount != 3 * triangles.size()) ok = false;
            plain = std::min(plain, PlainRead(path, checksum));
        }
        // Megabytes are 10^6 bytes here. Dividing by the best time gives the throughput, while the
        // ratio columns divide times, so 2.00x means twice as long as the plain read.
        double mb = FileSize(path) / 1e6;
        printf("%-22s %8.1f %11.1f %11.1f %11.1f %11.1f %9.2fx %9.2fx %9.2fx\n", names[format], mb, mb / write,
               mb / read, mb / flat, mb / plain, write / plain, read / plain, flat / plain);
        if (!getenv("BENCH_KEEP")) remove(path.c_str());
    }
    // rmdir removes only an empty directory, so it has to follow the removal of each format's
    // file.
    if (!getenv("BENCH_KEEP")) rmdir(dir.c_str());
    double listOnly = 1e30;
    for (int r = 0; r < reps; r++) listOnly = std::min(listOnly, PolygonListOnly(triangles));
    printf("read: ReadPolygonMesh; flat: the PLY layer into flat arrays; pl: a plain 1 MiB-block read\n");
    printf("building the %zu per-polygon vectors alone takes %.1f ms of every ReadPolygonMesh\n", triangles.size(),
           1e3 * listOnly);
    printf("(times: best of %d; ratios are time over plain-read time; checksum %u)\n", reps, checksum);
    if (!ok)
    {
        fprintf(stderr, "[ERROR] read-back differs from the written mesh\n");
        return 1;
    }
    return 0;
}
