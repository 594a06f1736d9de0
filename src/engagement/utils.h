#pragma once
// Small helpers shared by the game and the meta game: the colour conversion used for the lords'
// colours and the outbound link opener.
#include <string>

#include "platform/math.h"

namespace kravo {

class Utils {
public:
    // HSV to RGB with the hue in degrees (any value, brought into [0, 360)), S and V in [0, 1].
    // Channels are stepped to whole 0..255 values (truncated) and divided by 255; alpha is 1.
    static Color HsvToRgb(double h, double s, double v);
    // i limited to 0..255.
    static int Clamp(int i);
    // Asks the platform to open the address (browser, store or mail); false when refused.
    static bool OpenUrl(const std::string& url);
};

}  // namespace kravo
