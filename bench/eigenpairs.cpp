// The low spectrum of lumpy subdivided icosahedra of about 40k and 164k vertices (full mass matrix,
// offset 100): the shift-invert mode on the supernodal factorisation of S + offset M, as
// Spectrum::set computes it, beside the regular-inverse mode on simplicial LDL^T
// factorisations of S + offset M and of M that it replaced. Each form runs in a child
// process of its own, so that the peak memory printed is that form's. The eigenvalues and
// the heat kernel signatures at the default time scales are compared between the forms.
// Then the ordering of the factorisation: analysis, fill and solve time under AMD and METIS.
// Last, the cost of proving the spectrum complete at about 41k, 164k and 1M vertices: the solve
// with its margin above the dimension and the inertia count, beside the solve of exactly the
// dimension that it replaced.
//
// Usage: bench_eigenpairs [dimension=200] [largest vertex count=200000] [tables: all, forms or completeness]
#include <Spectra/SymGEigsShiftSolver.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "spectral/Spectrum.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/RegularInverseSpectrum.h"

namespace
{
double Now()
{
    // The clock's zero is arbitrary, so a value means something only as a difference of two calls
    // within one process; the steady clock does not jump when the system time is set.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The value enters twice and must agree: it is added as offset M when A is assembled, and its
// negative is the shift given to the solver, since S - (-100) M = S + 100 M. With two different
// values the eigenvalues mapped back from the inverse would be displaced.
const double Offset = 100.0;

// Crosses from child to parent as raw bytes, so it must stay free of pointers and containers. The
// pairs and rows fields also tell the reader how many numbers follow.
struct Timing
{
    double assembly = 0, factorization = 0, eigen = 0;
    long long restarts = 0;
    size_t pairs = 0, rows = 0;
    long peakKilobytes = 0;
    double Total() const { return assembly + factorization + eigen; }
};

// eigenvectors[j][v] is the value of eigenvector j at vertex v, and eigenvalues[j] belongs to it.
struct Form
{
    Timing timing;
    std::vector<double> eigenvalues;
    std::vector<std::vector<double>> eigenvectors;
};

// A lumpy icosphere: all eigenvalues simple, so that eigenvectors and signatures can be compared.
fixtures::Mesh Lumpy(int levels)
{
    fixtures::Mesh mesh = fixtures::Icosphere(levels, true);
    // The factor stays between 0.9 and 1.1, so the surface keeps its star shape about the origin.
    // All three sines and cosines read the old position, because the product is complete before v
    // is assigned.
    for (auto& v : mesh.vertices)
        v = v * (1 + 0.1 * std::sin(3 * v[0] + 1) * std::cos(2 * v[1]) * std::sin(5 * v[2]));
    return mesh;
}

// Takes the first three corners of each polygon, so the mesh must already consist of triangles.
std::vector<TriangleIndex> Triangles(const fixtures::Mesh& mesh)
{
    std::vector<TriangleIndex> t;
    for (const auto& p : mesh.polygons) t.push_back(TriangleIndex(p[0], p[1], p[2]));
    return t;
}

// Writes the timing, then the eigenvalues, then the eigenvectors one after another, with no
// separators. Measure reads in this same order and takes the lengths from t, so t.pairs must equal
// values.size() and each vector must hold t.rows numbers.
bool Send(int fd, const Timing& t, const std::vector<double>& values, const std::vector<std::vector<double>>& vectors)
{
    if (!bench::WriteAll(fd, &t, sizeof t) || !bench::WriteAll(fd, values.data(), values.size() * sizeof(double)))
        return false;
    for (const auto& v : vectors)
        if (!bench::WriteAll(fd, v.data(), v.size() * sizeof(double))) return false;
    return true;
}

// M and A = S + offset M of the lumpy sphere, timed.
void Assemble(int levels, Timing& t, SparseMatrix<double, int>& M, SparseMatrix<double, int>& A)
{
    const fixtures::Mesh mesh = Lumpy(levels);
    // The clock starts after the sphere has been generated, so assembly counts the triangle
    // conversion and the matrices but not the mesh.
    const double start = Now();
    reference::ShiftedMatrices(mesh.vertices, Triangles(mesh), Offset, false, M, A);
    t.assembly = Now() - start;
}

// Exactly `dimension` pairs by shift-invert Lanczos, the eigenvectors M-normalised as
// Spectrum::set did before it asked for a margin; false when the solver did not converge.
bool ExactlyDimensionPairs(SpectrumOperators::InverseOperator& op, SpectrumOperators::MassOperator& bop,
                           const SparseMatrix<double, int>& M, unsigned int dimension, std::vector<double>& values,
                           std::vector<std::vector<double>>& vectors, long long& restarts, long long& operations)
{
    Spectra::SymGEigsShiftSolver<SpectrumOperators::InverseOperator, SpectrumOperators::MassOperator,
                                 Spectra::GEigsMode::ShiftInvert>
        eigs(op, bop, (Eigen::Index)dimension, (Eigen::Index)(2 * dimension), -Offset);
    eigs.init();
    eigs.compute(Spectra::SortRule::LargestAlge, 1000, 1e-10, Spectra::SortRule::SmallestAlge);
    restarts = (long long)eigs.num_iterations();
    operations = (long long)eigs.num_operations();
    const Eigen::VectorXd lambda = eigs.eigenvalues();
    const Eigen::MatrixXd ritz = eigs.eigenvectors();
    values.assign(lambda.data(), lambda.data() + lambda.size());
    vectors.assign(values.size(), std::vector<double>());
    for (size_t h = 0; h < values.size(); h++)
    {
        vectors[h].assign(ritz.col((Eigen::Index)h).data(), ritz.col((Eigen::Index)h).data() + ritz.rows());
        double norm = 0;
        for (size_t i = 0; i < M.rowCount; i++)
            for (size_t e = 0; e < M.entryCounts[i]; e++)
                norm += vectors[h][i] * M.rowEntries[i][e].value * vectors[h][M.rowEntries[i][e].index];
        for (double& v : vectors[h]) v /= std::sqrt(norm);
    }
    return eigs.info() == Spectra::CompInfo::Successful;
}

// The shift-invert mode, phase by phase as Spectrum::set runs it.
bool ShiftInvert(int levels, unsigned int dimension, int fd)
{
    Timing t;
    SparseMatrix<double, int> M, A;
    Assemble(levels, t, M, A);
    double start = Now();
    SpectrumOperators::InverseOperator op(A);
    SpectrumOperators::MassOperator bop(M);
    t.factorization = Now() - start;
    start = Now();
    std::vector<double> values;
    std::vector<std::vector<double>> vectors;
    long long operations = 0;
    if (!ExactlyDimensionPairs(op, bop, M, dimension, values, vectors, t.restarts, operations)) return false;
    t.eigen = Now() - start;
    t.pairs = values.size();
    t.rows = M.rowCount;
    return Send(fd, t, values, vectors);
}

// The regular-inverse mode on simplicial factorisations of A and M.
bool RegularInverse(int levels, unsigned int dimension, int fd)
{
    Timing t;
    SparseMatrix<double, int> M, A;
    Assemble(levels, t, M, A);
    double start = Now();
    reference::RegularInverseOperator op(A);
    reference::RegularInverseBOperator bop(M);
    t.factorization = Now() - start;
    start = Now();
    const reference::SpectrumResult r = reference::RegularInverseSolve(op, bop, dimension, Offset);
    t.eigen = Now() - start;
    // A solve that yields fewer pairs than requested is rejected before anything is sent, because
    // main indexes both forms up to dimension.
    if (r.eigenvalues.size() != dimension) return false;
    t.restarts = r.restarts;
    t.pairs = r.eigenvalues.size();
    t.rows = M.rowCount;
    return Send(fd, t, r.eigenvalues, r.eigenvectors);
}

// Runs work in a child and collects its results through the reading callback in the parent. The
// timing comes first since it carries the sizes for the two resizes that follow.
template <class Work>
Form Measure(Work work)
{
    Form f;
    const long peak = bench::RunInChild(work, [&](int fd) {
        if (!bench::ReadAll(fd, &f.timing, sizeof f.timing)) return false;
        f.eigenvalues.resize(f.timing.pairs);
        if (!bench::ReadAll(fd, f.eigenvalues.data(), f.timing.pairs * sizeof(double))) return false;
        f.eigenvectors.assign(f.timing.pairs, std::vector<double>(f.timing.rows));
        for (auto& v : f.eigenvectors)
            if (!bench::ReadAll(fd, v.data(), v.size() * sizeof(double))) return false;
        return true;
    });
    // Set after the read, which overwrites the whole timing with the child's copy, where this
    // field is still 0.
    f.timing.peakKilobytes = peak;
    return f;
}

// Sums exp(-time lambda_j) times the squared eigenvector value at each vertex. Squaring removes
// the arbitrary sign of an eigenvector, so the two forms can be compared directly. At time 1, a
// pair with lambda = 2 has weight about 0.135.
std::vector<double> Signature(const Form& f, double time)
{
    std::vector<double> s(f.timing.rows, 0.0);
    for (size_t j = 0; j < f.timing.pairs; j++)
    {
        const double decay = std::exp(-(time * f.eigenvalues[j]));
        for (size_t v = 0; v < s.size(); v++) s[v] += decay * f.eigenvectors[j][v] * f.eigenvectors[j][v];
    }
    return s;
}

// Seconds of processor time of this process: on a shared machine less disturbed by other jobs
// than wall time (it still counts what they cost in caches and clock).
double Cpu()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

struct SolveCost
{
    double wall = 0, cpu = 0;
    long long restarts = 0, operations = 0;
    unsigned int requested = 0;
    size_t solves = 1;
};

// The solve that the proven one replaced: exactly `dimension` pairs, then the eigenvectors
// M-normalised and checked as Spectrum::set did. The factorisation is not timed.
SolveCost PlainSolve(SpectrumOperators::InverseOperator& op, SpectrumOperators::MassOperator& bop,
                     const SparseMatrix<double, int>& A, const SparseMatrix<double, int>& M, unsigned int dimension)
{
    SolveCost c;
    const double wall = Now(), cpu = Cpu();
    std::vector<double> values;
    std::vector<std::vector<double>> vectors;
    ExactlyDimensionPairs(op, bop, M, dimension, values, vectors, c.restarts, c.operations);
    const std::string warnings = CheckEigenpairs(A, M, Offset, values, vectors);
    c.wall = Now() - wall;
    c.cpu = Cpu() - cpu;
    c.requested = dimension;
    if (!warnings.empty()) std::printf("plain solve: %s", warnings.c_str());
    return c;
}

// ComputeEigenpairs: the solve with its margin (and any solve again) and the inertia count,
// its own factorisation of A taken off by the time of `factorization`.
SolveCost ProvenSolve(const SparseMatrix<double, int>& A, const SparseMatrix<double, int>& M, unsigned int dimension,
                      double factorizationWall, double factorizationCpu, std::vector<EigenSolveRecord>& records)
{
    SolveCost c;
    std::vector<double> values;
    std::vector<std::vector<double>> vectors;
    records.clear();
    const double wall = Now(), cpu = Cpu();
    const std::string warnings = ComputeEigenpairs(A, M, Offset, dimension, values, vectors, EigenSolveStart(), &records);
    c.wall = Now() - wall - factorizationWall;
    c.cpu = Cpu() - cpu - factorizationCpu;
    for (const EigenSolveRecord& r : records)
    {
        c.restarts += r.restarts;
        c.operations += r.operations;
    }
    c.requested = records.back().requested;
    c.solves = records.size();
    if (!warnings.empty()) std::printf("proven solve: %s", warnings.c_str());
    return c;
}

void Completeness(unsigned int dimension, size_t largest)
{
    std::printf("\nProving the spectrum complete: the solve with a margin and the inertia count beside the solve of\n"
                "exactly %u pairs it replaced (lumpy spheres, full mass matrix, offset %g)\n", dimension, Offset);
    std::printf("%8s | %-6s | %7s %6s %8s %8s | %9s %9s | %9s %9s | %7s %7s %7s\n", "vertices", "form", "request",
                "solves", "restarts", "op calls", "wall", "cpu", "count", "count cpu", "margin", "count", "total");
    // 40962 and 163842 vertices (icosahedron subdivided 6 and 7 times), 1048578 (octahedron 9 times).
    for (int size = 0; size < 3; size++)
    {
        const size_t vertices = size == 0 ? 40962 : size == 1 ? 163842 : 1048578;
        if (vertices > largest) break;
        fixtures::Mesh mesh = size < 2 ? fixtures::Icosphere(6 + size, true) : fixtures::Icosphere(9, false);
        for (auto& v : mesh.vertices)
            v = v * (1 + 0.1 * std::sin(3 * v[0] + 1) * std::cos(2 * v[1]) * std::sin(5 * v[2]));
        SparseMatrix<double, int> M, A;
        reference::ShiftedMatrices(mesh.vertices, Triangles(mesh), Offset, false, M, A);
        mesh = fixtures::Mesh();
        // The two forms alternate; the faster of two runs each (one at 1M) is kept.
        const int runs = size < 2 ? 2 : 1;
        SolveCost plain, proven;
        double countWall = 0, countCpu = 0;
        std::vector<EigenSolveRecord> records;
        for (int run = 0; run < runs; run++)
        {
            double wall = Now(), cpu = Cpu();
            SolveCost p;
            double factorizationWall = 0, factorizationCpu = 0;
            {
                SpectrumOperators::InverseOperator op(A);
                SpectrumOperators::MassOperator bop(M);
                factorizationWall = Now() - wall;
                factorizationCpu = Cpu() - cpu;
                p = PlainSolve(op, bop, A, M, dimension);
            }
            const SolveCost q = ProvenSolve(A, M, dimension, factorizationWall, factorizationCpu, records);
            // The count alone again, at the bound the proof used: analysis and factorisation.
            wall = Now();
            cpu = Cpu();
            InertiaCount inertia(A, M, Offset);
            const long long counted = inertia.Below(records.back().sigma);
            const double cw = Now() - wall, cc = Cpu() - cpu;
            if (counted != records.back().counted) std::printf("unexpected: the count differs on a second factorisation\n");
            if (run == 0 || p.wall < plain.wall) plain = p;
            if (run == 0 || q.wall < proven.wall) proven = q;
            if (run == 0 || cw < countWall) countWall = cw, countCpu = cc;
        }
        // The proven solve's time beyond the plain one, less the count, is the margin's.
        const double margin = proven.cpu - countCpu - plain.cpu;
        std::printf("%8zu | %-6s | %7u %6zu %8lld %8lld | %9.2f %9.2f | %9s %9s | %7s %7s %7s\n", M.rowCount, "plain",
                    plain.requested, plain.solves, plain.restarts, plain.operations, plain.wall, plain.cpu, "", "", "",
                    "", "");
        std::printf("%8zu | %-6s | %7u %6zu %8lld %8lld | %9.2f %9.2f | %9.2f %9.2f | %6.1f%% %6.1f%% %6.1f%%\n",
                    M.rowCount, "proven", proven.requested, proven.solves, proven.restarts, proven.operations,
                    proven.wall, proven.cpu, countWall, countCpu, 100 * margin / plain.cpu, 100 * countCpu / plain.cpu,
                    100 * (proven.cpu - plain.cpu) / plain.cpu);
        std::fflush(stdout);
    }
    std::printf("seconds, without the factorisation of S + offset M; plain: Lanczos for exactly the pairs wanted, the\n"
                "eigenvectors and their check; proven: the same with the margin, the count and any solve again; count:\n"
                "analysis and factorisation of S - sigma M; margin, count, total: processor time over the plain solve's\n");
}

// Times are in seconds; main turns the solve time into milliseconds when printing.
struct OrderingRow
{
    double analyseAndFactor, solve, factorEntries;
};

// Analysis and factorisation of A, then the mean of 20 solves, under one ordering.
OrderingRow MeasureOrdering(const SparseMatrix<double, int>& A, CholmodFactor::Ordering ordering)
{
    OrderingRow row;
    double start = Now();
    EigenSolverCholeskyLDLt<double> solver(A, ordering);
    row.analyseAndFactor = Now() - start;
    row.factorEntries = solver.factorization.FactorEntries();
    // The right-hand side of ones is the same for both orderings, and the factor is computed once
    // and reused by all 20 solves.
    std::vector<double> b(A.rowCount, 1.0), x(A.rowCount);
    start = Now();
    for (int k = 0; k < 20; k++) solver.solve(b.data(), x.data());
    row.solve = (Now() - start) / 20;
    return row;
}
}  // namespace

int main(int argc, char** argv)
{
    const unsigned int dimension = argc > 1 ? (unsigned int)std::atoi(argv[1]) : 200;
    const size_t largest = argc > 2 ? (size_t)std::atoll(argv[2]) : 200000;
    const std::string tables = argc > 3 ? argv[3] : "all";
    if (tables == "completeness")
    {
        std::printf("%d OpenMP threads\n", omp_get_max_threads());
        Completeness(dimension, largest);
        return 0;
    }
    std::printf("Spectrum of lumpy subdivided icosahedra, %u eigenpairs, full mass matrix, offset %g, %d OpenMP threads\n\n",
                dimension, Offset, omp_get_max_threads());
    std::printf("%8s | %-15s | %8s %9s %8s %8s | %8s %6s | %8s %6s | %9s %9s\n", "vertices", "form", "assembly",
                "factorise", "eigen", "restarts", "total", "ratio", "peak MB", "ratio", "max dlam", "max dhks");
    std::vector<int> levels;
    for (int l : {6, 7})
        if (10 * ((size_t)1 << (2 * l)) + 2 <= largest) levels.push_back(l);
    for (int l : levels)
    {
        const Form regular = Measure([&](int fd) { return RegularInverse(l, dimension, fd); });
        const Form shift = Measure([&](int fd) { return ShiftInvert(l, dimension, fd); });
        double lambda = 0, signal = 0;
        for (size_t h = 1; h < dimension; h++)
            lambda = std::max(lambda, std::fabs(shift.eigenvalues[h] - regular.eigenvalues[h]) / regular.eigenvalues[h]);
        for (double time : {1.0, 0.5, 0.25, 0.125, 0.0625, 0.01})
        {
            const std::vector<double> a = Signature(shift, time), b = Signature(regular, time);
            for (size_t v = 0; v < a.size(); v++) signal = std::max(signal, std::fabs(a[v] - b[v]) / b[v]);
        }
        for (const Form* f : {&regular, &shift})
        {
            const Timing& t = f->timing;
            std::printf("%8zu | %-15s | %8.2f %9.2f %8.2f %8lld | %8.2f %5.2fx | %8.1f %5.2fx | %9.2e %9.2e\n", t.rows,
                        f == &regular ? "regular-inverse" : "shift-invert", t.assembly, t.factorization, t.eigen,
                        t.restarts, t.Total(), regular.timing.Total() / t.Total(), t.peakKilobytes / 1024.0,
                        (double)t.peakKilobytes / (double)regular.timing.peakKilobytes, f == &shift ? lambda : 0.0,
                        f == &shift ? signal : 0.0);
        }
        std::fflush(stdout);
    }

    std::printf("\nSupernodal factorisation of S + offset M by ordering\n");
    std::printf("%8s | %-6s | %10s %14s %10s\n", "vertices", "order", "nnz(L)", "analyse+factor", "solve(ms)");
    for (int l : levels)
    {
        const fixtures::Mesh mesh = Lumpy(l);
        SparseMatrix<double, int> M, A;
        reference::ShiftedMatrices(mesh.vertices, Triangles(mesh), Offset, false, M, A);
        for (CholmodFactor::Ordering o : {CholmodFactor::Ordering::Amd, CholmodFactor::Ordering::Metis})
        {
            const OrderingRow r = MeasureOrdering(A, o);
            std::printf("%8zu | %-6s | %10.0f %14.3f %10.2f\n", mesh.vertices.size(),
                        o == CholmodFactor::Ordering::Amd ? "AMD" : "METIS", r.factorEntries, r.analyseAndFactor,
                        1000 * r.solve);
        }
    }
    std::printf("\nseconds; eigen: Lanczos and the recovery of M-normalised eigenvectors; ratio: regular-inverse total\n"
                "(or peak memory) over the row's; max dlam: largest relative eigenvalue difference (pairs 1 on);\n"
                "max dhks: largest relative difference of the heat kernel signatures at the six default time scales\n");
    if (tables == "all") Completeness(dimension, largest);
    return 0;
}
