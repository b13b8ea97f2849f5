/*
 * Divides the unit sphere into res rows by res columns of cells and moves data between cells and
 * the vertices at their corners. Vertex 0 is the pole at y = 1, then come res - 1 rings of res
 * vertices, and the last index is the opposite pole; the geometry, gradient and sampling code all
 * depend on this numbering. SetFromCells averages cell values onto the vertices and must run
 * before CellGradients, which turns a scalar field into one tangent vector per cell, or Sample,
 * which interpolates a vector field at a point.
 */
#include "authalic/EquiangularGrid.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------- cell grid

EquiangularGrid::~EquiangularGrid()
{
    std::free(values);
    values = nullptr;
    res = 0;
}

// Takes over the buffer and empties the source, so that just one of the two destructors frees it.
EquiangularGrid::EquiangularGrid(EquiangularGrid&& other) noexcept : values(other.values), res(other.res)
{
    other.values = nullptr;
    other.res = 0;
}

EquiangularGrid& EquiangularGrid::operator=(EquiangularGrid&& other) noexcept
{
    // Without this test a self-move would free the buffer and then keep the dangling pointer.
    if (this != &other)
    {
        std::free(values);
        values = other.values;
        res = other.res;
        other.values = nullptr;
        other.res = 0;
    }
    return *this;
}

// Leaves a zeroed grid and discards the old contents, even when the size is unchanged. A negative
// size is refused with the grid untouched, whereas a failed allocation returns false with the grid
// already empty.
bool EquiangularGrid::Resize(int newRes)
{
    if (newRes < 0) return false;
    std::free(values);
    values = nullptr;
    res = 0;
    if (newRes == 0) return true;
    const size_t n = (size_t)newRes * (size_t)newRes;
    double* v = (double*)std::calloc(n, sizeof(double));
    if (!v) return false;
    values = v;
    res = newRes;
    return true;
}

size_t EquiangularGrid::Index(int column, int row) const
{
    // 64-bit arithmetic so that any int (INT_MIN included) wraps without overflow.
    const long long R = res, R2 = 2 * (long long)res;
    long long r = row, c = column;
    // When -r is a multiple of R2 this yields R2 itself, and the next remainder brings it back to
    // 0. The column wrap below works the same way. The grid must not be empty, since both
    // remainders divide by a multiple of res.
    if (r < 0) r = R2 - ((-r) % R2);
    r %= R2;
    if (r >= R)
    {
        // Rows repeat after 2 res: down one meridian and back up the opposite one. Crossing a pole
        // therefore mirrors the row and shifts the column by half a turn. With res 4, row -1 and
        // column 1 become row 7, then row 0 and column 3, giving index 3.
        r = R2 - r - 1;
        c += R / 2;
    }
    if (c < 0) c = R - ((-c) % R);
    c %= R;
    return (size_t)c + (size_t)R * (size_t)r;
}

// ---------------------------------------------------------------- geometry

size_t GridVertexIndex(size_t ring, size_t column, size_t res)
{
    // All columns of a pole ring collapse to one vertex, and the remainder below closes the seam,
    // so callers may pass column i + 1 without a check. With res 4 the rings use indices 1 to 12
    // and the last pole is 13.
    if (ring == 0) return 0;
    if (ring >= res) return res * (res - 1) + 1;
    return res * (ring - 1) + (column % res) + 1;
}

// Inverts GridVertexIndex and places the vertex with y as the polar axis. With res 4, index 6
// gives ring 2 and column 1, so both angles are pi / 2 and the point is (0, 0, 1) up to rounding.
static Point3D<double> VertexPosition(uint64_t index, uint64_t res)
{
    uint64_t ring, column;
    if (index == 0)
        ring = 0, column = 0;
    else if (index == res * (res - 1) + 1)
        ring = res, column = 0;
    else
        ring = (index - 1) / res + 1, column = (index - 1) % res;
    const double theta = (double)ring * M_PI / (double)res;
    const double phi = (double)column * 2.0 * M_PI / (double)res;
    return Point3D<double>(std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta));
}

Point3D<double> GridVertexPosition(uint32_t index, uint32_t res) { return VertexPosition(index, res); }
Point3D<double> GridVertexPosition(uint64_t index, uint64_t res) { return VertexPosition(index, res); }

// The corners run along the upper edge in increasing column and back along the lower one, which
// makes the normal point outward. In the pole rows one edge shrinks to a point, leaving a triangle
// with the same orientation. The indices must fit in an int.
std::vector<int> CellCornerIndices(size_t i, size_t j, size_t res)
{
    auto V = [res](size_t r, size_t c) { return (int)GridVertexIndex(r, c, res); };
    if (j == 0) return {0, V(1, i + 1), V(1, i)};
    if (j == res - 1) return {(int)(res * (res - 1) + 1), V(j, i), V(j, i + 1)};
    return {V(j, i), V(j, i + 1), V(j + 1, i + 1), V(j + 1, i)};
}

