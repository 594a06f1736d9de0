// Watching a room and replaying it, end to end: a real kravo-rooms recording a room where three
// kravo-bot --online --play clients play (on the wall clock), a kravo-bot spectator watching it
// live, and kravo-bot --replay of the recording afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/data.h"
#include "rooms/fleet_fixture.h"

using namespace kravo::test;
using nlohmann::json;

namespace {

constexpr int BOTS = 3;
constexpr const char* PLAY_SECONDS = "12";
constexpr const char* CALM_SECONDS = "4";

pid_t SpawnTo(const std::vector<std::string>& args, const std::filesystem::path& out) {
    pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        setenv("KRAVO_LOG", "warn", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<json> Lines(const std::filesystem::path& file) {
    std::vector<json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(json::parse(line));
    return out;
}

struct RoomRun {
    std::vector<json> Players;
    json Spectator, Replay;
    json ClientReplay;  // of the first player's own recording
};

json ReplayOf(const std::filesystem::path& folder, const std::filesystem::path& out) {
    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
    EXPECT_EQ(files.size(), 1u) << "one room, one recording in " << folder;
    if (files.empty()) return {};
    EXPECT_EQ(Wait(SpawnTo({KRAVO_BOT_BIN, "--replay", files[0].string()}, out)), 0);
    auto lines = Lines(out);
    return lines.empty() ? json() : lines[0];
}

// One room played by the bots; watched, a spectator watches it live and the server records it,
// and the recording is replayed.
RoomRun PlayRoom(const std::filesystem::path& dir, bool watched) {
    const std::string port = std::to_string(FreePort(SOCK_DGRAM));
    const std::string server = "127.0.0.1:" + port;
    const auto records = dir / "records";
    std::filesystem::create_directories(records);
    std::vector<std::string> roomsArgs = {KRAVO_ROOMS_BIN, "--port", port, "--bind", "127.0.0.1"};
    if (watched) roomsArgs.insert(roomsArgs.end(), {"--record", records.string()});
    pid_t rooms = SpawnProcess(roomsArgs);
    pid_t spectator = -1;
    if (watched)
        spectator = SpawnTo({KRAVO_BOT_BIN, "--online", "--spectate", "*", "--server", server, "--seconds", "40"},
                            dir / "spectator.json");
    std::vector<std::string> playArgs = {KRAVO_BOT_BIN, "--online", "--play", "--server", server, "--bots",
                                         std::to_string(BOTS), "--seconds", PLAY_SECONDS, "--calm", CALM_SECONDS,
                                         "--seed", "7"};
    const auto ownRecords = dir / "own";
    if (watched) playArgs.insert(playArgs.end(), {"--record", ownRecords.string()});
    pid_t players = SpawnTo(playArgs, dir / "players.json");
    RoomRun run;
    EXPECT_EQ(Wait(players), 0);
    run.Players = Lines(dir / "players.json");
    if (watched) {
        // The spectator's watch ends with the room, once the players have gone.
        EXPECT_EQ(Wait(spectator), 0);
        auto lines = Lines(dir / "spectator.json");
        if (!lines.empty()) run.Spectator = lines[0];
    }
    Reap(rooms);
    if (watched) {
        run.Replay = ReplayOf(records, dir / "replay.json");
        run.ClientReplay = ReplayOf(ownRecords, dir / "own-replay.json");
    }
    return run;
}

// What a line says of the lords that matters here, by lord id: soldiers, buildings, alive.
std::map<int, std::tuple<int, int, bool>> Lords(const json& lords) {
    std::map<int, std::tuple<int, int, bool>> out;
    for (const json& l : lords)
        out[l["id"].get<int>()] = {l["soldiers"].get<int>(), l["buildings"].get<int>(), l["alive"].get<bool>()};
    return out;
}

// The parts of a player's line that do not hang on the wall clock: with the same seeds, the same
// with or without anybody watching. (Soldier counts, gold and fight traffic follow the timing of
// a real-time game on real sockets, and so do the teams the bots form by asking each other, so
// they are compared within one run, not across runs.)
json Deterministic(const json& line) {
    json lords = json::array();
    for (const json& l : line["end_lords"]) lords.push_back({l["id"], l["alive"]});
    return {{"bot", line["bot"]},
            {"room", line["room"]},
            {"players_seen", line["players_seen"]},
            {"master", line["master"]},
            {"reconnects", line["reconnects"]},
            {"views_agree", line["views_agree"]},
            {"master_changes", line["master_changes"]},
            {"rejoins", line["rejoins"]},
            {"lords", lords}};
}

}  // namespace

// The game's data with buildings at a few coins, so that the lords build within seconds.
std::filesystem::path CheapBuildingsData(const std::filesystem::path& dir) {
    const auto data = dir / "data";
    std::filesystem::copy(kravo::data::Root(), data, std::filesystem::copy_options::recursive);
    const auto file = data / "units" / "buildings.json";
    json buildings = json::parse(std::ifstream(file));
    for (json& b : buildings["Buildings"]) b["Price"] = 5;
    std::ofstream(file) << buildings.dump(2);
    return data;
}

TEST(Watch, ASpectatorAndTheReplayEndAsThePlayersSeeTheRoomAndChangeNothingInIt) {
    const auto dir = std::filesystem::temp_directory_path() / ("kravo-watch-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Every process of the test plays on that data (the recording carries its version).
    setenv("KRAVO_DATA", CheapBuildingsData(dir).c_str(), 1);
    const RoomRun watched = PlayRoom(dir / "watched", true);
    const RoomRun alone = PlayRoom(dir / "alone", false);

    ASSERT_EQ(watched.Players.size(), static_cast<std::size_t>(BOTS));
    ASSERT_FALSE(watched.Spectator.is_null());
    ASSERT_FALSE(watched.Replay.is_null());
    const std::string room = watched.Players[0]["room"];
    for (const json& p : watched.Players) {
        EXPECT_EQ(p["room"], room) << "one room";
        EXPECT_TRUE(p["views_agree"].get<bool>());
        ASSERT_EQ(p["end_lords"].size(), static_cast<std::size_t>(BOTS));
    }
    // Every lord as his own client has him (the one that knows his gold) is the truth.
    std::map<int, std::tuple<int, int, bool>> truth;
    for (const json& p : watched.Players)
        for (const json& l : p["end_lords"])
            if (!l["gold"].is_null()) truth[l["id"].get<int>()] = Lords(json::array({l})).begin()->second;
    ASSERT_EQ(truth.size(), static_cast<std::size_t>(BOTS));
    for (const json& p : watched.Players) EXPECT_EQ(Lords(p["end_lords"]), truth) << "bot " << p["bot"];

    EXPECT_EQ(watched.Spectator["room"], room);
    EXPECT_TRUE(watched.Spectator["synced"].get<bool>());
    EXPECT_TRUE(watched.Spectator["frozen"].get<bool>()) << "the watch lasted until the players left";
    EXPECT_EQ(Lords(watched.Spectator["lords"]), truth) << "the live spectator";
    EXPECT_EQ(watched.Replay["room"], room);
    EXPECT_EQ(Lords(watched.Replay["lords"]), truth) << "the replay";
    EXPECT_EQ(watched.Replay["lords"], watched.Spectator["lords"]) << "the replay is what the spectator saw";
    EXPECT_GT(watched.Replay["speed_x"].get<double>(), 1.0) << "a headless replay runs faster than the match";
    ASSERT_FALSE(watched.ClientReplay.is_null());
    EXPECT_EQ(Lords(watched.ClientReplay["lords"]), truth) << "the replay of a player's own recording";

    ASSERT_EQ(alone.Players.size(), watched.Players.size());
    for (std::size_t i = 0; i < alone.Players.size(); ++i)
        EXPECT_EQ(Deterministic(watched.Players[i]), Deterministic(alone.Players[i]))
            << "a spectator and the recordings change nothing for the players";
    int built = 0;
    for (const auto& [id, lord] : truth) built += std::get<1>(lord);
    EXPECT_GT(built, 0) << "the lords built: buildings were compared, not only zeros";
    unsetenv("KRAVO_DATA");
    std::filesystem::remove_all(dir);
}
