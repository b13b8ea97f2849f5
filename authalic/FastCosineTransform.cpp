// Radix-2 cosine transforms over bit-reversal tables (see FastCosineTransform.h).
#include "authalic/FastCosineTransform.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace
{
constexpr int kMaxLogLength = 12;  // tables up to n = 4096

// Returns the exponent of a power of two and -1 for anything else. Both table lookups rely on the
// -1 falling below their lower bound.
int Log2Exact(int n)
{
    if (n <= 0 || (n & (n - 1)) != 0) return -1;
    int b = 0;
    while ((1 << b) < n) b++;
    return b;
}

unsigned Reverse(unsigned t, int bits)
{
    unsigned r = 0;
    for (int b = 0; b < bits; b++) r |= ((t >> b) & 1u) << (bits - 1 - b);
    return r;
}

// All tables, built once on first use (thread-safe static initialisation).
struct Tables
{
    std::vector<int> permutation[kMaxLogLength + 1];
    std::vector<double> cosine[kMaxLogLength + 1];

    Tables()
    {
        for (int bits = 1; bits <= kMaxLogLength; bits++)
        {
            const int n = 1 << bits;
            std::vector<int>& p = permutation[bits];
            std::vector<double>& c = cosine[bits];
            p.resize(n);
            c.resize(n);
            // As t stays below n/2, its top bit is 0 and r is even, so each pair holds an even
            // point and its odd mirror n-1-r. For n = 8 the permutation is 0 7 4 3 2 5 6 1. It is
            // its own inverse, so both transforms can share it.
            for (int t = 0; t < n / 2; t++)
            {
                const int r = (int)Reverse((unsigned)t, bits);
                p[2 * t] = r;
                p[2 * t + 1] = n - 1 - r;
                // The cosines are stored crosswise to the permutation: slot 2t belongs to point
                // n-1-r and slot 2t+1 to point r. The two are negatives of each other.
                c[2 * t] = std::cos((2.0 * (n - 1 - r) + 1.0) * M_PI / (2.0 * n));
                c[2 * t + 1] = std::cos((2.0 * r + 1.0) * M_PI / (2.0 * n));
            }
        }
    }
};

const Tables& GetTables()
{
    static const Tables tables;
    return tables;
}
}  // namespace

const int* fct_permutation_table(int n)
{
    const int bits = Log2Exact(n);
    // Length 2 has cosines but no permutation, hence the stricter lower bound than in
    // fct_cosine_table.
    if (bits < 2 || bits > kMaxLogLength) return nullptr;
    return GetTables().permutation[bits].data();
}

const double* fct_cosine_table(int n)
{
    const int bits = Log2Exact(n);
    if (bits < 1 || bits > kMaxLogLength) return nullptr;
    return GetTables().cosine[bits].data();
}

void fct_reverse(const double* input, double* output, int n)
{
    for (int i = 0; i < n; i++) output[i] = input[n - 1 - i];
}

// The arrays must not overlap, and n must be a length that has a permutation table.
void fct_permute(const double* input, double* output, int n)
{
    const int* perm = fct_permutation_table(n);
    for (int i = 0; i < n; i++) output[i] = input[perm[i]];
}

void fct_forward(const double* input, double* output, double* scratch, int n, int k)
{
    double* q = scratch;
    double* z = scratch + n;

    // Permute, then the first stage on blocks of two.
    fct_permute(input, q, n);
    const double* cn = fct_cosine_table(n);
    for (int t = 0; t < n / 2; t++)
    {
        // Each pair becomes the partial sums of f and f cos(theta) over its two points, whose
        // cosines differ only in sign.
        z[2 * t] = q[2 * t] + q[2 * t + 1];
        z[2 * t + 1] = (q[2 * t + 1] - q[2 * t]) * cn[2 * t];
    }
    double* prev = z;
    double* next = q;

    // Further stages while the block size does not exceed k.
    for (int s = 4; s <= k; s *= 2)
    {
        const int h = s / 2;
        const double* c = fct_cosine_table(2 * n / s);
        const int blocks = n / s;
        for (int beta = 0; beta < blocks; beta++)
        {
            const double g = c[2 * beta];
            const double g2 = 2.0 * g;
            const double* qb = prev + (std::size_t)beta * s;
            double* ob = next + (std::size_t)beta * s;
            for (int i = 0; i < h; i++) ob[i] = qb[h + i] + qb[i];
            // Index 0 needs no doubling or mirror term, and qb[s - i] would lie outside the block.
            ob[h] = (qb[h] - qb[0]) * g;
            for (int i = 1; i < h; i++) ob[h + i] = (qb[h + i] - qb[i]) * g2 - (qb[s - i] + qb[h - i]);
        }
        double* tmp = prev;
        prev = next;
        next = tmp;
    }

    // Gather the blocks of k values (k < n), then normalise.
    if (k < n)
    {
        for (int i = 0; i < k; i++) next[i] = prev[i];
        for (int b = 1; b < n / k; b++)
        {
            const double* pb = prev + (std::size_t)b * k;
            for (int i = 0; i < k; i++) next[i] += pb[i];
        }
        prev = next;
    }
    output[0] = prev[0] / n;
    const double two = 2.0 / n;
    for (int i = 1; i < k; i++) output[i] = prev[i] * two;
}

