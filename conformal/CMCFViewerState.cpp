/*
 * Loads a coloured surface, runs the flow on it step by step and prepares what a window would
 * show: vertex-buffer floats, colours and text lines. Load must come first, since it creates the
 * evolver that Advance uses. The evolver works directly on the mesh member, so buffer filling and
 * output see new positions without a copy, while inputVertices keeps the positions as read.
 * IdleAdvance turns the run count into single calls of Advance.
 */
#include "conformal/CMCFViewerState.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "conformal/ColorVertex.h"
#include "shared/TriangleMesh.h"
#include "shared/viewer/InfoLine.h"
#include "shared/viewer/MeshOutput.h"

namespace
{
// Wall clock in seconds with millisecond resolution.
double WallClockSeconds()
{
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return (double)ms / 1000.0;
}
}  // namespace

void ComputeVertexNormals(const std::vector<Point3D<double>>& vertices, const std::vector<TriangleIndex>& triangles,
                          std::vector<Point3D<double>>& normals)
{
    normals.assign(vertices.size(), Point3D<double>(0, 0, 0));
    for (const TriangleIndex& t : triangles)
    {
        const Point3D<double>& a = vertices[(size_t)t[0]];
        // Left unnormalised, so that larger triangles weigh more in the sum; the order of the
        // corners decides which side the normal points to.
        const Point3D<double> n = Point3D<double>::CrossProduct(vertices[(size_t)t[1]] - a, vertices[(size_t)t[2]] - a);
        normals[(size_t)t[0]] += n;
        normals[(size_t)t[1]] += n;
        normals[(size_t)t[2]] += n;
    }
    for (Point3D<double>& n : normals)
    {
        const double length = Point3D<double>::Length(n);
        // No triangle of positive area: keep (0, 0, 0) rather than a NaN direction.
        if (length > 0 && std::isfinite(length)) n /= length;
        else n = Point3D<double>(0, 0, 0);
    }
}

void NormalBasedColors(const std::vector<Point3D<double>>& vertices, const std::vector<TriangleIndex>& triangles,
                       std::vector<Point3D<double>>& colors)
{
    // The colour array first receives the normals and is then converted in place.
    ComputeVertexNormals(vertices, triangles, colors);
    for (Point3D<double>& n : colors)
    {
        const double length = Point3D<double>::Length(n);
        for (int k = 0; k < 3; k++)
        {
            // A component of -1 maps to 0, 0 maps to 128, and 1 maps to 256, which the clamp below
            // lowers to 255.
            double x = length > 0 ? (n[k] / length + 1) * 128 : 128.0;
            if (x > 255) x = 255;
            if (x < 0) x = 0;
            n[k] = x;
        }
    }
}

double BoundingRadius(const std::vector<Point3D<double>>& positions)
{
    double r2 = 0;
    for (const Point3D<double>& p : positions)
    {
        // Comparing squares leaves a single square root for the end.
        const double d2 = Point3D<double>::SquareNorm(p);
        if (d2 > r2) r2 = d2;
    }
    return std::sqrt(r2);
}

void FillVertexBufferData(const std::vector<Point3D<double>>& positions, const std::vector<Point3D<double>>& normals,
                          const std::vector<Point3D<double>>* colors, std::vector<float>& data)
{
    const size_t n = positions.size();
    double r = BoundingRadius(positions);
    if (!(r > 0)) r = 1;
    data.resize((colors ? 9 : 6) * n);
    float* p = data.data();
    // The blocks follow one another instead of being interleaved. For 100 vertices the normals
    // start at float 300 and the colours at 600, out of 900.
    float* q = p + 3 * n;
    for (size_t k = 0; k < n; k++)
        for (int c = 0; c < 3; c++)
        {
            p[3 * k + c] = (float)(positions[k][c] / r);
            // A normal list shorter than the positions is padded with zeros, not read past its
            // end; the colours below are treated the same way.
            q[3 * k + c] = k < normals.size() ? (float)normals[k][c] : 0.f;
        }
    if (colors)
    {
        float* s = q + 3 * n;
        for (size_t k = 0; k < n; k++)
            for (int c = 0; c < 3; c++) s[3 * k + c] = k < colors->size() ? (float)((*colors)[k][c] / 255) : 0.f;
    }
}

