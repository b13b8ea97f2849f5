// Viewer framework logic without a window: key table, prompt editing, capture schedule, video text,
// frame-rate counting and the read-back conversion; camera navigation against hand-computed turns.
// One smoke test opens a real window under Xvfb when xvfb-run is available.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <GL/freeglut.h>

#include "shared/viewer/ImageWriter.h"
#include "shared/viewer/ViewCamera.h"
#include "shared/viewer/Viewable.h"
#include "support/TestUtil.h"
#include "support/ViewerWindow.h"

using Visualization::KeyAction;
using Visualization::Viewable;

namespace
{
struct TestViewer : public Viewable
{
    int runCount = 0;
    int idleCalls = 0;
    std::vector<unsigned char> keys; // keys that reached OnKey
    std::vector<std::string> texts;  // texts the recording action received ("<null>" for null)

    void OnIdle() override { idleCalls++; }
    bool HasIdleWork() const override { return runCount != 0; }
    void OnKey(unsigned char key, int, int) override { keys.push_back(key); }

    static void Record(Viewable* v, const char* text)
    {
        static_cast<TestViewer*>(v)->texts.push_back(text ? text : "<null>");
    }
    static void RecordOther(Viewable* v, const char*) { static_cast<TestViewer*>(v)->texts.push_back("other"); }

    void Type(const std::string& s)
    {
        for (unsigned char c : s) ProcessKey(c, 0, 0);
    }
};
} // namespace

TEST(Viewable, ConstructionAndBaseKeyTable)
{
    const double before = Viewable::Time();
    TestViewer v;
    const double after = Viewable::Time();
    EXPECT_EQ(Viewable::viewer, &v);
    EXPECT_EQ(v.fpsInterval, 0.5);
    // The wall clock at construction, however long that took.
    EXPECT_GE(v.lastFpsTime, before);
    EXPECT_LE(v.lastFpsTime, after);
    EXPECT_EQ(v.frameCount, 0);
    EXPECT_EQ(v.fps, 0);
    EXPECT_EQ(v.videoFrame, 0);
    EXPECT_EQ(v.videoFrameCount, 0);
    EXPECT_FALSE(v.fullScreen);
    EXPECT_EQ(v.windowWidth, 512);
    EXPECT_EQ(v.windowHeight, 512);
    EXPECT_EQ(v.width, 512);
    EXPECT_EQ(v.height, 512);
    EXPECT_EQ(v.font, GLUT_BITMAP_HELVETICA_12);
    EXPECT_EQ(v.promptFont, GLUT_BITMAP_TIMES_ROMAN_24);
    EXPECT_EQ(v.fontHeight, 12);
    EXPECT_EQ(v.promptFontHeight, 24);
    EXPECT_TRUE(v.helpVisible && v.infoVisible && v.fpsVisible);
    EXPECT_EQ(v.promptAction, nullptr);
    EXPECT_STREQ(v.promptText, "");
    EXPECT_EQ(v.promptPrefixLength, 0);
    EXPECT_EQ(v.snapshotFile, nullptr);
    EXPECT_EQ(v.videoBaseName, nullptr);
    EXPECT_FALSE(v.snapshotPending);
    EXPECT_TRUE(v.infoLines.empty());

    struct Entry
    {
        char key;
        const char* description;
        const char* prompt;
        Visualization::KeyActionFunction action;
    };
    const Entry expected[] = {
        {27, "", "", Viewable::ExitAction},
        {3, "", "", Viewable::ExitAction},
        {'F', "toggle fps", "", Viewable::ToggleFpsAction},
        {'H', "toggle help", "", Viewable::ToggleHelpAction},
        {'I', "toggle info", "", Viewable::ToggleInfoAction},
        {'i', "save frame buffer", "Ouput image", Viewable::SnapshotAction},
        {'f', "toggle full screen", "", Viewable::ToggleFullScreenAction},
    };
    ASSERT_EQ(v.keyActions.size(), 7u);
    for (size_t k = 0; k < 7; k++)
    {
        EXPECT_EQ(v.keyActions[k].key, expected[k].key) << k;
        EXPECT_STREQ(v.keyActions[k].description, expected[k].description) << k;
        EXPECT_STREQ(v.keyActions[k].prompt, expected[k].prompt) << k;
        EXPECT_EQ(v.keyActions[k].action, expected[k].action) << k;
        EXPECT_EQ(v.keyActions[k].owner, &v) << k;
    }
}

TEST(Viewable, KeyTableFirstMatchAndOnKeyAlways)
{
    TestViewer v;
    // A later entry for a base key is never reached; a new key runs its own action.
    v.keyActions.push_back(KeyAction('F', "", "shadowed", TestViewer::Record, &v));
    v.keyActions.push_back(KeyAction('k', "", "mine", TestViewer::Record, &v));
    v.keyActions.push_back(KeyAction('k', "", "second", TestViewer::RecordOther, &v));
    v.ProcessKey('F', 0, 0);
    EXPECT_FALSE(v.fpsVisible);
    EXPECT_TRUE(v.texts.empty());
    v.ProcessKey('F', 0, 0);
    EXPECT_TRUE(v.fpsVisible);
    v.ProcessKey('k', 0, 0);
    ASSERT_EQ(v.texts.size(), 1u);
    EXPECT_EQ(v.texts[0], "<null>");
    v.ProcessKey('H', 0, 0);
    v.ProcessKey('I', 0, 0);
    EXPECT_FALSE(v.helpVisible);
    EXPECT_FALSE(v.infoVisible);
    // Keys without an entry, and keys that open a prompt, reach OnKey too.
    v.ProcessKey('q', 0, 0);
    v.ProcessKey('i', 0, 0);
    EXPECT_EQ(v.keys, (std::vector<unsigned char>{'F', 'F', 'k', 'H', 'I', 'q', 'i'}));
    EXPECT_STREQ(v.promptText, "Ouput image: ");
    EXPECT_EQ(v.promptPrefixLength, 13);
    EXPECT_EQ(v.promptAction, Viewable::SnapshotAction);
}

