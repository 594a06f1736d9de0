#pragma once
// Draws a running match: the ground, every map object by its sprite parts, the overlays over lords
// and buildings (names, life bars, hit-point rings) and the minimap.
#include <string>
#include <vector>

#include "app/world_renderer.h"

namespace kravo {
class Game;
class GameCamera;
}  // namespace kravo

namespace kravo::app {

// A text to draw over the map in window pixels (y down), after the world.
struct WorldLabel {
    Vec2 Position;
    std::string Text;
    Color Colour;
    bool Crown = false;
};

class MatchView {
public:
    // Draws the map through the camera; collects the labels for DrawLabels.
    void DrawWorld(WorldRenderer& w, Game& game, const GameCamera& cam, double time);
    // Names and badges over the map (ImGui background list), window size in pixels.
    void DrawLabels(float windowWidth, float windowHeight) const;
    // The minimap in the given window rectangle (y down).
    static void DrawMinimap(Game& game, const GameCamera& cam, float x, float y, float size);

private:
    std::vector<WorldLabel> mLabels;
    Vec2 mWindowScale{1, 1};
    const GameCamera* mCam = nullptr;
};

}  // namespace kravo::app
