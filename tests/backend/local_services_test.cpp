// The machine's own services and the player's game: a running backend is joined only once it
// proved it knows the key in the player's data folder, so another local user holding the port
// receives no login.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scripted_server.h"
#include "server/backend/embedded.h"
#include "server_fixture.h"

namespace kravo::testing {
namespace {

int PortOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

class LocalServices : public ::testing::Test {
protected:
    std::filesystem::path Player = FreshFolder("player");
    std::filesystem::path Other = FreshFolder("other");
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(Player, ec);
        std::filesystem::remove_all(Other, ec);
    }
};

TEST_F(LocalServices, APortHeldByAnotherProcessIsNotJoined) {
    // Whoever took the port answers like a backend but cannot know the player's key.
    ScriptedServer squatter([](int fd, const ScriptedRequest& r, const std::atomic<bool>&) {
        if (r.Path == "/v1/health") return ScriptedServer::Reply(fd, 200, R"({"ok":true})");
        if (r.Path.rfind("/v1/local/proof", 0) == 0) return ScriptedServer::Reply(fd, 200, R"({"proof":"0000"})");
        return ScriptedServer::Reply(fd, 200, "{}");
    });
    auto joined = backend::StartEmbeddedBackend(Player, PortOf(squatter.Url()));
    EXPECT_FALSE(joined.Service);
    EXPECT_TRUE(joined.Url.empty());
    EXPECT_NE(joined.Error.find("not this player's service"), std::string::npos) << joined.Error;
    EXPECT_EQ(squatter.Count("POST"), 0);  // no login went there
}

TEST_F(LocalServices, ThePlayersOwnServiceIsJoinedAnotherPlayersIsNot) {
    auto own = backend::StartEmbeddedBackend(Player, 0);
    ASSERT_TRUE(own.Service) << own.Error;
    int port = PortOf(own.Url);
    auto second = backend::StartEmbeddedBackend(Player, port);  // a second window of the same player
    EXPECT_FALSE(second.Service);
    EXPECT_EQ(second.Url, own.Url);
    auto stranger = backend::StartEmbeddedBackend(Other, port);
    EXPECT_TRUE(stranger.Url.empty());
    EXPECT_NE(stranger.Error.find("not this player's service"), std::string::npos) << stranger.Error;
    // The proof answers only a nonce it can sign, never the key itself.
    httplib::Client c(own.Url);
    auto bad = c.Get("/v1/local/proof?nonce=x");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    auto key = backend::LocalServiceKey(Player);
    auto good = c.Get("/v1/local/proof?nonce=0123456789abcdef");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->body.find(key), std::string::npos);
    own.Service->Stop();
}

TEST_F(LocalServices, TheKeyIsTheOwnersAloneAndAnOpenOneIsRefused) {
    auto key = backend::LocalServiceKey(Player);
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(backend::LocalServiceKey(Player), key);  // made once, then read
    struct stat st {};
    ASSERT_EQ(::stat((Player / "services.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(backend::LocalServiceKey(Other), key);
    // A key others can read may be known to them: not used.
    ::chmod((Player / "services.key").c_str(), 0644);
    std::string error;
    EXPECT_TRUE(backend::LocalServiceKey(Player, &error).empty());
    EXPECT_NE(error.find("0600"), std::string::npos) << error;
    EXPECT_TRUE(backend::StartEmbeddedBackend(Player, 0).Url.empty());
}

}  // namespace
}  // namespace kravo::testing
