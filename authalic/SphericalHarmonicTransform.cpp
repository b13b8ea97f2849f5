// Semi-naive spherical-harmonic transform (see SphericalHarmonicTransform.h).
//
// Orders m are independent, so the per-order Legendre work runs in parallel over m; each
// order's arithmetic is the same whatever thread runs it, so results do not depend on the
// thread count. The real and imaginary parts of an order share one sweep of its table, with
// every dot product summed in ascending index order as in the single-part routines.
// FFTW planning stays on the calling thread.
#include "authalic/SphericalHarmonicTransform.h"

#include <fftw3.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "authalic/FastCosineTransform.h"

namespace
{
// The Chebyshev angles use pi to 15 significant digits.
constexpr double kPi15 = 3.14159265358979;
constexpr double kPi = 3.141592653589793;

[[noreturn]] void Fatal(const char* message)
{
    std::fprintf(stderr, "[ERROR] %s\n", message);
    std::fflush(stderr);
    std::exit(1);
}

double* AllocateDoubles(std::size_t count, const char* what)
{
    void* p = nullptr;
    if (count == 0) count = 1;
    if (count > SIZE_MAX / sizeof(double) || posix_memalign(&p, 64, count * sizeof(double)) != 0 || !p)
    {
        std::fprintf(stderr, "[ERROR] Failed to allocate %s (%zu doubles)\n", what, count);
        std::fflush(stderr);
        std::exit(1);
    }
    return static_cast<double*>(p);
}

bool SupportedBandwidth(int B) { return B >= 4 && B <= 1024 && (B & (B - 1)) == 0; }

int Log2(int n)
{
    int b = 0;
    while ((1 << b) < n) b++;
    return b;
}

// S(x) = sum_{d<x} (floor(d/2) + 1): the table numbers of the degrees with d = l - (m mod 2) below x.
std::size_t StoredBelow(std::size_t x)
{
    const std::size_t q = x / 2;
    return (x % 2 == 0) ? q * (q + 1) : (q + 1) * (q + 1);
}

// The first degree of row k of order m's transposed table (B or more when the row is empty).
int FirstDegreeOfRow(int m, int k)
{
    const int p = m & 1;
    const int parity = (k + p) & 1;
    const int lower = std::max(m, k + p);
    return ((lower & 1) == parity) ? lower : lower + 1;
}

// Up to R dot products sum_t rows[r][t] * vecs[r][t * Lanes + lane], each summed in ascending t.
template <int Lanes, int R>
inline void DotBlock(const double* const* rows, const double* const* vecs, const int* lens, double (*result)[2])
{
    double acc[R][Lanes];
    for (int r = 0; r < R; r++)
        for (int c = 0; c < Lanes; c++) acc[r][c] = 0.0;
    int common = lens[0];
    for (int r = 1; r < R; r++) common = std::min(common, lens[r]);
    for (int t = 0; t < common; t++)
        for (int r = 0; r < R; r++)
        {
            const double a = rows[r][t];
            for (int c = 0; c < Lanes; c++) acc[r][c] += a * vecs[r][(std::size_t)t * Lanes + c];
        }
    for (int r = 0; r < R; r++)
        for (int t = common; t < lens[r]; t++)
        {
            const double a = rows[r][t];
            for (int c = 0; c < Lanes; c++) acc[r][c] += a * vecs[r][(std::size_t)t * Lanes + c];
        }
    for (int r = 0; r < R; r++)
        for (int c = 0; c < Lanes; c++) result[r][c] = acc[r][c];
}

// Analysis dot products of order m: E and O hold the even- and odd-index cosine coefficients
// (Lanes values per index); result(l) goes to out[(l - m) * outStride + lane].
template <int Lanes>
void AnalysisSweep(int B, int m, const double* orderPart, const double* E, const double* O, double* out,
                   std::size_t outStride)
{
    const int p = m & 1;
    std::size_t offset = 0;
    int l = m;
    const double* rows[4];
    const double* vecs[4];
    int lens[4];
    double res[4][2];
    for (; l + 3 < B; l += 4)
    {
        for (int r = 0; r < 4; r++)
        {
            const int d = l + r - p;
            rows[r] = orderPart + offset;
            lens[r] = d / 2 + 1;
            vecs[r] = (d % 2 == 0) ? E : O;
            offset += (std::size_t)lens[r];
        }
        DotBlock<Lanes, 4>(rows, vecs, lens, res);
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < Lanes; c++) out[(std::size_t)(l + r - m) * outStride + c] = res[r][c];
    }
    for (; l < B; l++)
    {
        const int d = l - p;
        rows[0] = orderPart + offset;
        lens[0] = d / 2 + 1;
        vecs[0] = (d % 2 == 0) ? E : O;
        offset += (std::size_t)lens[0];
        DotBlock<Lanes, 1>(rows, vecs, lens, res);
        for (int c = 0; c < Lanes; c++) out[(std::size_t)(l - m) * outStride + c] = res[0][c];
    }
}

