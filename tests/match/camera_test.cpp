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
