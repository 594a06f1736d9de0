/*
 * Runs several complete game clients side by side and measures whether they agree on each other's
 * lords. OnlinePlay::Step connects at most one waiting bot per round, steps each bot for one
 * frame, checks the views when a sample is due and then sleeps until the next frame slot. A bot's
 * frame goes from input (brain, scripted keys) through its ClientContext to Record, which appends
 * the bot's own lord to History; TakeViews later holds the other bots' copies against that
 * history. A bot's managers belong to its own context, so a ContextScope makes that context
 * current before they are used. The command runs Step until it returns false, then Finish, then
 * Results, and prints one line per bot.
 */
#include "tools/bot/online_play.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <cmath>
#include <deque>
#include <functional>
#include <random>
#include <thread>

#include "army/player.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "match/hud.h"
#include "online/app_paused.h"
#include "online/chat.h"
#include "online/matchmaking.h"
#include "online/teams.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "platform/time.h"
#include "tools/bot/bot_meta.h"
#include "tools/bot/headless_scene.h"
#include "tools/bot/offline_match.h"
#include "tools/bot/online_load.h"

namespace kravo::bot {

namespace {
// A bot out of the match presses Play again at most this often (seconds).
constexpr double PLAY_RETRY = 1.0;
// Bots connect one after another, each once the one before is in a room, so that they fill rooms
// as arriving players do instead of all finding the lobby empty at once; a bot that takes longer
// than this (seconds) does not hold the others back.
constexpr double START_WAIT = 3.0;
}  // namespace

// Keys are printed in the order they are added, because ordered_json keeps insertion order. Times
// and rates are rounded to one decimal: 2.34 becomes 23.4, then 23, then 2.3.
std::string ToJson(const OnlinePlayResult& r) {
    nlohmann::ordered_json j;
    j["bot"] = r.Bot;
    j["room"] = r.Room;
    j["players_seen"] = r.PlayersSeen;
    j["master"] = r.Master;
    j["reconnects"] = r.Reconnects;
    j["views_agree"] = r.ViewsAgree;
    j["disagree_seconds"] = std::round(r.DisagreeSeconds * 10) / 10;
    j["longest_disagreement_s"] = std::round(r.LongestDisagreementSeconds * 10) / 10;
    j["down_bytes_per_s"] = std::round(r.DownBytesPerSecond * 10) / 10;
    j["master_changes"] = r.MasterChanges;
    nlohmann::ordered_json rejoins = nlohmann::ordered_json::array();
    for (auto [t, same] : r.Rejoins) rejoins.push_back({std::round(t * 10) / 10, same});
    j["rejoins"] = rejoins;
    nlohmann::ordered_json views = nlohmann::ordered_json::array();
    for (const ViewSample& v : r.Views) {
        nlohmann::ordered_json lords = nlohmann::ordered_json::array();
        for (const LordView& l : v.Lords) lords.push_back({l.Id, l.Soldiers, l.Team, l.Alive});
        // The JSON library turns a braced list into an object only when each element is a pair
        // starting with a string. So this gives {"t":…,"lords":…}, while the lord and rejoin rows
        // above become plain arrays.
        views.push_back({{"t", std::round(v.Time * 10) / 10}, {"lords", lords}});
    }
    j["views"] = views;
    j["end_lords"] = LordsJson(r.EndLords);
    if (r.WithBackend) {
        j["lives"] = r.Lives;
        j["gems"] = r.Gems;
        j["account_gems"] = r.AccountGems;
        j["ledger_gems"] = r.LedgerGems;
    }
    return j.dump();
}

namespace {
// What a bot's own lord was at one frame: the truth its copies are held to.
struct OwnState {
    double Time = 0;
    int Soldiers = -1;  // -1: no lord
    std::string Team;
};

// One clock for every bot's records (each client's own clock starts at its creation).
double Wall() {
    // Only differences between two of these values mean anything; the steady clock has no calendar
    // origin, but it never jumps back.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Lines the bots say; the team's own lines go team-only.
constexpr const char* LINES[] = {"hi all", "gl hf", "Watch the giant!", "Need gold...", "Attack the castle",
                                 "nice army", "gg"};
constexpr int LINES_PER_BOT = 3;
// Every third bot founds a team; the others ask to join one.
constexpr int FOUNDER_EVERY = 3;
}  // namespace

// One complete game client: matchmaker, match, match screen and focus watcher, as the game has.
struct OnlinePlay::Bot {
    int Index = 0;
    // StartedAt, NextPlay, NextTeamTry and NextLine are times on this clock and must not be
    // compared with Wall() times or with another bot's clock.
    std::shared_ptr<SystemClock> Clock = std::make_shared<SystemClock>();
    std::filesystem::path Folder;
    std::unique_ptr<ClientContext> Ctx;
    // Room is owned by Ctx, and MM and G come from the scene spawned in it, so these raw pointers
    // must not be used once Ctx has been reset.
    RoomClient* Room = nullptr;
    Matchmaking* MM = nullptr;
    Game* G = nullptr;
    std::unique_ptr<LocalBrain> Brain;
    // Set when the connection attempt starts, not when it succeeds, and never cleared; until then
    // Step does nothing.
    bool Connected = false;
    double StartedAt = 0;
    double NextPlay = 0;
    int PlayersSeen = 0;
    std::string LastRoom;
    double Travelled = 0;
    Ref<Player> LastLord;
    Vec2 LastPosition;
    std::unique_ptr<BotMeta> Meta;
    // Own lord over the last seconds, for the agreement of the other bots' views.
    std::deque<OwnState> History;
    std::vector<ViewSample> Views;
    // The total, the longest and the current stretch of failed checks, in seconds; one check that
    // agrees sets only CurrentRun back to 0.
    double DisagreeSeconds = 0, LongestRun = 0, CurrentRun = 0;
    int MasterChanges = 0;
    // A lost connection: the room it was in, until the bot is back in a synced room.
    std::string LostRoom;
    // PlayingSynced() as it was at the previous Record, so that the moment of coming back can be
    // told from staying in.
    bool WasSynced = false;
    std::vector<std::pair<double, bool>> Rejoins;
    // Wall() time at which the present synced stretch began, -1 while out of sync; TakeViews uses
    // it to give a newcomer time to settle.
    double SyncedAt = -1;
    double RunStart = 0;
    // Traffic received while the lord fights.
    std::uint64_t LastBytes = 0;
    double CombatBytes = 0, CombatSeconds = 0;
    // Wall() time of the last Record; 0 means there was none, so the first frame counts as having
    // no length.
    double LastStep = 0;
    // Teams and chat.
    std::mt19937 Social;
    // On the bot's own clock; NextTeamTry == 0 means that neither time has been scheduled yet.
    double NextTeamTry = 0, NextLine = 0;
    int LinesSent = 0, LinesSeen = 0, TeamsJoined = 0;
    std::string LastSeenLine;
    std::size_t LastSeenCount = 0;
    bool HadTeam = false;
    // Keys to press, one per frame (a pressed key is released on the next frame).
    std::deque<std::function<void()>> Script;
    // The key pressed on the last frame that still has to be let go; empty when none is down.
    std::string Released;

