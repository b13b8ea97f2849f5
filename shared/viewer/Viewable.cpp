/*
 * Drives a GLUT window through one global viewer: static callbacks forward its events to that
 * object, which keeps the overlay, prompt and capture state. Keys go either to an open text prompt
 * or to the action table and then the derived viewer's hook. Drawing runs the scene hook first and
 * lays the text boxes over it, while the idle pass captures a requested snapshot or the next video
 * frame before the viewer advances its own work. The idle callback is reinstalled or removed after
 * key and idle handling, so captures depend on that rescheduling. The viewer must be constructed
 * before callbacks arrive and must outlive them.
 */
#include "shared/viewer/Viewable.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <GL/glew.h>
#include <GL/freeglut.h>

#include "shared/viewer/ImageWriter.h"

namespace Visualization
{
namespace
{
// Copies at most 1023 characters and always terminates.
void CopyText(char (&dst)[1024], const char* src)
{
    // A null source becomes the empty string, because passing null to %s is undefined.
    std::snprintf(dst, sizeof(dst), "%s", src ? src : "");
}

// The copy comes from malloc, so its owner releases it with std::free, not delete. text must not
// be null; running out of memory ends the process.
char* OwnedCopy(const char* text)
{
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (!copy)
    {
        std::fprintf(stderr, "[ERROR] Viewable: Failed to allocate %zu bytes\n", n);
        std::exit(1);
    }
    std::memcpy(copy, text, n);
    return copy;
}

// Pushes a projection in window pixels (origin bottom left) and an identity model-view matrix.
void PushWindowProjection()
{
    // With the viewport that GlutReshape sets, one unit is one pixel. Vertices given without a z
    // lie at z = 0, which this projection maps to the near plane.
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    // OpenGL guarantees only two levels of projection stack, so a pushed window projection is
    // popped before another is pushed; DrawBox and DrawOverlayText therefore run one after the
    // other, never nested.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(vp[0], vp[2], vp[1], vp[3], 0, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

// Must match one PushWindowProjection. The matrix mode is left at model-view, whatever it was
// before the push.
void PopWindowProjection()
{
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// A half-transparent white box with a black outline through the four corners.
void DrawBox(const int corners[4][2], bool disableDepth)
{
    PushWindowProjection();
    // The blend factors are read before they are replaced and put back after the fill. GL_BLEND
    // itself is off on return, so the outline is drawn opaque.
    GLint src, dst;
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &src);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &dst);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1.f, 1.f, 1.f, 0.5f);
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; i++) glVertex2i(corners[i][0], corners[i][1]);
    glEnd();
    glBlendFunc(src, dst);
    glDisable(GL_BLEND);
    if (disableDepth) glDisable(GL_DEPTH_TEST);
    glLineWidth(2.f);
    glColor4f(0.f, 0.f, 0.f, 1.f);
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 4; i++) glVertex2i(corners[i][0], corners[i][1]);
    glEnd();
    PopWindowProjection();
}
} // namespace

KeyAction::KeyAction(char key_, const char* prompt_, const char* description_, KeyActionFunction action_,
                     Viewable* owner_)
    : key(key_), action(action_), owner(owner_)
{
    CopyText(prompt, prompt_);
    CopyText(description, description_);
}

Viewable* Viewable::viewer = nullptr;

Viewable::Viewable()
    : fpsInterval(0.5), lastFpsTime(Time()), frameCount(0), fps(0), videoFrame(0), videoFrameCount(0),
      fullScreen(false), windowWidth(512), windowHeight(512), width(512), height(512),
      font(GLUT_BITMAP_HELVETICA_12), promptFont(GLUT_BITMAP_TIMES_ROMAN_24), fontHeight(12),
      promptFontHeight(24), helpVisible(true), infoVisible(true), fpsVisible(true), promptAction(nullptr),
      promptText{0}, promptPrefixLength(0), snapshotFile(nullptr), videoBaseName(nullptr),
      snapshotPending(false)
{
    // Set before any callback can run: the static callbacks dereference this pointer without
    // testing it.
    viewer = this;
    // 27 is Escape and 3 is Ctrl-C. Matching is case-sensitive, so 'F' and 'f' are separate
    // actions. The table's order is also the order of the help box, from the bottom line upwards.
    keyActions.push_back(KeyAction(27, "", "", ExitAction, this));
    keyActions.push_back(KeyAction(3, "", "", ExitAction, this));
    keyActions.push_back(KeyAction('F', "", "toggle fps", ToggleFpsAction, this));
    keyActions.push_back(KeyAction('H', "", "toggle help", ToggleHelpAction, this));
    keyActions.push_back(KeyAction('I', "", "toggle info", ToggleInfoAction, this));
    keyActions.push_back(KeyAction('i', "Ouput image", "save frame buffer", SnapshotAction, this));
    keyActions.push_back(KeyAction('f', "", "toggle full screen", ToggleFullScreenAction, this));
}

