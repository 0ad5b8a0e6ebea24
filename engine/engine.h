#pragma once

#include <string>

#include "audio/audio_device.h"
#include "engine/window.h"
#include "entity/entity_list.h"
#include "util/random.h"

namespace quorv {

// The framework's central object: the title, the projection state and the 2D and 3D mode
// set-up, with the application's window and the members the application uses directly.
struct Engine {
    std::string title;
    int virtualWidth = 640;
    int virtualHeight = 480;
    double frustumLeft = 0;
    double frustumRight = 0;
    double frustumBottom = 0;
    double frustumTop = 0;
    double nearPlane = 0;
    double farPlane = 0;
    bool is3D = false;
    float aspectRatio = 0;
    Window window;
    AudioDevice audio;
    Random random;
    EntityList entityList;
    float screenWidth = 0;
    float screenHeight = 0;

    void init();
    const char* getTitle() const;
    void setTitle(const std::string& title);
    void setVirtualResolution(int width, int height);
    void setDepthRange(float nearPlane, float farPlane);
    void setPerspective(double fieldOfView, double aspect);
    void setFieldOfView(double fieldOfView, double aspect);
    bool setMode2D(int width, int height, int bitsPerPixel);
    bool setMode3D(int width, int height, int bitsPerPixel);
    void resize(float width, float height);
    void beginVirtual2D(float width, float height, bool perspective);
    void setClearColour(int red, int green, int blue, int alpha);
    void clearScreen();
    void flip();
    bool pumpMessages();
    void closeWindow();
    float getWidth() const;
    float getHeight() const;
    float getAspectRatio() const;
};

}  // namespace quorv
