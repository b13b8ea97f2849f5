// Helpers shared by the conformal-flow tests: triangle lists from fixture meshes,
// the text mesh format of flow_oracle.py, and reading its CSR output.
#pragma once

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "shared/Geometry.h"
#include "support/MeshFixtures.h"
#include "support/TestUtil.h"

namespace flowtest
{
// Quads split along (0, 2) as the minimum-area triangulation does for planar squares.
inline std::vector<TriangleIndex> Triangles(const fixtures::Mesh& m)
{
    std::vector<TriangleIndex> t;
    for (const auto& p : m.polygons)
        for (size_t k = 1; k + 1 < p.size(); k++) t.push_back(TriangleIndex(p[0], p[k], p[k + 1]));
    return t;
}

inline std::vector<std::vector<int>> Polygons(const std::vector<TriangleIndex>& t)
{
    std::vector<std::vector<int>> p;
    for (const auto& x : t) p.push_back({x[0], x[1], x[2]});
    return p;
}

// A subdivided octahedron made lumpy and moved off the origin, so that nothing is symmetric.
inline fixtures::Mesh BumpyEllipsoid(int levels)
{
    fixtures::Mesh m = fixtures::Icosphere(levels, false);
    for (auto& v : m.vertices)
    {
        double r = 1 + 0.2 * std::sin(3 * v[0]) * std::cos(2 * v[1] + 0.5) * std::sin(4 * v[2] + 1);
        v = Point3D<double>(1.5 * r * v[0] + 0.3, 0.8 * r * v[1] - 2.0, 0.6 * r * v[2] + 1.0);
    }
    return m;
}

inline void WriteTextMesh(const std::string& path, const std::vector<Point3D<double>>& v,
                          const std::vector<TriangleIndex>& t)
{
    std::ostringstream s;
    s.precision(17);
    s << v.size() << " " << t.size() << "\n";
    for (const auto& p : v) s << p[0] << " " << p[1] << " " << p[2] << "\n";
    for (const auto& x : t) s << x[0] << " " << x[1] << " " << x[2] << "\n";
    testutil::WriteFile(path, s.str());
}

struct Csr
{
    std::string name;
    std::vector<long> indptr, indices;
    std::vector<double> data;
};

// Reads the "name rows nnz" / indptr / indices / data blocks of flow_oracle.py assemble.
inline std::vector<Csr> ParseCsr(const std::string& text)
{
    std::istringstream in(text);
    std::vector<Csr> result;
    std::string name;
    long rows, nnz;
    while (in >> name >> rows >> nnz)
    {
        Csr c;
        c.name = name;
        c.indptr.resize(rows + 1);
        c.indices.resize(nnz);
        c.data.resize(nnz);
        for (auto& x : c.indptr) in >> x;
        for (auto& x : c.indices) in >> x;
        for (auto& x : c.data) in >> x;
        result.push_back(c);
    }
    return result;
}

// Positions printed after "step k" lines by flow_oracle.py flow.
inline std::vector<std::vector<Point3D<double>>> ParseSteps(const std::string& text, size_t vertices)
{
    std::istringstream in(text);
    std::vector<std::vector<Point3D<double>>> result;
    std::string word;
    int step;
    while (in >> word >> step)
    {
        std::vector<Point3D<double>> p(vertices);
        for (auto& x : p) in >> x[0] >> x[1] >> x[2];
        result.push_back(p);
    }
    return result;
}
}  // namespace flowtest
