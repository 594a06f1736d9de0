/*
 * Steers the camera of a viewer who has no lord and draws the title, ranking, minimap and bottom
 * bar around the match. Camera keys, buttons, ranking rows and minimap clicks end in calls on
 * GameCamera, which holds the followed lord, the free mode and the zoom, so the keys and the
 * panels agree without a copy of that state here. The HUD itself remembers the drag, the last
 * pointer and the minimap's counts, which Draw stores and State reports. Joining, leaving and the
 * replay are reached through Actions.
 */
#include "app/watch_hud.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/application.h"
#include "app/match_view.h"
#include "app/widgets.h"
#include "army/player.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "match/leaderboard.h"
#include "platform/input.h"

namespace kravo::app {

namespace {

constexpr ImGuiWindowFlags OVERLAY = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

// Mixes 60% of the colour with 40% white so dark owner colours stay readable on the dark panels: a
// channel of 0 becomes 0.4, 0.5 becomes 0.7 and 1 stays 1.
ImVec4 Bright(Color c) { return {c.r * 0.6f + 0.4f, c.g * 0.6f + 0.4f, c.b * 0.6f + 0.4f, 1}; }

// Records the last item as the tap target "tap:<id>".
void TapTarget(Application& app, const std::string& id, const std::string& text = {}) {
    // ImGui reports the rectangle of the last item submitted, so this must be called before
    // another widget or Dummy follows the one meant.
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    app.ProbeRect("tap:" + id, text, a.x, a.y, b.x - a.x, b.y - a.y);
}

}  // namespace

void WatchHud::HandleInput(Application& app, Game& game, GameCamera& camera) {
    // Done before the keys are read, so that stepping to the next or previous lord starts from a
    // target already checked against this frame's ranking.
    camera.KeepTarget(Leaderboard::Ranked(game.Players));
    const Input& in = app.Context().GetInput();
    // Letter and digit keys are ignored while a modal is up or a text field has the keyboard, or
    // typing a "q" would also switch lords.
    if (!app.ModalUp() && !ImGui::GetIO().WantTextInput) {
        if (in.GetKeyDown("q")) camera.FollowNext(game.Players, -1);
        if (in.GetKeyDown("e")) camera.FollowNext(game.Players, 1);
        if (in.GetKeyDown("f")) {
            // Leaving the free mode without a target would leave the camera nobody to follow, so F
            // then looks for the next lord instead of toggling.
            if (camera.FreeCamera() && !camera.Target()) camera.FollowNext(game.Players, 1);
            else camera.SetFreeCamera(!camera.FreeCamera());
        }
        if (in.GetKeyDown("z")) camera.Zoom(1);
        if (in.GetKeyDown("x")) camera.Zoom(-1);
        // A replay: space pauses and plays, 1 to 6 pick the speeds from slowest to fastest.
        if (ReplayPlayback* r = Actions.Replay) {
            if (in.GetKeyDown("space")) r->SetPaused(!r->Paused());
            for (std::size_t i = 0; i < ReplayBar::SPEEDS.size(); ++i)
                if (in.GetKeyDown(std::to_string(i + 1))) r->SetSpeed(ReplayBar::SPEEDS[i]);
        }
    }
    if (const int wheel = app.TakeWheel()) camera.Zoom(wheel);
    // A press on the map (not on a panel) drags the ground along with the pointer.
    const Vec2 pointer = in.PointerPosition;
    // Only the press decides whether a drag begins. One that started on the map goes on while the
    // pointer crosses a panel, and one that started on a panel never moves the camera.
    if (in.GetButtonDown("Tap") && !in.PointerOverUI) mDragging = true;
    if (!in.GetButton("Tap")) mDragging = false;
    if (mDragging && (pointer - mLastPointer).SqrMagnitude() > 0) camera.DragPixels(pointer - mLastPointer);
    // Stored every frame, dragging or not, so the first step of a drag is one frame's movement and
    // not a jump from where the last drag ended.
    mLastPointer = pointer;
}

void WatchHud::Draw(Application& app, Game& game, GameCamera& camera, float W, float H) {
    ImGui::SetNextWindowPos({10, 10});
    // NoInputs lets presses on the title go through to the map below it.
    ImGui::Begin("##watchtitle", nullptr, OVERLAY | ImGuiWindowFlags_NoInputs);
    ImGui::TextColored({0.96f, 0.65f, 0.14f, 1}, "%s", Actions.Title.c_str());
    app.Probe("watch-title", Actions.Title);
    ImGui::End();
    DrawRanking(app, game, camera, W, H);
    DrawMinimap(app, game, camera, W, H);
    DrawBar(app, game, camera, W, H);
}

void WatchHud::DrawBar(Application& app, Game& game, GameCamera& camera, float W, float H) {
    // One row gives 60 pixels and the replay's second row 112. The ranking and the minimap
    // subtract the same height, which keeps them clear of the bar.
    const float barH = BarHeight();
    ImGui::SetNextWindowPos({0, H - barH});
    ImGui::SetNextWindowSize({W, barH});
    ImGui::SetNextWindowBgAlpha(0.7f);
    ImGui::Begin("##watchbar", nullptr, (OVERLAY & ~ImGuiWindowFlags_AlwaysAutoResize) | ImGuiWindowFlags_NoScrollbar);
    const float bh = ROW_HEIGHT - 12;
    if (Actions.Replay) {
        mReplayBar.Draw(app, *Actions.Replay, W - 16);
    }
    // Taken after the replay bar, so it is the top of the button row in both layouts; the
    // right-hand buttons return to it.
    const float rowY = ImGui::GetCursorPosY();
    // A narrow window keeps the row on one line with short labels (the keys are in the help).
    const bool compact = W < 1150;
    // A button with its long or short label, recorded as the tap target "tap:watch.<id>".
    auto button = [&](const char* label, const char* shortLabel, const char* id, float width = 0) {
        const bool clicked = ProbedButton(compact ? shortLabel : label, {width, bh});
        TapTarget(app, std::string("watch.") + id);
        return clicked;
    };
    // Width 0 lets ImGui fit the button to its long label; the short one gets a fixed 36 pixels.
    if (button("< Previous (Q)", "<", "previous", compact ? 36 : 0)) camera.FollowNext(game.Players, -1);
    ImGui::SameLine();
    // The followed lord's name in his colour, in a box of its own width so the buttons stay put.
    const float nameW = compact ? 150 : 230;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // A target can still be set while the camera is free, so the mode is tested first; otherwise
    // the box would name a lord the view is not following.
    Player* followed = camera.FreeCamera() ? nullptr : camera.Target();
    const std::string name = followed ? followed->Nickname : camera.FreeCamera() ? "Free camera" : "Waiting for a lord";
    // Reserves the box in the layout. The draw list calls below only paint over it and do not move
    // the cursor.
    ImGui::Dummy({nameW, bh});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(at, {at.x + nameW, at.y + bh}, IM_COL32(20, 22, 28, 230), 6);
    const ImVec2 ts = ImGui::CalcTextSize(name.c_str());
    const ImVec4 c = followed ? Bright(followed->Color) : ImVec4{0.8f, 0.8f, 0.8f, 1};
    dl->PushClipRect(at, {at.x + nameW, at.y + bh}, true);
    // Centres the name, but starts at least 6 pixels in. In a 150 pixel box a 100 pixel name
    // starts at 25, while a 200 pixel one would start at -25, so it starts at 6 and the clip
    // rectangle cuts its right end.
    dl->AddText({at.x + std::max(6.0f, (nameW - ts.x) * 0.5f), at.y + (bh - ts.y) * 0.5f}, ImGui::GetColorU32(c), name.c_str());
    dl->PopClipRect();
    app.ProbeRect("watching", name, at.x, at.y, nameW, bh);
    ImGui::SameLine();
    if (button("Next (E) >", ">", "next", compact ? 36 : 0)) camera.FollowNext(game.Players, 1);
    ImGui::SameLine(0, compact ? 12 : 24);
    if (camera.FreeCamera()) {
        // Both labels share the id "free", so the tap target keeps its name whichever mode the
        // camera is in.
        if (button("Follow (F)", "Follow", "free")) {
            if (camera.Target()) camera.SetFreeCamera(false);
            else camera.FollowNext(game.Players, 1);
        }
    } else if (button("Free camera (F)", "Free", "free")) {
        camera.SetFreeCamera(true);
    }
    ImGui::SameLine(0, compact ? 12 : 24);
    if (button("Zoom in (Z)", "+", "zoomin", compact ? 36 : 0)) camera.Zoom(1);
    ImGui::SameLine();
    if (button("Zoom out (X)", "-", "zoomout", compact ? 36 : 0)) camera.Zoom(-1);
    ImGui::SameLine();
    char zoom[32];
    // The percentage is the inverse of the camera's factor: a factor of 2 reads 50%, 0.8 reads
    // 125%. State computes it the same way.
    std::snprintf(zoom, sizeof zoom, "%d%%", static_cast<int>(std::lround(100 / camera.ZoomFactor())));
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (bh - ImGui::GetTextLineHeight()) * 0.5f);
    ImGui::TextUnformatted(zoom);
    app.Probe("watch-zoom", zoom);
    // The main actions at the right end: Join (when the room takes another player) and Leave.
    const bool canJoin = Actions.CanJoin && Actions.Join && Actions.CanJoin();
    // Where the right-hand group starts: at a width of 1280 that is 1182 for Leave alone, or 1084
    // with Join, whose 98 pixels are the 90 pixel button and an 8 pixel gap.
    const float right = W - 8 - 90 - (canJoin ? 98 : 0);
    ImGui::SameLine(std::max(ImGui::GetCursorPosX() + 12, right));
    // The zoom text was moved down to centre it, and SameLine would carry that offset over to
    // these buttons.
    ImGui::SetCursorPosY(rowY);
    if (canJoin) {
        ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        const bool join = button("Join", "Join", "join", 90);
        ImGui::PopStyleColor();
        if (join) Actions.Join();
        ImGui::SameLine();
    }
    // The button comes first in the condition so that it is drawn even when no Leave callback is
    // set.
    if (button("Leave", "Leave", "leave", 82) && Actions.Leave) Actions.Leave();
    ImGui::End();
}

