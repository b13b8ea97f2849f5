#include "spectral/Spectrum.h"

#include <Spectra/SymGEigsShiftSolver.h>
#include <Spectra/Util/SimpleRandom.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "shared/OrderedSum.h"
#include "shared/SparseMatrix.h"
#include "spectral/FEM.h"

namespace
{
// Shorter loops run on the calling thread; the signature does far more work per vertex.
constexpr long long ParallelGrain = 16384;
constexpr long long SignatureGrain = 1024;

// Being noreturn, it lets the failing cases of the solver status switch do without a break.
[[noreturn]] void Fatal(const char* message)
{
    std::fputs(message, stderr);
    std::exit(1);
}

// The eigen solver can return a spectrum that lacks a member of a cluster, the next eigenvalue
// taking its place; which pair it drops depends on the last bits of the factorisation's solves.
// It is asked for more pairs than are kept, so that a gap above the kept ones can be found among
// the pairs it returns (the highest cluster returned may lack members), and the count below that
// gap proves the kept ones complete. Measured at 200 pairs on 41k and 164k vertices: eight more
// add 4% to the operator calls and at most 3% to the solve's time.
unsigned int DefaultMargin(unsigned int dimension) { return std::max(8u, dimension / 25u); }

// The eigen solver's tolerance applies to nu = 1 / (lambda + offset) and to the residual in the
// solver's own form; pairs that meet it can still fail CheckEigenpairs' bar on lambda, mostly by
// a residual of high frequency that the solver's form does not see. Those are solved on to the
// tighter tolerance, which meets the bar wherever the offset leaves the digits to do so.
constexpr double Tolerance = 1e-10;
constexpr double TightTolerance = 1e-12;

// Computed eigenvalues closer than this, relative to |lambda| + 1, form one cluster: no bound is
// counted below between them. The eigenvalues are accurate to far better than this, and a bound
// this far from every eigenvalue leaves S - sigma M well clear of singular.
constexpr double ClusterGap = 1e-4;

// A pivot whose magnitude is below this fraction of its row's scale may have the wrong sign.
constexpr double TinyPivot = 1e-10;

typedef Spectra::SymGEigsShiftSolver<SpectrumOperators::InverseOperator, SpectrumOperators::MassOperator,
                                     Spectra::GEigsMode::ShiftInvert>
    EigenSolver;

// Runs the eigen solver to `tolerance`; false unless every requested pair converged.
bool Converge(EigenSolver& eigs, double tolerance, Eigen::Index requested, bool fatal)
{
    // Shift-invert about -offset: the largest nu = 1 / (lambda + offset) are the smallest
    // lambda, which the solver returns transformed back and sorted ascending.
    const Eigen::Index converged = eigs.compute(Spectra::SortRule::LargestAlge, 1000, tolerance, Spectra::SortRule::SmallestAlge);
    if (!fatal) return eigs.info() == Spectra::CompInfo::Successful && converged == requested;
    if (converged != requested)
        std::fprintf(stderr, "[WARNING] Number of converged is not equal to dimension: %d != %d\n", (int)converged,
                     (int)requested);
    switch (eigs.info())
    {
        case Spectra::CompInfo::Successful:
            return true;
        case Spectra::CompInfo::NotComputed:
            Fatal("[ERROR] Not computed\n");
        case Spectra::CompInfo::NotConverging:
            Fatal("[ERROR] Not converging\n");
        case Spectra::CompInfo::NumericalIssue:
            Fatal("[ERROR] Numerical issue\n");
        default:
            Fatal("[ERROR] Failed\n");
    }
}

// All converged eigenvalues, and the first `kept` eigenvectors M-normalised; the pair `dropped`
// (unless -1) is left out of both.
void Extract(const EigenSolver& eigs, const SparseMatrix<double, int>& M, unsigned int kept, int dropped,
             std::vector<double>& values, std::vector<std::vector<double>>& vectors)
{
    if (dropped >= 0) kept++;
    const Eigen::VectorXd all = eigs.eigenvalues();
    values.assign(all.data(), all.data() + all.size());
    const Eigen::MatrixXd ritz = eigs.eigenvectors((Eigen::Index)kept);
    const long long n = (long long)M.NumRows();
    vectors.assign(kept, std::vector<double>());
    for (unsigned int h = 0; h < kept; h++)
    {
        // The Ritz vectors are the eigenvectors, M-orthonormal; the norm below is taken
        // again so that it is the one of the sum over M's rows.
        std::vector<double>& phi = vectors[h];
        const double* column = ritz.data() + (size_t)h * (size_t)n;
        phi.assign(column, column + n);
        const double norm = std::sqrt(OrderedSum(n, ParallelGrain, [&](long long i) {
            double row = 0;
            for (size_t e = 0; e < M.entryCounts[i]; e++)
                row += phi[i] * M.rowEntries[i][e].value * phi[M.rowEntries[i][e].index];
            return row;
        }));
#pragma omp parallel for if(n >= ParallelGrain) schedule(static)
        for (long long i = 0; i < n; i++) phi[i] /= norm;
    }
    if (dropped >= 0)
    {
        values.erase(values.begin() + dropped);
        vectors.erase(vectors.begin() + dropped);
    }
}

}  // namespace

