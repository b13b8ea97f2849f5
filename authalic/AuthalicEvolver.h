// Authalic (area-equalising) evolution of a spherical parameterisation.
//
// The sphere positions of a spherical mesh are advected along minus the gradient of
// the heat-smoothed logarithm of the surface-area density on the sphere, and
// re-centred with Moebius inversions after every step. The density, its transform
// and its gradient live on an equiangular res x res grid; smoothing happens in the
// spherical-harmonic domain.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "authalic/EquiangularGrid.h"
#include "authalic/SphericalHarmonicTransform.h"
#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"

struct EvolutionParameters
{
    int res = 256;          // grid resolution (a power of two from 8 to 2048); bandwidth res/2
    int subSteps = 1;       // advection sub-steps per step
    int cIters = 3;         // Moebius centring iterations per step
    double stepSize = 0.0;  // time advanced by one step
    double smooth = 0.0;    // heat-kernel time: degree l is damped by exp(-smooth l (l+1))
    double epsilon = 1e-16; // scale-factor clamp [epsilon, 1/epsilon]; rasteriser plane tolerance
    bool useGSS = false;    // centring by golden-section search instead of the Poincare bound
};

// Summary of the per-vertex log scale factors.
struct ScaleFactorStats
{
    double min;
    double max;
    double mean;       // area-weighted mean
    double deviation;  // area-weighted root mean square about 0 (not about the mean)
};

// A point on the unit sphere, a unit tangent there and their cross product.
struct GeodesicFrame
{
    Point3D<double> position;
    Point3D<double> tangent;
    Point3D<double> binormal;
};

// Minimum-area triangulation of every polygon, corners mapped back to vertex indices.
// Each polygon's triangles form one run, in the triangulator's order; the runs stand
// in polygon order.
std::vector<TriangleIndex> TriangulatePolygons(const std::vector<Point3D<double>>& positions,
                                               const std::vector<std::vector<int>>& polygons);

// The point reached from p along the great circle of the tangential part of v, after
// the arc length |tangential part|. p itself when v has no tangential part; the
// result is not renormalised.
Point3D<double> ExponentialMap(const Point3D<double>& p, const Point3D<double>& v);

// Frames at p (along the tangential part t of v) and at q = exp_p(v), the tangent
// carried along the geodesic. False (frames untouched) when v has no tangential part.
bool GeodesicFrames(const Point3D<double>& p, const Point3D<double>& v, GeodesicFrame& atP, GeodesicFrame& atQ);

// Reads velmora's input, a spherical mesh file, and scales every sphere position to
// unit length (files from other tools are off it by rounding, or by a scale). A mesh
// that AuthalicEvolver::CheckInput refuses ends the process with its message, naming
// the file. Returns whether the file had all three colour channels.
bool ReadEvolutionInput(const char* fileName, SphericalGeometry::Mesh<double>& mesh,
                        std::vector<Point3D<double>>& surfacePositions, std::vector<Point3D<double>>& colours);

class AuthalicEvolver
{
  public:
    SphericalGeometry::Mesh<double>* mesh;            // not owned; sphere positions evolved in place
    std::vector<Point3D<double>>* surfacePositions;  // not owned; never written
    EvolutionParameters parameters;
    std::vector<TriangleIndex> triangles;  // minimum-area triangulation on the surface positions
    EquiangularGrid densityGrid;           // density, then its log, then the smoothed log
    GridVertexField<double> logDensity;
    GridVertexField<Point3D<double>> velocity;
    std::vector<Point3D<double>> cellGradients;
    size_t cellGradientRes = 0;
    LegendreTables legendreTables;
    HarmonicCoefficients coefficients;
    double scale = 0.0;  // sqrt(4 pi / total surface area at construction)

    // Why a mesh cannot be evolved (no vertices, no polygons, a polygon of fewer than
    // three corners or with a corner outside the vertex range, surface positions that
    // do not match the vertices, a sphere position that is not finite or has no
    // direction, no surface area); empty when it can.
    static std::string CheckInput(const SphericalGeometry::Mesh<double>& mesh,
                                  const std::vector<Point3D<double>>& surfacePositions);

    // Triangulates, sizes the grids and tables, and computes the first velocity field.
    // An input that CheckInput refuses ends the process with its message; so do a
    // res the transform has no tables for and a grid or coefficient array that
    // cannot be allocated.
    AuthalicEvolver(SphericalGeometry::Mesh<double>& mesh, std::vector<Point3D<double>>& surfacePositions,
                    const EvolutionParameters& parameters);
    ~AuthalicEvolver() = default;
    AuthalicEvolver(const AuthalicEvolver&) = delete;
    AuthalicEvolver& operator=(const AuthalicEvolver&) = delete;

    // Advect, cIters centring inversions, UpdateVelocity.
    void Step();
    // Moves every sphere position along the current velocity field (Heun on the sphere).
    void Advect();
    // Recomputes the velocity from the current sphere positions:
    // RasterizeDensity, then SmoothLogDensity, then VelocityFromLogDensity.
    void UpdateVelocity();

    // The stages of UpdateVelocity, callable on their own (benchmarks, tests).
    // Surface-area density of the sphere positions into densityGrid.
    void RasterizeDensity();
    // densityGrid := heat-smoothed ln(scale * density). Ends the process with a
    // message when the logarithm is not finite in some cell (a cell that received no
    // surface area, or a non-finite density).
    void SmoothLogDensity();
    // logDensity, cellGradients and velocity from the smoothed log density in densityGrid.
    void VelocityFromLogDensity();

    // Bilinear sample of the velocity field at a point of the unit sphere (y clamped
    // to [-1, 1] for the colatitude). A point with non-finite coordinates samples zero.
    Point3D<double> SampleVelocity(const Point3D<double>& q) const;

    // Distortion statistics (DistortionStatistics.cpp).
    // Fills logScaleFactors (one per vertex) and returns their summary. Ends the
    // process with a message when a scale factor is undefined.
    ScaleFactorStats GetStats(std::vector<double>& logScaleFactors) const;
    // Share of the spherical triangle area on inward-facing triangles.
    double FlippedAreaFraction() const;
    // ln of the scale factors clamped to [epsilon, 1/epsilon].
    void GetLogScaleFactors(std::vector<double>& logScaleFactors) const;
    // scale * (surface area of v) / (sphere area of v), barycentric vertex areas.
    static void GetScaleFactors(const std::vector<Point3D<double>>& spherePositions,
                                const std::vector<Point3D<double>>& surfacePositions,
                                const std::vector<TriangleIndex>& triangles, std::vector<double>& scaleFactors,
                                double scale);
    // Each vertex's share of the spherical triangle area, into the statistics' scratch
    // vector of vertex weights (returned).
    static const std::vector<double>& GetVertexAreaWeights(const std::vector<Point3D<double>>& spherePositions,
                                                           const std::vector<TriangleIndex>& triangles);
};
