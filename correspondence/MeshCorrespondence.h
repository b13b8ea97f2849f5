// Vertex-to-triangle correspondences between two spherical meshes: every vertex of
// each mesh is located on the nearest (flat) triangle of the other among the
// triangles overlapping the vertex's cell of a res x res longitude/colatitude grid.
#pragma once

#include <vector>

#include "correspondence/SphericalGridPartition.h"
#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"

// Where a vertex falls on the other mesh: a triangle of its triangle list and the
// weights of that triangle's corners, in corner order.
struct BarycentricPoint
{
    int triangle;
    double weights[3];
};

// The faces of a partition's pieces filed by cell (list index column * res + row),
// in the partition's piece order: the faces of cell i are faces[start[i] .. start[i + 1]).
struct CellLists
{
    int res = 0;
    std::vector<int> start;
    std::vector<int> faces;

    void set(const SphericalGridPartition& partition);
    const int* begin(int cell) const { return faces.data() + start[(size_t)cell]; }
    const int* end(int cell) const { return faces.data() + start[(size_t)cell + 1]; }
};

// Every polygon of the mesh cut into triangles by minimum area on the given
// positions, in polygon order, in mesh vertex indices.
std::vector<TriangleIndex> TriangulatePolygons(const std::vector<Point3D<double>>& positions,
                                               const SphericalGeometry::Mesh<double>& mesh);

// The point m of the flat triangle (A, B, C) found for p and its corner weights. A
// point beyond an edge is placed on the first such edge in the order AB, BC, CA; a
// degenerate triangle gives the centroid with weights (0, 0, 0).
void ClosestPointOnTriangle(const Point3D<double>& A, const Point3D<double>& B, const Point3D<double>& C,
                            const Point3D<double>& p, Point3D<double>& m, double weights[3]);

// The grid cell looked up for the point q (the poles, within 2^-19 in y, are column 0).
void QueryCell(const Point3D<double>& q, int res, int& column, int& row);

// The nearest triangle to q among those filed in q's cell; false (result untouched)
// when that cell is empty.
bool FindClosestTriangle(const Point3D<double>& q, const std::vector<Point3D<double>>& positions,
                         const std::vector<TriangleIndex>& triangles, const CellLists& lists, int res,
                         BarycentricPoint& result);
// The same; an empty cell is fatal.
BarycentricPoint FindClosestTriangle(const Point3D<double>& q, const std::vector<Point3D<double>>& positions,
                                     const std::vector<TriangleIndex>& triangles, const CellLists& lists, int res);

class MeshCorrespondence
{
  public:
    std::vector<Point3D<double>> vertices[2];  // surface positions of mesh 0 and mesh 1 (for triangulating)
    std::vector<TriangleIndex> triangles[2];   // in mesh vertex indices
    std::vector<BarycentricPoint> maps[2];     // maps[d]: each vertex of mesh d located on mesh 1 - d
    int res = 0;

    // The meshes hold sphere positions in vertices and one weight per polygon; the
    // positions are the matching surface positions. A vertex whose cell has no
    // triangle of the other mesh is fatal.
    void set(const SphericalGeometry::Mesh<double>& mesh0, const std::vector<Point3D<double>>& positions0,
             const SphericalGeometry::Mesh<double>& mesh1, const std::vector<Point3D<double>>& positions1, int res);

    // Locates every query point on the triangles filed in the cell lists, in parallel.
    // Returns -1, or the first query whose cell is empty (then map is incomplete).
    static long long Search(const std::vector<Point3D<double>>& queries, const std::vector<Point3D<double>>& positions,
                            const std::vector<TriangleIndex>& triangles, const CellLists& lists, int res,
                            std::vector<BarycentricPoint>& map);
};

// Writes one line " %d %f %f %f" per entry (each weight rounded to single precision
// first). A file that cannot be opened or written is fatal.
void WriteCorrespondenceFile(const char* fileName, const std::vector<BarycentricPoint>& list);
