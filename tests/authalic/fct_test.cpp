// Cosine transforms at the Chebyshev points against direct O(n^2) sums in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "authalic/FastCosineTransform.h"

namespace
{
// The L suffix keeps full long double precision, so rounding in the reference sums stays below the
// double errors being measured wherever long double is the wider type.
const long double kPiL = 3.141592653589793238462643383279502884L;

// cos(q pi/(2n)) for q < 4n: every term cos(i(2j + 1)pi/(2n)) is one of these.
std::vector<long double> QuarterCosines(int n)
{
    // 4n steps of pi/(2n) span exactly one full turn, which lets Term reduce a larger multiple by
    // a plain remainder.
    std::vector<long double> c(4 * (size_t)n);
    for (size_t q = 0; q < c.size(); q++) c[q] = cosl((long double)q * kPiL / (2.0L * n));
    return c;
}

long double Term(const std::vector<long double>& cq, int n, int i, int j)
{
    // The cosine repeats every 4n steps, so the remainder changes nothing: for n = 4, i = 3, j = 3
    // the multiple is 3 * 7 = 21, and 21 % 16 = 5 gives cos(5pi/8) = cos(21pi/8).
    return cq[((size_t)i * (2 * (size_t)j + 1)) % (4 * (size_t)n)];
}

std::vector<double> RandomVector(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = u(rng);
    return v;
}
}  // namespace

TEST(CosineTables, KnownEntriesAndMissingLengths)
{
    const int expected8[] = {0, 7, 4, 3, 2, 5, 6, 1};
    const int* p8 = fct_permutation_table(8);
    ASSERT_NE(p8, nullptr);
    for (int i = 0; i < 8; i++) EXPECT_EQ(p8[i], expected8[i]);

    const double* c4 = fct_cosine_table(4);
    ASSERT_NE(c4, nullptr);
    // The numerators 7, 1, 3, 5 are 2p + 1 for p = 3, 0, 1, 2, so this fixes the order of the
    // table as well as its values.
    const double expected4[] = {std::cos(7 * M_PI / 8), std::cos(M_PI / 8), std::cos(3 * M_PI / 8), std::cos(5 * M_PI / 8)};
    for (int i = 0; i < 4; i++) EXPECT_NEAR(c4[i], expected4[i], 1e-15);

    // Length 2 is the one case here where the two tables differ: it has cosines but no
    // permutation.
    EXPECT_EQ(fct_permutation_table(2), nullptr);
    EXPECT_NE(fct_cosine_table(2), nullptr);
    // Rejected lengths are zero, negative, 1, non-powers of two, and 8192, the first power of two
    // past the 4096 tested below.
    for (int n : {0, -4, 1, 6, 12, 8192})
    {
        EXPECT_EQ(fct_permutation_table(n), nullptr) << n;
        EXPECT_EQ(fct_cosine_table(n), nullptr) << n;
    }
}

// Every permutation is a bijection, and cosine entry i is cos((2p + 1)pi/(2n)) with p = perm[i ^ 1].
TEST(CosineTables, PermutationAndCosinesAgree)
{
    for (int n = 4; n <= 4096; n *= 2)
    {
        const int* p = fct_permutation_table(n);
        const double* c = fct_cosine_table(n);
        ASSERT_TRUE(p && c) << n;
        std::vector<int> seen(n, 0);
        for (int i = 0; i < n; i++)
        {
            ASSERT_GE(p[i], 0);
            ASSERT_LT(p[i], n);
            // The range assertions must come first because p[i] is used as an index here.
            seen[p[i]]++;
            EXPECT_NEAR(c[i], std::cos((2.0 * p[i ^ 1] + 1.0) * M_PI / (2.0 * n)), 1e-15) << n << " " << i;
        }
        for (int i = 0; i < n; i++) EXPECT_EQ(seen[i], 1) << n << " " << i;
    }
}