// Reduces a cosine series of L terms, stored highest order first, to L/2 terms valid where cos(h
// theta) = -x. The sign matches the crosswise cosine table. For L = 2, only the last line runs:
// w[0] = v[1] - x v[0].
void fct_inverse_split(const double* v, double x, double* w, int L)
{
    const int h = L / 2;
    const int q = L / 4;
    const double x2 = 2.0 * x;
    for (int t = 0; t <= q - 2; t++)
    {
        w[t] = v[h + t] - x2 * v[t] - v[h - 2 - t];
        w[q + t] = v[h + q + t] - x2 * v[q + t] - v[q - 2 - t];
    }
    // Here the mirrored coefficient is v[q - 1] itself, so both terms merge into one factor.
    if (q >= 1) w[q - 1] = v[h + q - 1] - (1.0 + x2) * v[q - 1];
    w[h - 1] = v[L - 1] - x * v[h - 1];
}

void fct_inverse(const double* input, double* output, double* scratch, int n, int k)
{
    double* r = scratch;
    double* s = scratch + n;

    fct_reverse(input, r, k);
    const double* c4 = fct_cosine_table(4);
    const int half = k / 2;
    // At the n = 2k points cos(half theta) takes just four values, so four splits turn k
    // coefficients into n working values.
    for (int e = 0; e < 4; e++) fct_inverse_split(r, c4[e], s + (std::size_t)e * half, k);

    // Repeated splits of every block with the two cosines of its table pair.
    int a = half;
    int T = 8;
    double* cur = s;
    double* other = r;
    // Each pass halves a and doubles T, keeping a * T / 2 equal to n.
    while (a > 4)
    {
        const double* c = fct_cosine_table(T);
        const int blocks = T / 2;
        for (int beta = 0; beta < blocks; beta++)
        {
            const double* v = cur + (std::size_t)beta * a;
            double* w = other + (std::size_t)beta * a;
            fct_inverse_split(v, c[2 * beta], w, a);
            fct_inverse_split(v, c[2 * beta + 1], w + a / 2, a);
        }
        double* tmp = cur;
        cur = other;
        other = tmp;
        a /= 2;
        T *= 2;
    }
    if (a == 4)
    {
        // The same split for blocks of four, done in place for both x and -x; the four values are
        // read first because b is overwritten.
        const double* c = fct_cosine_table(T);
        for (int beta = 0; beta < n / 4; beta++)
        {
            double* b = cur + (std::size_t)4 * beta;
            const double x = c[2 * beta];
            const double s0 = b[0], s1 = b[1], s2 = b[2], s3 = b[3];
            b[0] = s2 - s0 - 2.0 * x * s0;
            b[1] = s3 - x * s1;
            b[2] = s2 - s0 + 2.0 * x * s0;
            b[3] = s3 + x * s1;
        }
    }
    // Pairs (c_1, c_0) become c_0 - x c_1 and c_0 + x c_1. With k = 2 the first four splits
    // already gave single values, so this is skipped.
    if (a == 4 || a == 2)
    {
        const double* cn = fct_cosine_table(n);
        for (int i = 0; i < n; i += 2)
        {
            const double x = cn[i];
            const double si = cur[i], sj = cur[i + 1];
            cur[i] = sj - x * si;
            cur[i + 1] = x * si + sj;
        }
    }
    // Slot i holds the value at point perm[i]; the self-inverse permutation restores natural
    // order.
    fct_permute(cur, output, n);
}
