// One authalic evolution step split into its stages, on generated spherical meshes:
// a UV sphere whose surface is the ellipsoid 1:2:3 over it (an area-distorted map).
//   bench_authalic_step [repetitions]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "authalic/AuthalicEvolver.h"
#include "tests/support/AuthalicFixtures.h"
#include "tests/support/MeshFixtures.h"

namespace
{
// The steady clock never runs backwards, but its epoch is arbitrary, so a value means something
// only when subtracted from another one.
double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Row
{
    int rings, sectors, res;
};

template <class F>
double Time(F&& f)
{
    const double t = Seconds();
    f();
    return Seconds() - t;
}
}  // namespace

int main(int argc, char** argv)
{
    // An argument that is not a number gives 0 from atoi, which max raises to 1, so every stage
    // has at least one sample to take a median from.
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    // The first two rows share res and differ in mesh, the first and third share the mesh and
    // differ in res, so a change in time can be put down to one of the two.
    const Row rows[] = {{250, 400, 256}, {1000, 1000, 256}, {250, 400, 1024}};

    printf("Authalic step, %d threads, median of %d steps (ms)\n", omp_get_max_threads(), repetitions);
    printf("%10s %5s | %10s %10s %10s %10s %10s | %10s | %10s\n", "vertices", "res", "rasterise", "log+SHT",
           "gradients", "advect", "centre x3", "step", "set-up");
    for (const Row& row : rows)
    {
        fixtures::Mesh uv = fixtures::UVSphere(row.rings, row.sectors);
        SphericalGeometry::Mesh<double> mesh;
        mesh.polygons = uv.polygons;
        mesh.vertices = uv.vertices;
        std::vector<Point3D<double>> surface(uv.vertices.size());
        for (size_t v = 0; v < surface.size(); v++)
            surface[v] = Point3D<double>(uv.vertices[v][0], 2 * uv.vertices[v][1], 3 * uv.vertices[v][2]);
        mesh.SetAreaWeights(surface);

        // The step and smoothing as velmora holds its options, in single precision.
        const EvolutionParameters parameters = authalic_fixtures::Parameters(row.res, 0.005f, 0.0025f);

        // A pointer lets the evolver be built inside the timed lambda and still outlive it; it is
        // deleted at the end of each row.
        AuthalicEvolver* evolver = nullptr;
        const double setup = Time([&] { evolver = new AuthalicEvolver(mesh, surface, parameters); });
        MoebiusCentering centering;
        centering.mesh = &mesh;
        centering.parameter = 2.0;
        centering.gaussNewton = true;
        centering.type = 2;

        std::vector<double> t[5];
        for (int r = 0; r < repetitions; r++)
        {
            // The index into t follows the printed columns, not the order of the calls. From the
            // second repetition on, Advect runs after the previous pass's VelocityFromLogDensity.
            t[3].push_back(Time([&] { evolver->Advect(); }));
            t[4].push_back(Time([&] {
                for (int i = 0; i < 3; i++) centering.Iterate();
            }));
            t[0].push_back(Time([&] { evolver->RasterizeDensity(); }));
            t[1].push_back(Time([&] { evolver->SmoothLogDensity(); }));
            t[2].push_back(Time([&] { evolver->VelocityFromLogDensity(); }));
        }
        double median[5], total = 0;
        for (int k = 0; k < 5; k++)
        {
            std::sort(t[k].begin(), t[k].end());
            // The upper middle sample: 3 samples take index 1, 4 take index 2. The factor turns
            // seconds into milliseconds.
            median[k] = 1000 * t[k][t[k].size() / 2];
            // The step column is thus a sum of stage medians, not the median of whole steps, and
            // leaves out the set-up.
            total += median[k];
        }
        printf("%10zu %5d | %10.1f %10.1f %10.1f %10.1f %10.1f | %10.1f | %10.1f\n", mesh.vertices.size(), row.res,
               median[0], median[1], median[2], median[3], median[4], total, 1000 * setup);
        fflush(stdout);
        delete evolver;
    }
    return 0;
}
