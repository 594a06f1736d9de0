// The match camera: zoom from army size and spread, following speed, pointer to ground point.
#include <gtest/gtest.h>

#include "army/player.h"
#include "match/game_camera.h"
#include "platform/context.h"
#include "platform/data.h"

using namespace kravo;

namespace {

struct TestCamera : GameCamera {
    using GameCamera::Update;
};

struct CameraRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ClientContext ctx{clock, std::filesystem::temp_directory_path() / "kravo-camera-test"};
    ContextScope scope{ctx};
    TestCamera* cam = ctx.GetScene().Spawn<TestCamera>();
    Player* lord = ctx.GetScene().Spawn<Player>();

    CameraRig() {
        cam->BaseSize = 9;
        cam->DistFactor = 0.5f;
        cam->CountSmoothFactor = 40;
    }
    // A lord with one entry per soldier in the first group and the given split offsets.
    void Army(int soldiers, std::vector<Vec2> splits) {
        lord->SplitPositions = std::move(splits);
        lord->SoldierGroups.assign(std::max<std::size_t>(1, lord->SplitPositions.size()), {});
        lord->SoldierGroups[0][ToInt(SoldierType::Soldier)].resize(static_cast<std::size_t>(soldiers));
    }
    void Frame(double seconds) {
        clock->Advance(seconds);
        ctx.GetTime().BeginFrame();
        cam->Update();
    }
};

}  // namespace

TEST(GameCamera, SizeGrowsWithArmyAndSpread) {
    CameraRig r;
    r.Army(1, {});
    EXPECT_FLOAT_EQ(GameCamera::TargetSizeOf(*r.lord, *r.cam), 9 + (1 + 40.0f) / 40);
    // Two groups at (0, 0) and (12, -4): the wider range, 12, counts.
    r.Army(1, {{0, 0}, {12, -4}});
    EXPECT_FLOAT_EQ(GameCamera::TargetSizeOf(*r.lord, *r.cam), 9 + 12 * 0.5f + (1 + 40.0f) / 40);
    // Ranges start at the lord object: one group off to one side still spreads from 0.
    r.Army(81, {{-3, 5}});
    EXPECT_FLOAT_EQ(GameCamera::TargetSizeOf(*r.lord, *r.cam), 9 + 5 * 0.5f + (81 + 40.0f) / 40);
}

TEST(GameCamera, SetTargetJumpsThenFollowsAtFrameRate) {
    CameraRig r;
    r.Army(1, {});
    r.lord->Position = {10, 0};
    r.cam->SetTarget(r.lord);
    EXPECT_EQ(r.cam->Position, (Vec2{10, 0}));
    EXPECT_FLOAT_EQ(r.cam->OrthographicSize, r.cam->GetTargetSize());

    // At 60 fps a frame covers a sixth of the remaining distance.
    r.lord->Position = {16, 0};
    r.Frame(1.0 / 60);
    EXPECT_NEAR(r.cam->Position.x, 11, 1e-3);
    // At 10 fps or slower it is on the goal at once.
    r.lord->Position = {30, -8};
    r.Frame(0.1);
    EXPECT_NEAR(r.cam->Position.x, 30, 1e-4);
    EXPECT_NEAR(r.cam->Position.y, -8, 1e-4);
    r.lord->Position = {50, 0};
    r.Frame(0.5);
    EXPECT_NEAR(r.cam->Position.x, 50, 1e-4);
}

TEST(GameCamera, ZoomFollowsTheArmy) {
    CameraRig r;
    r.Army(1, {});
    r.cam->SetTarget(r.lord);
    const float before = r.cam->OrthographicSize;
    r.Army(41, {});
    r.Frame(1.0 / 60);
    EXPECT_NEAR(r.cam->OrthographicSize, before + (r.cam->GetTargetSize() - before) / 6, 1e-3);
}

TEST(GameCamera, PointerToGroundPoint) {
    CameraRig r;
    r.cam->Position = {5, -2};
    r.cam->OrthographicSize = 9;
    // Without a screen the pointer is a world point already.
    r.ctx.GetInput().PointerPosition = {3, 4};
    EXPECT_EQ(GameCamera::GetWorldPositionOnPlane(), (Vec2{3, 4}));

    r.cam->ScreenWidth = 1600;
    r.cam->ScreenHeight = 900;
    r.ctx.GetInput().PointerPosition = {800, 450};
    EXPECT_EQ(GameCamera::GetWorldPositionOnPlane(), (Vec2{5, -2}));
    r.ctx.GetInput().PointerPosition = {1600, 900};
    Vec2 corner = GameCamera::GetWorldPositionOnPlane();
    EXPECT_NEAR(corner.x, 5 + 9 * 16.0f / 9, 1e-4);
    EXPECT_NEAR(corner.y, -2 + 9, 1e-4);
    // And back: the corner is the viewport's (1, 1).
    Vec2 v = r.cam->WorldToViewport(corner);
    EXPECT_NEAR(v.x, 1, 1e-5);
    EXPECT_NEAR(v.y, 1, 1e-5);
}

