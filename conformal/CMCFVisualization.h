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
        keyActions.emplace_back('V', "Header|Frames", "video", &Viewable::VideoAction<V>, this);
        keyActions.emplace_back('l', "", "toggle light", &V::ToggleLightAction, this);
        keyActions.emplace_back('c', "", "toggle colors", &V::ToggleColorsAction, this);
        keyActions.emplace_back('o', "Name", "output mesh", &V::OutputMeshAction, this);
        keyActions.emplace_back('e', "", "toggle edges", &V::ToggleEdgesAction, this);
        keyActions.emplace_back('+', "", "advance", &V::AdvanceAction, this);
        keyActions.emplace_back(' ', "", "advance", &V::ToggleRunAction, this);

        infoLines.push_back(statsLine);
        infoLines.push_back(timeLine);
        infoLines.push_back(sizeLine);
    }

    static CMCFVisualization* Self(Viewable* v) { return static_cast<CMCFVisualization*>(v); }
    static void ToggleLightAction(Viewable* v, const char*) { Self(v)->lightingOn = !Self(v)->lightingOn; }
    static void ToggleColorsAction(Viewable* v, const char*) { Self(v)->colorsVisible = !Self(v)->colorsVisible; }
    static void OutputMeshAction(Viewable* v, const char* text) { Self(v)->OutputMesh(text); }
    static void ToggleEdgesAction(Viewable* v, const char*) { Self(v)->edgesVisible = !Self(v)->edgesVisible; }
    static void AdvanceAction(Viewable* v, const char*) { Self(v)->Advance(); }
    static void ToggleRunAction(Viewable* v, const char*) { Self(v)->ToggleRun(); }

    void OnIdle() override
    {
        if (IdleAdvance(promptAction != nullptr)) RequestRedisplay();
    }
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
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(uploadData.size() * sizeof(float)), uploadData.data(),
                     GL_DYNAMIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    // Positions and normals only: the colours never change. Before the first draw there
    // is no buffer yet; the first draw fills it with the then current positions.
    void UpdateVertexBuffer() override
    {
        if (vertexBuffer == 0) return;
        ComputeVertexNormals(mesh.vertices, triangles, normals);
        FillVertexBufferData(mesh.vertices, normals, nullptr, uploadData);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(uploadData.size() * sizeof(float)), uploadData.data());
    }

    void OnDraw() override
    {
        if (edgesVisible)
        {
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            glDisable(GL_MULTISAMPLE);
            glEnable(GL_BLEND);
            glEnable(GL_LINE_SMOOTH);
            glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
            glDepthMask(GL_FALSE);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glLineWidth(0.125f);
        }
        else
        {
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            glDepthMask(GL_TRUE);
        }

        if (elementBuffer == 0)
        {
            static_assert(sizeof(TriangleIndex) == 3 * sizeof(GLuint), "triangles upload as three 32-bit indices");
            glGenBuffers(1, &elementBuffer);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(triangles.size() * 3 * sizeof(GLuint)), triangles.data(),
                         GL_STATIC_DRAW);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        }
        if (vertexBuffer == 0) CreateVertexBuffer();

        glViewport(0, 0, width, height);

        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        const float a = (float)width / (float)height;
        if (width > height) glOrtho(-zoom * a, zoom * a, -zoom, zoom, -2, 2);
        else glOrtho(-zoom, zoom, -zoom / a, zoom / a, -2, 2);

        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const Point3D<double> target = camera.eye + camera.forward;
        gluLookAt(camera.eye[0], camera.eye[1], camera.eye[2], target[0], target[1], target[2], camera.up[0],
                  camera.up[1], camera.up[2]);

        glEnable(GL_NORMALIZE);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);

        const Point3D<double> l = camera.up + camera.right - camera.forward * 5.0;
        const GLfloat lightPosition[4] = {(float)l[0], (float)l[1], (float)l[2], 0};
        glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 0);
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
        glLightfv(GL_LIGHT0, GL_AMBIENT, lightAmbient);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, lightDiffuse);
        glLightfv(GL_LIGHT0, GL_SPECULAR, lightSpecular);
        glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
        glEnable(GL_LIGHT0);
        if (lightingOn) glEnable(GL_LIGHTING);
        else glDisable(GL_LIGHTING);

        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_COLOR_MATERIAL);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, materialSpecular);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);

        const size_t n = mesh.vertices.size();
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        if (colorsVisible) glEnableClientState(GL_COLOR_ARRAY);
        else glDisableClientState(GL_COLOR_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, (const void*)0);
        glNormalPointer(GL_FLOAT, 0, (const void*)(12 * n));
        glColorPointer(3, GL_FLOAT, 0, (const void*)(24 * n));
        glColor3f(0.75f, 0.75f, 0.75f);

        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
        glDrawElements(GL_TRIANGLES, (GLsizei)(3 * triangles.size()), GL_UNSIGNED_INT, (const void*)0);

        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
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
