// Time of one rasterisation of per-face values into a res 256 equiangular grid,
// on generated UV spheres of about 100k and 1M faces (axis-aligned, and randomly
// rotated so that no vertex sits on a cutting plane), with 1 thread and all threads.
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "authalic/Rasterizer.h"
#include "tests/support/MeshFixtures.h"

namespace
{
// The fixed seed gives the same rotation on every run, which keeps timings comparable.
void Rotate(fixtures::Mesh& m, unsigned seed)
{
    std::mt19937 rng(seed);
    fixtures::RandomlyRotate(m, rng, true);
}

// Returns the shortest of the repeats, as interruptions can only lengthen a run. With repeats
// below 1 the starting 1e30 would come back.
double Seconds(const fixtures::Mesh& m, const std::vector<double>& w, EquiangularGrid& grid, int repeats)
{
    double best = 1e30;
    for (int r = 0; r < repeats; r++)
    {
        const auto start = std::chrono::steady_clock::now();
        RasterizeFaceValues(m.vertices, m.polygons, w, grid, 1e-16);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s < best) best = s;
    }
    return best;
}
}  // namespace

int main()
{
    const int res = 256;
    const int all = omp_get_num_procs();
    struct Size
    {
        const char* name;
        int rings, sectors;
    } sizes[] = {{"100k", 223, 224}, {"1M", 707, 708}};

    std::printf("rasterisation at res %d (best of 3, after one warm-up call)\n", res);
    std::printf("%-6s %-10s %9s %12s %12s %9s\n", "mesh", "layout", "faces", "1 thread(s)", "threads", "speed-up");
    for (const Size& s : sizes)
        for (int rotated = 0; rotated < 2; rotated++)
        {
            fixtures::Mesh m = fixtures::UVSphere(s.rings, s.sectors);
            if (rotated) Rotate(m, 17);
            // One value per face, in the order of m.polygons.
            std::vector<double> w(m.polygons.size(), 1.0);
            EquiangularGrid grid;
            // The grid is sized once outside the clock and reused by every call for this mesh.
            grid.Resize(res);

            omp_set_num_threads(1);
            // An untimed call whose result is dropped, so that first-use costs such as touching
            // memory stay out of the measurement. It is repeated after the thread count changes,
            // when new threads may have to be started.
            Seconds(m, w, grid, 1);
            const double one = Seconds(m, w, grid, 3);
            omp_set_num_threads(all);
            Seconds(m, w, grid, 1);
            const double many = Seconds(m, w, grid, 3);
            char label[32];
            std::snprintf(label, sizeof(label), "%d: %.4f", all, many);
            std::printf("%-6s %-10s %9zu %12.4f %12s %8.1fx\n", s.name, rotated ? "rotated" : "aligned",
                        m.polygons.size(), one, label, one / many);
        }
    return 0;
}