// The list may grow until it nears the minimap: in a window 720 high without a replay that is 720
// - 60 - 170 - 40 = 450 pixels. Low windows still get 120.
void WatchHud::DrawRanking(Application& app, Game& game, GameCamera& camera, float W, float H) {
    const auto ranked = Leaderboard::Ranked(game.Players);
    // The pivot {1, 0} pins the top right corner, so longer names widen the panel to the left.
    ImGui::SetNextWindowPos({W - 10, 10}, ImGuiCond_Always, {1, 0});
    // A full room is longer than the window: the list scrolls (the wheel over it) above the minimap.
    ImGui::SetNextWindowSizeConstraints({200, 0}, {320, std::max(120.0f, H - BarHeight() - mMinimapSize - 40)});
    ImGui::Begin("##watchranking", nullptr, OVERLAY);
    ImGui::TextDisabled("%d lords", static_cast<int>(ranked.size()));
    // Null in free mode, so no row is highlighted then.
    const Player* followed = camera.FreeCamera() ? nullptr : camera.Target();
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        Player* p = ranked[i];
        const std::string text = std::to_string(i + 1) + ". " + p->Nickname;
        ImGui::PushID(p);
        ImGui::PushStyleColor(ImGuiCol_Text, Bright(p->Color));
        // A row is a button: a click follows that lord.
        if (ImGui::Selectable(text.c_str(), p == followed)) camera.Follow(p);
        ImGui::PopStyleColor();
        RecordWidget(text.c_str());
        // Still refers to the Selectable, as RecordWidget submits no item of its own.
        TapTarget(app, "follow." + p->Nickname, text);
        app.Probe(p == followed ? "ranking-followed" : "ranking", text);
        ImGui::PopID();
    }
    ImGui::End();
}

