/*
 * Keeps a spherical mesh and its evolver, and turns each evolution step into what a viewer shows:
 * text lines, vertex colours, buffer contents and velocity glyphs. Load comes first, because it
 * creates the evolver and the initial statistics that the later calls read. The evolver works on
 * the mesh held here through a pointer, so a step moves the very positions that are drawn. Advance
 * runs one step and refreshes everything derived from it, while IdleAdvance decides whether a step
 * is due.
 */
#include "authalic/AuthalicViewerState.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/viewer/InfoLine.h"
#include "shared/viewer/MeshOutput.h"

namespace
{
// Integer division cuts the microseconds to whole milliseconds: 1999 gives 0.001.
double WallClockSeconds()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return (double)tv.tv_sec + (double)(tv.tv_usec / 1000) / 1000;
}
}  // namespace

// The scale is symmetric about zero, so value 0 has the same colour whatever the range. With lo
// -0.5 and hi 2, m is 2 and value -0.5 gives x = -0.25. Hue falls from red at x = -1 through
// magenta at 0 to blue at 1.
std::array<float, 3> ScaleFactorColorMap(double value, double lo, double hi)
{
    const double m = std::fabs(hi) > std::fabs(lo) ? std::fabs(hi) : std::fabs(lo);
    double x = m == 0 ? 0.0 : value / m;
    if (x < -1) x = -1;
    if (x > 1) x = 1;
    const double c = (x + 1) * 0.5;

    const double twoPi = 6.283185307179586, fourPiThirds = 4.1887902047863905, piThirds = 1.0471975511965976;
    // Both ends of the blend have brightness 1, so v stays 1 up to rounding and only the hue
    // varies.
    const double v = (1 - c) + c;
    // At c = 0 the blend is a full turn, which fmod folds to 0, so red starts in sector 0.
    double H = std::fmod((1 - c) * twoPi + c * fourPiThirds, twoPi);
    if (H < 0) H += twoPi;
    const double h = H / piThirds;
    // H is below 2 pi, but H / (pi/3) can round up to 6: that is the red end of sector 5, not sector 6.
    const double j = std::min(std::floor(h), 5.0);
    const double f = h - j;
    const double p = (1 - v) * v, q = (1 - v * f) * v, t = (1 - (1 - f) * v) * v;
    double r, g, b;
    switch ((int)j)
    {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
    }
    return {(float)r, (float)g, (float)b};
}

// The heights 1 - (2i+1)/n split the sphere into bands of equal area, with each point at the
// middle height of its band: n = 4 gives 0.75, 0.25, -0.25, -0.75, so none lies on a pole. Only
// positions are written; the velocities must be sampled afterwards.
void FibonacciSpherePoints(int n, std::vector<VectorGlyph>& glyphs)
{
    if (n < 0) n = 0;
    glyphs.resize((size_t)n);
    static const double g = (1 + std::sqrt(5.0)) / 2;
    const double pi = M_PI;
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; i++)
    {
        const double theta = std::acos(1 - (2.0 * i + 1) / n);
        // Each point turns about 222.5 degrees from the last, a full turn divided by the golden
        // ratio, which keeps neighbours from lining up.
        const double phi = i * (2 / g) * pi;
        glyphs[(size_t)i].position =
            Point3D<double>(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta));
    }
}

void NormalColors(const std::vector<Point3D<double>>& positions, const std::vector<std::vector<int>>& polygons,
                  std::vector<Point3D<double>>& colors)
{
    colors.assign(positions.size(), Point3D<double>(0, 0, 0));
    for (const std::vector<int>& poly : polygons)
    {
        if (poly.size() < 3) continue;
        const Point3D<double>& a = positions[(size_t)poly[0]];
        const Point3D<double>& b = positions[(size_t)poly[1]];
        const Point3D<double>& c = positions[(size_t)poly[2]];
        // The cross product is left unnormalised, so larger corner triangles weigh more in the
        // sum. This loop is serial because polygons sharing a vertex add to the same entry.
        const Point3D<double> n = Point3D<double>::CrossProduct(b - a, c - a);
        for (int k = 0; k < 3; k++) colors[(size_t)poly[k]] += n;
    }
    const long long count = (long long)colors.size();
#pragma omp parallel for schedule(static)
    for (long long v = 0; v < count; v++)
    {
        Point3D<double>& s = colors[(size_t)v];
        const double length = Point3D<double>::Length(s);
        // Without a usable direction the vertex gets mid grey, the value a zero component maps to
        // below.
        if (!(length > 0) || !std::isfinite(length))
        {
            s = Point3D<double>(128, 128, 128);
            continue;
        }
        Point3D<double> colour;
        for (int k = 0; k < 3; k++)
        {
            // Maps -1 to 0, 0 to 128 and 1 to 256, which the clamp brings down to 255.
            double x = (s[k] / length + 1) * 128;
            if (x > 255) x = 255;
            if (x < 0) x = 0;
            colour[k] = x;
        }
        s = colour;
    }
}

