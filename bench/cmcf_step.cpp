// One conformal-flow step on bumpy subdivided octahedra of about 65k, 262k and 1M
// vertices: the evolver's phases (pattern, ordering and symbolic analysis done once)
// beside the textbook form of the same step (triplets, setFromTriplets and a fresh
// SimplicialLLT every step). Prints a table of the best of a few runs, in ms.
#include <Eigen/Sparse>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "conformal/CMCFEvolver.h"
#include "tests/support/MeshFixtures.h"

namespace
{
typedef Point3D<double> P;

double Now()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class F>
double Time(F&& f)
{
    double start = Now();
    f();
    return Now() - start;
}

fixtures::Mesh Bumpy(int levels)
{
    fixtures::Mesh m = fixtures::Icosphere(levels, false);
    for (auto& v : m.vertices)
    {
        double r = 1 + 0.15 * std::sin(3 * v[0]) * std::cos(4 * v[1]) * std::sin(2 * v[2] + 1);
        v = P(1.0 * r * v[0], 2.0 * r * v[1], 0.7 * r * v[2]);
    }
    return m;
}

typedef Eigen::SparseMatrix<double, Eigen::ColMajor, int> EigenSparse;

EigenSparse TripletMatrix(const std::vector<P>& x, const std::vector<TriangleIndex>& t, ElementFunction f)
{
    std::vector<Eigen::Triplet<double, int>> triplets;
    triplets.reserve(9 * t.size());
    for (const TriangleIndex& tri : t)
    {
        SquareMatrix<double, 3> e = f(x[tri[0]], x[tri[1]], x[tri[2]]);
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) triplets.emplace_back(tri[j], tri[k], e(j, k));
    }
    EigenSparse m((int)x.size(), (int)x.size());
    m.setFromTriplets(triplets.begin(), triplets.end());
    return m;
}

struct Phases
{
    double assemble = 1e300, update = 1e300, analyse = 1e300, factor = 1e300, solves = 1e300, normalize = 1e300;
    double Total() const { return assemble + update + analyse + factor + solves; }
    double AllButFactor() const { return assemble + update + analyse + solves; }
};

struct Row
{
    size_t vertices = 0, entries = 0, factorEntries = 0;
    double setup = 0, merge = 1e300, difference = 0;
    Phases evolver, textbook;
    double evolverTotal = 1e300, textbookTotal = 1e300;
};
}  // namespace