TEST(GameCamera, SettingsFromData) {
    CameraRig r;
    r.cam->LoadData();
    EXPECT_GT(r.cam->BaseSize, 0);
    EXPECT_GT(r.cam->CountSmoothFactor, 0);
    auto bad = nlohmann::json::parse(R"({"BaseSize": 9, "DistFactor": 0.3})");
    try {
        CameraSettings::Load(data::Reader(bad, "ui/camera.json"));
        FAIL() << "a missing field must be an error";
    } catch (const data::DataError& e) {
        EXPECT_NE(std::string(e.what()).find("CountSmoothFactor"), std::string::npos) << e.what();
    }
}

namespace {

// A room of lords for a watching camera, each with an id and a place.
struct WatchRig : CameraRig {
    std::vector<Player*> lords;
    WatchRig() {
        cam->WatchZoomMin = 0.5f;
        cam->WatchZoomMax = 2;
        cam->WatchZoomStep = 2;
        cam->WatchPanSpeed = 1;
        Army(1, {});
        lord->OwnerId = 7;
        lord->Position = {20, 0};
        for (auto [id, at] : {std::pair{3, Vec2{-20, 10}}, std::pair{12, Vec2{0, -30}}}) {
            Player* p = ctx.GetScene().Spawn<Player>();
            p->OwnerId = id;
            p->Position = at;
            lords.push_back(p);
        }
        lords.push_back(lord);  // not in id order on purpose
        cam->StartWatching(100);
    }
};

}  // namespace

TEST(GameCamera, WatchingStepsThroughTheLordsByIdAndWraps) {
    WatchRig r;
    ASSERT_TRUE(r.cam->FreeCamera());
    // Ids 3, 7, 12: the first is 3 forward, 12 backward.
    EXPECT_EQ(r.cam->FollowNext(r.lords, 1)->OwnerId, 3);
    EXPECT_FALSE(r.cam->FreeCamera());
    EXPECT_EQ(r.cam->FollowNext(r.lords, 1)->OwnerId, 7);
    EXPECT_EQ(r.cam->FollowNext(r.lords, 1)->OwnerId, 12);
    EXPECT_EQ(r.cam->FollowNext(r.lords, 1)->OwnerId, 3);
    EXPECT_EQ(r.cam->FollowNext(r.lords, -1)->OwnerId, 12);
    r.cam->Follow(nullptr);
    EXPECT_EQ(r.cam->FollowNext(r.lords, -1)->OwnerId, 12);
    EXPECT_EQ(r.cam->FollowNext({}, 1), nullptr);

    // The followed lord falls: the camera moves on to the first lord still there.
    r.cam->Follow(r.lord);
    r.ctx.GetScene().Destroy(r.lord);
    r.ctx.GetScene().EndFrame();
    std::vector<Player*> left{r.lords[0], r.lords[1]};
    r.cam->KeepTarget(left);
    EXPECT_EQ(r.cam->Target(), r.lords[0]);
    // Free, it stays free whoever falls.
    r.cam->SetFreeCamera(true);
    r.cam->KeepTarget({r.lords[1]});
    EXPECT_TRUE(r.cam->FreeCamera());
    EXPECT_EQ(r.cam->Target(), r.lords[0]);
    // Following, with nobody left: the camera waits, and follows whoever comes next.
    r.cam->SetFreeCamera(false);
    r.ctx.GetScene().Destroy(r.lords[0]);
    r.ctx.GetScene().EndFrame();
    r.cam->KeepTarget({});
    EXPECT_EQ(r.cam->Target(), nullptr);
    EXPECT_FALSE(r.cam->FreeCamera());
    r.cam->KeepTarget({r.lords[1]});
    EXPECT_EQ(r.cam->Target(), r.lords[1]);
}

