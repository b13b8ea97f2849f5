// tessivo's interactive viewer: the flowing surface in one full-window panel, stepped
// and steered from the keyboard. The logic that needs no window is CMCFViewerState;
// this header adds the GLUT framework, the OpenGL buffers and the drawing, and is
// included only by the program.
#pragma once

#include <GL/glew.h>
#include <GL/glu.h>
#include <GL/glut.h>

#include <cstdio>
#include <vector>

#include "conformal/CMCFViewerState.h"
#include "shared/viewer/MeshPanel.h"
#include "shared/viewer/ViewCamera.h"
#include "shared/viewer/Viewable.h"
#include "shared/viewer/ViewerWindow.h"

template <class Real>
struct CMCFVisualization : public Visualization::Viewable, public CMCFViewerState
{
    GLuint vertexBuffer = 0, elementBuffer = 0;
    ViewCamera camera;
    float zoom = 1;
    int mouseX = 0, mouseY = 0;
    bool zoomDrag = false, rotateDrag = false, panDrag = false;
    std::vector<float> uploadData;  // the buffer content, reused by every upload

    CMCFVisualization()
    {
        width = 512;
        height = 512;
    }

    // Before the window exists (no OpenGL here): reads the mesh, builds the flow,
    // registers the key actions and the info lines.
    void Init(const char* fileName, double stepSize)
    {
        Load(fileName, stepSize);

        camera.eye = Point3D<double>(0, 0, 1);
        zoom = (float)(1 / 0.95);
        vertexBuffer = elementBuffer = 0;
        zoomDrag = rotateDrag = panDrag = false;

        typedef CMCFVisualization V;
        Visualization::AddMeshViewKeyActions(*this);
        keyActions.emplace_back('+', "", "advance", &Visualization::AdvanceAction<V>, this);
        keyActions.emplace_back(' ', "", "advance", &Visualization::ToggleRunAction<V>, this);

        infoLines.push_back(statsLine);
        infoLines.push_back(timeLine);
        infoLines.push_back(sizeLine);
    }


    void OnIdle() override
    {
        if (IdleAdvance(promptAction != nullptr)) RequestRedisplay();
    }
    // An open prompt pauses the run, so it needs no idle work either.
    bool HasIdleWork() const override { return runCount != 0 && !promptAction; }
    void OnKey(unsigned char key, int x, int y) override { Visualization::CameraOnKey(*this, key, x, y); }
    void OnSpecialKey(int key, int x, int y) override { Visualization::CameraOnSpecialKey(*this, key, x, y); }
    void OnMouseButton(int button, int state, int x, int y) override
    {
        Visualization::CameraOnMouseButton(*this, button, state, x, y);
    }
    void OnMouseDrag(int x, int y) override { Visualization::CameraOnMouseDrag(*this, x, y); }

    void CreateVertexBuffer()
    {
        glGenBuffers(1, &vertexBuffer);
        ComputeVertexNormals(mesh.vertices, triangles, normals);
        FillVertexBufferData(mesh.vertices, normals, &colors, uploadData);
        Visualization::UploadVertexBuffer(vertexBuffer, uploadData);
    }

    // Positions and normals only: the colours never change. Before the first draw there
    // is no buffer yet; the first draw fills it with the then current positions.
    void UpdateVertexBuffer() override
    {
        if (vertexBuffer == 0) return;
        ComputeVertexNormals(mesh.vertices, triangles, normals);
        FillVertexBufferData(mesh.vertices, normals, nullptr, uploadData);
        Visualization::UpdateVertexBuffer(vertexBuffer, uploadData);
    }

    void OnDraw() override
    {
        Visualization::SetMeshPolygonMode(edgesVisible);

        if (elementBuffer == 0)
        {
            glGenBuffers(1, &elementBuffer);
            Visualization::UploadTriangleBuffer(elementBuffer, triangles);
        }
        if (vertexBuffer == 0) CreateVertexBuffer();

        glViewport(0, 0, width, height);
        Visualization::SetMeshPanelView(camera, zoom, width, height, *this, lightingOn);
        Visualization::DrawMeshBuffers(vertexBuffer, elementBuffer, mesh.vertices.size(), triangles.size(),
                                       colorsVisible);
    }
};

// tessivo's window: titled "Tessivo ( <input> )", whatever the length of the name.
template <class Real>
[[noreturn]] void RunViewerWindow(CMCFVisualization<Real>& viewer, int argc, char** argv, const char* inputName)
{
    const int length = snprintf(nullptr, 0, "Tessivo ( %s )", inputName);
    std::vector<char> title((size_t)(length < 0 ? 0 : length) + 1, '\0');
    snprintf(title.data(), title.size(), "Tessivo ( %s )", inputName);
    RunViewerWindow(static_cast<Visualization::Viewable&>(viewer), argc, argv, title.data());
}
