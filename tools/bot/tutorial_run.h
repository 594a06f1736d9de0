#pragma once
// The tutorial played headless: the client a new player gets (profile, analytics, the tutorial map
// in an offline room, the step machine), on a manual clock at a fixed frame time, steered by a
// scripted brain that does what each step's instruction asks through the input layer and the
// match's buttons: walk to the coins, tap the unlocked buy button, switch panels, place the
// village, walk into the enemy, tap his castle.
//
//   bot::TutorialRun run({.Seed = 1});
//   while (run.Step()) {}
//   std::puts(bot::ToJson(run.Result()).c_str());
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/math.h"

namespace CLI {
class App;
}

namespace kravo {
class ClientContext;
class ContextScope;
class ManualClock;
class RoomClient;
class Game;
class GameTutorial;
class PlayerData;
class Input;
}  // namespace kravo

namespace kravo::bot {

struct TutorialRunOptions {
    std::int32_t Seed = 1;
    double FrameTime = 1.0 / 60.0;
    // Simulated seconds before giving up.
    double Cap = 900;
    // The client's data folder (profile, analytics queue); empty: a temporary folder removed after.
    std::filesystem::path DeviceFolder;
    // The backend's base address; empty: none (analytics wait on disk).
    std::string BackendUrl;
};

struct TutorialRunResult {
    std::int32_t Seed = 0;
    bool Completed = false;      // the end popup was shown
    bool TutorialDone = false;   // the stored profile says so
    int Steps = 0;               // steps of the tutorial
    int StepsDone = 0;
    std::vector<double> StepSeconds;  // game seconds from each step's start to its end
    double SimSeconds = 0;
    long Frames = 0;
};

// The one JSON line: {"mode":"tutorial","seed","completed","tutorial_done","steps","steps_done",
// "seconds","step_seconds":[...],"frames"}.
std::string ToJson(const TutorialRunResult& r);

class TutorialRun {
public:
    explicit TutorialRun(const TutorialRunOptions& options);
    ~TutorialRun();
    TutorialRun(const TutorialRun&) = delete;
    TutorialRun& operator=(const TutorialRun&) = delete;

    // One frame; false once the tutorial ended or the cap was reached.
    bool Step();
    TutorialRunResult Result() const;
    ClientContext& Context() { return *mCtx; }

private:
    void Think();
    bool PixelOf(Vec2 world, Vec2& pixel) const;
    void Tap(Vec2 world);

    TutorialRunOptions mOptions;
    bool mOwnFolder = false;
    std::filesystem::path mFolder;
    std::shared_ptr<ManualClock> mClock;
    std::unique_ptr<ClientContext> mCtx;
    std::unique_ptr<ContextScope> mScope;
    std::unique_ptr<RoomClient> mRoom;
    Game* mGame = nullptr;
    GameTutorial* mTutorial = nullptr;
    long mFrames = 0;
    double mStart = 0;
    std::vector<double> mStepStarted;
    std::vector<double> mStepSeconds;
    bool mCompleted = false;
    // Brain state: a button or key held last frame, a tap in progress.
    int mHeldButton = -1;
    std::string mKeyHeld;
    int mTapStep = 0;
    Vec2 mTapAt;
    int mBuildStep = 0;
    Vec2 mBuildSite;
    double mNextAction = 0;
};

void AddTutorialOptions(CLI::App& app, TutorialRunOptions& options);
int RunTutorialCommand(const TutorialRunOptions& options);

}  // namespace kravo::bot
