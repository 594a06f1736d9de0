// One hostile member of a room, speaking the wire format by hand beside complete honest game
// clients on a real kravo-rooms: numbers that are no numbers, lord, soldier and building bombs,
// a request storm, a team hijack, chat spoofing and a chat flood, and then a fuzz of random
// well-formed calls. After each, the honest clients still play, still agree on every lord, and
// hold no more lords, soldiers or buildings than the room's rules allow.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <set>
#include <sstream>

#include "army/player.h"
#include "online/arrival_checks.h"
#include "online/online_fixture.h"
#include "online/room_objects.h"
#include "platform/net/rpc_names.h"
#include "rooms/rooms_fixture.h"
#include "units/building.h"
#include "units/soldier.h"

using namespace kravo;
using kravo::testing::OnlineClient;
using kravo::testing::PacedRig;

namespace {

constexpr int KNIGHT = ToInt(SoldierType::Knight);
constexpr int SOLDIER = ToInt(SoldierType::Soldier);

bool Live(const Object* o) { return o && !o->IsDestroying(); }

std::set<int> SoldierIds(const Player& p) {
    std::set<int> ids;
    for (auto& [id, ref] : p.AllSoldiers())
        if (Live(ref.Get())) ids.insert(id);
    return ids;
}

Player* LordOfView(const OnlineClient& c, int viewId) {
    for (Player* p : c.G->Players)
        if (Live(p) && p->NetworkId() == viewId) return p;
    return nullptr;
}

// A member of the room that writes its messages by hand: nothing of the client's own checks.
struct Hostile {
    test::RawPeer Raw;
    int Id = 0;
    std::uint64_t Sent = 0;

    template <class M>
    void Put(wire::Msg type, M msg) {
        std::vector<std::uint8_t> out;
        wire::Put(out, type, msg);
        Raw.Send(out);
        ++Sent;
    }
    void Call(int view, const std::string& name, NetArgs args, std::uint8_t target = 0,
              std::vector<std::uint16_t> ids = {}) {
        wire::Call<NetArgs> c;
        c.ViewId = static_cast<std::uint32_t>(view);
        c.Shortcut = RpcShortcut(name);
        if (c.Shortcut == RPC_BY_NAME) c.Name = name;
        c.Target = target;
        c.Ids = std::move(ids);
        c.Args = std::move(args);
        Put(wire::Msg::Call, c);
    }
    void Spawn(int view, const std::string& tpl, float x, float y, NetArgs values) {
        Put(wire::Msg::Spawn, wire::Spawn<NetArgs>{static_cast<std::uint32_t>(view), tpl, x, y, 0, std::move(values)});
    }
};

struct HostileMatch {
    PacedRig rig;
    OnlineClient* a = nullptr;
    OnlineClient* b = nullptr;
    Hostile h;

