// A lord and his copy on another client must count the same army: food, ids, hit points, losses.
// Owner and copy live here in one client; the copy is fed what the wire would bring it.
#include <gtest/gtest.h>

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
constexpr int VILLAGE = ToInt(BuildingType::Village);

CardDesc Card(const char* id, CardType type, float value, SoldierType soldier) {
    CardDesc c;
    c.Id = id;
    c.Type = type;
    c.Value = value;
    c.Soldier = soldier;
    return c;
}

// An online lord whose profile equips five card soldiers and +50 % knight hit points.
struct CardLord {
    MatchClient m{MatchOptions{.Offline = false}};
    ContextScope scope{*m.Ctx};
    Player* owner = nullptr;
    CardLord() {
        Scene& scene = m.Ctx->GetScene();
        scene.Spawn<ItemsManager>();
        scene.Spawn<CardsManager>(std::vector<CardDesc>{Card("add5", CardType::AddSoldiers, 5, SoldierType::Soldier),
                                                        Card("hp50", CardType::HPBoost, 50, SoldierType::Knight)});
        auto* pd = scene.Spawn<PlayerData>(std::string(""), std::string("Bob\n"));
        pd->MyCookieData.Slots = std::vector<NullableString>{"add5", "hp50"};
        pd->Cards = {{"add5", 1}, {"hp50", 1}};
        m.G->AddPlayer(false);
        m.Step();
        owner = m.G->MyPlayer;
        owner->InvincibilityTime = 0;
    }
    // A copy of the owner as another client builds it from the owner's "Sync".
    Player* Copy() {
        Player* copy = m.Ctx->GetScene().Spawn<Player>();
        copy->Create("Copy", false, owner->OwnerId, false, 2001);
        copy->SyncRPC(owner->MakeSyncState(), 0);
        return copy;
    }
    // A free soldier of the given type, left by a lord who died elsewhere.
    int FreeSoldier(int type) {
        Player* other = m.Ctx->GetScene().Spawn<Player>();
        other->Create("Gone", false, 3, false, 3001);
        other->AddSoldier(type, 2, 0, 0, 0);
        Soldier* s = other->FindSoldier(2);
        s->Free();
        return s->Id;
    }
};
}  // namespace

TEST(Agreement, CardSoldiersUseNoFoodOnTheCopyEitherSoCapturesAgree) {
    CardLord w;
    Player* owner = w.owner;
    ASSERT_EQ(owner->SoldiersCount(), 6);
    ASSERT_EQ(owner->Food, 0);
    Player* copy = w.Copy();
    EXPECT_EQ(copy->SoldiersCount(), 6);
    EXPECT_EQ(copy->Food, owner->Food);

    // A food limit that leaves room for exactly one more foot soldier: both sides take him, under
    // the same new id.
    const int food = w.m.G->Soldiers[SOLDIER].Food;
    ASSERT_GT(food, 0);
    owner->MaxFood = copy->MaxFood = food;
    w.m.G->MaxPop = 1000;
    const int freeId = w.FreeSoldier(SOLDIER);
    const std::int16_t expected = copy->CreatedSoldiersCount() + 1;
    copy->GroupCaptureSoldierRPC({freeId}, {Player::GetShortPosition(copy->Position)}, {expected});
    EXPECT_EQ(copy->SoldiersCount(), 7);
    EXPECT_NE(copy->FindSoldier(expected), nullptr);
    EXPECT_EQ(copy->Food, food);

    // A card soldier that dies gives back no food it never used.
    owner->_RemoveSoldier(3, 0);
    EXPECT_EQ(owner->Food, 0);
    copy->_RemoveSoldier(3, 0);
    EXPECT_EQ(copy->Food, food);
}

TEST(Agreement, HitPointBoostsReachTheCopyForLaterPurchasesAndOvertakingOnes) {
    CardLord w;
    Player* owner = w.owner;
    const float boosted = w.m.G->Soldiers[KNIGHT].HP * 1.5f;
    // A knight bought before the copy's answer arrives: the copy makes it with base hit points.
    auto early = owner->AddSoldiers(KNIGHT, 1, false, 0);
    Player* copy = w.m.Ctx->GetScene().Spawn<Player>();
    copy->Create("Copy", false, 2, false, 2001);
    copy->AddSoldiersRPC(KNIGHT, 1, early, 0);
    copy->SyncRPC(owner->MakeSyncState(), 0);
    ASSERT_NE(copy->FindSoldier(early[0]), nullptr);
    EXPECT_FLOAT_EQ(copy->FindSoldier(early[0])->CurrentHP, boosted);

    auto later = owner->AddSoldiers(KNIGHT, 1, false, 0);
    copy->AddSoldiersRPC(KNIGHT, 1, later, 0);
    ASSERT_NE(copy->FindSoldier(later[0]), nullptr);
    EXPECT_FLOAT_EQ(owner->FindSoldier(later[0])->CurrentHP, boosted);
    EXPECT_FLOAT_EQ(copy->FindSoldier(later[0])->CurrentHP, boosted);
}