// Optional arguments: the subdivision levels to run (7, 8, 9 by default: 65k, 262k, 1M vertices).
int main(int argc, char** argv)
{
    SphericalGeometry::SetParallel(false);  // as in tessivo
    std::vector<int> levels = {7, 8, 9};
    if (argc > 1)
    {
        levels.clear();
        for (int i = 1; i < argc; i++) levels.push_back(std::max(1, std::min(9, std::atoi(argv[i]))));
    }
    std::vector<Row> rows;
    for (size_t l = 0; l < levels.size(); l++)
    {
        const int runs = levels[l] <= 7 ? 7 : levels[l] == 8 ? 6 : 4;
        fixtures::Mesh m = Bumpy(levels[l]);
        std::vector<TriangleIndex> t;
        for (const auto& p : m.polygons) t.push_back(TriangleIndex(p[0], p[1], p[2]));
        Row row;
        row.vertices = m.vertices.size();

        SphericalGeometry::Mesh<double> mesh;
        CMCFParameters parameters;
        CMCFEvolver* evolver = nullptr;
        row.setup = Time([&] { evolver = new CMCFEvolver(m.vertices, t, &mesh, parameters); });
        for (size_t r = 0; r < evolver->stiffnessMatrix.rowCount; r++) row.entries += evolver->stiffnessMatrix.entryCounts[r];
        const std::vector<P> start = mesh.vertices;
        const EigenSparse s = TripletMatrix(start, t, TriangleStiffnessMatrix);

        // Both forms step from the same normalised positions, interleaved run by run.
        for (int run = 0; run < runs; run++)
        {
            // Textbook: everything from scratch.
            Phases tb;
            tb.update = 0;  // part of its assembly
            tb.normalize = 0;
            std::vector<P> y = start;
            auto textbookStep = [&] {
                EigenSparse mass, a;
                Eigen::VectorXd b[3];
                tb.assemble = Time([&] {
                    mass = TripletMatrix(y, t, TriangleMassMatrix);
                    a = mass + parameters.stepSize * s;
                    for (int c = 0; c < 3; c++)
                    {
                        Eigen::VectorXd x((int)y.size());
                        for (size_t i = 0; i < y.size(); i++) x[(int)i] = y[i][c];
                        b[c] = mass * x;
                    }
                });
                Eigen::SimplicialLLT<EigenSparse> llt;
                tb.analyse = Time([&] { llt.analyzePattern(a); });
                tb.factor = Time([&] { llt.factorize(a); });
                tb.solves = Time([&] {
                    for (int c = 0; c < 3; c++)
                    {
                        Eigen::VectorXd solution = llt.solve(b[c]);
                        for (size_t i = 0; i < y.size(); i++) y[i][c] = solution[(int)i];
                    }
                });
                if (run == 0) row.factorEntries = (size_t)llt.matrixL().nestedExpression().nonZeros();
            };

            // The evolver's phases.
            Phases ev;
            ev.analyse = 0;  // done once, at construction
            auto evolverStep = [&] {
                mesh.vertices = start;
                ev.assemble = Time([&] { evolver->AssembleMassMatrix(); });
                ev.update = Time([&] {
                    evolver->UpdateSystem();
                    evolver->solver->SetValues(evolver->systemMatrix);
                });
                ev.factor = Time([&] { evolver->solver->Factorize(); });
                ev.solves = Time([&] { evolver->SolveCoordinates(); });
            };

            // Alternate which form goes first, so that neither always meets the same machine state.
            if (run % 2)
            {
                evolverStep();
                textbookStep();
            }
            else
            {
                textbookStep();
                evolverStep();
            }
            for (size_t i = 0; i < y.size(); i++) row.difference = std::max(row.difference, P::Length(y[i] - mesh.vertices[i]));
            ev.normalize = Time([&] { evolver->Normalize(); });
            row.merge = std::min(row.merge, Time([&] { SparseMatrix<double, int> m2 = evolver->AssembleMatrix(TriangleMassMatrix); }));

            auto keep = [](Phases& best, const Phases& p) {
                best.assemble = std::min(best.assemble, p.assemble);
                best.update = std::min(best.update, p.update);
                best.analyse = std::min(best.analyse, p.analyse);
                best.factor = std::min(best.factor, p.factor);
                best.solves = std::min(best.solves, p.solves);
                best.normalize = std::min(best.normalize, p.normalize);
            };
            keep(row.evolver, ev);
            keep(row.textbook, tb);
        }
        // The factorisations of the two forms are the same computation on the same ordering (their results
        // agree bit for bit), so the load of a shared machine is what differs between runs: each phase
        // keeps its best run and a step is the sum of those.
        row.evolverTotal = row.evolver.Total();
        row.textbookTotal = row.textbook.Total();
        delete evolver;
        rows.push_back(row);
        std::fprintf(stderr, "done %zu vertices\n", row.vertices);
    }

    std::printf("One cMCF step, milliseconds (each phase the best of 7 / 6 / 4 interleaved runs at 65k / 262k / 1M; step = sum of the phases)\n\n");
    std::printf("%8s %8s %9s | %-8s | %8s %8s %8s %9s %8s | %9s %8s | %9s %8s\n", "vertices", "nnz(A)", "nnz(L)", "form",
                "mass", "update", "analyse", "factorise", "3 solves", "step", "speedup", "no-factor", "speedup");
    for (const Row& r : rows)
    {
        const Phases& e = r.evolver;
        const Phases& b = r.textbook;
        std::printf("%8zu %8zu %9zu | %-8s | %8.1f %8.1f %8s %9.1f %8.1f | %9.1f %7.2fx | %9.1f %7.2fx\n", r.vertices,
                    r.entries, r.factorEntries, "evolver", e.assemble, e.update, "-", e.factor, e.solves, r.evolverTotal,
                    r.textbookTotal / r.evolverTotal, e.AllButFactor(), b.AllButFactor() / e.AllButFactor());
        std::printf("%8s %8s %9s | %-8s | %8.1f %8s %8.1f %9.1f %8.1f | %9.1f %8s | %9.1f\n", "", "", "", "textbook",
                    b.assemble, "(in mass)", b.analyse, b.factor, b.solves, r.textbookTotal, "", b.AllButFactor());
    }
    std::printf("\n%8s | %9s %9s | %9s %9s | %9s\n", "vertices", "setup", "normalize", "merge-asm", "scatter", "max |dx|");
    for (const Row& r : rows)
        std::printf("%8zu | %9.1f %9.1f | %9.1f %9.1f | %9.2e\n", r.vertices, r.setup, r.evolver.normalize, r.merge,
                    r.evolver.assemble, r.difference);
    std::printf("\nevolver mass: the mass matrix added into precomputed slots (bit-identical to the merge assembly)\n"
                "evolver update: rhs = M x, A = h S + M by position, values written into the solver's pattern\n"
                "textbook mass: triplets + setFromTriplets for M, A = M + h S, rhs = M x (sparse products)\n"
                "textbook analyse: AMD ordering and symbolic analysis, redone every step (the evolver does it once, in setup)\n"
                "setup: evolver construction (normalise, stiffness by the merge assembly, copies, ordering, analysis)\n"
                "merge-asm: the mass matrix by the count/fill/merge/sort assembly, for comparison with the scatter\n"
                "normalize: re-centring and scaling after the solves (evolver only, not in either step total)\n"
                "no-factor: the step without its numeric factorisation, the one phase both forms share exactly\n"
                "max |dx|: largest difference of the first step's positions between the two forms\n");
    return 0;
}
