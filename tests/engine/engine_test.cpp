// The engine's projection, mode set-up and clearing, read back from OpenGL on the real X
// server.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/testing/display_testing.h"
#include "platform/testing/foreign_window.h"
#include "platform/testing/window_probe.h"
#include "tests/engine/engine_support.h"

namespace quorv {
namespace {

using test::frustumTimesTranslation;
using test::integer;
using test::matrix;
using test::Matrix;
using test::sharedEngine;

// Each of the 16 elements may differ by 1e-5 times its expected magnitude, floored at 1e-5. For
// example, an expected 2000 allows 0.02 and an expected 0.5 allows 0.00001, so large and small
// entries are held to the same relative precision.
void expectMatrix(const Matrix& expected, const Matrix& actual) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(expected[i], actual[i], 1e-5 * std::max(1.0f, std::fabs(expected[i])))
            << "element " << i;
    }
}

// The fields go in the order index, width, height, bitsPerPixel, frequency, orientation,
// fixedOutput, flags, so index, orientation, fixedOutput and flags are all zero here.
DisplayMode mode(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                 std::uint32_t frequency) {
    return DisplayMode{0, width, height, bits, frequency, 0, 0, 0};
}

// A default Engine starts with an empty title, a 640x480 virtual size, 2D mode and no width or
// height. init fills the title, the depth planes and the mode list, and captures the listing it
// prints.
TEST(EngineTest, StartsWithTheBuiltValuesAndInitSetsTitlePlanesAndModes) {
    Engine engine;
    EXPECT_EQ("", engine.title);
    EXPECT_EQ(640, engine.virtualWidth);
    EXPECT_EQ(480, engine.virtualHeight);
    EXPECT_FALSE(engine.is3D);
    EXPECT_EQ(0.0f, engine.getWidth());
    EXPECT_EQ(0.0f, engine.getHeight());

    testing::internal::CaptureStdout();
    engine.init();
    std::string listing = testing::internal::GetCapturedStdout();
    EXPECT_STREQ("Untitled", engine.getTitle());
    // This exact equality holds because the float 0.1f, widened to double, is 0.10000000149011612.
    EXPECT_EQ(0.10000000149011612, engine.nearPlane);
    EXPECT_EQ(100.0, engine.farPlane);
    // The listing fills the window's list, and a second one appends it again.
    std::size_t listed = engine.window.displayModes.size();
    EXPECT_GT(listed, 0u);
    EXPECT_NE(std::string::npos, listing.find("Mode #0 = "));
    // The title and near plane are changed first, so the second init is seen to reset both.
    engine.title = "x";
    engine.nearPlane = 5;
    testing::internal::CaptureStdout();
    engine.init();
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ("Untitled", engine.getTitle());
    EXPECT_EQ(0.10000000149011612, engine.nearPlane);
    EXPECT_EQ(2 * listed, engine.window.displayModes.size());
    // init creates no window; the handle stays null until a mode is set.
    EXPECT_EQ(nullptr, engine.window.handle);

    engine.setTitle("Quorv Test 1");
    EXPECT_STREQ("Quorv Test 1", engine.getTitle());
    // Before any mode is set, setDepthRange only stores the two planes.
    engine.setDepthRange(0.1f, 1000.0f);
    EXPECT_EQ(0.10000000149011612, engine.nearPlane);
    EXPECT_EQ(1000.0, engine.farPlane);
}