InertiaCount::InertiaCount(const SparseMatrix<double, int>& A, const SparseMatrix<double, int>& M, double offset)
    : offset(offset), factorization(CholmodFactor::DefaultOrdering, CholmodFactor::Kind::SimplicialLDLt)
{
    const long long n = (long long)A.NumRows();
    if ((long long)M.NumRows() != n)
    {
        std::fprintf(stderr, "[ERROR] InertiaCount: the matrices have %lld and %lld rows\n", n, (long long)M.NumRows());
        std::exit(1);
    }
    if (n > (long long)INT_MAX)
    {
        std::fprintf(stderr, "[ERROR] InertiaCount: %lld rows are more than int indices reach\n", n);
        std::exit(1);
    }
    // The lower triangles of A and M on the union of their patterns, so that A - c M is one
    // loop over aligned values.
    const auto lower = [n](const SparseMatrix<double, int>& X) {
        std::vector<Eigen::Triplet<double, int>> triplets;
        for (long long r = 0; r < n; r++)
            for (const MatrixEntry<double, int>* e = X.RowBegin((size_t)r); e != X.RowEnd((size_t)r); e++)
            {
                if (e->index < 0 || (long long)e->index >= n)
                {
                    std::fprintf(stderr, "[ERROR] InertiaCount: column %d of row %lld is outside [0, %lld)\n", e->index, r, n);
                    std::exit(1);
                }
                if (e->index <= r) triplets.emplace_back((int)r, e->index, e->value);
            }
        EigenMatrix matrix((Eigen::Index)n, (Eigen::Index)n);
        matrix.setFromTriplets(triplets.begin(), triplets.end());
        return matrix;
    };
    const EigenMatrix lowerA = lower(A), lowerM = lower(M);
    // Sums keep the union of the patterns, explicit zeros included.
    matrix = lowerA + 0.0 * lowerM;
    const EigenMatrix alignedM = 0.0 * lowerA + lowerM;
    if (alignedM.nonZeros() != matrix.nonZeros())
    {
        std::fputs("[ERROR] InertiaCount: the patterns of A and M do not align\n", stderr);
        std::exit(1);
    }
    a.assign(matrix.valuePtr(), matrix.valuePtr() + matrix.nonZeros());
    m.assign(alignedM.valuePtr(), alignedM.valuePtr() + alignedM.nonZeros());
    aDiagonal.assign((size_t)n, 0.0);
    mDiagonal.assign((size_t)n, 0.0);
    for (Eigen::Index c = 0; c < matrix.outerSize(); c++)
        for (int p = matrix.outerIndexPtr()[c]; p < matrix.outerIndexPtr()[c + 1]; p++)
            if (matrix.innerIndexPtr()[p] == c)
            {
                aDiagonal[(size_t)c] = a[(size_t)p];
                mDiagonal[(size_t)c] = m[(size_t)p];
            }
}

