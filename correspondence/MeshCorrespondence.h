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
// Pieces without corners or outside the grid are not filed.
//
// For the search, every cell also holds its triangles once each in a bounding-box tree
// over the triangles' corner positions, so that a crowded cell costs about the log of
// its triangles. Triangles too wide for the grid to place within a row's height (see
// reach) are left out of the cells' trees and kept in one tree of their own that every
// query searches.
struct CellLists
{
    struct Node
    {
        float lo[3], hi[3];  // the box, rounded outwards to single precision (half the memory to walk)
        int first;  // leaf: first item; inner node: index of the second child (the first follows the node)
        int count;  // items of a leaf, 0 for an inner node
    };

    int res = 0;
    std::vector<int> start;
    std::vector<int> faces;

    std::vector<int> items;  // triangle indices, grouped by tree
    std::vector<Node> nodes;
    std::vector<int> roots;  // per cell, then the wide triangles' tree: root node or -1
    // Every direction of a triangle kept in the cells lies within this angle of a cell
    // that files it; the search widens its reach by this much.
    double reach = 0;

    // Only the filing, without search trees: FindClosestTriangle then scans the
    // query's own cell alone.
    void set(const SphericalGridPartition& partition);
    // The filing and the search trees over the triangles at the given positions.
    void set(const SphericalGridPartition& partition, const std::vector<Point3D<double>>& positions,
             const std::vector<TriangleIndex>& triangles);
    const int* begin(int cell) const { return faces.data() + start[(size_t)cell]; }
    const int* end(int cell) const { return faces.data() + start[(size_t)cell + 1]; }
};

// Every polygon of the mesh cut into triangles by minimum area on the given
// positions, in polygon order, in mesh vertex indices.
std::vector<TriangleIndex> TriangulatePolygons(const std::vector<Point3D<double>>& positions,
                                               const SphericalGeometry::Mesh<double>& mesh);

// The nearest point m of the flat triangle (A, B, C) to p and its corner weights (they
// sum to 1). A degenerate triangle gives the nearest point of its longest edge (or of
// its one point).
void ClosestPointOnTriangle(const Point3D<double>& A, const Point3D<double>& B, const Point3D<double>& C,
                            const Point3D<double>& p, Point3D<double>& m, double weights[3]);

// The grid cell looked up for the point q, taken at unit length (the poles, within
// 2^-19 in y, are column 0).
void QueryCell(const Point3D<double>& q, int res, int& column, int& row);

// The nearest triangle to q among all triangles (the cells around q's own are searched
// until none left can hold a nearer point); false (result untouched) when q's own cell
// is empty. tests, when given, is increased by the point-triangle tests made.
bool FindClosestTriangle(const Point3D<double>& q, const std::vector<Point3D<double>>& positions,
                         const std::vector<TriangleIndex>& triangles, const CellLists& lists, int res,
                         BarycentricPoint& result, long long* tests = nullptr);
// The same; an empty cell is fatal.
BarycentricPoint FindClosestTriangle(const Point3D<double>& q, const std::vector<Point3D<double>>& positions,
                                     const std::vector<TriangleIndex>& triangles, const CellLists& lists, int res);

// The first edge of a triangle whose ends' sphere positions are antipodal (such an
// edge has no great-circle arc to cut along): false when there is none.
bool FindAntipodalEdge(const std::vector<Point3D<double>>& sphereVertices, const std::vector<TriangleIndex>& triangles,
                       size_t& triangle, int& a, int& b);

class MeshCorrespondence
{
  public:
    std::vector<Point3D<double>> vertices[2];  // surface positions of mesh 0 and mesh 1 (for triangulating)
    std::vector<TriangleIndex> triangles[2];   // in mesh vertex indices
    std::vector<BarycentricPoint> maps[2];     // maps[d]: each vertex of mesh d located on mesh 1 - d
    int res = 0;

    // The meshes hold sphere positions in vertices and one weight per polygon; the
    // positions are the matching surface positions. A vertex whose cell has no
    // triangle of the other mesh, or a triangle edge joining antipodal sphere
    // positions, is fatal.
    void set(const SphericalGeometry::Mesh<double>& mesh0, const std::vector<Point3D<double>>& positions0,
             const SphericalGeometry::Mesh<double>& mesh1, const std::vector<Point3D<double>>& positions1, int res);

    // Locates every query point on the triangles filed in the cell lists, in parallel.
    // Returns -1, or the first query whose cell is empty (then map is incomplete).
    // tests, when given, receives the number of point-triangle tests made.
    static long long Search(const std::vector<Point3D<double>>& queries, const std::vector<Point3D<double>>& positions,
                            const std::vector<TriangleIndex>& triangles, const CellLists& lists, int res,
                            std::vector<BarycentricPoint>& map, long long* tests = nullptr);
};

// Writes one line " %d %f %f %f" per entry (each weight rounded to single precision
// first). A file that cannot be opened or written is fatal.
void WriteCorrespondenceFile(const char* fileName, const std::vector<BarycentricPoint>& list);

// Writes list i to file i, all of them or none: each is written beside its name and all
// are put in place only once every one is complete; a failure is fatal and leaves the
// names as they were. The one window left: a rename that fails after an earlier one has
// replaced an existing file (a rename within a folder, so hardly ever) leaves that file
// replaced; an earlier file that was new is removed again.
void WriteCorrespondenceFiles(const std::vector<const char*>& names,
                              const std::vector<const std::vector<BarycentricPoint>*>& lists);
