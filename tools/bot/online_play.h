#pragma once
// kravo-bot --online --play --server HOST:PORT --bots N --seconds T: N complete headless game
// clients in one process, each through its matchmaker into a normal room and into the match, its
// lord steered by the bot's LocalBrain through the input layer. Real sockets on the system clock;
// every client is stepped in turn at about 60 frames a second. One JSON line per bot at the end.
//
//   bot::OnlinePlay play({.Host = "127.0.0.1", .Port = 5055, .Bots = 2});
//   while (play.Step()) {}
//   for (auto& r : play.Results()) std::puts(bot::ToJson(r).c_str());
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/bot/lords_state.h"

namespace CLI {
class App;
}

namespace kravo {
class ClientContext;
}

namespace kravo::bot {

struct OnlineOptions;

struct OnlinePlayOptions {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 5055;
    int Bots = 2;
    double Seconds = 10;
    // Region whose lobby the bots join; every region goes to Host:Port.
    std::string Region = "eu";
    double FrameTime = 1.0 / 60.0;
    // Seeds the matchmakers' room choice and the brains.
    std::uint32_t Seed = 1;
    // With a backend address every bot has an account there, and its lives pay gems.
    std::string BackendUrl;
    // Seconds between two views of every lord in the JSON line.
    double ViewPeriod = 10;
    // Seconds between two checks of every view against its owner.
    double SamplePeriod = 1;
    // Bots form teams and chat a few lines each.
    bool Social = true;
    // For the last CalmSeconds of the run the bots let go of their controls (their armies still
    // fight what they meet): the room settles, so that every view of it can be compared at the end.
    double CalmSeconds = 0;
    // The first bot records the rooms it plays in into this folder (RoomClient::RecordDirectory).
    std::string RecordDirectory;
};

// One lord as a bot saw him at a view time.
struct LordView {
    int Id = 0;  // the lord's player id
    int Soldiers = 0;
    std::string Team;
    bool Alive = false;
};
struct ViewSample {
    double Time = 0;  // seconds since the start of the run
    std::vector<LordView> Lords;
};

struct OnlinePlayResult {
    int Bot = 0;
    std::string Room;     // the room at the end (the last one when out of a room)
    int PlayersSeen = 0;  // most players the bot saw in its room at once, itself included
    bool Master = false;  // master client at the end
    int Reconnects = 0;
    // Every second each of the bot's views of a lord is checked against what that lord's owner had
    // within one batch window of it. The views agree when no disagreement lasted (or, at the end,
    // has lasted) longer than CONVERGE_SECONDS: every view wrong once came right again.
    static constexpr double CONVERGE_SECONDS = 5;
    bool ViewsAgree = true;
    // Seconds some view differed (checks that found a difference, times the check period), and
    // the longest run of such checks.
    double DisagreeSeconds = 0;
    double LongestDisagreementSeconds = 0;
    // Master client changes the bot saw, and its returns to a room after a lost connection:
    // seconds since the start of the run, and whether it was the room it had lost.
    int MasterChanges = 0;
    std::vector<std::pair<double, bool>> Rejoins;
    // Bytes received per second while the bot's lord was in a fight (0 without a fight).
    double DownBytesPerSecond = 0;
    // The bot's view of every lord, every ViewPeriod seconds.
    std::vector<ViewSample> Views;
    // Every lord as the bot saw him at the end ("end_lords", as kravo-bot --spectate and
    // --replay print "lords").
    std::vector<LordState> EndLords;
    // Not in the JSON line: teams joined and chat lines sent and seen, for tests.
    int TeamsJoined = 0;
    int LinesSent = 0;
    int LinesSeen = 0;
    // Not in the JSON line: how far the bot's lords walked (map units), for tests.
    double Travelled = 0;
    // With a backend: lives ended, and the gem balance as the game, the account and the ledger
    // hold it (-1: not read).
    bool WithBackend = false;
    int Lives = 0;
    long long Gems = -1, AccountGems = -1, LedgerGems = -1;
};

// {"bot":i,"room":"...","players_seen":n,"master":b,"reconnects":n,"views_agree":b,"disagree_seconds":x,
//  "longest_disagreement_s":x,"down_bytes_per_s":x,"master_changes":n,"rejoins":[[t,same_room],...],
//  "views":[{"t":s,"lords":[[id,soldiers,"team",alive],...]},...],"end_lords":[{"id":…,"soldiers":…,
//  "buildings":…,"team":…,"alive":…,"gold":…|null},...]}
//  and with a backend also "lives":n,"gems":n,"account_gems":n,"ledger_gems":n
std::string ToJson(const OnlinePlayResult& r);

class OnlinePlay {
public:
    explicit OnlinePlay(const OnlinePlayOptions& options);
    ~OnlinePlay();
    OnlinePlay(const OnlinePlay&) = delete;
    OnlinePlay& operator=(const OnlinePlay&) = delete;

    // One round: every bot thinks and runs one frame, then the round waits for its frame slot.
    // False once the time is up.
    bool Step();
    // With a backend: ends every bot's life (a quit, so its result screen pays the gems) and waits
    // for the backends to settle. Call once after the last Step.
    void Finish();
    std::vector<OnlinePlayResult> Results() const;
    int BotCount() const { return static_cast<int>(mBots.size()); }
    // Bots that are in a room and playing with a lord of their own.
    int Playing() const;
    // The client context of bot i (make it current with a ContextScope to reach its managers).
    ClientContext& BotContext(int i) const;

private:
    struct Bot;
    // Checks every bot's views against their owners; with record, keeps them for the JSON line.
    void TakeViews(double t, bool record);
    OnlinePlayOptions mOptions;
    std::vector<std::unique_ptr<Bot>> mBots;
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mNextFrame;
    double mNextView = 0;
    double mNextSample = 0;
};

// Runs the bots for the --seconds of the command line and prints their lines; the exit code.
int RunOnlinePlayCommand(const CLI::App& app, const OnlineOptions& options);

}  // namespace kravo::bot