long long InertiaCount::Below(double sigma)
{
    const double shift = offset + sigma;
    double* values = matrix.valuePtr();
    const long long entries = (long long)a.size();
#pragma omp parallel for if(entries >= ParallelGrain) schedule(static)
    for (long long p = 0; p < entries; p++) values[p] = a[(size_t)p] - shift * m[(size_t)p];
    if (!analysed)
    {
        if (!factorization.Analyse(matrix))
        {
            std::fputs("[ERROR] InertiaCount: Failed to analyse the matrix\n", stderr);
            std::exit(1);
        }
        analysed = true;
    }
    // A zero pivot fails the factorisation: sigma is then an eigenvalue, as far as the count can tell.
    if (!factorization.Factorize(matrix) || !factorization.Pivots(pivots, pivotRows)) return -1;
    long long negative = 0;
    for (size_t k = 0; k < pivots.size(); k++)
    {
        const double d = pivots[k];
        const size_t i = (size_t)pivotRows[k];
        const double scale = std::fabs(aDiagonal[i]) + std::fabs(shift) * std::fabs(mDiagonal[i]);
        if (!(std::fabs(d) > TinyPivot * scale)) return -1;
        if (d < 0) negative++;
    }
    return negative;
}

std::string ComputeEigenpairs(const SparseMatrix<double, int>& A, const SparseMatrix<double, int>& M, double offset,
                              unsigned int dimension, std::vector<double>& eigenvalues,
                              std::vector<std::vector<double>>& eigenvectors, const EigenSolveStart& start,
                              std::vector<EigenSolveRecord>* records)
{
    const long long n = (long long)M.NumRows();
    if (dimension < 1 || 2 * (long long)dimension > n)
    {
        char reason[160];
        std::snprintf(reason, sizeof reason, "%u eigenpairs of %lld vertices: the count must be from 1 to %lld", dimension,
                      n, n / 2);
        throw std::invalid_argument(reason);
    }

    SpectrumOperators::InverseOperator op(A);
    SpectrumOperators::MassOperator bop(M);
    unsigned int margin = start.margin >= 0 ? (unsigned int)start.margin : DefaultMargin(dimension);
    const int solves = std::max(1, start.solves);
    EigenSolveRecord record;
    for (int solve = 0; solve < solves; solve++)
    {
        record = EigenSolveRecord();
        record.requested = (unsigned int)std::min<long long>((long long)dimension + margin, n - 1);
        const int dropped =
            solve == 0 && start.dropped >= 0 && start.dropped < (int)dimension && dimension < record.requested
                ? start.dropped
                : -1;
        std::vector<double> values, kept;
        std::vector<std::vector<double>> vectors;
        std::string warnings;
        {
            // The solver and its Krylov basis are released before the count factorises.
            const Eigen::Index ncv = (Eigen::Index)std::min<long long>(n, 2 * (long long)record.requested);
            EigenSolver eigs(op, bop, (Eigen::Index)record.requested, ncv, -offset);
            if (solve == 0) eigs.init();
            else
            {
                // A fresh start vector: a pair the last one lacked is unlikely to be missing from it too.
                Spectra::SimpleRandom<double> random((unsigned long)solve);
                const Eigen::VectorXd v = random.random_vec((Eigen::Index)n);
                eigs.init(v.data());
            }
            Converge(eigs, Tolerance, (Eigen::Index)record.requested, true);
            record.tolerance = Tolerance;
            Extract(eigs, M, dimension, dropped, values, vectors);
            kept.assign(values.begin(), values.begin() + dimension);
            warnings = CheckEigenpairs(A, M, offset, kept, vectors);
            if (!warnings.empty() && Converge(eigs, TightTolerance, (Eigen::Index)record.requested, false))
            {
                // The solver goes on from where it stopped; without convergence the first pairs stand.
                Extract(eigs, M, dimension, dropped, values, vectors);
                kept.assign(values.begin(), values.begin() + dimension);
                warnings = CheckEigenpairs(A, M, offset, kept, vectors);
                record.tolerance = TightTolerance;
            }
            record.restarts = (long long)eigs.num_iterations();
            record.operations = (long long)eigs.num_operations();
        }

        // The lowest gap between clusters above the kept pairs; the count below it must equal
        // the number computed there.
        record.sigma = std::nan("");
        for (long long j = (long long)dimension - 1; j + 1 < (long long)values.size(); j++)
            if (values[j + 1] - values[j] > ClusterGap * (std::fabs(values[j + 1]) + 1))
            {
                record.computed = j + 1;
                InertiaCount inertia(A, M, offset);
                // A pivot too small to trust moves the bound within the gap.
                for (double f : {0.5, 0.25, 0.75})
                {
                    record.sigma = values[j] + f * (values[j + 1] - values[j]);
                    record.counted = inertia.Below(record.sigma);
                    if (record.counted >= 0) break;
                }
                break;
            }
        if (records) records->push_back(record);
        if (record.Complete())
        {
            eigenvalues.swap(kept);
            eigenvectors.swap(vectors);
            return warnings;
        }
        margin = std::max(3 * margin, DefaultMargin(dimension));
    }

    const char* plural = solves == 1 ? "" : "s";
    if (std::isnan(record.sigma))
        std::fprintf(stderr,
                     "[ERROR] Spectrum::set: Cannot prove the spectrum complete after %d solve%s: no gap above the %u "
                     "smallest of the %u computed eigenvalues\n",
                     solves, plural, dimension, record.requested);
    else if (record.counted < 0)
        std::fprintf(stderr,
                     "[ERROR] Spectrum::set: Cannot prove the spectrum complete after %d solve%s: the inertia count below "
                     "%.9g met a pivot too small to trust\n",
                     solves, plural, record.sigma);
    else
        std::fprintf(stderr,
                     "[ERROR] Spectrum::set: Cannot prove the spectrum complete after %d solve%s: %lld eigenvalues lie "
                     "below %.9g, %lld were computed there\n",
                     solves, plural, record.counted, record.sigma, record.computed);
    std::exit(1);
}