// Synthesis dot products of order m: XE and XO hold the coefficients of the even and odd
// degrees (XE index i is degree 2i, XO index i degree 2i + 1, Lanes values each); row k's sum
// goes to C[k * Lanes + lane], k < B.
template <int Lanes>
void SynthesisSweep(int B, int m, const double* transposedPart, const double* XE, const double* XO, double* C)
{
    std::size_t offset = 0;
    const double* rows[4];
    const double* vecs[4];
    int lens[4];
    double res[4][2];
    auto setRow = [&](int r, int k) {
        const int l0 = FirstDegreeOfRow(m, k);
        lens[r] = sht_transposed_row_length(B, m, k);
        rows[r] = transposedPart + offset;
        vecs[r] = (l0 % 2 == 0) ? XE + (std::size_t)(l0 / 2) * Lanes : XO + (std::size_t)(l0 / 2) * Lanes;
        offset += (std::size_t)lens[r];
    };
    int k = 0;
    for (; k + 3 < B; k += 4)
    {
        for (int r = 0; r < 4; r++) setRow(r, k + r);
        DotBlock<Lanes, 4>(rows, vecs, lens, res);
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < Lanes; c++) C[(std::size_t)(k + r) * Lanes + c] = res[r][c];
    }
    for (; k < B; k++)
    {
        setRow(0, k);
        DotBlock<Lanes, 1>(rows, vecs, lens, res);
        for (int c = 0; c < Lanes; c++) C[(std::size_t)k * Lanes + c] = res[0][c];
    }
}

// Orders are worth spreading over threads from this bandwidth on.
constexpr int kParallelBandwidth = 16;

// The grid rows go through FFTW in blocks of a fixed number of rows: one plan (made on this
// thread, on the first block of the call's arrays) is executed on every block with FFTW's
// thread-safe new-array execution. The blocking depends on res alone, so the result does not
// depend on the thread count. forward: grid -> frequency rows (real-to-complex); otherwise
// frequency rows -> grid (complex-to-real, which may overwrite the frequency rows).
void RowTransforms(double* grid, double* workspace, int res, bool forward)
{
    const int rowsPerBlock = std::min(res, std::max(8, res / 64));
    const int blocks = res / rowsPerBlock;
    fftw_complex* freq = reinterpret_cast<fftw_complex*>(workspace);
    fftw_iodim dim = forward ? fftw_iodim{res, 1, res} : fftw_iodim{res, res, 1};
    fftw_iodim loop = forward ? fftw_iodim{rowsPerBlock, res, 1} : fftw_iodim{rowsPerBlock, 1, res};
    fftw_plan plan = forward ? fftw_plan_guru_dft_r2c(1, &dim, 1, &loop, grid, freq, FFTW_ESTIMATE)
                             : fftw_plan_guru_dft_c2r(1, &dim, 1, &loop, freq, grid, FFTW_ESTIMATE);
    if (!plan) Fatal(forward ? "sht_forward: FFTW could not make the row transform plan"
                             : "sht_inverse: FFTW could not make the row transform plan");
#pragma omp parallel for schedule(static) if (blocks > 1 && res / 2 >= kParallelBandwidth)
    for (int b = 0; b < blocks; b++)
    {
        double* g = grid + (std::size_t)b * rowsPerBlock * (std::size_t)res;
        fftw_complex* f = freq + (std::size_t)b * rowsPerBlock;
        if (forward)
            fftw_execute_dft_r2c(plan, g, f);
        else
            fftw_execute_dft_c2r(plan, f, g);
    }
    fftw_destroy_plan(plan);
}