// The mode setters look for an exact 1366x768, 32 bpp entry at 60 Hz. A list empty of it, holding
// it only at 59 or 75 Hz, at another depth or at a neighbouring size, makes either setter return
// false.
TEST(EngineTest, ModeSetUpRefusesAnUnlistedModeAndPrintsNothing) {
    struct Case {
        const char* what;
        std::vector<DisplayMode> listed;
    };
    const Case cases[] = {
        {"empty list", {}},
        {"only at 59 Hz", {mode(1366, 768, 32, 59)}},
        {"only at 75 Hz", {mode(1366, 768, 32, 75)}},
        {"other depth", {mode(1366, 768, 16, 60)}},
        {"other size", {mode(1366, 767, 32, 60), mode(1280, 768, 32, 60)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Engine is made for each setter so nothing one call stores can make the other
        // pass.
        for (bool threeD : {false, true}) {
            Engine engine;
            engine.setDepthRange(0.1f, 1000.0f);
            for (const DisplayMode& listed : c.listed) engine.window.addDisplayMode(listed);
            testing::internal::CaptureStdout();
            bool accepted =
                threeD ? engine.setMode3D(1366, 768, 32) : engine.setMode2D(1366, 768, 32);
            // Only a successful set-up prints its "MODE IS A GO" line; a refusal prints nothing.
            EXPECT_EQ("", testing::internal::GetCapturedStdout());
            EXPECT_FALSE(accepted);
            EXPECT_EQ(nullptr, engine.window.handle);
            // On refusal the size and aspect stay at zero, which shows nothing was half applied.
            EXPECT_EQ(0.0f, engine.getWidth());
            EXPECT_EQ(0.0f, engine.getAspectRatio());
            EXPECT_FALSE(engine.is3D);
        }
    }
}

TEST(EngineTest, Mode3DAppliesTheFrustumTimesTheTranslation) {
    Engine& shared = sharedEngine();
    // The second engine's window create is refused, so its GL calls land on this shared context;
    // without it, the projection read back would belong to no context.
    ASSERT_NE(nullptr, shared.window.glContext);

    // A second engine on the same context: its window's create is refused, the projection is
    // still set up.
    Engine engine;
    engine.window.addDisplayMode(mode(1366, 768, 32, 60));
    engine.setDepthRange(0.1f, 1000.0f);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine.setMode3D(1366, 768, 32));
    EXPECT_EQ("3D MODE IS A GO\n", testing::internal::GetCapturedStdout());

    EXPECT_TRUE(engine.is3D);
    // 1366 / 768 = 1.7786458..., which the float holds as about 1.778646.
    EXPECT_FLOAT_EQ(1.778646f, engine.getAspectRatio());
    EXPECT_EQ(1366.0f, engine.getWidth());
    EXPECT_EQ(768.0f, engine.getHeight());
    // With a 60 degree field of view, top = 0.1 * tan(30°) = 0.0577350 and right = top * 1.778646
    // = 0.1026902. The frustum is symmetric, so left and bottom are the negatives.
    EXPECT_NEAR(-0.10269017, engine.frustumLeft, 1e-8);
    EXPECT_NEAR(0.10269017, engine.frustumRight, 1e-8);
    EXPECT_NEAR(-0.05773503, engine.frustumBottom, 1e-8);
    EXPECT_NEAR(0.05773503, engine.frustumTop, 1e-8);

    // The last argument is the z shift; -1 matches the translation-only matrix in the resize test
    // below.
    expectMatrix(
        frustumTimesTranslation(-0.10269017, 0.10269017, -0.05773503, 0.05773503, 0.1, 1000, -1),
        matrix(GL_PROJECTION_MATRIX));
    // The set-up ends with the modelview matrix current, so later drawing calls change modelview
    // and not the projection.
    EXPECT_EQ(GL_MODELVIEW, integer(GL_MATRIX_MODE));
}

// The stored aspect is the integer quotient width / height, while the frustum uses the real
// quotient. So 1366x768 and 640x480 both store 1, 768x1366 stores 0 and 1920x640 stores 3.
TEST(EngineTest, Mode2DKeepsTheIntegerAspectButBuildsTheSameFrustum) {
    sharedEngine();
    struct Case {
        int width, height;
        float aspect;
    };
    for (Case c : {Case{1366, 768, 1.0f}, Case{640, 480, 1.0f}, Case{768, 1366, 0.0f},
                   Case{1920, 640, 3.0f}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Engine engine;
        engine.window.addDisplayMode(mode(c.width, c.height, 32, 60));
        engine.setDepthRange(0.1f, 1000.0f);
        // is3D is preset to true, so the test shows that setMode2D clears it.
        engine.is3D = true;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(engine.setMode2D(c.width, c.height, 32));
        EXPECT_EQ("MODE IS A GO\n", testing::internal::GetCapturedStdout());
        EXPECT_FALSE(engine.is3D);
        EXPECT_EQ(c.aspect, engine.getAspectRatio());
        // 60 * pi / 360 is half of a 60 degree field of view, in radians.
        double top = engine.nearPlane * std::tan(60 * 3.14159265 / 360);
        double aspect = static_cast<double>(c.width) / c.height;
        EXPECT_DOUBLE_EQ(-top * aspect, engine.frustumLeft);
        expectMatrix(frustumTimesTranslation(-top * aspect, top * aspect, -top, top,
                                             engine.nearPlane, 1000, -1),
                     matrix(GL_PROJECTION_MATRIX));
    }
}

// Added modes are not checked, so any pair of sizes can reach the 2D quotient: the most
// negative width over -1, which has no 32-bit quotient, gives 2147483648.
TEST(EngineTest, Mode2DQuotientOfAnyAddedModeIsTheTruncatedQuotient) {
    sharedEngine();
    struct Case {
        int width, height;
        float aspect;
    };
    // Division truncates toward zero, so -1366 / 768 gives -1, not -2, and INT_MIN / 1 keeps its
    // value.
    for (Case c :
         {Case{INT_MIN, -1, 2147483648.0f}, Case{INT_MIN, 1, -2147483648.0f},
          Case{-1366, 768, -1.0f}, Case{INT_MAX, -1, -2147483647.0f}, Case{1366, 0, 0.0f}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Engine engine;
        // Negative sizes go into the list as their unsigned bit patterns, and setMode2D below,
        // given the signed values, still finds them and accepts.
        engine.window.addDisplayMode(mode(static_cast<std::uint32_t>(c.width),
                                          static_cast<std::uint32_t>(c.height), 32, 60));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(engine.setMode2D(c.width, c.height, 32));
        EXPECT_EQ("MODE IS A GO\n", testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.aspect, engine.getAspectRatio());
        EXPECT_FALSE(engine.is3D);
    }
}

// On an engine with no mode, the first resize stores the size and aspect but leaves only the z
// translation in the projection. The second resize builds the frustum from its own 1280x720
// aspect.
TEST(EngineTest, ResizeInstallsThePerspectiveOnlyOnceASizeIsKnown) {
    sharedEngine();
    Engine engine;
    engine.setDepthRange(0.1f, 1000.0f);

    engine.resize(800, 600);
    EXPECT_FLOAT_EQ(800.0f / 600.0f, engine.getAspectRatio());
    EXPECT_EQ(800.0f, engine.getWidth());
    EXPECT_EQ(600.0f, engine.getHeight());
    // OpenGL matrices are column-major, so element 14 is the z translation of -1.
    Matrix translationOnly{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1};
    expectMatrix(translationOnly, matrix(GL_PROJECTION_MATRIX));
    EXPECT_EQ(GL_MODELVIEW, integer(GL_MATRIX_MODE));

    engine.resize(1280, 720);
    double top = engine.nearPlane * std::tan(60 * 3.14159265 / 360);
    // The aspect is divided in float and then widened, as the engine's float aspect would be; that
    // is why the left edge needs a tolerance.
    double aspect = 1280.0f / 720.0f;
    EXPECT_DOUBLE_EQ(top, engine.frustumTop);
    EXPECT_NEAR(-top * aspect, engine.frustumLeft, 1e-12);
    expectMatrix(
        frustumTimesTranslation(-top * aspect, top * aspect, -top, top, engine.nearPlane, 1000, -1),
        matrix(GL_PROJECTION_MATRIX));
    EXPECT_EQ(1280.0f, engine.getWidth());
}

// resize rebuilds the projection for 800x600 but leaves the window's outer size as it was. The
// final resize puts the shared engine back to 1366x768 so later tests see its usual aspect.
TEST(EngineTest, ResizeAfterAModeTakesTheNewAspectAndLeavesTheWindow) {
    Engine& engine = sharedEngine();
    RECT before{};
    ASSERT_TRUE(GetWindowRect(engine.window.handle, &before));
    engine.resize(800, 600);
    double top = engine.nearPlane * std::tan(60 * 3.14159265 / 360);
    EXPECT_NEAR(-top * 800.0 / 600.0, engine.frustumLeft, 1e-7);
    expectMatrix(frustumTimesTranslation(engine.frustumLeft, engine.frustumRight, -top, top,
                                         engine.nearPlane, 1000, -1),
                 matrix(GL_PROJECTION_MATRIX));
    EXPECT_EQ(800.0f, engine.getWidth());
    RECT after{};
    ASSERT_TRUE(GetWindowRect(engine.window.handle, &after));
    EXPECT_EQ(before.right - before.left, after.right - after.left);
    EXPECT_EQ(before.bottom - before.top, after.bottom - after.top);
    engine.resize(1366, 768);
}

// Before a mode is set, setFieldOfView changes neither the current matrix nor frustumTop. After
// one, it multiplies the frustum, with no z shift, into whichever matrix is current and leaves the
// projection alone.
TEST(EngineTest, FieldOfViewActsOnlyOnceAModeIsSetAndOnTheCurrentMatrix) {
    sharedEngine();
    Engine engine;
    engine.setDepthRange(0.1f, 1000.0f);
    // Making modelview current and resetting it to identity lets the call's effect be read on its
    // own.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    engine.setFieldOfView(90, 2);
    Matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectMatrix(identity, matrix(GL_MODELVIEW_MATRIX));
    EXPECT_EQ(0.0, engine.frustumTop);

    engine.window.addDisplayMode(mode(1366, 768, 32, 60));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine.setMode3D(1366, 768, 32));
    testing::internal::GetCapturedStdout();
    // The projection is saved here so it can be shown to be unchanged after setFieldOfView.
    Matrix projection = matrix(GL_PROJECTION_MATRIX);
    glLoadIdentity();
    engine.setFieldOfView(90, 2);
    // For 90 degrees, top = 0.1 * tan(45°) = 0.1, and the aspect argument of 2 puts left at -0.2.
    double top = engine.nearPlane * std::tan(90 * 3.14159265 / 360);
    EXPECT_DOUBLE_EQ(top, engine.frustumTop);
    EXPECT_DOUBLE_EQ(-2 * top, engine.frustumLeft);
    expectMatrix(frustumTimesTranslation(-2 * top, 2 * top, -top, top, engine.nearPlane, 1000, 0),
                 matrix(GL_MODELVIEW_MATRIX));
    expectMatrix(projection, matrix(GL_PROJECTION_MATRIX));
    // Modelview is reset so later tests start from identity.
    glLoadIdentity();
}

// setDepthRange after a mode only stores the planes; the projection keeps the old ones until the
// next perspective is built. The last call restores the shared planes.
TEST(EngineTest, DepthRangeAfterAModeWaitsForTheNextPerspective) {
    Engine& engine = sharedEngine();
    Matrix before = matrix(GL_PROJECTION_MATRIX);
    engine.setDepthRange(1.0f, 50.0f);
    EXPECT_EQ(1.0, engine.nearPlane);
    EXPECT_EQ(50.0, engine.farPlane);
    expectMatrix(before, matrix(GL_PROJECTION_MATRIX));
    engine.setDepthRange(0.1f, 1000.0f);
}

TEST(EngineTest, BeginVirtual2DScalesToTheVirtualResolution) {
    Engine& engine = sharedEngine();
    // Both paths are checked: the orthographic one and the frustum one.
    for (bool perspective : {false, true}) {
        SCOPED_TRACE(perspective ? "frustum" : "ortho");
        // A red clear colour is set here, so the later read can show that beginVirtual2D replaces
        // it.
        engine.setClearColour(255, 0, 0, 255);
        GLint projectionDepth = integer(GL_PROJECTION_STACK_DEPTH);
        GLint modelviewDepth = integer(GL_MODELVIEW_STACK_DEPTH);
        engine.beginVirtual2D(1366.7f, 768.2f, perspective);

        Matrix scale = matrix(GL_MODELVIEW_MATRIX);
        // 2.134375 is 1366/640 and 1.6 is 768/480, so the fractions of 1366.7 and 768.2 play no
        // part in the scale.
        EXPECT_FLOAT_EQ(2.134375f, scale[0]);
        EXPECT_FLOAT_EQ(1.6f, scale[5]);
        EXPECT_FLOAT_EQ(1.0f, scale[10]);
        // One projection push and two modelview pushes are expected; the pops at the end of the
        // loop must match these counts.
        EXPECT_EQ(projectionDepth + 1, integer(GL_PROJECTION_STACK_DEPTH));
        EXPECT_EQ(modelviewDepth + 2, integer(GL_MODELVIEW_STACK_DEPTH));

        // y grows downwards: bottom 1, top -1.
        float a = engine.getAspectRatio();
        Matrix projection = matrix(GL_PROJECTION_MATRIX);
        if (perspective) {
            expectMatrix(
                frustumTimesTranslation(-a, a, 1, -1, engine.nearPlane, engine.farPlane, 0),
                projection);
        } else {
            // In column-major order, x is scaled by 1/a, y by -1 so it grows downwards, and z by
            // -1.
            Matrix ortho{1 / a, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
            expectMatrix(ortho, projection);
        }
        // The clear colour is replaced by opaque black, and both buffers are cleared.
        GLfloat clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        EXPECT_EQ(0.0f, clear[0]);
        EXPECT_EQ(1.0f, clear[3]);

        // These pops, one projection and two modelview, undo the pushes so the next iteration and
        // later tests find the stacks as before.
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glPopMatrix();
    }
}

// This declaration lets expectDepths, above it, call depthsRead, which is defined below.
std::vector<float> depthsRead();

// The depth buffer read back at three points of the viewport, each compared with the value to
// the depth buffer's own precision.
void expectDepths(float expected, const char* what) {
    std::vector<float> depths = depthsRead();
    for (float depth : depths) EXPECT_NEAR(expected, depth, 1e-3) << what;
}

std::vector<float> depthsRead() {
    // glFinish makes the readback see every clear issued before it.
    glFinish();
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    std::vector<float> depths;
    // The three points are the origin, the last pixel of the viewport and its centre, all taken
    // from the viewport's size.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{viewport[2] - 1, viewport[3] - 1},
                        std::pair{viewport[2] / 2, viewport[3] / 2}}) {
        // The value is preset to -1, outside the depth range, so a read that writes nothing fails
        // the check.
        float depth = -1;
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        depths.push_back(depth);
    }
    return depths;
}

TEST(EngineTest, ClearScreenKeepsTheDepthBufferAndBeginVirtual2DClearsIt) {
    Engine& engine = sharedEngine();
    // With depth writes on and scissoring off, glClear reaches the whole depth buffer. The back
    // buffer is the one the double-buffered context draws to.
    glDepthMask(GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    glReadBuffer(GL_BACK);
    // 0.25 is a value that neither clear under test would leave behind.
    glClearDepth(0.25);
    glClear(GL_DEPTH_BUFFER_BIT);
    expectDepths(0.25f, "after the depth clear");

    // A depth clear now would write 1.
    glClearDepth(1.0);
    // If clearScreen cleared depth, the clear depth of 1.0 would show in place of 0.25.
    engine.clearScreen();
    expectDepths(0.25f, "clearScreen clears the colour buffer only");

    engine.beginVirtual2D(640, 480, false);
    expectDepths(1.0f, "beginVirtual2D clears the depth buffer too");
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopMatrix();
    // None of the calls above, including the pushes and pops, may leave a GL error behind.
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
}

TEST(WindowTest, TheEnginesContextHasTheFormatItAskedFor) {
    Engine& engine = sharedEngine();
    // The request: drawn to a window, OpenGL, double-buffered, RGBA, 24 colour bits, a 16-bit
    // depth buffer, and nothing else.
    PIXELFORMATDESCRIPTOR asked{};
    // requestedPixelFormat returns the descriptor the window asked for, which is not necessarily
    // the format it got.
    ASSERT_TRUE(screen::requestedPixelFormat(engine.window.handle, asked));
    // memcmp covers the whole struct, so every field not set below, reserved ones included, must
    // be zero as the {} initialisation leaves them.
    PIXELFORMATDESCRIPTOR expected{};
    expected.nSize = 40;
    expected.nVersion = 1;
    expected.dwFlags = 0x25;
    expected.iPixelType = PFD_TYPE_RGBA;
    expected.cColorBits = 24;
    expected.cDepthBits = 16;
    expected.iLayerType = PFD_MAIN_PLANE;
    EXPECT_EQ(0, std::memcmp(&expected, &asked, sizeof asked))
        << "flags " << asked.dwFlags << ", colour bits " << int(asked.cColorBits) << ", depth bits "
        << int(asked.cDepthBits);

    // As the frame-buffer configuration says, and as OpenGL itself reports it.
    screen::PixelFormat format;
    ASSERT_TRUE(screen::currentPixelFormat(format));
    // The actual format may have more depth bits than requested, but the colour bits must add up
    // to exactly 24.
    EXPECT_GE(format.depthBits, 16);
    EXPECT_TRUE(format.doubleBuffered);
    EXPECT_EQ(24, format.redBits + format.greenBits + format.blueBits);
    EXPECT_GE(integer(GL_DEPTH_BITS), 16);
    GLboolean doubleBuffered = GL_FALSE;
    glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
    EXPECT_EQ(GL_TRUE, doubleBuffered);
}

TEST(WindowTest, TheClassBrushIsBlackAndTheWindowShowsItBeforeAnyDrawing) {
    // This is read before sharedEngine(), which would make the window, so it tells whether this
    // test is the one creating it.
    bool first = !test::sharedEngineMade();
    Engine& engine = sharedEngine();
    EXPECT_EQ(GetStockObject(BLACK_BRUSH), engine.window.windowClass.hbrBackground);
    if (!first) GTEST_SKIP() << "the window has drawn already; its first pixels are gone";
    ASSERT_TRUE(screen::waitUntilViewable(engine.window.handle));
    screen::Screenshot shot;
    ASSERT_TRUE(screen::screenshotOfWindow(screen::nativeId(engine.window.handle), shot));
    long lit = 0;
    // Each nonzero byte counts, so any lit channel anywhere fails the black check.
    for (std::size_t i = 0; i < shot.rgb.size(); ++i) lit += shot.rgb[i] != 0 ? 1 : 0;
    EXPECT_EQ(0, lit) << "of " << shot.width << "x" << shot.height;
}

TEST(EngineTest, ClearColourReachesTheBackBuffer) {
    Engine& engine = sharedEngine();
    struct Case {
        int red, green, blue, alpha;
        float cleared;  // the red channel's clear value
        unsigned char pixel[3];
    };
    // 255 clears to 0.9996, not 1, yet still reads back as 255 in the 8-bit pixel. Out-of-range
    // inputs end at 1 and 0.
    const Case cases[] = {
        {255, 255, 255, 255, 0.9996f, {255, 255, 255}},
        {0, 0, 0, 0, 0.0f, {0, 0, 0}},
        {128, 64, 32, 0, 0.50176f, {128, 64, 32}},
        {300, -20, 10, 0, 1.0f, {255, 0, 10}},  // OpenGL clamps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.red) + "," + std::to_string(c.green));
        engine.setClearColour(c.red, c.green, c.blue, c.alpha);
        GLfloat clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        EXPECT_FLOAT_EQ(c.cleared, clear[0]);
        engine.clearScreen();
        glReadBuffer(GL_BACK);
        glFinish();
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{viewport[2] - 1, viewport[3] - 1},
                            std::pair{viewport[2] / 2, viewport[3] / 2}}) {
            // The bytes are preset to nonzero values so an unwritten read cannot pass as black.
            unsigned char rgba[4] = {1, 2, 3, 4};
            glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            EXPECT_EQ(c.pixel[0], rgba[0]);
            EXPECT_EQ(c.pixel[1], rgba[1]);
            EXPECT_EQ(c.pixel[2], rgba[2]);
        }
        // flip swaps the buffers, so each case clears the back buffer afresh before reading it.
        engine.flip();
    }
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
}

