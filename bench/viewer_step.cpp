// The per-step bookkeeping of velmora's viewer outside the evolver, on generated
// spherical meshes: scale-factor colours, the two panels' vertex-buffer contents and
// the glyph samples of the velocity field.
//   bench_viewer_step [repetitions]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "authalic/AuthalicViewerState.h"
#include "tests/support/MeshFixtures.h"

namespace
{
double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times f the given number of times and returns the median in seconds, so that one slow run, such
// as a first one with cold caches, does not shift the result. It needs at least one repetition,
// because the result is read from the sorted samples.
template <class F>
double Median(int repetitions, F&& f)
{
    std::vector<double> t;
    for (int r = 0; r < repetitions; r++)
    {
        const double start = Seconds();
        f();
        t.push_back(Seconds() - start);
    }
    std::sort(t.begin(), t.end());
    // For 5 samples this is index 2, the middle one; for an even count such as 4 it is index 2 as
    // well, the upper of the two middle samples.
    return t[t.size() / 2];
}
}  // namespace

int main(int argc, char** argv)
{
    // A zero, negative or non-numeric argument becomes 1, which keeps the sample list in Median
    // non-empty.
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int sizes[][2] = {{250, 400}, {1000, 1000}};
    printf("Viewer step bookkeeping, %d threads, median of %d (ms)\n", omp_get_max_threads(), repetitions);
    printf("%10s | %12s %14s | %10s %12s\n", "vertices", "SF colours", "buffers x2", "glyphs", "glyph count");
    for (const auto& size : sizes)
    {
        fixtures::Mesh uv = fixtures::UVSphere(size[0], size[1]);
        AuthalicViewerState state;
        state.mesh.vertices = uv.vertices;
        state.logScaleFactors.resize(uv.vertices.size());
        // Synthetic factors that stay within [-1, 1] and vary smoothly, with one full wave over
        // about 6283 vertices.
        for (size_t v = 0; v < uv.vertices.size(); v++) state.logScaleFactors[v] = std::sin(0.001 * (double)v);
        state.initialStats = ScaleFactorStats{-1, 1, 0, 0.5};
        state.panelColors[0].assign(uv.vertices.size(), Point3D<double>(200, 100, 50));

        const double colours = Median(repetitions, [&] { state.UpdateScaleFactorColors(); });
        // Declared outside the timed lambda so that both panels and later repetitions can reuse
        // its storage.
        std::vector<float> data;
        const double buffers = Median(repetitions, [&] {
            for (int i = 0; i < 2; i++) FillVertexBufferData(state.mesh.vertices, state.panelColors[i], data);
        });

        // Glyph samples depend only on the glyph count and the grid, not on the mesh.
        SphericalGeometry::Mesh<double> small;
        fixtures::Mesh ico = fixtures::Icosphere(3);
        small.vertices = ico.vertices;
        small.polygons = ico.polygons;
        small.SetAreaWeights(ico.vertices);
        std::vector<Point3D<double>> surface = ico.vertices;
        EvolutionParameters parameters;
        parameters.res = 256;
        parameters.stepSize = 0.005;
        parameters.smooth = 0.0025;
        state.evolver = new AuthalicEvolver(small, surface, parameters);
        state.glyphs.clear();
        FibonacciSpherePoints(1024, state.glyphs);
        const double glyphs = Median(repetitions, [&] { state.SampleGlyphVelocities(); });
        // Deleted while the mesh and surface it was built from still exist; the pointer is then
        // cleared because the state outlives them in this loop pass.
        delete state.evolver;
        state.evolver = nullptr;

        printf("%10zu | %12.2f %14.2f | %10.3f %12d\n", uv.vertices.size(), colours * 1e3, buffers * 1e3, glyphs * 1e3,
               1024);
    }
    return 0;
}