TEST(Viewable, PromptEditing)
{
    TestViewer v;
    v.keyActions.push_back(KeyAction('n', "Name", "name it", TestViewer::Record, &v));
    v.ProcessKey('n', 0, 0);
    EXPECT_STREQ(v.promptText, "Name: ");
    EXPECT_EQ(v.promptPrefixLength, 6);
    v.keys.clear();
    // Printable characters append; backspace never eats the prefix; other keys, Escape too, are dropped.
    v.Type("ab");
    v.ProcessKey(8, 0, 0);
    v.ProcessKey(8, 0, 0);
    v.ProcessKey(8, 0, 0);
    EXPECT_STREQ(v.promptText, "Name: ");
    for (unsigned char c : {(unsigned char)27, (unsigned char)9, (unsigned char)31, (unsigned char)127,
                            (unsigned char)200, (unsigned char)10})
        v.ProcessKey(c, 0, 0);
    v.Type("x |~F");
    EXPECT_STREQ(v.promptText, "Name: x |~F");
    EXPECT_TRUE(v.fpsVisible) << "keys typed into a prompt run no action";
    EXPECT_TRUE(v.keys.empty()) << "OnKey is not called while a prompt is open";
    v.ProcessKey(13, 0, 0);
    ASSERT_EQ(v.texts.size(), 1u);
    EXPECT_EQ(v.texts[0], "x |~F");
    EXPECT_EQ(v.promptAction, nullptr);
    EXPECT_STREQ(v.promptText, "");
    EXPECT_EQ(v.promptPrefixLength, 0);

    // Enter on an empty text passes an empty, non-null text.
    v.ProcessKey('n', 0, 0);
    v.ProcessKey(13, 0, 0);
    ASSERT_EQ(v.texts.size(), 2u);
    EXPECT_EQ(v.texts[1], "");

    // Ctrl-C closes the prompt without the action.
    v.ProcessKey('n', 0, 0);
    v.Type("zz");
    v.ProcessKey(3, 0, 0);
    EXPECT_EQ(v.texts.size(), 2u);
    EXPECT_EQ(v.promptAction, nullptr);
    EXPECT_STREQ(v.promptText, "");

    // A full line keeps its first 1023 characters.
    v.ProcessKey('n', 0, 0);
    v.Type(std::string(2000, 'y'));
    EXPECT_EQ(std::strlen(v.promptText), 1023u);
    v.ProcessKey(13, 0, 0);
    ASSERT_EQ(v.texts.size(), 3u);
    EXPECT_EQ(v.texts[2], std::string(1023 - 6, 'y'));
}

TEST(ViewableDeathTest, EscapeAndCtrlCEndTheProcessWithStatusZero)
{
    EXPECT_EXIT(
        {
            TestViewer v;
            v.ProcessKey(27, 0, 0);
            std::exit(5);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            TestViewer v;
            v.ProcessKey(3, 0, 0);
            std::exit(5);
        },
        testing::ExitedWithCode(0), "");
    // Escape while a prompt is open is ignored.
    EXPECT_EXIT(
        {
            TestViewer v;
            v.ProcessKey('i', 0, 0);
            v.ProcessKey(27, 0, 0);
            std::exit(v.promptAction == Viewable::SnapshotAction ? 5 : 6);
        },
        testing::ExitedWithCode(5), "");
}

TEST(Viewable, SnapshotScheduleSkipsOneIdleThenCaptures)
{
    testutil::TempDir dir;
    TestViewer v;
    v.width = 4, v.height = 3;
    std::string name = dir / "shot.bmp";
    v.ProcessKey('i', 0, 0);
    v.Type(name);
    v.ProcessKey(13, 0, 0);
    ASSERT_NE(v.snapshotFile, nullptr);
    EXPECT_EQ(std::string(v.snapshotFile), name);
    EXPECT_TRUE(v.snapshotPending);

    v.ProcessIdle(); // pending pass: no capture, no OnIdle
    EXPECT_FALSE(v.snapshotPending);
    EXPECT_NE(v.snapshotFile, nullptr);
    EXPECT_EQ(v.idleCalls, 0);
    EXPECT_FALSE(testutil::FileExists(name));

    v.ProcessIdle(); // capture, then the viewer's idle
    EXPECT_EQ(v.snapshotFile, nullptr);
    EXPECT_EQ(v.idleCalls, 1);
    // Without a GL context nothing is read back; the file still has the window's size.
    EXPECT_EQ(testutil::ReadFile(name).size(), 54u + 12u * 3u);

    // A null text (no prompt) requests nothing.
    Viewable::SnapshotAction(&v, nullptr);
    EXPECT_EQ(v.snapshotFile, nullptr);
    EXPECT_FALSE(v.snapshotPending);
}

