/*
 * Converts HSV colours to stepped RGB and passes outbound addresses to the current client's
 * device, keeping no state between calls.
 */
#include "engagement/utils.h"

#include <cmath>

#include "platform/context.h"
#include "platform/log.h"

namespace kravo {

int Utils::Clamp(int i) {
    return i < 0 ? 0 : (i > 255 ? 255 : i);
}

Color Utils::HsvToRgb(double h, double s, double v) {
    // Non-finite input would spin the loops below forever; treat it as black.
    if (!std::isfinite(h) || !std::isfinite(s) || !std::isfinite(v)) return Color::Black();
    h = std::fmod(h, 360.0);
    // fmod keeps the sign, so -30 is still -30 here and becomes 330.
    if (h < 0) h += 360.0;
    double r, g, b;
    if (v <= 0) {
        r = g = b = 0;
    } else if (s <= 0) {
        r = g = b = v;
    } else {
        double hf = h / 60.0;
        // i picks the 60-degree sector and f is the position inside it. For h 90, s 1, v 1: hf is
        // 1.5, i is 1, q is 0.5 and p is 0, giving red 0.5, green 1, blue 0.
        int i = static_cast<int>(std::floor(hf));
        double f = hf - i;
        double p = v * (1 - s);
        double q = v * (1 - s * f);
        double t = v * (1 - s * (1 - f));
        switch (i) {
            case 0:
            // A tiny negative hue can round up to exactly 360 above, which makes i 6; it is the
            // same red as hue 0.
            case 6:
                r = v;
                g = t;
                b = p;
                break;
            case 1:
                r = q;
                g = v;
                b = p;
                break;
            case 2:
                r = p;
                g = v;
                b = t;
                break;
            case 3:
                r = p;
                g = q;
                b = v;
                break;
            case 4:
                r = t;
                g = p;
                b = v;
                break;
            case 5:
            case -1:
                r = v;
                g = p;
                b = q;
                break;
            default:
                r = g = b = v;
                break;
        }
    }
    // 0.5 becomes 127 of 255, about 0.498; a value above 1 is capped at 255.
    auto step = [](double c) { return static_cast<float>(Clamp(static_cast<int>(c * 255.0)) / 255.0); };
    return Color{step(r), step(g), step(b), 1.0f};
}

bool Utils::OpenUrl(const std::string& url) {
    if (auto* ctx = ClientContext::Current()) return ctx->GetDevice().OpenAddress(url);
    log::Warn("OpenUrl without a client: {}", url);
    return false;
}

}  // namespace kravo
