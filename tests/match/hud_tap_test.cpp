// Taps on the map, the own-building popup, buy buttons and building toggles.
#include <gtest/gtest.h>

#include "army/player.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "match/hud.h"
#include "platform/context.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "units/building.h"

using namespace kravo;

namespace {

struct TestHud : Hud {
    using Hud::Update;
};

struct Call {
    std::string Name;
    std::vector<long> Args;
};

// A local lord at the origin with a screen camera over it (1280×720, half-height 9 world units,
// so 40 pixels per unit and the pointer pixel (640, 360) is the world origin).
struct TapRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ClientContext ctx{clock, std::filesystem::temp_directory_path() / "kravo-hud-tap-test"};
    ContextScope scope{ctx};
    RoomClient& net = ctx.Own(std::make_unique<RoomClient>(ctx));
    PhysicsWorld& physics = PhysicsWorld::Install(ctx);
    Game* game = nullptr;
    GameCamera* cam = nullptr;
    TestHud* hud = nullptr;
    Player* me = nullptr;
    std::unique_ptr<NetView> myView;
    std::vector<Call> calls;
    int nextView = 60;

    TapRig() {
        net.SetOfflineMode(true);
        EXPECT_TRUE(net.CreateRoom("", RoomOptions{}));
        game = ctx.GetScene().Spawn<Game>();
        cam = ctx.GetScene().Spawn<GameCamera>();
        cam->ScreenWidth = 1280;
        cam->ScreenHeight = 720;
        cam->OrthographicSize = 9;
        hud = ctx.GetScene().Spawn<TestHud>();
        me = ctx.GetScene().Spawn<Player>();
        me->Team = "1";
        me->OwnerId = 1;
        me->Nickname = "Me";
        game->MyPlayer = me;
        myView = std::make_unique<NetView>(me);
        net.RegisterSceneView(*myView, 90);
        me->MyNetView = myView.get();
        using I = std::int32_t;
        using S = std::int16_t;
        myView->On<I, I>("StartCapture", [this](I v, I p, const NetCallInfo&) { calls.push_back({"StartCapture", {v, p}}); });
        myView->On("StopCapture", [this](const NetCallInfo&) { calls.push_back({"StopCapture", {}}); });
        myView->On<S, S, I>("StartAttackAllRPC", [this](S v, S t, I p, const NetCallInfo&) {
            calls.push_back({"StartAttackAllRPC", {v, t, p}});
        });
    }

    // The lord's endpoint belongs to the rig: the lord must go before it does.
    ~TapRig() {
        ctx.GetScene().DestroyAll();
        ctx.GetScene().EndFrame();
    }

    Building* Place(Vec2 at, const std::string& team, Player* owner) {
        BuildingSettings s;
        s.Type = BuildingType::Castle;
        s.TemplateName = "CastleMobile";
        s.MaxHP = 100;
        s.ColliderRadius = 2;
        s.PricesUpgrade = {100, 200, 50};
        s.UpgradeInfoImage = "Icon_Damage";
        s.DamageUpgrade = 10;
        Building* b = Building::Create(s, at, 0, owner ? owner->Nickname : "Other", true);
        b->Team = team;
        b->Owner = owner;
        b->OwnerId = owner ? owner->OwnerId : 2;
        net.RegisterSceneView(b->MyNetView, nextView++);
        return b;
    }
    // A tap (down and up) at a screen pixel.
    void Tap(Vec2 pixel) {
        ctx.GetInput().PointerPosition = pixel;
        hud->OnMouseClick(false);
        hud->OnMouseClick(true);
        net.Service();
    }
    static Vec2 PixelOf(Vec2 world) { return {640 + world.x * 40, 360 + world.y * 40}; }
};

}  // namespace

