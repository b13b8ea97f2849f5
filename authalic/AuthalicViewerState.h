// The state and the OpenGL-free logic of velmora's interactive viewer: reading the
// mesh and building the evolver, one evolution step with its bookkeeping, the
// info-box texts, the scale-factor colour map, the velocity glyphs and the state
// changes of the key actions. The window, the buffers and the drawing live in
// AuthalicEvolutionVisualization.h, which derives from this and from the GLUT
// framework; keeping them apart lets this part run (and be tested) without a window.
#pragma once

#include <array>
#include <vector>

#include "authalic/AuthalicEvolver.h"
#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"
#include "shared/viewer/MeshLightMaterial.h"

// A point on the unit sphere and the evolver's velocity there.
struct VectorGlyph
{
    Point3D<double> position;
    Point3D<double> velocity;
};

// Colour map of a log scale factor, normalised by the larger magnitude m of lo and hi:
// red at -m, magenta at 0, blue at +m (HSV hue turning from 360 down to 240 degrees),
// saturated beyond. When m is 0 every value maps to magenta, the colour of 0.
std::array<float, 3> ScaleFactorColorMap(double value, double lo, double hi);

// n points of a Fibonacci spiral from the north pole (0, 0, 1) of the z axis to its
// south pole.
void FibonacciSpherePoints(int n, std::vector<VectorGlyph>& glyphs);

// Colours 0 to 255 from the summed (unnormalised) face normals of the first three
// corners of every polygon: (n / |n| + 1) 128 per component, clamped to [0, 255].
// A vertex whose summed normal is zero (or not finite) is grey (128, 128, 128).
void NormalColors(const std::vector<Point3D<double>>& positions, const std::vector<std::vector<int>>& polygons,
                  std::vector<Point3D<double>>& colors);

// The glyph triangle, as floats: tip p + t (white), base corners p - s and p + s
// (black), with t = stepSize glyphScale velocity and s = (t x p) / 20.
struct GlyphTriangle
{
    float tip[3], baseMinus[3], basePlus[3];
};
GlyphTriangle MakeGlyphTriangle(const VectorGlyph& glyph, double stepSize, double glyphScale);

// The content of one panel's array buffer: positions, normals (the same sphere
// positions) and colours / 255, three floats per vertex each, in three blocks.
void FillVertexBufferData(const std::vector<Point3D<double>>& spherePositions,
                          const std::vector<Point3D<double>>& colors, std::vector<float>& data);

struct AuthalicViewerState : public MeshLightMaterial
{
    int panelCount = 2;
    double initialFlipped = 0;
    ScaleFactorStats initialStats{0, 0, 0, 0};
    ScaleFactorStats currentStats{0, 0, 0, 0};
    std::vector<TriangleIndex> triangles;
    SphericalGeometry::Mesh<double> mesh;
    std::vector<Point3D<double>> surfacePositions;
    AuthalicEvolver* evolver = nullptr;  // owned
    std::vector<double> logScaleFactors;
    std::vector<Point3D<double>> panelColors[2];  // 0 to 255
    double glyphScale = 1.0;
    int stepIndex = 0;
    std::vector<VectorGlyph> glyphs;
    EvolutionParameters parameters;
    bool lightingOn = true;
    bool separatorsVisible = true;
    bool edgesVisible = false;
    bool glyphsVisible = true;
    bool remapColors = false;
    bool colorsVisible = true;
    int runCount = 0;  // 0 stopped, n > 0 steps left, < 0 endless
    bool verbose = false;
    char sizeLine[1024] = "";
    char statsLine[1024] = "";
    char timeLine[1024] = "";

    AuthalicViewerState();
    virtual ~AuthalicViewerState();
    AuthalicViewerState(const AuthalicViewerState&) = delete;
    AuthalicViewerState& operator=(const AuthalicViewerState&) = delete;

    // Reads the mesh, builds the evolver, takes the initial statistics, the panel-0
    // colours, the triangulation, scales the surface to area 4 pi, places 1024 glyphs,
    // sets the lighting colours and fills the three info texts. An unreadable file or
    // one without a usable mesh is fatal (status 1). Returns panelCount.
    int Load(const char* fileName, double smooth, double stepSize, int res, int subSteps, bool meshOnly);

    // One evolution step: stepIndex, the timed Step, statistics, glyph velocities,
    // UpdateVertexBuffers, flipped fraction, info texts and (verbose) the printed lines.
    void Advance();

    // The idle work: nothing while a prompt is open or the run is stopped; otherwise
    // one Advance, counting a positive run count down. Returns whether it stepped.
    bool IdleAdvance(bool promptOpen);

    void SetGlyphCount(int n);
    void SampleGlyphVelocities();

    std::array<float, 3> ScaleFactorColor(double value) const;
    // panelColors[1] from logScaleFactors, components times 255 in single precision.
    void UpdateScaleFactorColors();
    // The viewer refills its OpenGL buffers here; without a window only the colours.
    virtual void UpdateVertexBuffers() { UpdateScaleFactorColors(); }

    // State changes of the key actions.
    void ToggleRun() { runCount = runCount == 0 ? -1 : 0; }
    void SampleDown();
    // At most maxCount glyphs (what the panel can show); a press that would pass it stops there and
    // says so.
    void SampleUp(long long maxCount);
    void ScaleDown() { glyphScale /= 1.1f; }
    void ScaleUp() { glyphScale *= 1.1f; }
    void ToggleRemap()
    {
        remapColors = !remapColors;
        UpdateVertexBuffers();
    }
    // The current spherical mesh with the (scaled) surface positions and panel-0
    // colours. A name that names no file or a failed write gives a warning and the
    // session goes on; returns whether the mesh was written.
    bool OutputMesh(const char* fileName) const;
};