template <class Real>
void Spectrum<Real>::set(const std::vector<Point3D<Real>>& vertices, const std::vector<TriangleIndex>& triangles,
                         unsigned int dimension, Real offset, bool lump)
{
    static_assert(std::is_same<Real, double>::value, "the spectrum is computed in double precision");
    // A degenerate mesh is named here rather than left to fail in the factorisation.
    const std::string problem = FEM::CheckMesh(vertices, triangles);
    if (!problem.empty())
    {
        std::fprintf(stderr, "[ERROR] Spectrum::set: Cannot compute the spectrum of this mesh: %s\n", problem.c_str());
        std::exit(1);
    }
    const std::vector<TriangleIndex> copy(triangles);
    SparseMatrix<double, int> M, S;
    {
        FEM::MetricMesh mesh(copy.data(), copy.size());
        mesh.SetMetricFromPositions(vertices.data(), true);
        mesh.ScaleToArea(1.0);
        M = mesh.GetMassMatrix(lump);
        S = mesh.GetStiffnessMatrix();
    }
    const long long n = (long long)M.NumRows();

    // S becomes A = S + offset M; position k of row i holds the same column in both.
#pragma omp parallel for if(n >= ParallelGrain) schedule(static)
    for (long long i = 0; i < n; i++)
        for (size_t k = 0; k < M.entryCounts[i]; k++)
            S.rowEntries[i][k].value = S.rowEntries[i][k].value + offset * M.rowEntries[i][k].value;

    std::vector<Real> values;
    std::vector<std::vector<Real>> vectors;
    const std::string warnings = ComputeEigenpairs(S, M, offset, dimension, values, vectors);
    eigenvalues.swap(values);
    eigenvectors.swap(vectors);
    // Vertices that no triangle reaches (indices from n on) get entries 0.
    for (std::vector<Real>& phi : eigenvectors) phi.resize(vertices.size(), Real(0));
    std::fputs(warnings.c_str(), stderr);
}

// Adds the sum over all pairs of exp(-t * lambda) * phi(v)^2, the heat kernel from v to itself at
// time t, to whatever signal already holds. The caller has to pass an empty or zeroed vector to
// get the plain signature; without eigenvectors signal is left untouched. With t = 0.1 a pair of
// eigenvalue 10 has decay exp(-1), about 0.368, and a value of 2 at v adds about 1.47.
template <class Real>
void Spectrum<Real>::hks(Real t, std::vector<Real>& signal) const
{
    if (eigenvectors.empty()) return;
    signal.resize(eigenvectors[0].size(), Real(0));
    const long long count = (long long)signal.size();
    const size_t pairs = eigenvalues.size();
    std::vector<Real> decay(pairs);  // once per eigenvalue, not once per vertex
    for (size_t j = 0; j < pairs; j++) decay[j] = std::exp(-(t * eigenvalues[j]));
#pragma omp parallel for if(count >= SignatureGrain) schedule(static)
    for (long long v = 0; v < count; v++)
    {
        Real s = signal[v];
        for (size_t j = 0; j < pairs; j++) s += decay[j] * eigenvectors[j][v] * eigenvectors[j][v];
        signal[v] = s;
    }
}

