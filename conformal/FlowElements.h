// Per-triangle matrices of the conformal flow and their assembly into global
// row-wise sparse matrices (one row per vertex, columns merged and sorted).
#pragma once

#include <cstddef>
#include <vector>

#include "shared/Geometry.h"
#include "shared/SparseMatrix.h"
#include "shared/SquareMatrix.h"

// A 3x3 element function of a triangle's corners, entry (j, k) for corners j, k.
typedef SquareMatrix<double, 3> (*ElementFunction)(const Point3D<double>&, const Point3D<double>&,
                                                   const Point3D<double>&);

// Half the length of (P1 - P0) x (P2 - P0).
double TriangleArea(const Point3D<double>& p0, const Point3D<double>& p1, const Point3D<double>& p2);

// Linear finite-element mass matrix: A/6 on the diagonal, A/12 off it.
SquareMatrix<double, 3> TriangleMassMatrix(const Point3D<double>& p0, const Point3D<double>& p1,
                                           const Point3D<double>& p2);

// Four times the cotangent stiffness: off-diagonal (i, j) = -((Pi - Pk).(Pj - Pk)) / A = -2 cot(angle at Pk),
// rows summing to zero. Not finite for a triangle of area 0.
SquareMatrix<double, 3> TriangleStiffnessMatrix(const Point3D<double>& p0, const Point3D<double>& p1,
                                                const Point3D<double>& p2);

// First fundamental form in the edge basis e1 = P1 - P0, e2 = P2 - P0.
SquareMatrix<double, 2> TriangleMetricTensor(const Point3D<double>& p0, const Point3D<double>& p1,
                                             const Point3D<double>& p2);

// Number of per-thread triplet buckets of an assembly: the runtime's maximum thread
// count, but never more than the processor count (nothing more can run at once) and at least 1.
int AssemblyBucketCount();

// Assembles elementFunction over the triangles (the first three indices of every polygon) into a
// matrix of vertices.size() rows. Triplets are counted, rows sized once, filled in triangle order,
// repeated columns summed in fill order (starting from 0, in order of first appearance) and every
// row sorted by column. The pattern depends on the triangles only; zero sums stay in it.
// Every index must lie in [0, vertices.size()).
SparseMatrix<double, int> AssembleElementMatrix(const std::vector<Point3D<double>>& vertices,
                                                const std::vector<std::vector<int>>& polygons,
                                                ElementFunction elementFunction);

// Where each of the nine entries (j, k) of every triangle's element matrix lands in the rows of a
// matrix assembled over the same triangles: slot 9 t + 3 j + k holds the position of column
// polygon[k] within row polygon[j]. Adding element values into these slots in triangle order
// reproduces the assembly's sums bit for bit (the same terms in the same order, starting from 0),
// without triplets, merging or sorting.
class ElementScatter
{
  public:
    ElementScatter() = default;
    ElementScatter(const SparseMatrix<double, int>& pattern, const std::vector<std::vector<int>>& polygons);

    // Sets every value of `matrix` (which has the pattern given at construction) to the assembly of
    // elementFunction at the given positions.
    void Assemble(const std::vector<Point3D<double>>& vertices, const std::vector<std::vector<int>>& polygons,
                  ElementFunction elementFunction, SparseMatrix<double, int>& matrix) const;

    // The mass matrix, with TriangleMassMatrix inlined.
    void AssembleMass(const std::vector<Point3D<double>>& vertices, const std::vector<std::vector<int>>& polygons,
                      SparseMatrix<double, int>& matrix) const;

    const std::vector<int>& Slots() const { return slots; }

  private:
    std::vector<int> slots;
};