Viewable::~Viewable()
{
    std::free(snapshotFile);
    std::free(videoBaseName);
    snapshotFile = videoBaseName = nullptr;
    // Cleared only if it still points here, so that destroying one viewer does not unhook another
    // constructed after it.
    if (viewer == this) viewer = nullptr;
}

double Viewable::Time()
{
    using namespace std::chrono;
    long long ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return double(ms) / 1000.0;
}

// The order matters: freeglut treats glutGetWindow before glutInit as a fatal error, and the short
// circuit keeps it from being called then.
bool Viewable::HaveWindow() { return glutGet(GLUT_INIT_STATE) && glutGetWindow(); }

void Viewable::RequestRedisplay()
{
    if (HaveWindow()) glutPostRedisplay();
}

bool Viewable::IdleNeeded() const
{
    // videoBaseName stays set after a recording ends, so the frame counters decide whether video
    // work remains.
    return snapshotFile || (videoBaseName && videoFrame < videoFrameCount) || HasIdleWork();
}

void Viewable::ScheduleIdle()
{
    // Called after key presses and idle passes, but not after special keys or mouse events: a hook
    // that starts idle work from those has to call this itself.
    if (HaveWindow()) glutIdleFunc(IdleNeeded() ? GlutIdle : nullptr);
}

bool Viewable::CtrlHeld()
{
    if (!glutGet(GLUT_INIT_STATE)) return false;
    return (glutGetModifiers() & GLUT_ACTIVE_CTRL) != 0;
}

// Static callbacks: the program has exactly one viewer.
void Viewable::GlutIdle() { viewer->ProcessIdle(); }
void Viewable::GlutDisplay() { viewer->RenderFrame(); }
void Viewable::GlutReshape(int w, int h)
{
    viewer->width = w, viewer->height = h;
    // The windowed size is remembered only outside full screen, so that ToggleFullScreenAction can
    // return to it.
    if (!viewer->fullScreen) viewer->windowWidth = w, viewer->windowHeight = h;
    glViewport(0, 0, w, h);
}
void Viewable::GlutMouse(int button, int state, int x, int y) { viewer->OnMouseButton(button, state, x, y); }
void Viewable::GlutMotion(int x, int y) { viewer->OnMouseDrag(x, y); }
void Viewable::GlutPassiveMotion(int x, int y) { viewer->OnMouseMove(x, y); }
void Viewable::GlutKeyboard(unsigned char key, int x, int y) { viewer->ProcessKey(key, x, y); }
void Viewable::GlutSpecial(int key, int x, int y) { viewer->OnSpecialKey(key, x, y); }

void Viewable::ProcessKey(unsigned char key, int x, int y)
{
    // While a prompt is open it takes all keys: neither the table nor OnKey sees them. Escape is
    // therefore ignored here, and Ctrl-C closes the prompt instead of ending the program.
    if (promptAction)
    {
        size_t len = std::strlen(promptText);
        if (key == 8)
        {
            // Backspace stops at the prefix, so the prompt's label cannot be erased.
            if ((int)len > promptPrefixLength) promptText[len - 1] = 0;
        }
        else if (key == 13 || key == 3)
        {
            // The action gets a pointer into promptText, which is cleared right after it returns;
            // an action that needs the text later must copy it.
            if (key == 13) promptAction(this, promptText + promptPrefixLength);
            promptText[0] = 0, promptPrefixLength = 0, promptAction = nullptr;
        }
        else if (key >= 32 && key <= 126)
        {
            // A full line keeps its text; further characters are dropped.
            if (len + 1 < sizeof(promptText)) promptText[len] = (char)key, promptText[len + 1] = 0;
        }
        RequestRedisplay();
        ScheduleIdle();
        return;
    }
    if (key == 3) std::exit(0);
    for (const KeyAction& entry : keyActions)
    {
        // The first matching entry wins, so a later entry with the same key is never reached.
        // OnKey still receives the key after a match.
        if ((unsigned char)entry.key != key) continue;
        if (!entry.prompt[0]) entry.action(this, nullptr);
        else
        {
            int n = std::snprintf(promptText, sizeof(promptText), "%s: ", entry.prompt);
            // snprintf returns the length it wanted, not the one it wrote. The prompt "Name" gives
            // "Name: " and a prefix of 6; a label of 1023 characters would return 1025, so the
            // real length, 1023, is measured instead.
            promptPrefixLength = n < (int)sizeof(promptText) ? n : (int)std::strlen(promptText);
            promptAction = entry.action;
        }
        break;
    }
    OnKey(key, x, y);
    RequestRedisplay();
    ScheduleIdle();
}

