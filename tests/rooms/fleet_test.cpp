// A fleet: a real Redis and three kravo-rooms processes started by the test. A client sees the
// rooms of all three, joins one held by another server by name and plays there; a join-or-create
// lands in the existing room wherever it is; a killed server's rooms leave the lists while the
// others play on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "rooms/rooms_fixture.h"

using namespace kravo;
using namespace kravo::test;

namespace {

// A port nothing holds now (TCP for Redis, UDP for the servers), below the kernel's ephemeral
// range (32768 and up) so that no outgoing connection can take it before the child binds it, and
// away from the 10000-19000 the embedded-service tests draw from.
int FreePort(int type) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int port = 20000 + static_cast<int>(rd() % 10000);
        int fd = socket(AF_INET, type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free) return port;
    }
    return 0;
}

pid_t Spawn(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        setenv("KRAVO_LOG", "warn", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

std::string Which(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin"}) {
        auto candidate = std::filesystem::path(dir) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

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
    fleet.Redis = Spawn({redis, "--port", std::to_string(fleet.RedisPort), "--bind", "127.0.0.1", "--save", "",
                         "--appendonly", "no", "--dir", fleet.Dir.string()});
    std::string url = "redis://127.0.0.1:" + std::to_string(fleet.RedisPort);
    for (int i = 0; i < 3; ++i) {
        int port = FreePort(SOCK_DGRAM);
        std::string address = "127.0.0.1:" + std::to_string(port);
        fleet.Ports.push_back(port);
        fleet.Servers.push_back(Spawn({KRAVO_ROOMS_BIN, "--port", std::to_string(port), "--bind", "127.0.0.1",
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