TEST(Viewable, RefusedAndFailedSnapshotsWarnAndTheSessionGoesOn)
{
    testutil::TempDir dir;
    TestViewer v;
    v.width = 4, v.height = 3;
    const std::string noExtension = " has no image extension (.png, .jpg, .jpeg or .bmp)\n";
    const struct
    {
        std::string name;
        std::string warning;
    } refused[] = {{"", "[WARNING] No snapshot written: the file name is empty\n"},
                   {"...", "[WARNING] No snapshot written: ..." + noExtension},
                   {"x.tif", "[WARNING] No snapshot written: x.tif" + noExtension}};
    for (const auto& c : refused)
    {
        testing::internal::CaptureStderr();
        Viewable::SnapshotAction(&v, c.name.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
        EXPECT_EQ(v.snapshotFile, nullptr) << "nothing is pending for " << c.name;
    }

    // A path that cannot be written, and a window without pixels: a warning, and the idle goes on.
    const std::string missing = dir / "no/such/dir/x.png", flat = dir / "flat.png";
    const struct
    {
        std::string name;
        int width;
        std::string reason;
    } failed[] = {{missing, 4, "cannot open the file (No such file or directory)"},
                  {flat, 0, "the window has no pixels (0 x 3)"}};
    for (const auto& c : failed)
    {
        v.width = c.width;
        Viewable::SnapshotAction(&v, c.name.c_str());
        const int calls = v.idleCalls;
        testing::internal::CaptureStderr();
        v.ProcessIdle();
        v.ProcessIdle();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[WARNING] Snapshot " + c.name + " not written: " + c.reason + "\n");
        EXPECT_EQ(v.snapshotFile, nullptr);
        EXPECT_EQ(v.idleCalls, calls + 1);
        EXPECT_FALSE(testutil::FileExists(c.name));
    }

    // A video whose frames cannot be written warns once and stops recording; the run goes on.
    v.width = 4;
    Viewable::VideoAction<TestViewer>(&v, (dir / "no/such/dir/base|3").c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int k = 0; k < 4; k++) v.ProcessIdle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Video frame " + dir / "no/such/dir/base.0000.jpg" +
                                                          " not written: cannot open the file (No such file or "
                                                          "directory); recording stopped\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(v.runCount, 3);
}

TEST(Viewable, IdleIsNeededOnlyWhileThereIsWork)
{
    testutil::TempDir dir;
    TestViewer v;
    v.width = 4, v.height = 3;
    EXPECT_FALSE(v.IdleNeeded());
    v.runCount = -1;
    EXPECT_TRUE(v.IdleNeeded());
    v.runCount = 0;
    // A snapshot needs the pending pass and the capture.
    Viewable::SnapshotAction(&v, (dir / "a.bmp").c_str());
    EXPECT_TRUE(v.IdleNeeded());
    v.ProcessIdle();
    EXPECT_TRUE(v.IdleNeeded());
    v.ProcessIdle();
    EXPECT_FALSE(v.IdleNeeded());
    // A video needs one idle per frame.
    Viewable::VideoAction<TestViewer>(&v, (dir / "b|2").c_str());
    v.runCount = 0;
    testing::internal::CaptureStdout();
    for (bool needed : {true, true, false})
    {
        EXPECT_EQ(v.IdleNeeded(), needed);
        v.ProcessIdle();
    }
    testing::internal::GetCapturedStdout();
}

TEST(Viewable, VideoTextTokensAndFrameSchedule)
{
    struct Case
    {
        const char* text;
        int tokens; // 2: accepted
        int frames;
    };
    const Case cases[] = {{"base|3", 2, 3}, {"base", 1, 0},   {"|3", 1, 0},     {"a|b|c", 3, 0},
                          {"base||7", 2, 7}, {"base|0", 2, 0}, {"base|x", 2, 0}, {"base|-2", 2, -2}};
    for (const Case& c : cases)
    {
        TestViewer v;
        v.runCount = 9;
        testing::internal::CaptureStderr();
        Viewable::VideoAction<TestViewer>(&v, c.text);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.tokens != 2)
        {
            EXPECT_EQ(err, std::string("[WARNING] Failed to tokenize: ") + c.text + " (" + std::to_string(c.tokens) + ")\n");
            EXPECT_EQ(v.runCount, 9);
            EXPECT_EQ(v.videoBaseName, nullptr);
            EXPECT_TRUE(v.helpVisible && v.infoVisible && v.fpsVisible);
            continue;
        }
        EXPECT_EQ(err, "") << c.text;
        EXPECT_EQ(v.runCount, c.frames) << c.text;
        EXPECT_EQ(v.videoFrameCount, c.frames);
        EXPECT_EQ(v.videoFrame, 0);
        EXPECT_FALSE(v.helpVisible || v.infoVisible || v.fpsVisible);
        ASSERT_NE(v.videoBaseName, nullptr);
        EXPECT_EQ(std::string(v.videoBaseName), std::string(c.text).substr(0, std::string(c.text).find('|')));
    }

    // Frames k = 0 .. count-1 are captured one per idle, before the viewer's own idle work.
    testutil::TempDir dir;
    TestViewer v;
    v.width = 8, v.height = 4;
    std::string base = dir / "base";
    Viewable::VideoAction<TestViewer>(&v, (base + "|3").c_str());
    testing::internal::CaptureStdout();
    for (int k = 0; k < 5; k++) v.ProcessIdle();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(v.idleCalls, 5);
    EXPECT_EQ(v.videoFrame, 3);
    EXPECT_EQ(out, "Writing frame 0 / 3 to " + base + ".0000.jpg\rWriting frame 1 / 3 to " + base +
                       ".0001.jpg\rWriting frame 2 / 3 to " + base + ".0002.jpg\r\n");
    for (int k = 0; k < 3; k++) EXPECT_TRUE(testutil::FileExists(base + ".000" + std::to_string(k) + ".jpg"));
    testutil::CommandResult decoded = testutil::RunPython("viewer/decode_image.py", {base + ".0001.jpg", dir / "frame.raw"});
    EXPECT_EQ(decoded.out, "JPEG RGB 8 4\n") << decoded.err;
    EXPECT_FALSE(testutil::FileExists(base + ".0003.jpg"));
    EXPECT_NE(v.videoBaseName, nullptr) << "the base name stays after the video";
    EXPECT_FALSE(v.helpVisible || v.infoVisible || v.fpsVisible);
    v.Type("HIF");
    EXPECT_TRUE(v.helpVisible && v.infoVisible && v.fpsVisible);

    // A snapshot request takes precedence over the running video.
    Viewable::VideoAction<TestViewer>(&v, (base + "2|2").c_str());
    Viewable::SnapshotAction(&v, (dir / "shot.bmp").c_str());
    v.ProcessIdle();
    v.ProcessIdle();
    EXPECT_EQ(v.videoFrame, 0);
    EXPECT_TRUE(testutil::FileExists(dir / "shot.bmp"));
    EXPECT_FALSE(testutil::FileExists(base + "2.0000.jpg"));

    // Frame names: "%s.%04d.jpg"; a name past 511 characters is refused rather than cut.
    char name[512];
    ASSERT_TRUE(v.VideoFrameName(12345, name));
    EXPECT_EQ(std::string(name), base + "2.12345.jpg");
    std::string longBase(507, 'b');
    Viewable::VideoAction<TestViewer>(&v, (longBase + "|1").c_str());
    EXPECT_FALSE(v.VideoFrameName(0, name)); // 507 + 9 = 516 characters
    std::string fits(502, 'c');
    Viewable::VideoAction<TestViewer>(&v, (fits + "|1").c_str());
    EXPECT_TRUE(v.VideoFrameName(0, name));  // 511 characters
    EXPECT_EQ(std::strlen(name), 511u);
}

