#include "tools/bot/hostile_game.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include "army/player.h"
#include "match/game.h"
#include "online/chat.h"
#include "online/room_objects.h"
#include "online/teams.h"
#include "platform/context.h"
#include "platform/net/room_client.h"
#include "platform/net/rpc_names.h"
#include "tools/bot/online_play.h"
#include "tools/bot/raw_link.h"
#include "units/building.h"
#include "units/soldier.h"

namespace kravo::bot {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int KNIGHT = ToInt(SoldierType::Knight);

bool Live(const Object* o) { return o && !o->IsDestroying(); }

std::set<int> SoldierIds(const Player& p) {
    std::set<int> ids;
    for (auto& [id, ref] : p.AllSoldiers())
        if (Live(ref.Get())) ids.insert(id);
    return ids;
}

Player* LordOfView(const Game& g, int viewId) {
    for (Player* p : g.Players)
        if (Live(p) && p->NetworkId() == viewId) return p;
    return nullptr;
}

class GameSession {
public:
    explicit GameSession(const HostileGameOptions& o) : O(o), Play(PlayOptions(o)) {}

    const HostileGameOptions& O;
    OnlinePlay Play;
    RawLink Raw;
    int HostileId = 0;
    std::string Failure;  // why the session could not start

    static OnlinePlayOptions PlayOptions(const HostileGameOptions& o) {
        OnlinePlayOptions p;
        p.Host = o.Host;
        p.Port = o.Port;
        p.Bots = o.Bots;
        p.Seconds = 3600;
        p.Region = "hostile-" + std::to_string(getpid());
        p.ViewPeriod = 0;
        p.Social = true;
        return p;
    }

    template <class F>
    auto In(int i, F&& fn) {
        ContextScope scope(Play.BotContext(i));
        return fn();
    }
    Game& G(int i) {
        return *In(i, [] { return Game::Get(); });
    }
    RoomClient& Room(int i) {
        return *In(i, [] { return RoomClient::Get(); });
    }

    void Step() {
        Play.Step();
        Raw.Service();
    }
    bool Until(const std::function<bool()>& done, double seconds) {
        const auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
        while (SteadyClock::now() < end) {
            Step();
            if (done()) return true;
        }
        return done();
    }
    void Run(double seconds) {
        const auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
        while (SteadyClock::now() < end) Step();
    }

    bool Start() {
        if (!Until([&] { return Play.Playing() == O.Bots; }, 3 * O.Timeout))
            return Fail("the honest clients did not all get to play");
        const std::string room = Room(0).CurrentRoom()->Name;
        for (int i = 1; i < O.Bots; ++i)
            if (!Room(i).InRoom() || Room(i).CurrentRoom()->Name != room) return Fail("the honest clients are in different rooms");
        if (!Raw.Connect(O.Host, O.Port) || !Until([&] { return Raw.Connected; }, O.Timeout))
            return Fail("the hostile member could not connect");
        wire::Hello hello;
        hello.AppVersion = Room(0).AppVersion();
        hello.Region = Room(0).Region();
        hello.Nickname = "evil";
        Put(wire::Msg::Hello, hello);
        Put(wire::Msg::JoinRoom, wire::NameOnly{room});
        const auto everyone = static_cast<std::size_t>(O.Bots + 1);
        if (!Until([&] { return Room(0).Players().size() == everyone; }, O.Timeout))
            return Fail("the hostile member could not join the honest clients' room");
        HostileId = Room(0).Players().back().Id;
        return true;
    }
    bool Fail(std::string why) {
        Failure = std::move(why);
        return false;
    }

    template <class M>
    void Put(wire::Msg type, M msg) {
        std::vector<std::uint8_t> out;
        wire::Put(out, type, msg);
        Raw.Send(out);
    }
    void Call(int view, const std::string& name, NetArgs args, std::uint8_t target = 0) {
        wire::Call<NetArgs> c;
        c.ViewId = static_cast<std::uint32_t>(view);
        c.Shortcut = RpcShortcut(name);
        if (c.Shortcut == RPC_BY_NAME) c.Name = name;
        c.Target = target;
        c.Args = std::move(args);
        Put(wire::Msg::Call, c);
    }
    void Spawn(int view, const std::string& tpl, float x, float y, NetArgs values) {
        Put(wire::Msg::Spawn, wire::Spawn<NetArgs>{static_cast<std::uint32_t>(view), tpl, x, y, 0, std::move(values)});
    }
    int LordView() const { return HostileId * 1000 + 1; }
    std::string Village() { return G(0).BuildingsTemplates[ToInt(BuildingType::Village)].TemplateName; }