// Expects a header of 20 bytes (int64 tag, int32 value size, uint32 N, uint32 D), then N
// eigenvalues, then N eigenvectors of D values each, in the byte order of the machine. Values of 8
// bytes are read directly and those of 4 bytes converted. The previous spectrum is replaced once
// the sizes have been checked.
template <class Real>
void Spectrum<Real>::read(const std::string& path)
{
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp)
    {
        std::fprintf(stderr, "[ERROR] Failed to open file for reading: %s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(1);
    }
    // Counts are checked against the file's size before anything is allocated.
    long long fileSize = -1;
    if (std::fseek(fp, 0, SEEK_END) == 0) fileSize = std::ftell(fp);
    if (fileSize < 0 || std::fseek(fp, 0, SEEK_SET) != 0)
    {
        // Saved first, because fclose can change errno.
        const int err = errno;
        std::fclose(fp);
        std::fprintf(stderr, "[ERROR] Cannot determine the size of spectrum file: %s: %s\n", path.c_str(),
                     std::strerror(err));
        std::exit(1);
    }
    // The failed read's own message, then the file and why: the system's reason, or a file
    // shorter than its header claims.
    const auto fail = [fp, &path](const char* message) {
        const int err = errno;
        // The stream's error flag has to be read before fclose, after which fp may no longer be
        // used.
        const bool systemError = std::ferror(fp) != 0;
        std::fclose(fp);
        std::string line(message);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::fprintf(stderr, "%s: %s: %s\n", line.c_str(), path.c_str(),
                     systemError ? std::strerror(err) : "the file ends before the data its header claims");
        std::exit(1);
    };

    int64_t tag = 0;
    if (std::fread(&tag, sizeof tag, 1, fp) != 1) fail("[ERROR] Failed to read magic number\n");
    if (tag != 8217)
    {
        std::fclose(fp);
        std::fprintf(stderr, "[ERROR] Bad magic number: %s\n", path.c_str());
        std::exit(1);
    }
    int32_t T = 0;
    if (std::fread(&T, sizeof T, 1, fp) != 1) fail("[ERROR] Failed to read type size\n");
    // Only a warning, because 4-byte values are converted below; other sizes are refused once
    // there is data to read.
    if (T != 8) std::fprintf(stderr, "[WARNING] Types sizes don't match: %d != %d\n", (int)T, 8);
    uint32_t N = 0, D = 0;
    if (std::fread(&N, sizeof N, 1, fp) != 1) fail("[ERROR] Failed to read number of values\n");
    if (std::fread(&D, sizeof D, 1, fp) != 1) fail("[ERROR] Failed to read dimension\n");

    const char* valuesMessage = T == 8 ? "[ERROR] Failed to read eigenvalues\n" : "[ERROR] Failed to read values\n";
    if (N > 0)
    {
        // Cannot go negative, since the reads above have already consumed 20 bytes.
        const unsigned long long remaining = (unsigned long long)(fileSize - 20);
        // Dividing the remaining bytes instead of multiplying the counts avoids overflow, and
        // testing T <= 0 first avoids a division by zero.
        if (T <= 0 || (unsigned long long)N > remaining / (unsigned long long)T) fail(valuesMessage);
        if (T != 8 && T != 4)
        {
            std::fclose(fp);
            std::fprintf(stderr, "[ERROR] Could not determine type from size: %d\n", (int)T);
            std::exit(1);
        }
        if (D == 0)
        {
            std::fclose(fp);
            std::fprintf(stderr, "[ERROR] Spectrum file holds eigenvectors of no values: %s\n", path.c_str());
            std::exit(1);
        }
        // With T = 4, N = 3 and D = 10 a file of 152 bytes has 132 remaining and 120 left after
        // the eigenvalues; 120 / 40 = 3 vectors fit. One byte less gives 119 / 40 = 2 and the read
        // fails. Extra bytes at the end are accepted.
        const unsigned long long left = remaining - (unsigned long long)N * (unsigned long long)T;
        if ((unsigned long long)N > left / ((unsigned long long)D * (unsigned long long)T))
            fail("[ERROR] Failed to read eigenvectors\n");
    }

    // Vectors of D values exist only for pairs the file was found to hold.
    eigenvalues.assign(N, Real(0));
    eigenvectors.assign(N, std::vector<Real>());
    for (std::vector<Real>& phi : eigenvectors) phi.assign(D, Real(0));
    if (T == 8)
    {
        // Reading straight into the vectors works because Real is double, the one type this class
        // is instantiated for.
        if (N > 0 && std::fread(eigenvalues.data(), 8, N, fp) != N) fail(valuesMessage);
        for (uint32_t i = 0; i < N; i++)
            if (D > 0 && std::fread(eigenvectors[i].data(), 8, D, fp) != D) fail("[ERROR] Failed to read eigenvectors\n");
    }
    else if (N > 0)
    {
        // One buffer serves the eigenvalues and then each vector in turn, so it takes the larger
        // count. T is 4 here, as other sizes have ended the run when N > 0.
        std::vector<float> buffer((size_t)std::max(N, D));
        const auto convert = [&buffer](std::vector<Real>& out, uint32_t count) {
#pragma omp parallel for if((long long)count >= ParallelGrain) schedule(static)
            for (long long i = 0; i < (long long)count; i++) out[i] = (Real)buffer[i];
        };
        if (std::fread(buffer.data(), 4, N, fp) != N) fail(valuesMessage);
        convert(eigenvalues, N);
        for (uint32_t i = 0; i < N; i++)
        {
            if (D > 0 && std::fread(buffer.data(), 4, D, fp) != D) fail("[ERROR] Failed to read eigenvectors\n");
            convert(eigenvectors[i], D);
        }
    }
    std::fclose(fp);

    // A value that is not finite would turn every signature it reaches into NaN.
    for (uint32_t i = 0; i < N; i++)
        if (!std::isfinite(eigenvalues[i]))
        {
            std::fprintf(stderr, "[ERROR] Eigenvalue %u of spectrum file %s is not finite: %g\n", i, path.c_str(),
                         (double)eigenvalues[i]);
            std::exit(1);
        }
    for (uint32_t i = 0; i < N; i++)
        for (uint32_t v = 0; v < D; v++)
            if (!std::isfinite(eigenvectors[i][v]))
            {
                std::fprintf(stderr, "[ERROR] Eigenvector %u of spectrum file %s is not finite at vertex %u: %g\n", i,
                             path.c_str(), v, (double)eigenvectors[i][v]);
                std::exit(1);
            }
}

