// Authalic evolution: triangulation, velocity from the smoothed log density,
// advection with Heun's method on the sphere, and the evolution step.
#include "authalic/AuthalicEvolver.h"

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "authalic/Rasterizer.h"
#include "shared/PolygonTriangulator.h"

// Every polygon's triangles are written at the position given by a prefix sum of
// the triangle counts, so the runs always stand in polygon order (the order a
// single thread gives) whatever the thread count, and no thread waits for a lock.
// Triangles are their own triangulation; larger polygons use a triangulator and a
// corner list private to the thread, reused from polygon to polygon.
std::vector<TriangleIndex> TriangulatePolygons(const std::vector<Point3D<double>>& positions,
                                               const std::vector<std::vector<int>>& polygons)
{
    const size_t count = polygons.size();
    std::vector<size_t> offsets(count + 1, 0);
    for (size_t f = 0; f < count; f++)
        offsets[f + 1] = offsets[f] + (polygons[f].size() >= 3 ? polygons[f].size() - 2 : 0);
    std::vector<TriangleIndex> triangles(offsets[count]);

#pragma omp parallel
    {
        PolygonTriangulator triangulator;
        std::vector<Point3D<double>> corners;
        std::vector<TriangleIndex> local;
#pragma omp for schedule(static)
        for (long long f = 0; f < (long long)count; f++)
        {
            const std::vector<int>& polygon = polygons[(size_t)f];
            TriangleIndex* out = triangles.data() + offsets[(size_t)f];
            if (polygon.size() < 3) continue;
            if (polygon.size() == 3)
            {
                *out = TriangleIndex(polygon[0], polygon[1], polygon[2]);
                continue;
            }
            corners.resize(polygon.size());
            for (size_t k = 0; k < polygon.size(); k++) corners[k] = positions[polygon[k]];
            triangulator.Triangulate(corners, local);
            for (const TriangleIndex& t : local) *out++ = TriangleIndex(polygon[t[0]], polygon[t[1]], polygon[t[2]]);
        }
    }
    return triangles;
}

Point3D<double> ExponentialMap(const Point3D<double>& p, const Point3D<double>& v)
{
    const Point3D<double> w = v - p * Point3D<double>::Dot(v, p);
    const double a = Point3D<double>::Length(w);
    if (a != 0) return p * std::cos(a) + (w / a) * std::sin(a);
    return p;
}

bool GeodesicFrames(const Point3D<double>& p, const Point3D<double>& v, GeodesicFrame& atP, GeodesicFrame& atQ)
{
    const Point3D<double> w = v - p * Point3D<double>::Dot(v, p);
    const double a = Point3D<double>::Length(w);
    if (a == 0) return false;
    const Point3D<double> t = w / a;
    atP.position = p;
    atP.tangent = t;
    atP.binormal = Point3D<double>::CrossProduct(p, t);
    const double c = std::cos(a), s = std::sin(a);
    atQ.position = p * c + t * s;
    atQ.tangent = t * c - p * s;
    atQ.binormal = Point3D<double>::CrossProduct(atQ.position, atQ.tangent);
    return true;
}

// Below these grid sizes the per-cell loops of the velocity update cost less than
// waking the thread team (on a busy machine a parallel region can cost
// milliseconds), so they run on the calling thread: the logarithm from res 512, the
// negation of the gradients from res 1024. Each cell is computed on its own, so the
// results do not depend on where the loops run.
static constexpr long long kParallelLogCells = 512LL * 512;
static constexpr long long kParallelNegatedCells = 1024LL * 1024;

// The grid and the coefficients are the evolver's large arrays; without them
// nothing can go on (an empty grid would be indexed by the sampling later).
static void AllocationFailed(const char* what, int res)
{
    std::fprintf(stderr, "[ERROR] Failed to allocate the %s for grid resolution %d\n", what, res);
    std::exit(1);
}