TEST(HudTap, OwnBuildingPopupClosesOnTheNextTap) {
    TapRig r;
    Building* b = r.Place({5, 0}, "1", r.me);
    r.me->Gold = 50;
    r.Tap(TapRig::PixelOf({5, 0}));
    ASSERT_NE(r.hud->SellOrUpgradePopup(), nullptr);
    EXPECT_EQ(r.hud->BuildingToSellOrToUpgrade(), b);
    SellBuilding& p = *r.hud->SellOrUpgradePopup();
    EXPECT_TRUE(p.UpgradeButton.Visible);
    EXPECT_FALSE(p.RepairButton.Visible);
    EXPECT_EQ(p.UpgradePrice.Value, "100");
    EXPECT_EQ(p.UpgradePrice.Colour, Color::Red());  // 50 gold < 100
    EXPECT_EQ(p.UpgradeImage.Sprite, "Icon_Damage");
    EXPECT_NEAR(r.hud->SellPopupPosition.x, 640 + 5 * 40, 1e-3);

    // The second tap on the same building closes the popup and does not reopen it.
    r.Tap(TapRig::PixelOf({5, 0}));
    EXPECT_EQ(r.hud->SellOrUpgradePopup(), nullptr);
    r.Tap(TapRig::PixelOf({5, 0}));
    EXPECT_NE(r.hud->SellOrUpgradePopup(), nullptr);
    EXPECT_TRUE(r.calls.empty());
}

TEST(HudTap, EnemyBuildingIsCapturedAllyBuildingIgnored) {
    TapRig r;
    Building* enemy = r.Place({-6, 3}, "2", nullptr);
    Player* ally = r.ctx.GetScene().Spawn<Player>();
    ally->Team = "1";
    ally->OwnerId = 1;
    r.Place({6, -3}, "1", ally);

    r.Tap(TapRig::PixelOf({6, -3}));
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(r.hud->SellOrUpgradePopup(), nullptr);

    r.Tap(TapRig::PixelOf({-6, 3}));
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].Name, "StartCapture");
    EXPECT_EQ(r.calls[0].Args[0], enemy->ViewId());
    EXPECT_EQ(r.calls[0].Args[1], Player::GetShortPosition({-6, 3}));
}

TEST(HudTap, TapElsewhereStopsACapture) {
    TapRig r;
    r.me->Capturing = true;
    r.Tap(TapRig::PixelOf({2, 2}));
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].Name, "StopCapture");
    // Neither capturing nor focus-attacking: nothing to stop.
    r.calls.clear();
    r.me->Capturing = false;
    r.Tap(TapRig::PixelOf({2, 2}));
    EXPECT_TRUE(r.calls.empty());
}

TEST(HudTap, BottomBarAndBuildingPressNeverReachTheMap) {
    TapRig r;
    r.cam->Position = {0, 8};  // the building at the origin is now low on the screen
    r.Place({0, 0}, "2", nullptr);
    r.Tap({640, 40});  // lowest 100 pixels
    EXPECT_TRUE(r.calls.empty());

    // After a building button press the release only clears the flag.
    r.cam->Position = {0, 0};
    r.game->CursorMovedOrBuilding = true;
    r.Tap({640, 360});
    EXPECT_TRUE(r.calls.empty());
    EXPECT_FALSE(r.game->CursorMovedOrBuilding);
    r.Tap({640, 360});
    EXPECT_EQ(r.calls.size(), 1u);
}

TEST(HudTap, UpgradeNeedsGoldAndIsSentWithTheOwnerId) {
    TapRig r;
    Building* b = r.Place({5, 0}, "1", r.me);
    r.me->Gold = 50;
    r.Tap(TapRig::PixelOf({5, 0}));
    r.hud->SellOrUpgradePopup()->Upgrade();
    r.net.Service();
    EXPECT_EQ(r.game->Alert.Value, "Not Enough Gold");
    EXPECT_EQ(r.hud->SellOrUpgradePopup(), nullptr);
    EXPECT_EQ(r.me->Gold, 50);
    EXPECT_EQ(b->GetLevel(), 0);

    r.me->Gold = 130;
    r.Tap(TapRig::PixelOf({5, 0}));
    r.hud->SellOrUpgradePopup()->Upgrade();
    r.net.Service();
    EXPECT_EQ(r.me->Gold, 30);
    EXPECT_EQ(r.game->Money.Value, "30");
    EXPECT_EQ(b->GetLevel(), 1);  // the building's own handler took the call from its owner
    EXPECT_EQ(r.hud->SellOrUpgradePopup(), nullptr);
}