TEST(Viewable, StaticCallbacksReachTheOneViewer)
{
    struct HookViewer : public Viewable
    {
        std::vector<std::string> calls;
        void OnIdle() override { calls.push_back("idle"); }
        void OnKey(unsigned char key, int x, int y) override
        {
            calls.push_back("key " + std::to_string(key) + " " + std::to_string(x) + " " + std::to_string(y));
        }
        void OnSpecialKey(int key, int x, int y) override
        {
            calls.push_back("special " + std::to_string(key) + " " + std::to_string(x) + " " + std::to_string(y));
        }
        void OnMouseButton(int button, int state, int x, int y) override
        {
            calls.push_back("button " + std::to_string(button) + " " + std::to_string(state) + " " +
                            std::to_string(x) + " " + std::to_string(y));
        }
        void OnMouseDrag(int x, int y) override { calls.push_back("drag " + std::to_string(x) + " " + std::to_string(y)); }
        void OnMouseMove(int x, int y) override { calls.push_back("move " + std::to_string(x) + " " + std::to_string(y)); }
    } v;
    Viewable::GlutKeyboard('q', 1, 2);
    Viewable::GlutSpecial(GLUT_KEY_LEFT, 3, 4);
    Viewable::GlutMouse(GLUT_RIGHT_BUTTON, GLUT_DOWN, 5, 6);
    Viewable::GlutMotion(7, 8);
    Viewable::GlutPassiveMotion(9, 10);
    Viewable::GlutIdle();
    EXPECT_EQ(v.calls, (std::vector<std::string>{"key 113 1 2", "special 100 3 4", "button 2 0 5 6", "drag 7 8",
                                                 "move 9 10", "idle"}));
    Viewable::GlutReshape(300, 200);
    EXPECT_EQ(v.width, 300);
    EXPECT_EQ(v.height, 200);
    EXPECT_EQ(v.windowWidth, 300);
    EXPECT_EQ(v.windowHeight, 200);
    v.fullScreen = true;
    Viewable::GlutReshape(1920, 1080);
    EXPECT_EQ(v.width, 1920);
    EXPECT_EQ(v.height, 1080);
    EXPECT_EQ(v.windowWidth, 300);
    EXPECT_EQ(v.windowHeight, 200);
}

TEST(Viewable, FrameRateCountsOverIntervalsOfMoreThanHalfASecond)
{
    TestViewer v;
    v.lastFpsTime = 100.0;
    v.CountFrame(100.25);
    v.CountFrame(100.5); // exactly the interval: not more than it
    EXPECT_EQ(v.fps, 0.0);
    EXPECT_EQ(v.frameCount, 2);
    v.CountFrame(100.75);
    EXPECT_DOUBLE_EQ(v.fps, 3 / 0.75);
    EXPECT_EQ(v.frameCount, 0);
    EXPECT_EQ(v.lastFpsTime, 100.75);
}

TEST(Viewable, ReadBackBecomesTopFirstBytesScaledBy256)
{
    // 2 x 2 pixels, OpenGL order: bottom row first.
    const float floats[12] = {1.0f, 0.5f, -0.25f, 255.f / 256.f, 0.99f, 0.f,  // bottom row
                              0.001f, 2.0f, 254.99f / 256.f, 1e30f, -1e30f, 0.25f}; // top row
    unsigned char bytes[12];
    Viewable::FrameBytes(floats, 2, 2, bytes);
    const unsigned char expected[12] = {0, 255, 254, 255, 0, 64, 255, 128, 0, 255, 253, 0};
    for (int k = 0; k < 12; k++) EXPECT_EQ(bytes[k], expected[k]) << k;
}

TEST(ViewCamera, Construction)
{
    ViewCamera c;
    EXPECT_EQ(c.eye, Point3D<double>(0, 0, 0));
    EXPECT_EQ(c.forward, Point3D<double>(0, 0, -1));
    EXPECT_EQ(c.up, Point3D<double>(0, 1, 0));
    EXPECT_EQ(c.right, Point3D<double>(1, 0, 0));
}

namespace
{
void ExpectNear(const Point3D<double>& a, const Point3D<double>& b, double tol, const char* what)
{
    for (int i = 0; i < 3; i++) EXPECT_NEAR(a[i], b[i], tol) << what << " component " << i;
}

// Rodrigues' rotation of v about the unit axis n by the angle, counter-clockwise seen from the tip.
Point3D<double> Rodrigues(const Point3D<double>& v, const Point3D<double>& n, double angle)
{
    typedef Point3D<double> P;
    return v * std::cos(angle) + P::CrossProduct(n, v) * std::sin(angle) + n * (P::Dot(n, v) * (1 - std::cos(angle)));
}
} // namespace

TEST(ViewCamera, RotationsAgainstHandComputedTurns)
{
    const double pi = 3.14159265358979323846;
    // About up = +y by a positive angle: clockwise seen from +y, so the eye on +z goes to -x and
    // forward (0, 0, -1) turns to +x.
    ViewCamera c;
    c.eye = Point3D<double>(0, 0, 2);
    c.RotateAboutAxis(c.up, pi / 2, Point3D<double>(0, 0, 0));
    ExpectNear(c.eye, Point3D<double>(-2, 0, 0), 1e-15, "eye");
    ExpectNear(c.forward, Point3D<double>(1, 0, 0), 1e-15, "forward");
    ExpectNear(c.up, Point3D<double>(0, 1, 0), 0, "up");
    ExpectNear(c.right, Point3D<double>(0, 0, 1), 1e-15, "right");

    // About right = +x (the fallback frame) by a positive angle: up (0, 1, 0) turns to -z.
    ViewCamera d;
    d.eye = Point3D<double>(0, 0, 1);
    d.RotateAboutAxis(d.right, pi / 2, Point3D<double>(0, 0, 0));
    ExpectNear(d.up, Point3D<double>(0, 0, -1), 1e-15, "up");
    ExpectNear(d.forward, Point3D<double>(0, -1, 0), 1e-15, "forward");
    ExpectNear(d.eye, Point3D<double>(0, 1, 0), 1e-15, "eye");

    // A general axis and centre against Rodrigues' formula with the opposite angle.
    ViewCamera e;
    e.eye = Point3D<double>(0.3, -0.2, 1.7);
    const Point3D<double> axis(1, 2, -0.5), center(0.1, 0.4, -0.3);
    const Point3D<double> n = axis / Point3D<double>::Length(axis);
    const double angle = 0.7;
    ViewCamera before = e;
    e.RotateAboutAxis(axis, angle, center);
    ExpectNear(e.eye, center + Rodrigues(before.eye - center, n, -angle), 1e-14, "eye");
    ExpectNear(e.forward, Rodrigues(before.forward, n, -angle), 1e-14, "forward");
    ExpectNear(e.up, Rodrigues(before.up, n, -angle), 1e-14, "up");
    EXPECT_NEAR(Point3D<double>::Length(e.right), 1, 1e-15);
    EXPECT_NEAR(Point3D<double>::Dot(e.right, e.forward), 0, 1e-15);
    EXPECT_NEAR(Point3D<double>::Dot(e.right, e.up), 0, 1e-15);
}