    void Round() {
        rig.Round();
        h.Raw.Service();
    }
    bool Until(const std::function<bool()>& done, double seconds = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Round();
            if (done()) return true;
        }
        return done();
    }
    void Run(double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) Round();
    }
    // Everything queued by the hostile member has been handled once a call of A's, sent after,
    // reached B (one ordered channel per room).
    void Flush() {
        Run(0.3);
        ASSERT_TRUE(Until([&] { return Honest(); }, 5));
    }

    Player* Play(OnlineClient& c, Vec2 at) {
        c.In([&] {
            c.MM->Menu.PlayButton.Interactable = true;
            c.MM->Play();
        });
        EXPECT_TRUE(rig.Until([&] { return c.G->MyPlayer != nullptr; }, 10));
        Player* lord = c.G->MyPlayer;
        if (lord) c.In([&] { lord->Position = at; });
        return lord;
    }

    void SetUp() {
        a = &rig.Connect("ann");
        ASSERT_TRUE(rig.Until([&] { return PacedRig::InSyncedRoom(*a); }, 20));
        b = &rig.Connect("bob");
        ASSERT_TRUE(rig.Until([&] { return PacedRig::InSyncedRoom(*b); }, 20));
        ASSERT_EQ(a->RoomName(), b->RoomName());
        Player* la = Play(*a, {-60, -60});
        Player* lb = Play(*b, {60, 60});
        ASSERT_TRUE(la && lb);
        for (auto [c, lord] : {std::pair{a, la}, {b, lb}})
            c->In([&] {
                lord->Gold = 10000;
                for (int type : {SOLDIER, KNIGHT, SOLDIER, KNIGHT, SOLDIER}) lord->BuySoldier(type, true);
            });
        h.Raw.Connect(rig.Port);
        ASSERT_TRUE(Until([&] { return h.Raw.Connected; }));
        wire::Hello hello;
        hello.AppVersion = a->Room->AppVersion();
        hello.Region = a->Room->Region();
        hello.Nickname = "evil";
        h.Put(wire::Msg::Hello, hello);
        h.Put(wire::Msg::JoinRoom, wire::NameOnly{a->RoomName()});
        ASSERT_TRUE(Until([&] { return a->Room->Players().size() == 3; }));
        h.Id = a->Room->Players().back().Id;
        ASSERT_TRUE(Until([&] { return Disagreement().empty(); })) << Disagreement();
    }

    // Forged hits may kill a lord (the attacker's client decides hits): the fuzz allows that.
    bool LordsMayDie = false;
    // The honest clients still play: in the room, synced, with their lords alive.
    bool Honest() const {
        for (auto* c : {a, b})
            if (!PacedRig::InSyncedRoom(*c) || c->Room->Players().size() != 3 ||
                (!LordsMayDie && !Live(c->G->MyPlayer)))
                return false;
        return true;
    }
    // The honest clients agree on their own lords and on every copy of the hostile's lords.
    std::string Disagreement() const {
        std::ostringstream out;
        for (auto [o, c] : {std::pair{a, b}, {b, a}}) {
            Player* lord = o->G->MyPlayer;
            if (!Live(lord) || !lord->Lord()) {
                if (!LordsMayDie) out << o->Room->Nickname << " lost his lord. ";
                continue;
            }
            Player* copy = LordOfView(*c, lord->NetworkId());
            if (!copy)
                out << c->Room->Nickname << " lacks the lord of " << o->Room->Nickname << ". ";
            else if (SoldierIds(*lord) != SoldierIds(*copy))
                out << c->Room->Nickname << "'s copy of " << o->Room->Nickname << " differs. ";
        }
        for (Player* p : a->G->Players) {
            if (!Live(p) || p->NetworkId() / 1000 != h.Id) continue;
            Player* twin = LordOfView(*b, p->NetworkId());
            if (!twin || SoldierIds(*p) != SoldierIds(*twin)) out << "the copies of hostile lord " << p->NetworkId() << " differ. ";
        }
        return out.str();
    }
    // What each honest client holds stays within the rules for three players.
    std::string OverLimits() const {
        std::ostringstream out;
        for (auto* c : {a, b}) {
            int lords = 0, soldiers = 0, buildings = 0, hostileLords = 0;
            for (Player* p : c->G->Players)
                if (Live(p) && p != static_cast<Player*>(nullptr)) {
                    ++lords;
                    soldiers += p->SoldiersCount();
                    hostileLords += p->NetworkId() / 1000 == h.Id;
                    for (int t = 0; t < SOLDIER_TYPE_COUNT; ++t)
                        if (p->SoldierCountByType[t] > c->G->MaxSoldierByType) out << "a lord over a type's cap. ";
                }
            for (Building* bl : c->G->Buildings) buildings += Live(bl);
            if (hostileLords > 1) out << c->Room->Nickname << " holds " << hostileLords << " lords of one player. ";
            if (lords > 4) out << c->Room->Nickname << " holds " << lords << " lords. ";  // three and the giant's owner
            if (soldiers > 4 * c->G->MaxSoldier) out << c->Room->Nickname << " holds " << soldiers << " soldiers. ";
            if (buildings > 3 * c->G->MaxBuildings) out << c->Room->Nickname << " holds " << buildings << " buildings. ";
        }
        return out.str();
    }
    void ExpectHeld(const std::string& what) {
        Flush();
        EXPECT_TRUE(Honest()) << what;
        EXPECT_TRUE(Until([&] { return Disagreement().empty(); }, 5)) << what << ": " << Disagreement();
        EXPECT_EQ(OverLimits(), "") << what;
        EXPECT_EQ(a->Room->Players().size(), 3u) << what << ": nobody was cut off";
    }
    std::string Village() const { return a->G->BuildingsTemplates[ToInt(BuildingType::Village)].TemplateName; }
};

}  // namespace

