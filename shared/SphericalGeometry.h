// The spherical side of a spherical parameterisation (polygons, unit-sphere
// positions, one weight per polygon) and its centring by Moebius inversions.
//
// Loops over vertices and polygons run as OpenMP loops when
// SphericalGeometry::SetParallel(true) (the default, velmora) and on the calling
// thread when it is off (tessivo, which has no parallel region). The results are
// bit-identical either way: a parallel iteration writes only its own slot, and
// every sum (centre of mass, Jacobian, objective values) runs serially on the
// calling thread in polygon order.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "shared/Geometry.h"
#include "shared/PolygonMesh.h"
#include "shared/SquareMatrix.h"

// The vertex record of spherical mesh files: the surface position, the colour
// (0 to 255) and the position on the unit sphere.
struct SphereMapVertex
{
    float x, y, z;
    float red, green, blue;
    double px, py, pz;

    // x y z, px py pz, red green blue, then diffuse_red/green/blue into the same fields.
    static const ply_property ReadTable[12];
    static const ply_property WriteTable[9];          // the first nine read entries
    static const ply_property PositionWriteTable[6];  // the first six read entries
    static const ply_property PositionReadTable[6];   // the same six, for readers without colours
};

#define SPHERE_MAP_PROPERTY(name, fileType, memoryType, field) \
    { name, fileType, memoryType, (int)offsetof(SphereMapVertex, field), PLY_SCALAR, 0, 0, 0 }
inline const ply_property SphereMapVertex::ReadTable[12] = {
    SPHERE_MAP_PROPERTY("x", PLY_FLOAT, PLY_FLOAT, x),
    SPHERE_MAP_PROPERTY("y", PLY_FLOAT, PLY_FLOAT, y),
    SPHERE_MAP_PROPERTY("z", PLY_FLOAT, PLY_FLOAT, z),
    SPHERE_MAP_PROPERTY("px", PLY_DOUBLE, PLY_DOUBLE, px),
    SPHERE_MAP_PROPERTY("py", PLY_DOUBLE, PLY_DOUBLE, py),
    SPHERE_MAP_PROPERTY("pz", PLY_DOUBLE, PLY_DOUBLE, pz),
    SPHERE_MAP_PROPERTY("red", PLY_UCHAR, PLY_FLOAT, red),
    SPHERE_MAP_PROPERTY("green", PLY_UCHAR, PLY_FLOAT, green),
    SPHERE_MAP_PROPERTY("blue", PLY_UCHAR, PLY_FLOAT, blue),
    SPHERE_MAP_PROPERTY("diffuse_red", PLY_UCHAR, PLY_FLOAT, red),
    SPHERE_MAP_PROPERTY("diffuse_green", PLY_UCHAR, PLY_FLOAT, green),
    SPHERE_MAP_PROPERTY("diffuse_blue", PLY_UCHAR, PLY_FLOAT, blue),
};
inline const ply_property SphereMapVertex::WriteTable[9] = {
    SphereMapVertex::ReadTable[0], SphereMapVertex::ReadTable[1], SphereMapVertex::ReadTable[2],
    SphereMapVertex::ReadTable[3], SphereMapVertex::ReadTable[4], SphereMapVertex::ReadTable[5],
    SphereMapVertex::ReadTable[6], SphereMapVertex::ReadTable[7], SphereMapVertex::ReadTable[8],
};
inline const ply_property SphereMapVertex::PositionWriteTable[6] = {
    SphereMapVertex::ReadTable[0], SphereMapVertex::ReadTable[1], SphereMapVertex::ReadTable[2],
    SphereMapVertex::ReadTable[3], SphereMapVertex::ReadTable[4], SphereMapVertex::ReadTable[5],
};
inline const ply_property SphereMapVertex::PositionReadTable[6] = {
    SphereMapVertex::ReadTable[0], SphereMapVertex::ReadTable[1], SphereMapVertex::ReadTable[2],
    SphereMapVertex::ReadTable[3], SphereMapVertex::ReadTable[4], SphereMapVertex::ReadTable[5],
};
#undef SPHERE_MAP_PROPERTY

