// Rasterisation of per-face values of a spherical mesh into the cells of an
// equiangular grid, by exact clipping of every face against the cell planes
// (z = 0, the meridian planes, the colatitude planes).
#pragma once

#include <cstddef>
#include <vector>

#include "authalic/EquiangularGrid.h"
#include "shared/Geometry.h"

// One piece of a face on its way into the cells: corners on the unit sphere in
// order around the piece, and the share of the face value it carries.
struct ClipPolygon
{
    // A triangle clipped to one cell has at most 7 corners in exact arithmetic; the
    // rest is headroom against rounding. Appending past it fails (see Split).
    static constexpr size_t Capacity = 16;

    Point3D<double> point[Capacity];
    size_t count = 0;
    double value = 0.0;

    void Clear() { count = 0; value = 0.0; }

    // Appends a point; false (nothing written) when the piece is full.
    bool Append(const Point3D<double>& p)
    {
        if (count >= Capacity) return false;
        point[count++] = p;
        return true;
    }

    // Divides the piece by the plane n.p = o into its parts on the negative and on
    // the positive side (distances within [-epsilon, epsilon] count as on the
    // plane); both outputs must be empty on entry. The value is shared in proportion
    // to the parts' planar areas (half each when both areas are zero). Returns false
    // when an output would exceed Capacity points; the outputs are then unusable.
    bool Split(const Point3D<double>& n, double o, ClipPolygon& negative, ClipPolygon& positive,
               double epsilon) const;

    // Planar area of the polygon through the points (0 without points).
    double Area() const;
};

// Distributes faceValues (one per polygon) over the cells of grid that the faces
// cover, in proportion to planar piece areas, then divides every cell by the planar
// area of its corner polygon. grid must be sized by the caller (res is kept, every
// cell is overwritten; an empty grid receives nothing). Polygons with more than
// three corners are triangulated by minimum area on the sphere positions.
// Each OpenMP thread takes one contiguous range of faces and records its cell
// additions privately; the ranges are added into the output in range order, each
// cell receiving its additions in face order. The result is therefore what one
// thread adding into one grid gives, bit for bit, on any number of threads. The
// private records keep their memory for the next call. A piece that outgrows
// ClipPolygon::Capacity, or a failed allocation, is fatal.
void RasterizeFaceValues(const std::vector<Point3D<double>>& positions, const std::vector<std::vector<int>>& polygons,
                         const std::vector<double>& faceValues, EquiangularGrid& grid, double epsilon);

// Adds the value of one piece to the cells it covers. Returns false when a piece
// overflowed ClipPolygon::Capacity (its value is then not fully added).
bool RasterizePolygon(const ClipPolygon& piece, EquiangularGrid& grid, double epsilon);

// Adds the value of a piece lying within one longitude sector to the cells of that
// column (a negative column counts from the end). A piece without points returns
// at once. Returns false on a Capacity overflow.
bool RasterizeColumn(int column, const ClipPolygon& piece, EquiangularGrid& grid, double epsilon);