TEST(ViewCamera, RotationKeys)
{
    const double pi = 3.14159265358979323846;
    const float zoom = float(1 / 0.95);
    ViewCamera c;
    c.eye = Point3D<double>(0, 0, 2);
    // 'w' then 'q' comes back; the step is zoom x pi/128 about up.
    EXPECT_TRUE(Visualization::TurnCamera(c, zoom, 'w'));
    const double step = double(zoom) * pi / 128;
    ExpectNear(c.eye, Point3D<double>(-2 * std::sin(step), 0, 2 * std::cos(step)), 1e-15, "eye after w");
    EXPECT_NEAR(Point3D<double>::Length(c.eye), 2, 1e-15);
    EXPECT_TRUE(Visualization::TurnCamera(c, zoom, 'q'));
    ExpectNear(c.eye, Point3D<double>(0, 0, 2), 1e-15, "eye after w q");

    // A smaller zoom turns by less.
    ViewCamera small;
    small.eye = Point3D<double>(0, 0, 2);
    Visualization::TurnCamera(small, 0.5f, 'w');
    EXPECT_NEAR(std::atan2(small.eye[0], small.eye[2]), -0.5 * pi / 128, 1e-15);

    // 'W' four times: half a turn.
    ViewCamera h;
    h.eye = Point3D<double>(0, 0, 2);
    for (int k = 0; k < 4; k++) Visualization::TurnCamera(h, zoom, 'W');
    ExpectNear(h.eye, Point3D<double>(0, 0, -2), 1e-14, "eye after WWWW");
    ExpectNear(h.forward, Point3D<double>(0, 0, 1), 1e-14, "forward after WWWW");

    // The other keys and axes, each a clockwise turn seen from the tip of its axis.
    struct Case
    {
        unsigned char key;
        Point3D<double> axis;
        double angle;
    };
    const Case cases[] = {{'a', {1, 0, 0}, -step}, {'z', {1, 0, 0}, step},  {'s', {0, 0, -1}, -step},
                          {'x', {0, 0, -1}, step}, {'Q', {0, 1, 0}, -pi / 4}, {'A', {1, 0, 0}, -pi / 4},
                          {'Z', {1, 0, 0}, pi / 4}, {'S', {0, 0, -1}, -pi / 4}, {'X', {0, 0, -1}, pi / 4}};
    for (const Case& k : cases)
    {
        ViewCamera r;
        r.eye = Point3D<double>(0.5, 0.25, 2);
        Visualization::TurnCamera(r, zoom, k.key);
        ExpectNear(r.eye, Rodrigues(Point3D<double>(0.5, 0.25, 2), k.axis, -k.angle), 1e-15, "eye");
        ExpectNear(r.up, Rodrigues(Point3D<double>(0, 1, 0), k.axis, -k.angle), 1e-15, "up");
    }
    ViewCamera none;
    EXPECT_FALSE(Visualization::TurnCamera(none, zoom, 'e'));
    EXPECT_EQ(none.eye, Point3D<double>(0, 0, 0));
}

TEST(ViewCamera, MovesAndZoomFromSpecialKeys)
{
    ViewCamera c;
    float zoom = float(1 / 0.95);
    Visualization::MoveCamera(c, zoom, GLUT_KEY_LEFT, 800, 600, false);
    ExpectNear(c.eye, Point3D<double>(20.0 / 1400, 0, 0), 1e-9, "left");
    EXPECT_EQ(c.eye[0], double(10.f / 1400.f * 2.f));
    Visualization::MoveCamera(c, zoom, GLUT_KEY_RIGHT, 800, 600, true);
    EXPECT_NEAR(c.eye[0], 20.0 / 1400 - 1.25 / 1400, 1e-9);
    Visualization::MoveCamera(c, zoom, GLUT_KEY_PAGE_UP, 800, 600, false);
    EXPECT_NEAR(c.eye[1], -20.0 / 1400, 1e-9);
    Visualization::MoveCamera(c, zoom, GLUT_KEY_PAGE_DOWN, 800, 600, true);
    EXPECT_NEAR(c.eye[1], -20.0 / 1400 + 1.25 / 1400, 1e-9);
    EXPECT_EQ(c.eye[2], 0);

    float expected = zoom;
    for (int k = 0; k < 5; k++)
    {
        Visualization::MoveCamera(c, zoom, GLUT_KEY_UP, 800, 600, false);
        expected = expected * 0.9f;
        EXPECT_EQ(zoom, expected);
    }
    Visualization::MoveCamera(c, zoom, GLUT_KEY_DOWN, 800, 600, false);
    EXPECT_EQ(zoom, expected * float(1 / 0.9));
    const Point3D<double> eye = c.eye;
    Visualization::MoveCamera(c, zoom, GLUT_KEY_F1, 800, 600, false);
    EXPECT_EQ(c.eye, eye);
}

