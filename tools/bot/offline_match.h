#pragma once
// One offline match played headless: the local lord plus nine AI lords, started the way Play starts
// it (Game::StartGame in an offline room), on a manual clock at a fixed frame time. The local lord
// is steered by LocalBrain through the input layer and the match screen's buttons, as a player
// would steer him.
//
//   bot::OfflineMatch match({.Seed = 3, .Seconds = 1800, .UntilWin = true});
//   while (match.Step()) {}
//   std::puts(bot::ToJson(match.Result()).c_str());
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/math.h"
#include "platform/object.h"
#include "platform/random.h"

namespace CLI {
class App;
}

namespace kravo {
class ClientContext;
class ContextScope;
class ManualClock;
class RoomClient;
class Game;
class Player;
class Coin;
class Input;
class Building;
class AIController;
}  // namespace kravo

namespace kravo::bot {

struct OfflineMatchOptions {
    static constexpr double DEFAULT_SECONDS = 60;
    static constexpr double DEFAULT_CAP = 3600;

    std::int32_t Seed = 1;
    // Simulated seconds to run; with UntilWin the cap. 0: DEFAULT_SECONDS, or DEFAULT_CAP with
    // UntilWin.
    double Seconds = 0;
    // Stop as soon as one lord or one team is left.
    bool UntilWin = false;
    double FrameTime = 1.0 / 60.0;
    // Also print LordDetailsJson after the JSON line.
    bool LordDetails = false;
    // The AI lords' difficulty (a level of data/ai/difficulty.json).
    std::string Difficulty = "normal";
    // The local lord plays as a newcomer does (LocalBrain::Style::Novice).
    bool Novice = false;
};

// One lord's figures over the match, in the "lords" array of the JSON line.
struct LordResult {
    std::string Name;
    std::optional<std::string> Personality;  // the AI record's name; none for the local lord
    bool Local = false;
    double AliveS = 0;  // seconds from his creation to his death or the end of the match
    long SoldiersBought = 0;
    int PeakArmy = 0;  // most soldiers at once, his own unit not counted
    long BuildingsBuilt = 0;
    long LordsKilled = 0;
    std::optional<double> IdleShare;  // share of his life the brain spent in Idle; none for the local lord
    // Not in the JSON line; printed by --lord-details for tuning.
    std::array<long, 4> BuiltByType{};  // buildings placed, by BuildingType
    long Upgrades = 0;                  // level-ups of his buildings
    double FirstAttackS = -1;           // first time his brain attacked a lord (-1: never)
    double FirstRaidS = -1;             // first time his brain raided a building (-1: never)
    // His army at 2 and 4 minutes; none when he was dead by then or the match ended before.
    std::optional<double> ArmyAt120, ArmyAt240;
    std::array<double, 6> StateShare{};  // share of his life in each AI state
};

struct OfflineMatchResult {
    std::int32_t Seed = 0;
    long Frames = 0;
    double SimSeconds = 0;
    int LordsAlive = 0;
    bool LocalAlive = false;
    std::string Winner;
    long Soldiers = 0;     // soldiers bought by all lords
    long Buildings = 0;    // buildings placed by all lords
    long CoinsPicked = 0;  // coins collected
    long Kills = 0;        // soldiers and lords killed
    double MsPerFrameMean = 0;
    double MsPerFrameP99 = 0;
    std::vector<LordResult> Lords;  // in creation order
    // Not in the JSON line; for the benchmark.
    double MsPerFrameP50 = 0;
    double MsPerFrameMax = 0;
};

// The one JSON line of the bot's output, keys in the documented order.
std::string ToJson(const OfflineMatchResult& r);
// One JSON line per lord with the tuning figures that the main line leaves out.
std::string LordDetailsJson(const OfflineMatchResult& r);

// The local lord's brain: it decides each frame and writes the input a player would give (axes
// "Horizontal"/"Vertical", button "Split", key presses for buildings, the pointer and "Tap", the
// match screen's soldier buttons).
class LocalBrain {
public:
    enum class Style {
        // Plays to win: buys in bursts, builds mines, villages and castles, raids, hunts.
        Seasoned,
        // A newcomer: looks up once a second, buys cheap soldiers one at a time, builds nothing,
        // walks from coin to coin and runs only from an army twice his own.
        Novice,
    };
    explicit LocalBrain(std::uint32_t seed, Style style = Style::Seasoned);
    void Think(Game& game, Input& input, double now);
    // What it is after, for the trace.
    std::string Describe() const;

private:
    void ReleaseLastFrame(Game& game, Input& input);
    void Decide(Game& game, Player& lord, double now);
    void DecideNovice(Game& game, Player& lord, double now);
    // The nearest free soldier, else the nearest coin, within LOOK_RANGE; false when none.
    bool NearestPickup(Game& game, Vec2 pos, Vec2& out) const;
    // A building to place now (or, with mayWalk, a mine spot to walk to); true when planned.
    bool PlanBuilding(Game& game, Player& lord, bool mayWalk);
    void TryBuySoldier(Game& game, Player& lord);
    Vec2 Wander(Game& game, Vec2 pos);