bool Viewable::VideoFrameName(int k, char* name) const
{
    // Four digits are a minimum: base "run" gives run.0007.jpg for frame 7 and run.12345.jpg for
    // frame 12345. At most 511 characters fit beside the terminator.
    int n = std::snprintf(name, 512, "%s.%04d.jpg", videoBaseName, k);
    return n >= 0 && n < 512;
}

void Viewable::ProcessIdle()
{
    if (snapshotFile)
    {
        // The first pass after a request only asks for a redraw and skips OnIdle; snapshotFile is
        // still set, so the idle callback stays installed and a later pass captures.
        if (snapshotPending)
        {
            snapshotPending = false;
            RequestRedisplay();
            return;
        }
        const std::string problem = CaptureFrame(snapshotFile);
        if (!problem.empty())
            std::fprintf(stderr, "[WARNING] Snapshot %s not written: %s\n", snapshotFile, problem.c_str());
        // The request is dropped whether or not the capture succeeded, so a failing name is not
        // retried on each pass.
        std::free(snapshotFile);
        snapshotFile = nullptr;
    }
    else if (videoBaseName && videoFrame < videoFrameCount)
    {
        // Reached only without a snapshot request: a snapshot takes the pass for itself and the
        // video resumes at the same frame.
        char name[512];
        std::string problem;
        if (!VideoFrameName(videoFrame, name))
        {
            // A name that does not fit is not captured under a cut name that might overwrite another file.
            std::fprintf(stderr, "[WARNING] Video frame name too long: %s.%04d.jpg\n", videoBaseName, videoFrame);
        }
        else if ((problem = CaptureFrame(name)).empty())
            std::printf("Writing frame %d / %d to %s\r", videoFrame, videoFrameCount, name);
        else
        {
            // Every further frame would fail the same way: one warning, and the recording ends here.
            std::fprintf(stderr, "[WARNING] Video frame %s not written: %s; recording stopped\n", name,
                         problem.c_str());
            if (videoFrame > 0) std::printf("\n");
            // Lowering the count to the current frame makes both the test below and IdleNeeded see
            // a finished recording.
            videoFrameCount = videoFrame;
        }
        // A frame skipped for its long name still counts. The newline ends the progress line,
        // which is rewritten in place with \r.
        if (videoFrame < videoFrameCount && ++videoFrame == videoFrameCount) std::printf("\n");
        std::fflush(stdout);
    }
    // Runs after the capture, so frame 0 shows the state before the viewer's first step under
    // recording.
    OnIdle();
    ScheduleIdle();
}

void Viewable::CountFrame(double t)
{
    frameCount++;
    // The rate is an average over the elapsed interval: the 15th frame arriving 0.6 s after the
    // last refresh gives 15 / 0.6 = 25, and counting restarts.
    if (t - lastFpsTime > fpsInterval)
    {
        fps = frameCount / (t - lastFpsTime);
        frameCount = 0;
        lastFpsTime = t;
    }
}

void Viewable::RenderFrame()
{
    DrawFrame();
    glutSwapBuffers();
}

