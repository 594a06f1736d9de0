#pragma once
// Every lord as one client sees him, for the JSON lines of kravo-bot: the players' own
// (--online --play), a spectator's (--online --spectate) and a replay's (--replay), so that the
// lines can be compared field by field.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kravo {
class Game;
}

namespace kravo::bot {

struct LordState {
    int Id = 0;  // the lord's player id
    int Soldiers = 0;
    int Buildings = 0;  // live buildings he owns
    std::string Team;
    bool Alive = false;
    int Gold = -1;  // known to his own client only; -1 elsewhere
};

// The lords of the game by increasing id (one per player; the giant is not a lord).
std::vector<LordState> LordsNow(const Game& game);
// [{"id":1,"soldiers":12,"buildings":2,"team":"","alive":true,"gold":40 or null}, ...]
nlohmann::ordered_json LordsJson(const std::vector<LordState>& lords);

}  // namespace kravo::bot
