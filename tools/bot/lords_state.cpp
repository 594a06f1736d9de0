#include "tools/bot/lords_state.h"

#include <algorithm>

#include "army/player.h"
#include "match/game.h"
#include "units/building.h"

namespace kravo::bot {

std::vector<LordState> LordsNow(const Game& game) {
    std::vector<LordState> out;
    for (const Player* p : game.Players) {
        if (!p || p->IsDestroying()) continue;
        LordState s;
        s.Id = p->OwnerId;
        s.Soldiers = p->SoldiersCount();
        s.Team = p->Team;
        s.Alive = p->Lord() != nullptr;
        s.Gold = p->IsMine ? p->Gold : -1;
        for (const Building* b : game.Buildings)
            if (b && !b->IsDestroying() && b->OwnerId == p->OwnerId) ++s.Buildings;
        out.push_back(std::move(s));
    }
    std::sort(out.begin(), out.end(), [](const LordState& a, const LordState& b) { return a.Id < b.Id; });
    return out;
}

nlohmann::ordered_json LordsJson(const std::vector<LordState>& lords) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const LordState& l : lords) {
        nlohmann::ordered_json j;
        j["id"] = l.Id;
        j["soldiers"] = l.Soldiers;
        j["buildings"] = l.Buildings;
        j["team"] = l.Team;
        j["alive"] = l.Alive;
        j["gold"] = l.Gold >= 0 ? nlohmann::ordered_json(l.Gold) : nlohmann::ordered_json();
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace kravo::bot
