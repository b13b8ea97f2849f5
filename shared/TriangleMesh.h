// Reading a PLY polygon mesh as triangles: every polygon is split by minimum
// total area, the triangles keeping the polygon's orientation.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "shared/Geometry.h"
#include "shared/PolygonMesh.h"
#include "shared/PolygonTriangulator.h"

// Reads fileName (".ply" appended when missing) into vertices (records whose first three
// fields are float x, y, z, named so, described by the propertyNum entries of properties) and
// triangles. readFlags (one per table entry, or null) tells which properties the file has.
// Returns 1 when the file was read, 0 when it could not be opened or is not a PLY file (the
// vertices are then untouched and the triangle list is empty). A face that refers to a vertex
// outside the file's vertex list, or that has fewer than three corners, is fatal ("[ERROR] ..."
// naming the file and the face, status 1).
template <class Vertex>
int ReadTriangleMesh(const char* fileName, std::vector<Vertex>& vertices, std::vector<TriangleIndex>& triangles,
                     const ply_property* properties, int propertyNum, bool* readFlags, int& fileType)
{
    std::vector<std::vector<int>> polygons;
    const int result = ReadPolygonMesh(fileName, vertices, polygons, properties, propertyNum, readFlags, &fileType);
    triangles.clear();

    size_t badPolygon = 0, badCorner = 0;
    if (!PolygonIndicesValid(polygons, vertices.size(), &badPolygon, &badCorner))
    {
        std::fprintf(stderr, "[ERROR] ReadTriangleMesh: %s: face %zu refers to vertex %d, but the file has %zu vertices\n",
                     fileName, badPolygon, polygons[badPolygon][badCorner], vertices.size());
        std::exit(1);
    }

    // A face of fewer than three corners bounds no surface: refused rather than dropped.
    size_t count = 0;
    for (size_t i = 0; i < polygons.size(); i++)
    {
        if (polygons[i].size() < 3)
        {
            std::fprintf(stderr, "[ERROR] ReadTriangleMesh: %s: face %zu has %zu corner%s, fewer than three\n", fileName,
                         i, polygons[i].size(), polygons[i].size() == 1 ? "" : "s");
            std::exit(1);
        }
        count += polygons[i].size() - 2;
    }
    triangles.reserve(count);

    PolygonTriangulator triangulator;
    std::vector<Point3D<double>> corners;
    std::vector<TriangleIndex> local;
    for (const std::vector<int>& polygon : polygons)
    {
        corners.resize(polygon.size());
        for (size_t j = 0; j < polygon.size(); j++)
        {
            const Vertex& v = vertices[polygon[j]];
            corners[j] = Point3D<double>((double)v.x, (double)v.y, (double)v.z);
        }
        local.clear();
        triangulator.Triangulate(corners, local);
        for (const TriangleIndex& t : local)
            triangles.push_back(TriangleIndex(polygon[t[0]], polygon[t[1]], polygon[t[2]]));
    }
    return result;
}

template <class Vertex>
int ReadTriangleMesh(const char* fileName, std::vector<Vertex>& vertices, std::vector<TriangleIndex>& triangles,
                     const ply_property* properties, int propertyNum, bool* readFlags = nullptr)
{
    int fileType = 0;
    return ReadTriangleMesh(fileName, vertices, triangles, properties, propertyNum, readFlags, fileType);
}