std::string AuthalicEvolver::CheckInput(const SphericalGeometry::Mesh<double>& mesh,
                                        const std::vector<Point3D<double>>& surfacePositions)
{
    char message[256];
    if (mesh.vertices.empty()) return "it has no vertices";
    if (mesh.polygons.empty()) return "it has no polygons";
    if (surfacePositions.size() != mesh.vertices.size())
    {
        std::snprintf(message, sizeof(message), "%zu surface positions for %zu vertices", surfacePositions.size(),
                      mesh.vertices.size());
        return message;
    }
    if (mesh.weights.size() != mesh.polygons.size())
    {
        std::snprintf(message, sizeof(message), "%zu polygon weights for %zu polygons", mesh.weights.size(),
                      mesh.polygons.size());
        return message;
    }
    // Every sphere position must give a direction; the input's own scale does not matter.
    for (size_t v = 0; v < mesh.vertices.size(); v++)
    {
        const Point3D<double>& p = mesh.vertices[v];
        const double length = Point3D<double>::Length(p);
        const char* fault = !SphericalGeometry::IsFinite(p) ? "is not finite"
                            : !(length > 0)                ? "has zero length"
                            : !std::isfinite(length)       ? "is too long to scale to unit length"
                                                           : nullptr;
        if (fault)
        {
            std::snprintf(message, sizeof(message), "the sphere position of vertex %zu %s: (%g, %g, %g)", v, fault, p[0],
                          p[1], p[2]);
            return message;
        }
    }
    const long long vertexCount = (long long)mesh.vertices.size();
    for (size_t f = 0; f < mesh.polygons.size(); f++)
    {
        const std::vector<int>& polygon = mesh.polygons[f];
        if (polygon.size() < 3)
        {
            std::snprintf(message, sizeof(message), "polygon %zu has %zu corners (at least 3 are needed)", f,
                          polygon.size());
            return message;
        }
        for (int v : polygon)
            if (v < 0 || v >= vertexCount)
            {
                std::snprintf(message, sizeof(message), "polygon %zu has the vertex index %d, outside [0, %lld)", f, v,
                              vertexCount);
                return message;
            }
    }
    double area = 0;
    for (const std::vector<int>& polygon : mesh.polygons)
    {
        Point3D<double> s;
        for (size_t k = 0; k < polygon.size(); k++)
            s += Point3D<double>::CrossProduct(surfacePositions[polygon[k]],
                                               surfacePositions[polygon[(k + 1) % polygon.size()]]);
        area += 0.5 * Point3D<double>::Length(s);
    }
    if (!(area > 0) || !std::isfinite(area))
    {
        std::snprintf(message, sizeof(message), "its surface area is %g (a positive, finite area is needed)", area);
        return message;
    }
    return std::string();
}

bool ReadEvolutionInput(const char* fileName, SphericalGeometry::Mesh<double>& mesh,
                        std::vector<Point3D<double>>& surfacePositions, std::vector<Point3D<double>>& colours)
{
    const bool hasColours = mesh.Read(fileName, surfacePositions, colours);
    const std::string problem = AuthalicEvolver::CheckInput(mesh, surfacePositions);
    if (!problem.empty())
    {
        std::fprintf(stderr, "[ERROR] No usable spherical mesh in %s: %s\n", fileName, problem.c_str());
        std::exit(1);
    }
    for (Point3D<double>& p : mesh.vertices) p /= Point3D<double>::Length(p);
    return hasColours;
}

AuthalicEvolver::AuthalicEvolver(SphericalGeometry::Mesh<double>& mesh, std::vector<Point3D<double>>& surfacePositions,
                                 const EvolutionParameters& parameters)
    : mesh(&mesh), surfacePositions(&surfacePositions), parameters(parameters)
{
    const std::string problem = CheckInput(mesh, surfacePositions);
    if (!problem.empty())
    {
        std::fprintf(stderr, "[ERROR] Cannot evolve the spherical mesh: %s\n", problem.c_str());
        std::exit(1);
    }
    triangles = TriangulatePolygons(surfacePositions, mesh.polygons);
    double area = 0;
    for (const TriangleIndex& t : triangles)
    {
        const Point3D<double>& a = surfacePositions[t[0]];
        const Point3D<double>& b = surfacePositions[t[1]];
        const Point3D<double>& c = surfacePositions[t[2]];
        area += 0.5 * Point3D<double>::Length(Point3D<double>::CrossProduct(b - a, c - a));
    }
    if (!(area > 0) || !std::isfinite(area))
    {
        std::fprintf(stderr, "[ERROR] Cannot evolve the spherical mesh: its triangulated surface area is %g\n", area);
        std::exit(1);
    }
    scale = std::sqrt(12.566370614359172 / area);

    const int res = parameters.res;
    if (!sht_supported_resolution(res))
    {
        std::fprintf(stderr, "[ERROR] The spherical grid resolution must be a power of two from 8 to 2048: %d\n", res);
        std::exit(1);
    }
    if (!densityGrid.Resize(res)) AllocationFailed("density grid", res);
    try
    {
        velocity.res = (size_t)densityGrid.res;
        velocity.values.assign(GridVertexCount((size_t)densityGrid.res), Point3D<double>());
        logDensity.res = (size_t)densityGrid.res;
        logDensity.values.assign(GridVertexCount((size_t)densityGrid.res), 0.0);
        // Room for the first update's gradients, so that it cannot fail there.
        cellGradients.reserve((size_t)res * (size_t)res);
    }
    catch (const std::bad_alloc&)
    {
        AllocationFailed("grid vertex fields", res);
    }
    legendreTables.Resize(res / 2);
    if (!coefficients.Resize(res)) AllocationFailed("harmonic coefficients", res);
    UpdateVelocity();
}