// The base is perpendicular to both velocity and position. For a tangential velocity at a unit
// position each half is a twentieth of the length: speed 2, step 0.005 and scale 10 give length
// 0.1 and half-width 0.005. Zero velocity collapses the triangle to a point.
GlyphTriangle MakeGlyphTriangle(const VectorGlyph& glyph, double stepSize, double glyphScale)
{
    const Point3D<double> td = glyph.velocity * (stepSize * glyphScale);
    const Point3D<float> t((float)td[0], (float)td[1], (float)td[2]);
    const Point3D<float> p((float)glyph.position[0], (float)glyph.position[1], (float)glyph.position[2]);
    const Point3D<float> s = Point3D<float>::CrossProduct(t, p) / 20.f;
    GlyphTriangle triangle;
    for (int k = 0; k < 3; k++)
    {
        triangle.tip[k] = p[k] + t[k];
        triangle.baseMinus[k] = p[k] - s[k];
        triangle.basePlus[k] = p[k] + s[k];
    }
    return triangle;
}

// The three blocks follow one another rather than interleave: for n = 2, normals start at float 6
// and colours at 12. Positions double as normals, which holds on a sphere about the origin.
// Vertices beyond the end of colors become black.
void FillVertexBufferData(const std::vector<Point3D<double>>& spherePositions,
                          const std::vector<Point3D<double>>& colors, std::vector<float>& data)
{
    const size_t n = spherePositions.size();
    data.resize(9 * n);
    float* positions = data.data();
    float* normals = positions + 3 * n;
    float* colours = normals + 3 * n;
    const long long count = (long long)n;
    const size_t colourCount = colors.size();
#pragma omp parallel for schedule(static)
    for (long long i = 0; i < count; i++)
    {
        const size_t k = (size_t)i;
        for (int c = 0; c < 3; c++)
        {
            positions[3 * k + c] = normals[3 * k + c] = (float)spherePositions[k][c];
            colours[3 * k + c] = k < colourCount ? (float)(colors[k][c] / 255) : 0.f;
        }
    }
}

AuthalicViewerState::AuthalicViewerState()
{
    parameters.res = 256;
    parameters.subSteps = 1;
    parameters.cIters = 3;
    parameters.stepSize = 0.005;
    parameters.smooth = 0.0025;
    parameters.epsilon = 1e-16;
    parameters.useGSS = false;
}

AuthalicViewerState::~AuthalicViewerState()
{
    delete evolver;
    evolver = nullptr;
}

int AuthalicViewerState::Load(const char* fileName, double smooth, double stepSize, int res, int subSteps,
                              bool meshOnly)
{
    // The evolver stores its own copy of the parameters, so they must be complete before it is
    // constructed.
    parameters.res = res;
    parameters.smooth = smooth;
    parameters.stepSize = stepSize;
    parameters.subSteps = subSteps;
    panelCount = meshOnly ? 1 : 2;

    const bool hasColors = ReadEvolutionInput(fileName, mesh, surfacePositions, panelColors[0]);

    delete evolver;
    // Cleared so that no dangling pointer remains if the construction throws.
    evolver = nullptr;
    evolver = new AuthalicEvolver(mesh, surfacePositions, parameters);

    initialStats = evolver->GetStats(logScaleFactors);
    initialFlipped = evolver->FlippedAreaFraction();

    if (!hasColors) NormalColors(surfacePositions, mesh.polygons, panelColors[0]);

    triangles = TriangulatePolygons(surfacePositions, mesh.polygons);

    // The evolver's statistics read the surface through its pointer from here on.
    double area = 0;
    for (const TriangleIndex& t : triangles)
    {
        const Point3D<double>& a = surfacePositions[(size_t)t[0]];
        const Point3D<double>& b = surfacePositions[(size_t)t[1]];
        const Point3D<double>& c = surfacePositions[(size_t)t[2]];
        area += 0.5 * Point3D<double>::Length(Point3D<double>::CrossProduct(b - a, c - a));
    }
    // Lengths scale by c and areas by its square, so the total becomes 4 pi, the area of the unit
    // sphere: an area of 2 pi gives c = sqrt(2).
    const double c = std::sqrt(12.566370614359172 / area);
    for (Point3D<double>& p : surfacePositions) p *= c;

    // Needs the evolver, whose constructor has already computed the velocity field sampled here.
    SetGlyphCount(1024);

    SetDefaultLightMaterial();

    SetInfoLine(sizeLine, "Vertices / Triangles / Spherical Resolution: %d / %d / %d", (int)mesh.vertices.size(),
            (int)triangles.size(), res);
    SetInfoLine(timeLine, "Time[%d]: ---", stepIndex);
    SetInfoLine(statsLine, "[min max] +/- dev (flipped): [%.3f %.3f] +/- %.3f (%.4f)", initialStats.min,
            initialStats.max, initialStats.deviation, initialFlipped);
    return panelCount;
}

