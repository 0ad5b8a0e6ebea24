// A program of its own on the framework: a window with an OpenGL context that shows a
// turning triangle until the window is closed or Escape is pressed.
#include <GL/gl.h>

#include "engine/engine.h"
#include "platform/win32.h"

// The framework's programs start at WinMain, as on Windows; quorv_platform_main holds the
// main() that calls it.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    quorv::Engine engine;
    engine.init();  // lists the display's modes on standard output
    engine.window.setup(instance, showCommand, "My program");
    // The window opens at a size the display lists at 32 bits and 60 Hz, or not at all.
    if (!engine.setMode3D(800, 600, 32)) return 1;
    engine.setClearColour(0, 0, 64, 255);

    float angle = 0;
    while (!engine.pumpMessages()) {  // at most one window message a frame; true on quit
        engine.clearScreen();
        glLoadIdentity();
        glRotatef(angle, 0, 0, 1);
        glBegin(GL_TRIANGLES);
        glColor3f(1, 0, 0);
        glVertex3f(0, 1, -3);
        glColor3f(0, 1, 0);
        glVertex3f(-1, -1, -3);
        glColor3f(0, 0, 1);
        glVertex3f(1, -1, -3);
        glEnd();
        engine.flip();
        angle += 1;
        Sleep(1);
    }
    engine.closeWindow();
    return static_cast<int>(engine.window.message.wParam);  // 0 after a close or Escape
}