TEST(HudTap, PopupGoesWithItsBuilding) {
    TapRig r;
    Building* b = r.Place({5, 0}, "1", r.me);
    r.Tap(TapRig::PixelOf({5, 0}));
    ASSERT_NE(r.hud->SellOrUpgradePopup(), nullptr);
    r.ctx.GetScene().Destroy(b);
    r.hud->Update();
    EXPECT_EQ(r.hud->SellOrUpgradePopup(), nullptr);
}

TEST(HudTap, BuildingTogglesSelectOneTypeAndNotOutsideTheMap) {
    TapRig r;
    r.hud->BuildingToggles[ToInt(BuildingType::Castle)].Set(true);
    EXPECT_EQ(r.hud->SelectedBuilding(), ToInt(BuildingType::Castle));
    EXPECT_TRUE(r.game->IsBuilding());
    r.hud->BuildingToggles[ToInt(BuildingType::Castle)].Set(false);
    EXPECT_EQ(r.hud->SelectedBuilding(), -1);
    EXPECT_FALSE(r.game->IsBuilding());

    r.me->OutsideMap = true;
    r.hud->BuildingToggles[ToInt(BuildingType::Village)].Set(true);
    EXPECT_FALSE(r.hud->BuildingToggles[ToInt(BuildingType::Village)].IsOn);
    EXPECT_EQ(r.hud->SelectedBuilding(), -1);
}

TEST(HudTap, BuyButtonsHoldAndRelease) {
    TapRig r;
    const int archer = ToInt(SoldierType::Archer);
    r.game->BuyUnitButtons[archer].Press();
    EXPECT_TRUE(r.game->HeldButtons[archer]);
    r.game->BuyUnitButtons[archer].Release();
    EXPECT_FALSE(r.game->HeldButtons[archer]);
    r.game->BuyUnitButtons[archer].Press();
    r.hud->ReleaseAllSoldierButtons();
    EXPECT_FALSE(r.game->HeldButtons[archer]);
}

namespace {
struct Marker : Object {
    std::unique_ptr<Collider> Body;
};
}  // namespace

TEST(HudTap, OnlyTheFirstTenCollidersUnderATapCount) {
    TapRig r;
    // An enemy building with coins (triggers, skipped) piled on the tap point, some before it and
    // more after it until the query reports the building after the first ten hits (the order is
    // the physics index's own).
    std::vector<Marker*> coins;
    auto pileCoins = [&] {
        for (int i = 0; i < 20; ++i) {
            auto* m = r.ctx.GetScene().Spawn<Marker>();
            m->Position = {3, 3};
            m->Body = r.physics.CreateCircle(*m, {.Kind = BodyKind::Static, .Radius = 0.5f, .Layer = Layer::Coins,
                                                  .IsTrigger = true, .Tag = "Coin"});
            coins.push_back(m);
        }
    };
    pileCoins();
    Building* enemy = r.Place({3, 3}, "2", nullptr);
    std::array<Collider*, 512> all{};
    int index = -1;
    while (coins.size() < 400) {
        const int n = r.physics.OverlapPoint({3, 3}, ALL_LAYERS, all);
        for (int i = 0; i < n; ++i)
            if (all[i]->Owner() == enemy) index = i;
        if (index >= Hud::MAX_TAP_HITS) break;
        pileCoins();
    }
    ASSERT_GE(index, Hud::MAX_TAP_HITS) << "the fixture needs the building beyond the first ten hits";
    r.Tap(TapRig::PixelOf({3, 3}));
    EXPECT_TRUE(r.calls.empty());

    // With the pile thinned to nine coins the building is among the first ten and is captured.
    for (std::size_t i = 9; i < coins.size(); ++i) coins[i]->Body.reset();
    r.Tap(TapRig::PixelOf({3, 3}));
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].Name, "StartCapture");
}
