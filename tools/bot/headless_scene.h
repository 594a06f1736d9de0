#pragma once
// The scene of a headless client that plays or watches a room: the matchmaker, teams, chat, the
// camera of a pretended 1920×1080 screen (as in the offline match, so a brain's pointer lands on
// pixels), the match, its HUD and the pause guard, in the order the game's own client spawns them.
#include <functional>

#include "match/game.h"
#include "match/game_camera.h"
#include "match/hud.h"
#include "online/app_paused.h"
#include "online/chat.h"
#include "online/matchmaking.h"
#include "online/teams.h"
#include "platform/context.h"

namespace kravo::bot {

struct HeadlessScene {
    Matchmaking* Matchmaker = nullptr;
    Game* Match = nullptr;
};

// `setUp` runs on the matchmaker right after it is spawned, before the rest of the scene.
inline HeadlessScene SpawnHeadlessScene(Scene& scene, const std::function<void(Matchmaking&)>& setUp) {
    HeadlessScene out;
    out.Matchmaker = scene.Spawn<Matchmaking>();
    setUp(*out.Matchmaker);
    scene.Spawn<Teams>();
    scene.Spawn<Chat>();
    auto* camera = scene.Spawn<GameCamera>();
    camera->LoadData();
    camera->ScreenWidth = 1920;
    camera->ScreenHeight = 1080;
    out.Match = scene.Spawn<Game>();
    out.Match->LoadData();
    scene.Spawn<Hud>();
    scene.Spawn<AppPaused>();
    return out;
}

}  // namespace kravo::bot