// Step 3 of the analysis: the degree factor (B, or B/2 for order 0), then c_0 doubled.
inline void ScaleCosineCoefficients(double* c, int B, int m)
{
    const double factor = (m > 0) ? (double)B : (double)(B / 2);
    for (int k = 0; k < B; k++) c[k] *= factor;
    c[0] *= 2.0;
}

double ForwardFactor(int m, int res) { return (m == 0) ? 2.0 * std::sqrt(kPi) / res : std::sqrt(2.0 * kPi) / res; }
double InverseFactor(int m) { return (m == 0) ? 1.0 / (2.0 * std::sqrt(kPi)) : 1.0 / std::sqrt(2.0 * kPi); }

// Per-thread scratch of the transforms (doubles): 12B each.
std::size_t TransformScratchSize(int B) { return (std::size_t)12 * (std::size_t)B; }

// Both parts of order m's analysis in one sweep. row: frequency row m (N complex values);
// out: the B - m complex coefficients (scaled); scratch: 12B doubles.
void AnalysisBothParts(const double* row, int B, int m, int res, SHTComplex* out, const double* orderPart,
                       double* scratch)
{
    const int N = 2 * B;
    double* hre = scratch;
    double* him = hre + N;
    double* fs = him + N;   // 2N
    double* cre = fs + 2 * N;
    double* cim = cre + B;
    double* E = cim + B;    // B/2 pairs
    double* O = E + B;      // B/2 pairs
    const double* w = sht_weight_table(B, m & 1);
    for (int j = 0; j < N; j++)
    {
        hre[j] = w[j] * row[2 * (std::size_t)j];
        him[j] = w[j] * row[2 * (std::size_t)j + 1];
    }
    fct_forward(hre, cre, fs, N, B);
    fct_forward(him, cim, fs, N, B);
    ScaleCosineCoefficients(cre, B, m);
    ScaleCosineCoefficients(cim, B, m);
    for (int t = 0; t < B / 2; t++)
    {
        E[2 * t] = cre[2 * t];
        E[2 * t + 1] = cim[2 * t];
        O[2 * t] = cre[2 * t + 1];
        O[2 * t + 1] = cim[2 * t + 1];
    }
    double* o = &out[0][0];
    AnalysisSweep<2>(B, m, orderPart, E, O, o, 2);
    const double factor = ForwardFactor(m, res);
    for (int i = 0; i < 2 * (B - m); i++) o[i] *= factor;
}

// Both parts of order m's synthesis. coeffs: the B - m (already scaled) complex coefficients;
// row: frequency row m to write (N complex values); scratch: 12B doubles.
void SynthesisBothParts(const SHTComplex* coeffs, int B, int m, double* row, const double* transposedPart,
                        const double* sines, double* scratch)
{
    const int N = 2 * B;
    double* C = scratch;       // B pairs
    double* Cre = C + 2 * B;
    double* Cim = Cre + B;
    double* fs = Cim + B;      // 2N
    double* XE = fs + 2 * N;   // B/2 pairs
    double* XO = XE + B;       // B/2 pairs
    // Samples reuse the cosine-pair block and the first half of the split block once they are free.
    for (int l = m; l < B; l++)
    {
        double* x = (l % 2 == 0) ? XE + (std::size_t)(l / 2) * 2 : XO + (std::size_t)(l / 2) * 2;
        x[0] = coeffs[l - m][0];
        x[1] = coeffs[l - m][1];
    }
    SynthesisSweep<2>(B, m, transposedPart, XE, XO, C);
    for (int k = 0; k < B; k++)
    {
        Cre[k] = C[2 * k];
        Cim[k] = C[2 * k + 1];
    }
    double* sre = C;    // N values in the pair block (2B doubles)
    double* sim = XE;   // N values over XE and XO (2B doubles)
    fct_inverse(Cre, sre, fs, N, B);
    fct_inverse(Cim, sim, fs, N, B);
    if (m & 1)
        for (int j = 0; j < N; j++)
        {
            sre[j] *= sines[j];
            sim[j] *= sines[j];
        }
    for (int j = 0; j < N; j++)
    {
        row[2 * (std::size_t)j] = sre[j];
        row[2 * (std::size_t)j + 1] = sim[j];
    }
}

