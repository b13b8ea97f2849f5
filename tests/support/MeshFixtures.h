// Generated meshes for tests and benchmarks: octahedron, icosphere, flat-subdivided
// octahedron, ellipsoid, UV sphere of a chosen size and the quad cube.
#pragma once

#include <cmath>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "shared/Geometry.h"

namespace fixtures
{
struct Mesh
{
    std::vector<Point3D<double>> vertices;
    std::vector<std::vector<int>> polygons;
};

inline Mesh Octahedron()
{
    Mesh m;
    m.vertices = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // Outward-facing (counter-clockwise seen from outside).
    m.polygons = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    return m;
}

// Octahedron subdivided `levels` times with every vertex pushed to the unit sphere.
inline Mesh Icosphere(int levels, bool icosahedron = true)
{
    Mesh m;
    if (icosahedron)
    {
        const double t = (1.0 + std::sqrt(5.0)) / 2.0;
        m.vertices = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                      {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
        m.polygons = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                      {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
                      {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    }
    else
        m = Octahedron();
    for (auto& v : m.vertices) v /= Point3D<double>::Length(v);
    for (int l = 0; l < levels; l++)
    {
        std::map<std::pair<int, int>, int> midpoints;
        auto midpoint = [&](int a, int b) {
            std::pair<int, int> key(std::min(a, b), std::max(a, b));
            auto it = midpoints.find(key);
            if (it != midpoints.end()) return it->second;
            Point3D<double> p = (m.vertices[a] + m.vertices[b]) / 2.0;
            p /= Point3D<double>::Length(p);
            m.vertices.push_back(p);
            int index = (int)m.vertices.size() - 1;
            midpoints[key] = index;
            return index;
        };
        std::vector<std::vector<int>> next;
        next.reserve(m.polygons.size() * 4);
        for (const auto& f : m.polygons)
        {
            int a = midpoint(f[0], f[1]), b = midpoint(f[1], f[2]), c = midpoint(f[2], f[0]);
            next.push_back({f[0], a, c});
            next.push_back({f[1], b, a});
            next.push_back({f[2], c, b});
            next.push_back({a, b, c});
        }
        m.polygons.swap(next);
    }
    return m;
}

// Octahedron subdivided `levels` times with the new vertices left on its flat faces: the
// octahedral symmetry keeps its spectrum full of multiplets, but not the sphere's.
inline Mesh FlatOctahedron(int levels)
{
    Mesh m = Octahedron();
    for (int l = 0; l < levels; l++)
    {
        std::map<std::pair<int, int>, int> midpoints;
        const auto midpoint = [&](int a, int b) {
            const std::pair<int, int> key(std::min(a, b), std::max(a, b));
            const auto it = midpoints.find(key);
            if (it != midpoints.end()) return it->second;
            m.vertices.push_back((m.vertices[a] + m.vertices[b]) / 2.0);
            return midpoints[key] = (int)m.vertices.size() - 1;
        };
        std::vector<std::vector<int>> next;
        next.reserve(m.polygons.size() * 4);
        for (const auto& f : m.polygons)
        {
            const int a = midpoint(f[0], f[1]), b = midpoint(f[1], f[2]), c = midpoint(f[2], f[0]);
            next.push_back({f[0], a, c});
            next.push_back({f[1], b, a});
            next.push_back({f[2], c, b});
            next.push_back({a, b, c});
        }
        m.polygons.swap(next);
    }
    return m;
}

inline Mesh Ellipsoid(int levels, double ax, double ay, double az)
{
    Mesh m = Icosphere(levels);
    for (auto& v : m.vertices) v = Point3D<double>(v[0] * ax, v[1] * ay, v[2] * az);
    return m;
}

// Latitude/longitude sphere: `rings` rings of `sectors` vertices plus the two poles
// (rings * sectors + 2 vertices, 2 * rings * sectors triangles).
inline Mesh UVSphere(int rings, int sectors)
{
    Mesh m;
    m.vertices.reserve((size_t)rings * sectors + 2);
    m.vertices.push_back({0, 1, 0});
    for (int r = 0; r < rings; r++)
    {
        double theta = M_PI * (r + 1) / (rings + 1);
        for (int s = 0; s < sectors; s++)
        {
            double phi = 2 * M_PI * s / sectors;
            m.vertices.push_back({std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta)});
        }
    }
    m.vertices.push_back({0, -1, 0});
    int south = (int)m.vertices.size() - 1;
    auto at = [&](int r, int s) { return 1 + r * sectors + (s % sectors); };
    m.polygons.reserve((size_t)2 * rings * sectors);
    for (int s = 0; s < sectors; s++) m.polygons.push_back({0, at(0, s + 1), at(0, s)});
    for (int r = 0; r + 1 < rings; r++)
        for (int s = 0; s < sectors; s++)
        {
            m.polygons.push_back({at(r, s), at(r, s + 1), at(r + 1, s + 1)});
            m.polygons.push_back({at(r, s), at(r + 1, s + 1), at(r + 1, s)});
        }
    for (int s = 0; s < sectors; s++) m.polygons.push_back({south, at(rings - 1, s), at(rings - 1, s + 1)});
    return m;
}

// The unit cube [0,1]^3 as six outward quads.
inline Mesh Cube()
{
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    m.polygons = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    return m;
}
// Rotates every vertex by one random rotation, from a unit quaternion of normally
// distributed components drawn from rng (so that no vertex is left on a cutting plane).
// With unitLength, each rotated vertex is scaled back to unit length.
inline void RandomlyRotate(Mesh& m, std::mt19937& rng, bool unitLength)
{
    std::normal_distribution<double> n;
    double q[4], len = 0;
    for (double& c : q) c = n(rng), len += c * c;
    for (double& c : q) c /= std::sqrt(len);
    const double a = q[0], b = q[1], c = q[2], d = q[3];
    const double R[3][3] = {{a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)},
                            {2 * (b * c + a * d), a * a - b * b + c * c - d * d, 2 * (c * d - a * b)},
                            {2 * (b * d - a * c), 2 * (c * d + a * b), a * a - b * b - c * c + d * d}};
    for (Point3D<double>& v : m.vertices)
    {
        Point3D<double> r;
        for (int i = 0; i < 3; i++) r[i] = R[i][0] * v[0] + R[i][1] * v[1] + R[i][2] * v[2];
        v = unitLength ? r / Point3D<double>::Length(r) : r;
    }
}
}  // namespace fixtures