    // The handlers below capture this, so a Bot must keep its address; OnlinePlay holds each one
    // through a unique_ptr, and growing the vector does not move it.
    Bot(int index, const OnlinePlayOptions& o) : Index(index) {
        // The process id and the index keep bots of one run, and runs going on at the same time,
        // out of each other's folders.
        Folder = std::filesystem::temp_directory_path() /
                 ("kravo-bot-online-" + std::to_string(::getpid()) + "-" + std::to_string(index));
        std::filesystem::create_directories(Folder);
        Ctx = std::make_unique<ClientContext>(Clock, Folder);
        ContextScope scope(*Ctx);
        // Unsigned arithmetic wraps, so any Seed is valid, and neighbouring bots get different
        // seeds: with Seed 1, bot 0 gets 2654435761 and bot 1 gets 2654476264. The mask on the
        // next line drops the top bit so that the value fits a non-negative int32; bot 0 then
        // passes 506952113.
        const std::uint32_t seed = o.Seed * 2654435761u + static_cast<std::uint32_t>(index) * 40503u;
        Ctx->GetRandom().Seed(static_cast<std::int32_t>(seed & 0x7fffffff));
        PhysicsWorld::Install(*Ctx);
        Room = &Ctx->Own(std::make_unique<RoomClient>(*Ctx));
        Room->Nickname = "bot" + std::to_string(index);
        if (index == 0) Room->RecordDirectory = o.RecordDirectory;
        const HeadlessScene spawned = SpawnHeadlessScene(Ctx->GetScene(), [&](Matchmaking& mm) {
            mm.ServerHost = o.Host;
            mm.ServerPort = o.Port;
            mm.SeedRandom(seed);
        });
        MM = spawned.Matchmaker;
        G = spawned.Match;
        Brain = std::make_unique<LocalBrain>(seed);
        if (!o.BackendUrl.empty()) Meta = std::make_unique<BotMeta>(*Ctx, o.BackendUrl);
        Social.seed(seed ^ 0x5eedu);
        Room->OnMasterClientSwitched.Subscribe([this](const NetPlayer&) { ++MasterChanges; });
        // A non-empty LostRoom is what marks a loss as pending. Before the first room there is no
        // name to keep, so "?" stands in and the loss is still remembered.
        Room->OnConnectionFail.Subscribe([this](DisconnectCause) { LostRoom = LastRoom.empty() ? "?" : LastRoom; });
    }

