// Spherical-harmonic transform: against a scipy quadrature, analytic grids, round trips,
// the per-order routines, and independence of the thread count.
#include <gtest/gtest.h>
#include <fftw3.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "authalic/SphericalHarmonicTransform.h"
#include "support/TestUtil.h"

namespace
{
// Holds the tables, workspace and coefficient storage for one resolution. Forward replaces the
// stored coefficients and Packed copies them out; Inverse takes its input as an argument and
// leaves the stored ones alone. Both directions share tables.workspace, so one instance must not
// run two transforms at once.
struct Transform
{
    int res;
    // Half the resolution: orders and degrees run from 0 to B - 1, so res 16 gives B = 8.
    int B;
    LegendreTables tables;
    HarmonicCoefficients coefficients;

    // The initialisers follow the member order, so B is set before tables.Resize(B) uses it. A
    // bandwidth the tables don't support ends the process, while a failed coefficient allocation
    // shows up as a test failure.
    explicit Transform(int r) : res(r), B(r / 2)
    {
        tables.Resize(B);
        EXPECT_TRUE(coefficients.Resize(res));
    }
    // Reads res * res doubles stored row by row, one row per colatitude. The result stays in
    // coefficients.values until the next Forward, so a test that needs two results has to take
    // Packed in between.
    void Forward(const std::vector<double>& grid) { sht_forward(grid.data(), coefficients.values, res, tables.orderTable, tables.workspace); }
    // The inverse works in place on the coefficients, so it gets its own copy.
    std::vector<double> Inverse(const std::vector<double>& packed)
    {
        std::vector<double> c = packed, grid((size_t)res * res);
        sht_inverse(reinterpret_cast<SHTComplex*>(c.data()), grid.data(), res, tables.transposedOrderTable, tables.workspace);
        return grid;
    }
    // Flattens the complex array to doubles, real part then imaginary part. At res 8 there are 10
    // coefficients, so the vector has 20 entries, and coefficient i sits at 2i and 2i + 1.
    std::vector<double> Packed() const
    {
        const double* v = &coefficients.values[0][0];
        return std::vector<double>(v, v + 2 * coefficients.size());
    }
};

// Colatitude of row j, at the middle of its band. At res 8 the rows run from pi/16 to 15 pi/16, so
// no row lies on a pole and the sine is never zero there.
double Theta(int j, int res) { return (2 * j + 1) * M_PI / (2 * res); }
double Phi(int k, int res) { return 2 * M_PI * k / res; }

// The same seed gives the same grid, which lets a test rebuild its input instead of keeping it.
std::vector<double> RandomGrid(int res, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> g((size_t)res * res);
    for (double& x : g) x = u(rng);
    return g;
}

// Random coefficients of a real grid: order-0 ones real.
std::vector<double> RandomCoefficients(int B, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // B (B + 1) / 2 complex coefficients at two doubles each.
    std::vector<double> c((size_t)B * (B + 1));
    for (int m = 0; m < B; m++)
        for (int l = m; l < B; l++)
        {
            const size_t i = sht_coefficient_index(B, l, m);
            c[2 * i] = u(rng);
            c[2 * i + 1] = m == 0 ? 0.0 : u(rng);
        }
    return c;
}

// Largest absolute entry-wise difference. b needs at least as many entries as a. Against a vector
// of zeros it gives the largest magnitude in a, which is how the tests below look for leakage into
// other coefficients.
double MaxDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0;
    for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// Stricter than comparing with ==, since 0.0 and -0.0 count as different. The size test comes
// first, so memcmp never reads past the shorter vector.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Orthonormal Y_l^m(theta, 0) with the Condon-Shortley phase.
double Ylm0(int l, int m, double theta) { return std::sph_legendre(l, m, theta); }
}  // namespace

