// Message queues: one per thread, fed with the X events of the windows that the thread made
// and with what the thread posts itself.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <bitset>
#include <chrono>
#include <deque>
#include <unordered_map>

#include "platform/x11_internal.h"
#include "platform/x11_keys.h"
#include "platform/x11_windows.h"

namespace quorv::platform {
namespace {

// Posted messages come before a pending quit, and the quit before the input that the window
// system delivered, so that the quit is seen on the retrieval after the one that posted it
// even while keys are still arriving.
struct ThreadQueue {
    std::deque<MSG> posted;
    std::deque<MSG> input;
    bool quitPending = false;
    int quitCode = 0;
};

std::unordered_map<std::thread::id, ThreadQueue>& queues() {
    static std::unordered_map<std::thread::id, ThreadQueue> table;
    return table;
}

// A thread's queue goes with the thread.
struct QueueOwner {
    ~QueueOwner() {
        std::lock_guard<std::mutex> lock(stateMutex());
        queues().erase(std::this_thread::get_id());
    }
};

// The calling thread's queue, with stateMutex() held.
ThreadQueue& ownQueue() {
    thread_local QueueOwner owner;
    return queues()[std::this_thread::get_id()];
}

std::bitset<256> keysDown;

DWORD tickCount() {
    using namespace std::chrono;
    return static_cast<DWORD>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Key-message lParam: repeat count, scan code, context (Alt held), previous state, transition.
LPARAM keyParameter(unsigned int keycode, bool altHeld, bool wasDown, bool release) {
    // X key codes are the evdev codes plus 8; those are the PC's set-1 scan codes.
    std::uint32_t scanCode = keycode >= 8 ? (keycode - 8) & 0xFF : 0;
    std::uint32_t value = 1u | (scanCode << 16);
    if (altHeld) value |= 1u << 29;
    if (wasDown) value |= 1u << 30;
    if (release) value |= 1u << 31;
    return static_cast<LPARAM>(static_cast<std::int32_t>(value));
}

// The modifier bit that the server gives to Num Lock.
unsigned int numLockMask(Display* connection) {
    static const unsigned int mask = [connection] {
        unsigned int found = 0;
        KeyCode numLock = XKeysymToKeycode(connection, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(connection);
        if (map == nullptr) return found;
        for (int modifier = 0; modifier < 8 && numLock != 0; ++modifier) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[modifier * map->max_keypermod + k] == numLock)
                    found = 1u << modifier;
            }
        }
        XFreeModifiermap(map);
        return found;
    }();
    return mask;
}

void queueInput(const WindowRecord& record, UINT message, WPARAM wParam, LPARAM lParam, DWORD time,
                int x, int y) {
    MSG msg{record.handle, message, wParam, lParam, time, {x, y}};
    queues()[record.owner].input.push_back(msg);
}

void translateKey(Display* connection, const XKeyEvent& event, const WindowRecord& record) {
    bool release = event.type == KeyRelease;
    XKeyEvent copy = event;
    KeySym keysym = XLookupKeysym(&copy, 0);
    // With Num Lock on, the keypad gives its digits, as in Win32; off, its cursor keys.
    if ((event.state & numLockMask(connection)) != 0) {
        KeySym shifted = XLookupKeysym(&copy, 1);
        if (IsKeypadKey(shifted)) keysym = shifted;
    }
    UINT virtualKey = virtualKeyFor(keysym);
    unsigned int keycode = event.keycode & 0xFF;
    bool wasDown = keysDown.test(keycode);
    keysDown.set(keycode, !release);
    if (virtualKey == 0 || record.disabled > 0) return;
    // As in Win32: with Alt held, and for Alt and F10 themselves, keys are system keys.
    bool altHeld = (event.state & Mod1Mask) != 0;
    bool system = altHeld || virtualKey == VK_MENU || virtualKey == VK_F10;
    if (virtualKey == VK_MENU) altHeld = !release;
    UINT message =
        release ? (system ? WM_SYSKEYUP : WM_KEYUP) : (system ? WM_SYSKEYDOWN : WM_KEYDOWN);
    // Times are the layer's own clock for every message, not the X server's.
    queueInput(record, message, virtualKey,
               keyParameter(keycode, altHeld, release || wasDown, release), tickCount(),
               event.x_root, event.y_root);
}

void translateEvent(Display* connection, XEvent& event) {
    WindowRecord* record = findWindowByNative(event.xany.window);
    if (record == nullptr) return;
    switch (event.type) {
        case ClientMessage:
            if (event.xclient.message_type == XInternAtom(connection, "WM_PROTOCOLS", False) &&
                event.xclient.format == 32 &&
                static_cast<Atom>(event.xclient.data.l[0]) ==
                    XInternAtom(connection, "WM_DELETE_WINDOW", False) &&
                record->disabled == 0) {
                queueInput(*record, WM_CLOSE, 0, 0, tickCount(), 0, 0);
            }
            break;
        case KeyPress:
        case KeyRelease:
            translateKey(connection, event.xkey, *record);
            break;
        case ConfigureNotify:
            // Only a window manager's synthetic notice is in screen coordinates; the server's own
            // notices answer the layer's requests, which the record holds already.
            if (event.xconfigure.send_event) {
                FrameMetrics frame = frameOf(*record);
                record->outer.left = event.xconfigure.x - frame.left;
                record->outer.top = event.xconfigure.y - frame.top;
                record->outer.right = event.xconfigure.x + event.xconfigure.width + frame.right;
                record->outer.bottom = event.xconfigure.y + event.xconfigure.height + frame.bottom;
            }
            break;
        default:
            break;
    }
}

// Moves every event that has arrived into the queues of the threads that own the windows.
void collectEvents(Display* connection) {
    while (XPending(connection) > 0) {
        XEvent event;
        XNextEvent(connection, &event);
        translateEvent(connection, event);
    }
}

bool admits(const MSG& msg, HWND window, UINT low, UINT high) {
    if (window == reinterpret_cast<HWND>(-1)) {
        if (msg.hwnd != nullptr) return false;
    } else if (window != nullptr && msg.hwnd != window) {
        return false;
    }
    if (low == 0 && high == 0) return true;
    return msg.message >= low && msg.message <= high;
}

bool take(std::deque<MSG>& queue, LPMSG out, HWND window, UINT low, UINT high, bool remove) {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (!admits(*it, window, low, high)) continue;
        *out = *it;
        if (remove) queue.erase(it);
        return true;
    }
    return false;
}

}  // namespace