void Viewable::DrawFrame()
{
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    OnDraw();
    CountFrame(Time());
    if (fpsVisible) DrawTextRight(5, height - fontHeight - 5, "%d x %d @ %.2f", width, height, fps);
    // With lighting on, glColor would not determine the box colours. It is not switched back on
    // here, so a scene that is lit enables it in OnDraw.
    glDisable(GL_LIGHTING);
    int half = fontHeight / 2, step = fontHeight + half;

    if (helpVisible)
    {
        int w = 0, count = 0;
        for (const KeyAction& entry : keyActions)
            if (entry.description[0])
            {
                int tw = TextWidth("'%c': %s", entry.key, entry.description);
                if (tw > w) w = tw;
                count++;
            }
        // With a font height of 12, half is 6 and step 18, so five listed actions give a box 6 + 5
        // * 18 = 96 pixels high.
        int h = half + count * step;
        const int corners[4][2] = {{width - 5, 0}, {width - w - 15, 0}, {width - w - 15, h}, {width - 5, h}};
        DrawBox(corners, true);
        int y = half;
        for (const KeyAction& entry : keyActions)
            if (entry.description[0])
            {
                DrawTextLeft(width - w - 10, y, "'%c': %s", entry.key, entry.description);
                y += step;
            }
    }

    if (infoVisible && !infoLines.empty())
    {
        int w = 0, count = 0;
        // The measuring and drawing loops must skip the same null and empty lines, or the box
        // would not fit its text.
        for (const char* line : infoLines)
            if (line && line[0])
            {
                int tw = glutBitmapLength(font, reinterpret_cast<const unsigned char*>(line));
                if (tw > w) w = tw;
                count++;
            }
        int h = half + count * step;
        const int corners[4][2] = {{5, 0}, {w + 15, 0}, {w + 15, h}, {5, h}};
        DrawBox(corners, true);
        int y = half;
        for (const char* line : infoLines)
            if (line && line[0])
            {
                DrawTextLeft(10, y, "%s", line);
                y += step;
            }
    }

    if (promptText[0])
    {
        // DrawTextLeft draws with the member font, so the prompt font is swapped in and the old
        // one restored afterwards.
        void* savedFont = font;
        int savedHeight = fontHeight;
        font = promptFont, fontHeight = promptFontHeight;
        int w = glutBitmapLength(font, reinterpret_cast<const unsigned char*>(promptText));
        const int corners[4][2] = {{0, height},
                                   {w + 20, height},
                                   {w + 20, height - 2 * promptFontHeight},
                                   {0, height - 2 * promptFontHeight}};
        DrawBox(corners, false);
        DrawTextLeft(10, height - promptFontHeight / 2 - promptFontHeight, "%s", promptText);
        font = savedFont, fontHeight = savedHeight;
    }
}