// Coefficients are grouped by order, and within order m the degrees run from m to B - 1. An order
// table holds, for each degree, the cosine terms of one parity: for B = 4 the orders take 6, 4, 4
// and 2 entries, which add up to 16.
TEST(HarmonicPacking, IndicesAndSizes)
{
    // B = 4: (0,0) 0, (1,0) 1, (2,0) 2, (3,0) 3, (1,1) 4, (2,1) 5, (3,1) 6, (2,2) 7, (3,2) 8, (3,3) 9.
    const int lm[10][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {3, 1}, {2, 2}, {3, 2}, {3, 3}};
    for (int i = 0; i < 10; i++) EXPECT_EQ(sht_coefficient_index(4, lm[i][0], lm[i][1]), (size_t)i);
    EXPECT_EQ(sht_coefficient_index(1024, 1023, 1023), (size_t)1024 * 1025 / 2 - 1);

    EXPECT_EQ(sht_table_size(4), 16u);
    EXPECT_EQ(sht_table_size(8), 104u);
    EXPECT_EQ(sht_table_size(128), 353664u);
    EXPECT_EQ(sht_table_size(1024), 179219456u);  // 1.4 GB: beyond 32-bit byte counts
    for (int B = 4; B <= 1024; B *= 2)
    {
        size_t sum = 0;
        for (int m = 0; m < B; m++)
        {
            size_t rows = 0;
            // The transposed table has one row per cosine index k and holds the same entries as
            // the order table, so its row lengths must add up to the same size.
            for (int k = 0; k < B; k++) rows += (size_t)sht_transposed_row_length(B, m, k);
            EXPECT_EQ(rows, sht_order_table_size(B, m)) << B << " " << m;
            sum += sht_order_table_size(B, m);
        }
        EXPECT_EQ(sum, sht_table_size(B)) << B;
        // Odd orders are stored divided by the sine, which lowers the top cosine index to B - 2,
        // so the row for B - 1 is empty.
        EXPECT_EQ(sht_transposed_row_length(B, 1, B - 1), 0);
    }
}

TEST(HarmonicPacking, ResizeRules)
{
    HarmonicCoefficients h;
    EXPECT_FALSE(h.Resize(-2));
    EXPECT_EQ(h.bandwidth, 0);
    EXPECT_TRUE(h.Resize(9));  // B = 4
    EXPECT_EQ(h.bandwidth, 4);
    EXPECT_EQ(h.size(), 10u);
    SHTComplex* before = h.values;
    // Resolutions 9 and 8 both halve to bandwidth 4, so the storage is kept and pointers into it
    // stay valid.
    EXPECT_TRUE(h.Resize(8));
    EXPECT_EQ(h.values, before);
    // A refused request leaves the earlier bandwidth in place.
    EXPECT_FALSE(h.Resize(-8));
    EXPECT_EQ(h.bandwidth, 4);
    // Resolution 1 halves to bandwidth 0, which succeeds and leaves no array, unlike a negative
    // resolution.
    EXPECT_TRUE(h.Resize(1));
    EXPECT_EQ(h.bandwidth, 0);
    EXPECT_EQ(h.values, nullptr);
}

TEST(LegendreTablesTest, ResizeRules)
{
    LegendreTables t;
    t.Resize(8);
    ASSERT_EQ(t.bandwidth, 8);
    const double* table = t.table;
    t.Resize(8);
    EXPECT_EQ(t.table, table);
    // The order pointers index one contiguous block, so the distance between neighbours is the
    // size of the earlier order. The transposed block uses the same offsets because transposing
    // changes the arrangement within an order but not its size.
    for (int m = 1; m < 8; m++)
    {
        EXPECT_EQ(t.orderTable[m] - t.orderTable[m - 1], (std::ptrdiff_t)sht_order_table_size(8, m - 1));
        EXPECT_EQ(t.transposedOrderTable[m] - t.transposedOrderTable[m - 1], (std::ptrdiff_t)sht_order_table_size(8, m - 1));
    }
    // Zero releases the arrays and resets the pointers to null; it is not treated as an
    // unsupported size.
    t.Resize(0);
    EXPECT_EQ(t.bandwidth, 0);
    EXPECT_TRUE(!t.workspace && !t.table && !t.transposedTable && !t.orderTable && !t.transposedOrderTable);
}

// Kept outside EXPECT_EXIT because the bare comma between grid and ws would split the macro's
// arguments. Resolution 12 means B = 6, hence 6 * 7 / 2 = 21 coefficients.
static void ForwardAtResolution12()
{
    std::vector<double> grid(12 * 12), ws(4 * 6 * 15);
    std::vector<SHTComplex> c(21);
    // The table pointer is null as well, yet the expected message names the resolution, so the
    // resolution has to be checked before the arrays.
    sht_forward(grid.data(), c.data(), 12, nullptr, ws.data());
}

