// velmora's interactive viewer: the spherical mesh in one or two panels side by side
// (panel 0 in the input colours, panel 1 in the scale-factor colours with velocity
// glyphs), stepped and steered from the keyboard. The logic that needs no window is
// AuthalicViewerState; this header adds the GLUT framework, the OpenGL buffers and the
// drawing, and is included only by the program.
#pragma once

#include <GL/glew.h>
#include <GL/glu.h>
#include <GL/glut.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "authalic/AuthalicViewerState.h"
#include "shared/viewer/MeshPanel.h"
#include "shared/viewer/ViewCamera.h"
#include "shared/viewer/Viewable.h"
#include "shared/viewer/ViewerWindow.h"

template <class Real>
struct AuthalicEvolutionVisualization : public Visualization::Viewable, public AuthalicViewerState
{
    GLuint vertexBuffers[2] = {0, 0};
    GLuint elementBuffers[2] = {0, 0};
    ViewCamera camera;
    float zoom = 1;
    int mouseX = 0, mouseY = 0;
    bool zoomDrag = false, rotateDrag = false, panDrag = false;
    std::vector<float> uploadData;  // one panel's buffer content, reused by every upload

    AuthalicEvolutionVisualization() { height = 512; }

    // Before the window exists: reads the mesh, builds the evolver, sizes the window
    // to the panels, registers the key actions and the info lines.
    void Init(const char* fileName, double smooth, double stepSize, int res, int subSteps, bool meshOnly)
    {
        // Load sets panelCount first; the window width follows from it.
        Load(fileName, smooth, stepSize, res, subSteps, meshOnly);
        width = panelCount * height;

        camera.eye = Point3D<double>(0, 0, 2);
        zoom = (float)(1 / 0.95);
        vertexBuffers[0] = vertexBuffers[1] = 0;
        elementBuffers[0] = elementBuffers[1] = 0;
        zoomDrag = rotateDrag = panDrag = false;

        typedef AuthalicEvolutionVisualization V;
        Visualization::AddMeshViewKeyActions(*this);
        keyActions.emplace_back('v', "", "toggle vectors", &V::ToggleVectorsAction, this);
        keyActions.emplace_back('r', "", "remap scale factors", &V::ToggleRemapAction, this);
        keyActions.emplace_back('+', "", "advance", &Visualization::AdvanceAction<V>, this);
        keyActions.emplace_back('{', "", "sample down", &V::SampleDownAction, this);
        keyActions.emplace_back('}', "", "sample up", &V::SampleUpAction, this);
        keyActions.emplace_back('[', "", "scale down", &V::ScaleDownAction, this);
        keyActions.emplace_back(']', "", "scale up", &V::ScaleUpAction, this);
        keyActions.emplace_back(' ', "", "advance", &Visualization::ToggleRunAction<V>, this);

        infoLines.push_back(statsLine);
        infoLines.push_back(timeLine);
        infoLines.push_back(sizeLine);
    }

    static AuthalicEvolutionVisualization* Self(Viewable* v) { return static_cast<AuthalicEvolutionVisualization*>(v); }
    static void ToggleVectorsAction(Viewable* v, const char*) { Self(v)->glyphsVisible = !Self(v)->glyphsVisible; }
    static void ToggleRemapAction(Viewable* v, const char*)
    {
        Self(v)->ToggleRemap();
        RequestRedisplay();
    }
    static void SampleDownAction(Viewable* v, const char*) { Self(v)->SampleDown(); }
    // One glyph per pixel of the glyph panel is as many as the window can show.
    static void SampleUpAction(Viewable* v, const char*)
    {
        Self(v)->SampleUp((long long)(Self(v)->width / Self(v)->panelCount) * Self(v)->height);
    }
    static void ScaleDownAction(Viewable* v, const char*) { Self(v)->ScaleDown(); }
    static void ScaleUpAction(Viewable* v, const char*) { Self(v)->ScaleUp(); }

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

    void CreateVertexBuffers()
    {
        UpdateScaleFactorColors();
        glGenBuffers(panelCount, vertexBuffers);
        std::vector<float>& data = uploadData;
        for (int i = 0; i < panelCount; i++)
        {
            FillVertexBufferData(mesh.vertices, panelColors[i], data);
            Visualization::UploadVertexBuffer(vertexBuffers[i], data);
        }
    }

    // Before the first draw there are no buffers yet; the first draw fills them with
    // the then current positions and colours.
    void UpdateVertexBuffers() override
    {
        UpdateScaleFactorColors();
        if (vertexBuffers[0] == 0) return;
        std::vector<float>& data = uploadData;
        for (int i = 0; i < panelCount; i++)
        {
            FillVertexBufferData(mesh.vertices, panelColors[i], data);
            Visualization::UpdateVertexBuffer(vertexBuffers[i], data);
        }
    }

    void OnDraw() override
    {
        Visualization::SetMeshPolygonMode(edgesVisible);

        const size_t n = mesh.vertices.size();
        for (int i = 0; i < panelCount; i++)
        {
            if (elementBuffers[i] == 0)
            {
                glGenBuffers(panelCount, elementBuffers);
                for (int j = 0; j < panelCount; j++) Visualization::UploadTriangleBuffer(elementBuffers[j], triangles);
            }
            if (vertexBuffers[i] == 0) CreateVertexBuffers();

            const int w = width / panelCount;
            glViewport(i * width / panelCount, 0, w, height);
            Visualization::SetMeshPanelView(camera, zoom, w, height, *this, lightingOn);
            Visualization::DrawMeshBuffers(vertexBuffers[i], elementBuffers[i], n, triangles.size(), colorsVisible);

            if (i == 1 && glyphsVisible)
            {
                glDisable(GL_LIGHTING);
                glBegin(GL_TRIANGLES);
                for (const VectorGlyph& glyph : glyphs)
                {
                    const GlyphTriangle t = MakeGlyphTriangle(glyph, parameters.stepSize, glyphScale);
                    glColor3f(1, 1, 1);
                    glVertex3fv(t.tip);
                    glColor3f(0, 0, 0);
                    glVertex3fv(t.baseMinus);
                    glVertex3fv(t.basePlus);
                }
                glEnd();
            }
        }

        glViewport(0, 0, width, height);

        if (separatorsVisible)
        {
            glMatrixMode(GL_PROJECTION);
            glPushMatrix();
            glLoadIdentity();
            glOrtho(0, width, 0, height, 0, 1);
            glMatrixMode(GL_MODELVIEW);
            glPushMatrix();
            glLoadIdentity();
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_LIGHTING);
            glColor3f(0, 0, 0);
            glLineWidth(2);
            glBegin(GL_LINES);
            for (int i = 1; i < panelCount; i++)
            {
                glVertex2i(i * width / panelCount, 0);
                glVertex2i(i * width / panelCount, height);
            }
            glEnd();
            glEnable(GL_DEPTH_TEST);
            glMatrixMode(GL_PROJECTION);
            glPopMatrix();
            glMatrixMode(GL_MODELVIEW);
            glPopMatrix();
        }
    }
};

// velmora's window: titled "Velmora ( <input> )".
template <class Real>
[[noreturn]] void RunViewerWindow(AuthalicEvolutionVisualization<Real>& viewer, int argc, char** argv,
                                  const char* inputName)
{
    char title[1024];
    snprintf(title, sizeof(title), "Velmora ( %s )", inputName);
    RunViewerWindow(static_cast<Visualization::Viewable&>(viewer), argc, argv, title);
}