namespace SphericalGeometry
{
inline std::atomic<bool>& ParallelFlag()
{
    static std::atomic<bool> on(true);
    return on;
}
// One switch for every loop of this file; set it before any work starts.
inline void SetParallel(bool on) { ParallelFlag().store(on, std::memory_order_relaxed); }
inline bool Parallel() { return ParallelFlag().load(std::memory_order_relaxed); }

// Loops shorter than this run on the calling thread even in parallel mode: for
// them the start-up of a parallel region costs more than the loop.
constexpr size_t ParallelGrain = 8192;

// Runs body(i) for i in [0, count): a static-schedule OpenMP loop when Parallel()
// (and the loop is long enough), a plain loop otherwise. body must write only data
// owned by iteration i.
inline bool UseParallel(size_t count) { return Parallel() && count >= ParallelGrain; }

template <class Body>
inline void ForEachIndex(size_t count, const Body& body)
{
    if (UseParallel(count))
    {
        const long long n = (long long)count;
#pragma omp parallel for schedule(static)
        for (long long i = 0; i < n; i++) body((size_t)i);
    }
    else
        for (size_t i = 0; i < count; i++) body(i);
}

template <class Real>
inline bool IsFinite(const Point3D<Real>& p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The Moebius inversion by c applied to x, with s = 1 - |c|^2:
// ((x + c) / |x + c|^2) * s + c, per coordinate.
template <class Real>
inline Point3D<Real> Invert(const Point3D<Real>& x, const Point3D<Real>& c, Real s)
{
    Point3D<Real> y = x + c;
    y = y / Point3D<Real>::SquareNorm(y);
    return y * s + c;
}
}  // namespace SphericalGeometry

// Golden-section search for a minimum of F over [a, b]; returns the final bracket.
// A tolerance at least b - a returns [a, b] without evaluating F. A tolerance that
// is not positive (or a range that is not finite) would make the iteration count
// meaningless and is refused as a fatal error.
template <class Objective>
std::pair<double, double> GoldenSectionSearch(Objective&& F, double a, double b, double tolerance)
{
    static const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    static const double h = (3.0 - std::sqrt(5.0)) / 2.0;
    static const double l = std::log(g);
    double range = b - a;
    if (!(tolerance > 0) || !std::isfinite(range))
    {
        std::fprintf(stderr, "[ERROR] Golden-section search needs a positive tolerance and a finite range: %g over [%g, %g]\n",
                     tolerance, a, b);
        std::exit(1);
    }
    if (tolerance >= range) return std::pair<double, double>(a, b);
    const int n = (int)std::ceil(std::log(tolerance / range) / l);
    double x1 = a + h * range, x2 = a + g * range;
    double f1 = F(x1);
    double f2 = F(x2);
    for (int i = 0; i < n; i++)
    {
        range = range * g;
        if (f2 > f1)
        {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = a + h * range;
            f1 = F(x1);
        }
        else
        {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + g * range;
            f2 = F(x2);
        }
    }
    if (f2 > f1) return std::pair<double, double>(a, x2);
    return std::pair<double, double>(x1, b);
}

template <class Real>
struct CenteringObjective;

namespace SphericalGeometry
{
template <class Real>
struct Mesh
{
    std::vector<std::vector<int>> polygons;
    std::vector<Point3D<Real>> vertices;  // on the unit sphere; not normalised here
    std::vector<Real> weights;            // one per polygon: its area on the input surface

    // --- Spherical mesh file (binary little-endian PLY; see SphereMapVertex) ---

