#include "engine/engine.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdint>
#include <iostream>

namespace quorv {
namespace {

enum class Mode { flat, perspective };

// The 2D and 3D set-ups differ only in their message, the aspect ratio they keep and the flag.
bool setMode(Engine& engine, int width, int height, int bitsPerPixel, Mode mode) {
    if (!engine.window.hasDisplayMode(width, height, bitsPerPixel, 60)) return false;
    std::cout << (mode == Mode::perspective ? "3D MODE IS A GO" : "MODE IS A GO") << std::endl;
    engine.window.create(width, height);
    engine.screenWidth = static_cast<float>(width);
    engine.screenHeight = static_cast<float>(height);
    // A zero height, which only an added mode can have, keeps an aspect ratio of 0. The 2D
    // quotient is taken in 64 bits: the most negative width over a height of -1 has no 32-bit
    // quotient (the division traps), and gives 2147483648 there.
    if (height == 0) {
        engine.aspectRatio = 0;
    } else if (mode == Mode::perspective) {
        engine.aspectRatio = static_cast<float>(width) / static_cast<float>(height);
    } else {
        engine.aspectRatio = static_cast<float>(std::int64_t{width} / std::int64_t{height});
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (engine.screenWidth != 0 && engine.screenHeight != 0) {
        engine.setPerspective(60, static_cast<double>(width) / static_cast<double>(height));
    }
    // Every vertex moves one unit away from the viewer before the perspective applies.
    glTranslatef(0, 0, -1);
    glMatrixMode(GL_MODELVIEW);
    engine.is3D = mode == Mode::perspective;
    return true;
}

}  // namespace

void Engine::init() {
    title = "Untitled";
    nearPlane = 0.1f;
    farPlane = 100.0f;
    window.enumerateDisplayModes();
}

const char* Engine::getTitle() const {
    return title.c_str();
}

void Engine::setTitle(const std::string& title) {
    this->title = title;
}

void Engine::setVirtualResolution(int width, int height) {
    virtualWidth = width;
    virtualHeight = height;
}

void Engine::setDepthRange(float nearPlane, float farPlane) {
    this->nearPlane = nearPlane;
    this->farPlane = farPlane;
}

// The frustum multiplies whatever matrix is current.
void Engine::setPerspective(double fieldOfView, double aspect) {
    // Half the field of view, in radians, with the engine's own value of pi.
    double top = nearPlane * std::tan(fieldOfView * 3.14159265 / 360);
    double bottom = -top;
    double left = -top * aspect;
    double right = top * aspect;
    frustumTop = top;
    frustumBottom = bottom;
    frustumLeft = left;
    frustumRight = right;
    glFrustum(left, right, bottom, top, nearPlane, farPlane);
}

void Engine::setFieldOfView(double fieldOfView, double aspect) {
    if (screenWidth != 0 && screenHeight != 0) setPerspective(fieldOfView, aspect);
}

bool Engine::setMode2D(int width, int height, int bitsPerPixel) {
    return setMode(*this, width, height, bitsPerPixel, Mode::flat);
}

bool Engine::setMode3D(int width, int height, int bitsPerPixel) {
    return setMode(*this, width, height, bitsPerPixel, Mode::perspective);
}

void Engine::resize(float width, float height) {
    aspectRatio = height == 0 ? 0 : width / height;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The size held before this call decides, so a first resize installs no perspective.
    if (screenWidth != 0 && screenHeight != 0) setPerspective(60, aspectRatio);
    glTranslatef(0, 0, -1);
    glMatrixMode(GL_MODELVIEW);
    screenWidth = width;
    screenHeight = height;
}

void Engine::beginVirtual2D(float width, float height, bool perspective) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Bottom 1 and top -1: y grows downwards.
    if (perspective) {
        glFrustum(-aspectRatio, aspectRatio, 1, -1, nearPlane, farPlane);
    } else {
        glOrtho(-aspectRatio, aspectRatio, 1, -1, -1, 1);
    }
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The fractions of the size are dropped before the division.
    glScalef(std::trunc(width) / static_cast<float>(virtualWidth),
             std::trunc(height) / static_cast<float>(virtualHeight), 1);
}

void Engine::setClearColour(int red, int green, int blue, int alpha) {
    constexpr float step = 0.00392f;
    glClearColor(red * step, green * step, blue * step, alpha * step);
}

void Engine::clearScreen() {
    glClear(GL_COLOR_BUFFER_BIT);
}

void Engine::flip() {
    window.swapBuffers();
}

bool Engine::pumpMessages() {
    return window.processMessage();
}

void Engine::closeWindow() {
    window.destroy();
}

float Engine::getWidth() const {
    return screenWidth;
}
float Engine::getHeight() const {
    return screenHeight;
}
float Engine::getAspectRatio() const {
    return aspectRatio;
}

}  // namespace quorv
