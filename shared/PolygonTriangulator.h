// Minimum-area triangulation of one polygon (corner positions in cyclic order)
// into triangles of local corner indices that keep the polygon's orientation.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "shared/Geometry.h"

class PolygonTriangulator
{
  public:
    PolygonTriangulator() = default;
    ~PolygonTriangulator() = default;

    // Replaces the contents of `triangles` by the n - 2 triangles of the polygon
    // (none for fewer than three corners). Triangles that cannot be determined
    // (NaN corners) stay (0, 0, 0).
    void Triangulate(const std::vector<Point3D<double>>& polygon, std::vector<TriangleIndex>& triangles)
    {
        triangles.clear();
        const size_t n = polygon.size();
        if (n < 3) return;
        triangles.resize(n - 2);
        if (n == 3)
        {
            triangles[0] = TriangleIndex(0, 1, 2);
            return;
        }
        if (n == 4)
        {
            const double a = Measure(polygon[0], polygon[1], polygon[2]) + Measure(polygon[2], polygon[3], polygon[0]);
            const double b = Measure(polygon[0], polygon[1], polygon[3]) + Measure(polygon[3], polygon[1], polygon[2]);
            if (a > b)
            {
                triangles[0] = TriangleIndex(0, 1, 3);
                triangles[1] = TriangleIndex(3, 1, 2);
            }
            else
            {
                triangles[0] = TriangleIndex(0, 1, 2);
                triangles[1] = TriangleIndex(2, 3, 0);
            }
            return;
        }

        corners = &polygon;
        this->n = n;
        areas.assign(n * n, -1.0);
        midpoints.assign(n * n, -1);
        MinArea(0, 1);
        const int m = midpoints[0 * n + 1];
        if (m >= 0)
        {
            size_t next = 0;
            triangles[next++] = TriangleIndex(0, 1, m);
            EmitTriangles(0, (size_t)m, triangles, next);
            EmitTriangles((size_t)m, 1, triangles, next);
        }
        corners = nullptr;
    }

    // Twice the area of the triangle (a, b, c): |(a - c) x (b - c)|.
    static double Measure(const Point3D<double>& a, const Point3D<double>& b, const Point3D<double>& c)
    {
        return Point3D<double>::Length(Point3D<double>::CrossProduct(a - c, b - c));
    }

    // The smallest total measure of a triangulation of the sub-polygon (i, j):
    // corners j, j+1, ..., i (cyclically), closed by the edge from i to j.
    double MinArea(size_t i, size_t j)
    {
        const size_t last = i < j ? i + n : i;
        const size_t ij = i * n + j;
        if (j + 1 >= last)
        {
            areas[ij] = 0;
            return 0;
        }
        const std::vector<Point3D<double>>& p = *corners;
        double best = std::numeric_limits<double>::infinity();
        int apex = -1;
        for (size_t k = j + 1; k < last; k++)
        {
            const size_t m = k % n;
            const double a = Measure(p[i], p[j], p[m]);
            double s;
            // A stored value >= 0 is known (-1 marks unknown); re-solving zero-valued
            // pieces would make degenerate polygons take exponential time.
            if (areas[i * n + m] >= 0)
            {
                s = a + areas[i * n + m];
                if (s > best) continue;
                s += Known(m, j);
            }
            else
            {
                s = a + Known(m, j);
                if (s > best) continue;
                s += MinArea(i, m);
            }
            if (s < best)
            {
                best = s;
                apex = (int)m;
            }
        }
        areas[ij] = best;
        midpoints[ij] = apex;
        return best;
    }

    // Writes the triangles of the sub-polygon (i, j) in pre-order at `next`.
    void EmitTriangles(size_t i, size_t j, std::vector<TriangleIndex>& triangles, size_t& next) const
    {
        const size_t last = i < j ? i + n : i;
        if (j + 1 >= last) return;
        const int m = midpoints[i * n + j];
        if (m < 0) return;
        triangles[next++] = TriangleIndex((int)i, (int)j, m);
        EmitTriangles(i, (size_t)m, triangles, next);
        EmitTriangles((size_t)m, j, triangles, next);
    }

  private:
    double Known(size_t i, size_t j) { return areas[i * n + j] >= 0 ? areas[i * n + j] : MinArea(i, j); }

    // Tables of the polygon being triangulated, indexed [i * n + j]; reused
    // (never read) by later polygons.
    std::vector<double> areas;
    std::vector<int> midpoints;
    const std::vector<Point3D<double>>* corners = nullptr;
    size_t n = 0;
};