void AuthalicEvolver::Step()
{
    Advect();
    MoebiusCentering centering;
    centering.mesh = mesh;
    centering.parameter = parameters.useGSS ? 1e-6 : 2.0;
    centering.gaussNewton = true;
    centering.type = parameters.useGSS ? 1 : 2;
    for (int i = 0; i < parameters.cIters; i++) centering.Iterate();
    UpdateVelocity();
}

void AuthalicEvolver::Advect()
{
    std::vector<Point3D<double>>& vertices = mesh->vertices;
    const int subSteps = parameters.subSteps;
    const double stepSize = parameters.stepSize;
    const long long count = (long long)vertices.size();
#pragma omp parallel for schedule(static)
    for (long long v = 0; v < count; v++)
    {
        Point3D<double> p = vertices[(size_t)v];
        for (int s = 0; s < subSteps; s++)
        {
            Point3D<double> u = (SampleVelocity(p) * stepSize) / (double)subSteps;
            GeodesicFrame F, F2;
            if (GeodesicFrames(p, u, F, F2))
            {
                const Point3D<double> u2 = (SampleVelocity(F2.position) * stepSize) / (double)subSteps;
                const double alpha = Point3D<double>::Dot(u2, F2.tangent);
                const double beta = Point3D<double>::Dot(u2, F2.binormal);
                u = ((F.tangent * alpha + F.binormal * beta) + u) * 0.5;
            }
            p = ExponentialMap(p, u);
        }
        vertices[(size_t)v] = p;
    }
}

void AuthalicEvolver::UpdateVelocity()
{
    RasterizeDensity();
    SmoothLogDensity();
    VelocityFromLogDensity();
}

void AuthalicEvolver::RasterizeDensity()
{
    RasterizeFaceValues(mesh->vertices, mesh->polygons, mesh->weights, densityGrid, parameters.epsilon);
}

void AuthalicEvolver::SmoothLogDensity()
{
    const int r = densityGrid.res;
    const int B = r / 2;
    double* cells = densityGrid.values;
    const double scale = this->scale;

    // ln(scale * density). A cell that received no surface area (or a non-finite
    // density) has no finite logarithm; it would spread through the transform into
    // every velocity and position, so it is reported here, once, after the loop.
    long long badCell = -1;
#pragma omp parallel for schedule(static) if ((long long)r * r >= kParallelLogCells)
    for (int i = 0; i < r; i++)
    {
        long long firstBad = -1;
        for (int j = 0; j < r; j++)
        {
            double& c = cells[(size_t)i + (size_t)r * (size_t)j];
            c = std::log(scale * c);
            if (firstBad < 0 && !std::isfinite(c)) firstBad = (long long)i + (long long)r * j;
        }
        if (firstBad >= 0)
        {
#pragma omp critical
            if (badCell < 0 || firstBad < badCell) badCell = firstBad;
        }
    }
    if (badCell >= 0)
    {
        const int column = (int)(badCell % r), row = (int)(badCell / r);
        std::fprintf(stderr,
                     "[ERROR] Log density is not finite in grid cell (%d, %d) (%g): the spherical map leaves that "
                     "cell without surface area; try a smaller --res\n",
                     column, row, cells[badCell]);
        std::exit(1);
    }

    if (2 * coefficients.bandwidth != r && !coefficients.Resize(r)) AllocationFailed("harmonic coefficients", r);
    legendreTables.Resize(B);
    sht_forward(cells, coefficients.values, r, legendreTables.orderTable, legendreTables.workspace);

    // Heat-kernel smoothing: degree l damped by exp(-smooth l (l+1)); packed by order,
    // then degree, so order m's degrees l = m..B-1 are contiguous.
    SHTComplex* c = coefficients.values;
    const double smooth = parameters.smooth;
    std::vector<double> factor((size_t)B);
    for (int l = 0; l < B; l++) factor[(size_t)l] = std::exp(-((double)l * smooth) * ((double)l + 1.0));
    size_t index = 0;
    for (int m = 0; m < B; m++)
        for (int l = m; l < B; l++, index++)
        {
            c[index][0] *= factor[(size_t)l];
            c[index][1] *= factor[(size_t)l];
        }

    legendreTables.Resize(B);
    sht_inverse(coefficients.values, cells, r, legendreTables.transposedOrderTable, legendreTables.workspace);
}

