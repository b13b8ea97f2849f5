#include "correspondence/SphericalGridPartition.h"

#include <cmath>

namespace
{
// floor/ceil results as grid indices. Finite angles of unit vectors always land well
// inside [lo, hi]; the clamp only keeps a non-finite angle (a corrupt position) from
// turning into an unbounded loop or an index outside the grid.
int ClampedIndex(double x, int lo, int hi)
{
    if (!(x >= lo)) return lo;  // also NaN
    if (x > hi) return hi;
    return (int)x;
}

// Plane ids: the z = 0 plane, then the meridians j (-res .. res), then the rows k.
const int SeamPlaneId = 0;
inline int MeridianPlaneId(int j) { return 1 + (j + (1 << 20)); }
inline int RowPlaneId(int k) { return -1 - k; }

bool IsPoleCorner(const LinePairs& linePairs, int v) { return linePairs[(size_t)v].second >= 0; }

// The common line of two vertices' line pairs, -1 when they share none.
int CommonLine(const std::pair<int, int>& a, const std::pair<int, int>& b)
{
    if (a.first >= 0 && (a.first == b.first || a.first == b.second)) return a.first;
    if (a.second >= 0 && (a.second == b.first || a.second == b.second)) return a.second;
    return -1;
}
}  // namespace

double PolygonArea(const std::vector<Point3D<double>>& positions, const std::vector<int>& corners)
{
    const size_t n = corners.size();
    if (!n) return 0;
    Point3D<double> s;
    for (size_t i = 0; i < n; i++)
    {
        const Point3D<double>& p = positions[(size_t)corners[i]];
        const Point3D<double>& q = positions[(size_t)corners[(i + 1) % n]];
        s += Point3D<double>::CrossProduct(q + p, q - p) / 2.0;
    }
    return 0.5 * Point3D<double>::Length(s);
}

void FacePiece::Split(const CellPlane& plane, FacePiece& negative, FacePiece& positive,
                      std::vector<Point3D<double>>& vertices, LinePairs& linePairs, EdgeTable& edges)
{
    negative.face = positive.face = face;
    const size_t n = corners.size();
    if (!n)
    {
        negative.corners.clear();
        negative.weight = weight;
        return;
    }

    // Signed distances; splitting runs on one thread, so one scratch list serves all calls.
    static thread_local std::vector<double> distances;
    distances.resize(n);
    bool anyPositive = false, anyNegative = false;
    const Point3D<double>& nrm = plane.normal;
    for (size_t i = 0; i < n; i++)
    {
        const int v = corners[i];
        double d;
        if (plane.line >= 0 && IsPoleCorner(linePairs, v)) d = 0;  // a pole lies on every line plane
        else
        {
            const Point3D<double>& p = vertices[(size_t)v];
            d = nrm[1] * p[1] + nrm[0] * p[0] + nrm[2] * p[2] - plane.offset;
        }
        distances[i] = d;
        if (d > 0) anyPositive = true;
        if (d < 0) anyNegative = true;
    }
    if (!anyPositive)
    {
        negative.corners = std::move(corners);
        negative.weight = weight;
        return;
    }
    if (!anyNegative)
    {
        positive.corners = std::move(corners);
        positive.weight = weight;
        return;
    }

    negative.corners.clear();
    positive.corners.clear();
    negative.corners.reserve(n + 2);  // a plane crossing a convex piece adds two corners
    positive.corners.reserve(n + 2);
    for (size_t i = 0; i < n; i++)
    {
        const size_t k = (i + 1) % n;
        const double di = distances[i], dk = distances[k];
        const int a = corners[i], b = corners[k];
        if (!(di > 0)) negative.corners.push_back(a);  // negative, zero or NaN
        if (!(di < 0)) positive.corners.push_back(a);
        if (di * dk < 0)
        {
            const EdgeCut key = {((uint64_t)(uint32_t)std::min(a, b) << 32) | (uint64_t)(uint32_t)std::max(a, b), plane.id};
            int cut = edges.Find(key);
            if (cut < 0)
            {
                const double t = di / (di - dk);
                Point3D<double> p = vertices[(size_t)a] * (1 - t) + vertices[(size_t)b] * t;
                const double length = Point3D<double>::Length(p);
                // An edge between antipodal points passes through the centre and has no
                // arc to cut; its cut falls back on its start rather than on a NaN.
                if (length > 0 && std::isfinite(length)) p = p / length;
                else p = vertices[(size_t)a];
                cut = (int)vertices.size();
                vertices.push_back(p);
                const int common = CommonLine(linePairs[(size_t)a], linePairs[(size_t)b]);
                linePairs.push_back(common >= 0 ? std::pair<int, int>(common, plane.line)
                                                : std::pair<int, int>(plane.line, -1));
                edges.Insert(key, cut);
            }
            negative.corners.push_back(cut);
            positive.corners.push_back(cut);
        }
    }

    const double areaNegative = PolygonArea(vertices, negative.corners);
    const double areaPositive = PolygonArea(vertices, positive.corners);
    if (areaNegative + areaPositive != 0)
    {
        negative.weight = (areaNegative / (areaNegative + areaPositive)) * weight;
        positive.weight = (areaPositive / (areaNegative + areaPositive)) * weight;
    }
    else
        negative.weight = positive.weight = 0.5 * weight;
}

