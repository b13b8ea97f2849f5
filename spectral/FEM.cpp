/*
 * Computes element quantities of triangles from their 2x2 metrics and assembles them into sparse
 * matrices over the vertices and edges of a mesh. The element formulas divide by determinants and
 * squared edge lengths, so they need the positive, finite areas that CheckMesh tests for. A
 * MetricMesh starts with identity metrics, takes real ones from positions and can rescale them;
 * each matrix is built from the metrics as they stand at the call. Assembly lets threads write row
 * entries in arbitrary order, and the sorting and merging afterwards makes the result repeatable.
 * The stiffness matrix is a product of the derivative and edge mass matrices, which share one edge
 * numbering.
 */
#include "spectral/FEM.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "shared/OrderedSum.h"

namespace FEM
{
typedef SparseMatrix<double, int> Matrix;
typedef MatrixEntry<double, int> Entry;

// Shorter loops run on the calling thread: a parallel region would cost more than the work.
static constexpr long long ParallelGrain = 16384;

const Vector2 RightTriangle::ReferenceVertices[3] = {{0, 0}, {1, 0}, {0, 1}};
// Row j is ReferenceVertices[(j + 2) % 3] minus ReferenceVertices[(j + 1) % 3], for edge 0 (0,1) -
// (1,0) = (-1,1). The circumcenter, dual weights and derivative signs all depend on this
// direction, so the three tables must change together.
const Vector2 RightTriangle::EdgeVectors[3] = {{-1, 1}, {0, -1}, {1, 0}};
const Vector2 RightTriangle::EdgeCenters[3] = {{0.5, 0.5}, {0, 0.5}, {0.5, 0}};

// Corners (0,0,0), (2,0,0), (0,3,0) give g00 = 4, g11 = 9 and g01 = 0: the determinant is 36 and
// the area sqrt(36) / 2 = 3.
RightTriangle::Metric RightTriangle::GetMetric(const Point3D<double>& p0, const Point3D<double>& p1,
                                               const Point3D<double>& p2, bool warn)
{
    const Point3D<double> e1 = p1 - p0, e2 = p2 - p0;
    Metric g;
    g(0, 0) = Point3D<double>::Dot(e1, e1);
    g(1, 1) = Point3D<double>::Dot(e2, e2);
    g(0, 1) = g(1, 0) = (Point3D<double>::Dot(e2, e1) + Point3D<double>::Dot(e1, e2)) * 0.5;
    // Only an exact 0 is reported, and the metric is returned all the same. A nearly collinear
    // triangle can round to a tiny nonzero determinant and pass silently.
    if (warn && g(1, 1) * g(0, 0) - g(0, 1) * g(1, 0) == 0)
    {
        std::fprintf(stderr, "[WARNING] Vanishing metric tensor determinant\n");
        std::printf("%g %g %g\t%g %g %g\n", e1[0], e1[1], e1[2], e2[0], e2[1], e2[2]);
    }
    return g;
}

// The root of the determinant is the area of the parallelogram spanned by the two edges, hence the
// half. A negative determinant gives NaN.
double RightTriangle::Area(const Metric& g) { return std::sqrt(Determinant(g)) / 2; }

// Integrals of products of the linear hat functions: area / 6 on the diagonal and area / 12
// elsewhere. The nine entries add up to 3/6 + 6/12 = 1 area, and each row to a third of it, which
// is what GetLumpedMass puts on the diagonal.
SquareMatrix<double, 3> RightTriangle::GetMassMatrix(const Metric& g)
{
    const double a = std::sqrt(Determinant(g)) * 0.5;
    SquareMatrix<double, 3> m;
    for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) m(j, k) = a * (j == k ? 1.0 / 6 : 1.0 / 12);
    return m;
}

double RightTriangle::GetLumpedMass(const Metric& g) { return std::sqrt(Determinant(g)) / 6; }

// Rotates v by 90 degrees as measured by g, keeping its length. The plain turn (-y, x) is
// multiplied by sqrt(det) times the inverse metric, so Dot(g, result, v) reduces to sqrt(det) *
// (-v.y * v.x + v.x * v.y) = 0. Under the identity metric (1, 0) becomes (0, 1).
Vector2 RightTriangle::QuarterTurn(const Metric& g, const Vector2& v)
{
    const Metric inverse = g.Inverse();
    const Vector2 r = {-v.y, v.x};
    const double s = std::sqrt(Determinant(g));
    return Vector2{s * (inverse(0, 0) * r.x + inverse(0, 1) * r.y), s * (inverse(1, 0) * r.x + inverse(1, 1) * r.y)};
}

