#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "shared/SquareMatrix.h"

namespace
{
typedef SquareMatrix<double, 3> M3;
typedef SquareMatrix<double, 2> M2;

M3 FromRows(const double (&rows)[3][3])
{
    M3 m;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) m(r, c) = rows[r][c];
    return m;
}

double MaxDeviationFromIdentity(const M3& m)
{
    double worst = 0;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) worst = std::fmax(worst, std::fabs(m(r, c) - (r == c ? 1.0 : 0.0)));
    return worst;
}
}  // namespace

TEST(SquareMatrix, StorageIsColumnMajorAndNewMatricesAreZero)
{
    M3 m;
    for (double e : m.entries) EXPECT_EQ(e, 0.0);
    m(2, 0) = 5;  // row 2, column 0
    m(0, 1) = 7;
    EXPECT_EQ(m.entries[0 * 3 + 2], 5.0);
    EXPECT_EQ(m.entries[1 * 3 + 0], 7.0);
    EXPECT_EQ(sizeof(M3().entries), 9 * sizeof(double));
}

// Invertible matrices, including ones whose pivots must come from lower rows at
// every step; checked by A * inv(A) = inv(A) * A = I.
TEST(SquareMatrix, InverseOfInvertibleMatrices)
{
    const double cases[][3][3] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},              // permutation: pivot of column 0 below the diagonal
        {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
        {{1e-3, 2, 3}, {4, 5, 6}, {7, 8, 10}},          // row swaps at the first two steps
        {{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}},
        {{1e-8, 3e-8, 0}, {2e-8, 1e-8, 5e-9}, {0, 4e-8, 1e-8}},  // tiny overall scale, not singular
        {{3, 3, 1}, {-3, 2, 5}, {1, 7, 2}},             // equal magnitudes in column 0
    };
    for (const auto& rows : cases)
    {
        const M3 a = FromRows(rows);
        bool success = false;
        testing::internal::CaptureStderr();
        const M3 inv = a.Inverse(success);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(success);
        EXPECT_LT(MaxDeviationFromIdentity(a * inv), 1e-12);
        EXPECT_LT(MaxDeviationFromIdentity(inv * a), 1e-12);
    }
    bool success = false;
    EXPECT_TRUE(M3::Identity().Inverse(success) == M3::Identity());
    EXPECT_TRUE(success);
    // The permutation is its own inverse, exactly.
    const M3 p = FromRows(cases[1]);
    EXPECT_TRUE(p.Inverse(success) == p);
}

// All three rows of column 0 have magnitude 1. With the diagonal (upper row) as
// pivot every step is exact and the result is the exact inverse, whose entries
// are dyadic; a lower pivot row goes through thirds and misses it in the last bits.
TEST(SquareMatrix, EqualMagnitudesPivotOnTheUpperRow)
{
    const M3 a = FromRows({{1, 6, 6}, {-1, 2, 6}, {-1, -3, -2}});
    const M3 exact = FromRows({{-3.5, 1.5, -6}, {2, -1, 3}, {-1.25, 0.75, -2}});
    EXPECT_TRUE(a * exact == M3::Identity());  // the exact inverse, checked exactly
    bool success = false;
    const M3 inv = a.Inverse(success);
    EXPECT_TRUE(success);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) EXPECT_EQ(inv(r, c), exact(r, c)) << r << "," << c;
}

TEST(SquareMatrix, SingularMatricesWarnOnceAndGiveZero)
{
    const double cases[][3][3] = {
        {{0, 1, 2}, {0, 3, 4}, {0, 5, 7}},  // first column zero, later columns not
        {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},  // rank 2: only round-off keeps the last pivot from zero
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {{1, 2, 3}, {2, 4, 6}, {1, 1, 1}},
    };
    for (const auto& rows : cases)
    {
        bool success = true;
        testing::internal::CaptureStderr();
        const M3 inv = FromRows(rows).Inverse(success);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Failed to invert matrix\n");
        EXPECT_FALSE(success);
        EXPECT_TRUE(inv == M3());
    }
}

