// Row-wise sparse matrix: layout of an entry, sizing of rows, ownership under move
// and explicit copy, and the fatal out-of-bounds row.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "shared/SparseMatrix.h"

namespace
{
typedef SparseMatrix<double, int> Matrix;
typedef MatrixEntry<double, int> Entry;

// rows x rows matrix whose row r holds r + 1 entries (column r + k, value 100 r + k); marks its content by `tag`.
Matrix Filled(size_t rows, double tag = 0)
{
    Matrix m;
    m.Resize(rows);
    for (size_t r = 0; r < rows; r++)
    {
        m.SetRowSize(r, r + 1);
        for (size_t k = 0; k <= r; k++) m.rowEntries[r][k] = Entry((int)(r + k), 100.0 * r + k + tag);
    }
    return m;
}

void ExpectFilled(const Matrix& m, size_t rows, double tag = 0)
{
    ASSERT_EQ(m.NumRows(), rows);
    for (size_t r = 0; r < rows; r++)
    {
        ASSERT_EQ(m.NumEntries(r), r + 1);
        for (size_t k = 0; k <= r; k++)
        {
            EXPECT_EQ(m.rowEntries[r][k].index, (int)(r + k));
            EXPECT_EQ(m.rowEntries[r][k].value, 100.0 * r + k + tag);
        }
    }
}

void ExpectEmpty(const Matrix& m)
{
    EXPECT_EQ(m.rowCount, 0u);
    EXPECT_EQ(m.rowEntries, nullptr);
    EXPECT_EQ(m.entryCounts, nullptr);
}
}  // namespace

TEST(MatrixEntry, IsPackedColumnThenValue)
{
    static_assert(sizeof(Entry) == 12, "an entry is an int followed directly by a double");
    static_assert(offsetof(Entry, index) == 0 && offsetof(Entry, value) == 4, "column first, value second");
    // A row is a dense run of pairs: consecutive entries are 12 bytes apart and keep their values.
    Entry row[3] = {Entry(7, 0.5), Entry(-2, -1e300), Entry(2147483647, 3.25)};
    EXPECT_EQ(reinterpret_cast<char*>(&row[1]) - reinterpret_cast<char*>(&row[0]), 12);
    EXPECT_EQ(row[1].index, -2);
    EXPECT_EQ(row[1].value, -1e300);
    EXPECT_EQ(row[2].index, 2147483647);
    EXPECT_EQ(row[2].value, 3.25);
    Entry zero;
    EXPECT_EQ(zero.index, 0);
    EXPECT_EQ(zero.value, 0.0);
}

TEST(SparseMatrix, SizingRows)
{
    Matrix never;  // destroying a matrix that never had rows does nothing
    ExpectEmpty(never);

    Matrix m = Filled(4);
    ExpectFilled(m, 4);

    // Sizing a filled row to k leaves k zero entries; its old entries are gone.
    m.SetRowSize(3, 2);
    ASSERT_EQ(m.NumEntries(3), 2u);
    for (const Entry* e = m.RowBegin(3); e != m.RowEnd(3); e++)
    {
        EXPECT_EQ(e->index, 0);
        EXPECT_EQ(e->value, 0.0);
    }
    EXPECT_EQ(m.RowEnd(3) - m.RowBegin(3), 2);

    // A row sized to 0 has no array, equal begin and end and count 0.
    m.SetRowSize(2, 0);
    EXPECT_EQ(m.NumEntries(2), 0u);
    EXPECT_EQ(m.RowBegin(2), m.RowEnd(2));
    EXPECT_EQ(m.rowEntries[2], nullptr);

    // Resizing to the same number of rows still empties every row.
    m.Resize(4);
    ASSERT_EQ(m.NumRows(), 4u);
    ASSERT_NE(m.rowEntries, nullptr);
    for (size_t r = 0; r < 4; r++)
    {
        EXPECT_EQ(m.NumEntries(r), 0u);
        EXPECT_EQ(m.rowEntries[r], nullptr);
    }

    // Resizing a filled matrix to 0 frees everything (the sanitizer build checks for leaks).
    m = Filled(5);
    m.Resize(0);
    ExpectEmpty(m);
    m.Resize(2);  // and it can be used again as if new
    m.SetRowSize(1, 1);
    EXPECT_EQ(m.NumEntries(1), 1u);
}

