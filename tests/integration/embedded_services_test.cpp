/*
 * Checks which instance of the embedded services runs the room server and the backend, and which
 * address the others are given. Each test takes a fresh folder and random ports from TestConfig.
 * The first test starts two instances from the same config, so the second has to rely on the first
 * while that one is still running.
 */
#include "server/embedded/embedded_services.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <random>

using namespace kravo;

namespace {
EmbeddedServicesConfig TestConfig(const char* folder) {
    auto dir = std::filesystem::temp_directory_path() / folder;
    // The folder name is fixed per test, so a backend.db left by an earlier run would otherwise
    // satisfy the exists check.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    EmbeddedServicesConfig c;
    c.DataFolder = dir;
    // Ports away from the defaults so a running game on this machine does not interfere, and below
    // the kernel's ephemeral range (32768 and up) so no outgoing connection holds them.
    std::random_device rd;
    c.RoomsPort = static_cast<std::uint16_t>(10000 + rd() % 9000);
    c.BackendPort = 10000 + static_cast<int>(rd() % 9000);
    return c;
}

// Returns -1 when no response arrives, which keeps a stopped server distinct from one answering
// with an error status.
int Get(const std::string& baseUrl, const std::string& path) {
    httplib::Client cli(baseUrl);
    auto res = cli.Get(path);
    return res ? res->status : -1;
}
}  // namespace

TEST(EmbeddedServices, FirstInstanceRunsBothAndASecondOneUsesThem) {
    auto config = TestConfig("kravo-embedded-test");
    EmbeddedServices first;
    first.Start(config);
    ASSERT_TRUE(first.RunsRooms());
    ASSERT_TRUE(first.RunsBackend());
    EXPECT_EQ(first.RoomsPort(), config.RoomsPort);
    EXPECT_EQ(Get(first.BackendUrl(), "/v1/health"), 200);
    EXPECT_TRUE(std::filesystem::exists(config.DataFolder / "backend.db"));

    EmbeddedServices second;
    second.Start(config);
    EXPECT_FALSE(second.RunsRooms());
    EXPECT_FALSE(second.RunsBackend());
    EXPECT_EQ(second.BackendUrl(), first.BackendUrl());

    first.Stop();
    EXPECT_EQ(Get(first.BackendUrl(), "/v1/health"), -1);
}

TEST(EmbeddedServices, AConfiguredBackendIsUsedAndNotEmbedded) {
    auto config = TestConfig("kravo-embedded-external");
    // The test sends nothing to this address; it only expects to read it back unchanged.
    config.BackendUrl = "http://127.0.0.1:1";
    config.ExternalRooms = true;
    EmbeddedServices s;
    s.Start(config);
    EXPECT_FALSE(s.RunsRooms());
    EXPECT_FALSE(s.RunsBackend());
    EXPECT_EQ(s.BackendUrl(), "http://127.0.0.1:1");
}
