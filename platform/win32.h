// The Win32 stand-in: the USER32, GDI32, WGL and KERNEL32 names, types and values that the
// framework calls, implemented over Xlib, GLX and XRandR. The framework calls these exactly as
// it would call Win32; what only the window system knows (handles, sizes, modes, message
// timing) comes from the X server.
//
// Records that hold no pointers keep their Win32 sizes (PIXELFORMATDESCRIPTOR 40 bytes,
// DEVMODEA 156 bytes); records with pointers or handles have this platform's own sizes.
#pragma once

#include <cstdint>

#define WINAPI
#define CALLBACK
#ifndef APIENTRY  // <GL/gl.h> has its own
#define APIENTRY
#endif

// BOOL is an int, not bool: any nonzero value counts as true, and functions here return TRUE or
// FALSE through it.
typedef int BOOL;
typedef unsigned char BYTE;
// Fixed-width types give WORD, DWORD and LONG their Win32 sizes of 2, 4 and 4 bytes on every
// platform, which the size checks on the records below rely on.
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef unsigned int UINT;
// RegisterClassExA's result: 16 bits, as in Win32, with 0 for failure.
typedef WORD ATOM;
// WPARAM, LPARAM and LRESULT are pointer-sized so that a message parameter or result can carry a
// pointer or handle; LPARAM and LRESULT are signed, WPARAM unsigned.
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef char CHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;

#ifndef TRUE
// Guarded so that a definition from an earlier header is kept rather than redefined.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Handles are distinct opaque pointer types, as in Win32, so that one cannot be passed
// for another.
#define QUORV_DECLARE_HANDLE(name) \
    struct name##__;               \
    typedef struct name##__* name
// Each handle points to its own incomplete struct, so an HDC passed where an HWND is wanted fails
// to compile, and no handle can be dereferenced.
QUORV_DECLARE_HANDLE(HWND);
QUORV_DECLARE_HANDLE(HDC);
QUORV_DECLARE_HANDLE(HGLRC);
QUORV_DECLARE_HANDLE(HINSTANCE);
QUORV_DECLARE_HANDLE(HICON);
QUORV_DECLARE_HANDLE(HCURSOR);
QUORV_DECLARE_HANDLE(HBRUSH);
QUORV_DECLARE_HANDLE(HMENU);
#undef QUORV_DECLARE_HANDLE
// HMODULE is the same type as HINSTANCE, so GetModuleHandleA's result can go straight to WinMain.
typedef HINSTANCE HMODULE;
// HGDIOBJ is untyped: in C++ GetStockObject's result must be cast to the handle type wanted, such
// as HBRUSH.
typedef void* HGDIOBJ;

// The window procedure each registered class supplies; DispatchMessageA and DefWindowProcA take
// the same four arguments.
typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
    LONG x;
    LONG y;
};
// POINTL shares POINT's layout; DEVMODEA's dmPosition uses it.
typedef POINT POINTL;
typedef POINT* LPPOINT;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

// Byte count: 2 + 2 + 4 for the first three fields, 20 single bytes to 28, and three DWORDs to 40,
// each at an aligned offset, so no padding is added.
struct PIXELFORMATDESCRIPTOR {
    WORD nSize;
    WORD nVersion;
    DWORD dwFlags;
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits;
    BYTE cRedShift;
    BYTE cGreenBits;
    BYTE cGreenShift;
    BYTE cBlueBits;
    BYTE cBlueShift;
    BYTE cAlphaBits;
    BYTE cAlphaShift;
    BYTE cAccumBits;
    BYTE cAccumRedBits;
    BYTE cAccumGreenBits;
    BYTE cAccumBlueBits;
    BYTE cAccumAlphaBits;
    BYTE cDepthBits;
    BYTE cStencilBits;
    BYTE cAuxBuffers;
    BYTE iLayerType;
    BYTE bReserved;
    DWORD dwLayerMask;
    DWORD dwVisibleMask;
    DWORD dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "PIXELFORMATDESCRIPTOR keeps its Win32 size");