// Scratch for the threads beyond the first (the first uses the workspace's own scratch region).
struct ThreadScratch
{
    double* extra = nullptr;
    double* base = nullptr;
    std::size_t perThread = 0;
    int threads = 1;

    ThreadScratch(double* workspaceScratch, std::size_t perThreadSize, bool parallel)
        : base(workspaceScratch), perThread(perThreadSize)
    {
        threads = parallel ? std::max(1, omp_get_max_threads()) : 1;
        if (threads > 1) extra = AllocateDoubles((std::size_t)(threads - 1) * perThread, "transform thread scratch");
    }
    ~ThreadScratch() { std::free(extra); }
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;
    double* For(int thread) const { return thread == 0 ? base : extra + (std::size_t)(thread - 1) * perThread; }
};


struct WeightTables
{
    std::once_flag once[11];
    std::vector<double> weights[11][2];
};

WeightTables& GetWeightTables()
{
    static WeightTables tables;
    return tables;
}
}  // namespace

bool sht_supported_resolution(int res) { return res >= 8 && res <= 2048 && (res & (res - 1)) == 0; }

std::size_t sht_order_table_size(int B, int m)
{
    const std::size_t p = (std::size_t)(m & 1);
    return StoredBelow((std::size_t)B - p) - StoredBelow((std::size_t)m - p);
}

std::size_t sht_table_size(int B)
{
    if (B <= 0) return 0;
    const std::size_t b = (std::size_t)B;
    return b * (2 * b * b + 3 * b + 4) / 12;
}

int sht_transposed_row_length(int B, int m, int k)
{
    const int l0 = FirstDegreeOfRow(m, k);
    return (l0 <= B - 1) ? (B - 1 - l0) / 2 + 1 : 0;
}

const double* sht_weight_table(int B, int parity)
{
    if (!SupportedBandwidth(B)) return nullptr;
    WeightTables& t = GetWeightTables();
    const int index = Log2(B);
    std::call_once(t.once[index], [&]() {
        const int N = 2 * B;
        std::vector<double>& even = t.weights[index][0];
        std::vector<double>& odd = t.weights[index][1];
        even.resize(N);
        odd.resize(N);
        for (int j = 0; j < N; j++)
        {
            const double theta = (2.0 * j + 1.0) * kPi / (4.0 * B);
            double sum = 0.0;
            for (int k = 0; k < B; k++) sum += std::sin((2.0 * k + 1.0) * theta) / (2.0 * k + 1.0);
            even[j] = (2.0 / B) * std::sin(theta) * sum;
            odd[j] = even[j] * std::sin(theta);
        }
    });
    return t.weights[index][parity & 1].data();
}

void sht_vector_sum(const double* a, const double* b, int n, double* out)
{
    for (int i = 0; i < n; i++) out[i] = a[i] + b[i];
}

void sht_vector_scale(const double* in, double s, int n, double* out)
{
    for (int i = 0; i < n; i++) out[i] = s * in[i];
}

void sht_pointwise_product(const double* a, const double* b, int n, double* out)
{
    for (int i = 0; i < n; i++) out[i] = a[i] * b[i];
}