TEST(SparseMatrix, InterfaceShowsTheFields)
{
    const Matrix m = Filled(3);
    const SparseMatrixInterface<double, const Entry*>& view = m;
    ASSERT_EQ(view.NumRows(), m.rowCount);
    for (size_t r = 0; r < 3; r++)
    {
        EXPECT_EQ(view.NumEntries(r), m.entryCounts[r]);
        EXPECT_EQ(view.RowBegin(r), m.rowEntries[r]);
        EXPECT_EQ(view.RowEnd(r), m.rowEntries[r] + m.entryCounts[r]);
    }
}

TEST(SparseMatrix, OwnershipUnderMoveAndCopy)
{
    static_assert(!std::is_copy_constructible<Matrix>::value, "a copy of the raw arrays would be freed twice");
    static_assert(!std::is_copy_assignable<Matrix>::value, "a copy of the raw arrays would be freed twice");
    static_assert(std::is_nothrow_move_constructible<Matrix>::value && std::is_nothrow_move_assignable<Matrix>::value,
                  "moving exchanges three fields");

    // Assigning a returned matrix, again and again: the temporary takes the old content and frees it.
    Matrix m;
    for (int i = 0; i < 5; i++)
    {
        m = Filled(3 + i, i);
        ExpectFilled(m, 3 + i, i);
    }

    // Move assignment exchanges the fields.
    Matrix other = Filled(2, 0.5);
    m = std::move(other);
    ExpectFilled(m, 2, 0.5);
    ExpectFilled(other, 7, 4);

    // Move construction leaves the source empty and destructible.
    Matrix taken(std::move(m));
    ExpectFilled(taken, 2, 0.5);
    ExpectEmpty(m);

    // The explicit copy is deep: changing it leaves the original alone, and both are freed once.
    Matrix copy = other.Copy();
    ExpectFilled(copy, 7, 4);
    EXPECT_NE(copy.rowEntries, other.rowEntries);
    for (size_t r = 0; r < 7; r++) EXPECT_NE(copy.rowEntries[r], other.rowEntries[r]);
    copy.rowEntries[6][6].value = -1;
    copy.SetRowSize(0, 0);
    ExpectFilled(other, 7, 4);

    // Copies of an empty matrix and of one with empty rows.
    Matrix none = Matrix().Copy();
    ExpectEmpty(none);
    Matrix holes;
    holes.Resize(3);
    holes.SetRowSize(1, 2);
    holes.rowEntries[1][1] = Entry(2, 9.0);
    Matrix holesCopy = holes.Copy();
    ASSERT_EQ(holesCopy.NumRows(), 3u);
    EXPECT_EQ(holesCopy.rowEntries[0], nullptr);
    EXPECT_EQ(holesCopy.rowEntries[2], nullptr);
    ASSERT_EQ(holesCopy.NumEntries(1), 2u);
    EXPECT_EQ(holesCopy.rowEntries[1][1].index, 2);
    EXPECT_EQ(holesCopy.rowEntries[1][1].value, 9.0);

    // Swapping with itself changes nothing.
    holes.Swap(holes);
    EXPECT_EQ(holes.NumEntries(1), 2u);
}

TEST(SparseMatrixDeathTest, RowOutOfBoundsIsFatal)
{
    struct Case
    {
        size_t rows, row;
        const char* message;
    };
    const Case cases[] = {
        {3, 3, "[ERROR] SparseMatrix::SetRowSize: Row is out of bounds: 0 <= 3 < 3\n"},
        {3, 10, "[ERROR] SparseMatrix::SetRowSize: Row is out of bounds: 0 <= 10 < 3\n"},
        {3, (size_t)-1, "[ERROR] SparseMatrix::SetRowSize: Row is out of bounds: 0 <= -1 < 3\n"},
        {0, 0, "[ERROR] SparseMatrix::SetRowSize: Row is out of bounds: 0 <= 0 < 0\n"},
    };
    for (const Case& c : cases)
    {
        Matrix m;
        m.Resize(c.rows);
        EXPECT_EXIT(m.SetRowSize(c.row, 1), ::testing::ExitedWithCode(1), ::testing::Eq(std::string(c.message)))
            << c.rows << " rows, row " << (long long)c.row;
    }
}
