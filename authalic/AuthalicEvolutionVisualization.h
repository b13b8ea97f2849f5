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
        keyActions.emplace_back('V', "Header|Frames", "video", &Viewable::VideoAction<V>, this);
        keyActions.emplace_back('l', "", "toggle light", &V::ToggleLightAction, this);
        keyActions.emplace_back('c', "", "toggle colors", &V::ToggleColorsAction, this);
        keyActions.emplace_back('o', "Name", "output mesh", &V::OutputMeshAction, this);
        keyActions.emplace_back('e', "", "toggle edges", &V::ToggleEdgesAction, this);
        keyActions.emplace_back('v', "", "toggle vectors", &V::ToggleVectorsAction, this);
        keyActions.emplace_back('r', "", "remap scale factors", &V::ToggleRemapAction, this);
        keyActions.emplace_back('+', "", "advance", &V::AdvanceAction, this);
        keyActions.emplace_back('{', "", "sample down", &V::SampleDownAction, this);
        keyActions.emplace_back('}', "", "sample up", &V::SampleUpAction, this);
        keyActions.emplace_back('[', "", "scale down", &V::ScaleDownAction, this);
        keyActions.emplace_back(']', "", "scale up", &V::ScaleUpAction, this);
        keyActions.emplace_back(' ', "", "advance", &V::ToggleRunAction, this);

        infoLines.push_back(statsLine);
        infoLines.push_back(timeLine);
        infoLines.push_back(sizeLine);
    }

    static AuthalicEvolutionVisualization* Self(Viewable* v) { return static_cast<AuthalicEvolutionVisualization*>(v); }
    static void ToggleLightAction(Viewable* v, const char*) { Self(v)->lightingOn = !Self(v)->lightingOn; }
    static void ToggleColorsAction(Viewable* v, const char*) { Self(v)->colorsVisible = !Self(v)->colorsVisible; }
    static void OutputMeshAction(Viewable* v, const char* text) { Self(v)->OutputMesh(text); }
    static void ToggleEdgesAction(Viewable* v, const char*) { Self(v)->edgesVisible = !Self(v)->edgesVisible; }
    static void ToggleVectorsAction(Viewable* v, const char*) { Self(v)->glyphsVisible = !Self(v)->glyphsVisible; }
    static void ToggleRemapAction(Viewable* v, const char*)
    {
        Self(v)->ToggleRemap();
        RequestRedisplay();
    }
    static void AdvanceAction(Viewable* v, const char*) { Self(v)->Advance(); }
    static void SampleDownAction(Viewable* v, const char*) { Self(v)->SampleDown(); }
    static void SampleUpAction(Viewable* v, const char*) { Self(v)->SampleUp(); }
    static void ScaleDownAction(Viewable* v, const char*) { Self(v)->ScaleDown(); }
    static void ScaleUpAction(Viewable* v, const char*) { Self(v)->ScaleUp(); }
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

    void CreateVertexBuffers()
    {
        UpdateScaleFactorColors();
        glGenBuffers(panelCount, vertexBuffers);
        std::vector<float>& data = uploadData;
        for (int i = 0; i < panelCount; i++)
        {
            FillVertexBufferData(mesh.vertices, panelColors[i], data);
            glBindBuffer(GL_ARRAY_BUFFER, vertexBuffers[i]);
            glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(data.size() * sizeof(float)), data.data(), GL_DYNAMIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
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
            glBindBuffer(GL_ARRAY_BUFFER, vertexBuffers[i]);
            glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(data.size() * sizeof(float)), data.data());
        }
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

        const size_t n = mesh.vertices.size();
        for (int i = 0; i < panelCount; i++)
        {
            if (elementBuffers[i] == 0)
            {
                static_assert(sizeof(TriangleIndex) == 3 * sizeof(GLuint), "triangles upload as three 32-bit indices");
                glGenBuffers(panelCount, elementBuffers);
                for (int j = 0; j < panelCount; j++)
                {
                    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffers[j]);
                    glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(triangles.size() * 3 * sizeof(GLuint)),
                                 triangles.data(), GL_STATIC_DRAW);
                    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
                }
            }
            if (vertexBuffers[i] == 0) CreateVertexBuffers();

            const int w = width / panelCount;
            glViewport(i * width / panelCount, 0, w, height);

            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            const float a = (float)w / (float)height;
            if (w > height) glOrtho(-zoom * a, zoom * a, -zoom, zoom, -2, 2);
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

            glBindBuffer(GL_ARRAY_BUFFER, vertexBuffers[i]);
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_NORMAL_ARRAY);
            if (colorsVisible) glEnableClientState(GL_COLOR_ARRAY);
            else glDisableClientState(GL_COLOR_ARRAY);
            glVertexPointer(3, GL_FLOAT, 0, (const void*)0);
            glNormalPointer(GL_FLOAT, 0, (const void*)(12 * n));
            glColorPointer(3, GL_FLOAT, 0, (const void*)(24 * n));
            glColor3f(0.75f, 0.75f, 0.75f);

            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffers[i]);
            glDrawElements(GL_TRIANGLES, (GLsizei)(3 * triangles.size()), GL_UNSIGNED_INT, (const void*)0);

            glDisableClientState(GL_NORMAL_ARRAY);
            glDisableClientState(GL_COLOR_ARRAY);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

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