// Intersects two perpendicular bisectors, each running from an edge's midpoint along the quarter
// turn of that edge. In exact arithmetic any pair gives the same point; the pair with the largest
// |t| is kept because t is the divisor. For the identity metric pair {1, 2} gives t = -1, s = r =
// 0.5 and the point (0.5, 0.5), the middle of the hypotenuse.
Vector2 RightTriangle::GetCircumcenter(const Metric& g)
{
    static const int pairs[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    double best = 0;
    Vector2 result = {0, 0};
    for (const auto& pair : pairs)
    {
        const int a = pair[0], b = pair[1];
        const Vector2 ua = QuarterTurn(g, EdgeVectors[a]), ub = QuarterTurn(g, EdgeVectors[b]);
        const Vector2 &ma = EdgeCenters[a], &mb = EdgeCenters[b];
        // Cross product of the two bisector directions, 0 when they are parallel. The strict
        // comparison with best = 0 keeps such a pair from ever being divided by.
        const double t = ub.x * ua.y - ub.y * ua.x;
        if (std::fabs(t) > best)
        {
            const double dx = ma.x - mb.x, dy = ma.y - mb.y;
            const double s = (ub.y * dx - ub.x * dy) / t;
            const double r = (ua.y * dx - ua.x * dy) / t;
            // The point is computed along both bisectors and averaged, so neither edge's rounding
            // is favoured.
            result.x = ((ma.x + s * ua.x) + (mb.x + r * ub.x)) / 2;
            result.y = ((ma.y + s * ua.y) + (mb.y + r * ub.y)) / 2;
            best = std::fabs(t);
        }
    }
    return result;
}

// Signed area of the triangle between edge j and the circumcenter: half the edge length times the
// center's distance from the edge. It is negative when the center lies beyond the edge, opposite
// an obtuse angle, and the three add up to the triangle's area. The identity metric gives 0, 0.25,
// 0.25.
Point3D<double> RightTriangle::GetEdgeDualWeights(const Metric& g)
{
    const Vector2 c = GetCircumcenter(g);
    Point3D<double> w;
    for (int j = 0; j < 3; j++)
    {
        const Vector2& q = ReferenceVertices[(j + 1) % 3];
        const Vector2 toCenter = {c.x - q.x, c.y - q.y};
        w[j] = 0.5 * Dot(g, QuarterTurn(g, EdgeVectors[j]), toCenter);
    }
    return w;
}

// Dividing twice the dual area by the squared edge length leaves distance over length, which does
// not change when the metric is scaled. For the identity metric the weights 0, 0.25, 0.25 and
// squared lengths 2, 1, 1 give 0, 0.5, 0.5, half the cotangents of 90, 45 and 45 degrees.
Point3D<double> RightTriangle::GetLumpedEdgeMasses(const Metric& g, const Point3D<double>& dualWeights)
{
    Point3D<double> m;
    for (int j = 0; j < 3; j++) m[j] = 2 * dualWeights[j] / Dot(g, EdgeVectors[j], EdgeVectors[j]);
    return m;
}

// Triangles (0,1,2) and (2,1,3) give the references 1, 2, 3 and 4, 5, -1: the last edge joins
// vertices 2 and 1 again, so it is ~0 for edge 0, and edgeCount is 5. The loop stays serial
// because the numbering depends on the order of first appearance.
EdgeTable::EdgeTable(const TriangleIndex* triangles, size_t triangleCount) : triangleEdges(3 * triangleCount)
{
    std::unordered_map<uint64_t, int> numbers;
    // A closed mesh has three edges for every two triangles; a mesh with boundary has more and
    // just makes the map grow.
    numbers.reserve(triangleCount * 3 / 2 + 1);
    for (size_t t = 0; t < triangleCount; t++)
        for (int j = 0; j < 3; j++)
        {
            const uint32_t a = (uint32_t)triangles[t][(j + 1) % 3], b = (uint32_t)triangles[t][(j + 2) % 3];
            // The larger vertex goes in the upper half, so both directions of an edge produce the
            // same key.
            const uint64_t key = ((uint64_t)std::max(a, b) << 32) | (uint64_t)std::min(a, b);
            // The map's size before the insertion is the next free number. For a key already
            // present emplace changes nothing and returns the earlier entry.
            auto inserted = numbers.emplace(key, (int)numbers.size());
            const int e = inserted.first->second;
            triangleEdges[3 * t + j] = inserted.second ? e + 1 : ~e;
        }
    edgeCount = numbers.size();
}

static size_t LargestCornerPlusOne(const TriangleIndex* triangles, size_t triangleCount)
{
    // Starting at -1 makes an empty triangle list yield 0 vertices.
    long long largest = -1;
    const long long count = (long long)triangleCount;
#pragma omp parallel for if(count >= ParallelGrain) schedule(static) reduction(max : largest)
    for (long long t = 0; t < count; t++)
        for (int j = 0; j < 3; j++) largest = std::max(largest, (long long)triangles[t][j]);
    return (size_t)(largest + 1);
}

enum class TriangleFault
{
    None,
    Outside,
    Repeated,
    NotFinite,
    ZeroArea,
    Huge,
    Thin
};

// What keeps triangle tri from carrying an element; vertex receives the offending corner of an
// outside or non-finite position. With every triangle sound the total area is positive and,
// each area being below the square root of the largest double, finite.
static TriangleFault FindTriangleFault(const std::vector<Point3D<double>>& positions, const TriangleIndex& tri,
                                       int& vertex)
{
    // The range test has to come first, because the position lookups further down index with these
    // corners.
    for (int j = 0; j < 3; j++)
        if (tri[j] < 0 || (size_t)tri[j] >= positions.size())
        {
            vertex = tri[j];
            return TriangleFault::Outside;
        }
    if (tri[0] == tri[1] || tri[1] == tri[2] || tri[2] == tri[0]) return TriangleFault::Repeated;
    for (int j = 0; j < 3; j++)
    {
        const Point3D<double>& p = positions[tri[j]];
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        {
            vertex = tri[j];
            return TriangleFault::NotFinite;
        }
    }
    const RightTriangle::Metric g = RightTriangle::GetMetric(positions[tri[0]], positions[tri[1]], positions[tri[2]], false);
    const double det = RightTriangle::Determinant(g);
    if (!std::isfinite(det)) return TriangleFault::Huge;
    // Rounding can leave a collinear triangle a tiny determinant of either sign.
    if (det <= 0) return TriangleFault::ZeroArea;
    // A positive determinant can still be so small that the inverse metric or the divisions
    // overflow, so the weights themselves are computed and tested.
    const Point3D<double> m = RightTriangle::GetLumpedEdgeMasses(g, RightTriangle::GetEdgeDualWeights(g));
    if (!std::isfinite(m[0]) || !std::isfinite(m[1]) || !std::isfinite(m[2])) return TriangleFault::Thin;
    return TriangleFault::None;
}

std::string CheckMesh(const std::vector<Point3D<double>>& positions, const std::vector<TriangleIndex>& triangles)
{
    if (triangles.empty()) return "the mesh has no triangles";
    // The first bad triangle is found in parallel and described afterwards, so the message
    // does not depend on the threads.
    const long long count = (long long)triangles.size();
    long long firstBad = count;
#pragma omp parallel for if(count >= ParallelGrain) schedule(static) reduction(min : firstBad)
    for (long long t = 0; t < count; t++)
    {
        int vertex = 0;
        if (FindTriangleFault(positions, triangles[t], vertex) != TriangleFault::None) firstBad = std::min(firstBad, t);
    }
    char buffer[160];
    if (firstBad < count)
    {
        const TriangleIndex& tri = triangles[firstBad];
        int vertex = 0;
        // The loop above kept just the smallest bad index, so the test is repeated on that
        // triangle to get its fault and vertex.
        const TriangleFault fault = FindTriangleFault(positions, tri, vertex);
        if (fault == TriangleFault::Outside)
            std::snprintf(buffer, sizeof buffer, "triangle %lld refers to vertex %d, outside [0, %zu)", firstBad, vertex,
                          positions.size());
        else if (fault == TriangleFault::NotFinite)
            std::snprintf(buffer, sizeof buffer, "vertex %d has a coordinate that is not finite", vertex);
        else
            std::snprintf(buffer, sizeof buffer, "triangle %lld (%d %d %d) %s", firstBad, tri[0], tri[1], tri[2],
                          fault == TriangleFault::Repeated   ? "repeats a vertex"
                          : fault == TriangleFault::ZeroArea ? "has zero area"
                          : fault == TriangleFault::Huge     ? "is too large for its area to be finite"
                                                             : "is too thin for its cotangent weights to be finite");
        return buffer;
    }

    // Every corner is known to be in range by now, so the indexing below needs no checks. The
    // array ends at the largest corner, which leaves positions beyond it unexamined.
    std::vector<char> used(LargestCornerPlusOne(triangles.data(), triangles.size()), 0);
    for (const TriangleIndex& tri : triangles) used[tri[0]] = used[tri[1]] = used[tri[2]] = 1;
    for (size_t v = 0; v < used.size(); v++)
        if (!used[v])
        {
            std::snprintf(buffer, sizeof buffer, "vertex %zu lies in no triangle", v);
            return buffer;
        }
    return "";
}

MetricMesh::MetricMesh(const TriangleIndex* triangles, size_t triangleCount)
    : triangles(triangles),
      triangleCount(triangleCount),
      metrics(triangleCount, RightTriangle::Metric::Identity()),
      vertexCount(LargestCornerPlusOne(triangles, triangleCount)),
      edges(triangles, triangleCount)
{
}

// Corners are not checked against the length of positions, so the array must reach vertexCount.
// Warnings come from inside the parallel loop and can appear in any order.
void MetricMesh::SetMetricFromPositions(const Point3D<double>* positions, bool warn)
{
    const long long count = (long long)triangleCount;
#pragma omp parallel for if(count >= ParallelGrain) schedule(static)
    for (long long t = 0; t < count; t++)
        metrics[t] = RightTriangle::GetMetric(positions[triangles[t][0]], positions[triangles[t][1]],
                                              positions[triangles[t][2]], warn);
}

// The sum of the roots is twice the total area, and multiplying a metric by s multiplies its area
// by s. A total area of 4 gives sum = 8, so a target of 1 gives s = 2 / 8 = 0.25.
void MetricMesh::ScaleToArea(double area)
{
    const long long count = (long long)triangleCount;
    const double sum =
        OrderedSum(count, ParallelGrain, [&](long long t) { return std::sqrt(RightTriangle::Determinant(metrics[t])); });
    const double s = (2.0 / sum) * area;
#pragma omp parallel for if(count >= ParallelGrain) schedule(static)
    for (long long t = 0; t < count; t++) metrics[t] *= s;
}

// Count, size every row once, fill through atomic slot cursors. count(t, add) calls
// add(row) once per entry triangle t will write; fill(t, put) calls put(row, column, value).
template <class Count, class Fill>
static Matrix Assemble(size_t rows, size_t triangleCount, Count count, Fill fill)
{
    Matrix M;
    M.Resize(rows);
    if (rows == 0) return M;
    // The counters serve twice: first as the number of entries per row, then, reset to 0, as the
    // next free slot. Relaxed order is enough because only the increments must be atomic; the end
    // of each parallel loop makes its results visible to the next.
    std::unique_ptr<std::atomic<int>[]> counters(new std::atomic<int>[rows]);
    const long long R = (long long)rows, T = (long long)triangleCount;
#pragma omp parallel for if(R >= ParallelGrain) schedule(static)
    for (long long r = 0; r < R; r++) counters[r].store(0, std::memory_order_relaxed);
#pragma omp parallel for if(T >= ParallelGrain) schedule(static)
    for (long long t = 0; t < T; t++)
        count((size_t)t, [&](int row, int n) { counters[row].fetch_add(n, std::memory_order_relaxed); });
#pragma omp parallel for if(R >= ParallelGrain) schedule(static)
    for (long long r = 0; r < R; r++)
    {
        M.SetRowSize((size_t)r, (size_t)counters[r].load(std::memory_order_relaxed));
        counters[r].store(0, std::memory_order_relaxed);
    }
#pragma omp parallel for if(T >= ParallelGrain) schedule(static)
    for (long long t = 0; t < T; t++)
        fill((size_t)t, [&](int row, int column, double value) {
            // Each thread gets a slot of its own, so no two write the same entry. fill must put
            // exactly as many entries in a row as count announced: more would run past the row,
            // fewer would leave slots unset.
            const int k = counters[row].fetch_add(1, std::memory_order_relaxed);
            M.rowEntries[row][k] = Entry(column, value);
        });
    return M;
}

// Tells which corners k get an entry from row j of an element. Without the diagonal each row has
// two ones, since edge j does not touch corner j.
static SquareMatrix<unsigned char, 3> Mask(bool diagonal)
{
    SquareMatrix<unsigned char, 3> mask;
    for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) mask(j, k) = (j != k || diagonal) ? 1 : 0;
    return mask;
}