void WatchHud::DrawMinimap(Application& app, Game& game, GameCamera& camera, float W, float H) {
    const float size = mMinimapSize;
    const float x = W - size - 12, y = H - BarHeight() - size - 14;
    // The map is painted here; the transparent window further down only catches the click, and has
    // to cover the same square.
    const auto marks = MatchView::DrawMinimap(game, camera, x, y, size, true);
    mMinimapLords = marks.Lords;
    mMinimapBuildings = marks.Buildings;
    app.ProbeRect("minimap", "", x, y, size, size);
    // A click on the minimap takes the free camera there.
    ImGui::SetNextWindowPos({x, y});
    ImGui::SetNextWindowSize({size, size});
    ImGui::SetNextWindowBgAlpha(0);
    ImGui::Begin("##watchminimap", nullptr, (OVERLAY & ~ImGuiWindowFlags_AlwaysAutoResize) | ImGuiWindowFlags_NoBackground);
    ImGui::SetCursorScreenPos({x, y});
    if (ImGui::InvisibleButton("##minimapclick", {size, size})) {
        const ImVec2 m = ImGui::GetIO().MousePos;
        const float half = game.MapSize * 0.5f;
        // Turns the click into world units with the origin at the map's centre. Screen y grows
        // downwards and world y upwards, hence the swapped signs: on a map of 100 the top left
        // corner gives (-50, 50) and the middle (0, 0).
        const Vec2 world{(m.x - x) / size * game.MapSize - half, half - (m.y - y) / size * game.MapSize};
        // Pan takes an offset, so the current position is subtracted from the clicked point.
        camera.Pan(world - camera.Position);
    }
    RecordWidget("minimap");
    ImGui::End();
}

nlohmann::json WatchHud::State(const Game&, const GameCamera& camera) const {
    nlohmann::json j;
    // Follows the same rule as the bar: in free mode nobody counts as followed, and the name is
    // then empty and the id 0.
    const Player* followed = camera.FreeCamera() ? nullptr : camera.Target();
    j["watching"] = true;
    j["followed"] = followed ? followed->Nickname : std::string();
    j["followed_id"] = followed ? followed->OwnerId : 0;
    j["free_camera"] = camera.FreeCamera();
    j["zoom_percent"] = std::lround(100 / camera.ZoomFactor());
    j["minimap_lords"] = mMinimapLords;
    j["minimap_buildings"] = mMinimapBuildings;
    // The replay keys exist only during a replay, so a reader has to check for them before use.
    if (Actions.Replay) {
        j["replay_paused"] = Actions.Replay->Paused();
        j["replay_speed"] = Actions.Replay->Speed();
        j["replay_position"] = Actions.Replay->Position();
        j["replay_duration"] = Actions.Replay->Duration();
    }
    return j;
}

}  // namespace kravo::app
