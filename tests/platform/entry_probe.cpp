// A program built on the platform's entry point: reports what WinMain was given and returns
// the code the command line names. With the command line "windows" it also tries the window
// calls, for a run without a display.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32.h"

namespace {
LRESULT CALLBACK probeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine,
                   int showCommand) {
    std::printf("instance=%s previous=%s show=%d line=[%s]\n",
                instance != nullptr && instance == GetModuleHandleA(nullptr) ? "module" : "other",
                previousInstance == nullptr ? "null" : "set", showCommand, commandLine);
    if (std::strcmp(commandLine, "windows") == 0) {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = probeProc;
        windowClass.lpszClassName = "Quorv";
        std::printf("class=%s\n", RegisterClassExA(&windowClass) != 0 ? "registered" : "refused");
        for (int i = 0; i < 2; ++i) {
            HWND window =
                CreateWindowExA(0, "Quorv", "x", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                100, 100, nullptr, nullptr, instance, nullptr);
            RECT desktop{};
            DEVMODEA mode{};
            mode.dmSize = sizeof(mode);
            std::printf("window=%s desktop=%s modes=%s\n", window != nullptr ? "made" : "none",
                        GetWindowRect(GetDesktopWindow(), &desktop) ? "measured" : "none",
                        EnumDisplaySettingsA(nullptr, 0, &mode) ? "listed" : "none");
        }
        MSG message;
        std::printf("peek=%d\n", PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
        return 0;
    }
    return std::atoi(commandLine);
}
