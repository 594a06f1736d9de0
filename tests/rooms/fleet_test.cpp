// A fleet: a real Redis and three kravo-rooms processes started by the test. A client sees the
// rooms of all three, joins one held by another server by name and plays there; a join-or-create
// lands in the existing room wherever it is; a killed server's rooms leave the lists while the
// others play on.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "rooms/fleet_fixture.h"
#include "rooms/rooms_fixture.h"

using namespace kravo;
using namespace kravo::test;

namespace {

struct Fleet {
    std::filesystem::path Dir;
    pid_t Redis = -1;
    int RedisPort = 0;
    std::vector<pid_t> Servers;
    std::vector<int> Ports;

    ~Fleet() {
        for (pid_t p : Servers)
            if (p > 0) kill(p, SIGTERM);
        for (pid_t p : Servers)
            if (p > 0) waitpid(p, nullptr, 0);
        if (Redis > 0) {
            kill(Redis, SIGTERM);
            waitpid(Redis, nullptr, 0);
        }
        std::error_code ec;
        if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
    }
    void Kill(std::size_t i) {
        kill(Servers[i], SIGKILL);
        waitpid(Servers[i], nullptr, 0);
        Servers[i] = -1;
    }
};

// Connects and waits for the lobby; a server process still starting (a loaded machine) is tried
// again until the deadline.
bool EnterLobby(Crowd& crowd, Player& p, int port, double seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        int failures = p.Disconnects;
        p.Net->ConnectToAddress("127.0.0.1", static_cast<std::uint16_t>(port), "eu", "fleet");
        if (crowd.Until([&] { return p.Net->InLobby() || p.Disconnects > failures; }, seconds) && p.Net->InLobby())
            return true;
    }
    return false;
}

bool Lists(const Player& p, const std::string& room) {
    for (auto& r : p.Net->RoomList())
        if (r.Name == room) return true;
    return false;
}

}  // namespace

