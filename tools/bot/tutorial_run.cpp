/*
 * Plays the tutorial in simulated time, without waiting on a real clock. The constructor builds
 * the client and starts the match; from then on Step lets Think set the input for the coming
 * frame, moves the manual clock on and runs the context once. Think decides from the tutorial's
 * current step and the state of the match, and keeps half-done presses in members, so a tap or a
 * building spans several calls. The tutorial's events fill the step times that Result reports, and
 * RunTutorialCommand drives the loop and turns the outcome into a JSON line and an exit code.
 */
#include "tools/bot/tutorial_run.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "army/player.h"
#include "backend/back_end_setup.h"
#include "engagement/analytics_manager.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "match/hud.h"
#include "match/map_objects.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "profile/data_access.h"
#include "profile/player_data.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"
#include "tutorial/game_tutorial.h"
#include "units/building.h"

namespace kravo::bot {

namespace {
constexpr int SCREEN_WIDTH = 1920;
constexpr int SCREEN_HEIGHT = 1080;
// Taps lower than this belong to the button bar.
constexpr float BAR_PIXELS = 160;
// Distance in world units at which a goal counts as reached; without this slack the lord could
// overshoot the point and turn back again and again.
constexpr float ARRIVED = 0.6f;
// Seconds between two presses of a buy button, two clicks of a switch, two taps on the castle.
constexpr double PRESS_PERIOD = 0.4;
// Also the wait between two tries to place a village, whether or not a site was found.
constexpr double TAP_PERIOD = 1.5;
// Where a village may go around the lord, tried in this order.
constexpr Vec2 BUILD_OFFSETS[] = {{0, 5}, {5, 0}, {-5, 0}, {0, -5}, {5, 5}, {-5, 5}, {5, -5}, {-5, -5}, {0, 8}, {8, 0}};

// A non-null pointer is not enough: an object being destroyed or switched off counts as gone. Null
// is accepted.
bool Standing(const Object* o) {
    return o && !o->IsDestroying() && o->ActiveInHierarchy();
}
}  // namespace

std::string ToJson(const TutorialRunResult& r) {
    // The ordered variant keeps the keys as inserted; plain json would sort them by name.
    nlohmann::ordered_json j;
    j["mode"] = "tutorial";
    j["seed"] = r.Seed;
    j["completed"] = r.Completed;
    j["tutorial_done"] = r.TutorialDone;
    j["steps"] = r.Steps;
    j["steps_done"] = r.StepsDone;
    // Rounded to milliseconds: 12.34567 becomes 12345.67, then 12346, and prints as 12.346.
    j["seconds"] = std::round(r.SimSeconds * 1000) / 1000;
    nlohmann::ordered_json per = nlohmann::ordered_json::array();
    for (double s : r.StepSeconds) per.push_back(std::round(s * 1000) / 1000);
    j["step_seconds"] = std::move(per);
    j["frames"] = r.Frames;
    return j.dump();
}

TutorialRun::TutorialRun(const TutorialRunOptions& options) : mOptions(options) {
    mFolder = options.DeviceFolder;
    if (mFolder.empty()) {
        mOwnFolder = true;
        mFolder = std::filesystem::temp_directory_path() /
                  ("kravo-bot-tutorial-" + std::to_string(::getpid()) + "-" + std::to_string(options.Seed));
        std::error_code ec;
        // An earlier process with the same pid and seed may have left its folder, and a profile
        // stored there would carry over into this run. A folder given by the caller is not
        // emptied.
        std::filesystem::remove_all(mFolder, ec);
    }
    std::filesystem::create_directories(mFolder);
    mClock = std::make_shared<ManualClock>();
    mCtx = std::make_unique<ClientContext>(mClock, mFolder);
    mScope = std::make_unique<ContextScope>(*mCtx);
    ClientContext& ctx = *mCtx;
    ctx.GetRandom().Seed(options.Seed);
    Scene& scene = ctx.GetScene();

    PhysicsWorld::Install(ctx);
    mRoom = std::make_unique<RoomClient>(ctx);
    scene.Spawn<ItemsManager>();
    scene.Spawn<CardsManager>();
    AnalyticsManager::Create();
    if (!options.BackendUrl.empty()) SpawnBackEnd(ctx, options.BackendUrl);
    scene.Spawn<PlayerData>();
    auto* mm = scene.Spawn<Matchmaking>();
    mm->IsTutorial = true;
    auto* camera = scene.Spawn<GameCamera>();
    camera->LoadData();
    camera->ScreenWidth = SCREEN_WIDTH;
    camera->ScreenHeight = SCREEN_HEIGHT;
    mGame = scene.Spawn<Game>();
    mGame->LoadData();
    scene.Spawn<Hud>();
    mTutorial = scene.Spawn<GameTutorial>();
    // -1 marks a step that has not started, since 0 can be a real clock time. Both handlers are
    // subscribed before StartGame, so a step that starts there is timed too.
    mStepStarted.assign(mTutorial->Steps.size(), -1);
    mTutorial->StepStarted.Subscribe([this](int i) { mStepStarted[i] = mClock->Now(); });
    mTutorial->StepDone.Subscribe([this](int i) {
        if (mStepStarted[i] >= 0) mStepSeconds.push_back(mClock->Now() - mStepStarted[i]);
    });
    Building::RegisterFactories(*mRoom);

    // The way Play starts it: the tutorial's offline room, its map, the lord.
    if (auto* analytics = AnalyticsManager::Get()) analytics->LogStartMatch("Offline");
    mRoom->SetOfflineMode(true);
    mRoom->CreateRoom("tutorial", RoomOptions{});
    if (mGame->Synced()) mGame->Clear();
    // The map seed keeps the low 16 bits: 70000 becomes 4464. The context's random generator above
    // took the full seed.
    mGame->SetSeed(static_cast<std::int16_t>(options.Seed));
    mGame->GenerateMap();
    mGame->StartGame();
    mStart = mClock->Now();
}

TutorialRun::~TutorialRun() {
    // The objects go first, while the room and the context still exist, then the room, the scope
    // and the context they were built on. The resets are explicit because members would otherwise
    // be destroyed after this body, thus after the folder was removed.
    mCtx->GetScene().DestroyAll();
    mCtx->GetScene().EndFrame();
    mRoom.reset();
    mScope.reset();
    mCtx.reset();
    if (mOwnFolder) {
        std::error_code ec;
        std::filesystem::remove_all(mFolder, ec);
    }
}

// Scales the camera's viewport position to pixels and tells whether a tap there would hit the
// world. At a height of 1080, a viewport y of 0.1 gives 108, which falls in the button bar and is
// refused, while 0.2 gives 216 and passes. Without a camera or screen, pixel stays untouched.
bool TutorialRun::PixelOf(Vec2 world, Vec2& pixel) const {
    GameCamera* cam = GameCamera::Get();
    if (!cam || !cam->HasScreen()) return false;
    Vec2 v = cam->WorldToViewport(world);
    pixel = {v.x * static_cast<float>(cam->ScreenWidth), v.y * static_cast<float>(cam->ScreenHeight)};
    return pixel.x > 0 && pixel.x < static_cast<float>(cam->ScreenWidth) && pixel.y > BAR_PIXELS &&
           pixel.y < static_cast<float>(cam->ScreenHeight);
}

// Puts the pointer down on a world point; the next Think lifts it. A point that is off screen or
// under the bar starts no tap, and the caller tries again after its own wait.
void TutorialRun::Tap(Vec2 world) {
    Vec2 pixel;
    if (!PixelOf(world, pixel)) return;
    Input& input = mCtx->GetInput();
    input.PointerPosition = pixel;
    input.SetButton("Tap", true);
    mTapAt = world;
    mTapStep = 1;
}

// Sets one frame's input. It first lets go of what the last frame held, then finishes a tap or
// building in progress, and only then acts on the current step. The early returns keep a new
// action from starting in the middle of a press.
void TutorialRun::Think() {
    Input& input = mCtx->GetInput();
    if (mHeldButton >= 0) {
        mGame->BuyUnitButtons[static_cast<std::size_t>(mHeldButton)].Release();
        mHeldButton = -1;
    }
    if (!mKeyHeld.empty()) {
        input.SetKey(mKeyHeld, false);
        mKeyHeld.clear();
    }
    input.SetAxis("Horizontal", 0);
    input.SetAxis("Vertical", 0);
    Vec2 pixel;
    if (mTapStep == 1) {  // the pointer goes up again the frame after it went down
        // The pixel is worked out anew from the world point, as the camera may have moved since
        // the press.
        if (PixelOf(mTapAt, pixel)) input.PointerPosition = pixel;
        input.SetButton("Tap", false);
        mTapStep = 0;
        return;
    }
    if (mBuildStep == 1) {  // the preview is out: down on the site ...
        if (PixelOf(mBuildSite, pixel)) input.PointerPosition = pixel;
        input.SetButton("Tap", true);
        mBuildStep = 2;
        return;
    }
    if (mBuildStep == 2) {  // ... and up there places it
        if (PixelOf(mBuildSite, pixel)) input.PointerPosition = pixel;
        input.SetButton("Tap", false);
        mBuildStep = 0;
        return;
    }
    Player* lord = mGame->MyPlayer;
    const GameTutorialStep* step = mTutorial->CurrentStep();
    // By now buttons, keys and axes are released, so without a living lord or a current step the
    // client simply idles.
    if (!Standing(lord) || !step || mTutorial->Initializing()) return;
    const double now = mClock->Now();
    Hud* hud = Hud::Get();

    Vec2 goal = lord->Position;
    // Leaves goal at the lord's own position when he is close enough, which means standing still.
    // With stopAt 5 he walks on at a distance of 5.5 and stops at 4.9.
    auto walkTo = [&](Vec2 target, float stopAt) {
        Vec2 d = target - lord->Position;
        if (d.Magnitude() > std::max(stopAt, ARRIVED)) goal = target;
    };
    switch (step->Action) {
        case TutorialAction::None:
        case TutorialAction::DisableAllUnitsButtons: {
            // The coins of the tutorial map, nearest first.
            float best = 1e9f;
            if (mGame->CoinsTransform)
                for (const auto& w : mGame->CoinsTransform->Children()) {
                    auto o = w.lock();
                    auto* c = dynamic_cast<Coin*>(o.get());
                    if (!c || !c->IsShown()) continue;
                    // Squared distances are enough for finding the nearest. With no coin shown,
                    // goal stays at the lord and he waits.
                    float d = Vec2::SqrDistance(c->Position, lord->Position);
                    if (d < best) {
                        best = d;
                        goal = c->Position;
                    }
                }
            break;
        }
        case TutorialAction::EnableSoldierButton:
        case TutorialAction::EnableKnightButton:
        case TutorialAction::EnableArcherButton:
        case TutorialAction::EnableAllUnitsButtons: {
            if (now < mNextAction) break;
            // Presses the first unlocked button in panel order and holds it until the next Think.
            // The inner break leaves just this loop, so the wait below is set even when no button
            // was unlocked.
            for (SoldierType t : Hud::UNIT_PANEL_ORDER) {
                auto& b = mGame->BuyUnitButtons[static_cast<std::size_t>(ToInt(t))];
                if (!b.Interactable) continue;
                b.Press();
                mHeldButton = ToInt(t);
                break;
            }
            mNextAction = now + PRESS_PERIOD;
            break;
        }
        case TutorialAction::EnableUnitsSwitchButton:
        case TutorialAction::EnableBuildingsSwitchButton:
            if (hud && now >= mNextAction) {
                (step->Action == TutorialAction::EnableUnitsSwitchButton ? hud->UnitsSwitchButton
                                                                          : hud->BuildingsSwitchButton)
                    .Click();
                mNextAction = now + PRESS_PERIOD;
            }
            break;
        case TutorialAction::EnableFarmButton: {
            // No second village is started while one is still being completed.
            if (now < mNextAction || lord->IsWaitingForBuildingCompletion) break;
            const auto& tpl = mGame->BuildingsTemplates[static_cast<std::size_t>(ToInt(BuildingType::Village))];
            for (Vec2 off : BUILD_OFFSETS) {
                Vec2 site = lord->Position + off;
                // The site must be both allowed for the building's width and tappable, since the
                // placing is done by pointer on that spot.
                if (!lord->CanBuild(site, tpl.Width, false, 0) || !PixelOf(site, pixel)) continue;
                mBuildSite = site;
                mKeyHeld = "e";  // the village's key brings the preview out
                input.SetKey(mKeyHeld, true);
                // The building takes three frames: key down now, then key up with the pointer down
                // on the site, then the pointer up.
                mBuildStep = 1;
                break;
            }
            mNextAction = now + TAP_PERIOD;
            break;
        }
        case TutorialAction::KillTheEnemyLord:
            if (Player* enemy = mTutorial->Enemy(); Standing(enemy)) walkTo(enemy->Position, 2);
            break;
        case TutorialAction::DestroyCastle:
            if (Building* castle = mTutorial->EnemyCastle(); Standing(castle)) {
                walkTo(castle->Position, 5);
                // Once the capture runs, further taps are held back. Tapping does not wait for the
                // walk to end, so it can begin as soon as the castle is on screen.
                if (!lord->Capturing && now >= mNextAction) {
                    Tap(castle->Position);
                    mNextAction = now + TAP_PERIOD;
                }
            }
            break;
        case TutorialAction::StopMoving:
            break;
    }
    // Steps that set no goal give a zero distance here, so the axes keep the 0 set at the top.
    Vec2 d = goal - lord->Position;
    if (d.Magnitude() > ARRIVED) {
        Vec2 dir = d.Normalized();
        input.SetAxis("Horizontal", dir.x);
        input.SetAxis("Vertical", dir.y);
    }
}

// Input comes before the clock and the context step, so the frame sees what Think just decided.
// After completion a further call does nothing. At the default 1/60 s a frame, the cap of 900 s is
// about 54000 frames.
bool TutorialRun::Step() {
    if (mCompleted) return false;
    Think();
    mClock->Advance(mOptions.FrameTime);
    mCtx->Step();
    ++mFrames;
    mCompleted = mTutorial->EndTutorialPopup.Shown;
    return !mCompleted && mClock->Now() - mStart < mOptions.Cap;
}

TutorialRunResult TutorialRun::Result() const {
    TutorialRunResult r;
    r.Seed = mOptions.Seed;
    r.Completed = mCompleted;
    // Read back from storage rather than from the running game, so it shows whether the profile
    // was really saved; no stored profile counts as not done.
    auto stored = DataAccess::LoadCookie();
    r.TutorialDone = stored && stored->TutorialDone;
    r.Steps = static_cast<int>(mTutorial->Steps.size());
    r.StepsDone = static_cast<int>(mStepSeconds.size());
    r.StepSeconds = mStepSeconds;
    r.SimSeconds = mClock->Now() - mStart;
    r.Frames = mFrames;
    return r;
}

void AddTutorialOptions(CLI::App& app, TutorialRunOptions& options) {
    app.add_option("--tutorial-cap", options.Cap, "simulated seconds before the tutorial run gives up (default 900)")
        ->check(CLI::PositiveNumber);
    app.add_option("--tutorial-backend", options.BackendUrl, "with --tutorial: the backend's address (analytics and profile)");
}

int RunTutorialCommand(const TutorialRunOptions& options) {
    // Logs go to stderr, which leaves stdout to the JSON line.
    spdlog::set_default_logger(spdlog::stderr_color_mt("kravo-bot"));
    log::InitFromEnvironment();
    try {
        TutorialRun run(options);
        while (run.Step()) {
        }
        TutorialRunResult result = run.Result();
        std::puts(ToJson(result).c_str());
        // Exit code 0 means the end popup was shown, 2 that the cap ran out first, and 1 below
        // that the data could not be used. The JSON line is printed for both 0 and 2.
        return result.Completed ? 0 : 2;
    } catch (const data::DataError& e) {
        log::Error("tutorial: {}", e.what());
        return 1;
    }
}

}  // namespace kravo::bot
