/*
 * Computes the smallest eigenpairs of a mesh's stiffness and mass matrices, or reads stored ones
 * from a binary file, and evaluates a heat-based signature from them. Either set or read must fill
 * the eigenvalues and eigenvectors before hks has anything to add. Computed pairs belong to the
 * surface scaled to area 1 and are checked against the matrices, which only produces warnings. Bad
 * meshes, solver failures and malformed files end the process with a message, so callers get no
 * error value back.
 */
#include "spectral/Spectrum.h"

#include <Spectra/SymGEigsShiftSolver.h>

#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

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
    // MetricMesh keeps a pointer to the triangle list instead of the list itself, so this copy
    // must outlive the mesh in the block below.
    const std::vector<TriangleIndex> copy(triangles);
    SparseMatrix<double, int> M, S;
    {
        FEM::MetricMesh mesh(copy.data(), copy.size());
        mesh.SetMetricFromPositions(vertices.data(), true);
        // Scaling multiplies the mass matrix and leaves the stiffness matrix as it is, so
        // eigenvalues no longer depend on the size of the model: 0.5 on a surface of area 4
        // becomes 2 at area 1.
        mesh.ScaleToArea(1.0);
        M = mesh.GetMassMatrix(lump);
        S = mesh.GetStiffnessMatrix();
    }
    // Adding by position needs equal column order in both matrices, which SortRowsDiagonalFirst
    // provides. A lumped M has a single entry per row, and that meets the diagonal of S at
    // position 0. Rows counted here stop at the largest corner, so n can be smaller than the
    // number of vertices.
    const long long n = (long long)M.NumRows();

    // S becomes A = S + offset M; position k of row i holds the same column in both.
#pragma omp parallel for if(n >= ParallelGrain) schedule(static)
    for (long long i = 0; i < n; i++)
        for (size_t k = 0; k < M.entryCounts[i]; k++)
            S.rowEntries[i][k].value = S.rowEntries[i][k].value + offset * M.rowEntries[i][k].value;

    // S must already hold the shifted matrix here. The rows of the stiffness matrix sum to zero,
    // so it maps constants to zero and is singular by itself; a positive offset removes that.
    SpectrumOperators::InverseOperator op(S);
    SpectrumOperators::MassOperator bop(M);
    // Spectra needs more basis vectors than wanted pairs and no more than rows, so dimension must
    // be at least 1 and at most n / 2: 200 pairs take a mesh of 400 vertices or more.
    const unsigned int ncv = 2u * dimension;
    // Shift-invert about -offset: the largest nu = 1 / (lambda + offset) are the smallest
    // lambda, which the solver returns transformed back and sorted ascending.
    Spectra::SymGEigsShiftSolver<SpectrumOperators::InverseOperator, SpectrumOperators::MassOperator,
                                 Spectra::GEigsMode::ShiftInvert>
        eigs(op, bop, (Eigen::Index)dimension, (Eigen::Index)ncv, -offset);
    eigs.init();
    // At most 1000 iterations with a tolerance of 1e-10. With an offset of 0.01, lambda = 0
    // becomes nu = 100 and lambda = 10 about 0.1, so the wanted end of the spectrum is well
    // separated.
    const Eigen::Index converged =
        eigs.compute(Spectra::SortRule::LargestAlge, 1000, 1e-10, Spectra::SortRule::SmallestAlge);
    // A shortfall is only reported here; the solver's status below decides whether the run goes
    // on.
    if (converged != (Eigen::Index)dimension)
        std::fprintf(stderr, "[WARNING] Number of converged is not equal to dimension: %d != %d\n", (int)converged,
                     (int)dimension);
    switch (eigs.info())
    {
        case Spectra::CompInfo::Successful:
            break;
        case Spectra::CompInfo::NotComputed:
            Fatal("[ERROR] Not computed\n");
        case Spectra::CompInfo::NotConverging:
            Fatal("[ERROR] Not converging\n");
        case Spectra::CompInfo::NumericalIssue:
            Fatal("[ERROR] Numerical issue\n");
        default:
            Fatal("[ERROR] Failed\n");
    }

    const Eigen::VectorXd lambda = eigs.eigenvalues();
    const Eigen::MatrixXd ritz = eigs.eigenvectors();
    // Sized by what the solver returned, not by the requested dimension.
    const size_t k = (size_t)lambda.size();
    eigenvalues.assign(k, Real(0));
    eigenvectors.assign(k, std::vector<Real>());
    for (size_t h = 0; h < k; h++)
    {
        eigenvalues[h] = lambda[(Eigen::Index)h];
        // The Ritz vectors are the eigenvectors, M-orthonormal; the norm below is taken
        // again so that it is the one of the sum over M's rows.
        std::vector<Real>& phi = eigenvectors[h];
        // Vertices above the largest corner have no row in the matrices and keep the value 0: with
        // 10 vertices and largest corner 7, n is 8 and the last two entries stay 0.
        phi.assign(vertices.size(), Real(0));
        for (long long i = 0; i < n; i++) phi[i] = ritz((Eigen::Index)i, (Eigen::Index)h);

        // The root of phi^T M phi, summed row by row. Dividing by it gives the vector unit length
        // with respect to M, whether M is lumped or not.
        const double norm = std::sqrt(OrderedSum(n, ParallelGrain, [&](long long i) {
            double row = 0;
            for (size_t e = 0; e < M.entryCounts[i]; e++)
                row += phi[i] * M.rowEntries[i][e].value * phi[M.rowEntries[i][e].index];
            return row;
        }));
        const long long size = (long long)phi.size();
#pragma omp parallel for if(size >= ParallelGrain) schedule(static)
        for (long long i = 0; i < size; i++) phi[i] /= norm;
    }
    // S holds S + offset M here.
    std::fputs(CheckEigenpairs(S, M, offset, eigenvalues, eigenvectors).c_str(), stderr);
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

// The member templates are defined in this source file, so other sources can link only against the
// instantiation made here.
template class Spectrum<double>;