void AuthalicEvolver::VelocityFromLogDensity()
{
    const size_t r = (size_t)densityGrid.res;
    logDensity.SetFromCells(densityGrid.values, r);
    cellGradientRes = logDensity.res;
    cellGradients.resize(cellGradientRes * cellGradientRes);
    logDensity.CellGradients(cellGradients.data());
    Point3D<double>* g = cellGradients.data();
    const long long count = (long long)cellGradients.size();
#pragma omp parallel for schedule(static) if (count >= kParallelNegatedCells)
    for (long long k = 0; k < count; k++)
    {
        g[k][0] = -g[k][0];
        g[k][1] = -g[k][1];
        g[k][2] = -g[k][2];
    }
    velocity.SetFromCells(cellGradients.data(), cellGradientRes);
}

Point3D<double> AuthalicEvolver::SampleVelocity(const Point3D<double>& q) const
{
    // y is clamped to [-1, 1]: a point a little off the sphere (by rounding, or
    // advected without renormalising) still has a colatitude.
    const double x = q[0], z = q[2];
    const double y = q[1] > 1 ? 1.0 : q[1] < -1 ? -1.0 : q[1];
    const double pi = M_PI;
    double theta, phi;
    const double poleTolerance = 1.9073486328125e-6;  // 2^-19
    if (std::fabs(y - 1) < poleTolerance || std::fabs(y + 1) < poleTolerance)
    {
        phi = 0;
        theta = y < 0 ? pi : 0;
    }
    else
    {
        theta = std::acos(y);
        if (x != 0)
        {
            phi = std::atan(z / x);
            if (x < 0 && z >= 0) phi += pi;
            else if (x < 0 && z < 0) phi -= pi;
            if (phi < 0) phi += 2 * pi;
        }
        else if (z > 0) phi = pi / 2;
        else if (z < 0) phi = 3 * pi / 2;
        else phi = 0;
    }
    // A point with non-finite coordinates has no angles; turning them into grid
    // indices would read outside the field.
    if (!std::isfinite(theta) || !std::isfinite(phi)) return Point3D<double>();

    const int r = densityGrid.res;
    const double s = phi * ((double)r / (2 * pi));
    const double gFloor = std::floor(s);
    const double a = s - gFloor;
    const double h = theta * ((double)r / pi);
    const int d = (int)std::floor(h);
    const int i0 = d > 0 ? d : 0;
    const int i1 = d + 1 < r ? d + 1 : r;
    const double b = h - i0;
    const int g = (int)gFloor;

    const size_t south = (size_t)r * (size_t)(r - 1) + 1;
    auto index = [&](int ring, int column) -> size_t {
        if (ring <= 0) return 0;
        if (ring >= r) return south;
        return (size_t)r * (size_t)(ring - 1) + 1 + (size_t)(((column % r) + r) % r);
    };
    const std::vector<Point3D<double>>& V = velocity.values;
    return V[index(i0, g)] * ((1 - a) * (1 - b)) + V[index(i1, g)] * ((1 - a) * b) + V[index(i0, g + 1)] * (a * (1 - b)) +
           V[index(i1, g + 1)] * (a * b);
}
