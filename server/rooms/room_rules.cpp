/*
 * Decides whether a team call or chat line may be relayed and to whom, from a record of teams
 * built out of the calls it has accepted. OnCall routes by view and name; every check comes before
 * the first change to a team or an ask, so a refused call leaves both as they were. mTeams and
 * mTeamOf hold the same membership from two sides and must change together. Chat reads that record
 * to pick the receivers of a team-only line, and OnLeave clears a departing player out of it.
 */
#include "server/rooms/room_rules.h"

#include <algorithm>

#include "platform/data.h"

namespace kravo {

RoomRulesConfig RoomRulesConfig::Load() {
    RoomRulesConfig c;
    {
        auto j = data::LoadJson("online/teams.json");
        data::Reader r(j, "online/teams.json");
        c.MaxPlayersPerTeam = std::max(r.Get<int>("MaxPlayersPerTeam", c.MaxPlayersPerTeam), 1);
        // The limit covers the name as sent, brackets included: a NameLimit of 12 gives 14, and 0
        // is first raised to 1 and gives 3.
        c.TeamNameLimit = static_cast<std::size_t>(std::max(r.Get<int>("NameLimit", 12), 1)) + 2;
    }
    {
        auto j = data::LoadJson("online/chat.json");
        data::Reader r(j, "online/chat.json");
        // A negative delay becomes 0, which turns the chat budget in OnChat off.
        c.MessageDelay = std::max(r.Get<double>("MessageDelay", c.MessageDelay), 0.0);
    }
    return c;
}

namespace {
using S = std::int16_t;

bool IsTeamCall(std::string_view name) {
    return name == "CreateTeam" || name == "AskJoinTeam" || name == "JoinTeam" || name == "LeaveTeam";
}

// Only the pointer is kept, so why must outlive the verdict; callers here pass string literals.
// The server also logs each cause once per connection by comparing these pointers.
RoomRules::Verdict Refuse(const char* why) {
    RoomRules::Verdict v;
    v.Refused = why;
    return v;
}
}  // namespace

// Must match the conditions in OnCall: the server decodes arguments and asks OnCall only when this
// is true, so a call added there alone would be relayed unchecked.
bool RoomRules::Decides(std::uint32_t viewId, std::string_view name) {
    return (viewId == TEAM_VIEW && IsTeamCall(name)) || (viewId == MATCH_VIEW && name == "SendChatMessage");
}

RoomRules::Verdict RoomRules::OnCall(std::uint16_t sender, std::uint32_t viewId, std::string_view name,
                                     const NetArgs& args, double now) {
    if (viewId == TEAM_VIEW && IsTeamCall(name)) return OnTeamCall(sender, name, args);
    if (viewId == MATCH_VIEW && name == "SendChatMessage") return OnChat(sender, args, now);
    return {};
}

RoomRules::Verdict RoomRules::OnTeamCall(std::uint16_t sender, std::string_view name, const NetArgs& args) {
    const std::string* team = ArgAs<std::string>(args, 0);
    const S* player = ArgAs<S>(args, 1);
    const bool leaving = name == "LeaveTeam";
    // Later code relies on this check: the flag of LeaveTeam is dereferenced below without another
    // test.
    if (!team || !player || args.size() != (leaving ? 3u : 2u) || (leaving && !ArgAs<bool>(args, 2)))
        return Refuse("a team call with unexpected arguments");
    if (team->empty() || team->size() > mConfig->TeamNameLimit) return Refuse("a team name of a length no client types");
    // Ids travel as signed 16-bit values; the cast restores the upper half, so -25536 becomes
    // player 40000.
    const auto playerId = static_cast<std::uint16_t>(*player);
    auto it = mTeams.find(*team);
    const bool inTeam = mTeamOf.count(playerId) != 0;
    if (name == "CreateTeam") {
        if (playerId != sender) return Refuse("a team created for another player");
        if (it != mTeams.end()) return Refuse("a team created under a name that is taken");
        if (inTeam) return Refuse("a team created by a player in a team");
        mTeams[*team] = Team{sender, {sender}};
        mTeamOf[sender] = *team;
        // An ask left behind could be accepted by another leader once this player is out of his
        // own team again.
        std::erase_if(mAsks, [&](const auto& a) { return a.second == sender; });
        return {};
    }
    if (it == mTeams.end()) return Refuse("a team call for a team that does not exist");
    Team& t = it->second;
    if (name == "AskJoinTeam") {
        if (playerId != sender) return Refuse("a join asked for another player");
        if (inTeam) return Refuse("a join asked by a player in a team");
        mAsks.insert({*team, sender});
        return {};
    }
    if (name == "JoinTeam") {
        if (sender != t.Leader) return Refuse("a join accepted by a player who does not lead the team");
        if (!mAsks.count({*team, playerId})) return Refuse("a join nobody asked for");
        if (inTeam) return Refuse("a join of a player in a team");
        // Members includes the leader, so with a maximum of 4 he can accept three others. The ask
        // survives this refusal and can be accepted once a place is free.
        if (t.Members.size() >= static_cast<std::size_t>(mConfig->MaxPlayersPerTeam)) return Refuse("a join into a full team");
        t.Members.insert(playerId);
        mTeamOf[playerId] = *team;
        std::erase_if(mAsks, [&](const auto& a) { return a.second == playerId; });
        return {};
    }
    // LeaveTeam: the leader dissolves his team; a member leaves, or is kicked by the leader.
    const bool isLeader = *ArgAs<bool>(args, 2);
    if (isLeader) {
        if (sender != t.Leader || playerId != sender) return Refuse("a team dissolved by a player who does not lead it");
        Dissolve(*team);
        return {};
    }
    // The leader cannot go as a plain member, since that would leave a team whose Leader is not in
    // Members.
    if (playerId == t.Leader || !t.Members.count(playerId)) return Refuse("a departure of a player who is no member");
    if (sender != playerId && sender != t.Leader) return Refuse("a member removed by a player who does not lead the team");
    RemoveMember(playerId);
    return {};
}

RoomRules::Verdict RoomRules::OnChat(std::uint16_t sender, const NetArgs& args, double now) {
    const std::string* team = ArgAs<std::string>(args, 3);
    const bool* teamOnly = ArgAs<bool>(args, 4);
    if (args.size() != 5 || !team || !teamOnly) return Refuse("a chat line with unexpected arguments");
    auto mine = mTeamOf.find(sender);
    if (*teamOnly) {
        // Without a team a team-only line reaches nobody, the sender included.
        if (mine == mTeamOf.end()) return Refuse("a team-only line from a player without a team");
        if (mine->second != *team) return Refuse("a team-only line for another team");
    }
    // A bucket of two lines refilled at one line per delay: the long-run rate is the delay's,
    // and two lines sent a delay apart may arrive closer together.
    ChatBudget& b = mChat[sender];
    if (mConfig->MessageDelay > 0) {
        // With a delay of 1.5, three lines at second 10 take the tokens from 2 to 1 to 0 and the
        // third is refused. A try at 10.75 finds 0.5 and is refused without losing it, so one at
        // 11.5 reaches 1 and passes.
        b.Tokens = std::min(2.0, b.Tokens + (now - b.Last) / mConfig->MessageDelay);
        b.Last = now;
        if (b.Tokens < 1) return Refuse("chat lines faster than the message delay");
        b.Tokens -= 1;
    }
    if (!*teamOnly) return {};
    Verdict v;
    v.Narrowed = true;
    // at() throws if mTeamOf names a team missing from mTeams, so this depends on the two maps
    // agreeing.
    const Team& t = mTeams.at(mine->second);
    v.Only.assign(t.Members.begin(), t.Members.end());
    return v;
}

void RoomRules::Dissolve(const std::string& team) {
    auto it = mTeams.find(team);
    if (it == mTeams.end()) return;
    // The members have to be released while the team still exists, because its Members set is the
    // list being walked.
    for (std::uint16_t m : it->second.Members) mTeamOf.erase(m);
    std::erase_if(mAsks, [&](const auto& a) { return a.first == team; });
    mTeams.erase(it);
}

// Not for leaders: it leaves Leader untouched, so both callers send a leader to Dissolve instead.
void RoomRules::RemoveMember(std::uint16_t playerId) {
    auto of = mTeamOf.find(playerId);
    if (of == mTeamOf.end()) return;
    if (auto t = mTeams.find(of->second); t != mTeams.end()) t->second.Members.erase(playerId);
    mTeamOf.erase(of);
}

void RoomRules::OnLeave(std::uint16_t playerId) {
    std::erase_if(mAsks, [&](const auto& a) { return a.second == playerId; });
    mChat.erase(playerId);
    auto of = mTeamOf.find(playerId);
    if (of == mTeamOf.end()) return;
    // A copy, because Dissolve erases the mTeamOf entry that holds this string and still compares
    // the name with the asks afterwards.
    const std::string team = of->second;
    auto t = mTeams.find(team);
    if (t != mTeams.end() && t->second.Leader == playerId)
        Dissolve(team);
    else
        RemoveMember(playerId);
}

std::string RoomRules::TeamOf(std::uint16_t playerId) const {
    auto it = mTeamOf.find(playerId);
    return it == mTeamOf.end() ? std::string() : it->second;
}

// An unknown team counts as 0; an existing one has at least its leader.
std::size_t RoomRules::MemberCount(const std::string& team) const {
    auto it = mTeams.find(team);
    return it == mTeams.end() ? 0 : it->second.Members.size();
}

}  // namespace kravo
