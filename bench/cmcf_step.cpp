// Conformal-flow steps on bumpy subdivided spheres of about 164k, 655k and 1M vertices:
// the evolver's supernodal factorisation (METIS ordering) beside the simplicial LL^T it
// replaced (AMD ordering, analysed once, values written into a stored copy) and beside the
// supernodal factorisation under AMD. Each form runs in a child process of its own, so
// that the peak memory printed is that form's. Then the supernodal factorisation under
// 1 to 8 BLAS threads, the measurement behind the thread count the solver fixes.
//
// Usage: bench_cmcf_step [size...]   sizes 1, 2, 3 = 164k, 655k, 1M vertices (default all three)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ChildProcess.h"
#include "conformal/CMCFEvolver.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/SimplicialFlow.h"

namespace
{
typedef Point3D<double> P;

// Only differences between two calls have a meaning, as the steady clock's epoch is arbitrary.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class F>
double Time(F&& f)
{
    double start = Now();
    f();
    return Now() - start;
}

struct Size
{
    int levels;
    bool icosahedron;
    int steps;
};
// An icosahedron whose faces are split in four at each level has 10 * 4^levels + 2 vertices:
// 163,842 at level 7 and 655,362 at level 8. The step counts are repeated in the heading that main
// prints, so change both together.
const Size Sizes[] = {{7, true, 3}, {8, true, 2}, {9, false, 2}};

fixtures::Mesh Bumpy(const Size& size)
{
    fixtures::Mesh m = fixtures::Icosphere(size.levels, size.icosahedron);
    for (auto& v : m.vertices)
    {
        // The product of sines and cosines lies within -1 and 1, so r stays between 0.85 and 1.15
        // and the surface never folds through the origin. It is computed from the sphere position,
        // before v is overwritten.
        double r = 1 + 0.15 * std::sin(3 * v[0]) * std::cos(4 * v[1]) * std::sin(2 * v[2] + 1);
        v = P(1.0 * r * v[0], 2.0 * r * v[1], 0.7 * r * v[2]);
    }
    return m;
}

// Simplicial runs through the reference solver, the other two through the evolver's own solver and
// differ only in the ordering passed to it.
enum class Form
{
    Simplicial,
    SupernodalAmd,
    SupernodalMetis
};

// Per phase the best of the steps, in seconds.
struct Result
{
    // The struct crosses the pipe as raw bytes, so its members must stay plain values; a string,
    // vector or pointer would mean nothing in the parent.
    size_t vertices = 0;
    double factorEntries = 0, analyse = 0;
    // The huge start values give way to the first step's times under std::min.
    double mass = 1e300, factor = 1e300, solves = 1e300, normalize = 1e300;
    // Filled in by the parent, since the peak is known only once the child has ended.
    long peakKilobytes = 0;
    // The phases' best times may come from different steps, so this can be less than any single
    // step took. The analysis is left out, as it happens once per run.
    double Step() const { return mass + factor + solves + normalize; }
};

// The child's work: build the evolver, replace its solver by the form's, run the steps.
bool RunForm(const Size& size, Form form, int blasThreads, int fd)
{
    SphericalGeometry::SetParallel(false);  // as in tessivo
    const fixtures::Mesh m = Bumpy(size);
    std::vector<TriangleIndex> t;
    for (const auto& p : m.polygons) t.push_back(TriangleIndex(p[0], p[1], p[2]));
    SphericalGeometry::Mesh<double> mesh;
    CMCFParameters parameters;
    CMCFEvolver evolver(m.vertices, t, &mesh, parameters);
    delete evolver.solver;
    // The pointer stays null for the simplicial form; the supernodal forms set it again below.
    evolver.solver = nullptr;

    Result r;
    r.vertices = m.vertices.size();
    // Doubles as the switch in the step loop: non-null means that the reference solver factorises
    // and solves.
    reference::SimplicialCholesky* simplicial = nullptr;
    if (form == Form::Simplicial)
    {
        r.analyse = Time([&] { simplicial = new reference::SimplicialCholesky(evolver.systemMatrix); });
    }
    else
    {
        const CholmodFactor::Ordering ordering =
            form == Form::SupernodalAmd ? CholmodFactor::Ordering::Amd : CholmodFactor::Ordering::Metis;
        r.analyse = Time([&] { evolver.solver = new EigenSolverCholeskyLLt<double>(evolver.systemMatrix, ordering); });
        r.factorEntries = evolver.solver->factorization.FactorEntries();
        // Set after the analysis and before the steps, so the thread count bears on the timed
        // factorisations and not on the analyse time.
        CholmodFactor::SetBlasThreads(blasThreads);
    }
    // The order is fixed: the system is rebuilt first, then factorised, then solved for the
    // coordinates, and the result normalised before the next step starts from it.
    for (int step = 0; step < size.steps; step++)
    {
        r.mass = std::min(r.mass, Time([&] {
                              evolver.AssembleMassMatrix();
                              evolver.UpdateSystem();
                          }));
        if (simplicial)
        {
            r.factor = std::min(r.factor, Time([&] { reference::Factorize(evolver, *simplicial); }));
            r.solves = std::min(r.solves, Time([&] { reference::SolveCoordinates(evolver, *simplicial); }));
        }
        else
        {
            r.factor = std::min(r.factor, Time([&] { evolver.Factorize(); }));
            r.solves = std::min(r.solves, Time([&] { evolver.SolveCoordinates(); }));
        }
        r.normalize = std::min(r.normalize, Time([&] { evolver.Normalize(); }));
    }
    if (simplicial) r.factorEntries = (double)simplicial->FactorEntries();
    delete simplicial;
    // The result goes first because the parent needs its vertex count to know how many position
    // bytes follow. A failed write returns false, which ends the child with a non-zero status.
    return bench::WriteAll(fd, &r, sizeof r) && bench::WriteAll(fd, mesh.vertices.data(), mesh.vertices.size() * sizeof(P));
}

// Runs one form in a child; its positions after the steps are returned in x.
Result Measure(const Size& size, Form form, int blasThreads, std::vector<P>& x)
{
    Result r;
    // The first lambda runs in the forked child, whose changes to memory the parent never sees;
    // only what the second one reads from the pipe reaches r and x.
    const long peak = bench::RunInChild([&](int fd) { return RunForm(size, form, blasThreads, fd); },
                                        [&](int fd) {
                                            if (!bench::ReadAll(fd, &r, sizeof r)) return false;
                                            x.resize(r.vertices);
                                            return bench::ReadAll(fd, x.data(), x.size() * sizeof(P));
                                        });
    // Must come after the run, as reading the child's result overwrites the whole of r, this field
    // included.
    r.peakKilobytes = peak;
    return r;
}

// Compares vertex by vertex, so both lists need the same order and b at least the length of a.
// Empty input gives 0.
double MaxDifference(const std::vector<P>& a, const std::vector<P>& b)
{
    double worst = 0;
    for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, P::Length(a[i] - b[i]));
    return worst;
}
}  // namespace

