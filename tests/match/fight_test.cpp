#include <gtest/gtest.h>

#include "ai/ai_controller.h"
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
    const int aiId = ai->OwnerId;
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
    // The last AI brain gone while the local lord lives: the offline match is won.
    m.Step();
    EXPECT_TRUE(m.G->PanelWinOffLine.Shown);
}
