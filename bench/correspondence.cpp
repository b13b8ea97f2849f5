// Correspondence search between generated spherical meshes of about 100k and about
// 1M vertices, in both directions, on two kinds of pair:
// - even: a geodesic icosphere against a randomly rotated copy of itself;
// - distorted: the conformal map of a limbed shape (the same icosphere pushed out
//   along six limbs, flowed to the sphere) against a copy of it turned by 0.01
//   radians, so that the queries of its crowded limb caps fall into crowded cells.
//   The limbs are six cylinders of length 8 and radius sin 0.5 holding about a third
//   of the vertices; the flow runs 30 steps. The 1M map is the flowed map of a 250k
//   shape with every triangle split in four on the sphere (a flow at 1M vertices
//   takes many minutes), which keeps its crowding. Flowed maps are cached in TMPDIR.
// Printed per direction: seconds of building the cells (cutting and filing the other
// mesh's triangles, with their search trees) and of the search, point-triangle tests
// per query, and for the distorted pair its search time over the even pair's; then,
// to show the crowding, the mean number of pieces in a query's own cell (what a scan
// of that cell alone would test) and the most pieces in one cell.
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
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
typedef Point3D<double> P;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The icosahedron with every face cut into n^2 triangles, pushed to the unit sphere:
// 10 n^2 + 2 vertices.
fixtures::Mesh GeodesicSphere(int n)
{
    const fixtures::Mesh ico = fixtures::Icosphere(0);
    fixtures::Mesh m;
    std::map<std::vector<long long>, int> index;
    // A point of face (a, b, c) with weights (n - i - j, i, j), keyed by its nonzero
    // weights and their corners so that faces sharing it share one vertex.
    auto vertex = [&](const std::vector<int>& f, int i, int j) {
        const int w[3] = {n - i - j, i, j};
        std::vector<std::pair<int, int>> key;
        for (int k = 0; k < 3; k++)
            if (w[k]) key.push_back({f[k], w[k]});
        std::sort(key.begin(), key.end());
        std::vector<long long> flat;
        for (auto& kv : key) flat.push_back((long long)kv.first * 100000 + kv.second);
        auto it = index.find(flat);
        if (it != index.end()) return it->second;
        P p;
        for (int k = 0; k < 3; k++) p += ico.vertices[f[k]] * (double)w[k];
        m.vertices.push_back(p / P::Length(p));
        index[flat] = (int)m.vertices.size() - 1;
        return (int)m.vertices.size() - 1;
    };
    for (const std::vector<int>& f : ico.polygons)
    {
        std::vector<std::vector<int>> row(n + 1);
        for (int i = 0; i <= n; i++)
            for (int j = 0; i + j <= n; j++) row[i].push_back(vertex(f, i, j));
        for (int i = 0; i < n; i++)
            for (int j = 0; i + j < n; j++)
            {
                m.polygons.push_back({row[i][j], row[i + 1][j], row[i][j + 1]});
                if (i + j + 1 < n) m.polygons.push_back({row[i + 1][j], row[i + 1][j + 1], row[i][j + 1]});
            }
    }
    return m;
}

// Every triangle split in four at its edges' midpoints, pushed to the unit sphere.
fixtures::Mesh SplitOnSphere(const fixtures::Mesh& m)
{
    fixtures::Mesh s;
    s.vertices = m.vertices;
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
        const std::pair<int, int> key(std::min(a, b), std::max(a, b));
        auto it = mid.find(key);
        if (it != mid.end()) return it->second;
        const P p = s.vertices[a] + s.vertices[b];
        s.vertices.push_back(p / P::Length(p));
        return mid[key] = (int)s.vertices.size() - 1;
    };
    for (const std::vector<int>& f : m.polygons)
    {
        const int a = f[0], b = f[1], c = f[2], ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        s.polygons.push_back({a, ab, ca});
        s.polygons.push_back({ab, b, bc});
        s.polygons.push_back({ca, bc, c});
        s.polygons.push_back({ab, bc, ca});
    }
    return s;
}

// Turns every vertex by angle about a fixed oblique axis.
void Turn(fixtures::Mesh& m, double angle)
{
    const P axis = P(0.3, 0.8, -0.52) / P::Length(P(0.3, 0.8, -0.52));
    const double c = std::cos(angle), s = std::sin(angle);
    for (P& v : m.vertices) v = v * c + P::CrossProduct(axis, v) * s + axis * (P::Dot(axis, v) * (1 - c));
}

// The conformal map of the limbed shape grown from GeodesicSphere(n), kept as a
// spherical mesh file under the temporary folder so that later runs skip the flow.
fixtures::Mesh FlowedMap(int n, int steps)
{
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder && *folder ? folder : "/tmp") + "/bench_correspondence_limbed_" +
                             std::to_string(n) + "_" + std::to_string(steps) + ".ply";
    fixtures::Mesh map;
    SphericalGeometry::Mesh<double> mesh;
    std::vector<P> positions;
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        std::fclose(f);
        mesh.Read(path.c_str(), positions);
        map.vertices = mesh.vertices;
        map.polygons = mesh.polygons;
        return map;
    }
    map = correspondence_fixtures::ConformalMap(correspondence_fixtures::LimbedShape(GeodesicSphere(n)), steps);
    mesh.vertices = map.vertices;
    mesh.polygons = map.polygons;
    mesh.Write(path.c_str(), map.vertices);
    return map;
}

