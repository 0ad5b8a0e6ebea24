/*
 * Holds every handle and size that window.cpp and window_display.cpp share: the Win32 instance,
 * class, window, device context and GL context, the last peeked message, the known display modes
 * and the fullscreen flag. Methods in both files read and change these fields directly. create
 * fills the handles and sizes that the display methods later use.
 */
#pragma once

#include <string>
#include <vector>

#include "engine/display_mode.h"
#include "platform/win32.h"

namespace quorv {

// The application's one window and its OpenGL context.
struct Window {
    // Filled by enumerateDisplayModes and addDisplayMode; searched by hasDisplayMode.
    std::vector<DisplayMode> displayModes;
    HINSTANCE instance = nullptr;
    int showCommand = 0;
    std::string title;
    WNDCLASSEXA windowClass{};
    HWND handle = nullptr;
    HDC deviceContext = nullptr;
    HGLRC glContext = nullptr;
    // Last message taken by processMessage; shutdown returns its wParam.
    MSG message{};
    // Set by enterFullscreen, cleared by enterWindowed; read by applyDisplayMode and by getWidth
    // and getHeight.
    bool fullscreen = false;
    // Outer size given to create, frame and caption included.
    int width = 0;
    int height = 0;
    // Desktop size read once in create; enterFullscreen sizes the window and viewport to it.
    int desktopWidth = 0;
    int desktopHeight = 0;

    // Window and OpenGL context (window.cpp).
    void setup(HINSTANCE instance, int showCommand, const std::string& title);
    bool create(int width, int height);
    // True only when WM_QUIT was taken; false both for an empty queue and for a dispatched
    // message.
    bool processMessage();
    void swapBuffers();
    void destroy();
    int shutdown();
    bool isFullscreen() const;
    int getWindowWidth() const;
    int getWindowHeight() const;
    int getWidth() const;
    int getHeight() const;
    int getDesktopWidth() const;
    int getDesktopHeight() const;

    // Display modes, window styles, cursor and message box (window_display.cpp).
    void enumerateDisplayModes();
    bool hasDisplayMode(int width, int height, int bitsPerPixel, int frequency) const;
    void addDisplayMode(DisplayMode mode);
    bool applyDisplayMode(int width, int height, int bitsPerPixel);
    void restoreDisplayMode();
    void enterFullscreen();
    void enterWindowed(int width, int height, bool resizable);
    void hideCursor(bool hide);
    void setCursorPosition(int x, int y);
    void showMessage(const std::string& caption, const std::string& text);
};

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void createGLContext(HWND window, HDC& deviceContext, HGLRC& glContext);
void destroyGLContext(HWND window, HDC deviceContext, HGLRC glContext);

}  // namespace quorv
