#include "authalic/Rasterizer.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "shared/PolygonTriangulator.h"

// ---------------------------------------------------------------- pieces

static inline void CopyPiece(const ClipPolygon& from, ClipPolygon& to)
{
    std::memcpy((void*)to.point, (const void*)from.point, from.count * sizeof(Point3D<double>));
    to.count = from.count;
    to.value = from.value;
}

double ClipPolygon::Area() const { return PlanarPolygonArea(point, count); }

bool ClipPolygon::Split(const Point3D<double>& n, double o, ClipPolygon& negative, ClipPolygon& positive,
                        double epsilon) const
{
    double e[Capacity];
    bool anyPositive = false, anyNegative = false;
    for (size_t i = 0; i < count; i++)
    {
        e[i] = Point3D<double>::Dot(n, point[i]) - o;
        if (e[i] >= -epsilon && e[i] <= epsilon) e[i] = 0.0;
        if (e[i] > 0) anyPositive = true;
        if (e[i] < 0) anyNegative = true;
    }
    if (!anyPositive)
    {
        CopyPiece(*this, negative);
        return true;
    }
    if (!anyNegative)
    {
        CopyPiece(*this, positive);
        return true;
    }

    bool ok = true;
    for (size_t i = 0; i < count; i++)
    {
        if (e[i] < 0)
            ok &= negative.Append(point[i]);
        else if (e[i] > 0)
            ok &= positive.Append(point[i]);
        else
        {
            ok &= negative.Append(point[i]);
            ok &= positive.Append(point[i]);
        }
        const size_t m = (i + 1) % count;
        if (e[i] * e[m] < 0)
        {
            const double t = e[i] / (e[i] - e[m]);
            Point3D<double> q = point[i] * (1.0 - t) + point[m] * t;
            q /= Point3D<double>::Length(q);
            ok &= negative.Append(q);
            ok &= positive.Append(q);
        }
    }

    const double aPositive = positive.Area(), aNegative = negative.Area();
    if (aPositive <= 0 && aNegative <= 0)
    {
        positive.value = value * 0.5;
        negative.value = value * 0.5;
    }
    else
    {
        positive.value = value * (aPositive / (aPositive + aNegative));
        negative.value = value * (aNegative / (aPositive + aNegative));
    }
    return ok;
}

// ---------------------------------------------------------------- cutting planes

namespace
{
// Normals of the meridian planes and offsets of the colatitude planes of one
// resolution, tabulated once per rasterisation with the same expressions that the
// direct computation uses, so both give identical planes.
struct CuttingPlanes
{
    int res = 0;
    std::vector<Point3D<double>> meridian;  // k + res/2 for k = -res/2 .. res/2
    std::vector<double> colatitude;         // j = 0 .. res

    static Point3D<double> MeridianNormal(int k, int res)
    {
        const double phi = (double)k * 2.0 * M_PI / (double)res;
        return Point3D<double>(-std::sin(phi), 0.0, std::cos(phi));
    }
    static double ColatitudeOffset(int j, int res) { return -std::cos((double)j * M_PI / (double)res); }