void SphericalGridPartition::set(const SphericalGeometry::Mesh<double>& mesh, int r)
{
    res = r;
    vertices = mesh.vertices;
    pieces.clear();
    pieces.resize(mesh.polygons.size());
    const long long count = (long long)pieces.size();
#pragma omp parallel for schedule(static)
    for (long long f = 0; f < count; f++)
    {
        FacePiece& p = pieces[(size_t)f];
        p.corners = mesh.polygons[(size_t)f];
        p.face = (int)f;
        p.column = p.row = -1;
        p.weight = (size_t)f < mesh.weights.size() ? mesh.weights[(size_t)f] : 0;
    }
    Normalize();
    Cut();
}

void SphericalGridPartition::set(const std::vector<Point3D<double>>& sphereVertices,
                                 const std::vector<TriangleIndex>& triangles, const std::vector<double>& weights, int r)
{
    res = r;
    vertices = sphereVertices;
    pieces.clear();
    pieces.resize(triangles.size());
    const long long count = (long long)pieces.size();
#pragma omp parallel for schedule(static)
    for (long long f = 0; f < count; f++)
    {
        FacePiece& p = pieces[(size_t)f];
        const TriangleIndex& t = triangles[(size_t)f];
        p.corners.assign(t.idx, t.idx + 3);
        p.face = (int)f;
        p.column = p.row = -1;
        p.weight = (size_t)f < weights.size() ? weights[(size_t)f] : 0;
    }
    Normalize();
    Cut();
}

void SphericalGridPartition::Normalize()
{
    const long long count = (long long)vertices.size();
#pragma omp parallel for schedule(static)
    for (long long v = 0; v < count; v++)
        vertices[(size_t)v] = vertices[(size_t)v] / Point3D<double>::Length(vertices[(size_t)v]);
}

void SphericalGridPartition::Cut()
{
    LinePairs linePairs(vertices.size(), std::pair<int, int>(-1, -1));
    EdgeTable edges;
    edges.reserve(pieces.size() / 2);
    pieces.reserve(pieces.size() + pieces.size() / 2);
    // Take each unsplit piece out (the last entry fills its slot) and append its
    // finished pieces; the resulting order breaks the search's distance ties.
    for (size_t i = pieces.size(); i-- > 0;)
    {
        FacePiece piece = std::move(pieces[i]);
        if (i + 1 != pieces.size()) pieces[i] = std::move(pieces.back());
        pieces.pop_back();
        SplitIntoCells(std::move(piece), edges, linePairs);
    }
}

