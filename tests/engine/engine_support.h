// What the engine and window tests share: the one window of the process, and OpenGL
// read-back.
#pragma once

#include <GL/gl.h>

#include <array>

#include "engine/engine.h"

namespace quorv::test {

// The window class registers once per process, so a process has one window: made on first
// use by a 3D mode set-up at 1366 by 768 with the planes 0.1 and 1000, as the test program
// makes it. Later mode set-ups on any engine find the class taken and work on this window's
// context, which stays current.
inline bool& sharedEngineMadeFlag() {
    static bool made = false;
    return made;
}
// Whether sharedEngine() has made the window already in this process.
inline bool sharedEngineMade() {
    return sharedEngineMadeFlag();
}

inline Engine& sharedEngine() {
    static Engine engine = [] {
        sharedEngineMadeFlag() = true;
        Engine made;
        made.window.setup(GetModuleHandleA(nullptr), SW_SHOWDEFAULT, "Quorv Test 1");
        made.window.addDisplayMode(DisplayMode{0, 1366, 768, 32, 60, 0, 0, 0});
        made.setVirtualResolution(640, 480);
        made.setDepthRange(0.1f, 1000.0f);
        made.setMode3D(1366, 768, 32);
        return made;
    }();
    return engine;
}

using Matrix = std::array<float, 16>;  // column-major, as OpenGL keeps it

inline Matrix matrix(GLenum which) {
    Matrix m{};
    glGetFloatv(which, m.data());
    return m;
}

inline GLint integer(GLenum which) {
    GLint value = 0;
    glGetIntegerv(which, &value);
    return value;
}

// glFrustum(left, right, bottom, top, near, far) times a translation by z along z.
inline Matrix frustumTimesTranslation(double left, double right, double bottom, double top,
                                      double nearPlane, double farPlane, double z) {
    Matrix m{};
    m[0] = static_cast<float>(2 * nearPlane / (right - left));
    m[5] = static_cast<float>(2 * nearPlane / (top - bottom));
    double a = (right + left) / (right - left);
    double b = (top + bottom) / (top - bottom);
    double c = -(farPlane + nearPlane) / (farPlane - nearPlane);
    double d = -2 * farPlane * nearPlane / (farPlane - nearPlane);
    m[8] = static_cast<float>(a);
    m[9] = static_cast<float>(b);
    m[10] = static_cast<float>(c);
    m[11] = -1;
    m[12] = static_cast<float>(a * z);
    m[13] = static_cast<float>(b * z);
    m[14] = static_cast<float>(c * z + d);
    m[15] = static_cast<float>(-z);
    return m;
}

}  // namespace quorv::test