static int RowOnes(const SquareMatrix<unsigned char, 3>& mask, int j) { return mask(j, 0) + mask(j, 1) + mask(j, 2); }

SparseMatrix<double, int> MetricMesh::GetMassMatrix(bool lump) const
{
    Matrix M;
    if (lump)
        M = Assemble(
            vertexCount, triangleCount,
            [&](size_t t, auto add) {
                for (int j = 0; j < 3; j++) add(triangles[t][j], 1);
            },
            [&](size_t t, auto put) {
                const double m = RightTriangle::GetLumpedMass(metrics[t]);
                for (int j = 0; j < 3; j++) put(triangles[t][j], triangles[t][j], m);
            });
    else
    {
        const SquareMatrix<unsigned char, 3> mask = Mask(true);
        M = Assemble(
            vertexCount, triangleCount,
            [&](size_t t, auto add) {
                for (int j = 0; j < 3; j++) add(triangles[t][j], RowOnes(mask, j));
            },
            [&](size_t t, auto put) {
                const SquareMatrix<double, 3> E = RightTriangle::GetMassMatrix(metrics[t]);
                for (int j = 0; j < 3; j++)
                    for (int k = 0; k < 3; k++)
                        if (mask(j, k)) put(triangles[t][j], triangles[t][k], E(j, k));
            });
    }
    // Triangles sharing a vertex or an edge have written the same column several times; this
    // merges them. A lumped row ends up with its diagonal alone.
    SortRowsDiagonalFirst(M);
    return M;
}

