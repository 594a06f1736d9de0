/*
 * Drives one client's match frame by frame and checks how a lord's army behaves, from ids, food
 * and formation to damage, rewards, cards and the copy of another client's lord. A typical test
 * builds a MatchClient, binds its context with a ContextScope, adds the local lord and then mixes
 * direct calls on Player with Step or Run. Some calls change state at once, such as AddSoldiers,
 * while splits and batched hits are checked only after frames have run, so the place of each Step
 * matters. Limits kept in m.G are set before the lord is added. ContextScope is declared after the
 * client, so it is destroyed first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "match/match_fixture.h"
#include "profile/player_data.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"

using namespace kravo;
using kravo::testing::MatchClient;
using kravo::testing::MatchOptions;

namespace {
constexpr int SOLDIER = ToInt(SoldierType::Soldier);
constexpr int KNIGHT = ToInt(SoldierType::Knight);

// A group is a set of lists that may hold empty references and soldiers already marked for
// destruction, so adding up the list sizes could count too many. The index g must be below
// SoldierGroups.size(), as it is not checked here.
int LiveInGroup(const Player& p, std::size_t g) {
    int n = 0;
    for (auto& list : p.SoldierGroups[g])
        for (auto& r : list)
            if (r && !r->IsDestroying()) ++n;
    return n;
}

// One frame runs between adding the player and reading MyPlayer. The pointer is only borrowed:
// once the lord is destroyed MyPlayer turns null, as the map boundary test shows, and a kept copy
// must not be used any more.
Player* StartLocalLord(MatchClient& m) {
    m.G->AddPlayer(false);
    m.Step();
    return m.G->MyPlayer;
}
}  // namespace

TEST(Lord, SoldiersGetIdsStopAtMaxAndRepeatsAreHarmless) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->MaxSoldier = 5;
    Player* p = StartLocalLord(m);
    ASSERT_NE(p, nullptr);
    // The lord soldier holds id 1 and counts toward the limit of 5. Of the six soldiers asked for,
    // four get ids 2 to 5 and the last two get 0, which means that no soldier was made.
    auto ids = p->AddSoldiers(SOLDIER, 6, false, 0);
    EXPECT_EQ(ids, (std::vector<std::int16_t>{2, 3, 4, 5, 0, 0}));
    EXPECT_EQ(p->SoldiersCount(), 5);
    // Id 3 is already in the army, so the call hands back 3 and adds nobody; the count below must
    // stay at 5.
    EXPECT_EQ(p->AddSoldier(SOLDIER, 3, 0, 0, 0), 3);
    EXPECT_EQ(p->SoldiersCount(), 5);
    // A copy follows the owner's ids.
    EXPECT_EQ(p->CreatedSoldiersCount(), 5);
    const SoldierSettings& rec = m.G->Soldiers[SOLDIER];
    // Five soldiers but food for four: the lord soldier uses none, though his weight does count in
    // the next check.
    EXPECT_EQ(p->Food, 4 * rec.Food);
    EXPECT_FLOAT_EQ(p->Weight, m.G->Soldiers[0].Weight + 4 * rec.Weight);
    EXPECT_EQ(p->FindSoldier(4)->OwnerId, p->OwnerId);
    EXPECT_EQ(p->FindSoldier(4)->Name, "Soldier4");
    EXPECT_EQ(p->FindSoldier(4)->ColoredSprite.Colour, p->Color);
}

TEST(Lord, RemovingUnknownSoldierDoesNothing) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    Player* p = StartLocalLord(m);
    p->AddSoldiers(SOLDIER, 2, false, 0);
    // The army holds ids 1 to 3, so 99 matches nobody and all three must remain.
    p->_RemoveSoldier(99, 0);
    EXPECT_EQ(p->SoldiersCount(), 3);
}

TEST(Lord, SoldiersWalkIntoFormation) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    Player* p = StartLocalLord(m);
    // Plenty of gold, so that price cannot stop any of the twelve purchases.
    p->Gold = 10000;
    // Even turns buy a knight and odd turns a foot soldier, which gives six of each, and thirteen
    // with the lord.
    for (int i = 0; i < 12; ++i) p->BuySoldier(i % 2 ? SOLDIER : KNIGHT, true);
    EXPECT_EQ(p->SoldiersCount(), 13);
    m.Run(3);
    // Every soldier stands on its slot, and no two slots coincide.
    std::vector<Vec2> places;
    for (auto& [id, ref] : p->AllSoldiers()) {
        Soldier* s = ref.Get();
        ASSERT_NE(s, nullptr);
        EXPECT_LT(Vec2::Distance(s->Position, s->DesiredPos()), 0.3f) << s->Name;
        // places holds the slots of the soldiers already visited, so each pair is compared once.
        // Slots are compared rather than positions, so a soldier still a little short of his place
        // cannot hide two equal slots.
        for (Vec2 q : places) EXPECT_GT(Vec2::Distance(q, s->DesiredPos()), 0.5f);
        places.push_back(s->DesiredPos());
    }
    EXPECT_EQ(p->SoldierCountByType[SOLDIER], 6);
    EXPECT_EQ(p->SoldierCountByType[KNIGHT], 6);
}

TEST(Lord, AxisInputScalesSpeed) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    Player* p = StartLocalLord(m);
    Vec2 start = p->Position;
    m.Ctx->GetInput().SetAxis("Horizontal", 1);
    m.Step(0.05);
    float full = p->Position.x - start.x;
    // The start is taken again so that the second reading covers its own frame only. Both frames
    // last 0.05 s, so the distances compare directly as speeds: half the axis must give half the
    // way, within 1 % of the full one.
    start = p->Position;
    m.Ctx->GetInput().SetAxis("Horizontal", 0.5f);
    m.Step(0.05);
    float half = p->Position.x - start.x;
    EXPECT_GT(full, 0);
    EXPECT_NEAR(half, full / 2, full * 0.01f);
}

TEST(Lord, SplitNeedsMoreThanTheMinimumAndRespectsGroupLimit) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->MinSoldiersToSplit = 10;
    m.G->MaxSplitPositions = 5;
    // Groups merge again after this time; 1000 s keeps them apart for the whole test, so the group
    // count can only be changed by splits.
    m.G->MinSplitTime = 1000;
    Player* p = StartLocalLord(m);
    p->AddSoldiers(SOLDIER, 9, false, 0);  // 10 with the lord
    // Ten soldiers with a minimum of ten are not enough: the army must be larger than the minimum.
    // The request that follows is therefore refused, and two frames later there is still one
    // group.
    EXPECT_FALSE(p->CanSplit());
    p->RequestSplit({1, 0});
    m.Step();
    m.Step();
    EXPECT_EQ(p->SplitPositions.size(), 1u);

    // The army is made large so that the limit on groups, not the minimum size, is what ends the
    // splitting.
    p->AddSoldiers(SOLDIER, 200, false, 0);
    EXPECT_TRUE(p->CanSplit());
    // Six requests against a limit of five groups: the first four raise the count from one to
    // five, and the last two must change nothing.
    for (int i = 0; i < 6; ++i) {
        p->RequestSplit({1, 0});
        m.Step();
        m.Step();
    }
    EXPECT_EQ(p->SplitPositions.size(), 5u);
    EXPECT_EQ(p->SoldierGroups.size(), 5u);
    EXPECT_FALSE(p->CanSplit());
    // The lord soldier moves to the new group at every split.
    bool lordInLast = false;
    for (auto& r : p->SoldierGroups.back()[0])
        if (r.Get() == p->Lord()) lordInLast = true;
    EXPECT_TRUE(lordInLast);
}

TEST(Lord, SplitDealsSoldiersAlternatelyThenMergesBack) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->MinSoldiersToSplit = 3;
    m.G->MinSplitTime = 2;
    Player* p = StartLocalLord(m);
    p->AddSoldiers(SOLDIER, 9, false, 0);  // 10 soldiers
    p->RequestSplit({0, 1});
    m.Step();
    m.Step();
    ASSERT_EQ(p->SplitPositions.size(), 2u);
    // Ten soldiers dealt in turn to two groups give five each, the lord soldier included.
    EXPECT_EQ(LiveInGroup(*p, 0), 5);
    EXPECT_EQ(LiveInGroup(*p, 1), 5);
    // The split was asked for along +y, so the new group, at index 1, must stand ahead of the old
    // one on that axis.
    EXPECT_GT(p->SplitPositions[1].y - p->SplitPositions[0].y, 1.0f);
    // 2.5 s is longer than the MinSplitTime of 2 s, so the groups have merged by the end. All ten
    // must then be live in group 0, with nobody lost or entered twice.
    m.Run(2.5, 0.05);
    EXPECT_EQ(p->SplitPositions.size(), 1u);
    EXPECT_EQ(LiveInGroup(*p, 0), 10);
}

TEST(Lord, MapBoundaryCountdownBurnAndDeath) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    Player* p = StartLocalLord(m);
    p->AddSoldiers(SOLDIER, 4, false, 0);
    // The map is centred on the origin, so its edge lies half its size away on each axis.
    const float half = m.G->MapSize / 2;
    // Exactly on the edge counts as inside.
    p->Position = {half, 0};
    p->Lord()->Position = {half, 0};
    m.Step();
    EXPECT_FALSE(p->OutsideMap);

    std::vector<std::string> results;
    // Collects the source of every result the match asks for; the last checks expect exactly one
    // entry, so a second request for the same death would fail the test.
    m.G->ResultsRequested.Subscribe([&](bool, const std::string& src) { results.push_back(src); });
    p->Position = {half + 5, 0};
    m.Run(1, 0.05);
    EXPECT_TRUE(p->OutsideMap);
    EXPECT_TRUE(m.G->OutOfBounds.Shown);
    EXPECT_TRUE(m.Camera->GrayscaleEffect);
    const double left = p->AllowedOutsideTime - (Game::RealTime() - p->OutsideTime());
    ASSERT_GT(left, 0);
    // The countdown shows whole seconds rounded up: with 8.95 s left it would read 9. The fill
    // beside it shows the same time as a fraction of the full allowance.
    EXPECT_EQ(m.G->Countdown.Value, std::to_string(static_cast<int>(std::ceil(left))));
    EXPECT_NEAR(m.G->CountdownFill.Fill, left / p->AllowedOutsideTime, 0.02);
    const float hpBefore = p->Lord()->CurrentHP;
    // The countdown alone costs nothing: the lord soldier still has his full hit points.
    EXPECT_FLOAT_EQ(hpBefore, p->Lord()->HP);
    // About one second of the allowance has already gone, so running its whole length again ends
    // roughly a second past the limit. That is long enough for the burning to start and too short
    // to kill the lord.
    m.Run(p->AllowedOutsideTime, 0.05);
    ASSERT_NE(p->Lord(), nullptr);
    EXPECT_LT(p->Lord()->CurrentHP, hpBefore);
    EXPECT_FALSE(m.G->OutOfBounds.Shown);

    // Stays out until the lord burns down: the whole army vanishes, nothing is left free.
    m.Run(hpBefore / Player::OUTSIDE_DAMAGE_PER_SEC + 2, 0.05);
    // The run before this lasts as long as the lord's full hit points take to burn, plus two
    // seconds to spare, so he must be gone by now.
    EXPECT_EQ(m.G->MyPlayer, nullptr);
    EXPECT_EQ(results, (std::vector<std::string>{"killed"}));
    EXPECT_TRUE(m.G->NeutralSoldiers.empty());
    EXPECT_TRUE(m.G->Players.empty());
}

TEST(Lord, BackInsideClearsTheWarning) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    Player* p = StartLocalLord(m);
    const float half = m.G->MapSize / 2;
    // Here the lord leaves across the lower edge, so the y axis and the negative side are covered
    // as well; the test above went out along +x.
    p->Position = {0, -half - 3};
    m.Run(1, 0.05);
    ASSERT_TRUE(p->OutsideMap);
    p->Position = {0, 0};
    m.Run(2, 0.05);
    EXPECT_FALSE(p->OutsideMap);
    EXPECT_FALSE(m.G->OutOfBounds.Shown);
    EXPECT_FALSE(m.Camera->GrayscaleEffect);
}

TEST(Lord, DeadLordLeavesHisArmyAsFreeSoldiers) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->StartGame();
    m.Step();
    Player* ai = m.G->FindPlayerById(3);
    ASSERT_NE(ai, nullptr);
    ai->AddSoldiers(SOLDIER, 3, false, 0);
    m.Step();
    // The arguments are the soldier's id and the killer's player id. The kill is credited to
    // player 1, the local lord, which is why LordsKilled rises below.
    ai->_RemoveSoldier(1, 1);  // the lord soldier
    std::set<int> ids;
    for (auto& [id, ref] : m.G->NeutralSoldiers) {
        ids.insert(id);
        ASSERT_TRUE(ref);
        EXPECT_FALSE(ref->Owner);
    }
    // A free soldier's id is made from his old owner and his old id: player 3 and soldier 2 give 3
    // * 100000 + 2 = 300002. This keeps soldiers freed by different lords apart.
    EXPECT_EQ(ids, (std::set<int>{300002, 300003, 300004}));
    EXPECT_EQ(m.G->Stats.LordsKilled, 1);
    m.Step();
    m.Step();
    EXPECT_EQ(m.G->FindPlayerById(3), nullptr) << "the owner destroys a lord without his lord soldier";
    EXPECT_EQ(m.G->NeutralSoldiers.size(), 3u) << "free soldiers outlive their lord";
}

TEST(Lord, KillRewardsPayTheKiller) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->StartGame();
    m.Step();
    Player* me = m.G->MyPlayer;
    Player* ai2 = m.G->FindPlayerById(2);
    Player* ai3 = m.G->FindPlayerById(3);
    ASSERT_TRUE(me && ai2 && ai3);
    const int price = m.G->Soldiers[KNIGHT].Price;
    // The reward is the price times the victim's factor, with the fraction cut off. The same
    // amount is expected for every paid kill below, whoever the victim is.
    const int reward = static_cast<int>(price * ai2->GoldOnKillFactor);
    ASSERT_GT(reward, 0);
    // The purses are emptied first. AddSoldiers takes no gold, so whatever they hold later comes
    // from kills.
    me->Gold = ai2->Gold = ai3->Gold = 0;
    auto knights = ai2->AddSoldiers(KNIGHT, 3, false, 0);
    auto mine = me->AddSoldiers(KNIGHT, 1, false, 0);

    ai2->_RemoveSoldier(knights[0], 1);  // by the local player
    EXPECT_EQ(me->Gold, reward);
    EXPECT_EQ(m.G->Stats.UnitsKilled, 1);
    EXPECT_EQ(m.G->Money.Value, std::to_string(reward));

    ai2->_RemoveSoldier(knights[1], 3);  // by another AI lord
    EXPECT_EQ(ai3->Gold, reward);
    EXPECT_EQ(me->Gold, reward);
    // UnitsKilled counts the local player's kills only, so a kill by an AI lord leaves it at 1.
    EXPECT_EQ(m.G->Stats.UnitsKilled, 1);

    me->_RemoveSoldier(mine[0], 3);  // the AI kills one of mine
    EXPECT_EQ(ai3->Gold, 2 * reward);

    // Killer 0 stands for no player, so nobody is paid. The total stays at three rewards, one for
    // the local lord and two for player 3.
    ai2->_RemoveSoldier(knights[2], 0);  // nobody's (the giant)
    EXPECT_EQ(ai2->Gold + ai3->Gold + me->Gold, 3 * reward);
}

TEST(Batches, HitsSumPerKillerAndSoldierAndGroupByDamage) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    Player* p = StartLocalLord(m);
    // Hits on an invincible lord's army are dropped, so the protection is ended before any are
    // sent.
    p->InvincibilityTime = 0;
    auto ids = p->AddSoldiers(KNIGHT, 3, false, 0);
    m.Step();
    const float hp = p->FindSoldier(ids[0])->CurrentHP;
    p->HitSoldiers(2.55f, {ids[0]}, 7);
    p->HitSoldiers(2.55f, {ids[0]}, 7);
    // Damage is kept as whole tenths per killer and soldier, and each hit is cut before it is
    // added: 2.55 becomes 25, and two hits make 50, not 51.
    EXPECT_EQ(p->PendingUnitDamage().at(7).at(ids[0]), 50);
    p->HitSoldiers(10, {ids[1]}, 8);
    p->HitSoldiers(10, {ids[2]}, 8);
    p->HitSoldiers(20, {ids[0]}, 8);
    const auto sentBefore = m.Room->Stats().CallsSent;
    m.Run(0.5, 0.05);
    // One call for killer 7, two for killer 8 (damage 100 with two ids, damage 200 with one).
    EXPECT_EQ(m.Room->Stats().CallsSent - sentBefore, 3u);
    // The soldier loses 5.0 to killer 7 and 20.0 to killer 8, as damage from different killers is
    // kept apart until it is applied.
    EXPECT_FLOAT_EQ(p->FindSoldier(ids[0])->CurrentHP, hp - 5.0f - 20.0f);
    EXPECT_FLOAT_EQ(p->FindSoldier(ids[1])->CurrentHP, hp - 10.0f);
    EXPECT_TRUE(p->PendingUnitDamage().empty());
}

TEST(Batches, HitsDuringInvincibilityAreDropped) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    Player* p = StartLocalLord(m);
    ASSERT_GT(p->InvincibilityTime, 0);
    auto ids = p->AddSoldiers(KNIGHT, 1, false, 0);
    p->HitSoldiers(10, {ids[0]}, 2);
    // The hit is thrown away, not held back until the protection ends, so nothing may be waiting
    // here.
    EXPECT_TRUE(p->PendingUnitDamage().empty());
    m.Run(p->InvincibilityTime + 0.1, 0.1);
    p->HitSoldiers(10, {ids[0]}, 2);
    EXPECT_FALSE(p->PendingUnitDamage().empty());
}

TEST(Batches, DeadSoldierIsRemovedOnceEverywhereWithItsKiller) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->StartGame();
    m.Step();
    Player* me = m.G->MyPlayer;
    Player* ai = m.G->FindPlayerById(4);
    ai->InvincibilityTime = 0;
    auto ids = ai->AddSoldiers(SOLDIER, 1, false, 0);
    me->Gold = 0;
    const float hp = ai->FindSoldier(ids[0])->CurrentHP;
    // Two killing blows in one window: one removal, one reward.
    ai->HitSoldiers(hp + 1, {ids[0]}, 1);
    m.Run(0.5, 0.05);
    // Half a second later the same soldier is struck again and removed by a direct call as well.
    // Late orders for an id already dealt with must not pay a second time.
    ai->HitSoldiers(hp + 1, {ids[0]}, 1);
    ai->RemoveSoldier(ids[0], 1);
    m.Run(0.5, 0.05);
    EXPECT_EQ(ai->FindSoldier(ids[0]), nullptr);
    EXPECT_EQ(me->Gold, static_cast<int>(m.G->Soldiers[SOLDIER].Price * ai->GoldOnKillFactor));
    EXPECT_EQ(m.G->Stats.UnitsKilled, 1);
}

TEST(Cards, AddSoldiersCardAndBoostsApplyOnlineOnly) {
    MatchClient m(MatchOptions{.Offline = false});
    ContextScope s(*m.Ctx);
    Scene& scene = m.Ctx->GetScene();
    // The shop and the profile have to be in the scene before the lord is added, because his cards
    // have already taken effect one frame after that, without any further call.
    scene.Spawn<ItemsManager>();
    auto card = [](const char* id, CardType type, float value, SoldierType soldier) {
        CardDesc c;
        c.Id = id;
        c.Type = type;
        c.Value = value;
        c.Soldier = soldier;
        return c;
    };
    CardDesc add = card("add5", CardType::AddSoldiers, 5, SoldierType::Soldier);
    CardDesc hp = card("hp50", CardType::HPBoost, 50, SoldierType::Knight);
    // The fraction shows how start gold becomes whole: 120.7 must give 120, where rounding would
    // give 121.
    CardDesc gold = card("gold", CardType::StartGold, 120.7f, SoldierType::Lord);
    // A card whose last copy is used up keeps its slot but gives nothing.
    CardDesc spent = card("spent", CardType::StartGold, 500, SoldierType::Lord);
    scene.Spawn<CardsManager>(std::vector<CardDesc>{add, hp, gold, spent});
    auto* pd = scene.Spawn<PlayerData>(std::string(""), std::string("Bob\n"));
    // Five slots but three working cards: "notowned" is missing from the player's cards, and
    // "spent" has a count of 0.
    pd->MyCookieData.Slots = std::vector<NullableString>{"add5", "hp50", "gold", "notowned", "spent"};
    pd->Cards = {{"add5", 1}, {"hp50", 1}, {"gold", 1}, {"spent", 0}};
    Player* p = StartLocalLord(m);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->SoldiersCount(), 6);
    // The five card soldiers use no food, and neither does the lord soldier.
    EXPECT_EQ(p->Food, 0);
    EXPECT_EQ(p->Gold, 120);
    EXPECT_EQ(p->EquippedCards.size(), 3u);
    auto ids = p->AddSoldiers(KNIGHT, 1, false, 0);
    EXPECT_FLOAT_EQ(p->FindSoldier(ids[0])->CurrentHP, m.G->Soldiers[KNIGHT].HP * 1.5f);
}

TEST(RemoteLord, CopyJumpsToTheFirstPositionThenGlides) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    // A copy of another client's lord (player 2), not owned here.
    Player* copy = m.Ctx->GetScene().Spawn<Player>();
    copy->Create("Remote", false, 2, false, 2001);
    EXPECT_FALSE(copy->IsMine);
    // The copy's name is built from the last argument of Create, not from the "Remote" passed in.
    EXPECT_EQ(copy->Name, "Player_2001");
    EXPECT_EQ(copy->SoldiersCount(), 0) << "a copy has no soldiers until its owner answers";
    m.Step();
    EXPECT_EQ(copy->Position, Vec2{}) << "nothing moves before the first position";

    // The first position takes effect inside the call, with no frame in between. The tolerance
    // allows for the rounding of the position code.
    copy->ReceivePosition(Player::GetShortPosition({10, 10}), PositionCode::EncodeAngle(0));
    EXPECT_NEAR(copy->Position.x, 10, 0.01f);
    m.Step(0.1);
    copy->ReceivePosition(Player::GetShortPosition({12, 10}), PositionCode::EncodeAngle(0));
    const float before = copy->Position.x;
    m.Step(0.02);
    EXPECT_GT(copy->Position.x, before);
    EXPECT_LT(copy->Position.x, 12) << "glides, does not jump";
    m.Run(1, 0.02);
    // Far copies extrapolate a tenth of the last step per second: it settles just past the target.
    EXPECT_NEAR(copy->Position.x, 12, 3.0f);
    EXPECT_NEAR(copy->Position.y, 10, 0.01f);
}

TEST(RemoteLord, SyncRebuildsTheOwnersArmyOnACopy) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->MinSoldiersToSplit = 2;
    m.G->MinSplitTime = 1000;
    Player* me = StartLocalLord(m);
    auto ids = me->AddSoldiers(KNIGHT, 6, false, 0);
    me->RequestSplit({1, 0});
    m.Step();
    m.Step();
    ASSERT_EQ(me->SplitPositions.size(), 2u);
    // A wounded knight shows that current hit points travel with the sync; a copy rebuilt at full
    // strength would fail the check for 3 below.
    me->FindSoldier(ids[2])->CurrentHP = 3;
    // Soldier ids[4] died here but the registry has not dropped it yet.
    m.Ctx->GetScene().Destroy(me->FindSoldier(ids[4]));
    Player::SyncState st = me->MakeSyncState();
    // The lord and six knights: the dead one is still listed, but his type is -1, so the copy must
    // skip him and end up with six soldiers.
    ASSERT_EQ(st.Ids.size(), 7u);
    EXPECT_EQ(st.Types[std::find(st.Ids.begin(), st.Ids.end(), ids[4]) - st.Ids.begin()], -1);

    Player* copy = m.Ctx->GetScene().Spawn<Player>();
    copy->Create("Remote", false, 2, false, 2001);
    copy->SyncRPC(st, 7);  // not from the owner: ignored
    EXPECT_EQ(copy->SoldiersCount(), 0);
    copy->SyncRPC(st, 0);
    EXPECT_EQ(copy->SoldiersCount(), 6);
    EXPECT_EQ(copy->SoldierGroups.size(), 2u);
    EXPECT_EQ(copy->FindSoldier(ids[4]), nullptr);
    ASSERT_NE(copy->FindSoldier(ids[2]), nullptr);
    EXPECT_FLOAT_EQ(copy->FindSoldier(ids[2])->CurrentHP, 3);
    // The id counter has to match although one soldier was skipped, because ids for later soldiers
    // continue from it.
    EXPECT_EQ(copy->CreatedSoldiersCount(), me->CreatedSoldiersCount());
    EXPECT_NEAR(copy->SplitPositions[1].x, me->SplitPositions[1].x, 0.01f);
    EXPECT_NEAR(copy->StartTime(), me->StartTime(), 1e-3);
    for (std::size_t g = 0; g < 2; ++g) EXPECT_EQ(LiveInGroup(*copy, g), LiveInGroup(*me, g)) << g;
    // A repeated answer adds nothing.
    copy->SyncRPC(st, 0);
    EXPECT_EQ(copy->SoldiersCount(), 6);
    for (std::size_t g = 0; g < 2; ++g) EXPECT_EQ(LiveInGroup(*copy, g), LiveInGroup(*me, g)) << g;
}

TEST(Lord, SpaceMappedToTheSplitButtonSplitsOnce) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->MinSoldiersToSplit = 2;
    m.G->MaxSplitPositions = 5;
    m.G->MinSplitTime = 0;
    Player* p = StartLocalLord(m);
    p->AddSoldiers(SOLDIER, 40, false, 0);
    Input& input = m.Ctx->GetInput();
    input.SetButton("Split", true);
    input.SetKey("space", true);
    m.Step();
    m.Step();
    m.Step();
    EXPECT_EQ(p->SplitPositions.size(), 1u);
}

TEST(Colours, LordsOfOneRoomNeverShareAColourWhateverTheOrderTheyAppearIn) {
    for (bool lowerFirst : {true, false}) {
        MatchClient m;
        ContextScope s(*m.Ctx);
        // Players 3 and 24 share a hue; player 5 has his own.
        std::vector<std::pair<int, int>> lords = {{3, 2001}, {24, 2002}, {5, 2003}};
        // Reversed, player 24 appears before player 3 and gets a colour while the shared hue is
        // still free. When player 3 arrives, 24 must end up with a different one.
        if (!lowerFirst) std::reverse(lords.begin(), lords.end());
        std::map<int, Player*> byId;
        for (auto [id, net] : lords) {
            Player* p = m.Ctx->GetScene().Spawn<Player>();
            p->Create("Lord" + std::to_string(id), false, id, false, net);
            byId[id] = p;
        }
        EXPECT_EQ(byId[3]->Color, Player::GetColor(3)) << "the lower id keeps his own hue";
        EXPECT_EQ(byId[5]->Color, Player::GetColor(5));
        EXPECT_NE(byId[24]->Color, byId[3]->Color);
        EXPECT_NE(byId[24]->Color, byId[5]->Color);
        // The life bar and the minimap icon have to follow the final colour, not the one given
        // first.
        EXPECT_EQ(byId[24]->LifeBar.Colour, byId[24]->Color);
        EXPECT_EQ(byId[24]->MinimapIcon.Colour, byId[24]->Color);
    }
}