void sht_chebyshev_angles(int n, double* out)
{
    for (int i = 0; i < n; i++) out[i] = (2.0 * i + 1.0) * kPi15 / (2.0 * n);
}

void sht_chebyshev_nodes(int n, double* out)
{
    for (int i = 0; i < n; i++) out[i] = std::cos((2.0 * i + 1.0) * kPi15 / (2.0 * n));
}

void sht_pmm(int m, const double* angles, int n, double* out)
{
    double s = std::sqrt(m + 0.5);
    for (int k = 0; k < m; k++) s *= std::sqrt((m - 0.5 * k) / (double)(m - k));
    if (m > 0) s *= std::pow(2.0, -0.5 * m);
    if (m & 1) s = -s;
    for (int i = 0; i < n; i++) out[i] = s * std::pow(std::sin(angles[i]), m);
}

void sht_legendre_table(int B, int m, double* orderPart, double* workspace)
{
    double* prev = workspace;
    double* cur = prev + B;
    double* next = cur + B;
    double* t1 = next + B;
    double* t2 = t1 + B;
    double* angles = t2 + B;
    double* nodes = angles + B;
    double* c = nodes + B;
    double* fs = c + B;  // 2B
    sht_chebyshev_angles(B, angles);
    sht_chebyshev_nodes(B, nodes);
    for (int i = 0; i < B; i++) prev[i] = 0.0;
    if (m == 0)
        for (int i = 0; i < B; i++) cur[i] = 1.0;
    else
        sht_pmm(m, angles, B, cur);
    if (m & 1)
        for (int i = 0; i < B; i++) cur[i] /= std::sin(angles[i]);

    const int p = m & 1;
    double* dst = orderPart;
    fct_forward(cur, c, fs, B, B);
    for (int k = 0; k <= m - p; k += 2) *dst++ = c[k];
    for (int l = m; l <= B - 2; l++)
    {
        const double u = std::sqrt((2.0 * l + 3.0) * (2.0 * l + 1.0) / ((double)(l - m + 1) * (double)(l + m + 1)));
        double v = 0.0;
        if (l > 0)
            v = -std::sqrt((2.0 * l + 3.0) * (double)(l - m) * (double)(l + m) /
                           ((2.0 * l - 1.0) * (double)(l - m + 1) * (double)(l + m + 1)));
        sht_pointwise_product(nodes, cur, B, t1);
        sht_vector_scale(t1, u, B, t1);
        sht_vector_scale(prev, v, B, t2);
        sht_vector_sum(t1, t2, B, next);
        fct_forward(next, c, fs, B, B);
        const int d = l + 1 - p;
        for (int k = d % 2; k <= d; k += 2) *dst++ = c[k];
        double* tmp = prev;
        prev = cur;
        cur = next;
        next = tmp;
    }
}

void sht_transpose_table(int B, int m, const double* orderPart, double* transposedPart)
{
    const std::size_t p = (std::size_t)(m & 1);
    const std::size_t base = StoredBelow((std::size_t)m - p);
    double* dst = transposedPart;
    const int rows = (m & 1) ? B - 1 : B;
    for (int k = 0; k < rows; k++)
    {
        for (int l = FirstDegreeOfRow(m, k); l < B; l += 2)
        {
            const std::size_t d = (std::size_t)l - p;
            *dst++ = orderPart[StoredBelow(d) - base + ((std::size_t)k - d % 2) / 2];
        }
    }
}

void sht_seminaive_analysis(const double* samples, int B, int m, double* out, const double* orderPart,
                            double* scratch, double* split)
{
    const int N = 2 * B;
    double* h = scratch;
    double* c = h + N;
    double* fs = c + B;
    const double* w = sht_weight_table(B, m & 1);
    for (int j = 0; j < N; j++) h[j] = w[j] * samples[2 * (std::size_t)j];
    fct_forward(h, c, fs, N, B);
    ScaleCosineCoefficients(c, B, m);
    double* E = split;
    double* O = split + B / 2;
    for (int t = 0; t < B / 2; t++)
    {
        E[t] = c[2 * t];
        O[t] = c[2 * t + 1];
    }
    AnalysisSweep<1>(B, m, orderPart, E, O, out, 2);
}

