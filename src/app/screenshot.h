#pragma once
#include <SDL.h>

#include <string>

namespace kravo::app {

// Writes what the renderer has drawn so far (call before presenting) as a PNG. Returns false and
// logs why when the pixels cannot be read or the file cannot be written.
bool WriteScreenshot(SDL_Renderer* renderer, const std::string& path);

}  // namespace kravo::app
