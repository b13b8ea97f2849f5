// The orthographic viewer camera and the keyboard and mouse navigation that both viewers share.
#pragma once

#include "shared/Geometry.h"
#include "shared/viewer/Viewable.h"

struct ViewCamera
{
    Point3D<double> eye;
    Point3D<double> forward;
    Point3D<double> up;
    Point3D<double> right;

    ViewCamera();
    // right = normalise(forward x up)
    void ComputeRight();
    // Turns the camera about the line through center along axis; a positive angle is clockwise seen
    // from the tip of the axis.
    void RotateAboutAxis(Point3D<double> axis, double angle, Point3D<double> center);
};

namespace Visualization
{
// The navigation steps on explicit state, without GLUT (the viewers' hooks below call them).

// The zoom (half-extent of the view) stays within these bounds, so that no number of presses or drags
// turns it into 0 or infinity, from which no key would bring the mesh back.
const float kMinZoom = 1e-4f;
const float kMaxZoom = 1e2f;

// Rotation keys q/w a/z s/x (by zoom x pi/128) and Q/W A/Z S/X (by pi/4) about the origin; other keys
// do nothing. Returns whether the key turned the camera.
bool TurnCamera(ViewCamera& camera, float zoom, unsigned char key);
// Arrow keys move the eye sideways (left/right), page up/down move it along up, up/down arrows zoom.
void MoveCamera(ViewCamera& camera, float& zoom, int key, int width, int height, bool ctrl);
// The drag mode a button event selects: left rotates (pans with Ctrl), right zooms, others nothing.
void SelectDrag(int button, bool ctrl, bool& zoomDrag, bool& rotateDrag, bool& panDrag);
// Applies a pointer move of (dx, dy) window pixels in the selected drag mode.
void DragCamera(ViewCamera& camera, float& zoom, int dx, int dy, int width, int height, bool zoomDrag,
                bool rotateDrag, bool panDrag);

// The four input hooks as both viewers override them; Viewer has the fields camera, zoom, mouseX,
// mouseY, zoomDrag, rotateDrag, panDrag (its own) and width, height (of Viewable).
template <class Viewer>
void CameraOnKey(Viewer& v, unsigned char key, int /*x*/, int /*y*/)
{
    TurnCamera(v.camera, v.zoom, key);
}

template <class Viewer>
void CameraOnSpecialKey(Viewer& v, int key, int /*x*/, int /*y*/)
{
    MoveCamera(v.camera, v.zoom, key, v.width, v.height, Viewable::CtrlHeld());
    Viewable::RequestRedisplay();
}

template <class Viewer>
void CameraOnMouseButton(Viewer& v, int button, int /*state*/, int x, int y)
{
    v.mouseX = x, v.mouseY = y;
    SelectDrag(button, Viewable::CtrlHeld(), v.zoomDrag, v.rotateDrag, v.panDrag);
}

template <class Viewer>
void CameraOnMouseDrag(Viewer& v, int x, int y)
{
    int dx = x - v.mouseX, dy = y - v.mouseY;
    v.mouseX = x, v.mouseY = y;
    DragCamera(v.camera, v.zoom, dx, dy, v.width, v.height, v.zoomDrag, v.rotateDrag, v.panDrag);
    Viewable::RequestRedisplay();
}
} // namespace Visualization