// EXPECT_EXIT runs its statement in a child process, so the exit does not end the test program. It
// checks the exit code and matches the text against what the child wrote to stderr.
TEST(LegendreTablesDeathTest, UnsupportedSizesAreFatal)
{
    EXPECT_EXIT({ LegendreTables t; t.Resize(6); }, testing::ExitedWithCode(1), "Unsupported spherical-harmonic bandwidth");
    EXPECT_EXIT({ LegendreTables t; t.Resize(2048); }, testing::ExitedWithCode(1), "Unsupported");
    EXPECT_EXIT(ForwardAtResolution12(), testing::ExitedWithCode(1), "unsupported resolution 12");
    // Arrays that were never allocated (a failed Resize) are fatal, not a crash.
    EXPECT_EXIT(
        {
            LegendreTables t;
            t.Resize(4);
            HarmonicCoefficients empty;
            std::vector<double> grid(64, 1.0);
            sht_forward(grid.data(), empty.values, 8, t.orderTable, t.workspace);
        },
        testing::ExitedWithCode(1), "sht_forward: missing grid, coefficient, table or workspace array");
    EXPECT_EXIT(
        {
            LegendreTables t;
            t.Resize(4);
            HarmonicCoefficients empty;
            sht_inverse(empty.values, nullptr, 8, t.transposedOrderTable, t.workspace);
        },
        testing::ExitedWithCode(1), "sht_inverse: missing");
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, but 12 & 11 is 8. The range
    // 8 to 2048 corresponds to bandwidths 4 to 1024.
    for (int res = 1; res <= 4096; res++)
        EXPECT_EQ(sht_supported_resolution(res), res >= 8 && res <= 2048 && (res & (res - 1)) == 0) << res;
}

// The smallest tables, entry by entry.
TEST(LegendreTablesTest, SmallestBandwidth)
{
    LegendreTables t;
    t.Resize(4);
    const double* o0 = t.orderTable[0];
    // Order 0 holds sqrt(2l + 1) P_l as cosine series, with rows of 1, 1, 2 and 2 entries. For
    // degree 2, P_2 = 1/4 + 3/4 cos 2 theta gives the third and fourth values.
    const double expected0[] = {1, std::sqrt(3.0), std::sqrt(5.0) / 4, 3 * std::sqrt(5.0) / 4, 3 * std::sqrt(7.0) / 8, 5 * std::sqrt(7.0) / 8};
    for (int i = 0; i < 6; i++) EXPECT_NEAR(o0[i], expected0[i], 1e-14) << i;
    // The minus sign is the Condon-Shortley phase of order 1, and the sine has already been
    // divided out, which leaves a constant.
    EXPECT_NEAR(t.orderTable[1][0], -std::sqrt(3.0) / 2, 1e-14);
    EXPECT_NEAR(t.orderTable[1][1], -std::sqrt(15.0) / 2, 1e-14);  // degree 2, cosine index 1
    EXPECT_EQ(t.orderTable[3] - t.orderTable[0] + (std::ptrdiff_t)sht_order_table_size(4, 3), 16);
    EXPECT_EQ(sht_order_table_size(4, 3), 2u);  // one degree: cosine indices 0 and 2 of P_3^3 / sin
    EXPECT_EQ(sht_transposed_row_length(4, 3, 3), 0);
}

