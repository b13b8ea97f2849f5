/*
 * Evolves a triangle surface by implicit smoothing steps and measures how round it has become and
 * how much it distorts the starting shape. The constructor rejects unusable input, writes a
 * normalised copy into the caller's mesh and fixes what later steps compare with or reuse: the
 * stiffness, the inverse metrics and the triangle weights. A step rebuilds the mass matrix from
 * the current positions, combines it with the fixed stiffness, refactorises and solves for new
 * positions. The mass, stiffness and system matrices share one sparsity pattern, so they are
 * combined entry by entry. The statistics read the state left by the last step.
 */
#include "conformal/CMCFEvolver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
bool Finite(const Point3D<double>& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Ends the process with status 1. Callers depend on it not returning: the code after a failed
// check assumes that the check passed.
[[noreturn]] void Fatal(const char* where, const std::string& what)
{
    std::fprintf(stderr, "[ERROR] %s: %s\n", where, what.c_str());
    std::exit(1);
}
}  // namespace

// Returns the first problem found. The order matters: coordinates are checked before areas are
// computed from them, and a triangle's indices are checked before they are used to look up
// vertices.
std::string CMCFEvolver::CheckMesh(const std::vector<Point3D<double>>& vertices,
                                   const std::vector<TriangleIndex>& triangles)
{
    char buffer[256];
    if (vertices.empty() || triangles.empty()) return "the mesh has no triangles";
    for (size_t i = 0; i < vertices.size(); i++)
        if (!Finite(vertices[i]))
        {
            std::snprintf(buffer, sizeof buffer, "vertex %zu has a coordinate that is not finite", i);
            return buffer;
        }
    std::vector<char> used(vertices.size(), 0);
    double total = 0;
    for (size_t t = 0; t < triangles.size(); t++)
    {
        const TriangleIndex& tri = triangles[t];
        for (int j = 0; j < 3; j++)
            if (tri[j] < 0 || (size_t)tri[j] >= vertices.size())
            {
                std::snprintf(buffer, sizeof buffer, "triangle %zu refers to vertex %d, outside [0, %zu)", t, tri[j],
                              vertices.size());
                return buffer;
            }
        // Such a triangle would have no area either; testing for it first gives the more specific
        // message.
        if (tri[0] == tri[1] || tri[1] == tri[2] || tri[2] == tri[0])
        {
            std::snprintf(buffer, sizeof buffer, "triangle %zu (%d %d %d) repeats a vertex", t, tri[0], tri[1], tri[2]);
            return buffer;
        }
        const Point3D<double>&p0 = vertices[tri[0]], &p1 = vertices[tri[1]], &p2 = vertices[tri[2]];
        const double area = TriangleArea(p0, p1, p2);
        bool finiteStiffness = true;
        // The element stiffness is tried only on a positive area. A sliver can pass the area test
        // and still give entries that overflow.
        if (area > 0)
        {
            const SquareMatrix<double, 3> s = TriangleStiffnessMatrix(p0, p1, p2);
            for (int i = 0; i < 9; i++) finiteStiffness = finiteStiffness && std::isfinite(s.entries[i]);
        }
        // The negated comparison also catches a NaN area, which a plain test for area <= 0 would
        // let through. A NaN is then reported as too thin, since it does not equal 0.
        if (!(area > 0) || !std::isfinite(area) || !finiteStiffness)
        {
            std::snprintf(buffer, sizeof buffer, "triangle %zu (%d %d %d) %s", t, tri[0], tri[1], tri[2],
                          area == 0 ? "has zero area" : "is too thin for its cotangent weights to be finite");
            return buffer;
        }
        total += area;
        used[tri[0]] = used[tri[1]] = used[tri[2]] = 1;
    }
    // No element contributes to the matrix row of an unused vertex, so nothing would determine its
    // new position.
    for (size_t i = 0; i < vertices.size(); i++)
        if (!used[i])
        {
            std::snprintf(buffer, sizeof buffer, "vertex %zu lies in no triangle", i);
            return buffer;
        }
    // Areas that are finite one by one can still overflow when summed.
    if (!(total > 0) || !std::isfinite(total)) return "the total area is zero or not finite";
    return "";
}