void collectPendingEvents() {
    Display* connection = display();
    if (connection == nullptr) return;
    XSync(connection, False);
    std::lock_guard<std::mutex> lock(stateMutex());
    collectEvents(connection);
}

void forgetQueuedMessages(HWND window) {
    for (auto& [thread, queue] : queues()) {
        for (auto* list : {&queue.posted, &queue.input}) {
            for (auto it = list->begin(); it != list->end();) {
                it = it->hwnd == window ? list->erase(it) : it + 1;
            }
        }
    }
}

LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        WindowRecord* record = findWindow(window);
        if (record != nullptr) procedure = record->procedure;
    }
    return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

}  // namespace quorv::platform

using namespace quorv::platform;

BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax,
                         UINT removeMessage) {
    if (message == nullptr) return FALSE;
    Display* connection = display();
    std::lock_guard<std::mutex> lock(stateMutex());
    if (connection != nullptr) collectEvents(connection);
    ThreadQueue& queue = ownQueue();
    bool remove = (removeMessage & PM_REMOVE) != 0;
    if (take(queue.posted, message, window, filterMin, filterMax, remove)) return TRUE;
    if (queue.quitPending) {
        MSG quit{
            nullptr, WM_QUIT,     static_cast<WPARAM>(static_cast<std::intptr_t>(queue.quitCode)),
            0,       tickCount(), {0, 0}};
        if (admits(quit, window, filterMin, filterMax)) {
            *message = quit;
            if (remove) queue.quitPending = false;
            return TRUE;
        }
    }
    return take(queue.input, message, window, filterMin, filterMax, remove) ? TRUE : FALSE;
}

// Nothing in this layer reads character messages, so none are made from key messages.
BOOL WINAPI TranslateMessage(const MSG* message) {
    if (message == nullptr) return FALSE;
    switch (message->message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            return TRUE;
        default:
            return FALSE;
    }
}

LRESULT WINAPI DispatchMessageA(const MSG* message) {
    if (message == nullptr || message->hwnd == nullptr) return 0;
    return sendMessage(message->hwnd, message->message, message->wParam, message->lParam);
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SYSKEYDOWN:
            // Alt+F4: the system menu's close command.
            if (wParam == VK_F4 && (static_cast<std::uint32_t>(lParam) & (1u << 29)) != 0) {
                sendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE) sendMessage(window, WM_CLOSE, 0, 0);
            return 0;
        default:
            return 0;
    }
}

void WINAPI PostQuitMessage(int exitCode) {
    std::lock_guard<std::mutex> lock(stateMutex());
    ThreadQueue& queue = ownQueue();
    queue.quitPending = true;
    queue.quitCode = exitCode;
}