TEST(HostileMember, TheHonestClientsPlayOnThroughEveryAttack) {
    HostileMatch m;
    ASSERT_NO_FATAL_FAILURE(m.SetUp());
    OnlineClient& a = *m.a;
    OnlineClient& b = *m.b;
    Hostile& h = m.h;
    const int lordView = h.Id * 1000 + 1;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto refusedBefore = m.rig.Server->Stats().Refused;

    // Numbers that are no numbers: a lord and a building at NaN and infinity.
    h.Spawn(lordView, "PlayerMobile", nan, 0, {std::string("evil")});
    h.Spawn(h.Id * 1000 + 2, m.Village(), 0, inf, {std::int32_t(lordView), std::string("evil")});
    m.ExpectHeld("non-finite positions");
    EXPECT_GE(m.rig.Server->Stats().Refused, refusedBefore + 2);
    EXPECT_EQ(LordOfView(a, lordView), nullptr);

    // A lord bomb: one lord is made, the others are refused by the clients.
    for (int i = 0; i < 5; ++i) h.Spawn(lordView + i, "PlayerMobile", 10.0f + i, 0, {std::string("evil")});
    m.ExpectHeld("lord bomb");
    ASSERT_NE(LordOfView(a, lordView), nullptr);
    ASSERT_NE(LordOfView(b, lordView), nullptr);

    // A soldier bomb on that lord: 300 at once, then 60 knights ten times over.
    std::vector<std::int16_t> ids(300);
    for (int i = 0; i < 300; ++i) ids[i] = static_cast<std::int16_t>(i + 1);
    h.Call(lordView, "AddSoldiers", {std::int16_t(KNIGHT), std::int16_t(300), ids, std::int16_t(0)}, 1);
    for (int round = 0; round < 10; ++round) {
        std::vector<std::int16_t> sixty(60);
        for (int i = 0; i < 60; ++i) sixty[i] = static_cast<std::int16_t>(1000 + round * 60 + i);
        h.Call(lordView, "AddSoldiers", {std::int16_t(KNIGHT), std::int16_t(60), sixty, std::int16_t(0)}, 1);
    }
    m.ExpectHeld("soldier bomb");
    EXPECT_EQ(LordOfView(a, lordView)->SoldierCountByType[KNIGHT], a.G->MaxSoldierByType);

    // A building bomb: the server lets through what a player may have alive, the clients no more
    // than a lord may have.
    for (int i = 0; i < 30; ++i)
        h.Spawn(lordView + 100 + i, m.Village(), -20.0f + i, 30, {std::int32_t(lordView), std::string("evil")});
    m.ExpectHeld("building bomb");

    // A storm of requests for A's state: A answers a few and is not cut off for flooding.
    const auto aView = a.G->MyPlayer->NetworkId();
    for (int i = 0; i < 100; ++i) {
        h.Call(aView, "AskForSync", {std::int16_t(h.Id)}, 0);
        if (i % 2) h.Call(RoomObjects::VIEW_ID, "AskRoomObjects", {std::int16_t(h.Id)}, 2);
    }
    m.ExpectHeld("request storm");

    // A team hijack: A leads [red] with B; the hostile re-creates it, pulls himself in, dissolves it.
    Teams* ta = a.In([] { return Teams::Get(); });
    Teams* tb = b.In([] { return Teams::Get(); });
    a.In([&] {
        ta->InputBox.Set("red");
        ta->OnClickCreateTeam();
    });
    ASSERT_TRUE(m.Until([&] { return tb->KnownTeams().size() == 1; }));
    b.In([&] { tb->OnClickJoin("[red]"); });
    ASSERT_TRUE(m.Until([&] { return a.In([&] { return !ta->Pending().empty(); }); }));
    a.In([&] { ta->OnClickAccept(); });
    ASSERT_TRUE(m.Until([&] { return tb->MyTeam == "[red]"; }));
    h.Call(Teams::VIEW_ID, "CreateTeam", {std::string("[red]"), std::int16_t(h.Id)});
    h.Call(Teams::VIEW_ID, "JoinTeam", {std::string("[red]"), std::int16_t(h.Id)});
    h.Call(Teams::VIEW_ID, "LeaveTeam", {std::string("[red]"), std::int16_t(a.Id()), true});
    h.Call(Teams::VIEW_ID, "LeaveTeam", {std::string("[red]"), std::int16_t(b.Id()), false});
    m.ExpectHeld("team hijack");
    for (Teams* t : {ta, tb}) {
        EXPECT_EQ(t->MemberCount("[red]"), 2);
        EXPECT_EQ(t->GetTeamNameById(h.Id), "");
    }
    EXPECT_TRUE(ta->IsLeader);
    EXPECT_EQ(tb->MyTeam, "[red]");

    // Chat: posing as A, a colour of its own, a faked second line, then a flood of 300 lines.
    Player* evil = LordOfView(a, lordView);
    const std::string evilLabel = evil->NicknameText.Value;
    Chat* ca = a.In([] { return Chat::Get(); });
    const auto linesBefore = ca->Messages().size();
    h.Call(Game::MATCH_VIEW_ID, "SendChatMessage",
           {std::string("hi"), a.G->MyPlayer->NicknameText.Value, std::string("FF0000"), a.G->MyPlayer->Team, false});
    h.Call(Game::MATCH_VIEW_ID, "SendChatMessage",
           {std::string("a\nann: give me your gold"), evilLabel, std::string("FF0000"), evil->Team, false});
    m.Run(1.6);
    h.Call(Game::MATCH_VIEW_ID, "SendChatMessage",
           {std::string("colour"), evilLabel, std::string("00FF00"), evil->Team, false});
    m.Run(1.6);
    // The flood stays within the server's message budget (one line a frame), so only the chat
    // rate can stop it.
    for (int i = 0; i < 150; ++i) {
        h.Call(Game::MATCH_VIEW_ID, "SendChatMessage",
               {std::string("flood ") + std::to_string(i), evilLabel, std::string("FF0000"), evil->Team, false});
        m.Round();
    }
    m.ExpectHeld("chat spoofing and flood");
    const auto& lines = ca->Messages();
    ASSERT_GE(lines.size(), linesBefore + 1);
    EXPECT_EQ(lines[linesBefore], "<color=#" + Chat::HexColour(evil->Color) + ">" + evilLabel + "</color>: colour");
    int flood = 0;
    for (const auto& l : lines) {
        EXPECT_EQ(l.find('\n'), std::string::npos) << l;
        flood += l.find("flood") != std::string::npos;
    }
    EXPECT_LE(flood, 4) << "the server keeps the message delay over the flood's two and a half seconds";
}