// The display-mode record. Only the display fields are named; the printer fields that share
// their place in Win32 are padding here.
struct DEVMODEA {
    // Layout of 156 bytes: the name and four WORDs end at 40, dmFields at 44, dmPosition at 52,
    // the two display fields after it at 60, five shorts at 70, dmFormName at 102, dmLogPixels at
    // 104, then thirteen DWORDs to 156.
    BYTE dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    // Bits from the DM_ values below say which of the later fields hold a value.
    DWORD dmFields;
    POINTL dmPosition;
    DWORD dmDisplayOrientation;
    DWORD dmDisplayFixedOutput;
    short dmColor;
    short dmDuplex;
    short dmYResolution;
    short dmTTOption;
    short dmCollate;
    BYTE dmFormName[32];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
static_assert(sizeof(DEVMODEA) == 156, "DEVMODEA keeps its Win32 size");

// Messages.
#define WM_NULL 0x0000
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
// The system-key messages sit 4 above their plain counterparts: WM_KEYDOWN 0x0100 and
// WM_SYSKEYDOWN 0x0104.
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_SYSCOMMAND 0x0112
// Carried in WM_SYSCOMMAND's wParam.
#define SC_CLOSE 0xF060

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// Virtual-key codes.
#define VK_BACK 0x08
// Letters and digits have no names here: their codes are the upper-case ASCII letters and the
// digits, as virtualKeyFor produces them.
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_SELECT 0x29
#define VK_PRINT 0x2A
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_HELP 0x2F
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
// VK_NUMPAD0 starts a run of ten codes, 0x60 to 0x69, so VK_MULTIPLY at 0x6A follows the last
// keypad digit.
#define VK_NUMPAD0 0x60
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SEPARATOR 0x6C
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
// VK_F1 to VK_F24 form one run: VK_F4 is 0x70 + 3 = 0x73 and VK_F24 is 0x70 + 23 = 0x87; only
// these points of it are named.
#define VK_F1 0x70
#define VK_F4 0x73
#define VK_F10 0x79
#define VK_F12 0x7B
#define VK_F24 0x87
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE
#define VK_OEM_102 0xE2

// Class and window styles.
#define CS_OWNDC 0x0020
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_VISIBLE 0x10000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
// WS_CAPTION is WS_BORDER | WS_DLGFRAME: 0x00800000 | 0x00400000 = 0x00C00000.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
// Caption, system menu, thick frame, minimize and maximize boxes: 0x00C00000 | 0x00080000 |
// 0x00040000 | 0x00020000 | 0x00010000 = 0x00CF0000; WS_OVERLAPPED itself adds no bits.
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
// A negative index for GetWindowLongA and SetWindowLongA.
#define GWL_STYLE (-16)
// The cast yields the int's lowest value, -2147483648.
#define CW_USEDEFAULT ((int)0x80000000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10

// Stock resources.
#define MAKEINTRESOURCEA(i) ((LPCSTR)(std::uintptr_t)(WORD)(i))
// IDI_APPLICATION and IDC_ARROW share 32512; which stock resource is meant follows from whether
// LoadIconA or LoadCursorA receives it.
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDC_ARROW MAKEINTRESOURCEA(32512)
// The argument to GetStockObject.
#define BLACK_BRUSH 4

// Pixel formats.
#define PFD_DOUBLEBUFFER 0x00000001
#define PFD_DRAW_TO_WINDOW 0x00000004
#define PFD_SUPPORT_OPENGL 0x00000020
// Values of iPixelType and iLayerType.
#define PFD_TYPE_RGBA 0
#define PFD_MAIN_PLANE 0

// Display modes.
#define ENUM_CURRENT_SETTINGS ((DWORD)-1)
// Bits of DEVMODEA's dmFields naming the fields the caller has set.
#define DM_BITSPERPEL 0x00040000L
#define DM_PELSWIDTH 0x00080000L
#define DM_PELSHEIGHT 0x00100000L
#define DM_DISPLAYFREQUENCY 0x00400000L
// Flags for ChangeDisplaySettingsA.
#define CDS_UPDATEREGISTRY 0x00000001
#define CDS_FULLSCREEN 0x00000004
// Results of ChangeDisplaySettingsA: 0 for success, 1 when a restart is needed, negative values
// for failures.
#define DISP_CHANGE_SUCCESSFUL 0
#define DISP_CHANGE_RESTART 1
#define DISP_CHANGE_FAILED (-1)
#define DISP_CHANGE_BADMODE (-2)
#define DISP_CHANGE_BADPARAM (-5)

// Message boxes.
#define MB_OK 0x00000000L
#define IDOK 1

// Window classes, windows and messages.
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass);
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);
HGDIOBJ WINAPI GetStockObject(int object);
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
BOOL WINAPI ShowWindow(HWND window, int command);
BOOL WINAPI DestroyWindow(HWND window);
HWND WINAPI GetDesktopWindow();
BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
LONG WINAPI SetWindowLongA(HWND window, int index, LONG value);
LONG WINAPI GetWindowLongA(HWND window, int index);
BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu);
BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax,
                         UINT removeMessage);
BOOL WINAPI TranslateMessage(const MSG* message);
LRESULT WINAPI DispatchMessageA(const MSG* message);
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int exitCode);

// Display modes.
BOOL WINAPI EnumDisplaySettingsA(LPCSTR deviceName, DWORD modeNumber, DEVMODEA* mode);
LONG WINAPI ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags);

// Cursor and message box.
int WINAPI ShowCursor(BOOL show);
BOOL WINAPI ClientToScreen(HWND window, LPPOINT point);
BOOL WINAPI SetCursorPos(int x, int y);
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// GDI and WGL.
HDC WINAPI GetDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC deviceContext);
// Pixel-format numbers start at 1; 0 means none, which is how requestedPixelFormat tells a window
// without one.
int WINAPI ChoosePixelFormat(HDC deviceContext, const PIXELFORMATDESCRIPTOR* descriptor);
BOOL WINAPI SetPixelFormat(HDC deviceContext, int format, const PIXELFORMATDESCRIPTOR* descriptor);
BOOL WINAPI SwapBuffers(HDC deviceContext);
HGLRC WINAPI wglCreateContext(HDC deviceContext);
BOOL WINAPI wglMakeCurrent(HDC deviceContext, HGLRC context);
BOOL WINAPI wglDeleteContext(HGLRC context);

// KERNEL32.
void WINAPI Sleep(DWORD milliseconds);
// main passes GetModuleHandleA(nullptr) as WinMain's instance.
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);

// The program's entry point, which the platform's own start-up calls.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine,
                   int showCommand);
