#pragma once
// The screen of someone watching a match without a lord of his own (a spectator of a live room,
// or a replay): the followed lord's name with previous / next, the free camera, zoom, "Join" when
// the room has space, the replay's control bar; the whole room's ranking (a row click follows that
// lord) and a minimap that shows everything (a click there moves the camera). No buy bar, no gold.
//
//   WatchHud hud;  hud.Actions.Leave = [&] { ... };
//   hud.HandleInput(app, game, camera);        // before the frame's step
//   hud.Draw(app, game, camera, width, height); // with the other ImGui windows
//
// Keys: Q previous lord, E next lord, F free camera / follow, Z zoom in, X zoom out, the arrow keys
// (or W A S D) move the camera, the wheel zooms, a drag on the map moves it; in a replay space
// pauses and plays and 1 to 6 choose the speed (¼× to 8×).
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/replay_bar.h"
#include "platform/math.h"

namespace kravo {
class Game;
class GameCamera;
class Player;
}  // namespace kravo

namespace kravo::app {

class Application;

struct WatchActions {
    std::string Title;                // "Watching room R.1.2.3", "Replay: fight.kravorec"
    std::function<bool()> CanJoin;     // null or false: no "Join"
    std::function<void()> Join;
    std::function<void()> Leave;       // "Leave" and Escape
    ReplayPlayback* Replay = nullptr;  // the control bar when set
};

class WatchHud {
public:
    static constexpr float ROW_HEIGHT = 52;

    WatchActions Actions;

    // Keys, wheel and drags on the map; keeps a followed lord who fell replaced by the strongest.
    void HandleInput(Application& app, Game& game, GameCamera& camera);
    void Draw(Application& app, Game& game, GameCamera& camera, float width, float height);
    // The bottom bar's height (one row, two with the replay bar).
    float BarHeight() const { return Actions.Replay ? 2 * ROW_HEIGHT + 8 : ROW_HEIGHT + 8; }
    // What scripted screenshots record: followed lord, camera mode, zoom, the minimap's marks.
    nlohmann::json State(const Game& game, const GameCamera& camera) const;

private:
    void DrawBar(Application& app, Game& game, GameCamera& camera, float width, float height);
    void DrawRanking(Application& app, Game& game, GameCamera& camera, float width, float height);
    void DrawMinimap(Application& app, Game& game, GameCamera& camera, float width, float height);
    ReplayBar mReplayBar;
    bool mDragging = false;
    Vec2 mLastPointer;
    int mMinimapLords = 0, mMinimapBuildings = 0;
    float mMinimapSize = 170;
};

}  // namespace kravo::app
