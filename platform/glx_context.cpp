// Device contexts, pixel formats and rendering contexts over GLX. A window's device context is
// its own (every window behaves as a CS_OWNDC window), and pixel-format numbers are positions,
// counted from 1, in the screen's list of GLX frame-buffer configurations.
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/x11_internal.h"
#include "platform/x11_windows.h"

namespace quorv::platform {
namespace {

// Maps each device-context handle given out to its window. GetDC adds entries, forgetDeviceContext
// removes a window's entries, and the WINAPI functions below read it under stateMutex(). It is a
// function-local static, built on first use.
std::map<HDC, HWND>& deviceContexts() {
    static std::map<HDC, HWND> table;
    return table;
}

// A GLX context and the pixel format it was created for. wglMakeCurrent binds it only to a window
// whose pixel format is the same number.
struct RenderingContext {
    GLXContext context;
    int pixelFormat;
};

std::map<HGLRC, RenderingContext>& renderingContexts() {
    static std::map<HGLRC, RenderingContext> table;
    return table;
}

// Handles are counters stepped by 4, so the first device context is 0x50000 and the next is
// 0x50004. This file only uses them as map keys and never dereferences them.
std::uintptr_t nextDeviceContext = 0x50000;
std::uintptr_t nextRenderingContext = 0x60000;
// Per thread, because GLX makes a context current on the calling thread. wglDeleteContext compares
// against the calling thread's value only.
thread_local HGLRC currentContext = nullptr;

// With stateMutex() held.
WindowRecord* windowOf(HDC deviceContext) {
    // Gives null both for a handle never handed out and for one whose window findWindow no longer
    // knows.
    auto found = deviceContexts().find(deviceContext);
    return found == deviceContexts().end() ? nullptr : findWindow(found->second);
}

// The screen's configurations; pixel format n is entry n - 1.
std::vector<GLXFBConfig> allConfigs(Display* connection) {
    int count = 0;
    // Queried afresh on every call. The numbering relies on glXGetFBConfigs returning the
    // configurations in the same order each time.
    GLXFBConfig* configs = glXGetFBConfigs(connection, DefaultScreen(connection), &count);
    std::vector<GLXFBConfig> list;
    if (configs != nullptr) {
        // A negative count is clamped to zero, so assign gets an empty range.
        list.assign(configs, configs + std::max(0, count));
        XFree(configs);
    }
    return list;
}

GLXFBConfig configOf(Display* connection, int pixelFormat) {
    std::vector<GLXFBConfig> configs = allConfigs(connection);
    // With 40 configurations, format 1 is configs[0] and format 40 is configs[39]. Formats 0 and
    // 41 give null.
    if (pixelFormat < 1 || static_cast<std::size_t>(pixelFormat) > configs.size()) return nullptr;
    return configs[static_cast<std::size_t>(pixelFormat) - 1];
}

int attribute(Display* connection, GLXFBConfig config, int name) {
    int value = 0;
    // Starts at 0, so callers see 0 when the query does not set it. That fails the visual-ID and
    // window-bit checks.
    glXGetFBConfigAttrib(connection, config, name, &value);
    return value;
}

// Bits per channel for a colour depth that counts red, green and blue together.
int channelBits(int colourBits) {
    // cColorBits 24 gives 8 per channel and 16 gives 5. A value of 32 gives 10, capped to 8. These
    // are minimum sizes for glXChooseFBConfig.
    return std::min(8, colourBits / 3);
}

}  // namespace

void forgetDeviceContext(HWND window) {
    // erase returns the following iterator, so the loop steps on only when nothing was erased.
    // This removes every entry owned by the window.
    for (auto it = deviceContexts().begin(); it != deviceContexts().end();) {
        it = it->second == window ? deviceContexts().erase(it) : std::next(it);
    }
}

}  // namespace quorv::platform

using namespace quorv::platform;

// There is no screen device context here, so a null window gets none.
HDC WINAPI GetDC(HWND window) {
    std::lock_guard<std::mutex> lock(stateMutex());
    if (findWindow(window) == nullptr) return nullptr;
    // Reuses the window's existing handle, so repeated GetDC calls on one window return the same
    // value. It is a linear scan of all device contexts.
    for (const auto& [deviceContext, owner] : deviceContexts()) {
        if (owner == window) return deviceContext;
    }
    HDC deviceContext = reinterpret_cast<HDC>(nextDeviceContext);
    nextDeviceContext += 4;
    deviceContexts()[deviceContext] = window;
    return deviceContext;
}

