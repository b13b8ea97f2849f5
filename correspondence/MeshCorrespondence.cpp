#include "correspondence/MeshCorrespondence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "shared/OutputFile.h"
#include "shared/PolygonMesh.h"
#include "shared/PolygonTriangulator.h"

namespace
{
typedef Point3D<double> P;

bool Filed(const FacePiece& p, int res)
{
    return !p.corners.empty() && p.column >= 0 && p.column < res && p.row >= 0 && p.row < res;
}

// Leaves of the search trees hold up to this many triangles.
const int LeafSize = 2;

// Nodes of a tree over n items (the split below halves the items at every level).
int TreeNodeCount(int n)
{
    if (n <= LeafSize) return 1;
    return 1 + TreeNodeCount(n / 2) + TreeNodeCount(n - n / 2);
}

struct TreeItem
{
    double lo[3], hi[3], key[3];
    int triangle;
};

// Builds the tree over items [first, first + n) of scratch into nodes from index node
// on, writing the items' triangles in leaf order to out; a leaf's first item is
// counted from base. Returns the next free node.
int BuildTree(std::vector<TreeItem>& scratch, int first, int n, std::vector<CellLists::Node>& nodes, int node, int* out,
              int base)
{
    CellLists::Node& nd = nodes[(size_t)node];
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (int i = first; i < first + n; i++)
        for (int k = 0; k < 3; k++)
        {
            lo[k] = std::min(lo[k], scratch[(size_t)i].lo[k]);
            hi[k] = std::max(hi[k], scratch[(size_t)i].hi[k]);
        }
    for (int k = 0; k < 3; k++)
    {
        nd.lo[k] = (float)lo[k];
        if ((double)nd.lo[k] > lo[k]) nd.lo[k] = std::nextafter(nd.lo[k], -INFINITY);
        nd.hi[k] = (float)hi[k];
        if ((double)nd.hi[k] < hi[k]) nd.hi[k] = std::nextafter(nd.hi[k], INFINITY);
    }
    if (n <= LeafSize)
    {
        nd.first = base + first;
        nd.count = n;
        for (int i = 0; i < n; i++) out[base + first + i] = scratch[(size_t)(first + i)].triangle;
        return node + 1;
    }
    // Split at the median of the box centres along the longest side.
    int axis = 0;
    for (int k = 1; k < 3; k++)
        if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    const int half = n / 2;
    std::nth_element(scratch.begin() + first, scratch.begin() + first + half, scratch.begin() + first + n,
                     [axis](const TreeItem& x, const TreeItem& y) {
                         return x.key[axis] < y.key[axis] || (x.key[axis] == y.key[axis] && x.triangle < y.triangle);
                     });
    nd.count = 0;
    const int next = BuildTree(scratch, first, half, nodes, node + 1, out, base);
    nodes[(size_t)node].first = next;
    return BuildTree(scratch, first + half, n - half, nodes, next, out, base);
}

// The angle within which every direction of the triangle lies from the cell of some
// piece cut from it. The partition cuts along row planes on chords (cut points are
// then pushed out to the sphere), so a piece's directions can stray from its row by
// as much as its chords sag: with every chord of the triangle at least h from the
// centre, a direction's y differs from the row band by at most 1/h^2 - 1. Meridian
// planes pass through the centre and cut exactly. Infinite for a triangle that is not
// inside a cap smaller than a hemisphere.
double TriangleReach(const P& a, const P& b, const P& c)
{
    const P u[3] = {a / P::Length(a), b / P::Length(b), c / P::Length(c)};
    const P s = u[0] + u[1] + u[2];
    const double l = P::Length(s);
    if (!(l > 0) || !std::isfinite(l)) return INFINITY;
    const P centre = s / l;
    double h = 1;
    for (int k = 0; k < 3; k++) h = std::min(h, P::Dot(u[k], centre));
    if (!(h > 0.5)) return INFINITY;
    const double e = 1 / (h * h) - 1;
    // The largest colatitude change for a change e of its cosine is at a pole; a
    // margin covers the rounding of the cuts.
    return std::acos(std::max(-1.0, 1 - e)) + 1e-9;
}
}  // namespace

