/*
 * Turns the corner positions of triangles into small element matrices and sums those into sparse
 * matrices with one row per vertex. AssembleElementMatrix works from scratch: it collects
 * triplets, then merges and sorts each row, which fixes the pattern. ElementScatter looks up in
 * such a matrix where each triangle's nine entries lie, so later assemblies over the same
 * triangles only clear and add values. A full assembly therefore has to come first, and its
 * pattern stays usable while vertices move but not when triangles change.
 */
#include "conformal/FlowElements.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// The result is never negative, so it carries no orientation, and it is 0 when the corners are
// collinear or coincide.
double TriangleArea(const Point3D<double>& p0, const Point3D<double>& p1, const Point3D<double>& p2)
{
    return 0.5 * Point3D<double>::Length(Point3D<double>::CrossProduct(p1 - p0, p2 - p0));
}

SquareMatrix<double, 3> TriangleMassMatrix(const Point3D<double>& p0, const Point3D<double>& p1,
                                           const Point3D<double>& p2)
{
    const double a = TriangleArea(p0, p1, p2);
    // The nine entries add up to the area: 3 a/6 + 6 a/12 = a.
    const double diagonal = a / 6.0, offDiagonal = a / 12.0;
    SquareMatrix<double, 3> m;
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++) m(r, c) = r == c ? diagonal : offDiagonal;
    return m;
}

// For corners (0,0,0), (1,0,0), (0,1,0) the area is 0.5, which gives s12 = 0 at the right angle
// and s01 = s02 = -2, hence the diagonal 4, 2, 2.
SquareMatrix<double, 3> TriangleStiffnessMatrix(const Point3D<double>& p0, const Point3D<double>& p1,
                                                const Point3D<double>& p2)
{
    const double a = TriangleArea(p0, p1, p2);
    // Each off-diagonal entry from the two edges leaving the opposite corner.
    const double s12 = -Point3D<double>::Dot(p1 - p0, p2 - p0) / a;
    const double s02 = -Point3D<double>::Dot(p0 - p1, p2 - p1) / a;
    const double s01 = -Point3D<double>::Dot(p0 - p2, p1 - p2) / a;
    SquareMatrix<double, 3> m;
    m(0, 1) = m(1, 0) = s01;
    m(0, 2) = m(2, 0) = s02;
    m(1, 2) = m(2, 1) = s12;
    // Taking the diagonal from the off-diagonal entries makes a constant function map to zero, up
    // to rounding.
    m(0, 0) = -(s01 + s02);
    m(1, 1) = -(s01 + s12);
    m(2, 2) = -(s02 + s12);
    return m;
}

// The determinant is the squared length of e1 x e2, so it equals four times the squared area and
// vanishes for a degenerate triangle.
SquareMatrix<double, 2> TriangleMetricTensor(const Point3D<double>& p0, const Point3D<double>& p1,
                                             const Point3D<double>& p2)
{
    const Point3D<double> e1 = p1 - p0, e2 = p2 - p0;
    SquareMatrix<double, 2> g;
    g(0, 0) = Point3D<double>::Dot(e1, e1);
    g(0, 1) = Point3D<double>::Dot(e1, e2);
    g(1, 0) = Point3D<double>::Dot(e2, e1);
    g(1, 1) = Point3D<double>::Dot(e2, e2);
    return g;
}

int AssemblyBucketCount()
{
    int buckets = std::min(omp_get_max_threads(), omp_get_num_procs());
    return std::max(1, buckets);
}

namespace
{
// One term of a global entry; the same row and column may occur in many triplets until the merge.
struct Triplet
{
    int row, column;
    double value;
};
}  // namespace