// Each triangle adds half the cotangent opposite the edge, so an edge between two triangles ends
// up with (cot a + cot b) / 2 and a boundary edge with one term. The matrix is diagonal.
SparseMatrix<double, int> MetricMesh::GetEdgeMassMatrix() const
{
    const std::vector<int>& refs = edges.triangleEdges;
    Matrix M1 = Assemble(
        edges.edgeCount, triangleCount,
        [&](size_t t, auto add) {
            for (int j = 0; j < 3; j++) add(EdgeTable::Edge(refs[3 * t + j]), 1);
        },
        [&](size_t t, auto put) {
            const Point3D<double> masses =
                RightTriangle::GetLumpedEdgeMasses(metrics[t], RightTriangle::GetEdgeDualWeights(metrics[t]));
            for (int j = 0; j < 3; j++)
            {
                const int e = EdgeTable::Edge(refs[3 * t + j]);
                put(e, e, masses[j]);
            }
        });
    SortRowsDiagonalFirst(M1);
    return M1;
}

// Orders a row by column, ties by value bits, and sums repeated columns; returns the kept count.
static size_t SortAndMerge(Entry* row, size_t count)
{
    std::sort(row, row + count, [](const Entry& a, const Entry& b) {
        if (a.index != b.index) return a.index < b.index;
        uint64_t x, y;
        const double va = a.value, vb = b.value;
        std::memcpy(&x, &va, sizeof x);
        std::memcpy(&y, &vb, sizeof y);
        return x < y;
    });
    // Merging in place works because kept never exceeds i, so an entry is overwritten only after
    // it has been read.
    size_t kept = 0;
    for (size_t i = 0; i < count; i++)
    {
        if (kept > 0 && row[kept - 1].index == row[i].index)
            row[kept - 1].value = row[kept - 1].value + row[i].value;
        else
            row[kept++] = row[i];
    }
    return kept;
}

