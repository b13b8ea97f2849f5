#include "correspondence/MeshCorrespondence.h"

#include <atomic>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "shared/OutputFile.h"
#include "shared/PolygonMesh.h"
#include "shared/PolygonTriangulator.h"
#include "shared/SquareMatrix.h"

void CellLists::set(const SphericalGridPartition& partition)
{
    res = partition.res;
    const size_t cells = (size_t)res * (size_t)res;
    start.assign(cells + 1, 0);
    for (const FacePiece& p : partition.pieces) start[(size_t)p.column * (size_t)res + (size_t)p.row + 1]++;
    for (size_t i = 0; i < cells; i++) start[i + 1] += start[i];
    faces.resize(partition.pieces.size());
    std::vector<int> next(start.begin(), start.end() - 1);
    for (const FacePiece& p : partition.pieces) faces[(size_t)next[(size_t)p.column * (size_t)res + (size_t)p.row]++] = p.face;
}

std::vector<TriangleIndex> TriangulatePolygons(const std::vector<Point3D<double>>& positions,
                                               const SphericalGeometry::Mesh<double>& mesh)
{
    std::vector<TriangleIndex> result;
    size_t total = 0;
    for (const std::vector<int>& poly : mesh.polygons)
        if (poly.size() >= 3) total += poly.size() - 2;
    result.reserve(total);

    // One triangulator and one corner list serve every polygon: the triangulator resets
    // its tables for each polygon, so this equals a new one per polygon.
    PolygonTriangulator triangulator;
    std::vector<Point3D<double>> corners;
    std::vector<TriangleIndex> local;
    for (const std::vector<int>& poly : mesh.polygons)
    {
        const size_t n = poly.size();
        if (n < 3) continue;
        if (n == 3)
        {
            result.push_back(TriangleIndex(poly[0], poly[1], poly[2]));  // the triangulator's (0, 1, 2)
            continue;
        }
        corners.resize(n);
        for (size_t k = 0; k < n; k++) corners[k] = positions[(size_t)poly[k]];
        triangulator.Triangulate(corners, local);
        for (const TriangleIndex& t : local) result.push_back(TriangleIndex(poly[(size_t)t[0]], poly[(size_t)t[1]], poly[(size_t)t[2]]));
    }
    return result;
}

void ClosestPointOnTriangle(const Point3D<double>& A, const Point3D<double>& B, const Point3D<double>& C,
                            const Point3D<double>& p, Point3D<double>& m, double weights[3])
{
    typedef Point3D<double> P;
    const P e1 = B - A, e2 = C - A;
    const P N = P::CrossProduct(e1, e2);
    weights[0] = weights[1] = weights[2] = 0;
    if (P::Length(N) == 0)
    {
        m = (A + B + C) / 3.0;
        return;
    }
    const P* corner[3] = {&A, &B, &C};
    for (int e = 0; e < 3; e++)
    {
        const int si = e, ti = (e + 1) % 3;
        const P& s = *corner[si];
        const P& t = *corner[ti];
        const P u = t - s;
        if (P::Dot(P::CrossProduct(N, u), p - s) < 0)
        {
            const double a = P::Dot(p - s, u);
            const double uu = P::SquareNorm(u);
            if (a < 0)
            {
                m = s;
                weights[si] = 1;
            }
            else if (a > uu)
            {
                m = t;
                weights[ti] = 1;
            }
            else
            {
                const double lambda = a / uu;
                m = s + u * lambda;
                weights[si] = 1 - lambda;
                weights[ti] = lambda;
            }
            return;
        }
    }
    SquareMatrix<double, 2> G;
    G(0, 0) = P::Dot(e1, e1);
    G(0, 1) = G(1, 0) = P::Dot(e1, e2);
    G(1, 1) = P::Dot(e2, e2);
    const P d = p - A;
    const std::pair<double, double> b = G.Inverse() * std::pair<double, double>(P::Dot(d, e1), P::Dot(d, e2));
    weights[0] = 1 - b.first - b.second;
    weights[1] = b.first;
    weights[2] = b.second;
    m = A + e1 * b.first + e2 * b.second;
}