SparseMatrix<double, int> AssembleElementMatrix(const std::vector<Point3D<double>>& vertices,
                                                const std::vector<std::vector<int>>& polygons,
                                                ElementFunction elementFunction)
{
    SparseMatrix<double, int> matrix;
    const size_t rows = vertices.size();
    matrix.Resize(rows);

    std::vector<std::vector<Triplet>> buckets(AssemblyBucketCount());
    // The flow runs no parallel region, so this is the calling thread's bucket; the
    // buckets let a parallel caller append without locking.
    {
        // A thread number can reach past the buckets, whose count is capped by the processors;
        // such a thread falls back to bucket 0.
        const int bucket = omp_get_thread_num() < (int)buckets.size() ? omp_get_thread_num() : 0;
        std::vector<Triplet>& out = buckets[bucket];
        out.reserve(out.size() + 9 * polygons.size());
        for (const std::vector<int>& polygon : polygons)
        {
            const int v[3] = {polygon[0], polygon[1], polygon[2]};
            const SquareMatrix<double, 3> e = elementFunction(vertices[v[0]], vertices[v[1]], vertices[v[2]]);
            for (int j = 0; j < 3; j++)
                for (int k = 0; k < 3; k++) out.push_back(Triplet{v[j], v[k], e(j, k)});
        }
    }

    // Count, size every row once, then fill while counting back up.
    for (const std::vector<Triplet>& bucket : buckets)
        for (const Triplet& t : bucket) matrix.entryCounts[t.row]++;
    for (size_t r = 0; r < rows; r++)
    {
        const size_t count = matrix.entryCounts[r];
        // The count is saved first because entryCounts now becomes the fill cursor. It is zeroed
        // again after SetRowSize so that filling starts at 0 whatever that call leaves there, and
        // it ends at the full count.
        matrix.entryCounts[r] = 0;
        matrix.SetRowSize(r, count);
        matrix.entryCounts[r] = 0;
    }
    for (const std::vector<Triplet>& bucket : buckets)
        for (const Triplet& t : bucket)
        {
            MatrixEntry<double, int>& entry = matrix.rowEntries[t.row][matrix.entryCounts[t.row]++];
            entry.index = t.column;
            entry.value = t.value;
        }
    // The triplets are now all in the rows, so their memory is released before the merge.
    buckets.clear();
    buckets.shrink_to_fit();

    // Merge repeated columns in order of first appearance, summing in fill order from 0. A
    // column-indexed slot table (reset after each row) does the work of a hash map from column
    // to sum with the same order of terms, in time linear in the row's length.
    std::vector<int> slotOfColumn(rows, -1);
    std::vector<MatrixEntry<double, int>> merged;
    for (size_t r = 0; r < rows; r++)
    {
        merged.clear();
        const MatrixEntry<double, int>* begin = matrix.rowEntries[r];
        const size_t count = matrix.entryCounts[r];
        for (size_t i = 0; i < count; i++)
        {
            const int column = begin[i].index;
            // A reference, so the assignment below records the column's place in the table itself.
            int& slot = slotOfColumn[column];
            if (slot < 0)
            {
                slot = (int)merged.size();
                MatrixEntry<double, int> entry;
                entry.index = column;
                entry.value = 0.0;
                merged.push_back(entry);
            }
            // A vertex inside a fan of six triangles has 18 entries here, which merge into 7: its
            // own column and six neighbours.
            merged[slot].value += begin[i].value;
        }
        // Only the columns this row touched are reset. A stale slot would send the next row's
        // values to a wrong or missing place in merged.
        for (const MatrixEntry<double, int>& entry : merged) slotOfColumn[entry.index] = -1;
        matrix.SetRowSize(r, merged.size());
        // The row pointer is fetched anew after the resize; the values come from merged, not from
        // the old row.
        MatrixEntry<double, int>* row = matrix.rowEntries[r];
        std::copy(merged.begin(), merged.end(), row);
        // ElementScatter's binary search relies on this order. Columns are unique by now, so the
        // order has no ties.
        std::sort(row, row + merged.size(),
                  [](const MatrixEntry<double, int>& a, const MatrixEntry<double, int>& b) { return a.index < b.index; });
    }
    return matrix;
}

