// Display modes: EnumDisplaySettingsA and ChangeDisplaySettingsA over XRandR. The display is
// the primary output; its modes are listed in RandR's order, and a change switches that
// output's CRTC and resizes the screen around it, as a mode change resizes the Win32 desktop.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>

#include "platform/x11_internal.h"

namespace {

using quorv::platform::takeXError;

// What XRandR reports about the primary output at one moment. The resources are the
// server's current ones: asking for fresh ones would make the server probe its outputs.
class PrimaryOutput {
public:
    explicit PrimaryOutput(Display* display) : display_(display) {
        Window root = DefaultRootWindow(display);
        resources_ = XRRGetScreenResourcesCurrent(display, root);
        if (resources_ == nullptr) return;
        RROutput primary = XRRGetOutputPrimary(display, root);
        for (int i = 0; i < resources_->noutput && primary != None; ++i) {
            if (resources_->outputs[i] == primary) {
                choose(primary);
                break;
            }
        }
        // Without a primary output, the first connected output stands in: first one that
        // shows something, else any connected one.
        for (int pass = 0; pass < 2 && info_ == nullptr; ++pass) {
            for (int i = 0; i < resources_->noutput && info_ == nullptr; ++i) {
                choose(resources_->outputs[i]);
                if (info_ != nullptr && pass == 0 && info_->crtc == None) release();
            }
        }
        if (info_ != nullptr && info_->crtc != None) {
            crtc_ = XRRGetCrtcInfo(display, resources_, info_->crtc);
        }
    }
    ~PrimaryOutput() {
        release();
        if (resources_ != nullptr) XRRFreeScreenResources(resources_);
    }
    PrimaryOutput(const PrimaryOutput&) = delete;
    PrimaryOutput& operator=(const PrimaryOutput&) = delete;

    XRRScreenResources* resources() const { return resources_; }
    RROutput id() const { return id_; }
    // Null when the output is connected but switched off.
    XRRCrtcInfo* crtc() const { return crtc_; }
    RRCrtc crtcId() const { return info_ != nullptr ? info_->crtc : None; }

    int modeCount() const { return info_ != nullptr ? info_->nmode : 0; }
    const XRRModeInfo* mode(int index) const { return modeInfo(info_->modes[index]); }
    const XRRModeInfo* currentMode() const {
        return crtc_ != nullptr && crtc_->mode != None ? modeInfo(crtc_->mode) : nullptr;
    }
    bool hasMode(RRMode id) const {
        for (int i = 0; i < modeCount(); ++i) {
            if (info_->modes[i] == id) return true;
        }
        return false;
    }
    const XRRModeInfo* modeInfo(RRMode id) const {
        for (int i = 0; i < resources_->nmode; ++i) {
            if (resources_->modes[i].id == id) return &resources_->modes[i];
        }
        return nullptr;
    }

private:
    void choose(RROutput output) {
        XRROutputInfo* info = XRRGetOutputInfo(display_, resources_, output);
        if (info != nullptr && info->connection == RR_Connected) {
            info_ = info;
            id_ = output;
        } else if (info != nullptr) {
            XRRFreeOutputInfo(info);
        }
    }
    void release() {
        if (crtc_ != nullptr) XRRFreeCrtcInfo(crtc_);
        if (info_ != nullptr) XRRFreeOutputInfo(info_);
        crtc_ = nullptr;
        info_ = nullptr;
        id_ = None;
    }

    Display* display_;
    XRRScreenResources* resources_ = nullptr;
    XRROutputInfo* info_ = nullptr;
    XRRCrtcInfo* crtc_ = nullptr;
    RROutput id_ = None;
};

// A mode's refresh rate: its dot clock over its totals, to the nearest hertz.
DWORD refreshRate(const XRRModeInfo& mode) {
    double lines = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan) lines *= 2;
    if (mode.modeFlags & RR_Interlace) lines /= 2;
    double dotsPerFrame = static_cast<double>(mode.hTotal) * lines;
    if (dotsPerFrame <= 0) return 0;
    return static_cast<DWORD>(std::lround(static_cast<double>(mode.dotClock) / dotsPerFrame));
}

