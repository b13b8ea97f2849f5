// Distortion statistics of the authalic evolution: per-vertex scale factors (surface
// area over sphere area, times the evolver's scale), their logarithms and summary,
// and the share of the sphere covered by inward-facing triangles.
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "authalic/AuthalicEvolver.h"

namespace
{
// Scratch vectors kept for the process; resized on every call, so that meshes of
// different sizes can be evaluated one after the other.
std::vector<double>& SphereVertexAreas()
{
    // Both helpers hand out a reference to one function-local vector, so later calls reuse its
    // memory. Callers share it, and two threads calling the statistics at once would overwrite
    // each other's values.
    static std::vector<double> areas;
    return areas;
}

std::vector<double>& VertexWeights()
{
    static std::vector<double> weights;
    return weights;
}

// The length of this cross product is twice the triangle's area, which is why the callers divide
// by 2, or by 6 for one corner's third. Its direction follows the corner order, which
// FlippedAreaFraction relies on.
inline Point3D<double> TriangleNormal(const std::vector<Point3D<double>>& x, const TriangleIndex& t)
{
    return Point3D<double>::CrossProduct(x[t[1]] - x[t[0]], x[t[2]] - x[t[0]]);
}
}  // namespace

// Gives each corner a third of its triangle's area on both meshes, then divides the two sums per
// vertex. The sphere array is sized from surfacePositions, so both position lists need the same
// vertex numbering and the triangle indices must stay below that size.
void AuthalicEvolver::GetScaleFactors(const std::vector<Point3D<double>>& spherePositions,
                                      const std::vector<Point3D<double>>& surfacePositions,
                                      const std::vector<TriangleIndex>& triangles, std::vector<double>& scaleFactors,
                                      double scale)
{
    const long long vertexCount = (long long)surfacePositions.size();
    scaleFactors.resize((size_t)vertexCount);
    std::vector<double>& sphereAreas = SphereVertexAreas();
    sphereAreas.resize((size_t)vertexCount);
    double* surface = scaleFactors.data();
    double* sphere = sphereAreas.data();

#pragma omp parallel for schedule(static)
    for (long long v = 0; v < vertexCount; v++) surface[v] = sphere[v] = 0;

    const long long triangleCount = (long long)triangles.size();
#pragma omp parallel for schedule(static)
    for (long long i = 0; i < triangleCount; i++)
    {
        const TriangleIndex& t = triangles[(size_t)i];
        const double ns = Point3D<double>::Length(TriangleNormal(spherePositions, t));
        const double nx = Point3D<double>::Length(TriangleNormal(surfacePositions, t));
        for (int k = 0; k < 3; k++)
        {
#pragma omp atomic
            // Neighbouring triangles share vertices and may run on different threads, so each
            // addition must be atomic. A right triangle with legs of 1 has a cross product of
            // length 1 and adds 1/6 to each corner.
            sphere[t[k]] += ns / 6.0;
#pragma omp atomic
            surface[t[k]] += nx / 6.0;
        }
    }

#pragma omp parallel for schedule(static)
    // A vertex that no triangle uses gives 0 / 0, a NaN, which GetLogScaleFactors detects.
    for (long long v = 0; v < vertexCount; v++) surface[v] = (scale * surface[v]) / sphere[v];
}

// Limits each factor to [epsilon, 1 / epsilon] before taking its logarithm, so that zero or
// infinite ratios stay finite. With epsilon 0.01 the results lie within about -4.605 and 4.605. A
// NaN ends the process with status 1.
void AuthalicEvolver::GetLogScaleFactors(std::vector<double>& logScaleFactors) const
{
    GetScaleFactors(mesh->vertices, *surfacePositions, triangles, logScaleFactors, scale);
    const double epsilon = parameters.epsilon;
    double* s = logScaleFactors.data();
    const long long count = (long long)logScaleFactors.size();

    // An undefined value is recorded in the loop (the lowest index wins, so the report
    // does not depend on the threads) and reported from the calling thread.
    long long undefined = -1;
#pragma omp parallel for schedule(static)
    for (long long i = 0; i < count; i++)
    {
        // NaN must be tested first: both comparisons below are false for it, so it would otherwise
        // pass through the limits unchanged.
        if (std::isnan(s[i]))
        {
#pragma omp critical
            if (undefined < 0 || i < undefined) undefined = i;
        }
        else if (s[i] < epsilon) s[i] = epsilon;
        else if (s[i] > 1 / epsilon) s[i] = 1 / epsilon;
    }
    if (undefined >= 0)
    {
        std::fprintf(stderr, "[ERROR] Undefined scale factor (%d) %g\n", (int)undefined, s[undefined]);
        std::exit(1);
    }

#pragma omp parallel for schedule(static)
    for (long long i = 0; i < count; i++) s[i] = std::log(s[i]);
}