// Every stored row is the cosine series of the normalised Legendre function (over sin for odd m).
TEST(LegendreTablesTest, RowsAreCosineSeriesOfLegendreFunctions)
{
    const int B = 32;
    LegendreTables t;
    t.Resize(B);
    const double angles[] = {0.05, 0.4, 1.1, 1.5707, 2.3, 3.0};
    double worst = 0;
    for (int m = 0; m < B; m++)
    {
        const double* row = t.orderTable[m];
        for (int l = m; l < B; l++)
        {
            // Dividing an odd order by the sine lowers the degree of the cosine series by one.
            const int d = l - (m & 1);
            for (double a : angles)
            {
                double s = 0;
                // Cosines of the other parity vanish and are not stored. For d = 5 the row covers
                // k = 1, 3, 5, which is 5 / 2 + 1 = 3 entries, the step by which row advances
                // below.
                for (int k = d % 2, i = 0; k <= d; k += 2, i++) s += row[i] * std::cos(k * a);
                // The tables scale the orthonormal function by sqrt(2 pi), and order 0 by a
                // further sqrt(2).
                double truth = std::sqrt(2 * M_PI) * Ylm0(l, m, a);
                if (m == 0) truth *= std::sqrt(2.0);
                if (m & 1) truth /= std::sin(a);
                // Relative error where the function exceeds 1 and absolute error below that, so
                // its zeros do not inflate the result.
                worst = std::max(worst, std::fabs(s - truth) / std::max(1.0, std::fabs(truth)));
            }
            row += d / 2 + 1;
        }
    }
    EXPECT_LT(worst, 1e-12);
}

// The even weights integrate over colatitude with the sine of the area element included, so they
// add up to the integral of sin theta over 0..pi, which is 2. The odd weights carry one more sine,
// making up for the one divided out of the odd-order tables.
TEST(LegendreTablesTest, WeightsIntegrateConstants)
{
    for (int B = 4; B <= 1024; B *= 2)
    {
        const double* even = sht_weight_table(B, 0);
        const double* odd = sht_weight_table(B, 1);
        ASSERT_TRUE(even && odd);
        double sum = 0;
        for (int j = 0; j < 2 * B; j++)
        {
            sum += even[j];
            EXPECT_NEAR(odd[j], even[j] * std::sin((2 * j + 1) * M_PI / (4 * B)), 1e-15);
        }
        EXPECT_NEAR(sum, 2.0, 1e-13) << B;
    }
    // An unsupported bandwidth gives null here, whereas LegendreTables::Resize ends the process.
    EXPECT_EQ(sht_weight_table(6, 0), nullptr);
    EXPECT_EQ(sht_weight_table(2048, 1), nullptr);
}

// Random, not band-limited grids against scipy's harmonics in a direct quadrature.
TEST(SphericalHarmonicTransform, ForwardMatchesScipyQuadrature)
{
    testutil::TempDir dir;
    const int resolutions[] = {8, 16, 32, 64};
    std::vector<std::string> args = {dir.path()};
    for (int res : resolutions)
    {
        const std::vector<double> g = RandomGrid(res, 10 + res);
        // Raw doubles in the machine's own byte order. The script gets the directory and the
        // resolutions, and its answers are read back from the coef_ files in that directory.
        testutil::WriteFile(dir / ("grid_" + std::to_string(res) + ".bin"),
                            std::string(reinterpret_cast<const char*>(g.data()), g.size() * sizeof(double)));
        args.push_back(std::to_string(res));
    }
    const testutil::CommandResult r = testutil::RunPython("authalic/sht_oracle.py", args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int res : resolutions)
    {
        Transform t(res);
        const std::vector<double> g = RandomGrid(res, 10 + res);
        t.Forward(g);
        const std::string bytes = testutil::ReadFile(dir / ("coef_" + std::to_string(res) + ".bin"));
        // Checked before the memcpy below, which copies bytes.size() bytes into a buffer sized
        // from the coefficient count.
        ASSERT_EQ(bytes.size(), t.coefficients.size() * 2 * sizeof(double)) << res;
        std::vector<double> oracle(t.coefficients.size() * 2);
        std::memcpy(oracle.data(), bytes.data(), bytes.size());
        EXPECT_LT(MaxDifference(t.Packed(), oracle), 1e-12) << res;
    }
}

TEST(SphericalHarmonicTransform, ConstantGrid)
{
    for (int res : {8, 64, 512})
    {
        Transform t(res);
        const std::vector<double> ones((size_t)res * res, 1.0);
        t.Forward(ones);
        std::vector<double> c = t.Packed();
        // Y_0^0 is 1 / (2 sqrt(pi)), so the constant 1 has the coefficient 2 sqrt(pi). Clearing it
        // afterwards leaves what leaked into the others.
        EXPECT_NEAR(c[0], 2 * std::sqrt(M_PI), 1e-13) << res;
        c[0] = 0;
        EXPECT_LT(MaxDifference(c, std::vector<double>(c.size(), 0.0)), 1e-13) << res;
        EXPECT_LT(MaxDifference(t.Inverse(t.Packed()), ones), 2e-15 * res) << res;
    }
}

