/*
 * Creates the application's Win32 window with an OpenGL context, pumps its messages and tears both
 * down. setup must run before create, which reads the stored instance, show command and title. The
 * caller then calls processMessage repeatedly, and it reports true once a WM_QUIT is pulled.
 * windowProc posts that quit on close or Escape. shutdown then releases the context and the window
 * and returns the quit message's code.
 */
#include "engine/window.h"

namespace quorv {

void Window::setup(HINSTANCE instance, int showCommand, const std::string& title) {
    this->instance = instance;
    this->showCommand = showCommand;
    this->title = title;
}

bool Window::create(int width, int height) {
    windowClass.cbSize = sizeof(WNDCLASSEXA);
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = windowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = "Quorv";
    windowClass.hIconSm = LoadIconA(nullptr, IDI_APPLICATION);

    this->width = width;
    this->height = height;
    // Registration with an already registered class name fails, so a second create in one process
    // returns false here.
    if (RegisterClassExA(&windowClass) == 0) return false;

    // The size is the outer size, frame and caption included.
    handle = CreateWindowExA(0, "Quorv", title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, width, height, nullptr, nullptr, instance, nullptr);
    if (handle == nullptr) return false;
    ShowWindow(handle, showCommand);

    // The desktop window's rectangle starts at 0,0, so its right and bottom edges are kept as the
    // desktop size.
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    desktopWidth = desktop.right;
    desktopHeight = desktop.bottom;

    // Both handles come back through references; success is judged by the rendering context alone.
    createGLContext(handle, deviceContext, glContext);
    return glContext != nullptr;
}

bool Window::processMessage() {
    // PeekMessage does not wait: an empty queue gives false at once, and each call handles at most
    // one message.
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return false;
    // WM_QUIT is not dispatched; it stays in message so shutdown can return its wParam.
    if (message.message == WM_QUIT) return true;
    TranslateMessage(&message);
    DispatchMessageA(&message);
    return false;
}

void Window::swapBuffers() {
    SwapBuffers(deviceContext);
}

void Window::destroy() {
    // The context is made non-current and deleted before the window that owns its device context
    // goes away.
    destroyGLContext(handle, deviceContext, glContext);
    DestroyWindow(handle);
}

int Window::shutdown() {
    destroy();
    // After PostQuitMessage(0) from windowProc this is 0; without a quit it is whatever the last
    // peeked message carried.
    return static_cast<int>(message.wParam);
}

bool Window::isFullscreen() const {
    return fullscreen;
}
int Window::getWindowWidth() const {
    return width;
}
int Window::getWindowHeight() const {
    return height;
}
int Window::getWidth() const {
    // Fullscreen reports the desktop: a 1280-wide window on a 1920-wide desktop gives 1920.
    return fullscreen ? desktopWidth : width;
}
int Window::getHeight() const {
    return fullscreen ? desktopHeight : height;
}
int Window::getDesktopWidth() const {
    return desktopWidth;
}
int Window::getDesktopHeight() const {
    return desktopHeight;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Close is not passed to DefWindowProcA, so the window is not destroyed here; the loop
        // sees WM_QUIT and shutdown destroys it.
        case WM_CLOSE:
            PostQuitMessage(0);
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) PostQuitMessage(0);
            return 0;
        case WM_DESTROY:
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Requests a double-buffered RGBA format with 24 colour and 16 depth bits. ChoosePixelFormat
// returns the nearest format the driver offers. The new context is made current on the calling
// thread.
void createGLContext(HWND window, HDC& deviceContext, HGLRC& glContext) {
    deviceContext = GetDC(window);

    PIXELFORMATDESCRIPTOR descriptor{};
    descriptor.nSize = sizeof(PIXELFORMATDESCRIPTOR);
    descriptor.nVersion = 1;
    descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    descriptor.iPixelType = PFD_TYPE_RGBA;
    descriptor.cColorBits = 24;
    descriptor.cDepthBits = 16;
    descriptor.iLayerType = PFD_MAIN_PLANE;

    int format = ChoosePixelFormat(deviceContext, &descriptor);
    SetPixelFormat(deviceContext, format, &descriptor);

    glContext = wglCreateContext(deviceContext);
    wglMakeCurrent(deviceContext, glContext);
}

void destroyGLContext(HWND window, HDC deviceContext, HGLRC glContext) {
    // The context is unbound before deletion so no thread keeps it current.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(glContext);
    ReleaseDC(window, deviceContext);
}

}  // namespace quorv
