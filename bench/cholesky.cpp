// Sparse Cholesky on the flow's kind of system, M + h S on the 1-ring pattern of a
// UV sphere, at three sizes: the fixed-pattern solver (supernodal; ordering and
// symbolic analysis once, then values written into the stored pattern and a numeric
// factorisation per update) beside the textbook form (triplets, setFromTriplets
// and a fresh SimplicialLLT computed every time).
//
// Usage: bench_cholesky [repetitions]   (default 5, 3 and 2 for the three sizes; the
// minimum time of each phase is printed)
#include <Eigen/Sparse>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "shared/EigenSolverCholeskyLLt.h"
#include "shared/SparseMatrix.h"
#include "tests/support/MeshFixtures.h"

namespace
{
typedef SparseMatrix<double, int> Matrix;
typedef MatrixEntry<double, int> Entry;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// mass + h * (four times the cotangent stiffness), summed per triangle into rows
// sorted by column: the pattern and the kind of values of the flow's system matrix.
Matrix SystemMatrix(const fixtures::Mesh& mesh, double h)
{
    const size_t n = mesh.vertices.size();
    struct Triplet
    {
        int row, column;
        double value;
    };
    std::vector<Triplet> triplets;
    triplets.reserve(9 * mesh.polygons.size());
    for (const auto& f : mesh.polygons)
    {
        const Point3D<double> p[3] = {mesh.vertices[f[0]], mesh.vertices[f[1]], mesh.vertices[f[2]]};
        const double area = 0.5 * Point3D<double>::Length(Point3D<double>::CrossProduct(p[1] - p[0], p[2] - p[0]));
        double stiffness[3][3], e[3][3];
        for (int i = 0; i < 3; i++)
        {
            const int j = (i + 1) % 3, k = (i + 2) % 3;
            stiffness[j][k] = stiffness[k][j] = -Point3D<double>::Dot(p[j] - p[i], p[k] - p[i]) / area;
        }
        for (int i = 0; i < 3; i++)
        {
            const int j = (i + 1) % 3, k = (i + 2) % 3;
            stiffness[i][i] = -(stiffness[i][j] + stiffness[i][k]);
        }
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) e[j][k] = (j == k ? area / 6 : area / 12) + h * stiffness[j][k];
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) triplets.push_back({f[j], f[k], e[j][k]});
    }
    Matrix m;
    m.Resize(n);
    for (const Triplet& t : triplets) m.entryCounts[t.row]++;
    for (size_t r = 0; r < n; r++)
    {
        const size_t c = m.entryCounts[r];
        m.SetRowSize(r, c);
        m.entryCounts[r] = 0;
    }
    for (const Triplet& t : triplets) m.rowEntries[t.row][m.entryCounts[t.row]++] = Entry(t.column, t.value);
    std::vector<Entry> merged;
    for (size_t r = 0; r < n; r++)
    {
        Entry* row = m.rowEntries[r];
        std::stable_sort(row, row + m.entryCounts[r], [](const Entry& a, const Entry& b) { return a.index < b.index; });
        merged.clear();
        for (size_t i = 0; i < m.entryCounts[r]; i++)
            if (!merged.empty() && merged.back().index == row[i].index)
                merged.back().value += row[i].value;
            else
                merged.push_back(row[i]);
        m.SetRowSize(r, merged.size());
        std::copy(merged.begin(), merged.end(), m.rowEntries[r]);
    }
    return m;
}

struct Timing
{
    double analyse = 1e300, values = 1e300, factor = 1e300, update = 1e300, solve = 1e300;  // update = values + factor
    double triplets = 1e300, textbookAnalyse = 1e300, textbookFactor = 1e300, compute = 1e300, textbookSolve = 1e300;
};
}  // namespace