// A given slot holds the same kind of corner in every column of a row. CellGradients relies on
// this when it pairs these slots with a stencil computed for column 0. For triangles slot 3 is not
// written here, so readers must stop at count.
CellCornerSet CellCorners(size_t k, size_t res)
{
    const size_t j = k / res, i = k % res;
    CellCornerSet s;
    if (j == 0)
    {
        s.vertex[0] = 0;
        s.vertex[1] = GridVertexIndex(1, i + 1, res);
        s.vertex[2] = GridVertexIndex(1, i, res);
        s.count = 3;
    }
    else if (j == res - 1)
    {
        s.vertex[0] = GridVertexIndex(j, i, res);
        s.vertex[1] = GridVertexIndex(j, i + 1, res);
        s.vertex[2] = res * (res - 1) + 1;
        s.count = 3;
    }
    else
    {
        s.vertex[0] = GridVertexIndex(j, i, res);
        s.vertex[1] = GridVertexIndex(j, i + 1, res);
        s.vertex[2] = GridVertexIndex(j + 1, i + 1, res);
        s.vertex[3] = GridVertexIndex(j + 1, i, res);
        s.count = 4;
    }
    return s;
}

// Exact area of one cell of row j.
static inline double RowCellArea(size_t j, size_t res)
{
    // Integrates the sine of the polar angle over the row and divides it among the columns. With
    // res 4, a cell of row 0 has area (pi / 2)(1 - 0.7071), about 0.460.
    return (2.0 * M_PI / (double)res) *
           (std::cos((double)j * M_PI / (double)res) - std::cos((double)(j + 1) * M_PI / (double)res));
}

double CellArea(size_t k, size_t res) { return RowCellArea(k / res, res); }

double GridVertexArea(size_t v, size_t res)
{
    // A pole takes a third of each of its res triangles. A ring vertex takes a quarter of each of
    // its four adjacent cells, two per row, which reduces to half the sum of the two row areas.
    if (v == 0 || v == res * (res - 1) + 1)
        return (2.0 * M_PI / (double)res) * (1.0 - std::cos(M_PI / (double)res)) * (double)res / 3.0;
    const size_t ring = (v - 1) / res + 1;
    return (RowCellArea(ring - 1, res) + RowCellArea(ring, res)) / 2.0;
}

double PlanarPolygonArea(const Point3D<double>* p, size_t n)
{
    if (n == 0) return 0.0;
    Point3D<double> sum;
    for (size_t k = 0; k < n; k++)
    {
        const Point3D<double>& a = p[k];
        const Point3D<double>& b = p[k + 1 == n ? 0 : k + 1];
        // The product expands to 2 (a x b), so each edge adds a x b, and half the length of the
        // sum is the area. For the unit square the edges add 0, 1, 1 and 0, giving 2 / 2 = 1. The
        // corners must be in order around a plane polygon.
        sum += Point3D<double>::CrossProduct(a + b, b - a) / 2.0;
    }
    return Point3D<double>::Length(sum) / 2.0;
}

// Measures the flat polygon spanned by the cell's corners, while CellArea measures the curved
// patch of the sphere.
double CellPolygonArea(size_t i, size_t j, size_t res)
{
    const std::vector<int> corners = CellCornerIndices(i, j, res);
    Point3D<double> p[4];
    for (size_t k = 0; k < corners.size(); k++) p[k] = GridVertexPosition((uint64_t)corners[k], (uint64_t)res);
    return PlanarPolygonArea(p, corners.size());
}

// Returns the unit tangents of increasing longitude and increasing polar angle. They are
// perpendicular to each other and to the point's radius, so two components describe a tangent
// vector.
static inline CellFrame FrameFromAngles(double sinPhi, double cosPhi, double sinTheta, double cosTheta)
{
    CellFrame f;
    f.ePhi = Point3D<double>(-sinPhi, 0.0, cosPhi);
    f.eTheta = Point3D<double>(cosTheta * cosPhi, -sinTheta, cosTheta * sinPhi);
    return f;
}

static inline double CellCenterPhi(size_t i, size_t res) { return ((double)i + 0.5) * 2.0 * M_PI / (double)res; }
static inline double CellCenterTheta(size_t j, size_t res) { return ((double)j + 0.5) * M_PI / (double)res; }

