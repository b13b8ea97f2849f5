// Row resizing, transpose, sparse product and matrix-vector product of SparseMatrix,
// checked against dense arithmetic and a map-based reference of the product.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "shared/SparseMatrix.h"

namespace
{
// All the tests below use this one instantiation, so values pass between matrices and plain pairs
// as doubles and lose no bits.
typedef SparseMatrix<double, int> Matrix;

// Rows of (column, value) pairs, in the given order.
Matrix Build(const std::vector<std::vector<std::pair<int, double>>>& rows)
{
    Matrix m;
    m.Resize(rows.size());
    for (size_t r = 0; r < rows.size(); r++)
    {
        // The row must have its size before the entries are written, since the loop below indexes
        // straight into that storage. An empty list writes nothing.
        m.SetRowSize(r, rows[r].size());
        for (size_t i = 0; i < rows[r].size(); i++)
            m.rowEntries[r][i] = MatrixEntry<double, int>(rows[r][i].first, rows[r][i].second);
    }
    return m;
}

// Undoes Build. Stored order and repeated columns are kept, so comparing the result with a literal
// checks the order of the entries as well as their contents.
std::vector<std::vector<std::pair<int, double>>> Rows(const Matrix& m)
{
    std::vector<std::vector<std::pair<int, double>>> rows(m.rowCount);
    for (size_t r = 0; r < m.rowCount; r++)
        for (size_t i = 0; i < m.entryCounts[r]; i++)
            rows[r].push_back({(int)m.rowEntries[r][i].index, (double)m.rowEntries[r][i].value});
    return rows;
}

// A random matrix whose rows have repeated and unordered columns.
Matrix Random(size_t rows, int columns, int perRow, std::mt19937& rng)
{
    // Both ends of an integer distribution are inclusive, hence columns - 1, and a row can have 0
    // to perRow entries. Independent draws are what make columns repeat and come unsorted.
    std::uniform_int_distribution<int> column(0, columns - 1), count(0, perRow);
    std::uniform_real_distribution<double> value(-1, 1);
    std::vector<std::vector<std::pair<int, double>>> r(rows);
    for (auto& row : r)
    {
        const int n = count(rng);
        // A braced list is evaluated left to right, so the column is drawn before the value and a
        // seed gives the same matrix each time.
        for (int i = 0; i < n; i++) row.push_back({column(rng), value(rng)});
    }
    return Build(r);
}

// The product the plain way: an ordered list of first appearances and a map to the sums.
std::vector<std::vector<std::pair<int, double>>> ReferenceProduct(const Matrix& A, const Matrix& B)
{
    std::vector<std::vector<std::pair<int, double>>> result(A.rowCount);
    for (size_t i = 0; i < A.rowCount; i++)
    {
        // Maps a column of the product to its slot in result[i]. It starts empty for each row of
        // A.
        std::map<int, size_t> position;
        for (size_t p = 0; p < A.entryCounts[i]; p++)
        {
            // A column of A selects a row of B without a bounds check, so B needs more rows than
            // the largest column in A.
            const int k = A.rowEntries[i][p].index;
            const double f = A.rowEntries[i][p].value;
            for (size_t q = 0; q < B.entryCounts[k]; q++)
            {
                const int g = B.rowEntries[k][q].index;
                const double h = B.rowEntries[k][q].value;
                auto it = position.find(g);
                if (it == position.end())
                {
                    position[g] = result[i].size();
                    // The first term is stored as it is, not added to zero: 0.0 + -0.0 would lose
                    // the sign of a negative zero, and the test compares bits.
                    result[i].push_back({g, h * f});
                }
                else
                    result[i][it->second].second = result[i][it->second].second + h * f;
            }
        }
    }
    return result;
}

// Stricter than ==, which takes 0.0 and -0.0 as equal.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ResetRowSize, GrowsKeepingEntriesShrinksAndEmpties)
{
    Matrix m = Build({{{3, 1.5}, {1, -2.0}}, {{0, 4.0}}});
    m.ResetRowSize(0, 4);
    ASSERT_EQ(m.entryCounts[0], 4u);
    // Growing from two entries to four keeps the old ones in front and fills the rest with column
    // 0, value 0.0.
    EXPECT_EQ(Rows(m)[0], (std::vector<std::pair<int, double>>{{3, 1.5}, {1, -2.0}, {0, 0.0}, {0, 0.0}}));
    m.ResetRowSize(0, 1);
    EXPECT_EQ(Rows(m)[0], (std::vector<std::pair<int, double>>{{3, 1.5}}));
    m.ResetRowSize(1, 0);
    EXPECT_EQ(m.entryCounts[1], 0u);
    // An emptied row must have a null pointer as well as a count of zero.
    EXPECT_EQ(m.rowEntries[1], nullptr);
    m.ResetRowSize(1, 2);  // an empty row grows from nothing
    EXPECT_EQ(Rows(m)[1], (std::vector<std::pair<int, double>>{{0, 0.0}, {0, 0.0}}));
}

TEST(ResetRowSize, RowOutOfBoundsIsFatal)
{
    Matrix m = Build({{{0, 1.0}}, {}});
    // Two rows make 2 the first index out of range. The exit happens in a child process, so the
    // test program itself carries on.
    EXPECT_EXIT(m.ResetRowSize(2, 1), ::testing::ExitedWithCode(1),
                "^\\[ERROR\\] SparseMatrix::ResetRowSize: Row is out of bounds: 0 <= 2 < 2\n");
}

TEST(Transpose, RowsFollowTheLargestColumnAndSourceOrder)
{
    // The row count of a transpose comes from the largest column in use, so a matrix with no
    // entries gives zero rows, whether it has no rows or two empty ones.
    EXPECT_EQ(Matrix().Transpose().rowCount, 0u);
    EXPECT_EQ(Build({{}, {}}).Transpose().rowCount, 0u);

    // 3 by 5 in intent, but only columns 0 to 2 are used.
    Matrix m = Build({{{2, 1.0}}, {{0, 2.0}, {1, 3.0}}, {}});
    const Matrix t = m.Transpose();
    ASSERT_EQ(t.rowCount, 3u);
    EXPECT_EQ(Rows(t), (std::vector<std::vector<std::pair<int, double>>>{{{1, 2.0}}, {{1, 3.0}}, {{0, 1.0}}}));
    // The empty last row disappears after two transposes.
    EXPECT_EQ(t.Transpose().rowCount, 2u);

    // Column 3 reached from source rows 4 and 1 lists 1 before 4.
    Matrix c = Build({{}, {{3, 7.0}}, {}, {}, {{3, 9.0}, {0, 1.0}}});
    // The function is applied to each value on its way across: 7.0 from row 1 arrives as -7.0.
    const Matrix ct = c.Transpose([](const double& v) { return -v; });
    EXPECT_EQ(Rows(ct)[3], (std::vector<std::pair<int, double>>{{1, -7.0}, {4, -9.0}}));
    EXPECT_EQ(Rows(ct)[0], (std::vector<std::pair<int, double>>{{4, -1.0}}));
}

TEST(Transpose, TwiceGivesTheSameDenseMatrix)
{
    std::mt19937 rng(5);
    const Matrix m = Random(40000, 300, 6, rng);  // large enough for the parallel loops
    const Matrix tt = m.Transpose().Transpose();
    // Summing by column merges repeated entries. Both lists have m.rowCount maps, so trailing rows
    // that tt has lost compare as empty.
    std::vector<std::map<int, double>> a(m.rowCount), b(m.rowCount);
    for (size_t r = 0; r < m.rowCount; r++)
        for (size_t i = 0; i < m.entryCounts[r]; i++) a[r][m.rowEntries[r][i].index] += m.rowEntries[r][i].value;
    // Must hold before the next loop, which indexes b by the rows of tt.
    ASSERT_LE(tt.rowCount, m.rowCount);
    for (size_t r = 0; r < tt.rowCount; r++)
        for (size_t i = 0; i < tt.entryCounts[r]; i++) b[r][tt.rowEntries[r][i].index] += tt.rowEntries[r][i].value;
    for (size_t r = 0; r < m.rowCount; r++) EXPECT_EQ(a[r], b[r]) << r;
}

TEST(Product, BitIdenticalToTheMapReference)
{
    std::mt19937 rng(11);
    for (size_t rows : {7u, 30000u})
    {
        const Matrix A = Random(rows, 50, 5, rng);
        // B has 50 rows because the columns of A run from 0 to 49.
        const Matrix B = Random(50, 80, 5, rng);
        const Matrix P = A * B;
        const auto expected = ReferenceProduct(A, B);
        ASSERT_EQ(P.rowCount, A.rowCount);
        for (size_t i = 0; i < P.rowCount; i++)
        {
            // The counts must agree before the entries are indexed. The entries are then compared
            // slot by slot, so columns have to appear in the order in which they were first met.
            ASSERT_EQ(P.entryCounts[i], expected[i].size()) << i;
            for (size_t p = 0; p < expected[i].size(); p++)
            {
                EXPECT_EQ(P.rowEntries[i][p].index, expected[i][p].first);
                EXPECT_TRUE(SameBits(P.rowEntries[i][p].value, expected[i][p].second));
            }
        }
    }
}

TEST(Product, CancellationKeepsTheColumn)
{
    const Matrix A = Build({{{0, 1.0}, {1, 1.0}}});
    const Matrix B = Build({{{2, 3.0}, {0, 1.0}}, {{2, -3.0}}});
    // Column 2 receives 3 * 1 and then -3 * 1. The sum is zero, but the entry stays, in first
    // place.
    EXPECT_EQ(Rows(A * B)[0], (std::vector<std::pair<int, double>>{{2, 0.0}, {0, 1.0}}));
}

TEST(Product, TooFewRowsInTheRightFactorIsFatal)
{
    // The largest column here is 2, so the right factor needs three rows, and B has two. The sizes
    // in the message are derived the same way: columns 2 and 4 give widths 3 and 5.
    const Matrix A = Build({{{2, 1.0}}, {{0, 1.0}}});
    const Matrix B = Build({{{0, 1.0}, {4, 1.0}}, {{1, 1.0}}});
    EXPECT_EXIT(A * B, ::testing::ExitedWithCode(1),
                "^\\[Error\\] SparseMatrix::operator \\*: Matrix sizes do not support multiplication 2 x 3 \\* 2 x 5\n");
}

TEST(Multiply, FlagsOverwriteAddAndSubtract)
{
    std::mt19937 rng(3);
    for (size_t rows : {5u, 20000u})
    {
        const Matrix m = Random(rows, 40, 6, rng);
        std::vector<double> x(40), y0(rows);
        std::uniform_real_distribution<double> value(-1, 1);
        for (double& v : x) v = value(rng);
        for (double& v : y0) v = value(rng);
        std::vector<double> product(rows, 0.0);
        for (size_t r = 0; r < rows; r++)
        {
            // Starts at zero and adds in stored order, because another order could round
            // differently and fail the bit comparison.
            double s = 0;
            for (size_t i = 0; i < m.entryCounts[r]; i++) s += m.rowEntries[r][i].value * x[m.rowEntries[r][i].index];
            product[r] = s;
        }
        for (int flags : {0, 1, 2, 3})
        {
            // Starts again from the random y0 for each flag value, so that old contents left
            // behind by an overwriting mode would show.
            std::vector<double> y = y0;
            m.Multiply(x.data(), y.data(), flags);
            for (size_t r = 0; r < rows; r++)
            {
                // Bit 2 negates the finished sum and bit 1 then adds the old y. With flags 2 an
                // empty row must therefore give -0.0, not 0.0.
                double e = (flags & 2) ? -product[r] : product[r];
                if (flags & 1) e = e + y0[r];
                ASSERT_TRUE(SameBits(y[r], e)) << "flags " << flags << " row " << r;
            }
        }
    }
}
}  // namespace
