// The window-class registry and the stock resources a class names.
#include <cstdint>
#include <map>
#include <string>

#include "platform/x11_windows.h"

namespace quorv::platform {
namespace {

struct WindowClass {
    ATOM atom;
    WNDPROC procedure;
    HBRUSH background;
};

// Class names compare without regard to case, as in Win32.
struct Caseless {
    bool operator()(const std::string& a, const std::string& b) const {
        std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i) {
            int x = lower(a[i]), y = lower(b[i]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
    static int lower(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u;
    }
};

std::map<std::string, WindowClass, Caseless>& classes() {
    static std::map<std::string, WindowClass, Caseless> table;
    return table;
}

// Class atoms come from the range Win32 gives to registered names.
ATOM nextAtom = 0xC000;

bool isIntResource(LPCSTR name) {
    return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}
WORD resourceNumber(LPCSTR name) {
    return static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
}

}  // namespace

WNDPROC classProcedure(const char* className) {
    auto found = classes().find(className);
    return found == classes().end() ? nullptr : found->second.procedure;
}

HBRUSH classBackground(const char* className) {
    auto found = classes().find(className);
    return found == classes().end() ? nullptr : found->second.background;
}

}  // namespace quorv::platform

using namespace quorv::platform;

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass) {
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXA) ||
        windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr ||
        isIntResource(windowClass->lpszClassName) || windowClass->lpszClassName[0] == '\0' ||
        windowClass->cbClsExtra < 0 || windowClass->cbWndExtra < 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(stateMutex());
    if (classes().count(windowClass->lpszClassName) != 0 || nextAtom == 0) return 0;
    ATOM atom = nextAtom++;
    classes()[windowClass->lpszClassName] =
        WindowClass{atom, windowClass->lpfnWndProc, windowClass->hbrBackground};
    return atom;
}

// The stock icons, cursors and GDI objects have handles of their own; this module carries
// no resources of its own, so any other name finds nothing.
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
    if (instance != nullptr || !isIntResource(name)) return nullptr;
    WORD id = resourceNumber(name);
    if (id < 32512 || id > 32518) return nullptr;  // IDI_APPLICATION to IDI_SHIELD
    return reinterpret_cast<HICON>(std::uintptr_t{0x20000} + id);
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name) {
    if (instance != nullptr || !isIntResource(name)) return nullptr;
    WORD id = resourceNumber(name);
    bool stock = (id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32651);  // IDC_ARROW, ...
    if (!stock) return nullptr;
    return reinterpret_cast<HCURSOR>(std::uintptr_t{0x30000} + id);
}

HGDIOBJ WINAPI GetStockObject(int object) {
    // WHITE_BRUSH (0) to DC_PEN (19); 9 names no object.
    if (object < 0 || object > 19 || object == 9) return nullptr;
    return reinterpret_cast<HGDIOBJ>(std::uintptr_t{0x40000} + static_cast<unsigned>(object));
}