void SphericalGridPartition::SplitIntoCells(FacePiece piece, EdgeTable& edges, LinePairs& linePairs)
{
    const double twoPi = 2 * M_PI;
    FacePiece halves[2];
    piece.Split(CellPlane{Point3D<double>(0, 0, 1), 0, 0, SeamPlaneId}, halves[0], halves[1], vertices, linePairs, edges);

    for (int h = 0; h < 2; h++)
    {
        FacePiece& half = halves[h];
        const size_t n = half.corners.size();
        if (!n) continue;
        // Half 0 measures azimuths in [-pi, 0], half 1 in [0, pi].
        auto azimuth = [&](size_t j) {
            const Point3D<double>& v = vertices[(size_t)half.corners[j]];
            double z = v[2];
            if (h == 0 && z > 0) z = 0;
            if (h == 1 && z < 0) z = 0;
            double phi = std::atan2(z, v[0]);
            if (h == 0 && phi > 0) phi -= twoPi;
            if (h == 1 && phi < 0) phi += twoPi;
            return phi;
        };
        // A pole corner has no azimuth of its own: one is left out of the range.
        size_t excluded = n;
        double a, b;
        if (IsPoleCorner(linePairs, half.corners[0]))
        {
            a = b = azimuth(n > 1 ? 1 : 0);
            excluded = 0;
        }
        else
        {
            a = b = azimuth(0);
            for (size_t j = n - 1; j >= 1; j--)
                if (IsPoleCorner(linePairs, half.corners[j]))
                {
                    excluded = j;
                    break;
                }
        }
        for (size_t j = 1; j < n; j++)
        {
            if (j == excluded) continue;
            const double phi = azimuth(j);
            if (phi < a) a = phi;
            if (phi > b) b = phi;
        }

        const double s = res / twoPi;
        const int first = ClampedIndex(std::floor(a * s), -res - 1, res + 1) + 1;
        const int last = ClampedIndex(std::ceil(b * s), -res - 1, res + 1) - 1;
        FacePiece current = std::move(half);
        for (int j = first; j <= last; j++)
        {
            const double t = twoPi * j / res;
            FacePiece negative, positive;
            current.Split(CellPlane{Point3D<double>(-std::sin(t), 0, std::cos(t)), 0, (j + res) % res, MeridianPlaneId(j)},
                          negative, positive, vertices, linePairs, edges);
            if (!negative.corners.empty()) SplitColumn(std::move(negative), j - 1, edges, linePairs);
            current = std::move(positive);
        }
        if (!current.corners.empty()) SplitColumn(std::move(current), last, edges, linePairs);
    }
}

void SphericalGridPartition::SplitColumn(FacePiece piece, int column, EdgeTable& edges, LinePairs& linePairs)
{
    auto colatitude = [&](int v) {
        const double y = vertices[(size_t)v][1];
        if (y <= -1) return M_PI;
        if (y >= 1) return 0.0;
        return std::acos(y);
    };
    double alpha = colatitude(piece.corners[0]), beta = alpha;
    for (size_t j = 1; j < piece.corners.size(); j++)
    {
        const double theta = colatitude(piece.corners[j]);
        if (theta < alpha) alpha = theta;
        if (theta > beta) beta = theta;
    }
    const double s = res / M_PI;
    const int first = ClampedIndex(std::floor(alpha * s), -1, res + 1) + 1;
    // A piece with every corner on the north pole (beta = 0) would get row -1; it has
    // no area and is filed in row 0, where the pole's own queries look.
    int last = ClampedIndex(std::ceil(beta * s), 0, res) - 1;
    if (last < 0) last = 0;
    int c = column < 0 ? column + res : column;
    if (c < 0) c = 0;
    if (c >= res) c = res - 1;

    for (int k = first; k <= last; k++)
    {
        const double g = std::cos(M_PI * k / res);
        FacePiece negative, positive;
        piece.Split(CellPlane{Point3D<double>(0, -1, 0), -g, -1, RowPlaneId(k)}, negative, positive, vertices, linePairs,
                    edges);
        negative.column = c;
        negative.row = k - 1;
        pieces.push_back(std::move(negative));
        piece = std::move(positive);
    }
    piece.column = c;
    piece.row = last;
    pieces.push_back(std::move(piece));
}
