// tessivo's PLY vertex record and the colours it gives its spherical mesh.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "shared/Geometry.h"
#include "shared/PlyFile.h"

struct ColorVertex
{
    float x, y, z;           // surface position
    float red, green, blue;  // 0 to 255

    // x, y, z, red, green, blue, then diffuse_red, diffuse_green, diffuse_blue: a plain and a
    // diffuse name are two names of one channel and fill the same field.
    static const int ReadTableSize = 9;
    static const ply_property ReadTable[ReadTableSize];

    // Whether the read flags of ReadTable show all three channels, under either name.
    static bool HasColours(const bool (&flags)[ReadTableSize])
    {
        return (flags[3] || flags[6]) && (flags[4] || flags[7]) && (flags[5] || flags[8]);
    }
};

inline const ply_property ColorVertex::ReadTable[ColorVertex::ReadTableSize] = {
    {"x", PLY_FLOAT, PLY_FLOAT, (int)offsetof(ColorVertex, x), PLY_SCALAR, 0, 0, 0},
    {"y", PLY_FLOAT, PLY_FLOAT, (int)offsetof(ColorVertex, y), PLY_SCALAR, 0, 0, 0},
    {"z", PLY_FLOAT, PLY_FLOAT, (int)offsetof(ColorVertex, z), PLY_SCALAR, 0, 0, 0},
    {"red", PLY_UCHAR, PLY_FLOAT, (int)offsetof(ColorVertex, red), PLY_SCALAR, 0, 0, 0},
    {"green", PLY_UCHAR, PLY_FLOAT, (int)offsetof(ColorVertex, green), PLY_SCALAR, 0, 0, 0},
    {"blue", PLY_UCHAR, PLY_FLOAT, (int)offsetof(ColorVertex, blue), PLY_SCALAR, 0, 0, 0},
    {"diffuse_red", PLY_UCHAR, PLY_FLOAT, (int)offsetof(ColorVertex, red), PLY_SCALAR, 0, 0, 0},
    {"diffuse_green", PLY_UCHAR, PLY_FLOAT, (int)offsetof(ColorVertex, green), PLY_SCALAR, 0, 0, 0},
    {"diffuse_blue", PLY_UCHAR, PLY_FLOAT, (int)offsetof(ColorVertex, blue), PLY_SCALAR, 0, 0, 0},
};

// Colours from area-weighted vertex normals: channel k = (1 + n_k/|n|) 128, clamped to [0, 255].
// A vertex whose summed normal is zero (no direction to show) is mid grey, (128, 128, 128).
inline std::vector<Point3D<double>> NormalColours(const std::vector<Point3D<double>>& positions,
                                                  const std::vector<TriangleIndex>& triangles)
{
    std::vector<Point3D<double>> normals(positions.size());
    for (const TriangleIndex& t : triangles)
    {
        const Point3D<double> n =
            Point3D<double>::CrossProduct(positions[t[1]] - positions[t[0]], positions[t[2]] - positions[t[0]]);
        normals[t[0]] += n;
        normals[t[1]] += n;
        normals[t[2]] += n;
    }
    std::vector<Point3D<double>> colours(positions.size());
    for (size_t i = 0; i < positions.size(); i++)
    {
        const double length = Point3D<double>::Length(normals[i]);
        for (int k = 0; k < 3; k++)
        {
            double c = length > 0 ? (1.0 + normals[i][k] / length) * 128.0 : 128.0;
            if (c > 255) c = 255;
            if (c < 0) c = 0;
            colours[i][k] = c;
        }
    }
    return colours;
}
