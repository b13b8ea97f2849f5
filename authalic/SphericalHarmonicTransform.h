// Fast (semi-naive) spherical-harmonic transform of res x res grids (res = 2B a power of two
// from 8 to 2048), over FFTW row transforms and cosine-series Legendre tables.
//
// Grid: row-major, element (j, k) at j*res + k, row j at colatitude theta_j = (2j + 1)pi/(2 res)
// (measured from the +y pole), column k at longitude phi_k = 2 pi k/res.
// Coefficients: c(l, m) of the orthonormal complex harmonics Y_l^m (Condon-Shortley phase) for
// 0 <= m <= l < B, packed by order and then degree at index m(B - 1) + l - m(m - 1)/2.
#pragma once

#include <cstddef>

// One complex value: real part, then imaginary part (the layout of fftw_complex).
typedef double SHTComplex[2];

// Packed index of coefficient (l, m) for bandwidth B.
inline std::size_t sht_coefficient_index(int B, int l, int m)
{
    return (std::size_t)m * (std::size_t)(B - 1) + (std::size_t)l - ((std::size_t)m * (std::size_t)(m - 1)) / 2;
}

// True when res is one of the supported resolutions 8, 16, ..., 2048.
bool sht_supported_resolution(int res);

// The packed coefficients of one bandwidth.
class HarmonicCoefficients
{
  public:
    int bandwidth = 0;
    SHTComplex* values = nullptr;  // bandwidth(bandwidth + 1)/2 values, uninitialised after a resize

    HarmonicCoefficients() = default;
    ~HarmonicCoefficients();
    HarmonicCoefficients(const HarmonicCoefficients&) = delete;
    HarmonicCoefficients& operator=(const HarmonicCoefficients&) = delete;

    // Bandwidth res/2 (an arithmetic shift). Negative: false, unchanged. Same bandwidth: true,
    // unchanged. 0: empty, true. Otherwise reallocates; a failed allocation leaves it empty: false.
    bool Resize(int res);
    std::size_t size() const { return bandwidth > 0 ? (std::size_t)bandwidth * (std::size_t)(bandwidth + 1) / 2 : 0; }
};

// The Legendre tables (analysis and transposed synthesis form) and the workspace of one bandwidth.
class LegendreTables
{
  public:
    int bandwidth = 0;
    double* workspace = nullptr;              // 4B(B + 9) doubles
    double* table = nullptr;                  // sht_table_size(B) doubles, order 0 first
    double* transposedTable = nullptr;        // the same numbers grouped by cosine index
    double** orderTable = nullptr;            // B pointers into table
    double** transposedOrderTable = nullptr;  // B pointers into transposedTable

    LegendreTables() = default;
    ~LegendreTables();
    LegendreTables(const LegendreTables&) = delete;
    LegendreTables& operator=(const LegendreTables&) = delete;

    // Rebuilds for a new bandwidth (no-op when unchanged; <= 0 frees everything). A bandwidth
    // other than 4, 8, ..., 1024 or a failed allocation is fatal (message, status 1).
    void Resize(int bandwidth);
};

// Grid -> coefficients (all B(B + 1)/2 written); the grid is not changed.
void sht_forward(const double* grid, SHTComplex* coefficients, int res, const double* const* orderTable, double* workspace);

// Coefficients -> grid (overwritten). Works in place on the coefficients: on return those of order 0
// are multiplied by 1/(2 sqrt(pi)) and all others by 1/sqrt(2 pi). Imaginary parts of order 0 are ignored.
void sht_inverse(SHTComplex* coefficients, double* grid, int res, const double* const* transposedOrderTable, double* workspace);

// Per-order routines. samples: 2B doubles read at stride 2; out: B - m results written at stride 2.
// scratch: at least 7B doubles; split: at least B doubles (the even- and odd-index cosine coefficients).
void sht_seminaive_analysis(const double* samples, int B, int m, double* out, const double* orderPart, double* scratch,
                            double* split);
// coefficients: B - m values read at stride 2; out: 2B samples; sines: sin(theta_j), j < 2B;
// scratch: at least 5B doubles.
void sht_seminaive_synthesis(const double* coefficients, int B, int m, double* out, const double* transposedPart,
                             const double* sines, double* scratch);

// Table building.
void sht_legendre_table(int B, int m, double* orderPart, double* workspace);  // workspace: 11B doubles
void sht_transpose_table(int B, int m, const double* orderPart, double* transposedPart);
std::size_t sht_table_size(int B);              // B(2B^2 + 3B + 4)/12
std::size_t sht_order_table_size(int B, int m);  // the part of order m
int sht_transposed_row_length(int B, int m, int k);
const double* sht_weight_table(int B, int parity);  // 2B weights, or null for an unsupported B

void sht_pmm(int m, const double* angles, int n, double* out);
void sht_chebyshev_angles(int n, double* out);
void sht_chebyshev_nodes(int n, double* out);

void sht_vector_sum(const double* a, const double* b, int n, double* out);
void sht_vector_scale(const double* in, double s, int n, double* out);
void sht_pointwise_product(const double* a, const double* b, int n, double* out);