    // Reads a spherical mesh file into the mesh, the surface positions and the
    // colours (0 to 255); returns whether all three colour channels were present.
    // A file that cannot be read, holds no vertices or polygons, or has a polygon
    // index outside the vertex range is fatal.
    bool Read(const char* fileName, std::vector<Point3D<Real>>& positions, std::vector<Point3D<Real>>& colours);
    bool Read(const std::string& fileName, std::vector<Point3D<Real>>& positions, std::vector<Point3D<Real>>& colours)
    {
        return Read(fileName.c_str(), positions, colours);
    }
    // Reads a spherical mesh file without colours (calvex): sphere positions, surface
    // positions and the area weights, with the same refusals as the reader above.
    void Read(const char* fileName, std::vector<Point3D<Real>>& positions);
    // Writes the mesh with colours / without colours. positions (and colours) must
    // have one entry per vertex; a failed write is fatal ("[ERROR] Failed to write
    // spherical mesh: <path used>: <reason>"), and leaves no partial file.
    void Write(const char* fileName, const std::vector<Point3D<Real>>& positions, const std::vector<Point3D<Real>>& colours) const;
    void Write(const char* fileName, const std::vector<Point3D<Real>>& positions) const;
    void Write(const std::string& fileName, const std::vector<Point3D<Real>>& positions,
               const std::vector<Point3D<Real>>& colours) const
    {
        Write(fileName.c_str(), positions, colours);
    }
    void Write(const std::string& fileName, const std::vector<Point3D<Real>>& positions) const
    {
        Write(fileName.c_str(), positions);
    }
    // The same write without ending the process (colours null: without colours).
    // Returns 0, or the status a batch run ends with, failure then being
    // "<path used>: <reason>". The PLY library's own message, if any, is printed first.
    int WriteFile(const char* fileName, const std::vector<Point3D<Real>>& positions,
                  const std::vector<Point3D<Real>>* colours, std::string& failure) const;

    // weights[f] := 0.5 * |sum_k p_k x p_(k+1)| over polygon f's corners in positions
    // (its area when planar, the length of its vector area otherwise).
    void SetAreaWeights(const std::vector<Point3D<Real>>& positions)
    {
        weights.resize(polygons.size());
        ForEachIndex(polygons.size(), [&](size_t f) {
            const std::vector<int>& poly = polygons[f];
            const size_t n = poly.size();
            Point3D<Real> s;
            for (size_t k = 0; k < n; k++)
            {
                const Point3D<Real>& p = positions[poly[k]];
                const Point3D<Real>& q = positions[poly[(k + 1) % n]];
                s += Point3D<Real>::CrossProduct(q + p, q - p) / Real(2);
            }
            weights[f] = Real(0.5) * Point3D<Real>::Length(s);
        });
    }

    // --- Centre of mass and its derivatives ---

    // The sum of polygon f's sphere positions scaled to unit length; (0, 0, 0) for a
    // polygon without corners or whose corners sum to zero (such polygons have no
    // centre and are left out of every centre-of-mass sum).
    Point3D<Real> PolygonCenter(size_t f) const { return NormalizedSum(polygons[f], vertices); }

    // sum over polygons, in order, of weights[f] * PolygonCenter(f).
    Point3D<Real> CenterOfMass() const
    {
        Point3D<Real> mu;
        Moments(&mu, nullptr);
        return mu;
    }

    // 2 * sum over polygons of weights[f] * (I - p_f p_f^T).
    SquareMatrix<Real, 3> CenterOfMassJacobian() const
    {
        SquareMatrix<Real, 3> J;
        Moments(nullptr, &J);
        return J;
    }

    // Both of the above from one pass over the polygon centres (bit-identical to
    // calling them one after the other).
    void CenterOfMassAndJacobian(Point3D<Real>& mu, SquareMatrix<Real, 3>& J) const { Moments(&mu, &J); }