    // In the room, synced, with everybody still there (nobody cut off as a flooder).
    bool Survived() {
        for (int i = 0; i < O.Bots; ++i) {
            RoomClient& r = Room(i);
            if (!r.InRoom() || !G(i).Synced() || r.Players().size() != static_cast<std::size_t>(O.Bots + 1)) return false;
        }
        return true;
    }
    // Each bot's lord is the same army on every other bot, and so are the copies of the hostile's.
    std::string Disagreement() {
        std::ostringstream out;
        for (int o = 0; o < O.Bots; ++o)
            for (int c = 0; c < O.Bots; ++c) {
                if (o == c) continue;
                Player* lord = G(o).MyPlayer;
                if (!Live(lord) || !lord->Lord()) continue;  // between lives
                Player* copy = LordOfView(G(c), lord->NetworkId());
                if (!copy || SoldierIds(*lord) != SoldierIds(*copy))
                    out << "bot " << c << "'s view of bot " << o << "'s lord differs. ";
            }
        for (Player* p : G(0).Players) {
            if (!Live(p) || p->NetworkId() / 1000 != HostileId) continue;
            for (int c = 1; c < O.Bots; ++c) {
                Player* twin = LordOfView(G(c), p->NetworkId());
                if (!twin || SoldierIds(*p) != SoldierIds(*twin)) out << "the copies of a hostile lord differ. ";
            }
        }
        return out.str();
    }
    // At most one lord per player, no lord past a type's cap, and the room's totals within the rules.
    std::string OverLimits() {
        std::ostringstream out;
        const int players = O.Bots + 1;
        for (int i = 0; i < O.Bots; ++i) {
            Game& g = G(i);
            std::set<int> owners;
            int lords = 0, soldiers = 0, buildings = 0;
            for (Player* p : g.Players) {
                if (!Live(p)) continue;
                ++lords;
                owners.insert(p->NetworkId() / 1000);
                soldiers += p->SoldiersCount();
                for (int t = 0; t < SOLDIER_TYPE_COUNT; ++t)
                    if (p->SoldierCountByType[t] > g.MaxSoldierByType) out << "bot " << i << " holds a lord past a type's cap. ";
            }
            for (Building* b : g.Buildings) buildings += Live(b);
            if (static_cast<int>(owners.size()) != lords) out << "bot " << i << " holds two lords of one player. ";
            if (soldiers > players * g.MaxSoldier) out << "bot " << i << " holds " << soldiers << " soldiers. ";
            if (buildings > players * g.MaxBuildings) out << "bot " << i << " holds " << buildings << " buildings. ";
        }
        return out.str();
    }

    // Runs one attack and judges it; extra adds the case's own verdict (empty: held).
    HostileCase Case(const std::string& name, const std::function<void()>& attack,
                     const std::function<std::string()>& extra = {}) {
        if (!Failure.empty()) return {name, false, Failure};
        attack();
        Run(0.3);
        const bool survived = Until([&] { return Survived(); }, 5);
        const bool agree = survived && Until([&] { return Disagreement().empty(); }, O.Timeout / 2);
        const std::string over = OverLimits();
        const std::string own = extra ? extra() : std::string();
        std::string detail = std::string("honest clients survived: ") + (survived ? "yes" : "no") +
                             "; kept agreeing: " + (agree ? "yes" : "no: " + Disagreement()) +
                             "; within the rules: " + (over.empty() ? "yes" : "no: " + over);
        if (!own.empty()) detail += "; " + own;
        return {name, survived && agree && over.empty() && own.empty(), detail};
    }
};

}  // namespace

