// Time of the correspondence search between two generated spherical meshes of
// about 100k and about 1M vertices each (an axis-aligned UV sphere and a randomly
// rotated one of the same size): the grid build (cutting the other mesh's triangles
// into cells and filing them) and the per-vertex search, in each direction, plus
// writing one correspondence file.
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "correspondence/MeshCorrespondence.h"
#include "correspondence/SphericalGridPartition.h"
#include "tests/correspondence/CorrespondenceFixtures.h"
#include "tests/support/MeshFixtures.h"

namespace
{
typedef std::chrono::steady_clock Clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
}  // namespace

int main()
{
    const int res = 256;
    struct Size
    {
        const char* name;
        int rings, sectors;
    } sizes[] = {{"100k", 223, 448}, {"1M", 707, 1414}};

    std::printf("correspondence search at res %d, %d threads (seconds; best of 3)\n", res, omp_get_max_threads());
    std::printf("%-6s %-10s %10s %10s %12s %12s %10s %10s\n", "mesh", "direction", "vertices", "triangles", "grid build",
                "pieces", "search", "write");
    for (const Size& size : sizes)
    {
        fixtures::Mesh a = fixtures::UVSphere(size.rings, size.sectors);
        fixtures::Mesh b = fixtures::UVSphere(size.rings, size.sectors);
        correspondence_fixtures::Rotate(b, 7);
        SphericalGeometry::Mesh<double> mesh[2] = {correspondence_fixtures::ToSphericalMesh(a),
                                                   correspondence_fixtures::ToSphericalMesh(b)};
        std::vector<TriangleIndex> triangles[2];
        for (int i = 0; i < 2; i++) triangles[i] = TriangulatePolygons(mesh[i].vertices, mesh[i]);

        for (int d = 0; d < 2; d++)
        {
            const int o = 1 - d;
            double build = 1e30, search = 1e30, write = 1e30;
            size_t pieceCount = 0;
            std::vector<BarycentricPoint> map;
            for (int repeat = 0; repeat < 3; repeat++)
            {
                Clock::time_point t = Clock::now();
                CellLists lists;
                {
                    SphericalGridPartition partition;
                    partition.set(mesh[o].vertices, triangles[o], mesh[o].weights, res);
                    lists.set(partition);
                    pieceCount = partition.pieces.size();
                }
                build = std::min(build, Since(t));
                t = Clock::now();
                const long long bad = MeshCorrespondence::Search(mesh[d].vertices, mesh[o].vertices, triangles[o], lists,
                                                                 res, map);
                search = std::min(search, Since(t));
                if (bad >= 0) std::printf("query %lld found an empty cell\n", bad);
                t = Clock::now();
                WriteCorrespondenceFile("/tmp/bench_correspondence.txt", map);
                write = std::min(write, Since(t));
            }
            std::printf("%-6s %-10s %10zu %10zu %12.3f %12zu %10.3f %10.3f\n", size.name, d == 0 ? "0 -> 1" : "1 -> 0",
                        mesh[d].vertices.size(), triangles[o].size(), build, pieceCount, search, write);
        }
    }
    std::remove("/tmp/bench_correspondence.txt");
    return 0;
}