void QueryCell(const Point3D<double>& q, int res, int& column, int& row)
{
    const double x = q[0], y = q[1], z = q[2];
    const double poleBand = 1.9073486328125e-6;  // 2^-19
    double phi, theta;
    if (std::fabs(y - 1) < poleBand || std::fabs(y + 1) < poleBand)
    {
        phi = 0;
        theta = y < 0 ? M_PI : 0;
    }
    else
    {
        if (x != 0)
        {
            phi = std::atan(z / x);
            if (!(x >= 0)) phi = z >= 0 ? phi + M_PI : phi - M_PI;
        }
        else
            phi = z > 0 ? M_PI / 2 : z < 0 ? 3 * M_PI / 2 : 0;
        if (phi < 0) phi += 2 * M_PI;
        // A point off the sphere beyond a pole has no arccos; it belongs to that pole's row.
        theta = y >= 1 ? 0 : y <= -1 ? M_PI : std::acos(y);
    }
    const double c = std::floor(res * phi / (2 * M_PI)), r = std::floor(res * theta / M_PI);
    // Also keeps a non-finite angle inside the grid.
    column = c >= 0 ? (c < res - 1 ? (int)c : res - 1) : 0;
    row = r >= 0 ? (r < res - 1 ? (int)r : res - 1) : 0;
}

bool FindClosestTriangle(const Point3D<double>& q, const std::vector<Point3D<double>>& positions,
                         const std::vector<TriangleIndex>& triangles, const CellLists& lists, int res,
                         BarycentricPoint& result)
{
    int column, row;
    QueryCell(q, res, column, row);
    const int cell = column * res + row;
    const int* begin = lists.begin(cell);
    const int* end = lists.end(cell);
    if (begin == end) return false;
    double best = 0;
    bool found = false;
    for (const int* f = begin; f != end; f++)
    {
        const TriangleIndex& t = triangles[(size_t)*f];
        Point3D<double> m;
        double w[3];
        ClosestPointOnTriangle(positions[(size_t)t[0]], positions[(size_t)t[1]], positions[(size_t)t[2]], q, m, w);
        const double dist = Point3D<double>::SquareNorm(m - q);
        if (!found || dist < best)
        {
            result.triangle = *f;
            result.weights[0] = w[0], result.weights[1] = w[1], result.weights[2] = w[2];
            best = dist;
            found = true;
        }
    }
    return true;
}

namespace
{
[[noreturn]] void EmptyCell(const Point3D<double>& q, int res)
{
    int column, row;
    QueryCell(q, res, column, row);
    std::fprintf(stderr, "[ERROR] Could not find a triangle in cell: %d %d\n", column, row);
    std::exit(1);
}
}  // namespace

BarycentricPoint FindClosestTriangle(const Point3D<double>& q, const std::vector<Point3D<double>>& positions,
                                     const std::vector<TriangleIndex>& triangles, const CellLists& lists, int res)
{
    BarycentricPoint result = {0, {0, 0, 0}};
    if (!FindClosestTriangle(q, positions, triangles, lists, res, result)) EmptyCell(q, res);
    return result;
}

long long MeshCorrespondence::Search(const std::vector<Point3D<double>>& queries,
                                     const std::vector<Point3D<double>>& positions,
                                     const std::vector<TriangleIndex>& triangles, const CellLists& lists, int res,
                                     std::vector<BarycentricPoint>& map)
{
    map.assign(queries.size(), BarycentricPoint{0, {0, 0, 0}});
    std::atomic<long long> firstEmpty(LLONG_MAX);
    const long long count = (long long)queries.size();
#pragma omp parallel for schedule(static)
    for (long long v = 0; v < count; v++)
        if (!FindClosestTriangle(queries[(size_t)v], positions, triangles, lists, res, map[(size_t)v]))
        {
            long long seen = firstEmpty.load();
            while (v < seen && !firstEmpty.compare_exchange_weak(seen, v)) {}
        }
    const long long bad = firstEmpty.load();
    return bad == LLONG_MAX ? -1 : bad;
}