CMCFViewerState::~CMCFViewerState()
{
    // The evolver holds a pointer to the mesh member, which still exists while this body runs.
    delete evolver;
    evolver = nullptr;
}

void CMCFViewerState::Load(const char* fileName, double stepSize)
{
    parameters.stepSize = stepSize;

    std::vector<ColorVertex> records;
    bool readFlags[ColorVertex::ReadTableSize] = {};
    int fileType = 0;
    if (!ReadTriangleMesh(fileName, records, triangles, ColorVertex::ReadTable, ColorVertex::ReadTableSize, readFlags,
                          fileType))
    {
        fprintf(stderr, "[ERROR] Failed to read mesh: %s\n", PlyReadFailure(fileName).c_str());
        exit(1);
    }

    inputVertices.resize(records.size());
    for (size_t i = 0; i < records.size(); i++)
        inputVertices[i] = Point3D<double>((double)records[i].x, (double)records[i].y, (double)records[i].z);
    // The evolver's constructor makes the same check, but doing it here lets the message name the
    // file.
    const std::string problem = CMCFEvolver::CheckMesh(inputVertices, triangles);
    if (!problem.empty())
    {
        fprintf(stderr, "[ERROR] Cannot flow mesh %s: %s\n", fileName, problem.c_str());
        exit(1);
    }

    if (ColorVertex::HasColours(readFlags))
    {
        colors.resize(records.size());
        for (size_t i = 0; i < records.size(); i++)
            colors[i] = Point3D<double>((double)records[i].red, (double)records[i].green, (double)records[i].blue);
    }
    else
        NormalBasedColors(inputVertices, triangles, colors);
    // Swapping with an empty temporary releases the memory of the records, which clear() would
    // keep reserved.
    std::vector<ColorVertex>().swap(records);

    delete evolver;
    // Cleared before the new evolver is built, so the destructor cannot delete the old one twice
    // if construction throws.
    evolver = nullptr;
    evolver = new CMCFEvolver(inputVertices, triangles, &mesh, parameters);
    // No step has been taken, so delta means nothing yet and the text below shows dashes for it.
    statistics = evolver->GetStatistics();

    SetDefaultLightMaterial();

    SetInfoLine(sizeLine, "Vertices / Triangles: %d / %d", (int)mesh.vertices.size(), (int)triangles.size());
    SetInfoLine(timeLine, "Time[%d]: ---", stepIndex);
    SetInfoLine(statsLine, "Delta / log(QC) / Radial: --- / %.4f / %.4f", std::log(statistics.quasiConformalRatio),
            statistics.radialDeviation);
}

void CMCFViewerState::Advance()
{
    stepIndex++;
    const double t0 = WallClockSeconds();
    // Only the step is timed; the statistics and the buffer refill fall outside the two clock
    // readings.
    evolver->Step();
    const double t1 = WallClockSeconds();
    statistics = evolver->GetStatistics();
    // Comes after the step because the positions have just changed.
    UpdateVertexBuffer();
    SetInfoLine(timeLine, "Time[%d]: %.2f(s)", stepIndex, t1 - t0);
    SetInfoLine(statsLine, "Delta / log(QC) / Radial: %.4f / %.4f / %.4f", statistics.delta,
            std::log(statistics.quasiConformalRatio), statistics.radialDeviation);
}

bool CMCFViewerState::IdleAdvance(bool promptOpen)
{
    if (promptOpen || runCount == 0) return false;
    Advance();
    // A run count of 3 gives three steps and then stops at 0; a negative count is left unchanged,
    // so the run goes on until it is toggled.
    if (runCount > 0) runCount--;
    return true;
}

bool CMCFViewerState::OutputMesh(const char* fileName) const
{
    return Visualization::OutputMeshFile(mesh, fileName, inputVertices, colors);
}