// Re Y_l^m gives c(l, m) = 1 for m = 0 and 1/2 for m > 0, nothing else.
TEST(SphericalHarmonicTransform, SingleHarmonic)
{
    for (int res : {16, 64})
    {
        const int B = res / 2;
        Transform t(res);
        // Besides ordinary pairs, these reach the ends of the packing: the top degree B - 1 with
        // orders 0, 1 and B / 2, and the last order, which holds a single degree.
        const int cases[][2] = {{0, 0}, {1, 0}, {1, 1}, {5, 2}, {B - 1, 0}, {B - 1, 1}, {B - 1, B / 2}, {B - 1, B - 1}, {B - 2, B - 3}};
        for (const auto& lm : cases)
        {
            const int l = lm[0], m = lm[1];
            std::vector<double> g((size_t)res * res);
            for (int j = 0; j < res; j++)
                for (int k = 0; k < res; k++) g[(size_t)j * res + k] = Ylm0(l, m, Theta(j, res)) * std::cos(m * Phi(k, res));
            t.Forward(g);
            std::vector<double> c = t.Packed();
            const size_t i = sht_coefficient_index(B, l, m);
            // cos(m phi) is half e^(i m phi) plus half e^(-i m phi), and only the non-negative
            // order is stored, hence 0.5.
            EXPECT_NEAR(c[2 * i], m == 0 ? 1.0 : 0.5, 1e-12) << res << " " << l << " " << m;
            c[2 * i] = 0;
            EXPECT_LT(MaxDifference(c, std::vector<double>(c.size(), 0.0)), 1e-12) << res << " " << l << " " << m;
        }
    }
}

// The sphere has y as its pole axis: a point is (cos phi sin theta, cos theta, sin phi sin theta).
TEST(SphericalHarmonicTransform, CoordinateFunctions)
{
    const int res = 32, B = 16;
    Transform t(res);
    for (int axis = 0; axis < 3; axis++)
    {
        std::vector<double> g((size_t)res * res);
        for (int j = 0; j < res; j++)
            for (int k = 0; k < res; k++)
            {
                const double th = Theta(j, res), ph = Phi(k, res);
                const double p[3] = {std::cos(ph) * std::sin(th), std::cos(th), std::sin(ph) * std::sin(th)};
                g[(size_t)j * res + k] = p[axis];
            }
        t.Forward(g);
        std::vector<double> expected(2 * t.coefficients.size(), 0.0);
        const size_t i10 = sht_coefficient_index(B, 1, 0), i11 = sht_coefficient_index(B, 1, 1);
        // Inverting the degree-1 harmonics gives these values. cos theta is sqrt(4 pi / 3) Y_1^0.
        // For x, half of -sqrt(8 pi / 3) is -sqrt(2 pi / 3); for z, sin phi contributes -i/2
        // instead of 1/2, so the value moves to the imaginary part and turns positive.
        if (axis == 1) expected[2 * i10] = std::sqrt(4 * M_PI / 3);
        if (axis == 0) expected[2 * i11] = -std::sqrt(2 * M_PI / 3);
        if (axis == 2) expected[2 * i11 + 1] = std::sqrt(2 * M_PI / 3);
        EXPECT_LT(MaxDifference(t.Packed(), expected), 1e-13) << axis;
    }
}

// Starts from coefficients because an arbitrary grid would not come back: at res 8 it has 64
// values against 20 stored doubles. The tolerance grows with res, from 1.6e-13 at 8 to about 1e-11
// at 512.
TEST(SphericalHarmonicTransform, RoundTrips)
{
    for (int res = 8; res <= 512; res *= 2)
    {
        Transform t(res);
        const std::vector<double> c = RandomCoefficients(t.B, res);
        const std::vector<double> g = t.Inverse(c);
        t.Forward(g);
        EXPECT_LT(MaxDifference(t.Packed(), c), 2e-14 * res) << res;
        // A band-limited grid comes back to the same relative accuracy.
        const double scale = MaxDifference(g, std::vector<double>(g.size(), 0.0));
        EXPECT_LT(MaxDifference(t.Inverse(t.Packed()), g), 2e-14 * res * scale) << res;
    }
}

