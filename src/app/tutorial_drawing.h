#pragma once
// The tutorial on the match screen: the numbered instruction rows, the move / tap / build hints
// pointing at what the step asks for, and the end popup.
#include <array>

#include <imgui.h>

#include "units/soldier_type.h"

namespace kravo {
class GameTutorial;
class Player;
}  // namespace kravo

namespace kravo::app {

// Where the bottom bar drew its widgets this frame (screen pixels, top-left origin); empty
// rectangles for widgets not on screen.
struct BarRects {
    struct Rect {
        ImVec2 Min{0, 0}, Max{0, 0};
        bool Empty() const { return Max.x <= Min.x; }
        ImVec2 Centre() const { return {(Min.x + Max.x) / 2, (Min.y + Max.y) / 2}; }
    };
    std::array<Rect, 8> Units;  // in panel order
    std::array<Rect, BUILDING_TYPE_COUNT> Buildings;
    Rect Switch;  // the shown panel's switch
    bool BuildingPanel = false;
};

// Rows and hints; lordScreen is the lord's position on screen (top-left origin).
void DrawTutorial(const GameTutorial& tutorial, const BarRects& bar, ImVec2 lordScreen, float W, float H,
                  double now);
// The end popup; true when its button was pressed.
bool DrawTutorialEndPopup(const GameTutorial& tutorial, float W, float H);

}  // namespace kravo::app