// Bits per pixel of the screen's pixel format: a 24-bit-deep screen stores 32.
DWORD screenBitsPerPixel(Display* display) {
    int depth = DefaultDepth(display, DefaultScreen(display));
    int count = 0;
    DWORD bits = static_cast<DWORD>(depth);
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    for (int i = 0; i < count; ++i) {
        if (formats[i].depth == depth) bits = static_cast<DWORD>(formats[i].bits_per_pixel);
    }
    if (formats != nullptr) XFree(formats);
    return bits;
}

void describe(const XRRModeInfo& mode, DWORD bitsPerPixel, DEVMODEA* record) {
    record->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    record->dmPosition = POINTL{0, 0};
    record->dmDisplayOrientation = 0;
    record->dmDisplayFixedOutput = 0;
    record->dmBitsPerPel = bitsPerPixel;
    record->dmPelsWidth = mode.width;
    record->dmPelsHeight = mode.height;
    record->dmDisplayFlags = 0;
    record->dmDisplayFrequency = refreshRate(mode);
}

// The mode the display had when the process first touched it, which a change with no record
// returns to: this layer's counterpart of the mode stored in the registry.
struct RegistryMode {
    bool captured = false;
    RROutput output = None;
    RRMode mode = None;
};
RegistryMode registryMode;

void captureRegistryMode(Display* display) {
    if (registryMode.captured) return;
    registryMode.captured = true;
    PrimaryOutput output(display);
    if (output.currentMode() != nullptr) {
        registryMode.output = output.id();
        registryMode.mode = output.crtc()->mode;
    }
}

// The screen size in millimetres follows the pixel size at the screen's present density,
// or at 96 dots per inch when the server gives no physical size.
void setScreenSize(Display* display, int width, int height) {
    int screen = DefaultScreen(display);
    int widthMm = DisplayWidthMM(display, screen);
    int heightMm = DisplayHeightMM(display, screen);
    int currentWidth = DisplayWidth(display, screen);
    int currentHeight = DisplayHeight(display, screen);
    double mmPerPixelX =
        widthMm > 0 && currentWidth > 0 ? double(widthMm) / currentWidth : 25.4 / 96;
    double mmPerPixelY =
        heightMm > 0 && currentHeight > 0 ? double(heightMm) / currentHeight : 25.4 / 96;
    XRRSetScreenSize(display, DefaultRootWindow(display), width, height,
                     std::max(1, int(std::lround(width * mmPerPixelX))),
                     std::max(1, int(std::lround(height * mmPerPixelY))));
}

void rootSize(Display* display, int& width, int& height) {
    Window root;
    int x, y;
    unsigned w = 0, h = 0, border, depth;
    XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &w, &h, &border, &depth);
    width = int(w);
    height = int(h);
}

// Puts the output's CRTC in the mode and sizes the screen to hold every lit CRTC. The screen
// grows before the CRTC and shrinks after it, as the server wants every CRTC inside the
// screen at all times; the server is grabbed so that no client sees the steps in between.
LONG switchMode(Display* display, const PrimaryOutput& output, RRMode modeId) {
    const XRRModeInfo* mode = output.modeInfo(modeId);
    XRRCrtcInfo* crtc = output.crtc();
    if (mode == nullptr || crtc == nullptr) return DISP_CHANGE_FAILED;

    bool sideways = (crtc->rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
    int newWidth = crtc->x + int(sideways ? mode->height : mode->width);
    int newHeight = crtc->y + int(sideways ? mode->width : mode->height);
    XRRScreenResources* resources = output.resources();
    for (int i = 0; i < resources->ncrtc; ++i) {
        if (resources->crtcs[i] == output.crtcId()) continue;
        XRRCrtcInfo* other = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
        if (other == nullptr) continue;
        if (other->mode != None) {
            newWidth = std::max(newWidth, other->x + int(other->width));
            newHeight = std::max(newHeight, other->y + int(other->height));
        }
        XRRFreeCrtcInfo(other);
    }
    int minWidth, minHeight, maxWidth, maxHeight;
    if (!XRRGetScreenSizeRange(display, DefaultRootWindow(display), &minWidth, &minHeight,
                               &maxWidth, &maxHeight) ||
        newWidth > maxWidth || newHeight > maxHeight) {
        return DISP_CHANGE_BADMODE;
    }
    newWidth = std::max(newWidth, minWidth);
    newHeight = std::max(newHeight, minHeight);

    LONG result = DISP_CHANGE_SUCCESSFUL;
    XGrabServer(display);
    takeXError();
    int oldWidth, oldHeight;
    rootSize(display, oldWidth, oldHeight);
    int grownWidth = std::max(oldWidth, newWidth);
    int grownHeight = std::max(oldHeight, newHeight);
    if (grownWidth != oldWidth || grownHeight != oldHeight) {
        setScreenSize(display, grownWidth, grownHeight);
    }
    Status status = XRRSetCrtcConfig(display, resources, output.crtcId(), CurrentTime, crtc->x,
                                     crtc->y, modeId, crtc->rotation, crtc->outputs, crtc->noutput);
    if (status != RRSetConfigSuccess || takeXError() != Success) {
        result = DISP_CHANGE_FAILED;
        if (grownWidth != oldWidth || grownHeight != oldHeight) {
            setScreenSize(display, oldWidth, oldHeight);
        }
    } else if (grownWidth != newWidth || grownHeight != newHeight) {
        setScreenSize(display, newWidth, newHeight);
    }
    XUngrabServer(display);
    takeXError();
    return result;
}

}  // namespace