// Expects A to contain shift * M already, so A phi - (lambda + shift) M phi equals the residual of
// the unshifted problem. It is divided by (|lambda| + 1) times the norm of M phi, which makes the
// measure independent of the length of phi. For lambda = 99 the residual may reach 100 * 1e-8 =
// 1e-6 of that norm. Returns one line per finding, or an empty string.
std::string CheckEigenpairs(const SparseMatrix<double, int>& A, const SparseMatrix<double, int>& M, double shift,
                            const std::vector<double>& eigenvalues, const std::vector<std::vector<double>>& eigenvectors)
{
    // The eigen solver's tolerance is relative to lambda + shift; a large shift lets pairs
    // pass it that are far less accurate relative to lambda. On a surface of area 1 the
    // eigenvalues' own scale is 1, hence |lambda| + 1.
    const double tolerance = 1e-8;
    const long long n = (long long)M.NumRows();
    // Weighting by the inverse lumped masses (the row sums of M) keeps the measure
    // independent of how unevenly the mesh samples the surface.
    std::vector<double> weight((size_t)n), Aphi((size_t)n), Mphi((size_t)n);
#pragma omp parallel for if(n >= ParallelGrain) schedule(static)
    for (long long i = 0; i < n; i++)
    {
        double s = 0;
        for (size_t k = 0; k < M.entryCounts[i]; k++) s += M.rowEntries[i][k].value;
        // A row whose masses do not sum to a positive value gets weight 0 and drops out of both
        // norms.
        weight[i] = s > 0 ? 1.0 / s : 0.0;
    }
    std::string warnings;
    char line[256];
    // Stops at the shorter list, so pairs missing either part are not examined.
    for (size_t h = 0; h < eigenvalues.size() && h < eigenvectors.size(); h++)
    {
        const std::vector<double>& phi = eigenvectors[h];
        const double lambda = eigenvalues[h];
        long long notFinite = std::isfinite(lambda) ? 0 : 1;
        const long long size = (long long)phi.size();
#pragma omp parallel for if(size >= ParallelGrain) schedule(static) reduction(+ : notFinite)
        for (long long i = 0; i < size; i++) notFinite += std::isfinite(phi[i]) ? 0 : 1;
        if (notFinite)
        {
            std::snprintf(line, sizeof line, "[WARNING] Eigenpair %zu is not finite\n", h);
            warnings += line;
            continue;
        }
        // The products below read n values, so a shorter vector is skipped. A longer one is fine:
        // its extra entries belong to vertices without a row.
        if (size < n)
        {
            std::snprintf(line, sizeof line, "[WARNING] Eigenpair %zu has %lld values for %lld vertices\n", h, size, n);
            warnings += line;
            continue;
        }
        // Equal neighbours are in order, as repeated eigenvalues are legitimate. A pair out of
        // order still has its residual checked.
        if (h > 0 && std::isfinite(eigenvalues[h - 1]) && lambda < eigenvalues[h - 1])
        {
            std::snprintf(line, sizeof line, "[WARNING] Eigenpair %zu is out of order: eigenvalue %.17g after %.17g\n", h,
                          lambda, eigenvalues[h - 1]);
            warnings += line;
        }
        A.Multiply(phi.data(), Aphi.data(), 0);
        M.Multiply(phi.data(), Mphi.data(), 0);
        const double residual = OrderedSum(n, ParallelGrain, [&](long long i) {
            const double r = Aphi[i] - (lambda + shift) * Mphi[i];
            return r * r * weight[i];
        });
        const double scale = OrderedSum(n, ParallelGrain, [&](long long i) { return Mphi[i] * Mphi[i] * weight[i]; });
        const double relative = std::sqrt(residual) / ((std::fabs(lambda) + 1) * std::sqrt(scale));
        // Written as a negated comparison so that NaN is reported too: a zero vector gives 0 / 0,
        // which would slip through relative > tolerance.
        if (!(relative <= tolerance))
        {
            std::snprintf(line, sizeof line,
                          "[WARNING] Eigenpair %zu is not converged: eigenvalue %.17g, relative residual %.2e\n", h,
                          lambda, relative);
            warnings += line;
        }
    }
    return warnings;
}