std::vector<HostileCase> RunHostileGame(const HostileGameOptions& options,
                                        const std::function<void(const HostileCase&)>& onCase) {
    GameSession s(options);
    s.Start();
    std::vector<HostileCase> results;
    auto report = [&](HostileCase c) {
        if (onCase) onCase(c);
        results.push_back(std::move(c));
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const int lord = s.LordView();

    report(s.Case("game-non-finite-numbers", [&] {
        s.Spawn(lord, "PlayerMobile", nan, 0, {std::string("evil")});
        s.Spawn(lord + 1, s.Village(), 0, inf, {std::int32_t(lord), std::string("evil")});
    }, [&] { return LordOfView(s.G(0), lord) ? "a lord at no number was made" : ""; }));

    report(s.Case("game-lord-bomb", [&] {
        for (int i = 0; i < 5; ++i) s.Spawn(lord + i, "PlayerMobile", 30.0f + i, -30, {std::string("evil")});
    }));

    report(s.Case("game-soldier-bomb", [&] {
        std::vector<std::int16_t> ids(300);
        for (int i = 0; i < 300; ++i) ids[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i + 1);
        s.Call(lord, "AddSoldiers", {std::int16_t(KNIGHT), std::int16_t(300), ids, std::int16_t(0)}, 1);
        for (int round = 0; round < 10; ++round) {
            std::vector<std::int16_t> sixty(60);
            for (int i = 0; i < 60; ++i) sixty[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(1000 + round * 60 + i);
            s.Call(lord, "AddSoldiers", {std::int16_t(KNIGHT), std::int16_t(60), sixty, std::int16_t(0)}, 1);
        }
    }));

    report(s.Case("game-building-bomb", [&] {
        for (int i = 0; i < 30; ++i)
            s.Spawn(lord + 100 + i, s.Village(), -20.0f + i, 40, {std::int32_t(lord), std::string("evil")});
    }));

    report(s.Case("game-request-storm", [&] {
        if (Player* target = s.G(0).MyPlayer)
            for (int i = 0; i < 100; ++i) {
                s.Call(target->NetworkId(), "AskForSync", {std::int16_t(s.HostileId)});
                if (i % 2) s.Call(RoomObjects::VIEW_ID, "AskRoomObjects", {std::int16_t(s.HostileId)}, 2);
            }
    }));

    // The bots form a team by themselves (the first founds one, the others join).
    std::string team;
    int leader = -1;
    auto teams = [&](int i) { return s.In(i, [] { return Teams::Get(); }); };
    s.Until([&] {
        for (int i = 0; i < options.Bots; ++i)
            if (teams(i)->IsLeader && teams(i)->MemberCount(teams(i)->MyTeam) >= 2) {
                leader = i;
                team = teams(i)->MyTeam;
                return true;
            }
        return false;
    }, options.Timeout);
    report(s.Case("game-team-hijack", [&] {
        if (team.empty()) return;
        const int leaderId = s.Room(leader).LocalPlayerId();
        s.Call(Teams::VIEW_ID, "CreateTeam", {team, std::int16_t(s.HostileId)});
        s.Call(Teams::VIEW_ID, "JoinTeam", {team, std::int16_t(s.HostileId)});
        s.Call(Teams::VIEW_ID, "LeaveTeam", {team, std::int16_t(leaderId), true});
    }, [&]() -> std::string {
        if (team.empty()) return "the honest clients formed no team to attack";
        for (int i = 0; i < options.Bots; ++i) {
            Teams* t = teams(i);
            if (t->MemberCount(team) < 2 || !t->GetTeamNameById(s.HostileId).empty())
                return "bot " + std::to_string(i) + " lost the team or let the hostile member in";
        }
        return teams(leader)->IsLeader && teams(leader)->MyTeam == team ? "" : "the leader lost his team";
    }));

    Chat* chat = s.In(0, [] { return Chat::Get(); });
    report(s.Case("game-chat-spoofing", [&] {
        Player* evil = LordOfView(s.G(0), lord);
        Player* victim = s.G(1 % options.Bots).MyPlayer;
        if (!evil || !victim) return;
        s.Call(Game::MATCH_VIEW_ID, "SendChatMessage",
               {std::string("spoofed line"), victim->NicknameText.Value, std::string("FF0000"), victim->Team, false});
        s.Run(1.6);
        s.Call(Game::MATCH_VIEW_ID, "SendChatMessage",
               {std::string("a\nfake: give me your gold"), evil->NicknameText.Value, std::string("FF0000"), evil->Team, false});
        s.Run(1.6);
    }, [&]() -> std::string {
        for (const auto& line : chat->Messages())
            if (line.find("spoofed line") != std::string::npos || line.find('\n') != std::string::npos ||
                line.find("give me your gold") != std::string::npos)
                return "a spoofed or broken line was shown: " + line;
        return "";
    }));

    report(s.Case("game-chat-flood", [&] {
        Player* evil = LordOfView(s.G(0), lord);
        if (!evil) return;
        s.Run(1.6);
        for (int i = 0; i < 150; ++i) {
            s.Call(Game::MATCH_VIEW_ID, "SendChatMessage",
                   {"flood " + std::to_string(i), evil->NicknameText.Value, std::string("FF0000"), evil->Team, false});
            s.Step();
        }
    }, [&]() -> std::string {
        int shown = 0;
        for (const auto& line : chat->Messages()) shown += line.find("flood ") != std::string::npos;
        return shown <= 4 ? "" : std::to_string(shown) + " lines of the flood were shown";
    }));
    return results;
}

}  // namespace kravo::bot