TEST(WindowTest, WindowIsTheOuterSizeWithTheCaptionAndClass) {
    Engine& engine = sharedEngine();
    HWND handle = engine.window.handle;
    ASSERT_NE(nullptr, handle);
    // The stored width and height are the outer window size, frame included.
    EXPECT_EQ(1366, engine.window.getWindowWidth());
    EXPECT_EQ(768, engine.window.getWindowHeight());
    EXPECT_EQ(1366, engine.window.getWidth());

    RECT outer{};
    ASSERT_TRUE(GetWindowRect(handle, &outer));
    EXPECT_EQ(1366, outer.right - outer.left);
    EXPECT_EQ(768, outer.bottom - outer.top);

    // The client area, as the X server has it, is the outer size less the frame that
    // AdjustWindowRect adds back.
    screen::Area client;
    ASSERT_TRUE(screen::clientArea(handle, client));
    // The client rectangle is grown by the frame of an overlapped window and compared with the
    // outer rectangle; a match shows the frame accounts for the whole difference.
    RECT adjusted{client.x, client.y, client.x + client.width, client.y + client.height};
    ASSERT_TRUE(AdjustWindowRect(&adjusted, WS_OVERLAPPEDWINDOW, FALSE));
    EXPECT_EQ(outer.left, adjusted.left);
    EXPECT_EQ(outer.top, adjusted.top);
    EXPECT_EQ(outer.right, adjusted.right);
    EXPECT_EQ(outer.bottom, adjusted.bottom);
    EXPECT_LT(client.width, 1366);
    EXPECT_LT(client.height, 768);

    // The context's first viewport is that client area.
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The context's first viewport is the client size, not the stored outer size.
    EXPECT_EQ(client.width, viewport[2]);
    EXPECT_EQ(client.height, viewport[3]);

    EXPECT_EQ(screen::screenArea().width, engine.window.getDesktopWidth());
    EXPECT_EQ(screen::screenArea().height, engine.window.getDesktopHeight());

    EXPECT_EQ("Quorv Test 1", screen::windowName(handle));
    EXPECT_EQ("Quorv Test 1", screen::netWindowName(handle));
    std::string instanceName, className;
    ASSERT_TRUE(screen::windowClass(handle, instanceName, className));
    EXPECT_EQ("Quorv", className);
    EXPECT_TRUE(screen::waitUntilViewable(handle));

    // The engine's title is not the window's caption.
    engine.setTitle("Renamed");
    // setTitle changes only the engine's stored title, so the caption keeps the name it was
    // created with.
    EXPECT_EQ("Quorv Test 1", screen::windowName(handle));
}

