// Row-wise sparse matrices: every row owns one C-heap block of (column, value)
// entries. Builders count the entries of every row first, size each row once
// with SetRowSize and then fill it in place; rows are never grown entry by entry.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

// One entry of a row: the column, then the value, with no padding in between, so
// that a row is a dense run of index-value pairs.
template <class T, class IndexType>
struct __attribute__((packed)) MatrixEntry
{
    IndexType index;
    T value;

    MatrixEntry() : index(0), value(0) {}
    MatrixEntry(IndexType index, T value) : index(index), value(value) {}
};

static_assert(sizeof(MatrixEntry<double, int>) == sizeof(int) + sizeof(double), "MatrixEntry must be packed");

// Read access to the rows of a sparse matrix. Matrices are never deleted through
// this interface, so its destructor is protected rather than virtual.
template <class T, class const_iterator>
class SparseMatrixInterface
{
  public:
    virtual const_iterator RowBegin(size_t row) const = 0;
    virtual const_iterator RowEnd(size_t row) const = 0;
    virtual size_t NumRows() const = 0;
    virtual size_t NumEntries(size_t row) const = 0;

  protected:
    SparseMatrixInterface() = default;
    SparseMatrixInterface(const SparseMatrixInterface&) = default;
    SparseMatrixInterface& operator=(const SparseMatrixInterface&) = default;
    ~SparseMatrixInterface() = default;
};

// The matrix owns its pointer array, its count array and every row block. It has
// no implicit copy (a copy of the raw pointers would be freed twice); Copy makes an
// explicit deep copy, and moving exchanges the three fields, so assigning a newly
// built matrix hands the old content to the temporary, which frees it.
template <class T, class IndexType>
class SparseMatrix final : public SparseMatrixInterface<T, const MatrixEntry<T, IndexType>*>
{
  public:
    typedef MatrixEntry<T, IndexType> Entry;

    Entry** rowEntries = nullptr;  // rowCount row pointers, null for an empty row
    size_t rowCount = 0;
    size_t* entryCounts = nullptr;  // entries of each row

    SparseMatrix() = default;
    ~SparseMatrix() { Free(); }

    SparseMatrix(const SparseMatrix&) = delete;
    SparseMatrix& operator=(const SparseMatrix&) = delete;

    SparseMatrix(SparseMatrix&& other) noexcept { Swap(other); }
    SparseMatrix& operator=(SparseMatrix&& other) noexcept
    {
        Swap(other);
        return *this;
    }

    void Swap(SparseMatrix& other) noexcept
    {
        std::swap(rowEntries, other.rowEntries);
        std::swap(rowCount, other.rowCount);
        std::swap(entryCounts, other.entryCounts);
    }

    // A deep copy: the same row count, row sizes, columns and values.
    SparseMatrix Copy() const
    {
        SparseMatrix copy;
        copy.Resize(rowCount);
        for (size_t r = 0; r < rowCount; r++)
        {
            copy.SetRowSize(r, entryCounts[r]);
            for (size_t i = 0; i < entryCounts[r]; i++) copy.rowEntries[r][i] = rowEntries[r][i];
        }
        return copy;
    }

    // Drops all content and gives the matrix `rows` empty rows.
    void Resize(size_t rows)
    {
        Free();
        rowCount = rows;
        if (rows > 0)
        {
            entryCounts = static_cast<size_t*>(std::calloc(rows, sizeof(size_t)));
            rowEntries = static_cast<Entry**>(std::calloc(rows, sizeof(Entry*)));
            if (!entryCounts || !rowEntries) OutOfMemory("Resize", rows);
        }
    }

    // Discards the row's entries and gives it `count` zero entries (index 0, value 0).
    // Touches only this row, so different rows may be sized in parallel.
    void SetRowSize(size_t row, size_t count)
    {
        if (row >= rowCount)
        {
            std::fprintf(stderr, "[ERROR] SparseMatrix::SetRowSize: Row is out of bounds: 0 <= %d < %d\n", (int)row,
                         (int)rowCount);
            std::exit(1);
        }
        std::free(rowEntries[row]);
        rowEntries[row] = nullptr;
        entryCounts[row] = 0;
        if (count > 0)
        {
            rowEntries[row] = static_cast<Entry*>(std::calloc(count, sizeof(Entry)));
            if (!rowEntries[row]) OutOfMemory("SetRowSize", count);
        }
        entryCounts[row] = count;
    }

    size_t NumRows() const override { return rowCount; }
    size_t NumEntries(size_t row) const override { return entryCounts[row]; }
    const Entry* RowBegin(size_t row) const override { return rowEntries[row]; }
    const Entry* RowEnd(size_t row) const override { return rowEntries[row] + entryCounts[row]; }

  private:
    void Free()
    {
        if (rowEntries)
            for (size_t r = 0; r < rowCount; r++) std::free(rowEntries[r]);
        std::free(rowEntries);
        std::free(entryCounts);
        rowEntries = nullptr;
        entryCounts = nullptr;
        rowCount = 0;
    }

    [[noreturn]] static void OutOfMemory(const char* where, size_t count)
    {
        std::fprintf(stderr, "[ERROR] SparseMatrix::%s: Failed to allocate memory for %zu elements\n", where, count);
        std::exit(1);
    }
};