    // sum over polygons of weights[f] * (sum over f's corners of M_c(x_v), scaled to
    // unit length). Each vertex is mapped once; the per-polygon sums use the mapped
    // values in corner order, so the result is bit-identical to mapping every corner.
    Point3D<Real> InvertedCenterOfMass(const Point3D<Real>& c) const
    {
        static thread_local std::vector<Point3D<Real>> mapped, terms;  // passed on by reference
        return InvertedCenterOfMass(c, mapped, terms);
    }
    // The same with caller-owned scratch space (reused across evaluations).
    Point3D<Real> InvertedCenterOfMass(const Point3D<Real>& c, std::vector<Point3D<Real>>& mapped,
                                       std::vector<Point3D<Real>>& terms) const
    {
        Point3D<Real> sum;
        if (polygons.empty()) return sum;
        const Real s = Real(1) - Point3D<Real>::SquareNorm(c);
        mapped.resize(vertices.size());
        ForEachIndex(vertices.size(), [&](size_t v) { mapped[v] = Invert(vertices[v], c, s); });
        if (UseParallel(polygons.size()))
        {
            // Weighted terms in parallel, summed in order here. A polygon without a
            // centre gets a zero term: adding +0 to a sum that starts at +0 (and so is
            // never -0) changes no bit, exactly as skipping it.
            terms.resize(polygons.size());
            ForEachIndex(polygons.size(), [&](size_t f) {
                const Point3D<Real> t = NormalizedSum(polygons[f], mapped);
                terms[f] = t == Point3D<Real>() ? t : t * weights[f];
            });
            for (size_t f = 0; f < polygons.size(); f++) sum += terms[f];
        }
        else
            for (size_t f = 0; f < polygons.size(); f++)
            {
                const Point3D<Real> t = NormalizedSum(polygons[f], mapped);
                if (!(t == Point3D<Real>())) sum += t * weights[f];
            }
        return sum;
    }

    // Replaces every vertex x by M_c(x).
    void ApplyInversion(const Point3D<Real>& c)
    {
        const Real s = Real(1) - Point3D<Real>::SquareNorm(c);
        ForEachIndex(vertices.size(), [&](size_t v) { vertices[v] = Invert(vertices[v], c, s); });
    }

    // --- Strategies turning a direction d into an inversion centre ---

    // The step d itself, kept inside the unit ball: a centre on the sphere collapses
    // every vertex onto it and one beyond turns the map inside out, so a step of
    // length maxRadius or more is scaled to maxRadius (the golden-section bound).
    struct CenterToInversion
    {
        static constexpr double MaxRadius = 0.99;
        virtual Point3D<Real> Apply(const Mesh& mesh, Point3D<Real>& d) const
        {
            (void)mesh;
            const Real r = Point3D<Real>::Length(d);
            if (r >= Real(MaxRadius)) return (d / r) * Real(MaxRadius);
            return d;
        }
    };

    // Golden-section search over t in [0, maxRadius] for the centre t * d (d clamped
    // to length maxRadius) that minimises |InvertedCenterOfMass|^2.
    struct GSSCenterToInversion : public CenterToInversion
    {
        Real tolerance = Real(1e-6);
        Real maxRadius = Real(0.99);
        Point3D<Real> Apply(const Mesh& mesh, Point3D<Real>& d) const override;
    };

    // The direction of d, at the hyperbolic distance min(|d|, maxDistance): |c| = tanh(distance).
    struct PoincareCenterToInversion : public CenterToInversion
    {
        Real maxDistance = Real(2);
        Point3D<Real> Apply(const Mesh& mesh, Point3D<Real>& d) const override
        {
            (void)mesh;
            const Real r = Point3D<Real>::Length(d);
            if (r == Real(0)) return Point3D<Real>();
            const Real s = r > maxDistance ? maxDistance : r;
            return (d / r) * Real(std::tanh(s));
        }
    };

  private:
    static Point3D<Real> NormalizedSum(const std::vector<int>& poly, const std::vector<Point3D<Real>>& x)
    {
        Point3D<Real> sum;
        for (int v : poly) sum += x[v];
        const Real l = Point3D<Real>::Length(sum);
        if (l == Real(0)) return Point3D<Real>();
        return sum / l;
    }

