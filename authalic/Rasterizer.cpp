#include "authalic/Rasterizer.h"

#include <omp.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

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

// Work records of one piece's way through the planes, reused from piece to piece
// (a ClipPolygon is large enough that constructing fresh ones shows in the timing).
struct Scratch
{
    ClipPolygon halves[2];
    ClipPolygon sector[3];
    ClipPolygon band[3];
};

bool Column(int c, const ClipPolygon& piece, EquiangularGrid& grid, double epsilon, const CuttingPlanes* planes,
            ClipPolygon* buffers)
{
    const int res = grid.res;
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
        AtomicAdd(grid(c, j - 1), negative->value);
        std::swap(current, positive);
    }
    AtomicAdd(grid(c, jLast), current->value);
    return true;
}

bool Polygon(const ClipPolygon& piece, EquiangularGrid& grid, double epsilon, const CuttingPlanes* planes,
             Scratch& scratch)
{
    const int res = grid.res;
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
            if (!Column(k - 1, *negative, grid, epsilon, planes, scratch.band)) return false;
            std::swap(current, positive);
        }
        if (!Column(kLast, *current, grid, epsilon, planes, scratch.band)) return false;
    }
    return true;
}
}  // namespace

bool RasterizeColumn(int column, const ClipPolygon& piece, EquiangularGrid& grid, double epsilon)
{
    ClipPolygon buffers[3];
    return Column(column, piece, grid, epsilon, nullptr, buffers);
}

bool RasterizePolygon(const ClipPolygon& piece, EquiangularGrid& grid, double epsilon)
{
    Scratch scratch;
    return Polygon(piece, grid, epsilon, nullptr, scratch);
}

// ---------------------------------------------------------------- whole meshes

namespace
{
// The per-thread grids are kept between calls (they are reset at every call), so a
// repeated rasterisation does not pay for fresh allocations and page faults.
std::mutex threadGridsMutex;
std::vector<EquiangularGrid> threadGrids;
}  // namespace

void RasterizeFaceValues(const std::vector<Point3D<double>>& positions, const std::vector<std::vector<int>>& polygons,
                         const std::vector<double>& faceValues, EquiangularGrid& grid, double epsilon)
{
    if (grid.res <= 0 || !grid.values) return;
    const int res = grid.res;
    const size_t cells = (size_t)res * (size_t)res;

    std::lock_guard<std::mutex> lock(threadGridsMutex);
    const int t = std::max(1, omp_get_max_threads());
    bool reuse = threadGrids.size() == (size_t)t;
    for (const EquiangularGrid& g : threadGrids) reuse = reuse && g.res == res && g.values;
    if (!reuse) threadGrids.clear();
    threadGrids.resize((size_t)t);

    std::atomic<bool> allocationFailed(false);
#pragma omp parallel for schedule(static) num_threads(t)
    for (int g = 0; g < t; g++)
    {
        if (reuse)
            std::memset((void*)threadGrids[(size_t)g].values, 0, cells * sizeof(double));
        else if (!threadGrids[(size_t)g].Resize(res))
            allocationFailed = true;
    }
    if (allocationFailed)
    {
        std::fprintf(stderr, "[ERROR] RasterizeFaceValues: failed to allocate the per-thread grids\n");
        std::exit(1);
    }

    const CuttingPlanes planes(res);
    const long long faceCount = (long long)polygons.size();
    std::atomic<bool> overflow(false);
#pragma omp parallel num_threads(t)
    {
        EquiangularGrid& mine = threadGrids[(size_t)omp_get_thread_num()];
        PolygonTriangulator triangulator;
        std::vector<Point3D<double>> corners;
        std::vector<TriangleIndex> triangles;
        std::vector<ClipPolygon> pieces;
        Scratch scratch;
        ClipPolygon triangle;
#pragma omp for schedule(static)
        for (long long f = 0; f < faceCount; f++)
        {
            const std::vector<int>& face = polygons[(size_t)f];
            const double w = faceValues[(size_t)f];
            bool ok = true;
            if (face.size() == 3)
            {
                ClipPolygon& piece = triangle;
                piece.point[0] = positions[(size_t)face[0]];
                piece.point[1] = positions[(size_t)face[1]];
                piece.point[2] = positions[(size_t)face[2]];
                piece.count = 3;
                piece.value = w;
                ok = Polygon(piece, mine, epsilon, &planes, scratch);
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
                    if (ok) ok = Polygon(piece, mine, epsilon, &planes, scratch);
            }
            // Faces with fewer than three corners cover no area and add nothing.
            if (!ok) overflow = true;
        }
    }
    if (overflow)
    {
        std::fprintf(stderr, "[ERROR] RasterizeFaceValues: a clipped piece exceeded %zu points\n",
                     ClipPolygon::Capacity);
        std::exit(1);
    }

    // Sum the private grids in thread order, cell by cell (any traversal of the
    // cells gives the same sums).
    const long long cellCount = (long long)cells;
    double* out = grid.values;
#pragma omp parallel for schedule(static)
    for (long long k = 0; k < cellCount; k++)
    {
        double sum = 0.0;
        for (int g = 0; g < t; g++) sum += threadGrids[(size_t)g].values[k];
        out[k] = sum;
    }

#pragma omp parallel for schedule(static)
    for (int j = 0; j < res; j++)
    {
        const double scale = 1.0 / CellPolygonArea(0, (size_t)j, (size_t)res);
        double* row = out + (size_t)res * (size_t)j;
        for (int i = 0; i < res; i++) row[i] *= scale;
    }
}