void Viewable::DrawOverlayText(int x, int y, void* font, const char* text)
{
    PushWindowProjection();
    GLboolean depth = glIsEnabled(GL_DEPTH_TEST), lighting = glIsEnabled(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glColor4f(0.f, 0.f, 0.f, 1.f);
    // The raster position latches the current colour, so colour and lighting are set before it. If
    // the position falls outside the view, the whole string is not drawn.
    glRasterPos2i(x, y);
    for (const char* c = text; *c; c++) glutBitmapCharacter(font, (unsigned char)*c);
    if (depth) glEnable(GL_DEPTH_TEST);
    if (lighting) glEnable(GL_LIGHTING);
    PopWindowProjection();
}

int Viewable::FontTextWidth(void* font, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return glutBitmapLength(font, reinterpret_cast<const unsigned char*>(text));
}

int Viewable::TextWidth(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return glutBitmapLength(font, reinterpret_cast<const unsigned char*>(text));
}

void Viewable::DrawTextLeft(int x, int y, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    DrawOverlayText(x, y, font, text);
}

void Viewable::DrawTextRight(int margin, int y, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Measured on the formatted text, cut at 1023 characters like the drawn one. For width 512,
    // margin 5 and a text 100 pixels wide, drawing starts at 407.
    int w = glutBitmapLength(font, reinterpret_cast<const unsigned char*>(text));
    DrawOverlayText(width - margin - w, y, font, text);
}

void Viewable::ExitAction(Viewable*, const char*) { std::exit(0); }
void Viewable::ToggleFpsAction(Viewable* v, const char*) { v->fpsVisible = !v->fpsVisible; }
void Viewable::ToggleHelpAction(Viewable* v, const char*) { v->helpVisible = !v->helpVisible; }
void Viewable::ToggleInfoAction(Viewable* v, const char*) { v->infoVisible = !v->infoVisible; }
void Viewable::ToggleFullScreenAction(Viewable* v, const char*)
{
    bool wasFull = v->fullScreen;
    // The flag changes before the GLUT call, so the resize to full screen does not overwrite the
    // remembered windowed size.
    v->fullScreen = !v->fullScreen;
    if (wasFull) glutReshapeWindow(v->windowWidth, v->windowHeight);
    else glutFullScreen();
}

void Viewable::SnapshotAction(Viewable* v, const char* text)
{
    if (!text) return;
    // Refused at once, so that the user learns it while still at the keyboard.
    if (!text[0])
    {
        std::fprintf(stderr, "[WARNING] No snapshot written: the file name is empty\n");
        return;
    }
    if (!ImageWriter::KnownExtension(text))
    {
        std::fprintf(stderr, "[WARNING] No snapshot written: %s has no image extension (.png, .jpg, .jpeg or .bmp)\n",
                     text);
        return;
    }
    std::free(v->snapshotFile); // a second request before the capture replaces the first
    // Copied because text points into the prompt line, which ProcessKey clears as soon as this
    // returns.
    v->snapshotFile = OwnedCopy(text);
    v->snapshotPending = true;
}

bool Viewable::StartVideo(const char* text, int& frames)
{
    if (!text) return false;
    char buffer[1024];
    // strtok_r writes terminators into its input, so it works on a copy and the warning can still
    // print the whole text.
    CopyText(buffer, text);
    const char* tokens[2] = {nullptr, nullptr};
    int count = 0;
    char* save = nullptr;
    // Counting goes on past two tokens so that extra ones are refused: "run|120" is accepted,
    // "run|1|2" counts 3 and fails. Adjacent bars count as one separator.
    for (char* token = strtok_r(buffer, "|", &save); token; token = strtok_r(nullptr, "|", &save))
    {
        if (count < 2) tokens[count] = token;
        count++;
    }
    if (count != 2)
    {
        std::fprintf(stderr, "[WARNING] Failed to tokenize: %s (%d)\n", text, count);
        return false;
    }
    // Text that is not a number gives 0, and a count of 0 or less records nothing.
    frames = std::atoi(tokens[1]);
    std::free(videoBaseName);
    videoBaseName = OwnedCopy(tokens[0]);
    // Hides the overlays so that they stay out of the recorded frames; the end of the recording
    // does not show them again.
    helpVisible = infoVisible = fpsVisible = false;
    videoFrame = 0;
    videoFrameCount = frames;
    return true;
}

void Viewable::FrameBytes(const float* pixels, int width, int height, unsigned char* bytes)
{
    const size_t rowLength = (size_t)width * 3;
    for (int i = 0; i < height; i++)
    {
        // Row 0 of the image comes from the last row of the read-back, which flips the picture
        // upright.
        const float* src = pixels + (size_t)(height - 1 - i) * rowLength;
        unsigned char* dst = bytes + (size_t)i * rowLength;
        for (size_t k = 0; k < rowLength; k++)
        {
            // 0.5 becomes 128, and 1.0 becomes 256, which is clamped to 255. NaN fails both
            // comparisons below and becomes 0.
            float scaled = src[k] * 256.f;
            // Clamp before the conversion: a float outside the int range would make it undefined.
            int value = scaled >= 255.f ? 255 : scaled > 0.f ? (int)scaled : 0;
            dst[k] = (unsigned char)value;
        }
    }
}

std::string Viewable::CaptureFrame(const char* fileName)
{
    if (!ImageWriter::KnownExtension(fileName)) return "not a .png, .jpg, .jpeg or .bmp name";
    // libpng and libjpeg refuse an empty image; there is nothing to capture anyway.
    if (width <= 0 || height <= 0)
        return "the window has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    bool drawn = false;
    std::string problem;
    try
    {
        // The cast comes first so that the product is computed in size_t and not in int.
        const size_t count = (size_t)width * height * 3;
        std::vector<unsigned char> bytes(count);
        {
            // The inner scope frees the floats, four times the size of the bytes, before the image
            // is written. Without a window they stay zero and the image is black.
            std::vector<float> pixels(count, 0.f);
            if (HaveWindow())
            {
                // The buffer just drawn into (the back buffer of a double-buffered window): what a
                // window shows after a swap need not be readable from its front buffer.
                DrawFrame();
                drawn = true;
                GLint drawBuffer = GL_BACK;
                glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
                // Reading must come from the buffer DrawFrame has just filled, and before the
                // swap, after which the back buffer's contents are undefined.
                glReadBuffer((GLenum)drawBuffer);
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glReadPixels(0, 0, width, height, GL_RGB, GL_FLOAT, pixels.data());
            }
            FrameBytes(pixels.data(), width, height, bytes.data());
        }
        // The unique_ptr destroys the writer also when an exception leaves this block.
        std::unique_ptr<ImageWriter> writer(ImageWriter::Open(fileName, width, height));
        for (int i = 0; i < height; i++) writer->PutRow(bytes.data() + (size_t)i * width * 3);
        writer->Finish();
    }
    catch (const ImageWriteError& e)
    {
        problem = e.what();
    }
    catch (const std::bad_alloc&)
    {
        problem = "out of memory for the frame";
    }
    // Placed after the handlers, so a frame that was drawn is shown even if writing it failed.
    if (drawn) glutSwapBuffers();
    return problem;
}
} // namespace Visualization