TEST(GameCamera, WatchingFollowsSmoothlyAndTheArrowsFreeIt) {
    WatchRig r;
    r.cam->Position = {0, 0};
    r.cam->Follow(r.lord);
    r.Frame(1.0 / 60);
    EXPECT_NEAR(r.cam->Position.x, 20.0f / 6, 1e-3) << "a followed lord is reached smoothly, not at once";
    r.Frame(0.1);
    EXPECT_NEAR(r.cam->Position.x, 20, 1e-4);

    // An arrow key frees the camera and moves it by WatchPanSpeed view heights a second.
    const float size = r.cam->OrthographicSize;
    r.ctx.GetInput().SetAxis("Horizontal", 1);
    r.Frame(0.1);
    EXPECT_TRUE(r.cam->FreeCamera());
    EXPECT_NEAR(r.cam->Position.x, 20 + size * 0.1f, 1e-3);
    r.ctx.GetInput().SetAxis("Horizontal", 0);
    r.lord->Position = {30, 5};
    r.Frame(0.1);
    EXPECT_NEAR(r.cam->Position.x, 20 + size * 0.1f, 1e-3) << "a free camera does not follow";
    // Following again goes back to the lord.
    r.cam->SetFreeCamera(false);
    r.Frame(0.1);
    EXPECT_EQ(r.cam->Position, (Vec2{30, 5}));
}

TEST(GameCamera, WatchingStaysOnTheMapAndDragsTheGround) {
    WatchRig r;
    r.cam->ScreenWidth = 1600;
    r.cam->ScreenHeight = 900;
    r.cam->OrthographicSize = 9;
    r.cam->Position = {0, 0};
    // A drag of 100 pixels to the right moves the ground right: the camera goes left by 100 pixels'
    // worth (2 × 9 world units over 900 pixels).
    r.cam->DragPixels({100, 0});
    EXPECT_NEAR(r.cam->Position.x, -2, 1e-4);
    EXPECT_TRUE(r.cam->FreeCamera());
    // Map of side 100: the centre never goes past ±50.
    r.cam->Pan({-500, 70});
    EXPECT_EQ(r.cam->Position, (Vec2{-50, 50}));
    // A followed lord just off the map is followed there; one far off only to a little beyond.
    r.lord->Position = {55, -52};
    r.cam->Follow(r.lord);
    r.Frame(0.1);
    EXPECT_EQ(r.cam->Position, (Vec2{55, -52}));
    const float reach = 50 + GameCamera::WATCH_EDGE_MARGIN;
    r.lord->Position = {80, -90};
    r.Frame(0.1);
    EXPECT_EQ(r.cam->Position, (Vec2{reach, -reach}));
    // Freed there, the camera is back on the map at its next move.
    r.cam->Pan({0, 0});
    EXPECT_EQ(r.cam->Position, (Vec2{50, -50}));
    // Without watching, nothing pans.
    r.cam->StopWatching();
    r.cam->Pan({1, 1});
    EXPECT_EQ(r.cam->Position, (Vec2{50, -50}));
}

TEST(GameCamera, WatchingZoomsInStepsWithinItsLimits) {
    WatchRig r;
    r.cam->Follow(r.lord);
    const float base = GameCamera::TargetSizeOf(*r.lord, *r.cam);
    struct Case {
        int Steps;
        float Zoom;
    };
    // Step factor 2, limits 0.5 .. 2; in (positive) makes the view smaller.
    for (Case c : {Case{1, 0.5f}, Case{1, 0.5f}, Case{-1, 1}, Case{-3, 2}, Case{2, 0.5f}}) {
        r.cam->Zoom(c.Steps);
        EXPECT_FLOAT_EQ(r.cam->ZoomFactor(), c.Zoom) << c.Steps;
        EXPECT_FLOAT_EQ(r.cam->WatchSizeGoal(), base * c.Zoom);
    }
    // Never more than the whole map in view: half of a side of 100.
    r.Army(4000, {{0, 0}, {90, 0}});
    r.cam->Zoom(-5);
    EXPECT_FLOAT_EQ(r.cam->WatchSizeGoal(), 50);
    r.Frame(0.1);
    EXPECT_FLOAT_EQ(r.cam->OrthographicSize, 50);
    // Freed, the view keeps the size it had.
    r.Army(1, {});
    r.cam->Zoom(5);
    r.Frame(0.1);
    const float followed = r.cam->OrthographicSize;
    r.cam->SetFreeCamera(true);
    EXPECT_FLOAT_EQ(r.cam->WatchSizeGoal(), followed);
}