CMCFEvolver::CMCFEvolver(const std::vector<Point3D<double>>& vertices, const std::vector<TriangleIndex>& triangles,
                         SphericalGeometry::Mesh<double>* mesh, const CMCFParameters& parameters)
    : mesh(mesh), parameters(parameters), solver(nullptr)
{
    const std::string problem = CheckMesh(vertices, triangles);
    if (!problem.empty()) Fatal("CMCFEvolver::CMCFEvolver", "Cannot flow this mesh: " + problem);
    if (!(parameters.stepSize >= 0) || !std::isfinite(parameters.stepSize))
        Fatal("CMCFEvolver::CMCFEvolver", "The step size must be finite and not negative");

    // The caller's mesh is overwritten here, and from now on its vertices are the state of the
    // flow.
    mesh->vertices = vertices;
    mesh->polygons.resize(triangles.size());
    for (size_t t = 0; t < triangles.size(); t++)
        mesh->polygons[t] = std::vector<int>{triangles[t][0], triangles[t][1], triangles[t][2]};

    // Must come before the stiffness, the metrics and the triangle weights below, which all
    // describe the centred, unit-area surface and stay fixed while the positions move.
    Normalize();

    stiffnessMatrix = AssembleMatrix(TriangleStiffnessMatrix);
    // Normalisation can push a sliver of an extreme input below what the element formulas survive.
    for (size_t r = 0; r < stiffnessMatrix.rowCount; r++)
        for (size_t i = 0; i < stiffnessMatrix.entryCounts[r]; i++)
            if (!std::isfinite(stiffnessMatrix.rowEntries[r][i].value))
                Fatal("CMCFEvolver::CMCFEvolver", "Cannot flow this mesh: the stiffness matrix is not finite");
    // A copy has the same rows and entry order as the stiffness, which UpdateSystem relies on. Its
    // values are still those of the stiffness alone; Factorize passes the real system to the
    // solver before each solve of a Step.
    systemMatrix = stiffnessMatrix.Copy();
    scatter = ElementScatter(stiffnessMatrix, mesh->polygons);
    solver = new EigenSolverCholeskyLLt<double>(systemMatrix);

    const size_t n = mesh->vertices.size(), m = triangles.size();
    rhsVertices.assign(n, Point3D<double>());
    previousVertices.assign(n, Point3D<double>());
    rhsCoordinate.assign(n, 0.0);
    solutionCoordinate.assign(n, 0.0);
    inverseMetrics.assign(m, SquareMatrix<double, 2>());
    triangleWeights.assign(m, 0.0);

    double sum = 0;
    for (size_t t = 0; t < m; t++)
    {
        const std::vector<int>& p = mesh->polygons[t];
        const Point3D<double>&p0 = mesh->vertices[p[0]], &p1 = mesh->vertices[p[1]], &p2 = mesh->vertices[p[2]];
        const double area = TriangleArea(p0, p1, p2);
        triangleWeights[t] = area;
        // Smaller triangles keep the zero matrix assigned above, and GetQuasiConformalRatio then
        // skips them because the determinant of their product is 0.
        if (area > 1e-15)
        {
            const SquareMatrix<double, 2> g = TriangleMetricTensor(p0, p1, p2);
            const double det = g(0, 0) * g(1, 1) - g(0, 1) * g(1, 0);
            // Inverse of a 2 by 2 matrix: swap the diagonal, negate the off-diagonal entries and
            // divide by the determinant.
            const double q = 1.0 / det;
            SquareMatrix<double, 2> inverse;
            inverse(0, 0) = q * g(1, 1);
            inverse(0, 1) = -q * g(0, 1);
            inverse(1, 0) = -q * g(1, 0);
            inverse(1, 1) = q * g(0, 0);
            inverseMetrics[t] = inverse;
        }
        sum += area;
    }
    for (double& w : triangleWeights) w /= sum;

    // The centring weights come from the input as given, not the normalised copy.
    mesh->SetAreaWeights(vertices);
    // Scales the weights to sum to 1.
    double weightSum = 0;
    for (double w : mesh->weights) weightSum += w;
    for (double& w : mesh->weights) w /= weightSum;
}

