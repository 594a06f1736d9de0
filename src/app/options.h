#pragma once
#include <string>

namespace kravo::app {

struct AppOptions {
    int Frames = 0;          // quit after this many frames (0: run until closed)
    std::string Screenshot;  // PNG of the last frame
    bool Offline = false;    // start an offline match at once
    bool Sandbox = false;    // that match as a sandbox: every lord rich
    bool Tutorial = false;   // start the tutorial at once
    bool NoServices = false; // no embedded services, no connection: fully offline
    std::string Nickname;
    int Width = 1280;
    int Height = 720;
    bool Fullscreen = false;
    std::string Script;      // scripted input (see script.h)
    double FixedStep = 0;    // > 0: every frame advances the game clock by this many seconds
    int Seed = 0;            // 0: a new map every match; else this seed
    std::string OutputDir = ".";  // where scripted screenshots go
    std::string Replay;      // play this recording as a spectator saw it
};

}  // namespace kravo::app