    explicit CuttingPlanes(int r) : res(r)
    {
        meridian.resize((size_t)res + 1);
        for (int k = -res / 2; k <= res / 2; k++) meridian[(size_t)(k + res / 2)] = MeridianNormal(k, res);
        colatitude.resize((size_t)res + 1);
        for (int j = 0; j <= res; j++) colatitude[(size_t)j] = ColatitudeOffset(j, res);
    }
};

inline Point3D<double> Meridian(const CuttingPlanes* planes, int k, int res)
{
    if (planes && k >= -res / 2 && k <= res / 2) return planes->meridian[(size_t)(k + res / 2)];
    return CuttingPlanes::MeridianNormal(k, res);
}

inline double Colatitude(const CuttingPlanes* planes, int j, int res)
{
    if (planes && j >= 0 && j <= res) return planes->colatitude[(size_t)j];
    return CuttingPlanes::ColatitudeOffset(j, res);
}

inline void AtomicAdd(double& target, double v)
{
#pragma omp atomic update
    target += v;
}

// One addition of a piece's value to a cell, recorded for later.
struct CellAddition
{
    size_t cell;
    double value;
};

// Destinations of the cell additions. GridSink adds straight into a grid (atomic
// updates); RowListSink appends them, in the order they are made, to per-row lists
// that are replayed into the output grid afterwards.
struct GridSink
{
    EquiangularGrid& grid;
    int Res() const { return grid.res; }
    void Add(int column, int row, double v) { AtomicAdd(grid(column, row), v); }
};

struct RowListSink
{
    const EquiangularGrid& grid;  // the output grid: resolution and index rule
    std::vector<CellAddition>* rows;
    int Res() const { return grid.res; }
    void Add(int column, int row, double v)
    {
        const size_t k = grid.Index(column, row);
        rows[k / (size_t)grid.res].push_back(CellAddition{k, v});
    }
};

// Work records of one piece's way through the planes, reused from piece to piece
// (a ClipPolygon is large enough that constructing fresh ones shows in the timing).
struct Scratch
{
    ClipPolygon halves[2];
    ClipPolygon sector[3];
    ClipPolygon band[3];
};

template <class Sink>
bool Column(int c, const ClipPolygon& piece, Sink& sink, double epsilon, const CuttingPlanes* planes,
            ClipPolygon* buffers)
{
    const int res = sink.Res();
    if (piece.count == 0 || res <= 0) return true;
    if (c < 0) c += res;

    double tMin = std::numeric_limits<double>::infinity(), tMax = -tMin;
    for (size_t i = 0; i < piece.count; i++)
    {
        const double y = piece.point[i][1];
        const double t = y <= -1.0 ? M_PI : (y >= 1.0 ? 0.0 : std::acos(y));
        if (t < tMin) tMin = t;
        if (t > tMax) tMax = t;
    }
    // Non-finite corners give no range of rows; nothing is added for them.
    if (!std::isfinite(tMin) || !std::isfinite(tMax)) return true;
    const int jFirst = (int)std::floor(tMin * res / M_PI) + 1;
    const int jLast = (int)std::ceil(tMax * res / M_PI) - 1;

    const Point3D<double> normal(0.0, -1.0, 0.0);
    ClipPolygon* current = &buffers[0];
    CopyPiece(piece, *current);
    ClipPolygon* negative = &buffers[1];
    ClipPolygon* positive = &buffers[2];
    for (int j = jFirst; j <= jLast; j++)
    {
        negative->Clear();
        positive->Clear();
        if (!current->Split(normal, Colatitude(planes, j, res), *negative, *positive, epsilon)) return false;
        sink.Add(c, j - 1, negative->value);
        std::swap(current, positive);
    }
    sink.Add(c, jLast, current->value);
    return true;
}

template <class Sink>
bool Polygon(const ClipPolygon& piece, Sink& sink, double epsilon, const CuttingPlanes* planes, Scratch& scratch)
{
    const int res = sink.Res();
    if (res <= 0) return true;
    ClipPolygon* halves = scratch.halves;
    halves[0].Clear();
    halves[1].Clear();
    if (!piece.Split(Point3D<double>(0.0, 0.0, 1.0), 0.0, halves[0], halves[1], epsilon)) return false;

    const double q = res / (2.0 * M_PI);
    ClipPolygon* buffers = scratch.sector;
    for (int h = 0; h < 2; h++)
    {
        const ClipPolygon& half = halves[h];
        if (half.count == 0) continue;
        double aMin = std::numeric_limits<double>::infinity(), aMax = -aMin;
        for (size_t i = 0; i < half.count; i++)
        {
            const double z = h == 0 ? std::min(half.point[i][2], 0.0) : std::max(half.point[i][2], 0.0);
            double a = std::atan2(z, half.point[i][0]);
            if (h == 0 && a > 0) a -= 2.0 * M_PI;
            if (h == 1 && a < 0) a += 2.0 * M_PI;
            if (a < aMin) aMin = a;
            if (a > aMax) aMax = a;
        }
        if (!std::isfinite(aMin) || !std::isfinite(aMax)) continue;
        const int kFirst = (int)std::floor(q * aMin) + 1;
        const int kLast = (int)std::ceil(q * aMax) - 1;

        ClipPolygon* current = &buffers[0];
        CopyPiece(half, *current);
        ClipPolygon* negative = &buffers[1];
        ClipPolygon* positive = &buffers[2];
        for (int k = kFirst; k <= kLast; k++)
        {
            negative->Clear();
            positive->Clear();
            if (!current->Split(Meridian(planes, k, res), 0.0, *negative, *positive, epsilon)) return false;
            if (!Column(k - 1, *negative, sink, epsilon, planes, scratch.band)) return false;
            std::swap(current, positive);
        }
        if (!Column(kLast, *current, sink, epsilon, planes, scratch.band)) return false;
    }
    return true;
}
}  // namespace

bool RasterizeColumn(int column, const ClipPolygon& piece, EquiangularGrid& grid, double epsilon)
{
    ClipPolygon buffers[3];
    GridSink sink{grid};
    return Column(column, piece, sink, epsilon, nullptr, buffers);
}

bool RasterizePolygon(const ClipPolygon& piece, EquiangularGrid& grid, double epsilon)
{
    Scratch scratch;
    GridSink sink{grid};
    return Polygon(piece, sink, epsilon, nullptr, scratch);
}

// ---------------------------------------------------------------- whole meshes

namespace
{
// The faces are split into one contiguous range per thread. Each range records its
// cell additions privately, in face order, in lists by output row; the lists are
// then replayed row by row in range order. Every cell thus receives its additions
// in face order, as one thread adding into one grid would make them, so the result
// is the same bit for bit on any number of threads and independent of thread
// timing. The lists keep their capacity from call to call.
std::mutex rangeListsMutex;
std::vector<std::vector<std::vector<CellAddition>>> rangeLists;  // [range][row]
}  // namespace

