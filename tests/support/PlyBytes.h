// Binary little-endian PLY files written byte by byte, independently of the PLY library,
// as input fixtures for the programs and their readers.
#pragma once

#include <string>
#include <vector>

#include "shared/Geometry.h"
#include "support/MeshFixtures.h"

namespace plybytes
{
struct Property
{
    std::string name, type;  // type "float" or "uchar"
};

// A binary little-endian PLY of the given vertex properties (values per vertex, in property
// order) and faces (list uchar int), optionally with a "tristrips" element.
inline std::string PlyBytes(const std::vector<Property>& properties, const std::vector<std::vector<double>>& values,
                            const std::vector<std::vector<int>>& faces,
                            const std::vector<std::vector<int>>& strips = {})
{
    std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(values.size()) + "\n";
    for (const Property& p : properties) s += "property " + p.type + " " + p.name + "\n";
    s += "element face " + std::to_string(faces.size()) + "\nproperty list uchar int vertex_indices\n";
    if (!strips.empty()) s += "element tristrips " + std::to_string(strips.size()) + "\nproperty list int int vertex_indices\n";
    s += "end_header\n";
    for (const auto& v : values)
        for (size_t k = 0; k < properties.size(); k++)
        {
            if (properties[k].type == "float")
            {
                const float f = (float)v[k];
                s.append((const char*)&f, 4);
            }
            else
                s.push_back((char)(unsigned char)v[k]);
        }
    for (const auto& f : faces)
    {
        s.push_back((char)f.size());
        s.append((const char*)f.data(), 4 * f.size());
    }
    for (const auto& f : strips)
    {
        const int n = (int)f.size();
        s.append((const char*)&n, 4);
        s.append((const char*)f.data(), 4 * f.size());
    }
    return s;
}

// The mesh's vertices as float x, y, z and its polygons as faces.
inline std::string MeshBytes(const fixtures::Mesh& m)
{
    std::vector<std::vector<double>> values;
    for (const Point3D<double>& v : m.vertices) values.push_back({v[0], v[1], v[2]});
    return PlyBytes({{"x", "float"}, {"y", "float"}, {"z", "float"}}, values, m.polygons);
}
// The mesh with uchar colour properties under the given names (at most three) after
// float x, y, z: vertex i holds 10 + i, 100 + i and 200 + i in the first, second and
// third of them.
inline std::string ColouredMeshBytes(const fixtures::Mesh& m, const std::vector<std::string>& names)
{
    std::vector<Property> props = {{"x", "float"}, {"y", "float"}, {"z", "float"}};
    for (const auto& n : names) props.push_back({n, "uchar"});
    std::vector<std::vector<double>> values;
    for (size_t i = 0; i < m.vertices.size(); i++)
        values.push_back({m.vertices[i][0], m.vertices[i][1], m.vertices[i][2], 10.0 + i, 100.0 + i, 200.0 + i});
    return PlyBytes(props, values, m.polygons);
}
}  // namespace plybytes