std::string CheckSignature(const Spectrum<double>& spectrum, double t, const std::vector<double>& signal)
{
    const long long count = (long long)signal.size();
    long long first = count;
#pragma omp parallel for if(count >= ParallelGrain) schedule(static) reduction(min : first)
    for (long long v = 0; v < count; v++)
        if (!std::isfinite(signal[v])) first = std::min(first, v);
    if (first == count) return "";
    // The sum of that vertex again, term by term as Spectrum::hks adds them, up to the term
    // after which it is no longer finite.
    size_t culprit = 0;
    double sum = 0;
    for (size_t j = 0; j < spectrum.eigenvalues.size() && j < spectrum.eigenvectors.size(); j++)
    {
        const double phi = (size_t)first < spectrum.eigenvectors[j].size() ? spectrum.eigenvectors[j][first] : 0.0;
        sum += std::exp(-(t * spectrum.eigenvalues[j])) * phi * phi;
        culprit = j;
        if (!std::isfinite(sum)) break;
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "[ERROR] The heat kernel signature at time scale %g is not finite at vertex %lld (%g): eigenvalue %zu "
                  "(%g) gives exp(-t lambda) = %g\n",
                  t, first, signal[first], culprit,
                  culprit < spectrum.eigenvalues.size() ? spectrum.eigenvalues[culprit] : std::nan(""),
                  culprit < spectrum.eigenvalues.size() ? std::exp(-(t * spectrum.eigenvalues[culprit])) : std::nan(""));
    return line;
}

// The member templates are defined in this source file, so other sources can link only against the
// instantiation made here.
template class Spectrum<double>;