// Each vertex gets a third of the area of its triangles, divided by the total, so the weights sum
// to 1 up to rounding. The total must be nonzero. The returned reference is valid until the next
// call rewrites the shared vector.
const std::vector<double>& AuthalicEvolver::GetVertexAreaWeights(const std::vector<Point3D<double>>& spherePositions,
                                                                 const std::vector<TriangleIndex>& triangles)
{
    std::vector<double>& weights = VertexWeights();
    const long long vertexCount = (long long)spherePositions.size();
    weights.resize((size_t)vertexCount);
    double* w = weights.data();

#pragma omp parallel for schedule(static)
    for (long long v = 0; v < vertexCount; v++) w[v] = 0;

    double total = 0;
    const long long triangleCount = (long long)triangles.size();
#pragma omp parallel for schedule(static) reduction(+ : total)
    for (long long i = 0; i < triangleCount; i++)
    {
        const TriangleIndex& t = triangles[(size_t)i];
        const double a = Point3D<double>::Length(TriangleNormal(spherePositions, t)) * 0.5;
        total += a;
        for (int k = 0; k < 3; k++)
        {
#pragma omp atomic
            w[t[k]] += a / 3.0;
        }
    }

#pragma omp parallel for schedule(static)
    for (long long v = 0; v < vertexCount; v++) w[v] /= total;
    return weights;
}

// Needs at least one vertex, because the minimum and maximum start from element 0. The weights
// come from the current sphere mesh, so a vertex counts by the area it now covers.
ScaleFactorStats AuthalicEvolver::GetStats(std::vector<double>& logScaleFactors) const
{
    GetLogScaleFactors(logScaleFactors);
    const std::vector<double>& weights = GetVertexAreaWeights(mesh->vertices, triangles);

    ScaleFactorStats stats;
    stats.min = stats.max = logScaleFactors[0];
    stats.mean = 0;
    double squares = 0;
    for (size_t i = 0; i < logScaleFactors.size(); i++)
    {
        const double x = logScaleFactors[i], w = weights[i];
        if (x < stats.min) stats.min = x;
        if (x > stats.max) stats.max = x;
        stats.mean += w * x;
        squares += x * x * w;
    }
    // The root mean square is taken about 0, the logarithm of factor 1, and not about the mean.
    // Logs 1 and 3 with weights of 0.5 give mean 2 and deviation sqrt(5), about 2.236.
    stats.deviation = std::sqrt(squares);
    return stats;
}

double AuthalicEvolver::FlippedAreaFraction() const
{
    const std::vector<Point3D<double>>& x = mesh->vertices;
    double total = 0, flipped = 0;
    const long long triangleCount = (long long)triangles.size();
#pragma omp parallel for schedule(static) reduction(+ : total, flipped)
    for (long long i = 0; i < triangleCount; i++)
    {
        const TriangleIndex& t = triangles[(size_t)i];
        const Point3D<double> n = TriangleNormal(x, t);
        const double length = Point3D<double>::Length(n);
        // These are doubled areas, but the factor 2 cancels in the final ratio.
        total += length;
        const Point3D<double> center = (x[t[0]] + x[t[1]] + x[t[2]]) / 3.0;
        // With the sphere centred at the origin, the triangle's centroid points outward, so a
        // negative dot product means that the normal points inward.
        if (Point3D<double>::Dot(center, n) < 0) flipped += length;
    }
    return flipped / total;
}
