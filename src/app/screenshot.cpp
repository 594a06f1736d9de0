/*
 * Copies the renderer's output into memory as RGBA bytes, makes it opaque and writes the PNG,
 * stopping at the first step that fails.
 */
#include "app/screenshot.h"

#include <stb_image_write.h>

#include <vector>

#include "platform/log.h"

namespace kravo::app {

bool WriteScreenshot(SDL_Renderer* renderer, const std::string& path) {
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w <= 0 || h <= 0) {
        log::Error("screenshot: no output size: {}", SDL_GetError());
        return false;
    }
    // Four bytes a pixel, with the size widened before multiplying so the product isn't computed
    // in int.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 4);
    // The null rectangle means the whole target; rows are packed without padding.
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, pixels.data(), w * 4) != 0) {
        log::Error("screenshot: cannot read pixels: {}", SDL_GetError());
        return false;
    }
    // The frame is opaque; drop whatever alpha the back buffer holds.
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    if (!stbi_write_png(path.c_str(), w, h, 4, pixels.data(), w * 4)) {
        log::Error("screenshot: cannot write {}", path);
        return false;
    }
    log::Info("screenshot: wrote {} ({}x{})", path, w, h);
    return true;
}

}  // namespace kravo::app