void sht_seminaive_synthesis(const double* coefficients, int B, int m, double* out, const double* transposedPart,
                             const double* sines, double* scratch)
{
    const int N = 2 * B;
    double* C = scratch;  // B
    double* fs = C + B;   // 2N
    // Row k runs over the degrees l0, l0 + 2, ...; x_l is at coefficient index l - m (stride 2 doubles).
    std::size_t offset = 0;
    for (int k = 0; k < B; k++)
    {
        const int len = sht_transposed_row_length(B, m, k);
        const double* row = transposedPart + offset;
        const double* x = coefficients + (len > 0 ? 2 * (std::size_t)(FirstDegreeOfRow(m, k) - m) : 0);
        double acc = 0.0;
        for (int t = 0; t < len; t++) acc += row[t] * x[(std::size_t)4 * t];
        C[k] = acc;
        offset += (std::size_t)len;
    }
    fct_inverse(C, out, fs, N, B);
    if (m & 1)
        for (int j = 0; j < N; j++) out[j] *= sines[j];
}

bool HarmonicCoefficients::Resize(int res)
{
    const int B = res >> 1;
    if (B < 0) return false;
    if (B == bandwidth) return true;
    std::free(values);
    values = nullptr;
    bandwidth = 0;
    if (B == 0) return true;
    const std::size_t count = (std::size_t)B * (std::size_t)(B + 1) / 2;
    values = static_cast<SHTComplex*>(std::malloc(count * sizeof(SHTComplex)));
    if (!values) return false;
    bandwidth = B;
    return true;
}

HarmonicCoefficients::~HarmonicCoefficients()
{
    std::free(values);
    values = nullptr;
    bandwidth = 0;
}

void LegendreTables::Resize(int B)
{
    if (B == bandwidth) return;
    std::free(workspace);
    std::free(table);
    std::free(transposedTable);
    std::free(orderTable);
    std::free(transposedOrderTable);
    workspace = table = transposedTable = nullptr;
    orderTable = transposedOrderTable = nullptr;
    bandwidth = 0;
    if (B <= 0) return;
    if (!SupportedBandwidth(B))
    {
        std::fprintf(stderr, "[ERROR] Unsupported spherical-harmonic bandwidth %d (resolution %d): the resolution must be a power of two from 8 to 2048\n", B, 2 * B);
        std::fflush(stderr);
        std::exit(1);
    }
    const std::size_t b = (std::size_t)B;
    const std::size_t size = sht_table_size(B);
    workspace = AllocateDoubles(4 * b * (b + 9), "spherical-harmonic workspace");
    table = AllocateDoubles(size, "Legendre table");
    transposedTable = AllocateDoubles(size, "transposed Legendre table");
    orderTable = static_cast<double**>(std::malloc(b * sizeof(double*)));
    transposedOrderTable = static_cast<double**>(std::malloc(b * sizeof(double*)));
    if (!orderTable || !transposedOrderTable) Fatal("Failed to allocate the Legendre order tables");
    bandwidth = B;

    orderTable[0] = table;
    transposedOrderTable[0] = transposedTable;
    for (int m = 1; m < B; m++)
    {
        orderTable[m] = orderTable[m - 1] + sht_order_table_size(B, m - 1);
        transposedOrderTable[m] = transposedOrderTable[m - 1] + sht_order_table_size(B, m - 1);
    }
    // The weights are built here, on one thread, so the transforms never wait for them.
    sht_weight_table(B, 0);

    // Every order is built from its own recurrence, independent of the others.
    const bool parallel = B >= kParallelBandwidth;
    const std::size_t perThread = 11 * b;
    ThreadScratch scratch(workspace, perThread, parallel);
    double** ot = orderTable;
    double** tt = transposedOrderTable;
#pragma omp parallel num_threads(scratch.threads) if (parallel)
    {
        double* own = scratch.For(omp_get_thread_num());
#pragma omp for schedule(dynamic, 1)
        for (int m = 0; m < B; m++)
        {
            sht_legendre_table(B, m, ot[m], own);
            sht_transpose_table(B, m, ot[m], tt[m]);
        }
    }
}

