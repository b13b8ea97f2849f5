// Conformalized mean curvature flow towards the sphere. Every Step solves, per
// coordinate, the backward-Euler system (M(x) + h S) x' = M(x) x with the mass
// matrix M at the current positions and the stiffness S of the input surface,
// then re-centres the surface and scales it to unit area.
#pragma once

#include <string>
#include <vector>

#include "conformal/FlowElements.h"
#include "shared/EigenSolverCholeskyLLt.h"
#include "shared/Geometry.h"
#include "shared/SparseMatrix.h"
#include "shared/SphericalGeometry.h"
#include "shared/SquareMatrix.h"

struct CMCFParameters
{
    double stepSize = 0.1;
};

struct CMCFStatistics
{
    double delta;                // mass-norm of the last step's displacement over that of the positions before it
    double quasiConformalRatio;  // area-weighted mean ratio of singular values, 1 for a conformal map
    double radialDeviation;      // deviation of the distances from the centroid over their mean, 0 on a sphere
};

class CMCFEvolver
{
  public:
    SphericalGeometry::Mesh<double>* mesh;  // not owned; its vertices are the evolving positions
    CMCFParameters parameters;

    SparseMatrix<double, int> massMatrix;       // M at the positions before the last Step; empty before the first
    SparseMatrix<double, int> stiffnessMatrix;  // S of the normalised input
    SparseMatrix<double, int> systemMatrix;     // M + h S, on the pattern of S
    std::vector<Point3D<double>> rhsVertices;   // M x
    std::vector<Point3D<double>> previousVertices;
    std::vector<double> rhsCoordinate;
    std::vector<double> solutionCoordinate;
    EigenSolverCholeskyLLt<double>* solver;
    std::vector<SquareMatrix<double, 2>> inverseMetrics;  // of the normalised input; zero for tiny triangles
    std::vector<double> triangleWeights;                  // normalised-input areas over their sum

    // Why the flow cannot run on this mesh (a non-finite coordinate, an index outside the vertex
    // list, a triangle with a repeated vertex or of zero area, a vertex in no triangle, no
    // triangles at all), or the empty string when it can. Any of these would make the matrices
    // singular or non-finite and the result meaningless.
    static std::string CheckMesh(const std::vector<Point3D<double>>& vertices,
                                 const std::vector<TriangleIndex>& triangles);

    // Copies the input into the mesh, normalises it, builds S and analyses the pattern of the
    // system. Refuses (message and exit status 1) a mesh that CheckMesh rejects.
    CMCFEvolver(const std::vector<Point3D<double>>& vertices, const std::vector<TriangleIndex>& triangles,
                SphericalGeometry::Mesh<double>* mesh, const CMCFParameters& parameters);
    ~CMCFEvolver();
    CMCFEvolver(const CMCFEvolver&) = delete;
    CMCFEvolver& operator=(const CMCFEvolver&) = delete;

    // One flow step: the four phases below, then Normalize.
    void Step();
    CMCFStatistics GetStatistics() const;

    // The phases of a Step (public so that a benchmark can time them one by one).
    void AssembleMassMatrix();  // M at the current positions
    void UpdateSystem();        // rhs = M x, A = h S + M
    void Factorize();           // numeric factorisation of A
    void SolveCoordinates();    // three solves sharing the factor

    // Assembles an element function over the flow's triangles at the current positions.
    SparseMatrix<double, int> AssembleMatrix(ElementFunction elementFunction) const;
    void Normalize();
    double GetQuasiConformalRatio() const;
    double GetRadialDeviation() const;

  private:
    // Slots of every triangle's nine element entries in the common pattern, so that the mass matrix
    // of each Step is accumulated in place, bit for bit as AssembleMatrix would produce it.
    ElementScatter scatter;
};
