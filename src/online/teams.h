#pragma once
// Teams of a room. Alliance is a comparison of team texts (Player::Team); a lord without a team has
// his player id in decimal. This is the part the match calls; the team panel and its remote calls
// extend it.
#include <string>

#include "platform/object.h"

namespace kravo {

class Player;

class Teams : public Object {
public:
    Teams();
    ~Teams() override;
    static Teams* Get();

    // The local player's team name; empty = no team.
    std::string MyTeam;
    bool IsLeader = false;
    bool IsOpen = false;

    // The team text of a lord without a team.
    static std::string DefaultTeamText(int playerId) { return std::to_string(playerId); }
    static bool AreAllies(const std::string& a, const std::string& b) { return a == b; }

    // Puts the lord into the team: his Team text and his name label.
    void AddPlayerToTeam(const std::string& teamName, Player* player, bool isLeader);
    void Close() { IsOpen = false; }
};

}  // namespace kravo