BOOL WINAPI EnumDisplaySettingsA(LPCSTR, DWORD modeNumber, DEVMODEA* mode) {
    Display* display = quorv::platform::display();
    if (display == nullptr || mode == nullptr) return FALSE;
    captureRegistryMode(display);
    PrimaryOutput output(display);
    const XRRModeInfo* found = nullptr;
    if (modeNumber == ENUM_CURRENT_SETTINGS) {
        found = output.currentMode();
    } else if (modeNumber < DWORD(output.modeCount())) {
        found = output.mode(int(modeNumber));
    }
    if (found == nullptr) return FALSE;
    describe(*found, screenBitsPerPixel(display), mode);
    return TRUE;
}

LONG WINAPI ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags) {
    Display* display = quorv::platform::display();
    if (display == nullptr) return DISP_CHANGE_FAILED;
    captureRegistryMode(display);
    PrimaryOutput output(display);
    if (output.crtc() == nullptr) return DISP_CHANGE_FAILED;
    const XRRModeInfo* current = output.currentMode();

    RRMode target = None;
    if (mode == nullptr) {
        if (registryMode.output != output.id() || !output.hasMode(registryMode.mode)) {
            return DISP_CHANGE_FAILED;
        }
        target = registryMode.mode;
    } else {
        if ((mode->dmFields & DM_BITSPERPEL) && mode->dmBitsPerPel != screenBitsPerPixel(display)) {
            return DISP_CHANGE_BADMODE;
        }
        // Fields the record leaves out keep their present values; a rate of 0 or 1 is the
        // hardware's default, so any rate will do.
        DWORD width = (mode->dmFields & DM_PELSWIDTH) ? mode->dmPelsWidth
                      : current != nullptr            ? current->width
                                                      : 0;
        DWORD height = (mode->dmFields & DM_PELSHEIGHT) ? mode->dmPelsHeight
                       : current != nullptr             ? current->height
                                                        : 0;
        DWORD rate = (mode->dmFields & DM_DISPLAYFREQUENCY) ? mode->dmDisplayFrequency : 0;
        auto fits = [&](const XRRModeInfo& candidate) {
            return candidate.width == width && candidate.height == height &&
                   (rate <= 1 || refreshRate(candidate) == rate);
        };
        // The present mode is kept when it already fits, else the first fitting mode in the
        // output's own order, which puts its preferred modes first.
        if (current != nullptr && fits(*current)) {
            target = current->id;
        } else {
            for (int i = 0; i < output.modeCount() && target == None; ++i) {
                const XRRModeInfo* candidate = output.mode(i);
                if (candidate != nullptr && fits(*candidate)) target = candidate->id;
            }
        }
        if (target == None) return DISP_CHANGE_BADMODE;
    }

    LONG result = DISP_CHANGE_SUCCESSFUL;
    if (current == nullptr || current->id != target) result = switchMode(display, output, target);
    if (result == DISP_CHANGE_SUCCESSFUL && mode != nullptr && (flags & CDS_UPDATEREGISTRY)) {
        registryMode.output = output.id();
        registryMode.mode = target;
    }
    return result;
}