LegendreTables::~LegendreTables() { Resize(0); }

void sht_forward(const double* grid, SHTComplex* coefficients, int res, const double* const* orderTable,
                 double* workspace)
{
    if (!sht_supported_resolution(res))
    {
        std::fprintf(stderr, "[ERROR] sht_forward: unsupported resolution %d (a power of two from 8 to 2048)\n", res);
        std::exit(1);
    }
    // A coefficient array or grid whose allocation failed (Resize returned false) ends here.
    if (!grid || !coefficients || !orderTable || !workspace)
        Fatal("sht_forward: missing grid, coefficient, table or workspace array");
    const int B = res / 2;
    const std::size_t N = (std::size_t)res;

    // Row FFTs: F_m(j) at complex index m*res + j, m = 0 ... B.
    RowTransforms(const_cast<double*>(grid), workspace, res, true);

    const bool parallel = B >= kParallelBandwidth;
    ThreadScratch scratch(workspace + 4 * (std::size_t)B * (B + 1), TransformScratchSize(B), parallel);
#pragma omp parallel num_threads(scratch.threads) if (parallel)
    {
        double* own = scratch.For(omp_get_thread_num());
#pragma omp for schedule(dynamic, 1)
        for (int m = 0; m < B; m++)
            AnalysisBothParts(workspace + 2 * (std::size_t)m * N, B, m, res,
                              coefficients + sht_coefficient_index(B, m, m), orderTable[m], own);
    }
}

void sht_inverse(SHTComplex* coefficients, double* grid, int res, const double* const* transposedOrderTable,
                 double* workspace)
{
    if (!sht_supported_resolution(res))
    {
        std::fprintf(stderr, "[ERROR] sht_inverse: unsupported resolution %d (a power of two from 8 to 2048)\n", res);
        std::exit(1);
    }
    if (!grid || !coefficients || !transposedOrderTable || !workspace)
        Fatal("sht_inverse: missing grid, coefficient, table or workspace array");
    const int B = res / 2;
    const std::size_t N = (std::size_t)res;
    double* tail = workspace + 4 * (std::size_t)B * (B + 1);
    double* sines = tail + 2 * N;
    double* angles = sines + N;
    sht_chebyshev_angles(res, angles);
    for (std::size_t j = 0; j < N; j++) sines[j] = std::sin(angles[j]);

    const bool parallel = B >= kParallelBandwidth;
    ThreadScratch scratch(angles + N, TransformScratchSize(B), parallel);
#pragma omp parallel num_threads(scratch.threads) if (parallel)
    {
        double* own = scratch.For(omp_get_thread_num());
#pragma omp for schedule(dynamic, 1)
        for (int m = 0; m < B; m++)
        {
            SHTComplex* c = coefficients + sht_coefficient_index(B, m, m);
            const double factor = InverseFactor(m);
            for (int i = 0; i < B - m; i++)
            {
                c[i][0] *= factor;
                c[i][1] *= factor;
            }
            double* row = workspace + 2 * (std::size_t)m * N;
            SynthesisBothParts(c, B, m, row, transposedOrderTable[m], sines, own);
            // Order 0 is real: its imaginary parts are dropped here, not left to the inverse FFT.
            if (m == 0)
                for (std::size_t j = 0; j < N; j++) row[2 * j + 1] = 0.0;
        }
    }
    // The frequency res/2 carries nothing.
    double* nyquist = workspace + 2 * (std::size_t)B * N;
    for (std::size_t j = 0; j < 2 * N; j++) nyquist[j] = 0.0;

    RowTransforms(grid, workspace, res, false);
}