CellFrame CellCenterFrame(size_t i, size_t j, size_t res)
{
    // Unsigned wrap-around makes a column passed as -1 come out as res - 1.
    const size_t column = (res + i) % res;
    const double phi = CellCenterPhi(column, res), theta = CellCenterTheta(j, res);
    return FrameFromAngles(std::sin(phi), std::cos(phi), std::sin(theta), std::cos(theta));
}

// Fits one gradient to the value differences along the cell's edges by least squares and returns
// it as weights on the corner values. Turning a cell about the y axis changes no dot product with
// its frame, so the weights of column 0 serve the whole row.
GradientStencil CellGradientStencil(size_t j, size_t res)
{
    const CellCornerSet corners = CellCorners(res * j, res);
    const size_t n = corners.count;
    Point3D<double> p[4];
    for (size_t l = 0; l < n; l++) p[l] = GridVertexPosition((uint64_t)corners.vertex[l], (uint64_t)res);
    const CellFrame frame = CellCenterFrame(0, j, res);

    double Svv = 0, Suu = 0, Suv = 0;
    double bv[4] = {0, 0, 0, 0}, bu[4] = {0, 0, 0, 0};
    for (size_t l = 0; l < n; l++)
    {
        const size_t m = (l + 1) % n;
        const Point3D<double> d = p[m] - p[l];
        const double v = Point3D<double>::Dot(d, frame.ePhi);
        const double u = Point3D<double>::Dot(d, frame.eTheta);
        Svv += v * v;
        Suu += u * u;
        Suv += u * v;
        // An edge contributes the difference f[m] - f[l], hence the opposite signs at its two
        // ends. The weights therefore sum to 0 up to rounding, and a constant field has no
        // gradient.
        bv[l] -= v, bu[l] -= u;
        bv[m] += v, bu[m] += u;
    }
    const double det = Suu * Svv - Suv * Suv;
    // These are the entries of the inverse of the symmetric 2 by 2 normal matrix, with the
    // longitude component first.
    const double i00 = Suu / det, i01 = -Suv / det, i11 = Svv / det;

    GradientStencil s;
    for (size_t l = 0; l < 4; l++)
    {
        if (l < n)
            s.weight[l] = {i00 * bv[l] + i01 * bu[l], i01 * bv[l] + i11 * bu[l]};
        else
            s.weight[l] = {0.0, 0.0};
    }
    return s;
}

// ---------------------------------------------------------------- vertex fields

// Every grid vertex gathers the area-weighted values of its adjacent cells in the
// order a scatter over the rows and columns on one thread adds them (row by row,
// cells in column order), so the result is that scatter's bit for bit on any
// number of threads, and no atomics are needed.
template <class T>
void GridVertexField<T>::SetFromCells(const T* cells, size_t newRes)
{
    res = newRes;
    // The cells must not point into values, because this assignment overwrites them. Below res 2
    // there are no rings, and the field keeps its default values.
    values.assign(res == 0 ? 0 : GridVertexCount(res), T());
    if (res < 2) return;

    std::vector<double> w(res);
    for (size_t j = 0; j < res; j++) w[j] = RowCellArea(j, res);

    const size_t south = res * (res - 1) + 1;
    T north = T(), southSum = T();
    const T* lastRow = cells + res * (res - 1);
    for (size_t i = 0; i < res; i++)
    {
        north += cells[i] * w[0];
        southSum += lastRow[i] * w[res - 1];
    }
    // Three times the pole's area equals res w[0], the sum of the weights used, so this is a plain
    // average of the first row.
    values[0] = north / (3.0 * GridVertexArea(0, res));
    values[south] = southSum / (3.0 * GridVertexArea(south, res));

    const long long rings = (long long)res - 1;
#pragma omp parallel for schedule(static)
    for (long long rr = 1; rr <= rings; rr++)
    {
        const size_t r = (size_t)rr;
        const double wa = w[r - 1], wb = w[r];
        const size_t first = 1 + res * (r - 1);
        // Four times the vertex area is 2 (wa + wb), the sum of the four weights below, so a
        // constant field is reproduced. With wa 1, wb 3, upper cells 2 and lower cells 4, the
        // result is 28 / 8 = 3.5. The area depends on the ring alone, so its first vertex serves
        // all columns.
        const double divisor = 4.0 * GridVertexArea(first, res);
        const T* above = cells + res * (r - 1);
        const T* below = cells + res * r;
        for (size_t c = 0; c < res; c++)
        {
            // The two cells of a row that share the vertex, in column order (at the
            // seam column 0 comes before column res - 1).
            const size_t c0 = (c == 0 ? 0 : c - 1), c1 = (c == 0 ? res - 1 : c);
            T sum = T();
            sum += above[c0] * wa;
            sum += above[c1] * wa;
            sum += below[c0] * wb;
            sum += below[c1] * wb;
            values[first + c] = sum / divisor;
        }
    }
}