    // The centre of mass and its Jacobian, summed over the polygons in order. In
    // parallel mode the polygon centres are computed first, in parallel.
    void Moments(Point3D<Real>* mu, SquareMatrix<Real, 3>* J) const
    {
        Point3D<Real> m;
        Real j[6] = {0, 0, 0, 0, 0, 0};  // upper triangle (0,0) (0,1) (0,2) (1,1) (1,2) (2,2)
        if (UseParallel(polygons.size()))
        {
            // Scratch per calling thread; the lambda must see the caller's copy.
            static thread_local std::vector<Point3D<Real>> scratch;
            std::vector<Point3D<Real>>& centers = scratch;
            centers.resize(polygons.size());
            ForEachIndex(polygons.size(), [&](size_t f) { centers[f] = PolygonCenter(f); });
            for (size_t f = 0; f < polygons.size(); f++) AddMoments(centers[f], weights[f], m, j);
        }
        else
            for (size_t f = 0; f < polygons.size(); f++) AddMoments(PolygonCenter(f), weights[f], m, j);
        if (mu) *mu = m;
        if (J)
        {
            const int index[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++) (*J)(r, c) = j[index[r][c]] * Real(2);
        }
    }

    // One polygon's share: w p to the centre, w (I - p p^T) to the Jacobian. The
    // Jacobian is symmetric (p_r p_c = p_c p_r), so its upper triangle is all of it.
    static void AddMoments(const Point3D<Real>& p, Real w, Point3D<Real>& m, Real (&j)[6])
    {
        if (p == Point3D<Real>()) return;
        m += p * w;
        j[0] += (Real(1) - p[0] * p[0]) * w;
        j[1] += (Real(0) - p[0] * p[1]) * w;
        j[2] += (Real(0) - p[0] * p[2]) * w;
        j[3] += (Real(1) - p[1] * p[1]) * w;
        j[4] += (Real(0) - p[1] * p[2]) * w;
        j[5] += (Real(1) - p[2] * p[2]) * w;
    }
};
}  // namespace SphericalGeometry

// --- Spherical mesh files ---

namespace SphericalGeometry
{
// Reads the records and polygons of a spherical mesh file; a file that cannot be read,
// holds no vertices or polygons, or indexes past its vertices is fatal, naming the file.
template <class Table>
void ReadSphereMapRecords(const char* fileName, std::vector<SphereMapVertex>& records,
                          std::vector<std::vector<int>>& polygons, const Table& table, int tableSize, bool* has)
{
    polygons.clear();
    if (!ReadPolygonMesh(fileName, records, polygons, table, tableSize, has))
    {
        std::fprintf(stderr, "[ERROR] Failed to read spherical mesh: %s\n", PlyReadFailure(fileName).c_str());
        std::exit(1);
    }
    if (records.empty() || polygons.empty())
    {
        std::fprintf(stderr, "[ERROR] Spherical mesh has no %s: %s\n", records.empty() ? "vertices" : "polygons", fileName);
        std::exit(1);
    }
    size_t badPolygon = 0, badCorner = 0;
    if (!PolygonIndicesValid(polygons, records.size(), &badPolygon, &badCorner))
    {
        std::fprintf(stderr, "[ERROR] Spherical mesh %s: polygon %zu refers to vertex %d, but the file has %zu vertices\n",
                     fileName, badPolygon, polygons[badPolygon][badCorner], records.size());
        std::exit(1);
    }
}
}  // namespace SphericalGeometry

template <class Real>
bool SphericalGeometry::Mesh<Real>::Read(const char* fileName, std::vector<Point3D<Real>>& positions,
                                         std::vector<Point3D<Real>>& colours)
{
    std::vector<SphereMapVertex> records;
    bool has[12];
    ReadSphereMapRecords(fileName, records, polygons, SphereMapVertex::ReadTable, 12, has);
    const bool hasColours = (has[6] || has[9]) && (has[7] || has[10]) && (has[8] || has[11]);
    vertices.resize(records.size());
    positions.resize(records.size());
    colours.resize(records.size());
    for (size_t i = 0; i < records.size(); i++)
    {
        const SphereMapVertex& r = records[i];
        vertices[i] = Point3D<Real>(Real(r.px), Real(r.py), Real(r.pz));
        positions[i] = Point3D<Real>(Real(r.x), Real(r.y), Real(r.z));
        colours[i] = Point3D<Real>(Real(r.red), Real(r.green), Real(r.blue));
    }
    SetAreaWeights(positions);
    return hasColours;
}

template <class Real>
void SphericalGeometry::Mesh<Real>::Read(const char* fileName, std::vector<Point3D<Real>>& positions)
{
    std::vector<SphereMapVertex> records;
    ReadSphereMapRecords(fileName, records, polygons, SphereMapVertex::PositionReadTable, 6, nullptr);
    vertices.resize(records.size());
    positions.resize(records.size());
    for (size_t i = 0; i < records.size(); i++)
    {
        const SphereMapVertex& r = records[i];
        vertices[i] = Point3D<Real>(Real(r.px), Real(r.py), Real(r.pz));
        positions[i] = Point3D<Real>(Real(r.x), Real(r.y), Real(r.z));
    }
    SetAreaWeights(positions);
}

namespace SphericalGeometry
{
inline void CheckWriteCount(const char* fileName, const char* what, size_t count, size_t vertexCount)
{
    if (count != vertexCount)
    {
        std::fprintf(stderr, "[ERROR] Cannot write spherical mesh %s: %zu %s for %zu vertices\n", fileName, count, what,
                     vertexCount);
        std::exit(1);
    }
}
}  // namespace SphericalGeometry

template <class Real>
int SphericalGeometry::Mesh<Real>::WriteFile(const char* fileName, const std::vector<Point3D<Real>>& positions,
                                             const std::vector<Point3D<Real>>* colours, std::string& failure) const
{
    const size_t n = vertices.size();
    if (positions.size() != n || (colours && colours->size() != n))
    {
        failure = PlyFilePath(fileName) + ": " +
                  std::to_string(positions.size() != n ? positions.size() : colours->size()) +
                  (positions.size() != n ? " surface positions" : " colours") + " for " + std::to_string(n) +
                  " vertices";
        return 1;
    }
    std::vector<SphereMapVertex> records(n);
    for (size_t i = 0; i < n; i++)
    {
        SphereMapVertex& r = records[i];
        r.x = (float)positions[i][0], r.y = (float)positions[i][1], r.z = (float)positions[i][2];
        if (colours) r.red = (float)(*colours)[i][0], r.green = (float)(*colours)[i][1], r.blue = (float)(*colours)[i][2];
        else r.red = r.green = r.blue = 0;
        r.px = (double)vertices[i][0], r.py = (double)vertices[i][1], r.pz = (double)vertices[i][2];
    }
    return colours ? WritePolygonMeshExplained(fileName, records, polygons, SphereMapVertex::WriteTable, 9, failure)
                   : WritePolygonMeshExplained(fileName, records, polygons, SphereMapVertex::PositionWriteTable, 6,
                                               failure);
}

namespace SphericalGeometry
{
template <class Real>
void WriteOrExit(const Mesh<Real>& mesh, const char* fileName, const std::vector<Point3D<Real>>& positions,
                 const std::vector<Point3D<Real>>* colours)
{
    std::string failure;
    const int status = mesh.WriteFile(fileName, positions, colours, failure);
    if (status)
    {
        std::fprintf(stderr, "[ERROR] Failed to write spherical mesh: %s\n", failure.c_str());
        std::exit(status);
    }
}
}  // namespace SphericalGeometry

template <class Real>
void SphericalGeometry::Mesh<Real>::Write(const char* fileName, const std::vector<Point3D<Real>>& positions,
                                          const std::vector<Point3D<Real>>& colours) const
{
    CheckWriteCount(fileName, "surface positions", positions.size(), vertices.size());
    CheckWriteCount(fileName, "colours", colours.size(), vertices.size());
    WriteOrExit(*this, fileName, positions, &colours);
}

template <class Real>
void SphericalGeometry::Mesh<Real>::Write(const char* fileName, const std::vector<Point3D<Real>>& positions) const
{
    CheckWriteCount(fileName, "surface positions", positions.size(), vertices.size());
    WriteOrExit(*this, fileName, positions, (const std::vector<Point3D<Real>>*)nullptr);
}

// --- Centring ---

// |InvertedCenterOfMass(t * d)|^2 as a function of t.
template <class Real>
struct CenteringObjective
{
    const SphericalGeometry::Mesh<Real>* mesh;
    Point3D<Real> d;

