/*
 * Runs a game client that only watches, either in a live room or from a recording, and prints the
 * lords' states as one JSON line. Both commands build a Watcher, let its Matchmaking join the room
 * or open the recording, step it frame by frame and print its Line. A live watch is paced by the
 * wall clock, while a replay advances a manual clock by one frame before each step. The context
 * must be current whenever its objects are used, so a ContextScope is opened around such work.
 */
#include "tools/bot/watch_run.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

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
#include "tools/bot/headless_scene.h"
#include "tools/bot/lords_state.h"

namespace kravo::bot {

namespace {
constexpr double WATCH_RETRY = 0.5;

// A complete game client that only watches: the players' bots without a brain.
struct Watcher {
    // Named after the process id, so watchers running in separate processes do not share data; the
    // destructor removes it.
    std::filesystem::path Folder;
    std::unique_ptr<ClientContext> Ctx;
    // Room is owned by Ctx, and MM and G come from its scene, so none of the three may be used
    // once Ctx is reset.
    RoomClient* Room = nullptr;
    Matchmaking* MM = nullptr;
    Game* G = nullptr;
    std::vector<LordState> Lords;
    bool Frozen = false;
    bool WasSynced = false;
    int MostPlayers = 0;
    std::string RoomName;

    explicit Watcher(std::shared_ptr<ClockSource> clock) {
        Folder = std::filesystem::temp_directory_path() / ("kravo-bot-watch-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder);
        Ctx = std::make_unique<ClientContext>(std::move(clock), Folder);
        ContextScope scope(*Ctx);
        Ctx->GetRandom().Seed(1);
        PhysicsWorld::Install(*Ctx);
        Room = &Ctx->Own(std::make_unique<RoomClient>(*Ctx));
        Room->Nickname = "watcher";
        const HeadlessScene spawned =
            SpawnHeadlessScene(Ctx->GetScene(), [](Matchmaking& mm) { mm.FindsRooms = false; });
        MM = spawned.Matchmaker;
        G = spawned.Match;
        // The room starts to empty: what it was the moment before is the end of the match. Taken
        // inside the receive step, before the leaver's objects go, so a replay freezes at the
        // very same message.
        Room->OnPlayerLeft.Subscribe([this](const NetPlayer&) {
            // Only the first departure counts; a later one would overwrite the full line-up with a
            // thinner one.
            if (Frozen) return;
            Lords = LordsNow(*G);
            Frozen = true;
        });
    }
    // The scene is torn down while the context is current, and the inner block ends the scope
    // before Ctx is reset. The folder goes last, through the error_code overload, so a failed
    // removal does not throw from the destructor.
    ~Watcher() {
        if (Ctx) {
            ContextScope scope(*Ctx);
            Ctx->GetScene().DestroyAll();
            Ctx->GetScene().EndFrame();
        }
        Ctx.reset();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    void Step() {
        ContextScope scope(*Ctx);
        // Messages handled here can set Frozen through OnPlayerLeft, so the check below must come
        // after it to keep that snapshot.
        Ctx->Step();
        if (const RoomInfo* room = Room->CurrentRoom()) {
            // The name and the peak player count are kept because both are still needed for the
            // output after the room is gone.
            RoomName = room->Name;
            MostPlayers = std::max(MostPlayers, static_cast<int>(Room->Players().size()));
        }
        if (Room->InRoom() && G->Synced()) {
            WasSynced = true;
            if (!Frozen) Lords = LordsNow(*G);
        }
    }
    nlohmann::ordered_json Line(const char* mode, double seconds) const {
        nlohmann::ordered_json j;
        j["mode"] = mode;
        j["room"] = RoomName;
        j["players"] = MostPlayers;
        j["seconds"] = std::round(seconds * 10) / 10;
        j["synced"] = WasSynced;
        j["frozen"] = Frozen;
        j["lords"] = LordsJson(Lords);
        return j;
    }
};

// Logs go to stderr, leaving stdout to the JSON line. Call it once per process: spdlog throws when
// a logger name is registered twice.
void QuietLogs() {
    spdlog::set_default_logger(spdlog::stderr_color_mt("kravo-bot"));
    spdlog::set_level(spdlog::level::warn);
    log::InitFromEnvironment();
}
}  // namespace

// The time limit runs from the start of the loop, so waiting for the lobby and for a room counts
// towards it.
int RunSpectate(const SpectateOptions& o) {
    QuietLogs();
    auto clock = std::make_shared<SystemClock>();
    Watcher w(clock);
    {
        ContextScope scope(*w.Ctx);
        w.MM->ServerHost = o.Host;
        w.MM->ServerPort = o.Port;
        w.MM->ConnectToMaster(o.Region);
    }
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    double nextTry = 0;
    const auto frame = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(o.FrameTime));
    bool watched = false;
    for (;;) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= o.Seconds) break;
        // Once watched, the room's end (every player gone) ends the watch.
        if (watched && !w.Room->InRoom()) break;
        if (!w.Room->InRoom() && w.Room->InLobby() && elapsed >= nextTry) {
            nextTry = elapsed + WATCH_RETRY;
            std::string target = o.Room;
            if (target == "*") {
                // With no room listed the target stays empty and nothing is joined; the list is
                // looked at again after WATCH_RETRY.
                target.clear();
                if (!w.Room->RoomList().empty()) target = w.Room->RoomList().front().Name;
            }
            if (!target.empty()) {
                ContextScope scope(*w.Ctx);
                w.MM->WatchRoom(target);
            }
        }
        w.Step();
        watched = watched || w.Room->InRoom();
        // Deadlines add up from the previous one, so small oversleeps do not accumulate. A late
        // frame drops the backlog: at 60 frames a second, a first frame of 50 ms moves next from
        // 16.7 to 50 ms, and the following deadline is about 66.7 ms.
        next += frame;
        const auto now = std::chrono::steady_clock::now();
        if (next > now)
            std::this_thread::sleep_until(next);
        else
            next = now;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::puts(w.Line("spectate", seconds).dump().c_str());
    return watched ? 0 : 1;
}

int RunReplay(const std::string& path) {
    QuietLogs();
    auto clock = std::make_shared<ManualClock>();
    Watcher w(clock);
    std::string error;
    {
        ContextScope scope(*w.Ctx);
        if (!w.MM->StartReplay(path, &error)) {
            std::fprintf(stderr, "kravo-bot: %s\n", error.c_str());
            return 2;
        }
    }
    constexpr double FRAME = 1.0 / 60.0;
    const auto start = std::chrono::steady_clock::now();
    // As fast as the machine goes: the game's clock moves a frame per step, the recording with it.
    ReplayControls* replay = w.Room->Replay();
    const double duration = replay->Duration();
    // Goes on until the position has reached the duration and the replay also reports its end; a
    // replay that stops earlier leaves through the break.
    while (replay->Position() < duration || !replay->AtEnd()) {
        clock->Advance(FRAME);
        w.Step();
        if (!w.Room->IsReplaying()) break;
    }
    // A few frames more, for what the last messages started.
    for (int i = 0; i < 10; ++i) {
        clock->Advance(FRAME);
        w.Step();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto line = w.Line("replay", duration);
    line["recorded_s"] = std::round(duration * 10) / 10;
    line["wall_s"] = std::round(wall * 1000) / 1000;
    // 300 recorded seconds played in 2.5 give 120.0; a wall time of zero gives 0 instead of a
    // division by zero.
    line["speed_x"] = wall > 0 ? std::round(duration / wall * 10) / 10 : 0.0;
    std::puts(line.dump().c_str());
    return 0;
}

}  // namespace kravo::bot
