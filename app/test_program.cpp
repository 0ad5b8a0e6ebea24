// The test program: builds the engine and one object of each kind, runs a fixed start-up
// that exercises every subsystem, then turns a textured square over looping rain with
// random thunder until the window is closed or Escape is pressed.
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/sound.h"
#include "engine/engine.h"
#include "entity/entity.h"
#include "image/texture.h"
#include "net/network.h"
#include "platform/win32.h"
#include "util/log_file.h"

namespace {

using namespace quorv;

constexpr int kModeWidth = 1366;
constexpr int kModeHeight = 768;
constexpr int kModeBits = 32;
constexpr int kServerPort = 10248;
constexpr int kServerClients = 32;
constexpr DWORD kCaptureWaitMs = 1024;
constexpr std::int32_t kCaptureRate = 44100;
// The capture device's own queue: two seconds, room for all it records during the wait
// and more. The device's default queue of 1024 frames (23 ms) overruns early in the
// wait, and what a platform keeps of an overrun queue is its own: OpenAL Soft over
// PulseAudio drops every block of samples that does not fit whole, and can be left
// with nothing at all.
constexpr std::int32_t kCaptureQueueFrames = 2 * kCaptureRate;
constexpr int kThunderChance = 300;  // one pass in this many starts a clap

// Records from the default capture device for a second, then plays back the first
// frames it recorded, as many as the capture buffer holds: 5513 frames, an eighth of a
// second. When no capture device opens, says so and goes on without it.
void captureTest(AudioDevice& audio, Sound& captured) {
    audio.captureBufferFrames = kCaptureQueueFrames;
    if (!audio.startCapture()) {
        std::printf("AUDIO::NO RECORDING DEVICE FOUND\n\n");
        return;
    }
    Sleep(kCaptureWaitMs);
    // Fetch what the device recorded during the wait: a sound made from the buffer as it
    // was built would only ever play silence.
    audio.captureSamples();
    captured.createFromMemory(audio.getCaptureBuffer(), kCaptureRate, audio.availableSamples);
    audio.stopCapture();
    captured.play();
}

// The square in the model-view matrix that the 3D mode left current, turned by `angle`
// degrees about the view axis.
void drawLogo(const Texture& logo, float angle) {
    struct TexturedVertex {
        float s, t, x, y;
    };
    static constexpr TexturedVertex kSquare[6] = {
        {0, 0, 100, 100},   {1, 0, 100, -100}, {1, 1, -100, -100},
        {1, 1, -100, -100}, {0, 1, -100, 100}, {0, 0, 100, 100},
    };
    glLoadIdentity();
    glPushMatrix();
    glRotatef(angle, 0, 0, 1);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, logo.glName);
    glBegin(GL_TRIANGLES);
    for (const TexturedVertex& v : kSquare) {
        glTexCoord2f(v.s, v.t);
        glColor3f(1, 1, 1);
        glVertex3f(v.x, v.y, -209);
    }
    glEnd();
    glPopMatrix();
    glDisable(GL_TEXTURE_2D);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/,
                   int showCommand) {
    Engine engine;
    LogFile log;
    Sound rain;
    Sound thunder1;
    Sound thunder2;
    Sound thunder3;
    Sound captured;
    Texture logo;
    Network network;
    Entity entity;
    float angle = 0;

    log.create("DebugLog.txt");
    log.write("This is a test");
    log.newLine();
    log.write("So is this ");
    log.write(":)");
    log.newLine();

    engine.init();
    engine.random.reset();

    engine.setTitle("Quorv Test 1");
    engine.window.setup(instance, showCommand, std::string(engine.getTitle()));
    log.write("::Initialising graphics window....");

    engine.setVirtualResolution(640, 480);
    engine.setDepthRange(0.1f, 1000.0f);
    if (!engine.setMode3D(kModeWidth, kModeHeight, kModeBits)) {
        std::exit(1);
    }
    engine.window.applyDisplayMode(kModeWidth, kModeHeight, kModeBits);
    log.write("Complete");
    log.newLine();

    entity = Entity(engine.entityList);
    entity.name = "Woohoo";
    log.write(entity.name);
    engine.entityList.update(entity);
    engine.entityList.print();

    if (!network.init()) {
        std::exit(1);
    }
    network.createServer(kServerPort, kServerClients);

    logo.loadPng("PlenxLogo.png");

    engine.audio.init();
    rain.loadWav("rain.wav");
    rain.setVolume(0.5f);
    rain.setPitch(1.0f);
    rain.setLooping(true);
    rain.play();
    thunder1.loadWav("Thunder1.wav");
    thunder2.loadWav("Thunder2.wav");
    thunder3.loadWav("Thunder3.wav");

    engine.setClearColour(0, 0, 0, 0);
    std::printf("Aspect ratio is : %f\n", static_cast<double>(engine.getAspectRatio()));

    captureTest(engine.audio, captured);

    Sound* const claps[3] = {&thunder1, &thunder2, &thunder3};
    angle = 0;
    for (;;) {
        if (engine.random.next(kThunderChance) < 1) {
            claps[engine.random.next(3)]->play();
        }
        if (engine.pumpMessages()) {
            break;
        }
        engine.clearScreen();
        drawLogo(logo, angle);
        engine.entityList.render();
        engine.flip();
        angle += 1.0f;
        Sleep(1);
    }

    engine.closeWindow();
    engine.audio.shutdown();
    return static_cast<int>(engine.window.message.wParam);
}