// The pattern's rows must be sorted by column, as AssembleElementMatrix leaves them.
ElementScatter::ElementScatter(const SparseMatrix<double, int>& pattern, const std::vector<std::vector<int>>& polygons)
{
    slots.resize(9 * polygons.size());
    for (size_t t = 0; t < polygons.size(); t++)
        for (int j = 0; j < 3; j++)
        {
            const int row = polygons[t][j];
            const MatrixEntry<double, int>* begin = pattern.rowEntries[row];
            const MatrixEntry<double, int>* end = begin + pattern.entryCounts[row];
            for (int k = 0; k < 3; k++)
            {
                const int column = polygons[t][k];
                const MatrixEntry<double, int>* found = std::lower_bound(
                    begin, end, column, [](const MatrixEntry<double, int>& e, int c) { return e.index < c; });
                // lower_bound returns the first column not less than the wanted one, so a missing
                // column shows up as the end or as a different index.
                if (found == end || found->index != column)
                {
                    std::fprintf(stderr, "[ERROR] ElementScatter::ElementScatter: Entry (%d, %d) is not in the pattern\n",
                                 row, column);
                    std::exit(1);
                }
                // The offset is relative to the row start, so it serves other matrices of equal
                // pattern too. For t = 2, j = 1, k = 2 it goes into slot 23.
                slots[9 * t + 3 * j + k] = (int)(found - begin);
            }
        }
}

namespace
{
// Columns and row lengths stay, since the stored slots depend on them.
inline void ClearValues(SparseMatrix<double, int>& matrix)
{
    for (size_t r = 0; r < matrix.rowCount; r++)
    {
        MatrixEntry<double, int>* row = matrix.rowEntries[r];
        for (size_t i = 0; i < matrix.entryCounts[r]; i++) row[i].value = 0.0;
    }
}
}  // namespace

// Nothing is checked here: the polygons must be those given at construction, in the same order,
// and the matrix must have that pattern.
void ElementScatter::Assemble(const std::vector<Point3D<double>>& vertices,
                              const std::vector<std::vector<int>>& polygons, ElementFunction elementFunction,
                              SparseMatrix<double, int>& matrix) const
{
    ClearValues(matrix);
    for (size_t t = 0; t < polygons.size(); t++)
    {
        const int v[3] = {polygons[t][0], polygons[t][1], polygons[t][2]};
        const SquareMatrix<double, 3> e = elementFunction(vertices[v[0]], vertices[v[1]], vertices[v[2]]);
        const int* slot = &slots[9 * t];
        for (int j = 0; j < 3; j++)
        {
            MatrixEntry<double, int>* row = matrix.rowEntries[v[j]];
            for (int k = 0; k < 3; k++) row[slot[3 * j + k]].value += e(j, k);
        }
    }
}

// Follows the same loop as Assemble. An edge shared by triangles of area 6 and 12 receives 0.5 + 1
// = 1.5 in each of its two off-diagonal entries.
void ElementScatter::AssembleMass(const std::vector<Point3D<double>>& vertices,
                                  const std::vector<std::vector<int>>& polygons,
                                  SparseMatrix<double, int>& matrix) const
{
    ClearValues(matrix);
    for (size_t t = 0; t < polygons.size(); t++)
    {
        const int v[3] = {polygons[t][0], polygons[t][1], polygons[t][2]};
        const SquareMatrix<double, 3> e = TriangleMassMatrix(vertices[v[0]], vertices[v[1]], vertices[v[2]]);
        const int* slot = &slots[9 * t];
        for (int j = 0; j < 3; j++)
        {
            MatrixEntry<double, int>* row = matrix.rowEntries[v[j]];
            for (int k = 0; k < 3; k++) row[slot[3 * j + k]].value += e(j, k);
        }
    }
}