    CenteringObjective(const SphericalGeometry::Mesh<Real>& m, const Point3D<Real>& direction) : mesh(&m), d(direction) {}
    double operator()(double t) const { return (double)Point3D<Real>::SquareNorm(mesh->InvertedCenterOfMass(d * Real(t))); }
};

template <class Real>
Point3D<Real> SphericalGeometry::Mesh<Real>::GSSCenterToInversion::Apply(const Mesh& mesh, Point3D<Real>& d) const
{
    const Real r = Point3D<Real>::Length(d);
    if (r >= maxRadius) d = (d / r) * maxRadius;
    CenteringObjective<Real> objective(mesh, d);
    const std::pair<double, double> bracket = GoldenSectionSearch(objective, 0.0, (double)maxRadius, (double)(tolerance / r));
    return d * Real(bracket.second);
}

// One centring step of a spherical mesh by a Moebius inversion.
struct MoebiusCentering
{
    SphericalGeometry::Mesh<double>* mesh = nullptr;
    double parameter = 0;     // golden-section tolerance (type 1) or Poincare distance bound (type 2)
    bool gaussNewton = true;  // Gauss-Newton direction instead of the gradient direction
    int type = 0;             // 0 plain, 1 golden-section, 2 Poincare

    // The direction from the centre of mass mu and its Jacobian J.
    Point3D<double> Direction(const Point3D<double>& mu, const SquareMatrix<double, 3>& J) const
    {
        if (gaussNewton)
        {
            bool success;  // a singular J^T J gives the zero matrix, so d = 0 and nothing moves
            const SquareMatrix<double, 3> Q = (J.Transpose() * J).Inverse(success);
            return (-Q) * (J * mu);
        }
        return ((-J) * mu) * 2.0;
    }

