// A program for the tests to run as a child process, so that the exits of the audio
// code can be watched from outside: its exit code and its standard output.
//   audio_child init                  - AudioDevice::init, then exit 0
//   audio_child capture               - startCapture without init: exit 10 true, 11 false
//   audio_child load FILE             - init, loadWav FILE, then exit 0
//   audio_child reload-after-gain G FILE - init, loadWav, setVolume G, loadWav again
//   audio_child memory FRAMES         - init, createFromMemory of FRAMES silent frames
#include "audio/audio_device.h"
#include "audio/sound.h"

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 100;
    }
    const std::string mode = argv[1];
    quorv::AudioDevice device;
    if (mode == "capture") {
        return device.startCapture() ? 10 : 11;
    }
    device.init();
    quorv::Sound sound;
    if (mode == "init") {
        return 0;
    }
    if (mode == "load" && argc == 3) {
        sound.loadWav(argv[2]);
        return 0;
    }
    if (mode == "reload-after-gain" && argc == 4) {
        sound.loadWav(argv[3]);
        sound.setVolume(std::strtof(argv[2], nullptr));
        sound.loadWav(argv[3]);
        return 0;
    }
    if (mode == "memory" && argc == 3) {
        sound.createFromMemory(device.getCaptureBuffer(), 44100, std::atoi(argv[2]));
        return 0;
    }
    return 100;
}