int main(int argc, char** argv)
{
    const int forced = argc > 1 ? std::max(1, std::atoi(argv[1])) : 0;
    struct Size
    {
        int rings, sectors, repetitions;
    };
    const Size sizes[] = {{181, 362, 5}, {362, 724, 3}, {724, 1448, 2}};

    std::printf("M + 0.1 S on the 1-ring pattern of a UV sphere; seconds, minimum over the runs\n");
    std::printf("fixed pattern (supernodal): analyse once; update = values into the pattern (binary search) + numeric factorisation\n");
    std::printf("textbook: triplets + setFromTriplets, fresh SimplicialLLT analyse + factorise, solve\n\n");
    std::fflush(stdout);
    std::printf("%9s %4s %9s %10s | %8s %8s %8s %8s %8s | %8s %8s %8s %8s %8s | %8s %7s %s\n", "vertices", "runs",
                "nnz(A)", "nnz(L)", "analyse", "values", "factor", "update", "solve", "triplets", "analyse", "factor",
                "solve", "total", "saved", "speedup", "max |dx|/|x|");

    for (const Size& size : sizes)
    {
        const fixtures::Mesh mesh = fixtures::UVSphere(size.rings, size.sectors);
        Matrix a = SystemMatrix(mesh, 0.1);
        const int n = (int)a.NumRows();
        size_t nnz = 0;
        for (int r = 0; r < n; r++) nnz += a.NumEntries(r);

        std::mt19937 rng(1);
        std::uniform_real_distribution<double> u(-1, 1);
        std::vector<double> b(n), x(n), y(n);
        for (double& v : b) v = u(rng);

        Timing t;
        const int repetitions = forced ? forced : size.repetitions;
        // As in the flow, one solver serves every update; the textbook form starts afresh each
        // time. The two alternate in order so that neither always runs on a warmer machine.
        double t0 = Now();
        EigenSolverCholeskyLLt<double> solver(a);
        t.analyse = Now() - t0;
        auto fixedPattern = [&]() {
            double t1 = Now();
            solver.SetValues(a);
            double t2 = Now();
            solver.Factorize();
            double t3 = Now();
            solver.solve(b.data(), x.data());
            double t4 = Now();
            t.values = std::min(t.values, t2 - t1);
            t.factor = std::min(t.factor, t3 - t2);
            t.update = std::min(t.update, t3 - t1);
            t.solve = std::min(t.solve, t4 - t3);
        };
        auto textbookForm = [&]() {
            double s0 = Now();
            std::vector<Eigen::Triplet<double, int>> triplets;
            triplets.reserve(nnz);
            for (int r = 0; r < n; r++)
                for (const Entry* e = a.RowBegin(r); e != a.RowEnd(r); e++) triplets.emplace_back(r, e->index, e->value);
            Eigen::SparseMatrix<double, Eigen::ColMajor, int> A(n, n);
            A.setFromTriplets(triplets.begin(), triplets.end());
            double s1 = Now();
            // compute() in its two halves, so that the numeric part can be set beside ours.
            Eigen::SimplicialLLT<Eigen::SparseMatrix<double, Eigen::ColMajor, int>> llt;
            llt.analyzePattern(A);
            double s2 = Now();
            llt.factorize(A);
            double s3 = Now();
            if (llt.info() != Eigen::Success)
            {
                std::fprintf(stderr, "textbook factorisation failed\n");
                std::exit(1);
            }
            Eigen::VectorXd yv = llt.solve(Eigen::Map<const Eigen::VectorXd>(b.data(), n));
            double s4 = Now();
            std::copy(yv.data(), yv.data() + n, y.data());
            t.triplets = std::min(t.triplets, s1 - s0);
            t.textbookAnalyse = std::min(t.textbookAnalyse, s2 - s1);
            t.textbookFactor = std::min(t.textbookFactor, s3 - s2);
            t.compute = std::min(t.compute, s3 - s1);
            t.textbookSolve = std::min(t.textbookSolve, s4 - s3);
        };
        for (int rep = 0; rep < repetitions; rep++)
            if (rep % 2 == 0)
            {
                fixedPattern();
                textbookForm();
            }
            else
            {
                textbookForm();
                fixedPattern();
            }
        const size_t factorEntries = (size_t)solver.factorization.FactorEntries();
        const double ours = t.update + t.solve, textbook = t.triplets + t.compute + t.textbookSolve;
        // What one update saves in writing the values instead of building the matrix and its analysis.
        const double saved = t.triplets + t.textbookAnalyse - t.values;
        double difference = 0, scale = 0;
        for (int i = 0; i < n; i++)
        {
            difference = std::max(difference, std::fabs(x[i] - y[i]));
            scale = std::max(scale, std::fabs(y[i]));
        }
        std::printf("%9d %4d %9zu %10zu | %8.4f %8.4f %8.4f %8.4f %8.4f | %8.4f %8.4f %8.4f %8.4f %8.4f | %8.4f "
                    "%6.2fx %9.2e\n",
                    n, repetitions, nnz, factorEntries, t.analyse, t.values, t.factor, t.update, t.solve, t.triplets,
                    t.textbookAnalyse, t.textbookFactor, t.textbookSolve, textbook, saved, textbook / ours,
                    difference / scale);
        std::fflush(stdout);
    }
    std::printf("\nleft: fixed pattern (analyse once per pattern; update = values + factor). right: textbook, every time.\n");
    std::printf("saved = textbook triplets + analyse - values, per update; speedup = textbook total / (update + solve)\n");
    return 0;
}
