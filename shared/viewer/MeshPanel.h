// The OpenGL drawing both mesh viewers share: one panel of a triangle mesh held in an
// array buffer laid out as n positions, n normals, n colours (three floats each) and
// an element buffer of 32-bit triangle indices, seen through the viewer camera under
// one directional light. Included only by the programs' window headers.
#pragma once

#include <GL/glew.h>
#include <GL/glu.h>

#include <cstddef>
#include <vector>

#include "shared/Geometry.h"
#include "shared/viewer/MeshLightMaterial.h"
#include "shared/viewer/ViewCamera.h"
#include "shared/viewer/Viewable.h"

namespace Visualization
{
// Edges: thin blended lines without depth writes; otherwise filled polygons.
inline void SetMeshPolygonMode(bool edgesVisible)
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
}

// The triangles into an element buffer, left unbound.
inline void UploadTriangleBuffer(GLuint buffer, const std::vector<TriangleIndex>& triangles)
{
    static_assert(sizeof(TriangleIndex) == 3 * sizeof(GLuint), "triangles upload as three 32-bit indices");
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(triangles.size() * 3 * sizeof(GLuint)), triangles.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// A vertex buffer's first content (its storage is made here), left unbound.
inline void UploadVertexBuffer(GLuint buffer, const std::vector<float>& data)
{
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(data.size() * sizeof(float)), data.data(), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// New content of the same size into an existing vertex buffer.
inline void UpdateVertexBuffer(GLuint buffer, const std::vector<float>& data)
{
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(data.size() * sizeof(float)), data.data());
}

// The projection of a w x h panel (an orthographic box of half-size zoom along the
// shorter side), the camera, and the light fixed to the camera with the material.
inline void SetMeshPanelView(const ViewCamera& camera, float zoom, int w, int h, const MeshLightMaterial& look,
                             bool lightingOn)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const float a = (float)w / (float)h;
    if (w > h) glOrtho(-zoom * a, zoom * a, -zoom, zoom, -2, 2);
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
    glLightfv(GL_LIGHT0, GL_AMBIENT, look.lightAmbient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, look.lightDiffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, look.lightSpecular);
    glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
    glEnable(GL_LIGHT0);
    if (lightingOn) glEnable(GL_LIGHTING);
    else glDisable(GL_LIGHTING);

    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, look.materialSpecular);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, look.shininess);
}

// The triangles of one vertex buffer of n vertices, grey where the colours are off;
// leaves both buffers unbound.
inline void DrawMeshBuffers(GLuint vertexBuffer, GLuint elementBuffer, size_t n, size_t triangleCount,
                            bool colorsVisible)
{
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
    glDrawElements(GL_TRIANGLES, (GLsizei)(3 * triangleCount), GL_UNSIGNED_INT, (const void*)0);

    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// The key actions both viewers begin their list with (video, light, colours, output
// mesh, edges); V derives from Viewable and has lightingOn, colorsVisible,
// edgesVisible and OutputMesh(name).
template <class V>
void ToggleLightAction(Viewable* v, const char*)
{
    V* s = static_cast<V*>(v);
    s->lightingOn = !s->lightingOn;
}
template <class V>
void ToggleColorsAction(Viewable* v, const char*)
{
    V* s = static_cast<V*>(v);
    s->colorsVisible = !s->colorsVisible;
}
template <class V>
void OutputMeshAction(Viewable* v, const char* text)
{
    static_cast<V*>(v)->OutputMesh(text);
}
template <class V>
void ToggleEdgesAction(Viewable* v, const char*)
{
    V* s = static_cast<V*>(v);
    s->edgesVisible = !s->edgesVisible;
}
// Stepping, shared too: V has Advance() and ToggleRun().
template <class V>
void AdvanceAction(Viewable* v, const char*)
{
    static_cast<V*>(v)->Advance();
}
template <class V>
void ToggleRunAction(Viewable* v, const char*)
{
    static_cast<V*>(v)->ToggleRun();
}
template <class V>
void AddMeshViewKeyActions(V& v)
{
    v.keyActions.emplace_back('V', "Header|Frames", "video", &Viewable::VideoAction<V>, &v);
    v.keyActions.emplace_back('l', "", "toggle light", &ToggleLightAction<V>, &v);
    v.keyActions.emplace_back('c', "", "toggle colors", &ToggleColorsAction<V>, &v);
    v.keyActions.emplace_back('o', "Name", "output mesh", &OutputMeshAction<V>, &v);
    v.keyActions.emplace_back('e', "", "toggle edges", &ToggleEdgesAction<V>, &v);
}
}  // namespace Visualization
