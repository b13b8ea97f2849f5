// The state and the OpenGL-free logic of tessivo's interactive viewer: reading the
// surface and building the flow, one flow step with its bookkeeping, the info-box
// texts, the vertex normals and the content of the vertex buffer, and the state
// changes of the key actions. The window, the buffers and the drawing live in
// CMCFVisualization.h, which derives from this and from the GLUT framework, so that
// this part runs (and is tested) without a window.
#pragma once

#include <vector>

#include "conformal/CMCFEvolver.h"
#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"
#include "shared/viewer/MeshLightMaterial.h"

// Per-vertex normals: the sum of (b - a) x (c - a) over the incident triangles (each
// weighted by twice its area), divided by its length. A vertex that belongs to no
// triangle of positive area has no direction: its normal is (0, 0, 0).
void ComputeVertexNormals(const std::vector<Point3D<double>>& vertices, const std::vector<TriangleIndex>& triangles,
                          std::vector<Point3D<double>>& normals);

// The colours 0 to 255 shown when the file has none: (n / |n| + 1) 128 per component of
// the unit vertex normal n, clamped to [0, 255]; grey (128, 128, 128) where there is no normal.
void NormalBasedColors(const std::vector<Point3D<double>>& vertices, const std::vector<TriangleIndex>& triangles,
                       std::vector<Point3D<double>>& colors);

// The radius r of the smallest origin-centred ball holding every position (0 when
// there are none): drawn positions are divided by it to fit the unit ball.
double BoundingRadius(const std::vector<Point3D<double>>& positions);

// The array buffer's blocks as floats: n positions / r, n normals, then (when colors is
// given) n colours / 255; 6 n or 9 n floats. r = BoundingRadius(positions), taken as 1
// when it is 0.
void FillVertexBufferData(const std::vector<Point3D<double>>& positions, const std::vector<Point3D<double>>& normals,
                          const std::vector<Point3D<double>>* colors, std::vector<float>& data);

struct CMCFViewerState : public MeshLightMaterial
{
    CMCFStatistics statistics{0, 1, 0};
    SphericalGeometry::Mesh<double> mesh;
    std::vector<Point3D<double>> inputVertices;
    std::vector<Point3D<double>> normals;
    std::vector<Point3D<double>> colors;  // 0 to 255
    std::vector<TriangleIndex> triangles;
    CMCFEvolver* evolver = nullptr;  // owned
    int stepIndex = 0;
    CMCFParameters parameters;
    bool lightingOn = true;
    bool edgesVisible = false;
    bool colorsVisible = true;
    int runCount = 0;  // 0 stopped, n > 0 steps left, < 0 endless
    char sizeLine[1024] = "";
    char statsLine[1024] = "";
    char timeLine[1024] = "";

    CMCFViewerState() = default;
    virtual ~CMCFViewerState();
    CMCFViewerState(const CMCFViewerState&) = delete;
    CMCFViewerState& operator=(const CMCFViewerState&) = delete;

    // Reads the surface, takes its colours (or normal-based ones), builds the flow (which
    // centres the mesh and scales it to unit area), takes its statistics, sets the
    // lighting colours and fills the three info texts. A file that cannot be read or holds
    // no mesh the flow can use is fatal (status 1).
    void Load(const char* fileName, double stepSize);

    // One flow step: stepIndex, the timed Step, statistics, UpdateVertexBuffer, info texts.
    void Advance();

    // The idle work: nothing while a prompt is open or the run is stopped; otherwise one
    // Advance, counting a positive run count down. Returns whether it stepped.
    bool IdleAdvance(bool promptOpen);

    // The viewer refills its OpenGL buffer here; without a window there is nothing to do.
    virtual void UpdateVertexBuffer() {}

    void ToggleRun() { runCount = runCount == 0 ? -1 : 0; }
    // The spherical mesh file of the current flow positions (as they stand) with the input
    // positions and the colours. A name that names no file or a failed write gives a
    // warning and the session goes on; returns whether the mesh was written.
    bool OutputMesh(const char* fileName) const;
};
