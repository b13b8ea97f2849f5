/*
 * Keeps a camera as an eye point with forward, up and right directions, and changes it in response
 * to keys and mouse drags. Turning goes through RotateAboutAxis, which swings the eye and the
 * directions around a centre, here the origin; panning shifts the eye alone. Zoom is a separate
 * float owned by the caller, which also scales small turns and drags. SelectDrag chooses the drag
 * mode whose flags DragCamera then expects.
 */
#include "shared/viewer/ViewCamera.h"

#include <cmath>

#include <GL/freeglut.h>

namespace
{
typedef Point3D<double> Vec;

// The vector must not be zero, since it is divided by its length.
Vec Normalised(const Vec& v) { return v / Vec::Length(v); }

const double kSmallStep = 0.02454369260617026; // pi / 128, scaled by the zoom
const double kLargeStep = 0.7853981633974483;  // pi / 4
} // namespace

ViewCamera::ViewCamera() : eye(0, 0, 0), forward(0, 0, -1), up(0, 1, 0) { ComputeRight(); }

// Must follow every change of forward or up, which right is derived from.
void ViewCamera::ComputeRight() { right = Normalised(Vec::CrossProduct(forward, up)); }

void ViewCamera::RotateAboutAxis(Vec axis, double angle, Vec center)
{
    Vec n = axis / Vec::Length(axis);
    Vec p = Vec::CrossProduct(n, Vec(1, 0, 0));
    // The squared length is the squared sine of the angle to the x axis; below 0.001, about 1.8
    // degrees, the product is too short to normalise well, so the y axis is used.
    if (Vec::SquareNorm(p) < 0.001) p = Vec::CrossProduct(n, Vec(0, 1, 0));
    p = Normalised(p);
    Vec q = Normalised(Vec::CrossProduct(n, p));
    const double c = std::cos(angle), s = std::sin(angle);
    // Splits v into parts along p, q and the axis, and turns the first two. A positive angle
    // carries p towards minus q: a = 1, b = 0 becomes 0, -1 after a quarter turn.
    auto map = [&](const Vec& v) {
        double a = Vec::Dot(p, v), b = Vec::Dot(q, v), h = Vec::Dot(n, v);
        return p * (a * c + b * s) + q * (b * c - a * s) + n * h;
    };
    eye = center + map(eye - center);
    // Directions turn without the centre, and are normalised again so that rounding does not build
    // up over many turns.
    forward = Normalised(map(forward));
    up = Normalised(map(up));
    ComputeRight();
}

namespace Visualization
{
namespace
{
float ClampZoom(float zoom)
{
    if (!(zoom >= kMinZoom)) return kMinZoom; // NaN included
    return zoom > kMaxZoom ? kMaxZoom : zoom;
}
} // namespace

bool TurnCamera(ViewCamera& camera, float zoom, unsigned char key)
{
    // Small turns shrink with the zoom, about 0.0123 radians at 0.5; the large ones ignore it, so
    // eight make a full circle.
    const double small = double(zoom) * kSmallStep;
    Vec axis;
    double angle;
    switch (key)
    {
    case 'q': axis = camera.up, angle = -small; break;
    case 'w': axis = camera.up, angle = small; break;
    case 'a': axis = camera.right, angle = -small; break;
    case 'z': axis = camera.right, angle = small; break;
    case 's': axis = camera.forward, angle = -small; break;
    case 'x': axis = camera.forward, angle = small; break;
    case 'Q': axis = camera.up, angle = -kLargeStep; break;
    case 'W': axis = camera.up, angle = kLargeStep; break;
    case 'A': axis = camera.right, angle = -kLargeStep; break;
    case 'Z': axis = camera.right, angle = kLargeStep; break;
    case 'S': axis = camera.forward, angle = -kLargeStep; break;
    case 'X': axis = camera.forward, angle = kLargeStep; break;
    default: return false;
    }
    camera.RotateAboutAxis(axis, angle, Vec(0, 0, 0));
    return true;
}

void MoveCamera(ViewCamera& camera, float& zoom, int key, int width, int height, bool ctrl)
{
    // A window without pixels gives no step size; the zoom keys still work.
    float d = width + height > 0 ? 10.f / float(width + height) : 0.f;
    // Ctrl cuts the step to a sixteenth: a 1000 by 600 window moves 0.0125 per key, or about
    // 0.0008 with ctrl.
    if (ctrl) d *= 0.0625f;
    d *= 2.f;
    switch (key)
    {
    case GLUT_KEY_LEFT: camera.eye += camera.right * double(d); break;
    case GLUT_KEY_RIGHT: camera.eye -= camera.right * double(d); break;
    case GLUT_KEY_PAGE_UP: camera.eye -= camera.up * double(d); break;
    case GLUT_KEY_PAGE_DOWN: camera.eye += camera.up * double(d); break;
    case GLUT_KEY_UP: zoom *= float(std::pow(0.9, 1.0)); break;
    case GLUT_KEY_DOWN: zoom *= float(std::pow(0.9, -1.0)); break;
    default: break;
    }
    zoom = ClampZoom(zoom);
}

void SelectDrag(int button, bool ctrl, bool& zoomDrag, bool& rotateDrag, bool& panDrag)
{
    // Cleared first, so at most one mode is on and other buttons select none.
    zoomDrag = rotateDrag = panDrag = false;
    if (button == GLUT_LEFT_BUTTON)
    {
        if (ctrl) panDrag = true;
        else rotateDrag = true;
    }
    else if (button == GLUT_RIGHT_BUTTON) zoomDrag = true;
}

void DragCamera(ViewCamera& camera, float& zoom, int dx, int dy, int width, int height, bool zoomDrag,
                bool rotateDrag, bool panDrag)
{
    // Measured against the shorter side: 30 pixels of 600 at zoom 1 give 0.1, a distance when
    // panning and radians when rotating.
    const int m = width < height ? width : height;
    if (m <= 0) return; // no pixels to measure the move against
    const float u = float(dx) / float(m) * 2.f * zoom;
    const float v = float(dy) / float(m) * 2.f * zoom;
    if (zoomDrag)
    {
        // Not scaled by zoom, because it is an exponent: 75 pixels of 600 give 1, so the zoom is
        // multiplied by 0.9.
        const float e = float(dy) / float(m) * 2.f * 4.f;
        zoom = ClampZoom(zoom * float(std::pow(0.9, double(e))));
    }
    else if (panDrag) camera.eye += camera.right * double(-u) + camera.up * double(v);
    else if (rotateDrag)
    {
        camera.RotateAboutAxis(camera.up, double(u), Vec(0, 0, 0));
        // Uses the right direction that the first rotation has just recomputed, so the order of
        // the two matters.
        camera.RotateAboutAxis(camera.right, double(v), Vec(0, 0, 0));
    }
}
} // namespace Visualization