// A window's own device context stays with the window; releasing it only checks that it is
// the window's.
int WINAPI ReleaseDC(HWND window, HDC deviceContext) {
    std::lock_guard<std::mutex> lock(stateMutex());
    auto found = deviceContexts().find(deviceContext);
    // Gives 1 only when the handle exists and belongs to that window. Nothing is erased, and the
    // handle keeps working until forgetDeviceContext.
    return found != deviceContexts().end() && found->second == window ? 1 : 0;
}

int WINAPI ChoosePixelFormat(HDC deviceContext, const PIXELFORMATDESCRIPTOR* descriptor) {
    Display* connection = display();
    if (connection == nullptr || descriptor == nullptr) return 0;
    VisualID visual;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        WindowRecord* record = windowOf(deviceContext);
        if (record == nullptr) return 0;
        // The visual is copied out so that the GLX queries below run without holding stateMutex().
        visual = record->visual;
    }
    constexpr DWORD stereo = 0x00000002, doubleBufferDontCare = 0x40000000;
    int channel = channelBits(descriptor->cColorBits);
    // Attribute/value pairs ended by None. Because the don't-care test comes first, double
    // buffering is GLX_DONT_CARE whenever that flag is set, whatever PFD_DOUBLEBUFFER says.
    std::vector<int> wanted = {
        GLX_X_RENDERABLE,
        True,
        GLX_DRAWABLE_TYPE,
        GLX_WINDOW_BIT,
        GLX_RENDER_TYPE,
        descriptor->iPixelType == PFD_TYPE_RGBA ? GLX_RGBA_BIT : GLX_COLOR_INDEX_BIT,
        GLX_DOUBLEBUFFER,
        (descriptor->dwFlags & doubleBufferDontCare) ? static_cast<int>(GLX_DONT_CARE)
        : (descriptor->dwFlags & PFD_DOUBLEBUFFER)   ? True
                                                     : False,
        GLX_STEREO,
        (descriptor->dwFlags & stereo) ? True : False,
        GLX_RED_SIZE,
        channel,
        GLX_GREEN_SIZE,
        channel,
        GLX_BLUE_SIZE,
        channel,
        GLX_ALPHA_SIZE,
        descriptor->cAlphaBits,
        GLX_DEPTH_SIZE,
        descriptor->cDepthBits,
        GLX_STENCIL_SIZE,
        descriptor->cStencilBits,
        GLX_AUX_BUFFERS,
        descriptor->cAuxBuffers,
        GLX_ACCUM_RED_SIZE,
        descriptor->cAccumRedBits,
        GLX_ACCUM_GREEN_SIZE,
        descriptor->cAccumGreenBits,
        GLX_ACCUM_BLUE_SIZE,
        descriptor->cAccumBlueBits,
        GLX_ACCUM_ALPHA_SIZE,
        descriptor->cAccumAlphaBits,
        None};
    int count = 0;
    GLXFBConfig* matches =
        glXChooseFBConfig(connection, DefaultScreen(connection), wanted.data(), &count);
    if (matches == nullptr) return 0;
    // The best match (GLX sorts them) that can draw to the window's own visual.
    GLXFBConfig chosen = nullptr;
    // Takes the first configuration whose visual ID equals the window's visual. If none does, the
    // function returns 0 even though GLX found matches.
    for (int i = 0; i < count && chosen == nullptr; ++i) {
        if (static_cast<VisualID>(attribute(connection, matches[i], GLX_VISUAL_ID)) == visual) {
            chosen = matches[i];
        }
    }
    XFree(matches);
    if (chosen == nullptr) return 0;
    // Turns the chosen configuration back into a number by its position in the full list. Found at
    // index 6, it becomes pixel format 7.
    std::vector<GLXFBConfig> configs = allConfigs(connection);
    auto position = std::find(configs.begin(), configs.end(), chosen);
    return position == configs.end() ? 0 : static_cast<int>(position - configs.begin()) + 1;
}