// Forward for every length 4 ... 4096 and every admissible k; the input stays unchanged.
TEST(CosineTransform, ForwardMatchesDirectSums)
{
    for (int n = 4; n <= 4096; n *= 2)
    {
        const std::vector<long double> cq = QuarterCosines(n);
        const std::vector<double> f = RandomVector(n, 100 + n);
        std::vector<long double> direct(n);
        for (int i = 0; i < n; i++)
        {
            long double s = 0;
            for (int j = 0; j < n; j++) s += (long double)f[j] * Term(cq, n, i, j);
            // The squares of row i sum to n for i = 0 and to n/2 otherwise, hence the factors 1/n
            // and 2/n. With them the inverse is a plain unweighted sum.
            direct[i] = s * (i == 0 ? 1.0L : 2.0L) / n;
        }
        for (int k = 2; k <= n; k *= 2)
        {
            // out has room for k coefficients only, while scratch takes 2n doubles whatever k is.
            std::vector<double> in = f, out(k, NAN), scratch(2 * (size_t)n, NAN);
            fct_forward(in.data(), out.data(), scratch.data(), n, k);
            EXPECT_EQ(in, f);
            double worst = 0;
            for (int i = 0; i < k; i++) worst = std::max(worst, (double)fabsl((long double)out[i] - direct[i]));
            // The bound doesn't grow with n because the coefficients are scaled by 1/n or 2/n.
            EXPECT_LT(worst, 2e-15) << "n " << n << " k " << k;
        }
    }
}

// Inverse for every length n = 2k, 4 ... 4096; it loses accuracy slowly with the length.
TEST(CosineTransform, InverseMatchesDirectSums)
{
    for (int n = 4; n <= 4096; n *= 2)
    {
        const int k = n / 2;
        const std::vector<long double> cq = QuarterCosines(n);
        const std::vector<double> c = RandomVector(k, 200 + n);
        std::vector<double> out(n, NAN), scratch(2 * (size_t)n, NAN);
        fct_inverse(c.data(), out.data(), scratch.data(), n, k);
        double worst = 0;
        for (int j = 0; j < n; j++)
        {
            long double s = 0;
            // Coefficient 0 enters with weight 1, not one half, matching the forward scaling.
            for (int i = 0; i < k; i++) s += (long double)c[i] * Term(cq, n, i, j);
            worst = std::max(worst, (double)fabsl((long double)out[j] - s));
        }
        // The sum has k unscaled terms, so the tolerance follows the length: 4e-15 at n = 4, about
        // 4.1e-12 at n = 4096.
        EXPECT_LT(worst, 1e-15 * n) << "n " << n;
    }
}

// Samples of a cosine series of fewer than k terms survive forward then inverse, and
// coefficients survive inverse then forward.
TEST(CosineTransform, RoundTrips)
{
    for (int n = 4; n <= 4096; n *= 2)
    {
        const int k = n / 2;
        std::vector<double> c = RandomVector(k, 300 + n), f(n), back(k), again(n), scratch(2 * (size_t)n);
        // This leaves at most k - 1 terms; at n = 4 only the constant c[0] remains.
        c[k - 1] = 0;
        fct_inverse(c.data(), f.data(), scratch.data(), n, k);
        // scratch still holds what the inverse left in it, so the result must not depend on its
        // earlier contents.
        fct_forward(f.data(), back.data(), scratch.data(), n, k);
        double worst = 0;
        for (int i = 0; i < k; i++) worst = std::max(worst, std::fabs(back[i] - c[i]));
        EXPECT_LT(worst, 1e-15 * n) << n;
        // Starting from back rather than c makes the second comparison carry the error of all
        // three transforms.
        fct_inverse(back.data(), again.data(), scratch.data(), n, k);
        worst = 0;
        for (int j = 0; j < n; j++) worst = std::max(worst, std::fabs(again[j] - f[j]));
        EXPECT_LT(worst, 1e-15 * n) << n;
    }
}