TEST(Agreement, TwoKillingBatchesForOneSoldierCountOneLoss) {
    MatchClient m(MatchOptions{.Offline = false});
    ContextScope s(*m.Ctx);
    m.G->AddPlayer(false);
    m.Step();
    Player* me = m.G->MyPlayer;
    me->InvincibilityTime = 0;
    auto ids = me->AddSoldiers(SOLDIER, 2, false, 0);
    const auto kill = static_cast<std::int16_t>(me->FindSoldier(ids[0])->CurrentHP * 10 + 10);
    // Two attackers' batches arrive before the owner's removal goes out.
    me->GroupHitSoldiersRPC(kill, {ids[0]}, 2);
    me->GroupHitSoldiersRPC(kill, {ids[0]}, 3);
    EXPECT_EQ(m.G->Stats.UnitsLost, 1);
    EXPECT_EQ(me->PendingRemovals().size(), 1u);
    m.Run(0.5, 0.05);
    EXPECT_EQ(me->FindSoldier(ids[0]), nullptr);
    EXPECT_NE(me->FindSoldier(ids[1]), nullptr);
    EXPECT_EQ(m.G->Stats.UnitsLost, 1);
}

TEST(Agreement, TheMasterAcceptsWhatTheBuilderMayBuildFromWhereHeReallyStands) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->AddPlayer(false);
    m.Step();
    Player* me = m.G->MyPlayer;
    me->Position = {60, 60};
    // Exactly 30 units away in any direction, sent as a position code, is allowed.
    for (Vec2 d : {Vec2{30, 0}, Vec2{0, 30}, Vec2{18, 24}, Vec2{-24, 18}, Vec2{-18, -24}, Vec2{24, -18}}) {
        const Vec2 site = me->Position + d;
        ASSERT_TRUE(me->CanBuild(site, 0.1f, false, 0));
        EXPECT_TRUE(me->MasterAcceptsSite(VILLAGE, Player::ReadShortPosition(Player::GetShortPosition(site)), 0))
            << d.x << "," << d.y;
    }
    // The master's copy of a walking builder is up to a second of walking behind him.
    Player* copy = m.Ctx->GetScene().Spawn<Player>();
    copy->Create("Walker", false, 2, false, 2001);
    copy->Position = {60, 60};
    const Vec2 ahead = copy->Position + Vec2{30 + copy->Speed * 0.6f, 0};
    EXPECT_TRUE(copy->MasterAcceptsSite(VILLAGE, ahead, 0));
    EXPECT_FALSE(copy->MasterAcceptsSite(VILLAGE, copy->Position + Vec2{30 + copy->Speed * 5, 0}, 0))
        << "a site far beyond any walk is still refused";
    EXPECT_FALSE(copy->MasterAcceptsSite(VILLAGE, {0, 0}, 0)) << "never in the giant territory";
}

TEST(Agreement, ACaptureThatReachesTheCopyBeforeItsSyncKeepsTheLordAndTheOwnersIds) {
    CardLord w;
    Player* owner = w.owner;
    owner->MaxFood = 1000;
    w.m.G->MaxPop = 1000;
    // Two free foot soldiers stand for the one that owner and copy each see on their own client.
    const int forCopy = w.FreeSoldier(SOLDIER);
    const int forOwner = w.FreeSoldier(SOLDIER);
    ASSERT_NE(forCopy, forOwner) << "a second army freed under the same ids gets ids of its own";
    Player* copy = w.m.Ctx->GetScene().Spawn<Player>();
    copy->Create("Copy", false, owner->OwnerId, false, 2001);

    owner->CaptureSoldier(forOwner, SoldierType::Soldier, owner->Position);
    ASSERT_EQ(owner->PendingCaptures().size(), 1u);
    const std::int16_t newId = owner->PendingCaptures()[0].NewId;
    const std::int32_t pos = Player::GetShortPosition(owner->Position);
    // The batch reaches the copy, which has no army yet, and then the owner himself.
    copy->GroupCaptureSoldierRPC({forCopy}, {pos}, {newId});
    owner->GroupCaptureSoldierRPC({forOwner}, {pos}, {newId});
    ASSERT_NE(owner->FindSoldier(newId), nullptr);
    copy->SyncRPC(owner->MakeSyncState(), 0);

    ASSERT_NE(copy->Lord(), nullptr) << "the lord is not skipped";
    EXPECT_EQ(copy->Lord()->Id, 1);
    ASSERT_NE(copy->FindSoldier(newId), nullptr);
    EXPECT_EQ(copy->FindSoldier(newId)->TypeInt, SOLDIER);
    EXPECT_EQ(copy->SoldiersCount(), owner->SoldiersCount());
    EXPECT_EQ(copy->CopyDigest(), owner->OwnerDigest());
}

TEST(Agreement, ARepairFromSyncAddsWhatIsMissingAndDropsWhatIsExtraWithoutReward) {
    CardLord w;
    Player* owner = w.owner;
    Player* copy = w.Copy();
    ASSERT_EQ(copy->CopyDigest(), owner->OwnerDigest());
    // The copy missed a purchase and kept a soldier the owner no longer has.
    auto bought = owner->AddSoldiers(KNIGHT, 1, false, 0);
    ASSERT_NE(bought[0], 0);
    copy->AddSoldier(SOLDIER, 77, 0, 0, 0);
    ASSERT_FALSE(copy->CopyDigest() == owner->OwnerDigest());
    const int gold = owner->Gold;
    const int killed = w.m.G->Stats.UnitsKilled;

    copy->SyncRPC(owner->MakeSyncState(), 0);
    EXPECT_EQ(copy->CopyDigest(), owner->OwnerDigest());
    EXPECT_EQ(copy->FindSoldier(77), nullptr);
    ASSERT_NE(copy->FindSoldier(bought[0]), nullptr);
    EXPECT_EQ(copy->FindSoldier(bought[0])->TypeInt, KNIGHT);
    EXPECT_EQ(copy->Food, owner->Food);
    // The soldier the copy drops pays nobody: a repair is not a kill.
    w.m.Step();
    EXPECT_EQ(owner->Gold, gold);
    EXPECT_EQ(w.m.G->Stats.UnitsKilled, killed);
}
