// Row-wise sparse matrices: every row owns one C-heap block of (column, value)
// entries. Builders count the entries of every row first, size each row once
// with SetRowSize and then fill it in place; rows are never grown entry by entry.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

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

// Loops shorter than this run on the calling thread: a parallel region costs more than
// the work, and far more when the machine is oversubscribed.
static constexpr long long SparseParallelGrain = 16384;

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

    // y = M x, one value per row, x indexed by column. Flag bit 1 adds the product to y,
    // bit 2 negates it. Rows in parallel; each thread writes only its own y[r].
    void Multiply(const T* x, T* y, int flags = 0) const
    {
        const int n = (int)NumRows();
        if (n < 1) return;
#pragma omp parallel for if(n >= SparseParallelGrain) schedule(static)
        for (int r = 0; r < n; r++)
        {
            T s = T(0);
            for (const_iterator e = RowBegin((size_t)r), end = RowEnd((size_t)r); e != end; e++)
                s += e->value * x[e->index];
            if (flags & 2) s = -s;
            if (flags & 1) s = s + y[r];
            y[r] = s;
        }
    }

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

    // Resizes one row in place, keeping its first min(old, count) entries; added entries
    // are zero (index 0, value 0) and count 0 releases the row.
    void ResetRowSize(size_t row, size_t count)
    {
        if (row >= rowCount)
        {
            std::fprintf(stderr, "[ERROR] SparseMatrix::ResetRowSize: Row is out of bounds: 0 <= %d < %d\n", (int)row,
                         (int)rowCount);
            std::exit(1);
        }
        const size_t old = entryCounts[row];
        if (count == 0)
        {
            std::free(rowEntries[row]);
            rowEntries[row] = nullptr;
        }
        else if (count != old)
        {
            Entry* grown = static_cast<Entry*>(std::realloc(rowEntries[row], count * sizeof(Entry)));
            if (!grown) OutOfMemory("ResetRowSize", count);
            for (size_t i = old; i < count; i++) grown[i] = Entry();
            rowEntries[row] = grown;
        }
        entryCounts[row] = count;
    }

    // The largest column index of all entries plus one (0 without entries).
    size_t ColumnCount() const
    {
        long long largest = -1;
        const long long rows = (long long)rowCount;
#pragma omp parallel for if(rows >= SparseParallelGrain) schedule(static) reduction(max : largest)
        for (long long r = 0; r < rows; r++)
            for (size_t i = 0; i < entryCounts[r]; i++)
                if ((long long)rowEntries[r][i].index > largest) largest = (long long)rowEntries[r][i].index;
        return (size_t)(largest + 1);
    }

    // The transpose, with ColumnCount() rows; each result row lists its columns in
    // ascending order. With a value map every value passes through it.
    SparseMatrix Transpose(T (*valueMap)(const T&) = nullptr) const
    {
        SparseMatrix t;
        t.Resize(ColumnCount());
        const long long rows = (long long)rowCount, columns = (long long)t.rowCount;
#pragma omp parallel for if(rows >= SparseParallelGrain) schedule(static)
        for (long long r = 0; r < rows; r++)
            for (size_t i = 0; i < entryCounts[r]; i++)
            {
#pragma omp atomic
                t.entryCounts[rowEntries[r][i].index]++;
            }
#pragma omp parallel for if(columns >= SparseParallelGrain) schedule(static)
        for (long long c = 0; c < columns; c++)
        {
            const size_t count = t.entryCounts[c];
            t.entryCounts[c] = 0;
            t.SetRowSize((size_t)c, count);
            t.entryCounts[c] = 0;
        }
        for (size_t r = 0; r < rowCount; r++)
            for (size_t i = 0; i < entryCounts[r]; i++)
            {
                const IndexType c = rowEntries[r][i].index;
                const T v = valueMap ? valueMap(rowEntries[r][i].value) : rowEntries[r][i].value;
                t.rowEntries[c][t.entryCounts[c]++] = Entry((IndexType)r, v);
            }
        return t;
    }

    // The product of this matrix and B, with this matrix's row count. Each result row
    // keeps its columns in the order of their first appearance (A's entries in row order,
    // then B's) and keeps sums that are exactly 0. A per-thread dense slot table stands in
    // for a hash map from column to sum: same order, same additions, no per-entry allocation.
    SparseMatrix operator*(const SparseMatrix& B) const
    {
        const size_t a = ColumnCount(), b = B.ColumnCount();
        if (B.rowCount < a)
        {
            std::fprintf(stderr,
                         "[Error] SparseMatrix::operator *: Matrix sizes do not support multiplication %lld x %lld * "
                         "%lld x %lld\n",
                         (long long)rowCount, (long long)a, (long long)B.rowCount, (long long)b);
            std::exit(1);
        }
        SparseMatrix product;
        product.Resize(rowCount);
        const long long rows = (long long)rowCount;
#pragma omp parallel if(rows >= SparseParallelGrain)
        {
            std::vector<long long> slot(b, -1);
            std::vector<Entry> sums;
#pragma omp for schedule(static)
            for (long long i = 0; i < rows; i++)
            {
                sums.clear();
                for (size_t p = 0; p < entryCounts[i]; p++)
                {
                    const IndexType k = rowEntries[i][p].index;
                    const T f = rowEntries[i][p].value;
                    for (size_t q = 0; q < B.entryCounts[k]; q++)
                    {
                        const IndexType g = B.rowEntries[k][q].index;
                        const T h = B.rowEntries[k][q].value;
                        if (slot[g] < 0)
                        {
                            slot[g] = (long long)sums.size();
                            sums.push_back(Entry(g, h * f));
                        }
                        else
                        {
                            Entry& s = sums[slot[g]];
                            s.value = s.value + h * f;
                        }
                    }
                }
                product.SetRowSize((size_t)i, sums.size());
                for (size_t p = 0; p < sums.size(); p++)
                {
                    product.rowEntries[i][p] = sums[p];
                    slot[sums[p].index] = -1;
                }
            }
        }
        return product;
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
