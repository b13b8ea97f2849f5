// Linear finite elements on triangles that carry a metric: every triangle is the
// reference right triangle (0,0), (1,0), (0,1) with the pulled-back inner product of
// the surface, so all element quantities are functions of one 2x2 tensor. The mesh
// classes assemble the vertex mass, edge mass, derivative and stiffness matrices.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shared/Geometry.h"
#include "shared/SparseMatrix.h"
#include "shared/SquareMatrix.h"

namespace FEM
{
// A vector or point of the reference plane.
struct Vector2
{
    double x, y;
};

// Static tables and pure functions of the metric; edge j is opposite corner j and runs
// from corner (j+1) mod 3 to corner (j+2) mod 3.
class RightTriangle
{
  public:
    typedef SquareMatrix<double, 2> Metric;

    static const Vector2 ReferenceVertices[3];
    static const Vector2 EdgeVectors[3];  // end corner minus start corner of edge j
    static const Vector2 EdgeCenters[3];  // midpoint of edge j

    // g00 = e1.e1, g11 = e2.e2 and the mean of both off-diagonal products in g01 and g10.
    // With warn, a determinant of exactly 0 is reported with the two edge vectors.
    static Metric GetMetric(const Point3D<double>& p0, const Point3D<double>& p1, const Point3D<double>& p2,
                            bool warn);

    static double Determinant(const Metric& g) { return g(0, 0) * g(1, 1) - g(0, 1) * g(1, 0); }
    static double Area(const Metric& g);
    static double Dot(const Metric& g, const Vector2& u, const Vector2& v)
    {
        return (u.x * g(0, 0) + u.y * g(0, 1)) * v.x + (u.x * g(1, 0) + u.y * g(1, 1)) * v.y;
    }

    static SquareMatrix<double, 3> GetMassMatrix(const Metric& g);
    static double GetLumpedMass(const Metric& g);  // a third of the area, for each corner
    static Vector2 QuarterTurn(const Metric& g, const Vector2& v);
    static Vector2 GetCircumcenter(const Metric& g);
    static Point3D<double> GetEdgeDualWeights(const Metric& g);
    // Half the cotangent of the angle opposite each edge.
    static Point3D<double> GetLumpedEdgeMasses(const Metric& g, const Point3D<double>& dualWeights);
};

// The distinct edges of a triangle list, numbered by first appearance. Reference 3t + j
// (edge j of triangle t) is e + 1 at the edge's first occurrence and ~e = -(e + 1) later.
class EdgeTable
{
  public:
    size_t edgeCount = 0;
    std::vector<int> triangleEdges;

    EdgeTable(const TriangleIndex* triangles, size_t triangleCount);

    static int Edge(int reference) { return reference > 0 ? reference - 1 : ~reference; }
};

class MetricMesh
{
  public:
    const TriangleIndex* triangles;  // not owned
    size_t triangleCount;
    std::vector<RightTriangle::Metric> metrics;
    size_t vertexCount;  // largest corner index plus one
    EdgeTable edges;

    // Every metric starts as the identity.
    MetricMesh(const TriangleIndex* triangles, size_t triangleCount);
    MetricMesh(const MetricMesh&) = delete;
    MetricMesh& operator=(const MetricMesh&) = delete;

    void SetMetricFromPositions(const Point3D<double>* positions, bool warn);
    // Scales every metric so that the total area becomes `area`.
    void ScaleToArea(double area);

    SparseMatrix<double, int> GetMassMatrix(bool lump) const;
    SparseMatrix<double, int> GetEdgeMassMatrix() const;
    // Row e holds -1 at the edge's smaller vertex index and +1 at its larger, whatever the
    // orientation of the triangles at the edge.
    SparseMatrix<double, int> GetDerivativeMatrix() const;
    // d^T M1 d, the cotangent Laplacian.
    SparseMatrix<double, int> GetStiffnessMatrix() const;
};

// Why the finite elements cannot be built on a mesh, or "" when they can: no triangles, a
// corner outside the positions or at a position that is not finite, a repeated corner, a
// triangle of zero area, too large for a finite area or too thin for finite cotangent weights,
// or a vertex below the largest corner that no triangle uses (its empty rows would make the
// matrices singular). Vertices above the largest corner take no part and are allowed.
std::string CheckMesh(const std::vector<Point3D<double>>& positions, const std::vector<TriangleIndex>& triangles);

// Sorts every row by column, sums repeated columns, and swaps the diagonal entry (if any)
// to position 0. Ties of equal columns are ordered by their values' bits so that the sums
// come out the same from run to run, whatever order the threads wrote them in.
void SortRowsDiagonalFirst(SparseMatrix<double, int>& matrix);
}  // namespace FEM
