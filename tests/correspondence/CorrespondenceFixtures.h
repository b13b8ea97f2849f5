// Spherical meshes for the correspondence tests and independent angle helpers.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "conformal/CMCFEvolver.h"
#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"
#include "support/MeshFixtures.h"

namespace correspondence_fixtures
{
// A spherical mesh whose surface positions are its sphere positions.
inline SphericalGeometry::Mesh<double> ToSphericalMesh(const fixtures::Mesh& m)
{
    SphericalGeometry::Mesh<double> s;
    s.vertices = m.vertices;
    s.polygons = m.polygons;
    s.SetAreaWeights(m.vertices);
    return s;
}

// Rotates every vertex by a random rotation (no vertex left on a cutting plane).
inline void Rotate(fixtures::Mesh& m, unsigned seed)
{
    std::mt19937 rng(seed);
    fixtures::RandomlyRotate(m, rng, false);
}

// A surface with six long limbs grown out of a unit-sphere mesh: the vertices within
// the angle `width` of a limb's axis are moved onto a cylinder of radius sin(width)
// and length `length` (with a flat end), spread evenly along it, so that a large share
// of the vertices lies on the limbs.
inline fixtures::Mesh LimbedShape(fixtures::Mesh m, double length = 8, double width = 0.5)
{
    typedef Point3D<double> P;
    const P limbs[] = {{1, 0.1, 0}, {-1, 0, 0.2}, {0, 0.05, 1}, {0.1, 0, -1}, {0, 1, 0.1}, {0.1, -1, 0}};
    const double end = 0.25;  // the share of the angle that makes the flat end
    for (P& v : m.vertices)
        for (P d : limbs)
        {
            d /= P::Length(d);
            const double c = P::Dot(v, d);
            const double a = std::acos(c > 1 ? 1 : c < -1 ? -1 : c);
            if (a >= width) continue;
            P side = v - d * c;
            const double l = P::Length(side);
            side = l > 0 ? side / l : P();
            const double t = a / width, top = std::cos(width) + length;
            if (t < end) v = d * top + side * (std::sin(width) * t / end);
            else v = d * (top - length * (t - end) / (1 - end)) + side * std::sin(width);
            break;
        }
    return m;
}

// The sphere map of a triangle mesh by the conformal flow: `steps` steps of size
// 0.1, then every position scaled to unit length. Limbs shrink to small crowded caps.
inline fixtures::Mesh ConformalMap(const fixtures::Mesh& surface, int steps)
{
    std::vector<TriangleIndex> triangles;
    for (const std::vector<int>& p : surface.polygons) triangles.push_back(TriangleIndex(p[0], p[1], p[2]));
    SphericalGeometry::Mesh<double> flow;
    {
        CMCFEvolver evolver(surface.vertices, triangles, &flow, CMCFParameters());
        for (int i = 0; i < steps; i++) evolver.Step();
    }
    fixtures::Mesh map;
    map.polygons = surface.polygons;
    for (const Point3D<double>& v : flow.vertices) map.vertices.push_back(v / Point3D<double>::Length(v));
    return map;
}

// Azimuth in [0, 2 pi) about the y axis from +x towards +z, and colatitude from +y.
inline double Azimuth(const Point3D<double>& p)
{
    double phi = std::atan2(p[2], p[0]);
    if (phi < 0) phi += 2 * M_PI;
    return phi;
}
inline double Colatitude(const Point3D<double>& p)
{
    const double y = p[1] / Point3D<double>::Length(p);
    return std::acos(y > 1 ? 1 : y < -1 ? -1 : y);
}

// The point of the sphere at azimuth phi and colatitude theta.
inline Point3D<double> SpherePoint(double phi, double theta)
{
    return Point3D<double>(std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta));
}

// The exact closest point of a triangle by brute force over its regions: the
// interior projection when it lies inside, else the best of the three clamped edge
// projections. Returns the squared distance.
inline double BruteForceClosest(const Point3D<double>& A, const Point3D<double>& B, const Point3D<double>& C,
                                const Point3D<double>& p, Point3D<double>* closest = nullptr)
{
    typedef Point3D<double> P;
    const P e1 = B - A, e2 = C - A, d = p - A;
    const double a = P::Dot(e1, e1), b = P::Dot(e1, e2), c = P::Dot(e2, e2);
    const double r1 = P::Dot(d, e1), r2 = P::Dot(d, e2), det = a * c - b * b;
    if (det > 0)
    {
        const double s = (c * r1 - b * r2) / det, t = (a * r2 - b * r1) / det;
        if (s >= 0 && t >= 0 && s + t <= 1)
        {
            const P m = A + e1 * s + e2 * t;
            if (closest) *closest = m;
            return P::SquareNorm(m - p);
        }
    }
    double best = INFINITY;
    const P* corners[3] = {&A, &B, &C};
    for (int e = 0; e < 3; e++)
    {
        const P& s = *corners[e];
        const P& t = *corners[(e + 1) % 3];
        const P u = t - s;
        const double uu = P::SquareNorm(u);
        double lambda = uu > 0 ? P::Dot(p - s, u) / uu : 0;
        lambda = lambda < 0 ? 0 : lambda > 1 ? 1 : lambda;
        const P m = s + u * lambda;
        const double dist = P::SquareNorm(m - p);
        if (dist < best)
        {
            best = dist;
            if (closest) *closest = m;
        }
    }
    return best;
}
}  // namespace correspondence_fixtures