// The mesh belongs to the caller and is left alone.
CMCFEvolver::~CMCFEvolver() { delete solver; }

SparseMatrix<double, int> CMCFEvolver::AssembleMatrix(ElementFunction elementFunction) const
{
    return AssembleElementMatrix(mesh->vertices, mesh->polygons, elementFunction);
}

// Moves the area-weighted centroid to the origin and scales the total area to 1. Area grows with
// the square of length, hence the square root: a total area of 4 gives a scale of 0.5, and 4 *
// 0.25 = 1.
void CMCFEvolver::Normalize()
{
    const std::vector<Point3D<double>>& x = mesh->vertices;
    double total = 0;
    Point3D<double> c;
    for (const std::vector<int>& p : mesh->polygons)
    {
        const double area = TriangleArea(x[p[0]], x[p[1]], x[p[2]]);
        total += area;
        c += ((x[p[0]] + x[p[1]] + x[p[2]]) / 3.0) * area;
    }
    c /= total;
    if (mesh->vertices.empty()) return;
    const double scale = 1.0 / std::sqrt(total);
    for (Point3D<double>& v : mesh->vertices) v = (v - c) * scale;
}

void CMCFEvolver::AssembleMassMatrix()
{
    // True on the first call, when the mass matrix has no rows yet. The copy supplies the pattern;
    // later calls refill the same entries without allocating.
    if (massMatrix.rowCount != stiffnessMatrix.rowCount) massMatrix = stiffnessMatrix.Copy();
    scatter.AssembleMass(mesh->vertices, mesh->polygons, massMatrix);
}

// Needs the mass matrix of the current positions, so it runs after AssembleMassMatrix and before
// SolveCoordinates moves the vertices.
void CMCFEvolver::UpdateSystem()
{
    const std::vector<Point3D<double>>& x = mesh->vertices;
    const double h = parameters.stepSize;
    for (size_t i = 0; i < massMatrix.rowCount; i++)
    {
        Point3D<double> sum;
        const MatrixEntry<double, int>* row = massMatrix.rowEntries[i];
        for (size_t k = 0; k < massMatrix.entryCounts[i]; k++) sum += x[row[k].index] * row[k].value;
        rhsVertices[i] = sum;
    }
    // Entry k of a row means the same column in all three matrices. With a step size of 0.1, a
    // stiffness entry of 4 and a mass entry of 0.5 give 0.9; with a step size of 0 the system is
    // the mass matrix and the solution is the old positions.
    for (size_t r = 0; r < systemMatrix.rowCount; r++)
    {
        MatrixEntry<double, int>* a = systemMatrix.rowEntries[r];
        const MatrixEntry<double, int>* s = stiffnessMatrix.rowEntries[r];
        const MatrixEntry<double, int>* m = massMatrix.rowEntries[r];
        for (size_t k = 0; k < systemMatrix.entryCounts[r]; k++) a[k].value = s[k].value * h + m[k].value;
    }
}

void CMCFEvolver::Factorize() { solver->update(systemMatrix); }

// Overwriting one coordinate before solving the next is harmless, because the right-hand sides for
// all three were stored by UpdateSystem. The old positions are kept for GetStatistics.
void CMCFEvolver::SolveCoordinates()
{
    std::vector<Point3D<double>>& x = mesh->vertices;
    const size_t n = x.size();
    for (int c = 0; c < 3; c++)
    {
        for (size_t i = 0; i < n; i++)
        {
            rhsCoordinate[i] = rhsVertices[i][c];
            previousVertices[i][c] = x[i][c];
            solutionCoordinate[i] = x[i][c];
        }
        solver->solve(rhsCoordinate.data(), solutionCoordinate.data());
        for (size_t i = 0; i < n; i++)
        {
            if (!std::isfinite(solutionCoordinate[i]))
                Fatal("CMCFEvolver::Step", "The solution is not finite (the surface has degenerated)");
            x[i][c] = solutionCoordinate[i];
        }
    }
}