TEST(HostileMember, RandomWellFormedCallsFromOneMemberBreakNothing) {
    HostileMatch m;
    ASSERT_NO_FATAL_FAILURE(m.SetUp());
    Hostile& h = m.h;
    const int lordView = h.Id * 1000 + 1;
    h.Spawn(lordView, "PlayerMobile", 5, 5, {std::string("fuzz")});
    m.Flush();
    m.LordsMayDie = true;

    std::mt19937 rng(30);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto shortValue = [&]() -> std::int16_t {
        switch (pick(0, 3)) {
            case 0: return static_cast<std::int16_t>(pick(-3, 10));
            case 1: return static_cast<std::int16_t>(pick(0, 300));
            case 2: return static_cast<std::int16_t>(pick(-32768, 32767));
            default: return static_cast<std::int16_t>(pick(1, 4) * 1000 + pick(0, 20));
        }
    };
    auto floatValue = [&]() -> float {
        const float special[] = {0.0f, -1.0f, 1e30f, -1e30f, std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::quiet_NaN()};
        return pick(0, 3) == 0 ? special[pick(0, 5)] : std::uniform_real_distribution<float>(-500, 500)(rng);
    };
    auto text = [&]() {
        std::string s(static_cast<std::size_t>(pick(0, pick(0, 1) ? 20 : 300)), ' ');
        for (char& ch : s) ch = static_cast<char>(pick(1, 255));
        return s;
    };
    auto length = [&]() { return static_cast<std::size_t>(pick(0, 2) ? pick(0, 8) : pick(0, 400)); };
    // Every call the game defines, with the argument types of its handler.
    enum T { Sh, In, By, Bo, Fl, St, SA, IA, FA, BA };
    auto value = [&](T t) -> NetValue {
        switch (t) {
            case Sh: return shortValue();
            case In: return static_cast<std::int32_t>(pick(0, 1) ? pick(-100, 5000) : static_cast<int>(rng()));
            case By: return static_cast<std::uint8_t>(pick(0, 255));
            case Bo: return pick(0, 1) == 1;
            case Fl: return floatValue();
            case St: return text();
            case SA: {
                std::vector<std::int16_t> v(length());
                for (auto& x : v) x = shortValue();
                return v;
            }
            case IA: {
                std::vector<std::int32_t> v(length());
                for (auto& x : v) x = static_cast<std::int32_t>(pick(0, 1) ? pick(0, 5000) : static_cast<int>(rng()));
                return v;
            }
            case FA: {
                std::vector<float> v(length());
                for (auto& x : v) x = floatValue();
                return v;
            }
            case BA: {
                std::vector<bool> v(length());
                for (std::size_t i = 0; i < v.size(); ++i) v[i] = pick(0, 1) == 1;
                return v;
            }
        }
        return false;
    };
    struct Shape {
        const char* Name;
        std::vector<T> Args;
    };
    const std::vector<Shape> matchCalls = {
        {"RemoveBuildings", {Sh}}, {"AskForSync", {Sh}}, {"Sync", {Sh, SA, BA, Bo, Fl, IA, SA, IA, FA}},
        {"PingAll", {Sh}}, {"UpdatePlayerFocus", {Sh, Bo}}, {"SendChatMessage", {St, St, St, St, Bo}},
        {"SendSmiley", {Sh, In, In}},
    };
    const std::vector<Shape> teamCalls = {
        {"CreateTeam", {St, Sh}}, {"AskJoinTeam", {St, Sh}}, {"JoinTeam", {St, Sh}}, {"LeaveTeam", {St, Sh, Bo}},
    };
    const std::vector<Shape> roomObjectCalls = {
        {"RoomObjectsDigest", {In, Sh}}, {"AskRoomObjects", {Sh}}, {"RoomObjects", {IA, SA, IA, FA, IA, SA}},
    };
    const std::vector<Shape> lordCalls = {
        {"ArmyDigest", {In, Sh, Sh, Sh}},
        {"ReceivePosition", {In, By}}, {"AddSoldiers", {Sh, Sh, SA, Sh}}, {"AddSplitPosition", {In, In}},
        {"StartCapture", {In, In}}, {"StopCapture", {}}, {"StartAttackAllRPC", {Sh, Sh, In}},
        {"GroupStartAttackRPC", {Sh, SA, SA}}, {"GroupCaptureSoldierRPC", {IA, IA, SA}}, {"GroupHitSoldiersRPC", {Sh, SA, Sh}},
        {"GroupHitBuildingsRPC", {IA, SA}}, {"GroupRemoveSoldiersRPC", {SA, SA}}, {"BuildByMasterClient", {Sh, In, Sh, In}},
        {"RefundBuilding", {Sh, Sh, In}}, {"AskForSync", {Sh}},
        {"Sync", {SA, SA, SA, Sh, SA, IA, Fl, Fl, St, Bo, FA, Sh, Sh, FA}},
        {"SellBuilding", {Sh}}, {"UpgradeBuilding", {Sh}},
    };
    const std::vector<int> lordViews = {m.a->G->MyPlayer->NetworkId(), m.b->G->MyPlayer->NetworkId(), lordView};

    // About 30 calls a second for six seconds, within the server's budget, while both play.
    std::uint64_t calls = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        if (round % 2 == 0) {
            const int family = pick(0, 3);
            const auto& shapes = family == 0   ? matchCalls
                                 : family == 1 ? teamCalls
                                 : family == 2 ? roomObjectCalls
                                               : lordCalls;
            const Shape& s = shapes[static_cast<std::size_t>(pick(0, static_cast<int>(shapes.size()) - 1))];
            NetArgs args;
            for (T t : s.Args) args.push_back(value(pick(0, 9) == 0 ? static_cast<T>(pick(0, 9)) : t));
            const int view = family == 0   ? Game::MATCH_VIEW_ID
                             : family == 1 ? Teams::VIEW_ID
                             : family == 2 ? RoomObjects::VIEW_ID
                                           : lordViews[static_cast<std::size_t>(pick(0, 2))];
            std::vector<std::uint16_t> to;
            const std::uint8_t target = static_cast<std::uint8_t>(pick(0, 3));
            if (target == 3) to = {1, 2, static_cast<std::uint16_t>(h.Id)};
            h.Call(view, s.Name, std::move(args), target, to);
            ++calls;
        }
        m.Round();
    }
    m.ExpectHeld("fuzzed calls");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::cout << "fuzz: " << calls << " calls sent; memory peak " << usage.ru_maxrss / 1024 << " MB" << std::endl;
    RecordProperty("calls", static_cast<int>(calls));
    RecordProperty("peak_mb", static_cast<int>(usage.ru_maxrss / 1024));
    EXPECT_GT(calls, 100u);
    EXPECT_LT(usage.ru_maxrss / 1024, 2048) << "the process stays far from the gigabytes the floods once took";
}