TEST(WindowTest, SecondCreateIsRefusedAndKeepsTheFirstWindow) {
    Engine& engine = sharedEngine();
    Window& window = engine.window;
    HWND handle = window.handle;
    HGLRC context = window.glContext;
    // The refused create still stores 800x600 in width and height; the end of the test puts
    // 1366x768 back.
    EXPECT_FALSE(window.create(800, 600));
    EXPECT_EQ(800, window.width);
    EXPECT_EQ(600, window.height);
    EXPECT_EQ(handle, window.handle);
    EXPECT_EQ(context, window.glContext);
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(handle, &outer));
    EXPECT_EQ(1366, outer.right - outer.left);
    // The first window's context is still current.
    glClearColor(0, 0, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char rgba[4] = {};
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    EXPECT_EQ(255, rgba[2]);
    // These values are restored so later tests see the size create gave.
    window.width = 1366;
    window.height = 768;

    // The class stays registered under its name, whatever the case.
    WNDCLASSEXA again = window.windowClass;
    again.lpszClassName = "QUORV";
    // Win32 compares class names without regard to case, so registering "QUORV" fails and returns
    // 0.
    EXPECT_EQ(0, RegisterClassExA(&again));
}

TEST(WindowTest, GettersFollowTheFullscreenFlag) {
    Window window;
    window.width = 800;
    window.height = 600;
    window.desktopWidth = 1920;
    window.desktopHeight = 1080;
    // When fullscreen is set, getWidth and getHeight switch to the desktop size, while
    // getWindowWidth keeps the stored window size.
    EXPECT_FALSE(window.isFullscreen());
    EXPECT_EQ(800, window.getWidth());
    EXPECT_EQ(600, window.getHeight());
    window.fullscreen = true;
    EXPECT_TRUE(window.isFullscreen());
    EXPECT_EQ(1920, window.getWidth());
    EXPECT_EQ(1080, window.getHeight());
    EXPECT_EQ(800, window.getWindowWidth());
    EXPECT_EQ(1920, window.getDesktopWidth());
}

TEST(WindowTest, PumpRetrievesNothingWhenNothingWaits) {
    Engine& engine = sharedEngine();
    // Work off what the window system has sent so far; none of it is a quit.
    for (int i = 0; i < 1000; ++i) {
        // The field is reset, so a WM_NULL left after the call means nothing was retrieved.
        engine.window.message.message = WM_NULL;
        ASSERT_FALSE(engine.pumpMessages());
        if (engine.window.message.message == WM_NULL) break;
    }
    engine.window.message.message = WM_NULL;
    EXPECT_FALSE(engine.pumpMessages());
    // With nothing queued, pumpMessages returns false and leaves the message field untouched.
    EXPECT_EQ(static_cast<UINT>(WM_NULL), engine.window.message.message);
}

}  // namespace
}  // namespace quorv