template <class T>
void GridVertexField<T>::CellGradients(Point3D<double>* out) const
{
    static_assert(std::is_same<T, double>::value, "CellGradients is defined for scalar fields");
    // Without a filled field, out is left unwritten. Otherwise it must have room for res * res
    // vectors.
    if (res < 2 || values.size() != GridVertexCount(res)) return;

    std::vector<double> sinPhi(res), cosPhi(res);
    for (size_t i = 0; i < res; i++)
    {
        const double phi = CellCenterPhi(i, res);
        sinPhi[i] = std::sin(phi);
        cosPhi[i] = std::cos(phi);
    }

    const long long rows = (long long)res;
#pragma omp parallel for schedule(static)
    for (long long jj = 0; jj < rows; jj++)
    {
        const size_t j = (size_t)jj;
        const GradientStencil stencil = CellGradientStencil(j, res);
        const double theta = CellCenterTheta(j, res);
        const double sinTheta = std::sin(theta), cosTheta = std::cos(theta);
        for (size_t i = 0; i < res; i++)
        {
            const size_t k = i + res * j;
            const CellCornerSet corners = CellCorners(k, res);
            double f[4] = {0, 0, 0, 0};
            for (size_t l = 0; l < corners.count; l++) f[l] = values[corners.vertex[l]];
            double gPhi = 0, gTheta = 0;
            // Running over four slots is harmless for triangles, as both the value and the weight
            // of slot 3 are 0.
            for (size_t l = 0; l < 4; l++)
            {
                gPhi += f[l] * stencil.weight[l].first;
                gTheta += f[l] * stencil.weight[l].second;
            }
            const CellFrame frame = FrameFromAngles(sinPhi[i], cosPhi[i], sinTheta, cosTheta);
            out[k] = frame.ePhi * gPhi + frame.eTheta * gTheta;
        }
    }
}

// Interpolates bilinearly in longitude and polar angle between the four surrounding vertices. The
// point is expected on the unit sphere; an unfilled field or a point that is not finite gives the
// zero vector.
template <class T>
Point3D<double> GridVertexField<T>::Sample(const Point3D<double>& p) const
{
    static_assert(std::is_same<T, Point3D<double>>::value, "Sample is defined for vector fields");
    if (res < 2 || values.size() != GridVertexCount(res)) return Point3D<double>();
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return Point3D<double>();

    // Rounding can push y slightly beyond 1 in magnitude, where acos would return NaN.
    const double y = std::min(1.0, std::max(-1.0, p[1]));
    const double theta = std::acos(y);
    const double phi = (p[1] > -1.0 && p[1] < 1.0) ? std::atan2(p[2], p[0]) : 0.0;

    const long long R = (long long)res;
    const double f = phi * (double)res / (2.0 * M_PI);
    const double gf = std::floor(f);
    const long long g = (long long)gf;
    const double t = f - gf;
    const double c = theta * (double)res / M_PI;
    long long l = (long long)std::floor(c);
    // At the pole y = -1, c reaches res. Stepping back to the last row makes s equal 1, so the
    // full weight goes to the pole vertex instead of a ring past the end.
    if (l >= R) l = R - 1;
    if (l < 0) l = 0;
    const double s = c - (double)l;

    // The angle from atan2 can be negative, so R is added before the remainder. With res 8 and phi
    // = -pi / 4, g is -1 and the columns are 7 and 0, across the seam.
    const size_t g0 = (size_t)((g + R) % R), g1 = (size_t)((g + R + 1) % R);
    const size_t upper = (size_t)l, lower = (size_t)l + 1;
    const Point3D<double>& v00 = values[GridVertexIndex(upper, g0, res)];
    const Point3D<double>& v01 = values[GridVertexIndex(upper, g1, res)];
    const Point3D<double>& v10 = values[GridVertexIndex(lower, g0, res)];
    const Point3D<double>& v11 = values[GridVertexIndex(lower, g1, res)];
    // The four weights sum to 1. Cartesian components are blended, so tangent vectors at the
    // corners need not give an exactly tangent result.
    return v00 * ((1 - s) * (1 - t)) + v01 * ((1 - s) * t) + v10 * (s * (1 - t)) + v11 * (s * t);
}

// The template bodies live in this source file, so other units link against these instantiations.
// Members are listed singly because instantiating the whole class would trip the static_assert in
// CellGradients or Sample.
template void GridVertexField<double>::SetFromCells(const double*, size_t);
template void GridVertexField<Point3D<double>>::SetFromCells(const Point3D<double>*, size_t);
template void GridVertexField<double>::CellGradients(Point3D<double>*) const;
template Point3D<double> GridVertexField<Point3D<double>>::Sample(const Point3D<double>&) const;