SparseMatrix<double, int> MetricMesh::GetDerivativeMatrix() const
{
    const std::vector<int>& refs = edges.triangleEdges;
    const SquareMatrix<unsigned char, 3> mask = Mask(false);
    Matrix d = Assemble(
        edges.edgeCount, triangleCount,
        [&](size_t t, auto add) {
            for (int j = 0; j < 3; j++) add(EdgeTable::Edge(refs[3 * t + j]), RowOnes(mask, j));
        },
        [&](size_t t, auto put) {
            for (int j = 0; j < 3; j++)
            {
                // The row's sign follows the edge's own direction (smaller to larger vertex
                // index), not the first triangle's: rows of triangles that disagree in
                // orientation then add up instead of cancelling.
                const int e = EdgeTable::Edge(refs[3 * t + j]);
                const double sign = triangles[t][(j + 1) % 3] < triangles[t][(j + 2) % 3] ? 1.0 : -1.0;
                for (int k = 0; k < 3; k++)
                    if (mask(j, k))
                    {
                        // The local edge starts at corner (j+1) mod 3, which gets -1, and ends at
                        // the +1. If it runs from vertex 5 to vertex 2, sign is -1, so vertex 5
                        // gets +1 and vertex 2 gets -1, as in a neighbour that runs from 2 to 5.
                        const double local = k == (j + 1) % 3 ? -1.0 : 1.0;
                        put(e, triangles[t][k], sign * local);
                    }
            }
        });
    const long long E = (long long)d.rowCount, T = (long long)triangleCount;
#pragma omp parallel for if(E >= ParallelGrain) schedule(static)
    for (long long e = 0; e < E; e++)
        if (d.entryCounts[e] > 0) d.ResetRowSize((size_t)e, SortAndMerge(d.rowEntries[e], d.entryCounts[e]));
    std::vector<int> triangleCounts(d.rowCount, 0);
#pragma omp parallel for if(T >= ParallelGrain) schedule(static)
    for (long long t = 0; t < T; t++)
        for (int j = 0; j < 3; j++)
        {
#pragma omp atomic
            triangleCounts[EdgeTable::Edge(refs[3 * t + j])]++;
        }
#pragma omp parallel for if(E >= ParallelGrain) schedule(static)
    for (long long e = 0; e < E; e++)
    {
        // Two triangles at an edge were merged to -2 and +2, and halving restores -1 and +1. The
        // count is at least 1, because the edge table numbers only edges that occur in a triangle.
        const double scale = 1.0 / triangleCounts[e];
        for (size_t i = 0; i < d.entryCounts[e]; i++) d.rowEntries[e][i].value *= scale;
    }
    return d;
}