// A sign that alternates with longitude is the frequency res / 2 = 16, one above the highest
// stored order 15, so the forward transform must give zeros whatever the row factor 1 + j is.
TEST(SphericalHarmonicTransform, NyquistAndImaginaryOrderZero)
{
    const int res = 32;
    Transform t(res);
    std::vector<double> g((size_t)res * res);
    for (int j = 0; j < res; j++)
        for (int k = 0; k < res; k++) g[(size_t)j * res + k] = (k % 2 ? -1.0 : 1.0) * (1.0 + j);
    t.Forward(g);
    const std::vector<double> c = t.Packed();
    EXPECT_LT(MaxDifference(c, std::vector<double>(c.size(), 0.0)), 1e-13);

    // Imaginary parts of order 0 contribute nothing.
    std::vector<double> real = RandomCoefficients(t.B, 7), imag = real;
    // Order 0 comes first in the packing, so degree l has its imaginary part at 2l + 1.
    for (int l = 0; l < t.B; l++) imag[2 * l + 1] = 1.0 + l;
    EXPECT_TRUE(SameBits(t.Inverse(real), t.Inverse(imag)));

    // The forward above left the grid's frequency res/2 in the workspace; the inverse
    // must not pick it up: it gives what a fresh workspace gives.
    t.Forward(g);
    const std::vector<double> afterForward = t.Inverse(real);
    Transform fresh(res);
    EXPECT_TRUE(SameBits(afterForward, fresh.Inverse(real)));
}

TEST(SphericalHarmonicTransform, InverseLeavesScaledCoefficients)
{
    const int res = 16, B = 8;
    Transform t(res);
    std::vector<double> c = RandomCoefficients(B, 3);
    const std::vector<double> original = c;
    std::vector<double> grid((size_t)res * res);
    // Called directly because Transform::Inverse throws away the copy in which the scaled values
    // are left.
    sht_inverse(reinterpret_cast<SHTComplex*>(c.data()), grid.data(), res, t.tables.transposedOrderTable, t.tables.workspace);
    for (int m = 0; m < B; m++)
        for (int l = m; l < B; l++)
        {
            const size_t i = sht_coefficient_index(B, l, m);
            const double f = m == 0 ? 1 / (2 * std::sqrt(M_PI)) : 1 / std::sqrt(2 * M_PI);
            // The factors are at most about 0.399, where neighbouring doubles lie about 5.6e-17
            // apart, so 1e-16 leaves room for one unit in the last place.
            for (int part = 0; part < 2; part++) EXPECT_NEAR(c[2 * i + part], original[2 * i + part] * f, 1e-16);
        }
}