TEST(ViewCamera, ZoomStaysFiniteAndComesBack)
{
    // 900 presses would pass the largest float, 2000 the other way reach 0; neither is undone by
    // presses the other way. Drags by whole windows push the same way.
    ViewCamera c;
    const struct
    {
        int key, presses;
        float bound;
    } cases[] = {{GLUT_KEY_DOWN, 900, Visualization::kMaxZoom}, {GLUT_KEY_UP, 2000, Visualization::kMinZoom}};
    for (const auto& k : cases)
    {
        float zoom = float(1 / 0.95);
        for (int i = 0; i < k.presses; i++) Visualization::MoveCamera(c, zoom, k.key, 800, 600, false);
        EXPECT_EQ(zoom, k.bound);
        const int back = k.key == GLUT_KEY_DOWN ? GLUT_KEY_UP : GLUT_KEY_DOWN;
        Visualization::MoveCamera(c, zoom, back, 800, 600, false);
        EXPECT_NE(zoom, k.bound) << "one press the other way moves off the bound";

        zoom = float(1 / 0.95);
        const int dy = k.key == GLUT_KEY_DOWN ? -600 : 600;
        for (int i = 0; i < 500; i++) Visualization::DragCamera(c, zoom, 0, dy, 800, 600, true, false, false);
        EXPECT_EQ(zoom, k.bound);
    }
}

TEST(ViewCamera, MouseDragModes)
{
    bool zoomDrag = true, rotateDrag = true, panDrag = true;
    Visualization::SelectDrag(GLUT_LEFT_BUTTON, false, zoomDrag, rotateDrag, panDrag);
    EXPECT_TRUE(!zoomDrag && rotateDrag && !panDrag);
    Visualization::SelectDrag(GLUT_LEFT_BUTTON, true, zoomDrag, rotateDrag, panDrag);
    EXPECT_TRUE(!zoomDrag && !rotateDrag && panDrag);
    Visualization::SelectDrag(GLUT_RIGHT_BUTTON, true, zoomDrag, rotateDrag, panDrag);
    EXPECT_TRUE(zoomDrag && !rotateDrag && !panDrag);
    Visualization::SelectDrag(GLUT_MIDDLE_BUTTON, false, zoomDrag, rotateDrag, panDrag);
    EXPECT_TRUE(!zoomDrag && !rotateDrag && !panDrag);

    // A middle-button drag changes nothing.
    ViewCamera c;
    c.eye = Point3D<double>(0, 0, 2);
    float zoom = 1.0f;
    Visualization::DragCamera(c, zoom, 30, 40, 800, 600, false, false, false);
    EXPECT_EQ(c.eye, Point3D<double>(0, 0, 2));
    EXPECT_EQ(zoom, 1.0f);

    // A zoom drag of one full window height down multiplies by 0.9^8; up by 0.9^-8.
    zoom = float(1 / 0.95);
    const float z0 = zoom;
    Visualization::DragCamera(c, zoom, 7, 600, 800, 600, true, false, false);
    EXPECT_EQ(zoom, z0 * float(std::pow(0.9, 8.0)));
    Visualization::DragCamera(c, zoom, 0, -300, 800, 600, true, false, false);
    EXPECT_EQ(zoom, z0 * float(std::pow(0.9, 8.0)) * float(std::pow(0.9, -4.0)));

    // Pan: eye += -u right + v up with u = dx/m 2 zoom, v = dy/m 2 zoom.
    zoom = 1.0f;
    Visualization::DragCamera(c, zoom, 150, -60, 800, 600, false, false, true);
    ExpectNear(c.eye, Point3D<double>(-0.5, -0.2, 2), 1e-7, "pan");

    // Rotate: about up by u, then about the new right by v.
    ViewCamera r;
    r.eye = Point3D<double>(0, 0, 2);
    Visualization::DragCamera(r, zoom, 150, 0, 800, 600, false, true, false);
    const double u = 0.5;
    ExpectNear(r.eye, Point3D<double>(-2 * std::sin(u), 0, 2 * std::cos(u)), 1e-7, "rotate about up");
    ViewCamera s = r, t = r;
    Visualization::DragCamera(s, zoom, 0, 60, 800, 600, false, true, false);
    t.RotateAboutAxis(t.right, 0.2f, Point3D<double>(0, 0, 0));
    ExpectNear(s.eye, t.eye, 1e-15, "rotate about right");

    // The hooks' wrappers keep the last pointer position and measure the drag from it.
    struct NavViewer
    {
        ViewCamera camera;
        float zoom = 1.0f;
        int mouseX = 0, mouseY = 0;
        bool zoomDrag = false, rotateDrag = false, panDrag = false;
        int width = 800, height = 600;
    } nav;
    nav.camera.eye = Point3D<double>(0, 0, 2);
    Visualization::CameraOnMouseButton(nav, GLUT_LEFT_BUTTON, GLUT_DOWN, 100, 100);
    EXPECT_TRUE(nav.rotateDrag);
    EXPECT_EQ(nav.mouseX, 100);
    Visualization::CameraOnMouseButton(nav, GLUT_LEFT_BUTTON, GLUT_UP, 400, 300); // release: same mode
    EXPECT_TRUE(nav.rotateDrag && !nav.panDrag && !nav.zoomDrag);
    Visualization::CameraOnMouseDrag(nav, 550, 300);
    EXPECT_EQ(nav.mouseX, 550);
    EXPECT_EQ(nav.mouseY, 300);
    ExpectNear(nav.camera.eye, Point3D<double>(-2 * std::sin(0.5), 0, 2 * std::cos(0.5)), 1e-7, "drag from the last position");
    Visualization::CameraOnKey(nav, 'w', 0, 0);
    Visualization::CameraOnSpecialKey(nav, GLUT_KEY_UP, 0, 0);
    EXPECT_EQ(nav.zoom, 0.9f);

    // No pixels: nothing moves.
    ViewCamera z;
    Visualization::DragCamera(z, zoom, 5, 5, 0, 600, false, true, false);
    EXPECT_EQ(z.up, Point3D<double>(0, 1, 0));
}

// ---------------------------------------------------------------------------------------------------
// Smoke test with a real double-buffered window: the test re-runs itself under xvfb-run and draws,
// overlays and captures there. Every frame is drawn by calling the framework directly, never by waiting.

