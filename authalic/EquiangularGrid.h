// Equiangular longitude/colatitude grids over the unit sphere.
//
// Axis convention: y is the pole axis (north pole (0, 1, 0)); colatitude theta is
// measured from +y, longitude phi in the x-z plane from +x towards +z, so a point
// is (cos phi sin theta, cos theta, sin phi sin theta).
//
// Cells: res x res, row j is the band j*pi/res <= theta <= (j+1)*pi/res, column i
// the sector 2*pi*i/res <= phi <= 2*pi*(i+1)/res; cell index i + res*j.
// Grid vertices: res*(res-1)+2; 0 is the north pole, ring r (1..res-1) at
// colatitude r*pi/res holds res vertices 1 + res*(r-1) + c at longitude 2*pi*c/res,
// res*(res-1)+1 is the south pole.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/Geometry.h"

// res x res cell values in cell-index order, one contiguous array owned by the grid.
class EquiangularGrid
{
  public:
    double* values = nullptr;
    int res = 0;

    EquiangularGrid() = default;
    ~EquiangularGrid();
    EquiangularGrid(const EquiangularGrid&) = delete;
    EquiangularGrid& operator=(const EquiangularGrid&) = delete;
    EquiangularGrid(EquiangularGrid&& other) noexcept;
    EquiangularGrid& operator=(EquiangularGrid&& other) noexcept;

    // Negative res: false, grid unchanged. Otherwise the old values are freed; res 0
    // leaves the grid empty; res > 0 allocates res*res zeros (false and an empty
    // grid when the memory cannot be obtained).
    bool Resize(int res);

    // Cell (column, row) with wrap-around: rows run around the sphere through both
    // poles (2*res rows make one circle; beyond a pole the column moves by res/2),
    // columns wrap modulo res. Any int column and row is accepted.
    double& operator()(int column, int row) { return values[Index(column, row)]; }
    const double& operator()(int column, int row) const { return values[Index(column, row)]; }

    // The cell index that the accessor resolves (column, row) to.
    size_t Index(int column, int row) const;
};

struct CellCornerSet
{
    size_t vertex[4] = {0, 0, 0, 0};
    size_t count = 0;  // 3 for the polar bands, 4 otherwise
};

struct CellFrame
{
    Point3D<double> ePhi;    // unit tangent towards growing phi
    Point3D<double> eTheta;  // unit tangent towards growing theta
};

struct GradientStencil
{
    // weight[l] = (phi component, theta component) of corner slot l; slot 3 is
    // (0, 0) for a 3-corner cell.
    std::pair<double, double> weight[4];
};

inline size_t GridVertexCount(size_t res) { return res * (res - 1) + 2; }

// Vertex of ring r (0 and res are the poles, whatever the column) and column c
// (taken modulo res).
size_t GridVertexIndex(size_t ring, size_t column, size_t res);

// Unit position of a grid vertex. The poles come from the general formula, so the
// south pole's x is sin(pi) in floating point, not 0.
Point3D<double> GridVertexPosition(uint32_t index, uint32_t res);
Point3D<double> GridVertexPosition(uint64_t index, uint64_t res);
template <class I, class R,
          class = typename std::enable_if<std::is_integral<I>::value && std::is_integral<R>::value>::type>
inline Point3D<double> GridVertexPosition(I index, R res)
{
    return GridVertexPosition((uint64_t)index, (uint64_t)res);
}

// Corners of cell (column, row) in the order used for its planar polygon area:
// row 0: north pole, V(1, i+1), V(1, i); row res-1: south pole, V(j, i), V(j, i+1);
// otherwise V(j, i), V(j, i+1), V(j+1, i+1), V(j+1, i).
std::vector<int> CellCornerIndices(size_t column, size_t row, size_t res);

// Corners of the cell with the given cell index, in the same cyclic order as
// CellCornerIndices except that the south band starts one corner later
// (V(j, i), V(j, i+1), south pole). Gradient stencil slots follow this order.
CellCornerSet CellCorners(size_t cellIndex, size_t res);

// Exact spherical area of one cell of the cell's row; all cells sum to 4*pi.
double CellArea(size_t cellIndex, size_t res);

// Normalising area of a grid vertex: a third of a polar cap for the poles, a
// quarter of the four adjacent cells for a ring vertex.
double GridVertexArea(size_t vertexIndex, size_t res);

// Planar area of the flat polygon through count points: |sum of s_k|/2 with
// s_k = ((p_k + p_k+1) x (p_k+1 - p_k))/2, indices modulo count; 0 without points.
double PlanarPolygonArea(const Point3D<double>* points, size_t count);

// Planar area of the flat polygon through the corners of CellCornerIndices.
double CellPolygonArea(size_t column, size_t row, size_t res);

// Tangent frame at the centre of cell (column, row); the column is taken modulo res
// (so column res-1 may be passed as -1).
CellFrame CellCenterFrame(size_t column, size_t row, size_t res);

// Least-squares gradient weights of the corners of the cells of one row.
GradientStencil CellGradientStencil(size_t row, size_t res);

// Values at the grid vertices; used with double and with Point3D<double>.
template <class T>
class GridVertexField
{
  public:
    std::vector<T> values;
    size_t res = 0;

    // Area-weighted mean of the cells around every grid vertex; cells holds
    // res*res values in cell-index order. res and the size are taken from here.
    void SetFromCells(const T* cells, size_t res);

    // Scalar fields only: least-squares gradient (tangent vector) at every cell
    // centre, res*res entries in cell-index order into an array sized by the caller.
    void CellGradients(Point3D<double>* out) const;

    // Vector fields only: bilinear sample in (theta, phi) at any point (the result is
    // not projected onto the tangent plane). A non-finite point, or an empty field,
    // samples zero.
    Point3D<double> Sample(const Point3D<double>& p) const;
};
// The members are instantiated in EquiangularGrid.cpp: SetFromCells for both value
// types, CellGradients for double, Sample for Point3D<double>.