int main(int argc, char** argv)
{
    std::vector<Size> sizes;
    for (int i = 1; i < argc; i++)
    {
        const int k = std::atoi(argv[i]);
        // Other numbers and words, which atoi turns into 0, are skipped. The order given is kept
        // and a repeated size is measured again.
        if (k >= 1 && k <= 3) sizes.push_back(Sizes[k - 1]);
    }
    if (sizes.empty()) sizes.assign(std::begin(Sizes), std::end(Sizes));

    std::printf("cMCF step, seconds (each phase the best of the steps run: 3 at 164k, 2 above); one BLAS thread\n\n");
    std::printf("%8s | %-16s | %9s %8s | %7s %8s %7s %7s | %7s %7s | %8s %6s | %9s\n", "vertices", "form", "nnz(L)",
                "analyse", "mass", "factor", "solves", "normal", "step", "ratio", "peak MB", "ratio", "max |dx|");
    for (const Size& size : sizes)
    {
        std::vector<P> xs, xa, xm;
        const Result s = Measure(size, Form::Simplicial, 1, xs);
        const Result a = Measure(size, Form::SupernodalAmd, 1, xa);
        const Result m = Measure(size, Form::SupernodalMetis, 1, xm);
        // Pointers avoid copying the position lists. The simplicial row is the baseline, so its
        // own step ratio is 1 and its difference 0.
        const struct
        {
            const char* name;
            const Result* r;
            const std::vector<P>* x;
        } rows[] = {{"simplicial AMD", &s, &xs}, {"supernodal AMD", &a, &xa}, {"supernodal METIS", &m, &xm}};
        for (const auto& row : rows)
        {
            const Result& r = *row.r;
            std::printf("%8zu | %-16s | %9.0f %8.2f | %7.3f %8.3f %7.3f %7.3f | %7.3f %6.2fx | %8.1f %5.2fx | %9.2e\n",
                        r.vertices, row.name, r.factorEntries, r.analyse, r.mass, r.factor, r.solves, r.normalize,
                        r.Step(), s.Step() / r.Step(), r.peakKilobytes / 1024.0,
                        (double)r.peakKilobytes / (double)s.peakKilobytes, MaxDifference(*row.x, xs));
        }
        std::fflush(stdout);
    }

    // With the default list this is the 655k mesh; with sizes chosen by hand it is the second one
    // given, or the only one.
    const Size& middle = sizes.size() > 1 ? sizes[1] : sizes[0];
    std::printf("\nSupernodal METIS factorisation by BLAS thread count, %s vertices\n", "the middle size's");
    std::printf("%8s | %8s %7s\n", "threads", "factor", "ratio");
    double one = 0;
    // One thread has to come first, because its time is the numerator of every ratio: 8 s on one
    // thread and 2 s on four would print 4.00x.
    for (int threads : {1, 2, 4, 8})
    {
        std::vector<P> x;
        // Every thread count gets a fresh child, so no setting carries over to the next. The
        // positions are needed only to drain the pipe and are not compared.
        const Result r = Measure(middle, Form::SupernodalMetis, threads, x);
        if (threads == 1) one = r.factor;
        std::printf("%8d | %8.3f %6.2fx\n", threads, r.factor, one / r.factor);
        std::fflush(stdout);
    }
    std::printf("\nmass: mass matrix, rhs = M x and A = M + h S; factor: numeric factorisation; solves: the three\n"
                "coordinates; normal: re-centring and scaling. ratio: simplicial step (or peak memory) over the row's.\n"
                "analyse: ordering and symbolic analysis, once per run. max |dx|: largest difference of the positions\n"
                "from the simplicial form's after the steps (the surface has area 1).\n");
    return 0;
}
