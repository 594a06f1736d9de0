/*
 * Plays short tutorial matches without a window and checks how GameTutorial starts, completes and
 * leaves its steps. The tests that need a match build a TutorialClient from JSON steps, run frames
 * until a step is in progress, then set the lord's gold, move him or press HUD buttons and step
 * again. Completion is looked for as frames run, so a changed value shows its effect only after a
 * Step. The remaining tests need no match: they check the loading errors, the tip pictures and the
 * wording of the real data files.
 */
#include "tutorial/game_tutorial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "army/army_net.h"
#include "profile/data_access.h"
#include "results/result_screen.h"
#include "tutorial_fixture.h"
#include "units/building.h"

namespace kravo {
namespace {

using testing::TutorialClient;
using testing::TutorialData;

TEST(GameTutorial, AGoldGoalIsMetOnlyByTheExactAmount) {
    TutorialClient t(TutorialData(R"([{"Action": "None", "GoldGoal": 50, "Description": "Get 50"},
                                      {"Action": "None", "Description": "Wait"}])"));
    // The fixture opens a scope of its own only in its constructor, Step and destructor; this one
    // keeps the client's context current for the direct calls in between. It is declared after the
    // client, so it is gone before the client is torn down.
    ContextScope s(*t.Ctx);
    ASSERT_TRUE(t.RunToStep(0));
    Player* lord = t.Lord();
    ASSERT_NE(lord, nullptr);
    lord->Gold = 40;
    t.Step();
    lord->Gold = 60;  // from 40 to 60 in one gain: passes 50 without meeting it
    // Ten frames at 60 gold give a "reached at least 50" check ample chance to fire, which must
    // not happen.
    for (int i = 0; i < 10; ++i) t.Step();
    EXPECT_EQ(t.Tutorial->CurrentStepIndex(), 0);
    // Falling back to exactly 50 counts as well. The fixture's default pause between steps is 0,
    // so one frame is enough to move on to index 1.
    lord->Gold = 50;
    t.Step();
    EXPECT_EQ(t.Tutorial->CurrentStepIndex(), 1);
}

TEST(GameTutorial, GiveGoldIsAddedOnceAtTheStepsStart) {
    TutorialClient t(TutorialData(R"([{"Action": "None", "GiveGold": 30, "Description": "Here is gold"}])"));
    ContextScope s(*t.Ctx);
    ASSERT_TRUE(t.RunToStep(0));
    // Read when the step is already in progress, so the gift is included. The 120 frames that
    // follow are two seconds in which a gift repeated per frame would show.
    const int atStart = t.Lord()->Gold;
    for (int i = 0; i < 120; ++i) t.Step();
    EXPECT_EQ(t.Lord()->Gold, atStart);
    EXPECT_EQ(atStart, 30) << "the lord starts the tutorial without gold";
    // Only the digits are looked for, so the HUD may put other text around the amount.
    EXPECT_EQ(t.G->Money.Value.find("30") != std::string::npos, true) << t.G->Money.Value;
}

TEST(GameTutorial, TheEnemyComesTenRightAndSevenUpOrToTheLeftAtTheMapsRightEdge) {
    const float map = 240;
    struct Case {
        Vec2 Lord;
        Vec2 Enemy;
        Vec2 Castle;
    };
    // With the right edge at half of 240, that is 120, a lord at x 105 has room: 105 + 10 = 115.
    // At 111 the sum would be 121, so the side flips and x becomes 111 - 10 = 101. The enemy
    // stands 7 higher than the lord in both cases, the castle level with him.
    for (const Case& c : {Case{{-60, -30}, {-50, -23}, {-50, -30}}, Case{{105, 0}, {115, 7}, {115, 0}},
                          Case{{111, 5}, {101, 12}, {101, 5}}}) {
        EXPECT_EQ(GameTutorial::EnemySpawnPosition(c.Lord, map), c.Enemy) << c.Lord.x;
        EXPECT_EQ(GameTutorial::CastlePosition(c.Lord, map), c.Castle) << c.Lord.x;
    }

    // In a match: the enemy lord of team "2", his castle hidden until its step.
    TutorialClient t(TutorialData(R"([{"Action": "KillTheEnemyLord", "Description": "Kill him"},
                                      {"Action": "DestroyCastle", "Description": "Raze it"}])"));
    ContextScope s(*t.Ctx);
    ASSERT_TRUE(t.RunToStep(0));
    Player* enemy = t.Tutorial->Enemy();
    ASSERT_NE(enemy, nullptr);
    const Vec2 lordAt = t.Lord()->Position;
    EXPECT_EQ(enemy->Nickname, "Enemy");
    EXPECT_EQ(enemy->Team, "2");
    EXPECT_TRUE(enemy->IsIA);
    EXPECT_LT(Vec2::Distance(enemy->Position, lordAt + Vec2{10, 7}), 0.5f);
    // The castle exists from the first step on and is merely inactive, so this pointer can be kept
    // for the later step.
    Building* castle = t.Tutorial->EnemyCastle();
    ASSERT_NE(castle, nullptr);
    EXPECT_EQ(castle->Type, BuildingType::Castle);
    EXPECT_FALSE(castle->ActiveSelf()) << "hidden until the castle step";

    // The enemy gone: the castle step shows it beside the lord.
    army_net::DestroyPlayer(*enemy);
    // With the enemy lord gone the first goal is met. The enemy pointer must not be used from here
    // on, while the castle has to outlive its lord, as the next step is about it.
    ASSERT_TRUE(t.RunToStep(1));
    EXPECT_TRUE(castle->ActiveSelf());
    EXPECT_LT(Vec2::Distance(castle->Position, t.Lord()->Position + Vec2{10, 0}), 0.5f);
    t.Step();  // the goal check points the tap hint at the castle
    // Either state will do: the hint is up, or the lord is already under a capture order. The
    // hint's place must be the screen in both.
    EXPECT_TRUE(t.Tutorial->TapAnim.Shown || t.Lord()->Capturing);
    EXPECT_EQ(t.Tutorial->TapAnim.Where, TutorialHint::On::Screen);
}

TEST(GameTutorial, TheLeashPutsTheLordBackOnlyInItsSteps) {
    // Action 1 leashes; action 0 does not.
    TutorialClient t(TutorialData(R"([{"Action": "DisableAllUnitsButtons", "GoldGoal": 1, "Description": "Stay"},
                                      {"Action": "None", "Description": "Roam"}])"));
    ContextScope s(*t.Ctx);
    ASSERT_TRUE(t.RunToStep(0));
    // The leash is measured from where the lord stands when the step begins, so this is read
    // before he is moved. The radius of 5 is the default of the fixture's TutorialData.
    const Vec2 start = t.Lord()->Position;
    t.Lord()->Position = start + Vec2{4, 0};  // within the 5 allowed
    t.Step();
    EXPECT_NEAR(t.Lord()->Position.x, start.x + 4, 0.5f);
    t.Lord()->Position = start + Vec2{8, 0};
    t.Step();
    EXPECT_LT(Vec2::Distance(t.Lord()->Position, start), 0.5f) << "put back at the step's start";

    t.Lord()->Gold = 1;
    ASSERT_TRUE(t.RunToStep(1));
    // Twenty units is four times the leash. If it still held, the lord would be back at a distance
    // near 0; the check asks for more than 15, which leaves room for small movements within the
    // frame.
    const Vec2 free = t.Lord()->Position + Vec2{20, 0};
    t.Lord()->Position = free;
    t.Step();
    EXPECT_GT(Vec2::Distance(t.Lord()->Position, start), 15.0f);
}

TEST(GameTutorial, ButtonsAreUnlockedStepByStep) {
    // The gold goals 1, 2 and 3 let the test end those steps at will by setting the exact amount.
    // The two switch steps have no gold goal and end through the click on their button.
    TutorialClient t(TutorialData(R"([
        {"Action": "DisableAllUnitsButtons", "GoldGoal": 1, "Description": "a"},
        {"Action": "EnableKnightButton", "GoldGoal": 2, "Anim": "Tap", "Description": "b {0}"},
        {"Action": "EnableUnitsSwitchButton", "Description": "c"},
        {"Action": "EnableFarmButton", "GoldGoal": 3, "Anim": "Build", "Description": "d"},
        {"Action": "EnableBuildingsSwitchButton", "Description": "e"}])"));
    ContextScope s(*t.Ctx);
    auto interactable = [&](SoldierType type) { return t.G->BuyUnitButtons[ToInt(type)].Interactable; };
    ASSERT_TRUE(t.RunToStep(0));
    // The first step must lock the whole unit panel, so that a button found open later was opened
    // by its own step.
    for (int i = 0; i < SOLDIER_TYPE_COUNT; ++i) EXPECT_FALSE(t.G->BuyUnitButtons[i].Interactable);
    EXPECT_FALSE(t.HudModel->UnitsSwitchButton.Interactable);
    t.Lord()->Gold = 1;

    ASSERT_TRUE(t.RunToStep(1));
    EXPECT_TRUE(interactable(SoldierType::Knight)) << "unit button 1 of the panel";
    EXPECT_FALSE(interactable(SoldierType::Soldier));
    EXPECT_EQ(t.Tutorial->TapAnim.Where, TutorialHint::On::UnitButton);
    EXPECT_EQ(t.Tutorial->TapAnim.Index, 1);
    EXPECT_TRUE(t.Tutorial->TapAnim.Shown);
    // The row counts the knights bought during the step.
    t.Lord()->Gold = 100;
    // The button is held for one frame to buy and then released, so that just one knight is
    // bought. The 100 gold pays for him without touching the goal of 2, which would end the step
    // before its row is read.
    t.G->BuyUnitButtons[ToInt(SoldierType::Knight)].Press();
    t.Step();
    t.G->BuyUnitButtons[ToInt(SoldierType::Knight)].Release();
    t.Step();
    ASSERT_NE(t.Tutorial->Rows()[1], nullptr);
    // The {0} in the description is replaced by the number bought: one knight turns "b {0}" into
    // "b 1".
    EXPECT_EQ(t.Tutorial->Rows()[1]->Description.Value, "b 1");
    EXPECT_EQ(t.Tutorial->Rows()[1]->Number.Value, "2");
    t.Lord()->Gold = 2;

    ASSERT_TRUE(t.RunToStep(2));
    // An unlock lasts for its own step only: the knight button is locked again as the switch
    // button opens.
    EXPECT_FALSE(interactable(SoldierType::Knight));
    EXPECT_TRUE(t.HudModel->UnitsSwitchButton.Interactable);
    EXPECT_FALSE(t.HudModel->BuildingToggles[0].Interactable);
    // Opening the building panel is what this step waits for, so the click serves as both the
    // check and the way forward.
    EXPECT_TRUE(t.HudModel->UnitsSwitchButton.Click());
    EXPECT_TRUE(t.HudModel->BuildingPanel.Shown);

    ASSERT_TRUE(t.RunToStep(3)) << "the building panel shown ends the switch step";
    EXPECT_TRUE(t.HudModel->BuildingToggles[0].Interactable);
    // Just the first toggle opens; its neighbour shows that the step does not unlock the whole
    // panel.
    EXPECT_FALSE(t.HudModel->BuildingToggles[1].Interactable);
    EXPECT_TRUE(t.Tutorial->BuildAnim.Shown);
    EXPECT_EQ(t.Tutorial->BuildAnim.Where, TutorialHint::On::BuildingButton);
    t.Lord()->Gold = 3;

    ASSERT_TRUE(t.RunToStep(4));
    EXPECT_TRUE(t.HudModel->BuildingsSwitchButton.Interactable);
    EXPECT_FALSE(t.HudModel->BuildingToggles[0].Interactable);
    EXPECT_TRUE(t.HudModel->BuildingsSwitchButton.Click());
    // No step follows the last one, so the test waits for Done() instead of a further index.
    ASSERT_TRUE(t.RunUntil([&] { return t.Tutorial->Done(); }));
    // The ending unlocks everything again.
    for (int i = 0; i < SOLDIER_TYPE_COUNT; ++i) EXPECT_TRUE(t.G->BuyUnitButtons[i].Interactable);
    for (auto& toggle : t.HudModel->BuildingToggles) EXPECT_TRUE(toggle.Interactable);
}

TEST(GameTutorial, NothingCanBeBoughtInThePauseBeforeTheNextStep) {
    // A soldier costs 10 here: one purchase takes 100 gold to 90 and meets the first goal. A
    // second one during the pause would leave 80, which is the next step's goal, and so skip that
    // step.
    TutorialClient t(TutorialData(R"([{"Action": "EnableSoldierButton", "GoldGoal": 90, "Description": "Buy one"},
                                      {"Action": "None", "GoldGoal": 80, "Description": "next"}])",
                                  2.0f));
    ContextScope s(*t.Ctx);
    ASSERT_TRUE(t.RunToStep(0));
    t.Lord()->Gold = 100;
    auto& button = t.G->BuyUnitButtons[ToInt(SoldierType::Soldier)];
    button.Press();
    // RunToStep would wait until the step has started and so miss the pause. Comparing the index
    // alone stops at its beginning.
    ASSERT_TRUE(t.RunUntil([&] { return t.Tutorial->CurrentStepIndex() == 1; }, 5));
    EXPECT_FALSE(button.Held) << "released when the step was done";
    EXPECT_FALSE(button.Interactable) << "locked while the next step waits";
    button.Press();
    // Half a second longer than the 2 second pause, so a press made while locked must not take
    // effect once the next step starts either.
    t.Run(2.5);
    EXPECT_EQ(t.Lord()->Gold, 90);
}