    void Connect(const std::string& region) {
        ContextScope scope(*Ctx);
        Connected = true;
        StartedAt = Clock->Now();
        MM->ConnectToMaster(region);
    }

    // The scene is torn down while its context is alive and current, and the inner block ends the
    // scope before the context is deleted. The error_code overload keeps a folder that cannot be
    // removed from throwing out of a destructor.
    ~Bot() {
        if (Ctx) {
            ContextScope scope(*Ctx);
            Ctx->GetScene().DestroyAll();
            Ctx->GetScene().EndFrame();
        }
        Ctx.reset();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }

    // Stricter than PlayingSynced(): the bot must also have a lord of its own.
    bool Playing() const { return Room->InRoom() && G->Synced() && G->MyPlayer != nullptr; }

    // The order matters: input is set before Ctx->Step() so that this frame acts on it, and Record
    // runs after it so that History holds the frame's outcome.
    void Step() {
        if (!Connected) return;
        ContextScope scope(*Ctx);
        const double now = Clock->Now();
        // Out of the match (not yet in, or the lord fell): Play once the room's map is there.
        if (Room->InRoom() && G->Synced() && G->MyPlayer == nullptr && now >= NextPlay) {
            // This block does not depend on Calm, so a bot whose lord falls during the calm phase
            // still goes back into the match.
            NextPlay = now + PLAY_RETRY;
            MM->Menu.PlayButton.Interactable = true;
            MM->Play();
        }
        if (!Calm) {
            Brain->Think(*G, Ctx->GetInput(), now);
            if (SocialOn) PlaySocial(now);
        }
        Ctx->Step();
        // Takes Wall() rather than now, because TakeViews compares these records across bots.
        Record(Wall());
        if (Player* lord = G->MyPlayer; lord && !lord->IsDestroying()) {
            // Distance counts only between two frames of the same lord; the first frame of a new
            // lord just sets the starting point, so the jump to a new spawn place is not taken for
            // walking.
            if (LastLord == lord) Travelled += Vec2::Distance(lord->Position, LastPosition);
            LastLord = lord;
            LastPosition = lord->Position;
        }
        if (const RoomInfo* room = Room->CurrentRoom()) {
            LastRoom = room->Name;
            // Takes the larger of the room's own count and the player list, then keeps the peak: a
            // count of 3 with 2 players listed gives 3, and later departures do not lower it.
            int count = std::max(room->PlayerCount, static_cast<int>(Room->Players().size()));
            PlayersSeen = std::max(PlayersSeen, count);
        }
    }

    bool SocialOn = true;
    bool Calm = false;
    // Called every round of the calm phase, but only the first call acts. The brain no longer runs
    // after it, so keys and axes it left set would otherwise keep steering the lord. Script steps
    // still queued are not played.
    void CalmDown() {
        if (Calm) return;
        Calm = true;
        Input& input = Ctx->GetInput();
        input.ReleaseAll();
        input.SetAxis("Horizontal", 0);
        input.SetAxis("Vertical", 0);
    }