void MeshCorrespondence::set(const SphericalGeometry::Mesh<double>& mesh0, const std::vector<Point3D<double>>& positions0,
                             const SphericalGeometry::Mesh<double>& mesh1, const std::vector<Point3D<double>>& positions1,
                             int r)
{
    const SphericalGeometry::Mesh<double>* mesh[2] = {&mesh0, &mesh1};
    const std::vector<Point3D<double>>* positions[2] = {&positions0, &positions1};
    for (int i = 0; i < 2; i++)
    {
        if (positions[i]->size() != mesh[i]->vertices.size())
        {
            std::fprintf(stderr, "[ERROR] MeshCorrespondence::set: mesh %d has %zu sphere positions but %zu surface positions\n",
                         i, mesh[i]->vertices.size(), positions[i]->size());
            std::exit(1);
        }
        size_t badPolygon = 0, badCorner = 0;
        if (!PolygonIndicesValid(mesh[i]->polygons, mesh[i]->vertices.size(), &badPolygon, &badCorner))
        {
            std::fprintf(stderr, "[ERROR] MeshCorrespondence::set: polygon %zu of mesh %d refers to vertex %d of %zu\n",
                         badPolygon, i, mesh[i]->polygons[badPolygon][badCorner], mesh[i]->vertices.size());
            std::exit(1);
        }
    }
    if (r < 1)
    {
        std::fprintf(stderr, "[ERROR] MeshCorrespondence::set: the grid resolution must be positive: %d\n", r);
        std::exit(1);
    }

    res = r;
    vertices[0] = positions0;
    vertices[1] = positions1;
    for (int i = 0; i < 2; i++) triangles[i] = TriangulatePolygons(vertices[i], *mesh[i]);

    for (int d = 0; d < 2; d++)
    {
        const int o = 1 - d;
        CellLists lists;
        {
            // The other mesh's triangles (with the weights as read, one per polygon of
            // the file; the search never reads them) cut into cells.
            SphericalGridPartition partition;
            partition.set(mesh[o]->vertices, triangles[o], mesh[o]->weights, res);
            lists.set(partition);
        }
        const long long bad = Search(mesh[d]->vertices, mesh[o]->vertices, triangles[o], lists, res, maps[d]);
        if (bad >= 0) EmptyCell(mesh[d]->vertices[(size_t)bad], res);
    }
}

namespace
{
// Appends one line; returns false if it did not fit in the room left.
inline bool FormatLine(const BarycentricPoint& b, std::vector<char>& text)
{
    char line[256];
    const int n = std::snprintf(line, sizeof(line), " %d %f %f %f\n", b.triangle, (double)(float)b.weights[0],
                                (double)(float)b.weights[1], (double)(float)b.weights[2]);
    if (n < 0 || (size_t)n >= sizeof(line)) return false;  // cannot happen: float weights print in under 50 characters
    text.insert(text.end(), line, line + n);
    return true;
}
}  // namespace

void WriteCorrespondenceFile(const char* fileName, const std::vector<BarycentricPoint>& list)
{
    // Put in place under the name only when complete: a failed run leaves no partial file.
    OutputFile file;
    if (!file.Open(fileName, "w"))
    {
        std::fprintf(stderr, "[ERROR] Failed to open correspondence file for writing: %s: %s\n", fileName,
                     file.Reason().c_str());
        std::exit(1);
    }
    // Blocks of lines are formatted in parallel, a group of blocks at a time, and
    // written in order, one write per block.
    const size_t blockLines = 16384, groupBlocks = 64;
    std::vector<std::vector<char>> blocks(groupBlocks);
    std::atomic<bool> formatFailed(false);
    bool failed = false;
    for (size_t first = 0; first < list.size() && !failed; first += blockLines * groupBlocks)
    {
        const size_t count = std::min(list.size() - first, blockLines * groupBlocks);
        const long long blockCount = (long long)((count + blockLines - 1) / blockLines);
#pragma omp parallel for schedule(static)
        for (long long k = 0; k < blockCount; k++)
        {
            std::vector<char>& text = blocks[(size_t)k];
            text.clear();
            const size_t begin = first + (size_t)k * blockLines, end = std::min(first + count, begin + blockLines);
            text.reserve((end - begin) * 32);
            for (size_t i = begin; i < end; i++)
                if (!FormatLine(list[i], text)) formatFailed = true;
        }
        if (formatFailed) failed = true;
        for (long long k = 0; k < blockCount && !failed; k++)
        {
            const std::vector<char>& text = blocks[(size_t)k];
            if (!file.Write(text.data(), text.size())) failed = true;
        }
    }
    if (failed || !file.Commit())
    {
        const std::string reason = formatFailed ? "a line could not be formatted" : file.Reason();
        file.Discard();
        std::fprintf(stderr, "[ERROR] Failed to write correspondence file: %s: %s\n", fileName, reason.c_str());
        std::exit(1);
    }
}