// A window's pixel format is set once, as in Win32.
BOOL WINAPI SetPixelFormat(HDC deviceContext, int format, const PIXELFORMATDESCRIPTOR* descriptor) {
    Display* connection = display();
    if (connection == nullptr) return FALSE;
    // The number is validated before the lock is taken. A format outside 1..count fails here.
    GLXFBConfig config = configOf(connection, format);
    if (config == nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(stateMutex());
    WindowRecord* record = windowOf(deviceContext);
    if (record == nullptr) return FALSE;
    // Once set, asking again with the same number succeeds and any other number fails. The
    // descriptor is not stored again.
    if (record->pixelFormat != 0) return record->pixelFormat == format ? TRUE : FALSE;
    // The configuration must use the window's own visual and be able to draw to windows. Otherwise
    // the window's format stays unset.
    if (static_cast<VisualID>(attribute(connection, config, GLX_VISUAL_ID)) != record->visual ||
        (attribute(connection, config, GLX_DRAWABLE_TYPE) & GLX_WINDOW_BIT) == 0) {
        return FALSE;
    }
    record->pixelFormat = format;
    // Kept as Win32 keeps it, as the logical format description that the program gave.
    if (descriptor != nullptr) record->requestedFormat = *descriptor;
    return TRUE;
}

BOOL WINAPI SwapBuffers(HDC deviceContext) {
    Display* connection = display();
    if (connection == nullptr) return FALSE;
    ::Window xwindow;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        WindowRecord* record = windowOf(deviceContext);
        // Swapping requires a pixel format to have been set on the window.
        if (record == nullptr || record->pixelFormat == 0) return FALSE;
        xwindow = record->xwindow;
    }
    glXSwapBuffers(connection, xwindow);
    return TRUE;
}

HGLRC WINAPI wglCreateContext(HDC deviceContext) {
    Display* connection = display();
    if (connection == nullptr) return nullptr;
    int format;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        WindowRecord* record = windowOf(deviceContext);
        if (record == nullptr || record->pixelFormat == 0) return nullptr;
        format = record->pixelFormat;
    }
    // The number is resolved to a configuration again after the lock is dropped.
    GLXFBConfig config = configOf(connection, format);
    if (config == nullptr) return nullptr;
    // Always an RGBA context that shares lists with no other context, with direct rendering
    // requested.
    GLXContext context = glXCreateNewContext(connection, config, GLX_RGBA_TYPE, nullptr, True);
    if (context == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(stateMutex());
    HGLRC handle = reinterpret_cast<HGLRC>(nextRenderingContext);
    nextRenderingContext += 4;
    // The format is recorded so that wglMakeCurrent can check it against the window.
    renderingContexts()[handle] = RenderingContext{context, format};
    return handle;
}

BOOL WINAPI wglMakeCurrent(HDC deviceContext, HGLRC context) {
    Display* connection = display();
    if (connection == nullptr) return FALSE;
    if (context == nullptr) {
        // Releasing the thread's context needs no device context.
        glXMakeCurrent(connection, None, nullptr);
        currentContext = nullptr;
        return TRUE;
    }
    ::Window xwindow;
    GLXContext native;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        WindowRecord* record = windowOf(deviceContext);
        auto found = renderingContexts().find(context);
        // The context must have been made for the window's pixel format.
        if (record == nullptr || found == renderingContexts().end() ||
            found->second.pixelFormat != record->pixelFormat) {
            return FALSE;
        }
        xwindow = record->xwindow;
        native = found->second.context;
    }
    // If GLX refuses, currentContext keeps its previous value.
    if (!glXMakeCurrent(connection, xwindow, native)) return FALSE;
    currentContext = context;
    return TRUE;
}

BOOL WINAPI wglDeleteContext(HGLRC context) {
    Display* connection = display();
    if (connection == nullptr) return FALSE;
    GLXContext native;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        auto found = renderingContexts().find(context);
        if (found == renderingContexts().end()) return FALSE;
        native = found->second.context;
        // Erased before the GLX calls, so another thread can no longer find the handle while the
        // native context is destroyed.
        renderingContexts().erase(found);
    }
    // As in Win32, deleting the calling thread's current context releases it first.
    if (currentContext == context) {
        glXMakeCurrent(connection, None, nullptr);
        currentContext = nullptr;
    }
    glXDestroyContext(connection, native);
    return TRUE;
}
