// Spectrum of generated sphere meshes, time split into assembly (metrics, mass and stiffness
// matrices), the two LDLT factorisations, and the eigen solve (Lanczos plus the recovery
// of the eigenvectors), beside the whole Spectrum::set.
//
// Usage: bench_eigenpairs [dimension=50] [largest vertex count=2000000] [smallest vertex count=0]
#include <Spectra/SymGEigsSolver.h>
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

using SpectrumOperators::InverseBOperator;
using SpectrumOperators::InverseOperator;

struct Row
{
    size_t vertices;
    double assembly, factorization, solve, whole;
    long long restarts;
    double firstNonZero;
};

Row Measure(const fixtures::Mesh& mesh, unsigned int dimension, bool wholeToo)
{
    std::vector<TriangleIndex> triangles;
    triangles.reserve(mesh.polygons.size());
    for (const auto& p : mesh.polygons) triangles.push_back(TriangleIndex(p[0], p[1], p[2]));
    const double offset = 100.0;
    Row row;
    row.vertices = mesh.vertices.size();

    double t = Now();
    SparseMatrix<double, int> M, S;
    {
        FEM::MetricMesh metricMesh(triangles.data(), triangles.size());
        metricMesh.SetMetricFromPositions(mesh.vertices.data(), true);
        metricMesh.ScaleToArea(1.0);
        M = metricMesh.GetMassMatrix(false);
        S = metricMesh.GetStiffnessMatrix();
    }
    for (size_t i = 0; i < M.rowCount; i++)
        for (size_t k = 0; k < M.entryCounts[i]; k++)
            S.rowEntries[i][k].value = S.rowEntries[i][k].value + offset * M.rowEntries[i][k].value;
    row.assembly = Now() - t;

    t = Now();
    InverseOperator op(S);
    InverseBOperator bop(M);
    row.factorization = Now() - t;

    t = Now();
    Spectra::SymGEigsSolver<InverseOperator, InverseBOperator, Spectra::GEigsMode::RegularInverse> eigs(
        op, bop, dimension, 2 * dimension);
    eigs.init();
    eigs.compute(Spectra::SortRule::LargestAlge, 1000, 1e-10, Spectra::SortRule::LargestAlge);
    const Eigen::VectorXd mu = eigs.eigenvalues();
    const Eigen::MatrixXd ritz = eigs.eigenvectors();
    std::vector<double> x(M.rowCount), phi(M.rowCount);
    for (Eigen::Index h = 0; h < ritz.cols(); h++)
    {
        for (size_t i = 0; i < M.rowCount; i++) x[i] = ritz((Eigen::Index)i, h);
        op.solver.solve(x.data(), phi.data());
    }
    row.solve = Now() - t;
    row.restarts = (long long)eigs.num_iterations();
    row.firstNonZero = mu.size() > 1 ? 1.0 / mu[1] - offset : 0;

    // The whole computation once more, where it takes minutes only at the smaller size.
    row.whole = -1;
    if (!wholeToo) return row;
    t = Now();
    Spectrum<double> spectrum;
    spectrum.set(mesh.vertices, triangles, dimension, offset, false);
    row.whole = Now() - t;
    return row;
}
}  // namespace

int main(int argc, char** argv)
{
    const unsigned int dimension = argc > 1 ? (unsigned int)std::atoi(argv[1]) : 50;
    const size_t largest = argc > 2 ? (size_t)std::atoll(argv[2]) : 2000000;
    const size_t smallest = argc > 3 ? (size_t)std::atoll(argv[3]) : 0;
    std::printf("Spectrum of subdivided spheres, %u eigenpairs, full mass matrix, %d threads\n", dimension,
                omp_get_max_threads());
    std::printf("%10s %12s %14s %12s %10s %14s %10s %12s\n", "vertices", "assembly(s)", "factorise(s)", "eigen(s)",
                "restarts", "set total(s)", "lambda_1", "4pi*2");
    // 163842 vertices (icosahedron subdivided 7 times) and 1048578 (octahedron subdivided 9 times).
    const struct
    {
        int levels;
        bool icosahedron;
    } sizes[] = {{7, true}, {9, false}};
    for (const auto& s : sizes)
    {
        const size_t count = s.icosahedron ? 10 * ((size_t)1 << (2 * s.levels)) + 2 : 4 * ((size_t)1 << (2 * s.levels)) + 2;
        if (count < smallest) continue;
        if (count > largest) break;
        const fixtures::Mesh mesh = fixtures::Icosphere(s.levels, s.icosahedron);
        const Row r = Measure(mesh, dimension, mesh.vertices.size() < 500000);
        char whole[32] = "-";
        if (r.whole >= 0) std::snprintf(whole, sizeof whole, "%.3f", r.whole);
        std::printf("%10zu %12.3f %14.3f %12.3f %10lld %14s %10.4f %12.4f\n", r.vertices, r.assembly,
                    r.factorization, r.solve, r.restarts, whole, r.firstNonZero, 8 * M_PI);
        std::fflush(stdout);
    }
    return 0;
}