    Random mRng;
    Style mStyle;
    double mNextDecision = 0;
    Vec2 mGoal;
    bool mHasGoal = false;
    bool mWantSplit = false;
    int mHeldBuyButton = -1;
    bool mSplitHeld = false;
    bool mTapHeld = false;
    std::string mKeyHeld;
    // Building placement: key pressed, then the pointer goes down and up on the site.
    int mBuildType = -1;
    int mBuildStep = 0;
    Vec2 mBuildSite;
    Vec2 mCaptureTarget;
    bool mCapture = false;
    int mCaptureStep = 0;
    double mNextPurchase = 0;
};

class OfflineMatch {
public:
    explicit OfflineMatch(const OfflineMatchOptions& options);
    ~OfflineMatch();
    OfflineMatch(const OfflineMatch&) = delete;
    OfflineMatch& operator=(const OfflineMatch&) = delete;

    // Runs one frame; false once the match is over (time cap, or a winner with UntilWin).
    bool Step();
    bool Finished() const { return mFinished; }
    OfflineMatchResult Result() const;

    ClientContext& Context() { return *mCtx; }
    Game& GetGame() { return *mGame; }
    double SimSeconds() const;
    long Frames() const { return mFrames; }

private:
    void Track();
    void CheckEnd();
    // With KRAVO_BOT_TRACE=<seconds>: every lord's state on the log at that period.
    void Trace() const;
    int CountLordsAlive(Player** last, bool* oneTeam) const;

    OfflineMatchOptions mOptions;
    std::filesystem::path mDeviceFolder;
    std::shared_ptr<ManualClock> mClock;
    std::unique_ptr<ClientContext> mCtx;
    std::unique_ptr<ContextScope> mScope;
    std::unique_ptr<RoomClient> mRoom;
    Game* mGame = nullptr;
    std::unique_ptr<LocalBrain> mBrain;
    long mFrames = 0;
    bool mFinished = false;
    std::vector<double> mFrameMs;
    double mTracePeriod = 0;
    double mNextTrace = 0;

    // Statistics.
    struct LordTrack {
        Ref<Player> Lord;
        std::set<std::int16_t> Ids;
        bool Dead = false;
        const AIController* Brain = nullptr;  // compared only, never read after the lord is gone
        LordResult Stats;
        double CreatedAt = 0;
        long FramesAlive = 0;
        std::array<long, 6> StateFrames{};
    };
    LordTrack* TrackOf(int ownerId);
    std::vector<LordTrack> mLords;
    std::vector<std::pair<Ref<Coin>, bool>> mCoins;
    std::set<int> mBuildingIds;
    std::vector<Ref<Object>> mLocalBuildings;  // buildings without a network id
    // Every building seen, with the level it had last frame (for the upgrade count).
    std::vector<std::pair<Ref<Building>, int>> mSeenBuildings;
    long mSoldiersBought = 0;
    long mKills = 0;
    long mCoinsPicked = 0;
    // Set when the match ends with a winner.
    std::string mWinner;
    bool mLocalAliveAtEnd = false;
    int mLordsAliveAtEnd = 0;
};

// Adds --seed, --seconds, --until-win, --lord-details, --frame-time, --difficulty and --novice to
// the command line.
void AddOfflineOptions(CLI::App& app, OfflineMatchOptions& options);
// Runs the match and prints the JSON line; returns the process exit code.
int RunOfflineCommand(const OfflineMatchOptions& options);

}  // namespace kravo::bot
