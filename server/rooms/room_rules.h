#pragma once
// The game calls kravo-rooms decides itself, because the server sees every member and no member
// can be trusted to: the teams of a room and its chat. One RoomRules per room; the server asks it
// about every call before relaying and tells it when a player leaves.
//
//   RoomRules::Verdict v = room.Rules.OnCall(sender, viewId, name, args, now);
//   if (v.Refused) Drop(sender, v.Refused); else deliver to everyone the call names, within v.Only
//
// Teams: a name belongs to its creator until he dissolves it (a second "CreateTeam" of it is
// refused), a "JoinTeam" only answers that player's own "AskJoinTeam", a team never grows past
// MaxPlayersPerTeam, only the leader accepts, kicks or dissolves, a member only leaves himself.
// Chat: one line per MessageDelay per player (with one line of slack for network jitter), and
// a team-only line reaches only the members of the sender's team as the server knows it.
// Tuning: the clients' own files (data/online/teams.json, data/online/chat.json), so both
// sides hold the same figures.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/net_value.h"

namespace kravo {

struct RoomRulesConfig {
    int MaxPlayersPerTeam = 4;
    std::size_t TeamNameLimit = 14;  // typed name limit plus the two brackets
    double MessageDelay = 1.5;
    // Reads the clients' files; absent fields keep the defaults. Throws data::DataError.
    static RoomRulesConfig Load();
};

class RoomRules {
public:
    // The scene endpoints whose calls these rules decide: the match manager (chat) and the team
    // manager (Game::MATCH_VIEW_ID and Teams::VIEW_ID on the client).
    static constexpr std::uint32_t MATCH_VIEW = 1;
    static constexpr std::uint32_t TEAM_VIEW = 2;

    struct Verdict {
        const char* Refused = nullptr;  // why the call is not relayed at all
        bool Narrowed = false;          // deliver only to the players in Only
        std::vector<std::uint16_t> Only;
    };

    explicit RoomRules(const RoomRulesConfig* config) : mConfig(config) {}

    // Every call of a member, before it is relayed. name is the call's name (by shortcut or text).
    Verdict OnCall(std::uint16_t sender, std::uint32_t viewId, std::string_view name, const NetArgs& args, double now);
    // True when OnCall has to see the call's decoded arguments (most calls need no decoding).
    static bool Decides(std::uint32_t viewId, std::string_view name);
    // The player left the room: his team is dissolved (he led it) or he leaves it.
    void OnLeave(std::uint16_t playerId);

    // Read by tests.
    std::string TeamOf(std::uint16_t playerId) const;
    std::size_t MemberCount(const std::string& team) const;

private:
    struct Team {
        std::uint16_t Leader = 0;
        std::set<std::uint16_t> Members;  // the leader included
    };
    Verdict OnTeamCall(std::uint16_t sender, std::string_view name, const NetArgs& args);
    Verdict OnChat(std::uint16_t sender, const NetArgs& args, double now);
    void Dissolve(const std::string& team);
    void RemoveMember(std::uint16_t playerId);

    const RoomRulesConfig* mConfig;
    std::map<std::string, Team> mTeams;
    std::map<std::uint16_t, std::string> mTeamOf;
    std::set<std::pair<std::string, std::uint16_t>> mAsks;  // (team, asking player)
    struct ChatBudget {
        double Tokens = 2;
        double Last = 0;
    };
    std::map<std::uint16_t, ChatBudget> mChat;
};

}  // namespace kravo
