// Spherical maps and evolution parameters shared by the authalic tests and benchmarks.
#pragma once

#include <vector>

#include "authalic/AuthalicEvolver.h"
#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"
#include "support/MeshFixtures.h"

namespace authalic_fixtures
{
// A spherical mesh whose sphere positions are the fixture's vertices scaled to unit
// length and whose surface is the fixture itself.
struct SphereMap
{
    SphericalGeometry::Mesh<double> mesh;
    std::vector<Point3D<double>> surface;
    explicit SphereMap(const fixtures::Mesh& m)
    {
        mesh.polygons = m.polygons;
        surface = m.vertices;
        for (const Point3D<double>& v : m.vertices) mesh.vertices.push_back(v / Point3D<double>::Length(v));
        mesh.SetAreaWeights(surface);
    }
};

// One sub-step, three centering iterations, no golden-section search and the default
// scale-factor clamp: only the grid, the step and the smoothing vary.
inline EvolutionParameters Parameters(int res, double stepSize, double smooth)
{
    EvolutionParameters p;
    p.res = res;
    p.subSteps = 1;
    p.cIters = 3;
    p.stepSize = stepSize;
    p.smooth = smooth;
    p.epsilon = 1e-16;
    p.useGSS = false;
    return p;
}
}  // namespace authalic_fixtures
