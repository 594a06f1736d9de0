#pragma once
// Draws a running match: the ground, every map object by its sprite parts, the overlays over lords
// and buildings (names, life bars, hit-point rings) and the minimap.
#include <string>
#include <unordered_map>
#include <vector>

#include "app/world_renderer.h"

namespace kravo {
class Game;
class GameCamera;
class Soldier;
}  // namespace kravo

namespace kravo::app {

// A text to draw over the map in window pixels (y down), after the world.
struct WorldLabel {
    Vec2 Position;
    std::string Text;
    Color Colour;
    bool Crown = false;
    // A life bar under the name (lords, the giant): its fill, below 0 for none.
    float Bar = -1;
    Color BarColour{};
    // Lords and the giant keep clear of each other's labels; building labels stay put.
    bool Avoid = false;
};

class MatchView {
public:
    // Draws the map through the camera; collects the labels for DrawLabels.
    void DrawWorld(WorldRenderer& w, Game& game, const GameCamera& cam, double time);
    // Names and badges over the map (ImGui background list), window size in pixels.
    void DrawLabels(float windowWidth, float windowHeight) const;
    // The minimap in the given window rectangle (y down).
    // What the minimap marked: lords and buildings.
    struct MinimapMarks {
        int Lords = 0, Buildings = 0;
    };
    // Besides the lords and buildings the rules show (own, team, seen), everything in the camera's
    // view is marked: the player sees it anyway, and the map should agree. Everything: someone
    // watching the room sees every lord and building.
    static MinimapMarks DrawMinimap(Game& game, const GameCamera& cam, float x, float y, float size,
                                    bool everything = false);

    // Seconds a damaged unit's health bar stays after its last hit (fading in the last of them),
    // and how long the hit flash lasts.
    static constexpr double BAR_SECONDS = 3;
    static constexpr double FLASH_SECONDS = 0.15;
    // Units whose health bar the last frame drew.
    int HealthBarsShown() const { return mBarsShown; }
    // The local lord's picture was drawn in the last frame (faint while he blinks).
    bool MyLordDrawn() const { return mMyLordDrawn; }

private:
    void DrawSoldierFeedback(WorldRenderer& w, const Soldier& s, double time);
    struct HitMemo {
        float Hp = 0;
        double HitAt = -1e9;
        long Seen = 0;
    };
    std::unordered_map<const Soldier*, HitMemo> mHits;
    long mDrawn = 0;
    int mBarsShown = 0;
    std::vector<WorldLabel> mLabels;
    bool mMyLordDrawn = false;
    Vec2 mWindowScale{1, 1};
    const GameCamera* mCam = nullptr;
};

}  // namespace kravo::app