void CellLists::set(const SphericalGridPartition& partition)
{
    res = partition.res;
    const size_t cells = (size_t)res * (size_t)res;
    start.assign(cells + 1, 0);
    for (const FacePiece& p : partition.pieces)
        if (Filed(p, res)) start[(size_t)p.column * (size_t)res + (size_t)p.row + 1]++;
    for (size_t i = 0; i < cells; i++) start[i + 1] += start[i];
    faces.resize((size_t)start[cells]);
    std::vector<int> next(start.begin(), start.end() - 1);
    for (const FacePiece& p : partition.pieces)
        if (Filed(p, res)) faces[(size_t)next[(size_t)p.column * (size_t)res + (size_t)p.row]++] = p.face;
    items.clear();
    nodes.clear();
    roots.clear();
    reach = 0;
}

void CellLists::set(const SphericalGridPartition& partition, const std::vector<P>& positions,
                    const std::vector<TriangleIndex>& triangles)
{
    set(partition);
    const size_t cells = (size_t)res * (size_t)res;
    const long long triangleCount = (long long)triangles.size();

    // Triangles wider than a row are searched apart from the grid; the others within
    // their reach of the cells that file them.
    const double rowHeight = M_PI / res;
    std::vector<char> wide((size_t)triangleCount);
    double narrowReach = 0;
#pragma omp parallel for schedule(static) reduction(max : narrowReach)
    for (long long t = 0; t < triangleCount; t++)
    {
        const TriangleIndex& tr = triangles[(size_t)t];
        const double r = TriangleReach(positions[(size_t)tr[0]], positions[(size_t)tr[1]], positions[(size_t)tr[2]]);
        wide[(size_t)t] = !(r <= rowHeight);
        if (!wide[(size_t)t]) narrowReach = std::max(narrowReach, r);
    }
    reach = narrowReach;

    // Each tree's triangles once: the narrow ones of each cell, then every wide one.
    std::vector<int> itemStart(cells + 2, 0);
    {
        const long long cellCount = (long long)cells;
        std::vector<int> kept(faces.size());
#pragma omp parallel for schedule(static)
        for (long long c = 0; c < cellCount; c++)
        {
            int* b = kept.data() + start[(size_t)c];
            int* e = b;
            for (const int* f = begin((int)c); f != end((int)c); f++)
                if (*f >= 0 && *f < (int)triangleCount && !wide[(size_t)*f]) *e++ = *f;
            std::sort(b, e);
            itemStart[(size_t)c + 1] = (int)(std::unique(b, e) - b);
        }
        for (size_t c = 0; c < cells; c++) itemStart[c + 1] += itemStart[c];
        int wideCount = 0;
        for (long long t = 0; t < triangleCount; t++) wideCount += wide[(size_t)t];
        itemStart[cells + 1] = itemStart[cells] + wideCount;
        items.resize((size_t)itemStart[cells + 1]);
#pragma omp parallel for schedule(static)
        for (long long c = 0; c < cellCount; c++)
            std::copy(kept.data() + start[(size_t)c], kept.data() + start[(size_t)c] + (itemStart[(size_t)c + 1] - itemStart[(size_t)c]),
                      items.data() + itemStart[(size_t)c]);
        int w = itemStart[cells];
        for (long long t = 0; t < triangleCount; t++)
            if (wide[(size_t)t]) items[(size_t)w++] = (int)t;
    }

    // Every tree's nodes are laid out in one list, each tree's place known beforehand.
    const size_t trees = cells + 1;
    std::vector<long long> nodeStart(trees + 1, 0);
    for (size_t c = 0; c < trees; c++)
    {
        const int n = itemStart[c + 1] - itemStart[c];
        nodeStart[c + 1] = nodeStart[c] + (n ? TreeNodeCount(n) : 0);
    }
    nodes.resize((size_t)nodeStart[trees]);
    roots.assign(trees, -1);
    std::vector<int> ordered(items.size());
    const long long treeCount = (long long)trees;
#pragma omp parallel
    {
        std::vector<TreeItem> scratch;
#pragma omp for schedule(dynamic, 64)
        for (long long c = 0; c < treeCount; c++)
        {
            const int first = itemStart[(size_t)c], n = itemStart[(size_t)c + 1] - first;
            if (!n) continue;
            scratch.resize((size_t)n);
            for (int i = 0; i < n; i++)
            {
                TreeItem& it = scratch[(size_t)i];
                it.triangle = items[(size_t)(first + i)];
                const TriangleIndex& tr = triangles[(size_t)it.triangle];
                for (int k = 0; k < 3; k++)
                {
                    const double x = positions[(size_t)tr[0]][k], y = positions[(size_t)tr[1]][k], z = positions[(size_t)tr[2]][k];
                    it.lo[k] = std::min(x, std::min(y, z));
                    it.hi[k] = std::max(x, std::max(y, z));
                    it.key[k] = it.lo[k] + it.hi[k];
                }
            }
            BuildTree(scratch, 0, n, nodes, (int)nodeStart[(size_t)c], ordered.data(), first);
            roots[(size_t)c] = (int)nodeStart[(size_t)c];
        }
    }
    items.swap(ordered);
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

namespace
{
// The nearest point of the segment s -> t (a point when s = t); the weights of s and t.
double ClosestOnSegment(const P& s, const P& t, const P& p, P& m, double& ws, double& wt)
{
    const P u = t - s;
    const double uu = P::SquareNorm(u);
    double lambda = uu > 0 ? P::Dot(p - s, u) / uu : 0;
    lambda = lambda > 0 ? (lambda < 1 ? lambda : 1) : 0;  // also NaN
    m = s + u * lambda;
    ws = 1 - lambda;
    wt = lambda;
    return P::SquareNorm(m - p);
}

// The nearest point of the triangle's boundary.
void ClosestOnEdges(const P* corner[3], const P& p, P& m, double weights[3])
{
    double best = INFINITY;
    for (int e = 0; e < 3; e++)
    {
        const int si = e, ti = (e + 1) % 3;
        P x;
        double ws, wt;
        const double d = ClosestOnSegment(*corner[si], *corner[ti], p, x, ws, wt);
        if (e == 0 || d < best)
        {
            best = d;
            m = x;
            weights[0] = weights[1] = weights[2] = 0;
            weights[si] = ws;
            weights[ti] = wt;
        }
    }
}
}  // namespace

void ClosestPointOnTriangle(const P& A, const P& B, const P& C, const P& p, P& m, double weights[3])
{
    const P* corner[3] = {&A, &B, &C};
    const P ab = B - A, ac = C - A;
    const P N = P::CrossProduct(ab, ac);
    const double nn = P::SquareNorm(N);
    const double longest = std::max(P::SquareNorm(ab), std::max(P::SquareNorm(ac), P::SquareNorm(C - B)));
    // Collinear (or nearly: the plane is then lost to rounding) corners: the triangle is
    // its longest edge, or one point.
    if (!(nn > 1e-28 * longest * longest))
    {
        ClosestOnEdges(corner, p, m, weights);
        return;
    }
    // The face's weights of the projection of p, from the areas of the sub-triangles at
    // p: they lose less to rounding on thin triangles than the region test's products.
    auto face = [&](double wa, double wb) {
        weights[0] = wa;
        weights[1] = wb;
        weights[2] = 1 - wa - wb;
        m = A * weights[0] + B * weights[1] + C * weights[2];
    };
    auto faceWeights = [&](double& wa, double& wb, double& wc) {
        wa = P::Dot(N, P::CrossProduct(B - p, C - p)) / nn;
        wb = P::Dot(N, P::CrossProduct(C - p, A - p)) / nn;
        wc = P::Dot(N, P::CrossProduct(A - p, B - p)) / nn;
        return wa >= 0 && wb >= 0 && wc >= 0;
    };
    double wa, wb, wc;
    if (nn < 1e-8 * longest * longest)
    {
        // Thin: the face if p projects into it, else the nearest point of the edges.
        if (faceWeights(wa, wb, wc)) face(wa, wb);
        else ClosestOnEdges(corner, p, m, weights);
        return;
    }

    // The region of p: a corner's, an edge's or the face's.
    weights[0] = weights[1] = weights[2] = 0;
    auto atCorner = [&](int k) {
        m = *corner[k];
        weights[k] = 1;
    };
    auto onEdge = [&](int s, int t, double lambda) {
        m = *corner[s] + (*corner[t] - *corner[s]) * lambda;
        weights[s] = 1 - lambda;
        weights[t] = lambda;
    };
    const P ap = p - A, bp = p - B, cp = p - C;
    const double d1 = P::Dot(ab, ap), d2 = P::Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return atCorner(0);
    const double d3 = P::Dot(ab, bp), d4 = P::Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return atCorner(1);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return onEdge(0, 1, d1 / (d1 - d3));
    const double d5 = P::Dot(ab, cp), d6 = P::Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return atCorner(2);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return onEdge(0, 2, d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return onEdge(1, 2, (d4 - d3) / ((d4 - d3) + (d5 - d6)));
    if (faceWeights(wa, wb, wc)) face(wa, wb);
    else ClosestOnEdges(corner, p, m, weights);  // rounding at a region's border
}

namespace
{
const double PoleBand = 1.9073486328125e-6;  // 2^-19

// Azimuth in [0, 2 pi) and colatitude of a unit vector, by the query's rules.
void QueryAngles(const P& u, double& phi, double& theta)
{
    const double x = u[0], y = u[1], z = u[2];
    if (std::fabs(y - 1) < PoleBand || std::fabs(y + 1) < PoleBand)
    {
        phi = 0;
        theta = y < 0 ? M_PI : 0;
        return;
    }
    if (x != 0)
    {
        phi = std::atan(z / x);
        if (!(x >= 0)) phi = z >= 0 ? phi + M_PI : phi - M_PI;
    }
    else
        phi = z > 0 ? M_PI / 2 : z < 0 ? 3 * M_PI / 2 : 0;
    if (phi < 0) phi += 2 * M_PI;
    theta = y >= 1 ? 0 : y <= -1 ? M_PI : std::acos(y);
}

int GridIndex(double x, int res)
{
    const double f = std::floor(x);
    // Also keeps a non-finite angle inside the grid.
    return f >= 0 ? (f < res - 1 ? (int)f : res - 1) : 0;
}

inline double BoxDistance(const CellLists::Node& n, const P& q)
{
    double d = 0;
    for (int k = 0; k < 3; k++)
    {
        const double lo = n.lo[k], hi = n.hi[k];
        const double e = q[k] < lo ? lo - q[k] : q[k] > hi ? q[k] - hi : 0;
        d += e * e;
    }
    return d;
}

struct Nearest
{
    const P& q;
    const std::vector<P>& positions;
    const std::vector<TriangleIndex>& triangles;
    const CellLists& lists;
    double best = INFINITY;
    BarycentricPoint result = {-1, {0, 0, 0}};
    long long tests = 0;

    Nearest(const P& q, const std::vector<P>& positions, const std::vector<TriangleIndex>& triangles, const CellLists& lists)
        : q(q), positions(positions), triangles(triangles), lists(lists)
    {
    }

    void Test(int f)
    {
        const TriangleIndex& t = triangles[(size_t)f];
        P m;
        double w[3];
        ClosestPointOnTriangle(positions[(size_t)t[0]], positions[(size_t)t[1]], positions[(size_t)t[2]], q, m, w);
        tests++;
        const double dist = P::SquareNorm(m - q);
        if (dist < best || (result.triangle < 0 && !(dist == dist)))
        {
            result.triangle = f;
            result.weights[0] = w[0], result.weights[1] = w[1], result.weights[2] = w[2];
            if (dist < best) best = dist;
        }
    }

    // Nearer subtrees first; a subtree whose box is not nearer than the best is skipped.
    void Search(int root)
    {
        if (root < 0) return;
        int stack[64];
        int top = 0;
        if (BoxDistance(lists.nodes[(size_t)root], q) >= best && result.triangle >= 0) return;
        stack[top++] = root;
        while (top)
        {
            const int i = stack[--top];
            const CellLists::Node& n = lists.nodes[(size_t)i];
            if (n.count)
            {
                for (int k = 0; k < n.count; k++) Test(lists.items[(size_t)(n.first + k)]);
                continue;
            }
            const int a = i + 1, b = n.first;
            const double da = BoxDistance(lists.nodes[(size_t)a], q), db = BoxDistance(lists.nodes[(size_t)b], q);
            const bool aFirst = da <= db;
            const double dNear = aFirst ? da : db, dFar = aFirst ? db : da;
            if (dFar < best || result.triangle < 0) stack[top++] = aFirst ? b : a;
            if (dNear < best || result.triangle < 0) stack[top++] = aFirst ? a : b;
        }
    }
};
}  // namespace

void QueryCell(const P& q, int res, int& column, int& row)
{
    double phi, theta;
    QueryAngles(q / P::Length(q), phi, theta);
    column = GridIndex(res * phi / (2 * M_PI), res);
    row = GridIndex(res * theta / M_PI, res);
}

bool FindClosestTriangle(const P& q, const std::vector<P>& positions, const std::vector<TriangleIndex>& triangles,
                         const CellLists& lists, int res, BarycentricPoint& result, long long* tests)
{
    int column, row;
    QueryCell(q, res, column, row);
    const int cell = column * res + row;
    if (lists.begin(cell) == lists.end(cell)) return false;

    Nearest nearest(q, positions, triangles, lists);
    if (lists.roots.empty())
        // Without search trees: the cell's own list.
        for (const int* f = lists.begin(cell); f != lists.end(cell); f++) nearest.Test(*f);
    else
    {
        const size_t cells = (size_t)res * (size_t)res;
        nearest.Search(lists.roots[(size_t)cell]);
        nearest.Search(lists.roots[cells]);

        // A triangle filed only in cells that keep off the cap of radius rho about u has
        // no direction nearer than rho - reach to u, so none of its points is nearer to
        // q than |q| sin(rho - reach): search every cell that meets the cap at which that
        // bound reaches the best distance found.
        const double qLength = P::Length(q);
        const P u = q / qLength;
        const double ratio = std::sqrt(nearest.best) / qLength;
        const double rho = lists.reach + (ratio < 1 ? std::asin(ratio) : M_PI / 2) + 1e-12;
        const double trueTheta = std::acos(std::max(-1.0, std::min(1.0, u[1])));
        double truePhi = std::atan2(u[2], u[0]);
        if (truePhi < 0) truePhi += 2 * M_PI;
        int r0 = 0, r1 = res - 1, c0 = 0, c1 = res - 1;
        bool allColumns = true;
        if (rho < M_PI && std::isfinite(trueTheta) && std::isfinite(truePhi))
        {
            r0 = GridIndex((trueTheta - rho) * res / M_PI, res);
            r1 = GridIndex((trueTheta + rho) * res / M_PI, res);
            if (rho < trueTheta && rho < M_PI - trueTheta && rho < M_PI / 2)
            {
                // The cap's azimuth extent (it holds no pole).
                const double dphi = std::asin(std::min(1.0, std::sin(rho) / std::sin(trueTheta)));
                const double w = 2 * M_PI / res;
                c0 = (int)std::floor((truePhi - dphi) / w);
                c1 = (int)std::floor((truePhi + dphi) / w);
                allColumns = c1 - c0 + 1 >= res;
            }
        }
        if (allColumns) c0 = 0, c1 = res - 1;
        for (int c = c0; c <= c1; c++)
        {
            const int cc = ((c % res) + res) % res;
            for (int r = r0; r <= r1; r++)
            {
                const int other = cc * res + r;
                if (other == cell) continue;
                const int root = lists.roots[(size_t)other];
                if (root < 0 || BoxDistance(lists.nodes[(size_t)root], q) >= nearest.best) continue;
                nearest.Search(root);
            }
        }
    }
    if (tests) *tests += nearest.tests;
    if (nearest.result.triangle < 0) return false;
    result = nearest.result;
    return true;
}

namespace
{
[[noreturn]] void EmptyCell(const P& q, int res)
{
    int column, row;
    QueryCell(q, res, column, row);
    std::fprintf(stderr, "[ERROR] Could not find a triangle in cell: %d %d\n", column, row);
    std::exit(1);
}
}  // namespace

BarycentricPoint FindClosestTriangle(const P& q, const std::vector<P>& positions,
                                     const std::vector<TriangleIndex>& triangles, const CellLists& lists, int res)
{
    BarycentricPoint result = {0, {0, 0, 0}};
    if (!FindClosestTriangle(q, positions, triangles, lists, res, result)) EmptyCell(q, res);
    return result;
}

bool FindAntipodalEdge(const std::vector<P>& sphereVertices, const std::vector<TriangleIndex>& triangles,
                       size_t& triangle, int& a, int& b)
{
    for (size_t t = 0; t < triangles.size(); t++)
        for (int e = 0; e < 3; e++)
        {
            const P& x = sphereVertices[(size_t)triangles[t][e]];
            const P& y = sphereVertices[(size_t)triangles[t][(e + 1) % 3]];
            const double lx = P::Length(x), ly = P::Length(y);
            // Within about 1e-6 of antipodal the cut points of the edge are lost to rounding.
            if (lx > 0 && ly > 0 && P::Length(x / lx + y / ly) <= 1e-6)
            {
                triangle = t;
                a = triangles[t][e];
                b = triangles[t][(e + 1) % 3];
                return true;
            }
        }
    return false;
}

long long MeshCorrespondence::Search(const std::vector<Point3D<double>>& queries,
                                     const std::vector<Point3D<double>>& positions,
                                     const std::vector<TriangleIndex>& triangles, const CellLists& lists, int res,
                                     std::vector<BarycentricPoint>& map, long long* tests)
{
    map.assign(queries.size(), BarycentricPoint{0, {0, 0, 0}});
    std::atomic<long long> firstEmpty(LLONG_MAX);
    const long long count = (long long)queries.size();
    long long testCount = 0;
#pragma omp parallel for schedule(static) reduction(+ : testCount)
    for (long long v = 0; v < count; v++)
        if (!FindClosestTriangle(queries[(size_t)v], positions, triangles, lists, res, map[(size_t)v], &testCount))
        {
            long long seen = firstEmpty.load();
            while (v < seen && !firstEmpty.compare_exchange_weak(seen, v)) {}
        }
    if (tests) *tests = testCount;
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
    for (int i = 0; i < 2; i++)
    {
        triangles[i] = TriangulatePolygons(vertices[i], *mesh[i]);
        size_t t;
        int a, b;
        if (FindAntipodalEdge(mesh[i]->vertices, triangles[i], t, a, b))
        {
            std::fprintf(stderr,
                         "[ERROR] Triangle %zu of mesh %d: the edge between vertices %d and %d joins antipodal sphere "
                         "positions\n",
                         t, i, a, b);
            std::exit(1);
        }
    }

    for (int d = 0; d < 2; d++)
    {
        const int o = 1 - d;
        CellLists lists;
        {
            // The other mesh's triangles (with the weights as read, one per polygon of
            // the file; the search never reads them) cut into cells.
            SphericalGridPartition partition;
            partition.set(mesh[o]->vertices, triangles[o], mesh[o]->weights, res);
            lists.set(partition, mesh[o]->vertices, triangles[o]);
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

namespace
{
// Writes the lines into an open file and finishes it (closed, not yet under its name);
// "" or the reason of the failure. Blocks of lines are formatted in parallel, a group of
// blocks at a time, and written in order, one write per block.
std::string WriteCorrespondenceLines(OutputFile& file, const std::vector<BarycentricPoint>& list)
{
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
    if (failed || !file.Finish())
    {
        const std::string reason = formatFailed ? "a line could not be formatted" : file.Reason();
        file.Discard();
        return reason;
    }
    return "";
}

[[noreturn]] void WriteFailed(const char* fileName, const std::string& reason)
{
    std::fprintf(stderr, "[ERROR] Failed to write correspondence file: %s: %s\n", fileName, reason.c_str());
    std::exit(1);
}
}  // namespace

void WriteCorrespondenceFiles(const std::vector<const char*>& names,
                              const std::vector<const std::vector<BarycentricPoint>*>& lists)
{
    // Every file is opened before anything is written, so that a name that cannot be
    // used fails the run before any work; the exit removes the others' temporaries.
    const size_t n = std::min(names.size(), lists.size());
    std::vector<OutputFile> files(n);
    for (size_t i = 0; i < n; i++)
        if (!files[i].Open(names[i], "w"))
        {
            std::fprintf(stderr, "[ERROR] Failed to open correspondence file for writing: %s: %s\n", names[i],
                         files[i].Reason().c_str());
            std::exit(1);
        }
    for (size_t i = 0; i < n; i++)
    {
        const std::string reason = WriteCorrespondenceLines(files[i], *lists[i]);
        if (!reason.empty()) WriteFailed(names[i], reason);
    }
    // All complete: renamed into place one after the other. A rename that fails after
    // others succeeded takes back those that made a new file; one that replaced an
    // existing file cannot be taken back (its old content is gone) and stays.
    std::vector<bool> created(n, false);
    for (size_t i = 0; i < n; i++)
    {
        struct stat info;
        created[i] = !files[i].Direct() && lstat(files[i].Path().c_str(), &info) != 0 && errno == ENOENT;
        if (!files[i].Place())
        {
            for (size_t j = 0; j < i; j++)
                if (created[j] && files[j].Path() != files[i].Path()) unlink(files[j].Path().c_str());
            WriteFailed(names[i], files[i].Reason());
        }
    }
}

void WriteCorrespondenceFile(const char* fileName, const std::vector<BarycentricPoint>& list)
{
    WriteCorrespondenceFiles({fileName}, {&list});
}