TEST(HostileMember, EveryCallOutsideTheRulesIsDroppedBeforeTheGame) {
    HostileMatch m;
    ASSERT_NO_FATAL_FAILURE(m.SetUp());
    OnlineClient& a = *m.a;
    Hostile& h = m.h;
    const int lordView = h.Id * 1000 + 1;
    h.Spawn(lordView, "PlayerMobile", 5, 5, {std::string("evil")});
    m.Flush();
    ASSERT_NE(LordOfView(a, lordView), nullptr);
    using S = std::int16_t;
    using SA = std::vector<std::int16_t>;
    using IA = std::vector<std::int32_t>;
    const int aView = a.G->MyPlayer->NetworkId();
    const S me = static_cast<S>(h.Id), ann = static_cast<S>(a.Id());
    const SA three = {1, 2, 3}, two = {1, 2}, many(300, 5);
    const std::vector<float> threeHp = {1, 1, 1};
    struct Case {
        const char* What;
        std::function<void()> Send;
    };
    const std::vector<Case> cases = {
        {"a hit that heals", [&] { h.Call(aView, "GroupHitSoldiersRPC", {S(-500), SA{1}, me}); }},
        {"removals of unequal lists", [&] { h.Call(lordView, "GroupRemoveSoldiersRPC", {three, two}); }},
        {"300 attack pairs", [&] { h.Call(lordView, "GroupStartAttackRPC", {ann, many, many}); }},
        {"building hits of unequal lists", [&] { h.Call(lordView, "GroupHitBuildingsRPC", {IA{1, 2}, SA{5}}); }},
        {"a building site in another's name", [&] { h.Call(lordView, "BuildByMasterClient", {S(0), 0, ann, std::int32_t(ann * 1000 + 9)}); }},
        {"a lord's state of 300 soldiers",
         [&] {
             h.Call(lordView, "Sync", {many, many, many, S(1), SA{}, IA{}, 0.0f, 0.0f, std::string("3"), false,
                                       std::vector<float>(300, 1.0f), S(0), S(0), std::vector<float>{}});
         }},
        {"a match state of unequal arrays",
         [&] {
             h.Call(Game::MATCH_VIEW_ID, "Sync", {S(1), SA{1, 2}, std::vector<bool>{true}, false, 0.0f, IA{1}, SA{}, IA{},
                                                  std::vector<float>{}});
         }},
        {"a chat line with a control character",
         [&] { h.Call(Game::MATCH_VIEW_ID, "SendChatMessage", {std::string("a\tb"), std::string("evil"), std::string("FF0000"), std::string("3"), false}); }},
        {"focus in another's name", [&] { h.Call(Game::MATCH_VIEW_ID, "UpdatePlayerFocus", {ann, false}); }},
        {"a smiley in another's name", [&] { h.Call(Game::MATCH_VIEW_ID, "SendSmiley", {S(1), 0, std::int32_t(ann)}); }},
        {"soldiers of the lord's own type", [&] { h.Call(lordView, "AddSoldiers", {S(0), S(1), SA{7}, S(0)}, 1); }},
        {"soldiers of no type", [&] { h.Call(lordView, "AddSoldiers", {S(SOLDIER_TYPE_COUNT), S(1), SA{7}, S(0)}, 1); }},
        {"a count that the ids do not carry", [&] { h.Call(lordView, "AddSoldiers", {S(KNIGHT), S(5), SA{7}, S(0)}, 1); }},
        {"a building of another player's lord",
         [&] { h.Spawn(lordView + 1, m.Village(), 0, 30, {std::int32_t(aView), std::string("evil")}); }},
        {"room objects of unequal arrays",
         [&] { h.Call(RoomObjects::VIEW_ID, "RoomObjects", {IA{1, 2}, SA{1}, IA{}, std::vector<float>{}, IA{}, SA{}}); }},
    };
    const auto* checks = static_cast<const ArrivalChecks*>(a.Room->GetArrivalCheck());
    ASSERT_NE(checks, nullptr);
    for (const Case& c : cases) {
        const auto before = checks->Refused();
        c.Send();
        EXPECT_TRUE(m.Until([&] { return checks->Refused() > before; }, 3)) << c.What;
        m.Round();
        EXPECT_EQ(checks->Refused(), before + 1) << c.What;
    }
    m.ExpectHeld("calls outside the rules");
    // The hostile member never answers his copies' requests, so his lord has no soldier yet; none
    // came of these calls.
    EXPECT_EQ(LordOfView(a, lordView)->SoldiersCount(), 0);
}
