#pragma once
// Where the bottom bar's buttons go in a window of any width: one row when every button gets its
// minimum width, otherwise two (or more) rows of shorter buttons, always inside the bar.
#include <vector>

namespace kravo::app {

struct BarRect {
    float X = 0, Y = 0, W = 0, H = 0;  // window pixels, y down
};

struct BarSpec {
    float WindowWidth = 1280;
    float Top = 0;            // the bar's top edge
    float Height = 96;        // the bar's height
    float Left = 0;           // pixels taken at the left (the panel switch) ...
    float Right = 0;          // ... and at the right (the split button)
    float Padding = 8;        // around the buttons and between them
    float MinItemWidth = 120; // below this a button's text does not fit
    float MaxItemWidth = 180;
    int Items = 8;
};

// One rectangle per item, in order; rows fill left to right.
std::vector<BarRect> LayoutBar(const BarSpec& spec);

}  // namespace kravo::app