// The transforms (parallel over orders, both parts in one sweep, row FFTs in blocks) give
// bit for bit what the per-order routines give one part at a time after one FFTW plan over
// all rows.
TEST(SphericalHarmonicTransform, MatchesPerOrderRoutinesBitForBit)
{
    for (int res : {64, 512})
    {
        SCOPED_TRACE(res);
        const int B = res / 2, N = res;
        Transform t(res);
        const std::vector<double> g = RandomGrid(res, 99);
        t.Forward(g);
        const std::vector<double> fast = t.Packed();

        // rows holds B + 1 frequencies for each of 2B grid rows, two doubles each: for res 64 that
        // is 33 * 64 * 2 = 4224.
        std::vector<double> rows(4 * (size_t)B * (B + 1)), scratch(7 * B), split(B), reference(fast.size());
        // Each transform reads res consecutive values and writes with stride res, and the next one
        // starts one output element later. Frequency m of row j therefore lands at m * N + j, so
        // an order's samples over colatitude are contiguous.
        fftw_iodim dim = {res, 1, res}, loop = {res, res, 1};
        // FFTW_ESTIMATE plans without touching the arrays, so g can be filled beforehand, and an
        // out-of-place real-to-complex transform keeps its input, which is why casting away const
        // does no harm.
        fftw_plan plan = fftw_plan_guru_dft_r2c(1, &dim, 1, &loop, const_cast<double*>(g.data()),
                                                reinterpret_cast<fftw_complex*>(rows.data()), FFTW_ESTIMATE);
        ASSERT_NE(plan, nullptr);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        for (int m = 0; m < B; m++)
        {
            double* out = reference.data() + 2 * sht_coefficient_index(B, m, m);
            for (int part = 0; part < 2; part++)
                sht_seminaive_analysis(rows.data() + 2 * (size_t)m * N + part, B, m, out + part, t.tables.orderTable[m],
                                       scratch.data(), split.data());
            // Multiplied by the matching inverse factor below, this gives 1 / res for both kinds
            // of order, which cancels the factor res that FFTW's unnormalised forward and backward
            // pair introduces.
            const double f = m == 0 ? 2 * std::sqrt(M_PI) / res : std::sqrt(2 * M_PI) / res;
            for (int i = 0; i < 2 * (B - m); i++) out[i] *= f;
        }
        EXPECT_TRUE(SameBits(fast, reference));

        // Inverse: scale, synthesise each part of each order, clear order 0's imaginary parts and
        // the frequency res/2, then the row FFT.
        std::vector<double> c = RandomCoefficients(B, 5);
        // Has to run before the loop below, which scales c in place.
        const std::vector<double> fastGrid = t.Inverse(c);
        std::vector<double> angles(N), sines(N), samples(N), synth(5 * B), grid((size_t)res * res);
        sht_chebyshev_angles(N, angles.data());
        for (int j = 0; j < N; j++) sines[j] = std::sin(angles[j]);
        // The spectrum of the forward half is still in rows, and the loop below writes neither
        // order 0's imaginary parts nor the frequency res / 2.
        std::fill(rows.begin(), rows.end(), 0.0);
        for (int m = 0; m < B; m++)
        {
            double* cm = c.data() + 2 * sht_coefficient_index(B, m, m);
            const double f = m == 0 ? 1 / (2 * std::sqrt(M_PI)) : 1 / std::sqrt(2 * M_PI);
            for (int i = 0; i < 2 * (B - m); i++) cm[i] *= f;
            for (int part = 0; part < (m == 0 ? 1 : 2); part++)
            {
                sht_seminaive_synthesis(cm + part, B, m, samples.data(), t.tables.transposedOrderTable[m], sines.data(), synth.data());
                for (int j = 0; j < N; j++) rows[2 * ((size_t)m * N + j) + part] = samples[j];
            }
        }
        // The strides of the forward plan swapped: frequencies are read res apart and grid values
        // written consecutively.
        fftw_iodim idim = {res, res, 1}, iloop = {res, 1, res};
        plan = fftw_plan_guru_dft_c2r(1, &idim, 1, &iloop, reinterpret_cast<fftw_complex*>(rows.data()), grid.data(), FFTW_ESTIMATE);
        ASSERT_NE(plan, nullptr);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        EXPECT_TRUE(SameBits(fastGrid, grid));
    }
}

TEST(SphericalHarmonicTransform, SameBitsForOneAndManyThreads)
{
    // The thread count outlives the test, so the old value is put back at the end.
    const int saved = omp_get_max_threads();
    for (int res : {32, 256})
    {
        const int B = res / 2;
        std::vector<double> table[2], transposed[2], coeffs[2], grids[2];
        for (int run = 0; run < 2; run++)
        {
            omp_set_num_threads(run == 0 ? 1 : 7);
            // Built after the thread count is set, so the tables are computed with it too. The
            // table contents are copied out because t is destroyed at the end of each run.
            Transform t(res);
            table[run].assign(t.tables.table, t.tables.table + sht_table_size(B));
            transposed[run].assign(t.tables.transposedTable, t.tables.transposedTable + sht_table_size(B));
            t.Forward(RandomGrid(res, 42));
            coeffs[run] = t.Packed();
            grids[run] = t.Inverse(RandomCoefficients(B, 43));
        }
        EXPECT_TRUE(SameBits(table[0], table[1])) << res;
        EXPECT_TRUE(SameBits(transposed[0], transposed[1])) << res;
        EXPECT_TRUE(SameBits(coeffs[0], coeffs[1])) << res;
        EXPECT_TRUE(SameBits(grids[0], grids[1])) << res;
    }
    omp_set_num_threads(saved);
}