TEST(RoomsFleet, ThreeServersShareOneLobbyAndAJoinFollowsTheRoom) {
    std::string redis = Which("redis-server");
    if (redis.empty()) GTEST_SKIP() << "redis-server is not installed (Debian package redis-server): fleet not tested";
    Fleet fleet;
    fleet.Dir = std::filesystem::temp_directory_path() / ("kravo-fleet-" + std::to_string(getpid()));
    std::filesystem::create_directories(fleet.Dir);
    fleet.RedisPort = FreePort(SOCK_STREAM);
    fleet.Redis = SpawnProcess({redis, "--port", std::to_string(fleet.RedisPort), "--bind", "127.0.0.1", "--save", "",
                         "--appendonly", "no", "--dir", fleet.Dir.string()});
    std::string url = "redis://127.0.0.1:" + std::to_string(fleet.RedisPort);
    for (int i = 0; i < 3; ++i) {
        int port = FreePort(SOCK_DGRAM);
        std::string address = "127.0.0.1:" + std::to_string(port);
        fleet.Ports.push_back(port);
        fleet.Servers.push_back(SpawnProcess({KRAVO_ROOMS_BIN, "--port", std::to_string(port), "--bind", "127.0.0.1",
                                       "--directory", url, "--public-address", address}));
    }

    Crowd crowd;
    // One room on each server, created by a client connected there.
    std::vector<Player*> hosts;
    for (int i = 0; i < 3; ++i) {
        Player& h = crowd.Add("host" + std::to_string(i));
        hosts.push_back(&h);
        ASSERT_TRUE(EnterLobby(crowd, h, fleet.Ports[i])) << "server " << i;
        ASSERT_TRUE(h.Net->CreateRoom("fleet-" + std::to_string(i), RoomOptions{}));
        ASSERT_TRUE(crowd.Until([&] { return h.Net->InRoom(); })) << "server " << i;
    }
    hosts[2]->Net->Spawn("Unit", {0, 0}, 0, {std::string("far")});

    // A client of server 0 lists all three rooms.
    Player& lister = crowd.Add("lister");
    ASSERT_TRUE(EnterLobby(crowd, lister, fleet.Ports[0]));
    ASSERT_TRUE(crowd.Until([&] { return Lists(lister, "fleet-0") && Lists(lister, "fleet-1") && Lists(lister, "fleet-2"); }))
        << lister.LastList.size() << " rooms listed";

    // It joins the room of server 2 by name through server 0 and plays a call round trip there.
    ASSERT_TRUE(lister.Net->JoinRoom("fleet-2"));
    ASSERT_TRUE(crowd.Until([&] { return lister.Net->InRoom(); }));
    EXPECT_EQ(lister.Net->CurrentRoom()->Name, "fleet-2");
    EXPECT_EQ(lister.Net->Players().size(), 2u);
    ASSERT_TRUE(crowd.Until([&] { return lister.Net->FindView(1001) != nullptr; }));
    lister.Net->FindView(1001)->Rpc("Note", RpcTarget::All, std::int32_t(42));
    EXPECT_TRUE(crowd.Until([&] { return hosts[2]->Has("call 1001 from 2 (int 42)") && lister.Has("call 1001 from 2 (int 42)"); }));
    EXPECT_TRUE(lister.Net->InRoom());

    // Join-or-create from server 1 lands in the room that exists on server 0, not in a copy.
    Player& filler = crowd.Add("filler");
    ASSERT_TRUE(EnterLobby(crowd, filler, fleet.Ports[1]));
    ASSERT_TRUE(crowd.Until([&] { return Lists(filler, "fleet-0"); }));
    ASSERT_TRUE(filler.Net->JoinOrCreateRoom("fleet-0", RoomOptions{}));
    ASSERT_TRUE(crowd.Until([&] { return filler.Net->InRoom(); }));
    EXPECT_TRUE(crowd.Until([&] { return hosts[0]->Net->Players().size() == 2; }));

    // A lobby watcher on server 0 sees server 1's room go when server 1 dies.
    Player& watcher = crowd.Add("watcher");
    ASSERT_TRUE(EnterLobby(crowd, watcher, fleet.Ports[0]));
    ASSERT_TRUE(crowd.Until([&] { return Lists(watcher, "fleet-1"); }));
    int hostDisconnects = hosts[1]->Disconnects;
    fleet.Kill(1);
    auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(crowd.Until([&] { return !Lists(watcher, "fleet-1"); }, 20));
    double gone = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    std::printf("fleet-1 left the lobby list %.1f s after its server was killed\n", gone);
    EXPECT_TRUE(Lists(watcher, "fleet-0") && Lists(watcher, "fleet-2"));
    // Its client got the usual disconnection; the other servers' rooms play on.
    EXPECT_TRUE(crowd.Until([&] { return hosts[1]->Disconnects == hostDisconnects + 1; }, 20));
    hosts[2]->Net->FindView(1001)->Rpc("Note", RpcTarget::All, std::int32_t(43));
    EXPECT_TRUE(crowd.Until([&] { return lister.Has("call 1001 from 1 (int 43)"); }));
    EXPECT_TRUE(hosts[0]->Net->InRoom() && filler.Net->InRoom() && lister.Net->InRoom());
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ROOM_CAP = 4;
constexpr double EXPIRY = 1.0;  // the servers' --directory-expiry, seconds
// How long after a fault the fleet may still route by what it knew: one expiry, a heartbeat and
// a round of the reader.
constexpr double KNOWN_AFTER = EXPIRY + 0.6;

std::string Local(int port) { return "127.0.0.1:" + std::to_string(port); }

// A client that plays the matchmaker's part by hand: it enters through its entry addresses in
// turn (the next one when a connection fails or drops), joins the fullest listed room with space
// or creates one, and notes every server a redirect sends it to.
struct Seeker {
    Player* P = nullptr;
    std::vector<int> Entries;
    std::size_t Entry = 0;
    bool Active = false;   // looks for a room when in the lobby
    std::string Target;    // the address it connected to itself
    std::string Last;      // the server it was last with
    std::vector<std::pair<Clock::time_point, std::string>> SentTo;
    int SeenDisconnects = 0, ListsAtConnect = 0, Created = 0;
    std::size_t SeenFailures = 0;
    std::string SeatedIn;            // the room it is in, as of the last step
    std::string LostRoom;            // the room it was in when it last lost its connection
    Clock::time_point LostAt{};
    Clock::time_point RetryAt{};

    void Step() {
        auto st = P->Net->State();
        if (!SeatedIn.empty() && !Seated() && P->Disconnects > SeenDisconnects) {
            LostRoom = SeatedIn;
            LostAt = Clock::now();
        }
        SeatedIn = Room();
        // A refused join picks again from the list (the room refused as gone is out of it), after
        // a pause so that a room refused as full is not asked for at frame rate.
        if (P->Failures.size() > SeenFailures) {
            SeenFailures = P->Failures.size();
            RetryAt = Clock::now() + std::chrono::milliseconds(100);
        }
        if (st == ClientState::PeerCreated || st == ClientState::Uninitialized) {
            if (P->Disconnects > SeenDisconnects) {
                SeenDisconnects = P->Disconnects;
                ++Entry;
            }
            int port = Entries[Entry % Entries.size()];
            Target = Local(port);
            ListsAtConnect = P->Lists;
            P->Net->ConnectToAddress("127.0.0.1", static_cast<std::uint16_t>(port), "eu", "fleet");
            return;
        }
        std::string at = P->Net->ServerAddress();
        if (!at.empty() && at != Last && at != Target) SentTo.push_back({Clock::now(), at});
        if (!at.empty()) Last = at;
        if (!Active || st != ClientState::JoinedLobby || P->Lists == ListsAtConnect || Clock::now() < RetryAt) return;
        const RoomInfo* best = nullptr;
        for (auto& r : P->Net->RoomList())
            if (r.IsOpen && r.PlayerCount > 0 && r.PlayerCount < r.MaxPlayers && (!best || r.PlayerCount > best->PlayerCount))
                best = &r;
        if (best) {
            P->Net->JoinRoom(best->Name);
        } else {
            RoomOptions o;
            o.MaxPlayers = ROOM_CAP;
            P->Net->CreateRoom(P->Net->Nickname + "-" + std::to_string(++Created), o);
        }
    }
    bool Seated() const { return P->Net->InRoom(); }
    std::string Room() const { return Seated() ? P->Net->CurrentRoom()->Name : ""; }
};

struct FleetRun {
    RedisProcess Redis;
    std::vector<pid_t> Servers;
    std::vector<int> Ports;
    Crowd People;
    std::vector<std::unique_ptr<Seeker>> Seekers;
    std::vector<Seeker*> Watchers;  // one in the lobby of each server, never seeking
    std::set<std::string> Faults;  // what went wrong, found while stepping

    ~FleetRun() {
        for (pid_t& p : Servers) Reap(p);
    }
    void StartServers(int count) {
        Redis.Start();
        for (int i = 0; i < count; ++i) {
            int port = FreePort(SOCK_DGRAM);
            Ports.push_back(port);
            Servers.push_back(SpawnProcess({KRAVO_ROOMS_BIN, "--port", std::to_string(port), "--bind", "127.0.0.1",
                                            "--directory", Redis.Url(), "--public-address", Local(port),
                                            "--directory-expiry", std::to_string(static_cast<int>(EXPIRY * 1000))}));
        }
    }
    Seeker& Add(const std::string& name, std::vector<int> entries, bool active) {
        auto s = std::make_unique<Seeker>();
        s->P = &People.Add(name);
        s->Entries = std::move(entries);
        s->Active = active;
        Seekers.push_back(std::move(s));
        return *Seekers.back();
    }
    // Runs every client until done, checking `watch` at every step.
    bool Until(const std::function<bool()>& done, double seconds, const std::function<void()>& watch = {}) {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            for (auto& s : Seekers) s->Step();
            for (auto& p : People.Players) p->Step();
            if (watch) watch();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // Room name -> the clients in it, as the clients see themselves.
    std::map<std::string, int> Truth() const {
        std::map<std::string, int> truth;
        for (auto& s : Seekers)
            if (s->Seated()) ++truth[s->Room()];
        return truth;
    }
    // The clients still without a room, with where they are.
    std::string Unseated() const {
        std::string out;
        for (auto& s : Seekers)
            if (s->Active && !s->Seated())
                out += " " + s->P->Net->Nickname + " (" + ClientStateName(s->P->Net->State()) + " at " +
                       s->P->Net->ServerAddress() + ", " + std::to_string(s->P->Failures.size()) + " refusals, " +
                       std::to_string(s->P->Disconnects) + " disconnects, last refusal " +
                       (s->P->Failures.empty() ? std::string("-") : std::to_string(static_cast<int>(s->P->Failures.back().first))) +
                       ", lists " + std::to_string(s->P->Net->RoomList().size()) + " rooms)";
        return out;
    }
    bool AllSeated() const {
        for (auto& s : Seekers)
            if (s->Active && !s->Seated()) return false;
        return true;
    }
    // The watcher of a server lists exactly the rooms the clients are in, with their counts.
    bool ListsTruth(const Seeker& w) const {
        if (!w.P->Net->InLobby()) return false;
        auto truth = Truth();
        std::map<std::string, int> listed;
        for (auto& r : w.P->Net->RoomList()) listed[r.Name] = r.PlayerCount;
        return listed == truth;
    }
    // A listed room holding players that are not there (its server lost them and still lists them).
    // Only lists received after `listsAfter` (a watcher's list count) are judged. A client that
    // vanished from a room after `lossesAfter` (its own timeout, after the server served again)
    // is still counted there until that server's peer timeout: that is no ghost of the stall.
    void CheckNoGhosts(const std::vector<Seeker*>& watchers, const std::set<std::string>& rooms, const char* when,
                       const std::map<Seeker*, int>& listsAfter = {}, Clock::time_point lossesAfter = Clock::time_point::max()) {
        auto truth = Truth();
        for (auto& s : Seekers)
            if (!s->LostRoom.empty() && s->LostAt > lossesAfter && s->Room() != s->LostRoom) ++truth[s->LostRoom];
        for (Seeker* w : watchers) {
            if (auto it = listsAfter.find(w); it != listsAfter.end() && w->P->Lists <= it->second) continue;
            for (auto& r : w->P->Net->RoomList())
                if (rooms.count(r.Name) && r.PlayerCount > truth[r.Name])
                    Faults.insert(std::string(when) + ": " + w->P->Net->Nickname + " lists " + r.Name + " with " +
                                  std::to_string(r.PlayerCount) + " players, " + std::to_string(truth[r.Name]) +
                                  " there");
        }
    }
    // No client was sent by a redirect to `server` between the two times.
    void CheckNotSentTo(const std::string& server, Clock::time_point from, Clock::time_point to, const char* when) {
        for (auto& s : Seekers)
            for (auto& [t, at] : s->SentTo)
                if (at == server && t >= from && t <= to)
                    Faults.insert(std::string(when) + ": " + s->P->Net->Nickname + " was sent to " + server);
    }
    bool NoneOn(const std::string& server) const {
        for (auto& s : Seekers)
            if (s->Active && s->P->Net->ServerAddress() == server) return false;
        return true;
    }
    std::set<std::string> RoomsOn(const std::string& server) const {
        std::set<std::string> rooms;
        for (auto& s : Seekers)
            if (s->Seated() && s->P->Net->ServerAddress() == server) rooms.insert(s->Room());
        return rooms;
    }
    // One more client enters through `entry`, once every watcher there lists the truth, and must
    // land in the fullest room with space wherever it lives (or make one when none has space).
    void JoinInTurn(const std::string& name, int entryIndex) {
        Seeker& w = *Watchers[static_cast<std::size_t>(entryIndex)];
        ASSERT_TRUE(Until([&] { return ListsTruth(w); }, 10)) << name << ": the lists did not catch up";
        auto truth = Truth();
        int most = 0;
        for (auto& [room, n] : truth)
            if (n < ROOM_CAP) most = std::max(most, n);
        std::set<std::string> fullest;  // ties: any of them
        for (auto& [room, n] : truth)
            if (most > 0 && n == most) fullest.insert(room);
        Seeker& s = Add(name, {Ports[static_cast<std::size_t>(entryIndex)]}, true);
        ASSERT_TRUE(Until([&] { return s.Seated(); }, 10)) << name << " found no room";
        if (fullest.empty())
            EXPECT_EQ(truth.count(s.Room()), 0u) << name << " should have made a room";
        else
            EXPECT_EQ(fullest.count(s.Room()), 1u) << name << " joined " << s.Room() << ", not the fullest room with space";
    }
};

}  // namespace

// Redis and three servers; clients join and create throughout while Redis dies, one server is
// killed during the outage, Redis comes back, and another server stands still past the expiry.
TEST(RoomsFleet, SurvivesADeadServerAStalledServerAndARedisRestart) {
    FleetRun run;
    if (!run.Redis.Available()) GTEST_SKIP() << "redis-server is not installed (Debian package redis-server)";
    run.StartServers(3);
    const std::string s1 = Local(run.Ports[1]), s2 = Local(run.Ports[2]);
    for (int i = 0; i < 3; ++i) run.Watchers.push_back(&run.Add("watch" + std::to_string(i), {run.Ports[i]}, false));
    ASSERT_TRUE(run.Until([&] { return std::all_of(run.Watchers.begin(), run.Watchers.end(), [](Seeker* w) { return w->P->Net->InLobby(); }); }, 30))
        << "the servers did not start";

    // Rooms fill across the fleet as on one server: joiners through every server in turn.
    for (int i = 0; i < 9; ++i) run.JoinInTurn("first" + std::to_string(i), i % 3);
    if (HasFatalFailure()) return;
    std::vector<int> counts;
    for (auto& [room, n] : run.Truth()) counts.push_back(n);
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<int>{1, 4, 4}));

    // Redis dies; during the outage server 1 is killed, and clients keep coming through server 0
    // and server 2. Server 1's clients fail over to their next entry.
    for (auto& s : run.Seekers)
        if (s->Active) s->Entries = {run.Ports[(s->Entries[0] == run.Ports[1]) ? 2 : 0], run.Ports[0]};
    auto s1Rooms = run.RoomsOn(s1);
    ASSERT_FALSE(s1Rooms.empty());
    run.Redis.Kill();
    run.Until([] { return false; }, 0.3);  // the clients play on a moment with Redis gone
    Reap(run.Servers[1], SIGKILL);
    auto killed = Clock::now();
    for (int i = 0; i < 4; ++i) run.Add("outage" + std::to_string(i), {run.Ports[i % 2 ? 2 : 0]}, true);
    std::vector<Seeker*> live = {run.Watchers[0], run.Watchers[2]};
    EXPECT_TRUE(run.Until([&] { return run.AllSeated() && run.NoneOn(s1); }, 10,
                          [&] {
                              if (Clock::now() - killed > std::chrono::duration<double>(KNOWN_AFTER))
                                  run.CheckNoGhosts(live, s1Rooms, "server 1 dead");
                          }))
        << "not every client found a room within 10 s of the kill:" << run.Unseated();
    run.CheckNotSentTo(s1, killed + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(KNOWN_AFTER)),
                       Clock::now(), "server 1 dead");

    // Redis comes back empty: servers 0 and 2 list each other's rooms again.
    run.Redis.Start();
    auto back = Clock::now();
    EXPECT_TRUE(run.Until([&] { return run.AllSeated() && run.ListsTruth(*run.Watchers[0]) && run.ListsTruth(*run.Watchers[2]); }, 10,
                          [&] { run.CheckNoGhosts(live, s1Rooms, "Redis back"); }))
        << "the lists did not join up within 10 s of Redis coming back";
    std::printf("the fleet listed every room again %.1f s after Redis came back\n",
                std::chrono::duration<double>(Clock::now() - back).count());

    // Server 2 stands still past the expiry (its clients time out and move), then serves again:
    // it must not list its old rooms with the players it lost, nor be sent clients meanwhile.
    for (auto& s : run.Seekers)
        if (s->Active) s->Entries = {s->Entries[0], run.Ports[0]};
    auto s2Rooms = run.RoomsOn(s2);
    ASSERT_FALSE(s2Rooms.empty());
    kill(run.Servers[2], SIGSTOP);
    auto stopped = Clock::now();
    for (int i = 0; i < 3; ++i) run.Add("stall" + std::to_string(i), {run.Ports[0]}, true);
    std::vector<Seeker*> lens = {run.Watchers[0]};
    run.Until([] { return false; }, 3.5, [&] {
        if (Clock::now() - stopped > std::chrono::duration<double>(KNOWN_AFTER)) run.CheckNoGhosts(lens, s2Rooms, "server 2 stopped");
    });
    kill(run.Servers[2], SIGCONT);
    auto resumed = Clock::now();
    run.CheckNotSentTo(s2, stopped + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(KNOWN_AFTER)),
                       resumed, "server 2 stopped");
    lens.push_back(run.Watchers[2]);
    std::map<Seeker*, int> listsAfter = {{run.Watchers[2], run.Watchers[2]->P->Lists}};
    EXPECT_TRUE(run.Until([&] { return run.AllSeated() && Clock::now() - resumed > std::chrono::seconds(3); }, 10,
                          [&] { run.CheckNoGhosts(lens, s2Rooms, "server 2 resumed", listsAfter, resumed); }))
        << "not every client found a room within 10 s of the stall:" << run.Unseated();

    // And the fleet still fills rooms as one server would.
    for (int i = 0; i < 3; ++i) run.JoinInTurn("last" + std::to_string(i), i % 2 ? 2 : 0);
    for (auto& f : run.Faults) ADD_FAILURE() << f;
    EXPECT_TRUE(run.Faults.empty());
}