void RasterizeFaceValues(const std::vector<Point3D<double>>& positions, const std::vector<std::vector<int>>& polygons,
                         const std::vector<double>& faceValues, EquiangularGrid& grid, double epsilon)
{
    if (grid.res <= 0 || !grid.values) return;
    const int res = grid.res;

    std::lock_guard<std::mutex> lock(rangeListsMutex);
    const int t = std::max(1, omp_get_max_threads());
    std::atomic<bool> allocationFailed(false);
    try
    {
        rangeLists.resize((size_t)t);
    }
    catch (const std::bad_alloc&)
    {
        allocationFailed = true;
    }
    if (!allocationFailed)
    {
#pragma omp parallel for schedule(static) num_threads(t)
        for (int g = 0; g < t; g++)
        {
            try
            {
                std::vector<std::vector<CellAddition>>& rows = rangeLists[(size_t)g];
                rows.resize((size_t)res);
                for (std::vector<CellAddition>& row : rows) row.clear();
            }
            catch (const std::bad_alloc&)
            {
                allocationFailed = true;
            }
        }
    }
    if (allocationFailed)
    {
        std::fprintf(stderr, "[ERROR] RasterizeFaceValues: failed to allocate the per-thread cell lists\n");
        std::exit(1);
    }

    const CuttingPlanes planes(res);
    const size_t faceCount = polygons.size();
    std::atomic<bool> overflow(false);
#pragma omp parallel num_threads(t)
    {
        PolygonTriangulator triangulator;
        std::vector<Point3D<double>> corners;
        std::vector<TriangleIndex> triangles;
        std::vector<ClipPolygon> pieces;
        Scratch scratch;
        ClipPolygon triangle;
#pragma omp for schedule(static)
        for (int g = 0; g < t; g++)
        {
            RowListSink sink{grid, rangeLists[(size_t)g].data()};
            const size_t begin = faceCount * (size_t)g / (size_t)t, end = faceCount * (size_t)(g + 1) / (size_t)t;
            try
            {
                for (size_t f = begin; f < end; f++)
                {
                    const std::vector<int>& face = polygons[f];
                    const double w = faceValues[f];
                    bool ok = true;
                    if (face.size() == 3)
                    {
                        ClipPolygon& piece = triangle;
                        piece.point[0] = positions[(size_t)face[0]];
                        piece.point[1] = positions[(size_t)face[1]];
                        piece.point[2] = positions[(size_t)face[2]];
                        piece.count = 3;
                        piece.value = w;
                        ok = Polygon(piece, sink, epsilon, &planes, scratch);
                    }
                    else if (face.size() > 3)
                    {
                        corners.resize(face.size());
                        for (size_t i = 0; i < face.size(); i++) corners[i] = positions[(size_t)face[i]];
                        triangulator.Triangulate(corners, triangles);
                        pieces.resize(triangles.size());
                        double S = 0;
                        for (size_t e = 0; e < triangles.size(); e++)
                        {
                            ClipPolygon& piece = pieces[e];
                            piece.point[0] = corners[(size_t)triangles[e][0]];
                            piece.point[1] = corners[(size_t)triangles[e][1]];
                            piece.point[2] = corners[(size_t)triangles[e][2]];
                            piece.count = 3;
                            const double area = piece.Area();
                            piece.value = area * w;
                            S += area;
                        }
                        // All triangles flat on the sphere: share the value equally rather
                        // than dividing by zero.
                        const bool degenerate = !(S > 0);
                        for (ClipPolygon& piece : pieces)
                            piece.value = degenerate ? w / (double)pieces.size() : piece.value / S;
                        for (const ClipPolygon& piece : pieces)
                            if (ok) ok = Polygon(piece, sink, epsilon, &planes, scratch);
                    }
                    // Faces with fewer than three corners cover no area and add nothing.
                    if (!ok)
                    {
                        overflow = true;
                        break;
                    }
                }
            }
            catch (const std::bad_alloc&)
            {
                allocationFailed = true;
            }
        }
    }
    if (allocationFailed)
    {
        std::fprintf(stderr, "[ERROR] RasterizeFaceValues: failed to allocate the per-thread cell lists\n");
        std::exit(1);
    }
    if (overflow)
    {
        std::fprintf(stderr, "[ERROR] RasterizeFaceValues: a clipped piece exceeded %zu points\n",
                     ClipPolygon::Capacity);
        std::exit(1);
    }

    // Row by row: replay the ranges' additions in range order onto zeros, then divide
    // by the planar area of the row's corner polygon.
    double* out = grid.values;
#pragma omp parallel for schedule(static)
    for (int j = 0; j < res; j++)
    {
        double* row = out + (size_t)res * (size_t)j;
        for (int i = 0; i < res; i++) row[i] = 0.0;
        for (int g = 0; g < t; g++)
            for (const CellAddition& a : rangeLists[(size_t)g][(size_t)j]) out[a.cell] += a.value;
        const double scale = 1.0 / CellPolygonArea(0, (size_t)j, (size_t)res);
        for (int i = 0; i < res; i++) row[i] *= scale;
    }
}