namespace
{
struct HalfRedViewer : public Viewable
{
    bool red = true;
    void OnDraw() override
    {
        if (!red) return;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_LIGHTING);
        glColor3f(1.f, 0.f, 0.f);
        glBegin(GL_QUADS);
        glVertex2f(-1.f, -1.f);
        glVertex2f(0.f, -1.f);
        glVertex2f(0.f, 1.f);
        glVertex2f(-1.f, 1.f);
        glEnd();
    }
    void Type(const std::string& s)
    {
        for (unsigned char c : s) ProcessKey(c, 0, 0);
    }
};

// Pixel (x, y from the top) of a top-down 24-bit BMP as R, G, B.
struct RGB
{
    int r, g, b;
};
RGB BmpPixel(const std::string& bmp, int width, int x, int y)
{
    const size_t rowBytes = (3 * width + 3) / 4 * 4;
    const size_t o = 54 + y * rowBytes + 3 * x;
    return {(unsigned char)bmp[o + 2], (unsigned char)bmp[o + 1], (unsigned char)bmp[o]};
}

// The outline of an overlay box, drawn by hand in window pixels.
void Outline(const int corners[4][2])
{
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(vp[0], vp[2], vp[1], vp[3], 0, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glLineWidth(2.f);
    glColor4f(0.f, 0.f, 0.f, 1.f);
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 4; i++) glVertex2i(corners[i][0], corners[i][1]);
    glEnd();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// A frame drawn by hand, read back from the buffer it was drawn into and written as a BMP.
void WriteDrawnFrame(const std::string& name, int size)
{
    std::vector<float> pixels((size_t)size * size * 3);
    std::vector<unsigned char> bytes(pixels.size());
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, size, size, GL_RGB, GL_FLOAT, pixels.data());
    Viewable::FrameBytes(pixels.data(), size, size, bytes.data());
    BMPWriter writer(name.c_str(), size, size);
    writer.PutRows(bytes.data(), (unsigned)size);
    writer.Finish();
}

int Width(void* font, const char* text) { return glutBitmapLength(font, (const unsigned char*)text); }

int CountDark(const std::string& bmp, int width, int x0, int x1, int y0, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
        {
            RGB p = BmpPixel(bmp, width, x, y);
            if (p.r < 100 && p.g < 100 && p.b < 100) n++;
        }
    return n;
}
} // namespace