void AuthalicViewerState::Advance()
{
    stepIndex += 1;
    const double t0 = WallClockSeconds();
    evolver->Step();
    const double t1 = WallClockSeconds();

    // Must precede UpdateVertexBuffers, since the scale-factor colours are made from
    // logScaleFactors and, when remapped, from currentStats.
    currentStats = evolver->GetStats(logScaleFactors);
    SampleGlyphVelocities();
    UpdateVertexBuffers();
    const double flipped = evolver->FlippedAreaFraction();

    SetInfoLine(timeLine, "Time[%d]: %.2f(s)", stepIndex, t1 - t0);
    SetInfoLine(statsLine, "[min max] +/- dev (flipped): [%.3f %.3f] +/- %.3f (%.4f)", currentStats.min,
            currentStats.max, currentStats.deviation, flipped);
    if (verbose)
    {
        // The unevolved state is printed as row 0 ahead of the first step.
        if (stepIndex == 1)
            printf("%d] [%.3f %.3f] +/- %.3f (%.4f)\n", 0, initialStats.min, initialStats.max, initialStats.deviation,
                   initialFlipped);
        printf("%d] [%.3f %.3f] +/- %.3f (%.4f)\n", stepIndex, currentStats.min, currentStats.max,
               currentStats.deviation, flipped);
        // Shown as they come, also when standard output is a pipe or a file.
        if (fflush(stdout) != 0)
        {
            fprintf(stderr, "[ERROR] Failed to write the statistics to standard output: %s\n", strerror(errno));
            exit(1);
        }
    }
}

// A positive runCount is the number of steps left; a negative one is not counted down and runs
// until changed. True tells the caller that a redraw is due.
bool AuthalicViewerState::IdleAdvance(bool promptOpen)
{
    if (promptOpen || runCount == 0) return false;
    Advance();
    if (runCount > 0) runCount--;
    return true;
}

void AuthalicViewerState::SetGlyphCount(int n)
{
    FibonacciSpherePoints(n, glyphs);
    SampleGlyphVelocities();
}

void AuthalicViewerState::SampleGlyphVelocities()
{
    if (!evolver) return;
    const GridVertexField<Point3D<double>>& velocity = evolver->velocity;
    const long long count = (long long)glyphs.size();
#pragma omp parallel for schedule(static)
    for (long long i = 0; i < count; i++) glyphs[(size_t)i].velocity = velocity.Sample(glyphs[(size_t)i].position);
}

// The initial range keeps colours comparable from step to step, with values outside it clamped;
// remapping uses the range of the latest step instead.
std::array<float, 3> AuthalicViewerState::ScaleFactorColor(double value) const
{
    const ScaleFactorStats& stats = remapColors ? currentStats : initialStats;
    return ScaleFactorColorMap(value, stats.min, stats.max);
}

void AuthalicViewerState::UpdateScaleFactorColors()
{
    std::vector<Point3D<double>>& colors = panelColors[1];
    colors.resize(mesh.vertices.size());
    const long long count = (long long)colors.size();
#pragma omp parallel for schedule(static)
    for (long long v = 0; v < count; v++)
    {
        const double value = (size_t)v < logScaleFactors.size() ? logScaleFactors[(size_t)v] : 0.0;
        const std::array<float, 3> c = ScaleFactorColor(value);
        // Scaled to 0..255, the range FillVertexBufferData divides back to 0..1.
        colors[(size_t)v] = Point3D<double>(c[0] * 255.f, c[1] * 255.f, c[2] * 255.f);
    }
}

void AuthalicViewerState::SampleDown()
{
    // Rounding up keeps a positive count from reaching zero: 1024 becomes 931, and 1 stays 1.
    SetGlyphCount((int)std::ceil((double)glyphs.size() / 1.1));
}

void AuthalicViewerState::SampleUp(long long maxCount)
{
    if (maxCount > INT_MAX) maxCount = INT_MAX;
    // Rounding up makes even a single glyph grow, from 1 to 2.
    const double wanted = std::ceil((double)glyphs.size() * 1.1);
    if (wanted <= (double)maxCount)
    {
        SetGlyphCount((int)wanted);
        return;
    }
    // With a cap of 262144, 250000 glyphs would become 275000 and are set to the cap instead. A
    // count already at or above the cap is kept.
    if ((long long)glyphs.size() < maxCount) SetGlyphCount((int)maxCount);
    fprintf(stderr, "[WARNING] Glyph count capped at %lld, one per pixel of the panel\n", maxCount);
}

bool AuthalicViewerState::OutputMesh(const char* fileName) const
{
    // Passes the evolved sphere positions with the surface as rescaled by Load and the panel 0
    // colours, not the scale-factor colours.
    return Visualization::OutputMeshFile(mesh, fileName, surfacePositions, panelColors[0]);
}
