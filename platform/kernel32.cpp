// The KERNEL32 calls: sleeping and the module handle.
#include <chrono>
#include <thread>

#include "platform/win32.h"

// The linker's mark of the start of the program's image: the nearest thing to the image base
// that a Win32 module handle is.
extern "C" char __executable_start;

void WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Only the program's own module is known by handle; the layer loads no other modules by name.
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName != nullptr) return nullptr;
    return reinterpret_cast<HMODULE>(&__executable_start);
}
