#include <gtest/gtest.h>

#include "ai/ai_controller.h"
#include "match/kill_feed.h"
#include "match/map_objects.h"
#include "match/match_events.h"
#include "match_fixture.h"

using namespace kravo;
using kravo::testing::MatchClient;

namespace {
constexpr int SOLDIER = ToInt(SoldierType::Soldier);
constexpr int KNIGHT = ToInt(SoldierType::Knight);

// An AI lord whose brain is switched off, so the test alone moves him.
Player* QuietAILord(MatchClient& m, Vec2 at) {
    Player* ai = m.G->SpawnPlayer(at, "Sir Test", true);
    for (AIController* brain : m.G->PlayersAI) brain->SetActive(false);
    return ai;
}
}  // namespace

TEST(Fight, TwoArmiesSideBySideFightToAResult) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->AddPlayer(false);
    m.Step();
    Player* me = m.G->MyPlayer;
    ASSERT_NE(me, nullptr);
    me->Position = {0, 40};
    Player* ai = QuietAILord(m, {6, 40});
    ASSERT_NE(ai, nullptr);
    me->InvincibilityTime = ai->InvincibilityTime = 0;
    me->AddSoldiers(KNIGHT, 25, false, 0);
    ai->AddSoldiers(SOLDIER, 15, false, 0);
    m.Run(1);  // into formation
    std::vector<MatchEvent> seen;
    MatchEvents& events = MatchEvents::Install(*m.Ctx);
    const auto token = events.Happened.Subscribe([&](const MatchEvent& e) { seen.push_back(e); });
    const int aiId = ai->OwnerId, myId = me->OwnerId;
    const int aiStart = ai->SoldiersCount();
    int aiLeft = aiStart;
    bool over = false;
    for (int frame = 0; frame < 60 * 60 && !over; ++frame) {
        m.Step();
        if (!m.G->FindPlayerById(aiId) || !m.G->MyPlayer) {
            over = true;
            break;
        }
        aiLeft = ai->SoldiersCount();
        // The local lord presses on so that the armies keep touching.
        if (frame % 30 == 0) me->Position = me->Position + (ai->Position - me->Position).Normalized() * 0.2f;
    }
    ASSERT_TRUE(over) << "one lord fell within a minute";
    EXPECT_EQ(m.G->FindPlayerById(aiId), nullptr) << "the knights beat the foot soldiers";
    EXPECT_LT(aiLeft, aiStart);
    EXPECT_GT(m.G->Stats.UnitsKilled, 0);
    EXPECT_EQ(m.G->Stats.LordsKilled, 1);
    // What was left of the dead lord's army stands free on the map.
    EXPECT_EQ(static_cast<int>(m.G->NeutralSoldiers.size()), aiLeft - 1);
    for (auto& [id, ref] : m.G->NeutralSoldiers) {
        ASSERT_TRUE(ref);
        EXPECT_EQ(id / 100000, aiId);
    }
    // The fight as the sound and the kill feed hear it: knights' blows, the foot soldiers' deaths
    // at my army's hands, then the lord's, which the feed announces by name.
    int knightBlows = 0, deaths = 0, lordKills = 0;
    KillFeed feed;
    feed.Me = myId;
    feed.NameOf = [&](int id) { return id == aiId ? std::string("Sir Test") : std::string(); };
    for (const MatchEvent& e : seen) {
        knightBlows += e.Kind == MatchEventKind::Strike && e.Soldier == KNIGHT;
        deaths += e.Kind == MatchEventKind::SoldierDied && e.Victim == aiId && e.Actor == feed.Me;
        lordKills += e.Kind == MatchEventKind::LordKilled && e.Victim == aiId && e.Actor == feed.Me;
        feed.OnEvent(e, 0);
    }
    events.Happened.Unsubscribe(token);
    EXPECT_GT(knightBlows, 0);
    EXPECT_EQ(deaths, aiStart - aiLeft + 1);
    EXPECT_EQ(lordKills, 1);
    ASSERT_FALSE(feed.Lines(0).empty());
    EXPECT_EQ(feed.Lines(0).back().Text, "You killed Sir Test");
    // The last AI brain gone while the local lord lives: the offline match is won.
    m.Step();
    EXPECT_TRUE(m.G->PanelWinOffLine.Shown);
}

TEST(Fight, BuildingsProduceShootAndAreCapturedForTheirKillersGold) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->AddPlayer(false);
    m.Step();
    Player* me = m.G->MyPlayer;
    me->Position = {60, 60};
    me->InvincibilityTime = 0;
    Player* ai = QuietAILord(m, {60, 20});
    ai->InvincibilityTime = 0;
    me->Gold = 0;

    // A gold mine of mine on a deposit pays while I stand by.
    Prop::Create(m.G->GetMapTemplates()->Mine, {66, 60}, m.G->CoinsTransform);
    const BuildingSettings& mineT = m.G->BuildingsTemplates[ToInt(BuildingType::GoldMine)];
    auto spawn = [&](const BuildingSettings& t, Vec2 at, Player* owner) {
        NetView* v =
            m.Room->Spawn(t.TemplateName, at, 0,
                          NetArgs{NetValue(std::int32_t(owner->NetworkId())), NetValue(owner->Nickname)});
        return v ? dynamic_cast<Building*>(v->Host()) : nullptr;
    };
    ASSERT_NE(spawn(mineT, {66, 60}, me), nullptr);
    m.Run(mineT.GoldPerSecPeriod * 2 + 0.5, 0.05);
    EXPECT_GT(me->Gold, 0) << "the mine produced gold";

    // The AI lord's castle shoots at my knights when they come near, and they take it.
    const BuildingSettings& castleT = m.G->BuildingsTemplates[ToInt(BuildingType::Castle)];
    Building* castle = spawn(castleT, {60, 40}, ai);
    ASSERT_NE(castle, nullptr);
    m.Step();
    ASSERT_EQ(castle->Owner.Get(), ai);
    auto knights = me->AddSoldiers(KNIGHT, 40, false, 0);
    for (auto id : knights)
        if (Soldier* k = me->FindSoldier(id)) k->CurrentHP = 1e6f;  // the test is about the castle
    me->Position = {60, 40 + castleT.Range};
    m.Run(1, 0.05);
    const int goldBefore = me->Gold;
    const int price = castle->GetPriceOnDestroy();
    me->MyNetView->Rpc("StartCapture", RpcTarget::All, std::int32_t(castle->ViewId()),
                       Player::GetShortPosition(castle->Position));
    Ref<Building> ref(castle);
    bool shot = false;
    for (int i = 0; i < 60 * 60 && ref; ++i) {
        m.Step();
        if (ref && ref->IsShooting()) shot = true;
    }
    EXPECT_TRUE(shot) << "the castle shot at the attackers";
    EXPECT_FALSE(ref) << "captured within a minute";
    EXPECT_GE(me->Gold - goldBefore, static_cast<int>(price * me->GoldOnKillBuildingFactor));
}