struct Timing
{
    double build, search;
    double testsPerQuery;
    double cellPerQuery;  // pieces in the query's own cell: what a scan of that cell alone would test
    int largestCell;
    size_t queries, triangles;
};

// One direction: the cells of the target's triangles, then every source vertex located.
Timing Direction(const SphericalGeometry::Mesh<double>& source, const SphericalGeometry::Mesh<double>& target,
                 const std::vector<TriangleIndex>& triangles, int res)
{
    Timing best = {1e30, 1e30, 0, 0, 0, source.vertices.size(), triangles.size()};
    std::vector<BarycentricPoint> map;
    CellLists lists;
    for (int repeat = 0; repeat < 2; repeat++)
    {
        const Clock::time_point t = Clock::now();
        SphericalGridPartition partition;
        partition.set(target.vertices, triangles, target.weights, res);
        lists.set(partition, target.vertices, triangles);
        best.build = std::min(best.build, Since(t));
    }
    for (int repeat = 0; repeat < 5; repeat++)
    {
        const Clock::time_point t = Clock::now();
        long long tests = 0;
        const long long bad = MeshCorrespondence::Search(source.vertices, target.vertices, triangles, lists, res, map, &tests);
        best.search = std::min(best.search, Since(t));
        best.testsPerQuery = (double)tests / (double)source.vertices.size();
        if (bad >= 0) std::printf("query %lld found an empty cell\n", bad);
        if (repeat == 0)
        {
            double cell = 0;
            for (const P& q : source.vertices)
            {
                int column, row;
                QueryCell(q, res, column, row);
                cell += (double)(lists.end(column * res + row) - lists.begin(column * res + row));
            }
            best.cellPerQuery = cell / (double)source.vertices.size();
            for (size_t c = 0; c + 1 < lists.start.size(); c++)
                best.largestCell = std::max(best.largestCell, lists.start[c + 1] - lists.start[c]);
        }
    }
    return best;
}
}  // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int res = 256;
    std::printf("correspondence search at res %d, %d threads (seconds; build best of 2, search best of 5)\n", res,
                omp_get_max_threads());
    std::printf("%-6s %-10s %-9s %9s %9s %8s %8s %11s %8s %10s %12s\n", "size", "pair", "direction", "vertices",
                "triangles", "build", "search", "tests/query", "vs even", "cell/query", "largest cell");
    struct Size
    {
        const char* name;
        int n;       // geodesic frequency of the meshes
        int flowN;   // frequency at which the limbed shape is flowed
        int splits;  // then split on the sphere this many times
        int steps;
    } sizes[] = {{"100k", 100, 100, 0, 30}, {"1M", 316, 158, 1, 30}};
    for (const Size& size : sizes)
    {
        fixtures::Mesh pairs[2][2];
        pairs[0][0] = GeodesicSphere(size.n);
        pairs[0][1] = pairs[0][0];
        correspondence_fixtures::Rotate(pairs[0][1], 7);

        const Clock::time_point flowStart = Clock::now();
        fixtures::Mesh map = FlowedMap(size.flowN, size.steps);
        for (int s = 0; s < size.splits; s++) map = SplitOnSphere(map);
        pairs[1][0] = map;
        pairs[1][1] = map;
        Turn(pairs[1][1], 0.01);
            std::printf("(distorted %s map: %d flow steps at %zu vertices%s, %.1f s, or read from the cache)\n", size.name,
                    size.steps, 10 * (size_t)size.flowN * size.flowN + 2, size.splits ? ", split in four" : "",
                    Since(flowStart));

        double evenSearch[2] = {0, 0};
        for (int kind = 0; kind < 2; kind++)
        {
            SphericalGeometry::Mesh<double> mesh[2] = {correspondence_fixtures::ToSphericalMesh(pairs[kind][0]),
                                                       correspondence_fixtures::ToSphericalMesh(pairs[kind][1])};
            std::vector<TriangleIndex> triangles[2];
            for (int i = 0; i < 2; i++) triangles[i] = TriangulatePolygons(mesh[i].vertices, mesh[i]);
            for (int d = 0; d < 2; d++)
            {
                const Timing t = Direction(mesh[d], mesh[1 - d], triangles[1 - d], res);
                if (kind == 0) evenSearch[d] = t.search;
                char ratio[32] = "";
                if (kind == 1) std::snprintf(ratio, sizeof ratio, "%.2fx", t.search / evenSearch[d]);
                std::printf("%-6s %-10s %-9s %9zu %9zu %8.3f %8.3f %11.1f %8s %10.1f %12d\n", size.name,
                            kind ? "distorted" : "even", d == 0 ? "0 -> 1" : "1 -> 0", t.queries, t.triangles, t.build,
                            t.search, t.testsPerQuery, ratio, t.cellPerQuery, t.largestCell);
            }
        }
    }
    return 0;
}
