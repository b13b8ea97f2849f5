// The GLUT framework shared by the interactive viewers: static callbacks, the key-action table with its
// one-line text prompt, the overlays (frame rate, help, info, prompt), full-screen switching and the
// schedule on which snapshots and video frames are captured.
#pragma once

#include <string>
#include <vector>

namespace Visualization
{
struct Viewable;

// A key action is a plain function of (viewer, text); the text is null for actions without a prompt.
typedef void (*KeyActionFunction)(Viewable* viewer, const char* text);

// One entry of the key table, held by value.
struct KeyAction
{
    char key;
    char prompt[1024];      // empty: the action runs at once with a null text
    char description[1024]; // empty: the action is not listed in the help box
    KeyActionFunction action;
    Viewable* owner;

    KeyAction(char key, const char* prompt, const char* description, KeyActionFunction action, Viewable* owner);
};

struct Viewable
{
    // Hooks of the derived viewer, in this slot order; all default to doing nothing.
    virtual void OnDraw() {}
    virtual void OnIdle() {}
    virtual void OnKey(unsigned char /*key*/, int /*x*/, int /*y*/) {}
    virtual void OnSpecialKey(int /*key*/, int /*x*/, int /*y*/) {}
    virtual void OnMouseButton(int /*button*/, int /*state*/, int /*x*/, int /*y*/) {}
    virtual void OnMouseDrag(int /*x*/, int /*y*/) {}
    virtual void OnMouseMove(int /*x*/, int /*y*/) {}
    // Whether OnIdle has work to do (a running flow); the idle callback is installed only while
    // there is work, so that a stopped viewer waits for events instead of spinning.
    virtual bool HasIdleWork() const { return false; }

    double fpsInterval;
    double lastFpsTime;
    int frameCount;
    double fps;
    int videoFrame;
    int videoFrameCount;
    bool fullScreen;
    int windowWidth, windowHeight;
    int width, height;
    void* font;       // GLUT bitmap font
    void* promptFont; // GLUT bitmap font
    int fontHeight;
    int promptFontHeight;
    bool helpVisible, infoVisible, fpsVisible;
    KeyActionFunction promptAction; // null: no prompt is open
    char promptText[1024];          // prefix followed by the typed text
    int promptPrefixLength;
    char* snapshotFile;  // owned; null when no snapshot is pending
    char* videoBaseName; // owned; null until a video is started
    bool snapshotPending;
    std::vector<KeyAction> keyActions;
    std::vector<char*> infoLines; // texts owned and rewritten by the derived viewer

    Viewable();
    ~Viewable();
    Viewable(const Viewable&) = delete;
    Viewable& operator=(const Viewable&) = delete;

    // The program's one viewer, reached by the static callbacks; set by the constructor.
    static Viewable* viewer;

    static void GlutIdle();
    static void GlutDisplay();
    static void GlutReshape(int w, int h);
    static void GlutMouse(int button, int state, int x, int y);
    static void GlutMotion(int x, int y);
    static void GlutPassiveMotion(int x, int y);
    static void GlutKeyboard(unsigned char key, int x, int y);
    static void GlutSpecial(int key, int x, int y);

    void ProcessIdle();
    void ProcessKey(unsigned char key, int x, int y);
    // Draws the frame and shows it.
    void RenderFrame();
    // Clears, draws the scene and the overlays into the drawing buffer, without showing them.
    void DrawFrame();
    // Draws the frame, writes what was drawn (before it is shown, so the image is the frame on any
    // driver) to the file, then shows it. Returns why nothing or only part was written, empty on
    // success; a failure never ends the process.
    std::string CaptureFrame(const char* fileName);
    // Whether the idle callback has work: a pending snapshot, video frames to record, or the viewer's.
    bool IdleNeeded() const;
    // Installs the idle callback while there is work and removes it when there is none.
    void ScheduleIdle();

    // Counts one drawn frame at wall-clock time t (seconds) and refreshes fps once per interval.
    void CountFrame(double t);
    // The image rows (top first, 3 bytes a pixel) of an OpenGL RGB float read-back (bottom row first).
    static void FrameBytes(const float* pixels, int width, int height, unsigned char* bytes);

    static void DrawOverlayText(int x, int y, void* font, const char* text);
    static int FontTextWidth(void* font, const char* format, ...);
    int TextWidth(const char* format, ...);
    void DrawTextLeft(int x, int y, const char* format, ...);
    void DrawTextRight(int margin, int y, const char* format, ...);

    // Base key actions.
    static void ExitAction(Viewable* viewer, const char* text);
    static void ToggleFpsAction(Viewable* viewer, const char* text);
    static void ToggleHelpAction(Viewable* viewer, const char* text);
    static void ToggleInfoAction(Viewable* viewer, const char* text);
    static void ToggleFullScreenAction(Viewable* viewer, const char* text);
    static void SnapshotAction(Viewable* viewer, const char* text);

    // Starts a video from a typed "base|frames" text; false (after a warning) when the text does not
    // hold exactly two tokens. frames receives the frame count on success.
    bool StartVideo(const char* text, int& frames);
    // The action of 'V': starts the video and sets the derived viewer's run counter to the frame count.
    template <class DerivedViewer>
    static void VideoAction(Viewable* viewer, const char* text)
    {
        int frames;
        if (viewer->StartVideo(text, frames)) static_cast<DerivedViewer*>(viewer)->runCount = frames;
    }
    // "%s.%04d.jpg" of the video base name and frame k into name (512 characters); false when it is longer.
    bool VideoFrameName(int k, char* name) const;

    // Wall clock in seconds with millisecond resolution.
    static double Time();
    // Whether GLUT is up with a current window (false in logic run without one).
    static bool HaveWindow();
    // glutPostRedisplay, only when GLUT is up with a current window (so the logic runs without one).
    static void RequestRedisplay();
    // Whether Ctrl is held, as glutGetModifiers reports it inside an input callback (false without GLUT).
    static bool CtrlHeld();
};
} // namespace Visualization