TEST(GameTutorial, TutorialDoneIsStoredBeforeThePopupAndTheStepsAreLoggedFromZeroToTheCount) {
    // These steps need no input to complete, so the tutorial runs to its end by itself.
    TutorialClient t(TutorialData(R"([{"Action": "StopMoving", "Description": "one"},
                                      {"Action": "StopMoving", "Description": "two"},
                                      {"Action": "StopMoving", "Description": "three"}])",
                                  0.5f));
    ContextScope s(*t.Ctx);
    bool storedAtFinish = false;
    // The callback reads the stored cookie at the very moment Finished fires. A check after the
    // popup is up could not tell which of the two came first.
    t.Tutorial->Finished.Subscribe([&] {
        EXPECT_FALSE(t.Tutorial->EndTutorialPopup.Shown);
        auto stored = DataAccess::LoadCookie();
        storedAtFinish = stored && stored->TutorialDone;
    });
    EXPECT_FALSE(t.Profile->MyCookieData.TutorialDone);
    EXPECT_FALSE(t.Tutorial->QuitButton.Visible) << "no quit button during the tutorial";
    ASSERT_TRUE(t.RunUntil([&] { return t.Tutorial->EndTutorialPopup.Shown; }));
    EXPECT_TRUE(storedAtFinish) << "cookie.dat says done before the popup";
    // Three steps give four events, one more than there are steps; the closing 3 equals the step
    // count.
    EXPECT_EQ(t.StepsLogged(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(t.Lord(), nullptr) << "the lord leaves the map at the end";

    // The popup's button: the result screen resets the tutorial and ends it.
    t.Ctx->GetScene().Spawn<ResultScreen>()->OnEndTutorial();
    EXPECT_FALSE(t.Tutorial->EndTutorialPopup.Shown);
    EXPECT_TRUE(t.Tutorial->QuitButton.Visible);
    EXPECT_FALSE(t.Tutorial->Active());
}

TEST(GameTutorial, LeavingBeforeTheEndLeavesTheTutorialUndone) {
    TutorialClient t(TutorialData(R"([{"Action": "None", "GoldGoal": 7, "Description": "never"}])"));
    ContextScope s(*t.Ctx);
    ASSERT_TRUE(t.RunToStep(0));
    t.Run(5);
    // Having no stored cookie counts as not done, just like one whose flag is false. The client
    // has a folder of its own, so another test's cookie cannot be picked up.
    auto stored = DataAccess::LoadCookie();
    EXPECT_TRUE(!stored || !stored->TutorialDone);
    EXPECT_FALSE(t.Profile->MyCookieData.TutorialDone);
}

TEST(GameTutorial, LeftForAnotherKindOfMatchItStopsAndShowsNothing) {
    TutorialClient t(TutorialData(R"([{"Action": "None", "GoldGoal": 7, "Anim": "Move", "Description": "never"}])"));
    ContextScope s(*t.Ctx);
    ASSERT_TRUE(t.RunToStep(0));
    ASSERT_TRUE(t.Tutorial->MoveAnim.Shown);
    t.MM->IsTutorial = false;  // the player quit; the next Play is a normal match
    t.Step();
    EXPECT_FALSE(t.Tutorial->Active());
    EXPECT_TRUE(t.Tutorial->QuitButton.Visible);
    EXPECT_FALSE(t.Tutorial->MoveAnim.Shown);
    // The list may keep its slots, but none may still point at a row.
    for (const auto& row : t.Tutorial->Rows()) EXPECT_EQ(row, nullptr);
}

TEST(GameTutorial, BrokenStepDataNamesTheField) {
    struct Case {
        std::string Steps;
        std::string Message;
    };
    // The third case leaves out Action and must still be reported for its Anim, so a missing
    // Action is accepted while a missing Description is not. The last case shows that an empty
    // list of steps is an error too.
    for (const Case& c : {Case{R"([{"Action": "Fly", "Description": "x"}])", "Steps[0].Action"},
                          Case{R"([{"Action": "None"}])", "Steps[0].Description"},
                          Case{R"([{"Anim": "Dance", "Description": "x"}])", "Steps[0].Anim"},
                          Case{R"([])", "Steps"}}) {
        ClientContext ctx(std::make_shared<ManualClock>(), std::filesystem::temp_directory_path());
        ContextScope s(ctx);
        try {
            GameTutorial tutorial(data::Reader(TutorialData(c.Steps), "tutorial.json"));
            // Reached only if the constructor accepts the bad data; a DataError jumps straight to
            // the handler.
            ADD_FAILURE() << "accepted " << c.Steps;
        } catch (const data::DataError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
    }
}

TEST(Tips, ShowNextTipWrapsAfterTheLastPicture) {
    Tips tips;
    tips.ShowNextTip();
    EXPECT_EQ(tips.TipsImage.Sprite, "") << "no pictures, nothing shown";
    tips.TipsSprites = {"a", "b", "c"};
    std::vector<std::string> shown;
    // Four calls over three pictures: the fourth is back at "a". That the first shows "a" and not
    // "b" also proves that the earlier call on the empty list did not advance the position.
    for (int i = 0; i < 4; ++i) {
        tips.ShowNextTip();
        shown.push_back(tips.TipsImage.Sprite);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"a", "b", "c", "a"}));
}