TEST(SquareMatrix, NaNPivotPropagatesWithoutFailure)
{
    M3 a = M3::Identity();
    a(0, 0) = std::nan("");
    bool success = false;
    const M3 inv = a.Inverse(success);
    EXPECT_TRUE(success);
    EXPECT_TRUE(std::isnan(inv(0, 0)));
}

TEST(SquareMatrix, MultiplyByKeepsThisOnTheLeft)
{
    const M3 a = FromRows({{1, 2, 0}, {0, 1, 3}, {4, 0, 1}});
    const M3 b = FromRows({{0, 1, 0}, {2, 0, 1}, {1, 1, 1}});
    const M3 ab = FromRows({{4, 1, 2}, {5, 3, 4}, {1, 5, 1}});  // by hand
    M3 m = a;
    m.MultiplyBy(b);
    EXPECT_TRUE(m == ab);
    EXPECT_TRUE(a * b == ab);
    EXPECT_FALSE(b * a == ab);
    // Through the algebra interface (the virtual operation), and with itself.
    M3 s = a;
    Algebra<double, M3>& algebra = s;
    algebra.MultiplyBy(s);
    EXPECT_TRUE(s == a * a);
    algebra.MakeIdentity();
    EXPECT_TRUE(s == M3::Identity());
}

TEST(SquareMatrix, ArithmeticTransposeAndVectorProducts)
{
    const M3 a = FromRows({{1, 2, 3}, {4, 5, 6}, {7, 8, 10}});
    const M3 t = a.Transpose();
    EXPECT_EQ(t(0, 2), 7.0);
    EXPECT_EQ(t(2, 0), 3.0);
    const Point3D<double> v = a * Point3D<double>(1, -1, 2);
    EXPECT_EQ(v, Point3D<double>(5, 11, 19));
    M3 sum = a + t;
    EXPECT_EQ(sum(0, 1), 6.0);
    sum -= t;
    EXPECT_TRUE(sum == a);
    EXPECT_TRUE((-1.0) * a == -a);
    EXPECT_EQ((a * 2.0)(2, 2), 20.0);
    EXPECT_EQ((2.0 * a - a)(1, 0), 4.0);
    EXPECT_DOUBLE_EQ(a.Determinant(), -3.0);

    const SquareMatrix<unsigned char, 3> mask = SquareMatrix<unsigned char, 3>::Identity();
    EXPECT_EQ(mask(1, 1), 1);
    EXPECT_EQ(mask(0, 1), 0);
}

TEST(SquareMatrix, TwoByTwoInverse)
{
    M2 a;
    a(0, 0) = 2, a(0, 1) = 1, a(1, 0) = 1, a(1, 1) = 1;
    const M2 inv = a.Inverse();
    EXPECT_EQ(inv(0, 0), 1.0);
    EXPECT_EQ(inv(0, 1), -1.0);
    EXPECT_EQ(inv(1, 0), -1.0);
    EXPECT_EQ(inv(1, 1), 2.0);
    EXPECT_EQ(a.Determinant(), 1.0);
    // Non-symmetric: entries land in the right places.
    M2 b;
    b(0, 0) = 1, b(0, 1) = 2, b(1, 0) = 3, b(1, 1) = 4;
    const M2 binv = b.Inverse();
    EXPECT_DOUBLE_EQ(binv(0, 0), -2.0);
    EXPECT_DOUBLE_EQ(binv(0, 1), 1.0);
    EXPECT_DOUBLE_EQ(binv(1, 0), 1.5);
    EXPECT_DOUBLE_EQ(binv(1, 1), -0.5);
    const std::pair<double, double> x = binv * (b * std::pair<double, double>(3, -7));
    EXPECT_NEAR(x.first, 3, 1e-14);
    EXPECT_NEAR(x.second, -7, 1e-14);

    M2 singular;
    singular(0, 0) = 1, singular(0, 1) = 2, singular(1, 0) = 2, singular(1, 1) = 4;
    testing::internal::CaptureStderr();
    const M2 sinv = singular.Inverse();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::isfinite(sinv(0, 0)));
}
