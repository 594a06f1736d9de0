// The room directory on a real Redis: liveness by each server's own heartbeat, seen on the
// reader's clock (also while Redis is down), and strict parsing of what other servers wrote.
#include <gtest/gtest.h>
#include <hiredis.h>

#include <atomic>
#include <functional>

#include "rooms/fleet_fixture.h"
#include "server/rooms/room_directory.h"

using namespace kravo;
using namespace kravo::test;

namespace {

bool Await(const std::function<bool()>& done, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A command on a fresh connection, retried while the server starts; the reply's integer or the
// number of elements, -1 on failure.
long long Redis(int port, const std::vector<std::string>& args) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        redisContext* c = redisConnect("127.0.0.1", port);
        if (c && !c->err) {
            std::vector<const char*> argv;
            std::vector<std::size_t> lens;
            for (auto& a : args) {
                argv.push_back(a.data());
                lens.push_back(a.size());
            }
            auto* r = static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), lens.data()));
            long long out = -1;
            if (r) out = r->type == REDIS_REPLY_ARRAY ? static_cast<long long>(r->elements) : r->integer;
            if (r) freeReplyObject(r);
            redisFree(c);
            return out;
        }
        if (c) redisFree(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// A server's serving loop, as far as the directory sees it: it publishes every 20 ms while on.
struct Publisher {
    RoomDirectory Dir;
    std::atomic<bool> Beating{true}, Stop{false};
    std::thread Loop;
    Publisher(const std::string& url, const std::string& address) : Dir(url, address, 0.05, 600) {}
    void Start() {
        Dir.Start();
        Loop = std::thread([this] {
            while (!Stop) {
                if (Beating) {
                    DirectoryServer self;
                    self.Load = 3;
                    Dir.Publish(self);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Publisher() {
        Stop = true;
        if (Loop.joinable()) Loop.join();
        Dir.Stop();
    }
    // The other server at `address` as this one reads it: absent, present, and whether live.
    const DirectoryServer* Find(const std::string& address, std::shared_ptr<const DirectoryView>& view) const {
        view = Dir.View();
        for (auto& s : view->Others)
            if (s.Address == address) return &s;
        return nullptr;
    }
    bool Live(const std::string& address) const {
        std::shared_ptr<const DirectoryView> view;
        const DirectoryServer* s = Find(address, view);
        return s && view->Live(*s, std::chrono::steady_clock::now());
    }
    bool Listed(const std::string& address) const {
        std::shared_ptr<const DirectoryView> view;
        return Find(address, view) != nullptr;
    }
};

}  // namespace

TEST(RoomDirectory, NumbersAndEntriesAreReadStrictly) {
    struct NumberCase {
        const char* Text;
        bool Ok;
        std::uint64_t Value;
    } numbers[] = {
        {"0", true, 0},          {"17", true, 17},       {"-1000000", false, 0}, {"+5", false, 0},
        {"12abc", false, 0},     {"", false, 0},         {" 3", false, 0},       {"1e9", false, 0},
        {"999999999", true, MAX_DIRECTORY_LOAD},         {"99999999999999999999", true, MAX_DIRECTORY_LOAD},
    };
    for (auto& c : numbers) {
        std::uint64_t v = 12345;
        EXPECT_EQ(ParseDirectoryNumber(c.Text, MAX_DIRECTORY_LOAD, v), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }

    auto encode = [](const std::vector<wire::RoomEntry>& rooms) {
        wire::RoomList list{rooms};
        std::vector<std::uint8_t> bytes;
        wire::Writer w(bytes);
        list.Serialize(w);
        return std::string(bytes.begin(), bytes.end());
    };
    wire::RoomEntry overfull{"big", 500, 300, 0xFF, {}};
    wire::RoomEntry uncapped{"open", 7, 0, wire::FLAG_OPEN | wire::FLAG_VISIBLE, {}};
    std::vector<wire::RoomEntry> out;
    ASSERT_EQ(DecodeLobbyEntries(encode({overfull, uncapped}), 100, out), nullptr);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].MaxPlayers, 100);
    EXPECT_EQ(out[0].PlayerCount, 100);
    EXPECT_EQ(out[0].Flags, wire::FLAG_OPEN | wire::FLAG_VISIBLE);
    EXPECT_EQ(out[1].MaxPlayers, 100);
    EXPECT_EQ(out[1].PlayerCount, 7);

    std::string good = encode({uncapped});
    struct BadCase {
        const char* What;
        std::string Bytes;
    } bad[] = {
        {"truncated", good.substr(0, good.size() - 1)},
        {"trailing bytes", good + "x"},
        {"no name", encode({wire::RoomEntry{"", 1, 10, 3, {}}})},
        {"a count past the bytes", std::string("\xff\x00", 2)},
    };
    for (auto& c : bad) EXPECT_NE(DecodeLobbyEntries(c.Bytes, 100, out), nullptr) << c.What;
}

TEST(RoomDirectory, AServerLivesByItsOwnHeartbeatAsEachReaderSeesIt) {
    RedisProcess redis;
    if (!redis.Available()) GTEST_SKIP() << "redis-server is not installed (Debian package redis-server)";
    redis.Start();
    const int port = redis.Port;
    ASSERT_GE(Redis(port, {"PING"}), 0);

    // Entries no real server writes: a negative load, junk, an address that is none, and a well
    // formed entry whose beat never moves (a stalled or fake server) that Redis keeps for a minute.
    auto fake = [&](const std::string& address, std::vector<std::string> fields) {
        std::vector<std::string> hset = {"HSET", "kravo:server:" + address};
        hset.insert(hset.end(), fields.begin(), fields.end());
        ASSERT_GE(Redis(port, hset), 0);
        ASSERT_GE(Redis(port, {"SADD", "kravo:servers", address}), 0);
    };
    fake("127.0.0.1:2", {"load", "-1000000", "beat", "1"});
    fake("127.0.0.1:3", {"load", "12abc", "beat", "1"});
    fake("nowhere", {"load", "0", "beat", "1"});
    fake("127.0.0.1:4", {"load", "0", "beat", "9"});
    ASSERT_GE(Redis(port, {"EXPIRE", "kravo:server:127.0.0.1:4", "60"}), 0);

    Publisher a(redis.Url(), "127.0.0.1:10"), b(redis.Url(), "127.0.0.1:11");
    a.Start();
    b.Start();
    ASSERT_TRUE(Await([&] { return a.Live("127.0.0.1:11") && b.Live("127.0.0.1:10"); }));
    EXPECT_FALSE(a.Listed("127.0.0.1:2"));
    EXPECT_FALSE(a.Listed("127.0.0.1:3"));
    EXPECT_FALSE(a.Listed("nowhere"));
    // The frozen beat is dead once the expiry has passed on the reader's clock, while Redis holds it.
    EXPECT_TRUE(Await([&] { return a.Listed("127.0.0.1:4") && !a.Live("127.0.0.1:4"); }));
    EXPECT_TRUE(a.Live("127.0.0.1:11"));

    // b's serving loop stalls while its directory thread runs: b leaves a's view and its stale
    // snapshot leaves Redis.
    b.Beating = false;
    EXPECT_TRUE(Await([&] { return !a.Live("127.0.0.1:11"); }));
    EXPECT_TRUE(Await([&] { return Redis(port, {"EXISTS", "kravo:server:127.0.0.1:11"}) == 0; }));
    b.Beating = true;
    EXPECT_TRUE(Await([&] { return a.Live("127.0.0.1:11"); }));

    // Redis dies: nothing new can be read, and still b ages out of a's view.
    redis.Kill();
    EXPECT_TRUE(Await([&] { return !a.Dir.View()->Connected; }));
    EXPECT_TRUE(Await([&] { return !a.Live("127.0.0.1:11"); }));
    // Redis comes back empty: both servers write themselves again and see each other.
    redis.Start();
    EXPECT_TRUE(Await([&] { return a.Live("127.0.0.1:11") && b.Live("127.0.0.1:10"); }, 15));
}
