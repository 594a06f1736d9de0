// The match screen's displays: gold change, food over the limit, message fade, frame rate and ping,
// the hit flash, the gold-on-kill popup and the panel switch.
#include <gtest/gtest.h>

#include "match/game.h"
#include "match/game_canvas_manager.h"
#include "match/hud.h"
#include "platform/context.h"
#include "platform/net/room_client.h"

using namespace kravo;

namespace {

// A client with just a Game and a Hud, on a clock that moves only when Frames advances it, so
// animations can be sampled at chosen times. The member order matters: the context is built from
// the clock, and the scope makes that context current before the two objects are spawned.
struct DisplayRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ClientContext ctx{clock, std::filesystem::temp_directory_path() / "kravo-hud-display-test"};
    ContextScope scope{ctx};
    Game* game = ctx.GetScene().Spawn<Game>();
    Hud* hud = ctx.GetScene().Spawn<Hud>();

    void Frames(int n, double dt = 1.0 / 60) {
        for (int i = 0; i < n; ++i) {
            clock->Advance(dt);
            ctx.Step();
        }
    }
};

}  // namespace

TEST(HudDisplay, GoldChangeIsSigned) {
    DisplayRig r;
    r.game->UpdateGold(100, false);
    r.game->UpdateGold(250, true);
    // The change is taken from the amount shown before: 250 - 100 gives "+150", and going back to
    // 100 gives "-150". No change has no sign.
    EXPECT_EQ(r.game->GoldAnimValue.Value, "+150");
    EXPECT_EQ(r.game->Money.Value, "250");
    r.game->UpdateGold(100, true);
    EXPECT_EQ(r.game->GoldAnimValue.Value, "-150");
    r.game->UpdateGold(100, true);
    EXPECT_EQ(r.game->GoldAnimValue.Value, "0");
    // Without the animation the change text stays as it was.
    r.game->UpdateGold(400, false);
    EXPECT_EQ(r.game->GoldAnimValue.Value, "0");
    EXPECT_EQ(r.game->Money.Value, "400");
}

TEST(HudDisplay, FoodOverTheLimitIsRed) {
    DisplayRig r;
    r.game->UpdateFood(12, 10);
    EXPECT_EQ(r.game->FoodText.Value, "12/10");
    EXPECT_EQ(r.game->FoodText.Colour, Color::Red());
    r.game->UpdateFood(10, 10);
    // A full limit is still white; red needs more food than the limit.
    EXPECT_EQ(r.game->FoodText.Colour, Color::White());
    // The limit never exceeds the match's population cap.
    r.game->MaxPop = 150;
    r.game->UpdateFood(5, 400);
    EXPECT_EQ(r.game->FoodText.Value, "5/150");
}

TEST(HudDisplay, MessageFadesInAndOut) {
    DisplayRig r;
    const double d = r.game->MessageDuration;
    r.Frames(1);
    r.game->DisplayMessage("Not Enough Gold");
    // Samples the fade just after its start, at half its duration, where it peaks, and just past
    // its end. With a duration of 2 s the message is 0.0001, 1 and 2.05 s old.
    r.Frames(1, 1e-4);
    EXPECT_TRUE(r.game->Alert.Visible);
    EXPECT_NEAR(r.game->Alert.Colour.a, 0, 0.01);
    r.Frames(1, d / 2 - 1e-4);
    EXPECT_NEAR(r.game->Alert.Colour.a, 1, 0.01);
    EXPECT_EQ(r.game->Alert.Value, "Not Enough Gold");
    r.Frames(1, d / 2 + 0.05);
    EXPECT_FALSE(r.game->Alert.Visible);
    EXPECT_EQ(r.game->Alert.Value, "");
}

TEST(HudDisplay, FrameRateAndPing) {
    DisplayRig r;
    r.Frames(120, 1.0 / 50);
    EXPECT_EQ(r.game->FPS.Value, "50");
    // This rig owns no RoomClient, so there is no round trip to show.
    EXPECT_EQ(r.game->Ping.Value, "0ms");
    EXPECT_EQ(r.game->FPS.Colour, Color::White());
}

TEST(HudDisplay, PingIsWhiteOnTheMasterClient) {
    DisplayRig r;
    auto& net = r.ctx.Own(std::make_unique<RoomClient>(r.ctx));
    // Offline mode comes before CreateRoom, so the room is made without a server and this client
    // is its master.
    net.SetOfflineMode(true);
    ASSERT_TRUE(net.CreateRoom("", RoomOptions{}));
    r.Frames(3);
    ASSERT_TRUE(net.IsMasterClient());
    EXPECT_EQ(r.game->Ping.Colour, Color::White());
    EXPECT_EQ(r.game->Ping.Value, std::to_string(net.RoundTripTime()) + "ms");
}

TEST(HudDisplay, HitFlashRisesFallsAndEnds) {
    DisplayRig r;
    const float duration = r.game->HitFeedbackDuration;
    r.Frames(10);
    r.game->ShowHitFeedback();
    float top = 0;
    int shownFrames = 0;
    // The limit of 200 frames ends the loop even if the flash never does.
    for (int i = 0; i < 200 && r.game->Vignetting.Visible; ++i) {
        r.Frames(1);
        top = std::max(top, r.game->Vignetting.Colour.a);
        if (i == 3) r.game->ShowHitFeedback();  // already shown: no restart
        ++shownFrames;
    }
    EXPECT_FALSE(r.game->Vignetting.Visible);
    EXPECT_NEAR(top, 60.0f / 255, 0.01f);
    // A flash of 0.5 s would take 30 frames. A restart by the second call, made after four frames,
    // would add about four more and break the tolerance of 2.
    EXPECT_NEAR(shownFrames, duration * 60, 2);
    EXPECT_FLOAT_EQ(Hud::HitFlashAlpha(0.75f), 0);  // the negative half reads transparent
    EXPECT_NEAR(Hud::HitFlashAlpha(0.25f), 60.0f / 255, 1e-6);
}

TEST(HudDisplay, GoldOnKillShowsThenCloses) {
    DisplayRig r;
    r.hud->ShowGoldOnKillBuilding({3, 4}, 40);
    EXPECT_TRUE(r.hud->GoldOnKill.Shown);
    EXPECT_EQ(r.hud->GoldOnKillText.Value, "+40");
    r.Frames(20);
    EXPECT_TRUE(r.hud->GoldOnKill.Shown);
    // The popup is still up after 20 frames, a third of a second, and must be gone after 40.
    r.Frames(20);
    EXPECT_FALSE(r.hud->GoldOnKill.Shown);
}

TEST(HudDisplay, UnitPanelCoversTeamsSplitAndRanking) {
    DisplayRig r;
    auto* m = r.ctx.GetScene().Spawn<GameCanvasManager>();
    EXPECT_TRUE(m->PanelLeaderboard.Shown);
    // No frame is stepped in this test, so the switch must act on the other panels at once, in
    // both directions.
    m->TogglePanelUnit.Set(true);
    EXPECT_FALSE(m->PanelTeams.Shown);
    EXPECT_FALSE(m->SplitButton.Shown);
    EXPECT_FALSE(m->PanelLeaderboard.Shown);
    m->TogglePanelUnit.Set(false);
    EXPECT_TRUE(m->PanelTeams.Shown && m->SplitButton.Shown && m->PanelLeaderboard.Shown);
}
