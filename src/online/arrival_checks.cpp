/*
 * Decides whether spawns, remote calls and streams from other players are plausible before they
 * take effect. AllowSpawn judges a new object by its id, owner, place and creation values;
 * AllowCall routes a call by view and name to the lord, scene or room-object checks; AllowStream
 * bounds the numbers. A refusal goes through Refuse, which counts it and returns false, and what
 * no rule covers passes. The limits come from the current Game and the room's player count, so
 * several checks are skipped while no Game exists.
 */
#include "online/arrival_checks.h"

#include <algorithm>
#include <cmath>

#include "army/player.h"
#include "match/game.h"
#include "online/chat.h"
#include "online/room_objects.h"
#include "online/teams.h"
#include "platform/log.h"
#include "units/building.h"
#include "units/neutral_player.h"
#include "units/soldier.h"

namespace kravo {

namespace {

using S = std::int16_t;
using I = std::int32_t;
using SA = std::vector<std::int16_t>;
using IA = std::vector<std::int32_t>;
using FA = std::vector<float>;

constexpr const char* LORD_TEMPLATE = "PlayerMobile";
// A network id is the owner's id times 1000 plus a number of his own: 3007 belongs to owner 3 and
// leaves 7.
constexpr int IDS_PER_OWNER = 1000;
constexpr int LAST_SCENE_VIEW_ID = 99;
// A team name as the team manager makes it: the longest typed name it allows and two brackets.
constexpr std::size_t TEAM_NAME_LIMIT = 32 + 2;
// A name label: a team prefix and a nickname.
constexpr std::size_t LABEL_LIMIT = TEAM_NAME_LIMIT + ArrivalChecks::NICKNAME_LIMIT;

// An absent argument or one of another type counts as length 0, just like an empty list, so the
// length checks need no null tests.
template <class T>
std::size_t SizeOf(const NetArgs& args, std::size_t i) {
    const T* v = ArgAs<T>(args, i);
    return v ? v->size() : 0;
}

bool IsBuildingTemplate(const Game& game, const std::string& name) {
    return std::any_of(game.BuildingsTemplates.begin(), game.BuildingsTemplates.end(),
                       [&](const auto& t) { return t.TemplateName == name; });
}

}  // namespace

// The limit is inclusive and counts bytes, not letters. The unsigned cast keeps the bytes of
// non-English UTF-8 letters: as signed chars they would be negative and fall below 0x20.
bool ArrivalChecks::CleanText(const std::string& s, std::size_t limit) {
    if (s.size() > limit) return false;
    return std::none_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Always returns false, so a check can refuse and leave in one statement. The log gets one line
// per sender and cause, which keeps a repeated message from flooding it, while mRefused counts
// each drop.
bool ArrivalChecks::Refuse(int sender, const char* cause, std::string_view what) {
    ++mRefused;
    if (mLogged.insert({sender, cause}).second)
        log::Warn("from player {}: {} ({}) dropped; further drops of this kind from him are not logged", sender,
                  cause, what);
    return false;
}

// A token bucket per sender: time refills it at ASK_RATE up to ASK_BURST, and a request costs one
// token. A bucket at 0.5 refuses and keeps its 0.5, so waiting is never lost. The first request
// skips the refill because Last holds no time yet.
bool ArrivalChecks::SpendAsk(int sender) {
    const double now = Game::RealTime();
    Budget& b = mAsks[sender];
    if (b.Started) b.Tokens = std::min(ASK_BURST, b.Tokens + (now - b.Last) * ASK_RATE);
    b.Started = true;
    b.Last = now;
    if (b.Tokens < 1) return false;
    b.Tokens -= 1;
    return true;
}

// ---- spawns ---------------------------------------------------------------------------------

bool ArrivalChecks::AllowSpawn(const RoomClient& client, const SpawnInfo& info) {
    Game* game = Game::Get();
    const int owner = info.OwnerId;
    // Objects with owner 0 belong to the room, so their refusals are booked on the master client.
    const int sender = owner != 0 ? owner : client.MasterClientId();
    const std::string& what = info.Template;
    const int n = info.ViewId % IDS_PER_OWNER;
    // Id 2000 leaves 0 and is refused. For owner 0 the numbers up to 99 are reserved for scene
    // views, so 57 is refused and 100 passes.
    if (info.ViewId <= 0 || n == 0 || (owner == 0 && n <= LAST_SCENE_VIEW_ID))
        return Refuse(sender, "an object with a network id no player makes", what);
    if (owner != 0 && !client.FindPlayer(owner)) return Refuse(sender, "an object of a player not in the room", what);
    // Map size, templates and building limits all come from the Game; without one only the id and
    // owner rules apply.
    if (!game) return true;
    const float extent = game->MapSize;
    // The finite tests are needed because a NaN makes the comparisons with the extent false and
    // would slip past them.
    if (!std::isfinite(info.Position.x) || !std::isfinite(info.Position.y) || !std::isfinite(info.Rotation) ||
        std::abs(info.Position.x) > extent || std::abs(info.Position.y) > extent)
        return Refuse(sender, "an object placed off the map", what);
    const NetArgs& v = info.CreationValues;
    // Counts the owner's existing views. The new object must not be registered yet when this runs,
    // or a player's first lord would count itself and be refused as a second.
    auto liveOf = [&](const std::function<bool(const NetView&)>& kind) {
        return client.CountViews([&](const NetView& view) { return view.OwnerId() == owner && kind(view); });
    };
    if (what == LORD_TEMPLATE) {
        const std::string* nick = ArgAs<std::string>(v, 0);
        // The nickname is required; a second value is optional but must be a bool.
        if (owner == 0 || !nick || v.size() > 2 || (v.size() == 2 && !ArgAs<bool>(v, 1)))
            return Refuse(sender, "a lord with unexpected creation values", what);
        if (!CleanText(*nick, NICKNAME_LIMIT)) return Refuse(sender, "a lord whose name is too long or has control characters", what);
        if (liveOf([](const NetView& view) { return view.TemplateName() == LORD_TEMPLATE; }) > 0)
            return Refuse(sender, "a second lord of one player", what);
        // This count spans all owners, unlike the one above it.
        if (client.CountViews([](const NetView& view) { return view.TemplateName() == LORD_TEMPLATE; }) >= MAX_LORDS)
            return Refuse(sender, "more lords than the largest room holds", what);
        return true;
    }
    if (IsBuildingTemplate(*game, what)) {
        const I* lordView = ArgAs<I>(v, 0);
        const std::string* name = ArgAs<std::string>(v, 1);
        if (owner == 0 || !lordView || !name || v.size() != 2)
            return Refuse(sender, "a building with unexpected creation values", what);
        // The first value is the view id of the lord who gets the building; 3001 / 1000 = 3 must
        // match the object's owner.
        if (*lordView / IDS_PER_OWNER != owner) return Refuse(sender, "a building for another player's lord", what);
        if (!CleanText(*name, NICKNAME_LIMIT)) return Refuse(sender, "a building whose name is too long or has control characters", what);
        if (liveOf([&](const NetView& view) { return IsBuildingTemplate(*game, view.TemplateName()); }) >=
            game->MaxBuildings)
            return Refuse(sender, "more buildings than a lord may have", what);
        return true;
    }
    if (what == NeutralPlayer::TEMPLATE_NAME) {
        // Only the room itself may own the neutral owner, and at most one may exist at a time.
        if (owner != 0) return Refuse(sender, "a neutral owner made by a player", what);
        if (liveOf([](const NetView& view) { return view.TemplateName() == NeutralPlayer::TEMPLATE_NAME; }) > 0)
            return Refuse(sender, "a second neutral owner", what);
    }
    return true;
}

// ---- calls ----------------------------------------------------------------------------------

bool ArrivalChecks::AllowCall(const RoomClient& client, NetView& view, std::string_view name, const NetArgs& args,
                              int sender) {
    // Every request for a state costs this client an answer.
    if ((name == "AskForSync" || name == "AskRoomObjects") && sender != client.LocalPlayerId() && !SpendAsk(sender))
        return Refuse(sender, "more requests for the match state than a joining player makes", name);
    // Views with fixed ids are matched first, then lords and the neutral owner by template. Calls
    // on other views pass, apart from the request budget already applied above.
    if (view.ViewId() == RoomObjects::VIEW_ID && name == "RoomObjects") return CheckRoomObjects(client, args, sender);
    if (view.ViewId() == Game::MATCH_VIEW_ID || view.ViewId() == Teams::VIEW_ID)
        return CheckSceneCall(client, name, args, sender);
    if (view.TemplateName() == LORD_TEMPLATE || view.TemplateName() == NeutralPlayer::TEMPLATE_NAME)
        return CheckLordCall(client, view, name, args, sender);
    return true;
}

bool ArrivalChecks::CheckLordCall(const RoomClient& client, NetView& view, std::string_view name, const NetArgs& args,
                                  int sender) {
    Game* game = Game::Get();
    if (!game) return true;
    const auto maxSoldier = static_cast<std::size_t>(std::max(game->MaxSoldier, 0));
    const auto perType = static_cast<std::size_t>(std::max(game->MaxSoldierByType, 0));
    // Lists that the handlers walk side by side must have equal lengths; the limit keeps one call
    // from naming more entries than the match can hold.
    auto pairs = [&](std::size_t a, std::size_t b, std::size_t limit) { return a == b && a <= limit; };
    if (name == "AddSoldiers") {
        const S* type = ArgAs<S>(args, 0);
        const S* count = ArgAs<S>(args, 1);
        const SA* ids = ArgAs<SA>(args, 2);
        const S* skin = ArgAs<S>(args, 3);
        if (!type || !count || !ids || !skin) return true;  // the handler refuses the types
        if (*type < 1 || *type >= SOLDIER_TYPE_COUNT) return Refuse(sender, "soldiers of a type nobody buys", name);
        // The negative test comes first because casting a negative count to size_t would turn it
        // into a huge number.
        if (*count < 0 || static_cast<std::size_t>(*count) > perType || ids->size() != static_cast<std::size_t>(*count))
            return Refuse(sender, "more soldiers in one purchase than a type allows", name);
        if (*skin < -1) return Refuse(sender, "soldiers of a skin that does not exist", name);
        const Player* lord = nullptr;
        for (const Player* p : game->Players)
            if (p && p->MyNetView == &view) lord = p;
        // A 0 in the id list stands for a soldier that is not made, so {12, 0, 13} adds two. If a
        // type allows 50 and the lord holds 48, three non-zero ids make 51 and the purchase is
        // refused.
        const auto made = static_cast<std::size_t>(std::count_if(ids->begin(), ids->end(), [](S id) { return id != 0; }));
        // Counted from the army itself: the per-type counters follow a frame later.
        std::size_t held = 0;
        if (lord)
            for (const auto& [id, ref] : lord->AllSoldiers())
                if (const Soldier* s = ref.Get(); s && !s->IsDestroying() && s->TypeInt == *type) ++held;
        if (held + made > perType) return Refuse(sender, "more soldiers of one type than a lord may have", name);
        return true;
    }
    if (name == "GroupStartAttackRPC" && !pairs(SizeOf<SA>(args, 1), SizeOf<SA>(args, 2), maxSoldier))
        return Refuse(sender, "attack lists of unequal or impossible lengths", name);
    // The third list is optional; when present it must match the first two in length.
    if (name == "GroupCaptureSoldierRPC" &&
        (!pairs(SizeOf<IA>(args, 0), SizeOf<IA>(args, 1), maxSoldier) ||
         (ArgAs<SA>(args, 2) && SizeOf<SA>(args, 2) != SizeOf<IA>(args, 0))))
        return Refuse(sender, "capture lists of unequal or impossible lengths", name);
    if (name == "GroupRemoveSoldiersRPC" && !pairs(SizeOf<SA>(args, 0), SizeOf<SA>(args, 1), maxSoldier))
        return Refuse(sender, "removal lists of unequal or impossible lengths", name);
    // A negative damage would add health. The list of soldiers hit is bounded by one lord's
    // maximum.
    if (name == "GroupHitSoldiersRPC") {
        const S* damage = ArgAs<S>(args, 0);
        if ((damage && *damage < 0) || SizeOf<SA>(args, 1) > maxSoldier)
            return Refuse(sender, "a hit that heals or names more soldiers than a lord has", name);
    }
    if (name == "GroupHitBuildingsRPC") {
        const SA* damage = ArgAs<SA>(args, 1);
        // One call may hit buildings of several lords, so the bound is the limit per lord times
        // the players: 10 buildings and 4 players allow 40. At least one player is assumed, so
        // that the bound does not fall to 0 with an empty player list.
        const std::size_t buildings =
            static_cast<std::size_t>(std::max(game->MaxBuildings, 0)) * std::max<std::size_t>(client.Players().size(), 1);
        if (!pairs(SizeOf<IA>(args, 0), SizeOf<SA>(args, 1), buildings) ||
            (damage && std::any_of(damage->begin(), damage->end(), [](S d) { return d < 0; })))
            return Refuse(sender, "building hits of unequal or impossible lengths, or healing", name);
    }
    if (name == "BuildByMasterClient") {
        const S* type = ArgAs<S>(args, 0);
        const S* player = ArgAs<S>(args, 2);
        const I* building = ArgAs<I>(args, 3);
        // The type indexes BuildingsTemplates, so it must lie inside that list. Both the player id
        // and the owner part of the building's view id must name the sender.
        if (type && player && building &&
            (*type < 0 || static_cast<std::size_t>(*type) >= game->BuildingsTemplates.size() || *player != sender ||
             *building / IDS_PER_OWNER != sender))
            return Refuse(sender, "a building site asked for another player or of no type", name);
    }
    // Two different calls are named "Sync"; the argument count tells them apart, 14 for a lord and
    // 4 for the neutral owner. Adding an argument to either means changing its number here, or its
    // checks stop applying.
    if (name == "Sync" && args.size() == 14) {  // a lord's state
        const std::size_t n = SizeOf<SA>(args, 0);
        const S* groups = ArgAs<S>(args, 3);
        const std::string* team = ArgAs<std::string>(args, 8);
        const auto splits = static_cast<std::size_t>(std::max(game->MaxSplitPositions, 0)) + 1;
        // The first list sets the soldier count, and the lists at 1, 2 and 10 run parallel to it.
        // Those at 4, 5 and 13 only have an upper bound. MaxSplitPositions of 3 allows 4 groups,
        // one more than the splits.
        if (n > maxSoldier || SizeOf<SA>(args, 1) != n || SizeOf<SA>(args, 2) != n || SizeOf<FA>(args, 10) != n ||
            SizeOf<FA>(args, 13) > SOLDIER_TYPE_COUNT || SizeOf<SA>(args, 4) > SOLDIER_TYPE_COUNT ||
            SizeOf<IA>(args, 5) > splits || (groups && (*groups < 0 || static_cast<std::size_t>(*groups) > splits)))
            return Refuse(sender, "a lord's state with arrays of unequal or impossible lengths", name);
        if (team && !CleanText(*team, TEAM_NAME_LIMIT)) return Refuse(sender, "a lord's state with a broken team name", name);
    }
    if (name == "Sync" && args.size() == 4) {  // the neutral owner's soldiers
        const std::size_t n = SizeOf<SA>(args, 0);
        if (n > maxSoldier || SizeOf<SA>(args, 1) != n || SizeOf<SA>(args, 2) != n || SizeOf<FA>(args, 3) != n)
            return Refuse(sender, "a neutral state with arrays of unequal or impossible lengths", name);
    }
    return true;
}

bool ArrivalChecks::CheckSceneCall(const RoomClient& client, std::string_view name, const NetArgs& args, int sender) {
    if (name == "SendChatMessage") {
        const std::string* text = ArgAs<std::string>(args, 0);
        const std::string* nick = ArgAs<std::string>(args, 1);
        const std::string* colour = ArgAs<std::string>(args, 2);
        const std::string* team = ArgAs<std::string>(args, 3);
        Chat* chat = Chat::Get();
        // Without a Chat, or when its limit is 0, 100 bytes apply.
        const std::size_t limit = chat && chat->TextLimit() > 0 ? chat->TextLimit() : 100;
        // The nickname may be longer here than at spawn because the label can carry the team
        // prefix. The colour must be exactly six characters long.
        if (text && nick && colour && team &&
            (!CleanText(*text, limit) || !CleanText(*nick, LABEL_LIMIT) || colour->size() != 6 ||
             !CleanText(*team, TEAM_NAME_LIMIT)))
            return Refuse(sender, "a chat line too long or with control characters", name);
        return true;
    }
    if (name == "UpdatePlayerFocus" || name == "CreateTeam" || name == "AskJoinTeam") {
        // The focus call carries the player id first; the two team calls put the team name first
        // and the id second.
        const S* id = ArgAs<S>(args, name == "UpdatePlayerFocus" ? 0 : 1);
        if (id && *id != sender) return Refuse(sender, "a call in another player's name", name);
    }
    if (name == "SendSmiley") {
        const I* owner = ArgAs<I>(args, 2);
        if (owner && *owner != sender) return Refuse(sender, "a call in another player's name", name);
    }
    if (name == "CreateTeam" || name == "AskJoinTeam" || name == "JoinTeam" || name == "LeaveTeam") {
        const std::string* team = ArgAs<std::string>(args, 0);
        if (team && !CleanText(*team, TEAM_NAME_LIMIT)) return Refuse(sender, "a team name too long or with control characters", name);
        Teams* teams = Teams::Get();
        // The taken-name and full-team rules need the Teams object; while there is none, only the
        // form of the name is checked.
        if (team && teams && name == "CreateTeam") {
            const auto& known = teams->KnownTeams();
            if (std::find(known.begin(), known.end(), *team) != known.end())
                return Refuse(sender, "a team created under a name that is taken", name);
        }
        // The count is taken before the join, so a team already at its maximum refuses the next
        // member.
        if (team && teams && name == "JoinTeam" && teams->MemberCount(*team) >= teams->MaxPlayersPerTeam)
            return Refuse(sender, "a join into a full team", name);
    }
    if (name == "Sync") {  // the match state, from the master client
        Game* game = Game::Get();
        const std::size_t keys = SizeOf<SA>(args, 1);
        const std::size_t n = SizeOf<IA>(args, 5);
        // Bounds the soldier list at a full army for each player; without a Game 200 per player is
        // used, so 3 players allow 600.
        const std::size_t free = static_cast<std::size_t>(std::max(game ? game->MaxSoldier : 200, 0)) *
                                 std::max<std::size_t>(client.Players().size(), 1);
        // The key list must match its list of flags, and the four lists from 5 to 8 must share one
        // length.
        if (keys != SizeOf<std::vector<bool>>(args, 2) || n > free || SizeOf<SA>(args, 6) != n ||
            SizeOf<IA>(args, 7) != n || SizeOf<FA>(args, 8) != n)
            return Refuse(sender, "a match state with arrays of unequal or impossible lengths", name);
    }
    return true;
}

bool ArrivalChecks::CheckRoomObjects(const RoomClient& client, const NetArgs& args, int sender) {
    Game* game = Game::Get();
    if (!game) return true;
    const std::size_t players = std::max<std::size_t>(client.Players().size(), 1);
    const std::size_t free = static_cast<std::size_t>(std::max(game->MaxSoldier, 0)) * players;
    const std::size_t buildings = static_cast<std::size_t>(std::max(game->MaxBuildings, 0)) * players;
    const std::size_t n = SizeOf<IA>(args, 0);
    // Two groups of parallel lists arrive together: 0 to 3 share one length within the soldier
    // bound, 4 and 5 another within the building bound.
    if (n > free || SizeOf<SA>(args, 1) != n || SizeOf<IA>(args, 2) != n || SizeOf<FA>(args, 3) != n ||
        SizeOf<IA>(args, 4) > buildings || SizeOf<SA>(args, 5) != SizeOf<IA>(args, 4))
        return Refuse(sender, "room objects in arrays of unequal or impossible lengths", "RoomObjects");
    return true;
}

// ---- streams --------------------------------------------------------------------------------

bool ArrivalChecks::AllowStream(const RoomClient&, NetView& view, const NetArgs& args, int sender) {
    Game* game = Game::Get();
    // Streamed numbers may reach twice the map size: with a MapSize of 100, 200 passes and 201
    // does not. Without a Game the bound is a million.
    const float extent = game ? 2 * game->MapSize : 1e6f;
    // The test is written as "not within" so that a NaN, which fails each comparison, is refused
    // too. Values that are not floats are passed over.
    for (const NetValue& v : args)
        if (const float* f = std::get_if<float>(&v); f && !(std::abs(*f) <= extent))
            return Refuse(sender, "a stream with a number off the map", view.TemplateName());
    return true;
}

}  // namespace kravo
