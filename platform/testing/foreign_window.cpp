#include "platform/testing/foreign_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

#include "platform/testing/x_client.h"
#include "platform/x11_windows.h"

namespace quorv::screen {
namespace {

using xclient::connect;
using xclient::Connection;

// The window belongs to another process and may go at any moment: while one of these is
// alive, the error that a request about a gone window draws is counted instead of ending the
// test through Xlib's default handler.
class ErrorsCounted {
public:
    explicit ErrorsCounted(Display* display) : display_(display) {
        XSync(display_, False);
        errors() = 0;
        previous_ = XSetErrorHandler([](Display*, XErrorEvent*) {
            ++errors();
            return 0;
        });
    }
    ~ErrorsCounted() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    ErrorsCounted(const ErrorsCounted&) = delete;
    ErrorsCounted& operator=(const ErrorsCounted&) = delete;

    bool any() {
        XSync(display_, False);
        return errors() != 0;
    }

private:
    static int& errors() {
        static int count = 0;
        return count;
    }
    Display* display_;
    XErrorHandler previous_;
};

bool attributesOf(Display* display, ::Window window, XWindowAttributes& attributes) {
    ErrorsCounted errors(display);
    Status status = XGetWindowAttributes(display, window, &attributes);
    return status != 0 && !errors.any();
}

// The position of the lowest set bit and the width of the mask, to take one channel out of
// a pixel value of any true-colour visual.
struct Channel {
    int shift = 0;
    unsigned long maximum = 0;
};
Channel channelOf(unsigned long mask) {
    Channel channel;
    if (mask == 0) return channel;
    while (!(mask & 1)) {
        mask >>= 1;
        ++channel.shift;
    }
    channel.maximum = mask;
    return channel;
}
std::uint8_t scaled(unsigned long pixel, const Channel& channel) {
    if (channel.maximum == 0) return 0;
    return static_cast<std::uint8_t>(((pixel >> channel.shift) & channel.maximum) * 255 /
                                     channel.maximum);
}

}  // namespace

std::vector<unsigned long> windowsTitled(const std::string& title) {
    std::vector<unsigned long> found;
    Connection display = connect();
    if (!display) return found;
    ErrorsCounted errors(display.get());
    for (::Window window : xclient::clientWindows(display.get())) {
        char* name = nullptr;
        bool titled =
            XFetchName(display.get(), window, &name) != 0 && name != nullptr && title == name;
        if (name != nullptr) XFree(name);
        XWindowAttributes attributes;
        if (titled && XGetWindowAttributes(display.get(), window, &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            found.push_back(window);
        }
    }
    return found;
}

bool classOfWindow(unsigned long id, std::string& instanceName, std::string& className) {
    Connection display = connect();
    if (!display) return false;
    ErrorsCounted errors(display.get());
    return xclient::classHint(display.get(), ::Window(id), instanceName, className) &&
           !errors.any();
}

bool outerSizeOfWindow(unsigned long id, DWORD style, int& width, int& height) {
    Connection display = connect();
    XWindowAttributes attributes;
    if (!display || !attributesOf(display.get(), ::Window(id), attributes)) return false;
    platform::FrameMetrics frame = platform::frameMetrics(style);
    width = attributes.width + frame.left + frame.right;
    height = attributes.height + frame.top + frame.bottom;
    return true;
}

bool screenshotOfWindow(unsigned long id, Screenshot& shot) {
    Connection display = connect();
    XWindowAttributes attributes;
    if (!display || !attributesOf(display.get(), ::Window(id), attributes) ||
        attributes.map_state != IsViewable) {
        return false;
    }
    XImage* image = nullptr;
    {
        ErrorsCounted errors(display.get());
        image = XGetImage(display.get(), ::Window(id), 0, 0, attributes.width, attributes.height,
                          AllPlanes, ZPixmap);
        if (errors.any() && image != nullptr) {
            XDestroyImage(image);
            image = nullptr;
        }
    }
    if (image == nullptr) return false;
    Channel red = channelOf(image->red_mask);
    Channel green = channelOf(image->green_mask);
    Channel blue = channelOf(image->blue_mask);
    shot.width = image->width;
    shot.height = image->height;
    shot.rgb.assign(static_cast<std::size_t>(shot.width) * shot.height * 3, 0);
    std::uint8_t* out = shot.rgb.data();
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            *out++ = scaled(pixel, red);
            *out++ = scaled(pixel, green);
            *out++ = scaled(pixel, blue);
        }
    }
    XDestroyImage(image);
    return true;
}

bool pressKeyInWindow(unsigned long id, const std::string& key) {
    Connection display = connect();
    if (!display) return false;
    int event, error, major, minor;
    if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor)) return false;
    KeyCode code = xclient::keyCode(display.get(), key);
    if (code == 0) return false;
    {
        ErrorsCounted errors(display.get());
        XSetInputFocus(display.get(), ::Window(id), RevertToParent, CurrentTime);
        if (errors.any()) return false;
    }
    // The focus change is a request like any other; the key goes only once it has taken.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        ::Window focus;
        int revert;
        XGetInputFocus(display.get(), &focus, &revert);
        if (focus == ::Window(id)) break;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    XSync(display.get(), False);
    return true;
}

bool requestCloseOfWindow(unsigned long id) {
    Connection display = connect();
    if (!display) return false;
    ErrorsCounted errors(display.get());
    xclient::queueCloseRequest(display.get(), ::Window(id));
    return !errors.any();
}

}  // namespace quorv::screen