    // Teams and a few chat lines, through the same calls as the panels.
    void PlaySocial(double now) {
        Input& input = Ctx->GetInput();
        if (!Released.empty()) {
            input.SetKey(Released, false);
            Released.clear();
        }
        if (!Script.empty()) {
            auto step = std::move(Script.front());
            Script.pop_front();
            step();
            return;
        }
        Player* lord = G->MyPlayer;
        auto* teams = Teams::Get();
        auto* chat = Chat::Get();
        if (!Playing() || !lord || !teams || !chat) return;
        if (NextTeamTry == 0) {
            NextTeamTry = now + 2 + std::uniform_real_distribution<double>(0, 4)(Social);
            NextLine = now + 4 + std::uniform_real_distribution<double>(0, 8)(Social);
        }
        // Counts changes from no team to a team, so founding one counts as well as being accepted
        // into one.
        if (!teams->MyTeam.empty() && !HadTeam) ++TeamsJoined;
        HadTeam = !teams->MyTeam.empty();
        if (teams->IsLeader && !teams->Pending().empty()) teams->OnClickAccept();
        // Tried again every 5 seconds while without a team, since a request may go unanswered.
        // Bots 0, 3, 6 and so on found teams named "b0", "b3", "b6"; the others pick at random
        // among the teams that are not full, or wait for the next try when there are none.
        if (teams->MyTeam.empty() && now >= NextTeamTry) {
            NextTeamTry = now + 5;
            if (Index % FOUNDER_EVERY == 0) {
                teams->InputBox.Set("b" + std::to_string(Index));
                teams->OnClickCreateTeam();
            } else {
                std::vector<std::string> open;
                for (const auto& [name, row] : teams->TeamListRows())
                    if (!row->IsFull) open.push_back(name);
                if (!open.empty())
                    teams->OnClickJoin(open[std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(Social)]);
            }
        }
        if (LinesSent < LINES_PER_BOT && now >= NextLine && !chat->IsOpen) {
            // The chat's own message delay is added to a pause of 6 to 16 seconds, so the bot
            // stays clear of that delay.
            NextLine = now + chat->MessageDelay + 6 + std::uniform_real_distribution<double>(0, 10)(Social);
            const std::string text = LINES[std::uniform_int_distribution<int>(0, std::size(LINES) - 1)(Social)];
            // Of the three lines only the second (LinesSent is 1) goes to the team, and only if
            // the bot is in one.
            const bool teamOnly = !teams->MyTeam.empty() && LinesSent % 2 == 1;
            // Builds a step that presses a key and notes it in Released, so the next call lets it
            // go. The key is kept as a bare pointer, which is fine for string literals but not for
            // a temporary string.
            auto press = [this](const char* key) {
                return [this, key] {
                    Ctx->GetInput().SetKey(key, true);
                    Released = key;
                };
            };
            Script.push_back(press("return"));
            // An empty step leaves one frame with the key up. Without it the second return would
            // be pressed in the same call that releases the first, and the frame would see one
            // long press.
            Script.push_back([] {});
            // Tab is queued only when the chat's mode differs from the wanted one, as it switches
            // the mode; the mode is read now, when the line is queued.
            if (teamOnly != chat->TeamOnly()) {
                Script.push_back(press("tab"));
                Script.push_back([] {});
            }
            // The text is copied into the step because it runs some frames later, when the local
            // string is gone.
            Script.push_back([this, text, press] {
                Chat::Get()->InputBox.Set(text);
                press("return")();
            });
            // Counts lines queued, not lines that were seen to arrive.
            ++LinesSent;
        }
    }

    void Record(double now) {
        const double dt = LastStep > 0 ? now - LastStep : 0;
        LastStep = now;
        const std::uint64_t bytes = Room->Stats().BytesReceived;
        Player* lord = G->MyPlayer;
        // Traffic since the previous frame counts as combat traffic if the lord is fighting now.
        // The counter must not have gone down: the subtraction is unsigned, and 100 - 500 would
        // wrap to a huge number.
        if (lord && !lord->IsDestroying() && lord->InAFight && bytes >= LastBytes) {
            CombatBytes += static_cast<double>(bytes - LastBytes);
            CombatSeconds += dt;
        }
        LastBytes = bytes;
        // A frame without a lord is recorded too, with -1 soldiers, so that TakeViews can tell
        // that the owner had none at that time.
        OwnState own{now, -1, {}};
        if (lord && !lord->IsDestroying() && lord->Lord()) own = {now, lord->SoldiersCount(), lord->Team};
        // Three seconds are kept, about 180 states at 60 frames a second. A check window longer
        // than that would find nothing older to match.
        History.push_back(own);
        while (!History.empty() && History.front().Time < now - 3) History.pop_front();
        if (PlayingSynced() && SyncedAt < 0) SyncedAt = now;
        if (!PlayingSynced()) SyncedAt = -1;
        // Fires on the first synced frame after a loss. Clearing LostRoom gives one entry per
        // return, even if the connection failed several times in between; WasSynced must be
        // updated only after this test.
        if (PlayingSynced() && !WasSynced && !LostRoom.empty()) {
            Rejoins.push_back({now - RunStart, Room->CurrentRoom() && Room->CurrentRoom()->Name == LostRoom});
            LostRoom.clear();
        }
        WasSynced = PlayingSynced();
        // Both the text and the count are compared: the count catches the same text said twice,
        // the text catches a new line when the count stays equal. Several lines arriving within
        // one frame count as one.
        if (auto* chat = Chat::Get(); chat && !chat->Messages().empty() &&
                                      (chat->Messages().back() != LastSeenLine || chat->Messages().size() != LastSeenCount)) {
            LastSeenLine = chat->Messages().back();
            LastSeenCount = chat->Messages().size();
            ++LinesSeen;
        }
    }

