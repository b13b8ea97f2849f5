// Cost of the checks around the spectrum computation on generated spheres: the mesh check
// before assembly and the residual check of the computed eigenpairs, beside the assembly
// itself. The pairs checked are random vectors: the cost does not depend on their accuracy.
//
// Usage: bench_spectrum_checks [pairs=50] [largest vertex count=2000000]
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "../tests/support/MeshFixtures.h"
#include "spectral/FEM.h"
#include "spectral/Spectrum.h"

namespace
{
double Now()
{
    using namespace std::chrono;
    return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

int main(int argc, char** argv)
{
    const size_t pairs = argc > 1 ? (size_t)std::atoll(argv[1]) : 50;
    const size_t largest = argc > 2 ? (size_t)std::atoll(argv[2]) : 2000000;
    std::printf("Checks around the spectrum of subdivided spheres, %zu pairs, %d threads\n", pairs,
                omp_get_max_threads());
    std::printf("%10s %12s %14s %16s %14s\n", "vertices", "assembly(s)", "mesh check(s)", "pair check(s)",
                "per pair(ms)");
    // 163842 vertices (icosahedron subdivided 7 times) and 1048578 (octahedron subdivided 9 times).
    for (int size = 0; size < 2; size++)
    {
        const fixtures::Mesh mesh = size == 0 ? fixtures::Icosphere(7) : fixtures::Icosphere(9, false);
        const size_t count = mesh.vertices.size();
        if (count > largest) break;
        std::vector<TriangleIndex> triangles;
        triangles.reserve(mesh.polygons.size());
        for (const auto& p : mesh.polygons) triangles.push_back(TriangleIndex(p[0], p[1], p[2]));

        double t = Now();
        const std::string problem = FEM::CheckMesh(mesh.vertices, triangles);
        const double check = Now() - t;
        if (!problem.empty()) std::printf("unexpected: %s\n", problem.c_str());

        t = Now();
        SparseMatrix<double, int> M, S;
        {
            FEM::MetricMesh metricMesh(triangles.data(), triangles.size());
            metricMesh.SetMetricFromPositions(mesh.vertices.data(), true);
            metricMesh.ScaleToArea(1.0);
            M = metricMesh.GetMassMatrix(false);
            S = metricMesh.GetStiffnessMatrix();
        }
        const double assembly = Now() - t;

        std::mt19937 rng(1);
        std::normal_distribution<double> normal;
        std::vector<double> values(pairs);
        std::vector<std::vector<double>> vectors(pairs, std::vector<double>(count));
        for (size_t h = 0; h < pairs; h++)
        {
            values[h] = (double)h;
            for (double& x : vectors[h]) x = normal(rng);
        }
        t = Now();
        const std::string warnings = CheckEigenpairs(S, M, 0.0, values, vectors);
        const double pairCheck = Now() - t;
        std::printf("%10zu %12.3f %14.3f %16.3f %14.2f\n", count, assembly, check, pairCheck,
                    1000 * pairCheck / (double)pairs);
        std::fflush(stdout);
        if (warnings.empty()) std::printf("unexpected: random pairs passed the check\n");
    }
    return 0;
}