TEST(ViewableWindow, DrawsOverlaysAndCapturesTheDrawnFrame)
{
    const char* childDir = std::getenv("VIEWABLE_WINDOW_DIR");
    if (!childDir)
    {
        if (!testutil::FileExists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        ASSERT_GT(n, 0);
        self[n] = 0;
        testutil::TempDir dir;
        // The GL driver that the window loads keeps allocations of its own until exit; leak checking
        // of the framework itself is done by the tests without a window.
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::string asanOptions = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
        // The first frame held back in the drawing process alone, when the environment asks.
        std::string preload;
        if (viewer_window::HoldFirstFrame(asanOptions)) preload = " env LD_PRELOAD=" + testutil::Quote(HOLD_FIRST_SWAP_LIB);
        const auto noDisplay = [](const testutil::CommandResult& r) {
            return r.err.find("Xvfb failed to start") != std::string::npos ||
                   r.err.find("failed to open display") != std::string::npos;
        };
        // A display number of this process's own, another on a second attempt: xvfb-run -a lets
        // servers that start at once pick the same one, and the loser's never comes up. Only that
        // is tried again; a run that drew is judged as it is.
        testutil::CommandResult r;
        for (int attempt = 0; attempt < 3; attempt++)
        {
            const int display = viewer_window::OwnDisplay(attempt);
            r = testutil::Run("ASAN_OPTIONS=" + testutil::Quote(asanOptions) +
                              " VIEWABLE_WINDOW_DIR=" + testutil::Quote(dir.path()) + " /usr/bin/xvfb-run -n " +
                              std::to_string(display) + " -s '-screen 0 640x480x24'" + preload + " " +
                              testutil::Quote(self) +
                              " --gtest_filter=ViewableWindow.DrawsOverlaysAndCapturesTheDrawnFrame");
            if (!noDisplay(r)) break;
        }
        // No X server to be had is an environment without a display, not a failure of the framework.
        if (noDisplay(r)) GTEST_SKIP() << r.err;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
        return;
    }

    const int size = 256;
    int argc = 1;
    char arg0[] = "viewable_test";
    char* argv[] = {arg0, nullptr};
    // Double-buffered, as the viewers' windows are: a capture reads what was drawn before it is shown,
    // which is the only frame OpenGL guarantees to give back (Mesa's llvmpipe gives black from the
    // front buffer).
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(size, size);
    glutInit(&argc, argv);
    glutCreateWindow("viewable test");
    HalfRedViewer v;
    // Read-back only sees pixels of a mapped window: let GLUT handle events until the first reshape.
    static bool shaped;
    shaped = false;
    glutDisplayFunc(Viewable::GlutDisplay);
    glutReshapeFunc([](int w, int h) {
        shaped = true;
        Viewable::GlutReshape(w, h);
    });
    // Given up on only after a minute, however loaded the machine.
    for (const double end = Viewable::Time() + 60; !shaped && Viewable::Time() < end;)
    {
        glutMainLoopEvent();
        usleep(1000);
    }
    ASSERT_TRUE(shaped) << "the window was never mapped";
    glutMainLoopEvent();
    ASSERT_EQ(v.width, size);
    ASSERT_EQ(v.windowWidth, size);

    const std::string dir = childDir;
    EXPECT_EQ(v.CaptureFrame((dir + "/plain.bmp").c_str()), "");
    std::string plain = testutil::ReadFile(dir + "/plain.bmp");
    ASSERT_EQ(plain.size(), 54u + size * size * 3u);
    RGB left = BmpPixel(plain, size, 60, 128), right = BmpPixel(plain, size, 190, 100);
    EXPECT_TRUE(left.r == 255 && left.g == 0 && left.b == 0) << left.r << " " << left.g << " " << left.b;
    EXPECT_TRUE(right.r == 255 && right.g == 255 && right.b == 255) << right.r << " " << right.g << " " << right.b;
    // The help box (bottom right) and the frame-rate line (top right) draw dark text and outlines;
    // the top left, where only a prompt would go, stays plain red.
    EXPECT_GT(CountDark(plain, size, 128, size, size - 100, size), 100);
    EXPECT_GT(CountDark(plain, size, 150, size, 0, 25), 10);
    EXPECT_EQ(CountDark(plain, size, 0, 128, 0, 60), 0);

    // With a prompt open the prompt line shows at the top left ...
    v.ProcessKey('i', 0, 0);
    v.Type(dir + "/snap.bmp");
    v.CaptureFrame((dir + "/prompt.bmp").c_str());
    std::string prompt = testutil::ReadFile(dir + "/prompt.bmp");
    EXPECT_GT(CountDark(prompt, size, 0, 128, 0, 48), 50);
    // ... and the snapshot, captured two idles after Enter, no longer shows it.
    v.ProcessKey(13, 0, 0);
    v.ProcessIdle();
    v.ProcessIdle();
    std::string snap = testutil::ReadFile(dir + "/snap.bmp");
    ASSERT_EQ(snap.size(), plain.size());
    EXPECT_EQ(CountDark(snap, size, 0, 128, 0, 60), 0);

    // Without overlays the frame is the scene alone: exactly half red, half white.
    v.Type("HF");
    v.CaptureFrame((dir + "/scene.png").c_str());
    v.CaptureFrame((dir + "/scene.bmp").c_str());
    std::string scene = testutil::ReadFile(dir + "/scene.bmp");
    for (int y = 0; y < size; y += 5)
        for (int x = 0; x < size; x += 5)
        {
            RGB p = BmpPixel(scene, size, x, y);
            bool red = x < size / 2;
            ASSERT_TRUE(p.r == 255 && p.g == (red ? 0 : 255) && p.b == (red ? 0 : 255)) << x << " " << y;
        }
    EXPECT_TRUE(testutil::FileExists(dir + "/scene.png"));

    // The overlays against a frame drawn by hand from the texts they must show, on a white scene (where
    // the half-transparent white box fill leaves no trace): the frame-rate line, the help box bottom-up
    // in registration order, the info box with its empty line left out.
    v.red = false;
    // A rate of 0 that no later frame updates: frames drawn so far (when the window's first one
    // came late, one after a long interval) may have measured one already.
    v.fps = 0;
    v.fpsInterval = 1e9;
    char alpha[] = "alpha", empty[] = "", beta[] = "beta line";
    v.infoLines = {alpha, empty, beta};
    v.keyActions.push_back(KeyAction('V', "Header|Frames", "video", TestViewer::Record, &v));
    v.Type("HF");
    ASSERT_TRUE(v.helpVisible && v.fpsVisible && v.infoVisible);
    v.CaptureFrame((dir + "/overlays.bmp").c_str());

    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    void* font = GLUT_BITMAP_HELVETICA_12;
    const char* fpsLine = "256 x 256 @ 0.00";
    Viewable::DrawOverlayText(size - 5 - Width(font, fpsLine), size - 12 - 5, font, fpsLine);
    const char* help[] = {"'F': toggle fps", "'H': toggle help", "'I': toggle info", "'i': save frame buffer",
                          "'f': toggle full screen", "'V': video"};
    int w = 0;
    for (const char* line : help) w = std::max(w, Width(font, line));
    const int helpBox[4][2] = {{size - 5, 0}, {size - w - 15, 0}, {size - w - 15, 6 + 6 * 18}, {size - 5, 6 + 6 * 18}};
    Outline(helpBox);
    for (int k = 0; k < 6; k++) Viewable::DrawOverlayText(size - w - 10, 6 + 18 * k, font, help[k]);
    w = std::max(Width(font, "alpha"), Width(font, "beta line"));
    const int infoBox[4][2] = {{5, 0}, {w + 15, 0}, {w + 15, 6 + 2 * 18}, {5, 6 + 2 * 18}};
    Outline(infoBox);
    Viewable::DrawOverlayText(10, 6, font, "alpha");
    Viewable::DrawOverlayText(10, 24, font, "beta line");
    WriteDrawnFrame(dir + "/expected.bmp", size);
    std::string drawn = testutil::ReadFile(dir + "/overlays.bmp"), expected = testutil::ReadFile(dir + "/expected.bmp");
    EXPECT_GT(CountDark(expected, size, 0, size, 0, size), 500);
    EXPECT_TRUE(drawn == expected) << "overlays differ from the hand-drawn texts; see " << dir;
    v.infoLines.clear();

    // The prompt line: its text in the prompt font inside a box at the top left.
    v.Type("HFI");
    v.ProcessKey('i', 0, 0);
    v.Type("a%sb");
    v.CaptureFrame((dir + "/promptline.bmp").c_str());
    v.ProcessKey(3, 0, 0);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    void* promptFont = GLUT_BITMAP_TIMES_ROMAN_24;
    const char* promptLine = "Ouput image: a%sb";
    w = Width(promptFont, promptLine);
    const int promptBox[4][2] = {{0, size}, {w + 20, size}, {w + 20, size - 48}, {0, size - 48}};
    Outline(promptBox);
    Viewable::DrawOverlayText(10, size - 12 - 24, promptFont, promptLine);
    WriteDrawnFrame(dir + "/expectedprompt.bmp", size);
    drawn = testutil::ReadFile(dir + "/promptline.bmp"), expected = testutil::ReadFile(dir + "/expectedprompt.bmp");
    EXPECT_GT(CountDark(expected, size, 0, size, 0, 48), 100);
    EXPECT_TRUE(drawn == expected) << "prompt line differs from the hand-drawn text; see " << dir;

    // Reshapes in full-screen mode keep the windowed size for the way back.
    v.fullScreen = true;
    Viewable::GlutReshape(300, 200);
    EXPECT_EQ(v.width, 300);
    EXPECT_EQ(v.windowWidth, size);
    Viewable::ToggleFullScreenAction(&v, nullptr);
    EXPECT_FALSE(v.fullScreen);
}