    void Iterate()
    {
        typedef SphericalGeometry::Mesh<double> Mesh;
        Point3D<double> mu;
        SquareMatrix<double, 3> J;
        mesh->CenterOfMassAndJacobian(mu, J);
        Point3D<double> d = Direction(mu, J);

        Mesh::CenterToInversion plain;
        Mesh::GSSCenterToInversion gss;
        Mesh::PoincareCenterToInversion poincare;
        const Mesh::CenterToInversion* strategy = nullptr;
        switch (type)
        {
        case 0: strategy = &plain; break;
        case 1:
            gss.tolerance = parameter;
            gss.maxRadius = 0.99;
            strategy = &gss;
            break;
        case 2:
            poincare.maxDistance = parameter;
            strategy = &poincare;
            break;
        default:
            std::fprintf(stderr, "[ERROR] Unrecognized parameter type: %d\n", type);
            std::exit(1);
        }
        if (!SphericalGeometry::IsFinite(mu))
        {
            WarnOnce(NonFiniteCentre, "[WARNING] Centre of mass is not finite: vertices left unchanged\n");
            return;
        }
        if (!SphericalGeometry::IsFinite(d))
        {
            WarnOnce(NonFiniteStep, "[WARNING] Centring step is not finite: vertices left unchanged\n");
            return;
        }
        const Point3D<double> c = strategy->Apply(*mesh, d);
        if (!SphericalGeometry::IsFinite(c))
        {
            WarnOnce(NonFiniteInversion, "[WARNING] Inversion centre is not finite: vertices left unchanged\n");
            return;
        }
        mesh->ApplyInversion(c);
    }

    // The warnings above are printed once per process: the callers iterate many times
    // over the same mesh, which stays as it was. Tests start afresh with this.
    static void ResetWarnings() { warned.store(0); }

  private:
    enum : unsigned
    {
        NonFiniteCentre = 1,
        NonFiniteStep = 2,
        NonFiniteInversion = 4
    };
    static inline std::atomic<unsigned> warned{0};
    static void WarnOnce(unsigned which, const char* message)
    {
        if (!(warned.fetch_or(which) & which)) std::fputs(message, stderr);
    }
};