TEST(GameTutorial, EquippedCardsStayOutOfTheTutorialSoItsGoldGoalsCanBeMet) {
    const auto steps = R"([{"Action": "DisableAllUnitsButtons", "GoldGoal": 100, "Description": "Get 100"},
                           {"Action": "None", "Description": "Wait"}])";
    // The fixture runs this before the match starts, early enough for equipped cards to affect the
    // lord if the tutorial let them.
    TutorialClient t(TutorialData(steps), [](PlayerData& pd) {
        for (const char* id : {"Gold1", "AddArcher2"}) pd.Cards[id] = 3;
        pd.MyCookieData.Slots = std::vector<NullableString>{"Gold1", "AddArcher2", ""};
    });
    ContextScope s(*t.Ctx);
    ASSERT_TRUE(t.RunToStep(0));
    ASSERT_NE(t.Lord(), nullptr);
    EXPECT_EQ(t.Lord()->Gold, 0) << "no start gold from the card";
    EXPECT_EQ(t.Lord()->SoldiersCount(), 1) << "the lord alone, no card soldiers";
    // Goals need the exact amount, so any start gold would spoil this one: with 50 from a card,
    // the coin would lead to 150 and never to 100.
    t.Lord()->Gold += 100;  // one coin
    t.Step();
    EXPECT_EQ(t.Tutorial->CurrentStepIndex(), 1);
}

TEST(GameTutorial, TheInstructionsSayNoBuildingMakesGoldThatDoesNot) {
    const auto tutorial = data::LoadJson("tutorial/tutorial.json");
    const auto buildings = data::LoadJson("units/buildings.json");
    for (const auto& b : buildings["Buildings"]) {
        if (b["GoldPerSec"].get<int>() > 0) continue;
        // The type name is one word, while the instructions write "mage tower", so it is spelled
        // out to be found in the text.
        std::string name = b["Type"].get<std::string>() == "MageTower" ? "mage tower" : b["Type"].get<std::string>();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        // Matches the building's name, singular or plural, followed within the same sentence by
        // "make gold" or "makes gold". For "farm", "Farms make gold" is a hit, but "Build a farm.
        // Villages make gold" is not, because the full stop ends the search.
        const std::regex claim(name + "s?\\b[^.!]*\\bmakes? gold", std::regex::icase);
        for (const auto& step : tutorial["Steps"]) {
            const std::string text = step["Description"].get<std::string>();
            EXPECT_FALSE(std::regex_search(text, claim)) << text;
        }
    }
}

}  // namespace
}  // namespace kravo