// Off the diagonal an edge contributes minus its mass, on the diagonal each vertex collects the
// masses of its edges, so rows sum to zero up to rounding. One identity triangle has masses 0,
// 0.5, 0.5 and row 0 holds 1, -0.5, -0.5. The inner block frees the factors before the sort.
SparseMatrix<double, int> MetricMesh::GetStiffnessMatrix() const
{
    Matrix S;
    {
        const Matrix M1 = GetEdgeMassMatrix();
        const Matrix d = GetDerivativeMatrix();
        const Matrix dTM1 = d.Transpose() * M1;
        S = dTM1 * d;
    }
    SortRowsDiagonalFirst(S);
    return S;
}

void SortRowsDiagonalFirst(SparseMatrix<double, int>& matrix)
{
    const long long R = (long long)matrix.rowCount;
#pragma omp parallel for if(R >= ParallelGrain) schedule(static)
    for (long long i = 0; i < R; i++)
    {
        if (matrix.entryCounts[i] == 0) continue;
        Entry* row = matrix.rowEntries[i];
        const size_t kept = SortAndMerge(row, matrix.entryCounts[i]);
        matrix.ResetRowSize((size_t)i, kept);
        // Read again so that nothing depends on ResetRowSize leaving the row where it was.
        row = matrix.rowEntries[i];
        for (size_t k = 0; k < kept; k++)
            if (row[k].index == (int)i)
            {
                // The first entry takes the diagonal's old place, so the rest is not strictly
                // ascending: columns 0, 1, 2, 5 of row 2 become 2, 1, 0, 5. Two matrices with
                // equal row patterns still end up in equal order.
                std::swap(row[0], row[k]);
                break;
            }
    }
}
}  // namespace FEM