// Each phase uses the result of the one before. Normalize moves the vertices but leaves
// previousVertices and the mass matrix as they were, so those two still belong together
// afterwards.
void CMCFEvolver::Step()
{
    AssembleMassMatrix();
    UpdateSystem();
    Factorize();
    SolveCoordinates();
    Normalize();
}

// The displacement is measured after Normalize, so it includes the re-centring and rescaling.
// Before the first Step the mass matrix has no rows and delta is 0 / 0, a NaN; the other two
// values are already usable.
CMCFStatistics CMCFEvolver::GetStatistics() const
{
    CMCFStatistics stats;
    const std::vector<Point3D<double>>& x = mesh->vertices;
    const std::vector<Point3D<double>>& p = previousVertices;
    double num = 0, den = 0;
    for (size_t i = 0; i < massMatrix.rowCount; i++)
    {
        const MatrixEntry<double, int>* row = massMatrix.rowEntries[i];
        for (size_t k = 0; k < massMatrix.entryCounts[i]; k++)
        {
            const int j = row[k].index;
            const double m = row[k].value;
            num += m * Point3D<double>::Dot(p[j] - x[j], p[i] - x[i]);
            den += m * Point3D<double>::Dot(p[i], p[j]);
        }
    }
    stats.delta = std::sqrt(num / den);
    stats.quasiConformalRatio = GetQuasiConformalRatio();
    stats.radialDeviation = GetRadialDeviation();
    return stats;
}

// The product of the current metric and the inverse initial one has the squared singular values of
// the triangle's map as eigenvalues, found as h + r and h - r from trace and determinant. A
// stretch by 2 in one direction gives eigenvalues 4 and 1: h = 2.5, det = 4, r = 1.5, and the
// ratio is sqrt(4 / 1) = 2.
double CMCFEvolver::GetQuasiConformalRatio() const
{
    const std::vector<Point3D<double>>& x = mesh->vertices;
    double sum = 0, weight = 0;
    for (size_t t = 0; t < mesh->polygons.size(); t++)
    {
        const std::vector<int>& poly = mesh->polygons[t];
        const SquareMatrix<double, 2> p = TriangleMetricTensor(x[poly[0]], x[poly[1]], x[poly[2]]) * inverseMetrics[t];
        const double det = p(0, 0) * p(1, 1) - p(1, 0) * p(0, 1);
        // Skipped triangles add to neither sum, so the mean covers just the ones measured.
        if (0.25 * det <= 1e-30) continue;
        const double h = (p(0, 0) + p(1, 1)) / 2;
        // For a conformal triangle the two eigenvalues coincide and rounding can make the
        // difference negative; r is then 0 and the ratio 1.
        const double r = h * h - det > 0 ? std::sqrt(h * h - det) : 0.0;
        if (h - r <= 0) continue;
        sum += triangleWeights[t] * std::sqrt((h + r) / (h - r));
        weight += triangleWeights[t];
    }
    return sum / weight;
}

double CMCFEvolver::GetRadialDeviation() const
{
    const std::vector<Point3D<double>>& x = mesh->vertices;
    std::vector<double> w(x.size(), 0.0);
    double total = 0;
    for (const std::vector<int>& p : mesh->polygons)
    {
        const double area = TriangleArea(x[p[0]], x[p[1]], x[p[2]]);
        // Each corner takes a third of the triangle's area, so the vertex weights sum to the total
        // area.
        for (int j = 0; j < 3; j++) w[p[j]] += area / 3;
        total += area;
    }
    Point3D<double> c;
    for (size_t i = 0; i < x.size(); i++) c += x[i] * w[i];
    c /= total;
    double mean = 0, square = 0;
    for (size_t i = 0; i < x.size(); i++)
    {
        const double d = Point3D<double>::Length(x[i] - c);
        mean += w[i] * d;
        square += w[i] * d * d;
    }
    mean /= total;
    // Mean of the squares minus square of the mean. Distances 1 and 3 with equal weights give 5 -
    // 4 = 1, and the result is 1 / 2 = 0.5.
    const double variance = square / total - mean * mean;
    // Rounding can make the variance of a perfect sphere slightly negative.
    return std::sqrt(std::max(0.0, variance)) / mean;
}