    // Needs no lord, because a bot whose lord has fallen still sees the others and its views can
    // still be checked.
    bool PlayingSynced() const { return Room->InRoom() && G->Synced(); }

    OnlinePlayResult Result() const {
        OnlinePlayResult r;
        r.Bot = Index;
        r.Room = LastRoom;
        r.PlayersSeen = PlayersSeen;
        r.Master = Room->IsMasterClient();
        r.Reconnects = MM->Reconnects();
        r.Travelled = Travelled;
        // The balances are read at the moment of the call, which is why the command calls Finish
        // before Results.
        if (Meta) {
            auto g = Meta->Report();
            r.WithBackend = true;
            r.Lives = g.Lives;
            r.Gems = g.Game;
            r.AccountGems = g.Account;
            r.LedgerGems = g.Ledger;
        }
        // With a check every second, five failed checks in a row (5.0) still pass and a sixth
        // (6.0) does not.
        r.ViewsAgree = LongestRun <= OnlinePlayResult::CONVERGE_SECONDS;
        r.DisagreeSeconds = DisagreeSeconds;
        r.LongestDisagreementSeconds = LongestRun;
        r.MasterChanges = MasterChanges;
        r.Rejoins = Rejoins;
        r.DownBytesPerSecond = CombatSeconds > 0 ? CombatBytes / CombatSeconds : 0;
        r.Views = Views;
        // Outside a synced room EndLords stays empty, while Room above still names the last room.
        if (Room->InRoom() && G->Synced()) r.EndLords = LordsNow(*G);
        r.TeamsJoined = TeamsJoined;
        r.LinesSent = LinesSent;
        r.LinesSeen = LinesSeen;
        return r;
    }
};

OnlinePlay::OnlinePlay(const OnlinePlayOptions& options) : mOptions(options) {
    // A negative count is raised to 0 first; cast directly to size_t it would ask for an enormous
    // reservation.
    mBots.reserve(static_cast<std::size_t>(std::max(options.Bots, 0)));
    for (int i = 0; i < options.Bots; ++i) {
        mBots.push_back(std::make_unique<Bot>(i, mOptions));
        mBots.back()->SocialOn = options.Social;
    }
    // The run's time starts only after all bots are built, so loading their scenes does not
    // shorten it.
    mStart = std::chrono::steady_clock::now();
    mNextView = options.ViewPeriod;
    mNextSample = options.SamplePeriod;
    mNextFrame = mStart;
    for (auto& b : mBots) b->RunStart = Wall();
}

// Defined here rather than in the header because deleting a Bot through its unique_ptr needs the
// complete type.
OnlinePlay::~OnlinePlay() = default;

bool OnlinePlay::Step() {
    auto now = std::chrono::steady_clock::now();
    // Tested only at the start of a round, so the last round runs to its end even if it passes the
    // limit.
    if (now - mStart >= std::chrono::duration<double>(mOptions.Seconds)) return false;
    // The next bot in line connects once the last one started is in a room (or took too long).
    for (std::size_t i = 0; i < mBots.size(); ++i) {
        // Only the first unconnected bot is considered, and the loop stops there. Bots connect in
        // index order, so the one before it has already started and its StartedAt is valid. If
        // nobody gets into a room, they start about 3 seconds apart.
        Bot& b = *mBots[i];
        if (b.Connected) continue;
        const Bot* before = i > 0 ? mBots[i - 1].get() : nullptr;
        if (!before || before->Room->InRoom() || before->Clock->Now() - before->StartedAt > START_WAIT)
            b.Connect(mOptions.Region);
        break;
    }
    const double sinceStart = std::chrono::duration<double>(now - mStart).count();
    // With Seconds 30 and CalmSeconds 5 the calm begins at 25 s; a CalmSeconds of at least Seconds
    // makes the whole run calm.
    if (mOptions.CalmSeconds > 0 && sinceStart >= mOptions.Seconds - mOptions.CalmSeconds)
        for (auto& b : mBots) b->CalmDown();
    for (auto& b : mBots) b->Step();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
    if (mOptions.SamplePeriod > 0 && elapsed >= mNextSample) {
        // Views are kept only on a check, so they fall on the first check at or after their time:
        // with a view period of 2.5 and checks every second, the first is kept at 3 s. A
        // SamplePeriod of 0 turns off both.
        const bool record = mOptions.ViewPeriod > 0 && elapsed >= mNextView;
        TakeViews(elapsed, record);
        // Advances from the planned time, not from elapsed, so delays do not add up; after a long
        // stall the missed checks follow on successive rounds.
        mNextSample += mOptions.SamplePeriod;
        if (record) mNextView += mOptions.ViewPeriod;
    }
    // Fixed frame slots; a round that ran late starts the next one at once without catching up.
    mNextFrame += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(mOptions.FrameTime));
    now = std::chrono::steady_clock::now();
    if (mNextFrame > now)
        std::this_thread::sleep_until(mNextFrame);
    else
        mNextFrame = now;
    return true;
}

// Settle gets a callback that steps this bot alone, so the bots settle one after another. A bot
// that never connected is left out, since its Step would do nothing.
void OnlinePlay::Finish() {
    for (auto& b : mBots)
        if (b->Meta && b->Connected) b->Meta->Settle([&b] { b->Step(); });
}

// Every bot's view of every lord, each checked against what the lord's owner had over the last
// batch window (the batching delay plus a round trip and two frames): a copy may lag its owner by
// that much, no more.
void OnlinePlay::TakeViews(double t, bool record) {
    for (auto& b : mBots) {
        // A bot out of sync is neither right nor wrong: its CurrentRun stays as it was and goes on
        // when it returns.
        if (!b->PlayingSynced()) continue;
        bool agreed = true;
        ContextScope scope(*b->Ctx);
        ViewSample sample{t, {}};
        // Adds twice the round trip, which is in milliseconds: at 40 ms and 60 frames a second the
        // window is the batching delay plus 0.08 + 0.033 + 0.05, about 0.163 s.
        const double window = b->G->PlayerTemplate.HitRPCDelay + b->Room->RoundTripTime() / 1000.0 * 2 +
                              2 * mOptions.FrameTime + 0.05;
        const double now = Wall();
        for (Player* p : b->G->Players) {
            if (!p || p->IsDestroying()) continue;
            LordView v{p->OwnerId, p->SoldiersCount(), p->Team, p->Lord() != nullptr};
            sample.Lords.push_back(v);
            // The bot's own lord is in the sample for the JSON line but is not checked, as it is
            // itself the truth.
            if (p->IsMine) continue;
            // The owner among the bots in this room.
            const Bot* owner = nullptr;
            for (auto& o : mBots)
                if (o.get() != b.get() && o->Room->InRoom() && o->Room->CurrentRoom() && b->Room->CurrentRoom() &&
                    o->Room->CurrentRoom()->Name == b->Room->CurrentRoom()->Name && o->Room->LocalPlayerId() == p->OwnerId)
                    owner = o.get();
            // For two seconds after syncing, differences are ignored.
            if (!owner || b->SyncedAt < 0 || now - b->SyncedAt < 2) continue;
            bool seen = false;
            // One matching state within the window is enough. If the owner's army went from 12 to
            // 10 a moment ago, a copy still showing 12 agrees. A state without a lord, or a copy
            // that is not alive, matches whatever the numbers are.
            for (const OwnState& s : owner->History)
                if (s.Time >= now - window && (s.Soldiers < 0 || !v.Alive || (s.Soldiers == v.Soldiers && s.Team == v.Team)))
                    seen = true;
            if (!seen) {
                agreed = false;
                log::Info("bot {} sees lord {} with {} soldiers in team {}; his owner had {} in {}", b->Index, p->OwnerId,
                          v.Soldiers, v.Team, owner->History.empty() ? -1 : owner->History.back().Soldiers,
                          owner->History.empty() ? "" : owner->History.back().Team);
            }
        }
        if (agreed) {
            b->CurrentRun = 0;
        } else {
            // A check fails once however many lords differ, and it stands for the whole period
            // since the check before.
            b->DisagreeSeconds += mOptions.SamplePeriod;
            b->CurrentRun += mOptions.SamplePeriod;
            b->LongestRun = std::max(b->LongestRun, b->CurrentRun);
        }
        if (record) b->Views.push_back(std::move(sample));
    }
}

std::vector<OnlinePlayResult> OnlinePlay::Results() const {
    std::vector<OnlinePlayResult> out;
    for (const auto& b : mBots) out.push_back(b->Result());
    return out;
}

ClientContext& OnlinePlay::BotContext(int i) const {
    // An index out of range throws std::out_of_range; a negative one becomes a huge size_t and
    // throws as well.
    return *mBots.at(static_cast<std::size_t>(i))->Ctx;
}

int OnlinePlay::Playing() const {
    return static_cast<int>(
        std::count_if(mBots.begin(), mBots.end(), [](const auto& b) { return b->Playing(); }));
}

// Returns 2 for unusable arguments, 1 when no bot ever got into a room, otherwise 0.
int RunOnlinePlayCommand(const CLI::App& app, const OnlineOptions& options) {
    OnlinePlayOptions o;
    o.Bots = options.Load.Bots;
    o.Seconds = options.Load.Seconds;
    // Another mode may have registered --seconds, so a value given on the command line is read
    // from the app and wins. The lookup yields null for an option that was not registered, hence
    // the test before count().
    if (const CLI::Option* s = app.get_option_no_throw("--seconds"); s && s->count() > 0)
        o.Seconds = s->as<double>();
    // The last colon splits host from port, so a host that itself contains colons stays whole:
    // "::1:5055" gives "::1" and 5055.
    const auto colon = options.Server.rfind(':');
    int port = 0;
    try {
        if (colon != std::string::npos) port = std::stoi(options.Server.substr(colon + 1));
    } catch (const std::exception&) {
        // A port that is missing or not a number becomes 0, which the range test below rejects
        // with the same message.
        port = 0;
    }
    if (colon == std::string::npos || colon == 0 || port <= 0 || port > 65535) {
        std::fprintf(stderr, "kravo-bot: --server wants HOST:PORT, got '%s'\n", options.Server.c_str());
        return 2;
    }
    if (o.Seconds <= 0) {
        std::fprintf(stderr, "kravo-bot: --seconds must be positive\n");
        return 2;
    }
    if (const CLI::Option* c = app.get_option_no_throw("--calm"); c && c->count() > 0) o.CalmSeconds = c->as<double>();
    if (const CLI::Option* r = app.get_option_no_throw("--record"); r && r->count() > 0)
        o.RecordDirectory = r->as<std::string>();
    if (const CLI::Option* s = app.get_option_no_throw("--seed"); s && s->count() > 0) o.Seed = s->as<std::uint32_t>();
    if (const CLI::Option* b = app.get_option_no_throw("--backend"); b && b->count() > 0)
        o.BackendUrl = b->as<std::string>();
    o.Host = options.Server.substr(0, colon);
    // The range test above guarantees that the value fits 16 bits.
    o.Port = static_cast<std::uint16_t>(port);
    // Standard output carries the JSON lines only.
    spdlog::set_default_logger(spdlog::stderr_color_mt("kravo-bot"));
    spdlog::set_level(spdlog::level::warn);
    log::InitFromEnvironment();
    OnlinePlay play(o);
    while (play.Step()) {
    }
    play.Finish();
    const auto results = play.Results();
    for (const auto& r : results) std::puts(ToJson(r).c_str());
    // Room holds the last room a bot was in, so a bot that has since dropped out still counts.
    const bool anyRoom =
        std::any_of(results.begin(), results.end(), [](const auto& r) { return !r.Room.empty(); });
    return anyRoom ? 0 : 1;
}

}  // namespace kravo::bot
