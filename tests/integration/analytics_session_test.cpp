// A new player's session against a real backend that goes away for part of it: every analytics
// event the client logged reaches the operator's report, with the vocabulary's names and keys.
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/xtra_life_server.h"
#include "engagement/analytics_manager.h"
#include "engagement/analytics_uplink.h"
#include "platform/context.h"
#include "server/backend/service.h"
#include "tools/bot/tutorial_run.h"

namespace kravo {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::filesystem::path Fresh(const std::string& name) {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / ("kravo-" + name + "-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(AnalyticsSession, EventsLoggedWhileTheBackendWasDownStillReachTheReport) {
    const auto serverFolder = Fresh("session-backend"), clientFolder = Fresh("session-client");
    backend::BackendConfig config;
    config.DbPath = (serverFolder / "backend.db").string();
    config.Threads = 8;
    config.AdminKey = "session-operator-key";
    // The restart comes back on the same port: one below the kernel's ephemeral range, so no
    // outgoing connection can hold it while the backend is away.
    std::unique_ptr<backend::BackendService> service;
    std::string error;
    std::random_device rd;
    for (int attempt = 0; attempt < 20 && !service; ++attempt) {
        config.Port = 20000 + static_cast<int>(rd() % 6000);
        service = std::make_unique<backend::BackendService>(config);
        if (!service->Start(&error)) service.reset();
    }
    ASSERT_TRUE(service) << error;
    const std::string url = service->BaseUrl();

    std::map<std::string, int> logged;
    {
        bot::TutorialRun run({.Seed = 4, .DeviceFolder = clientFolder, .BackendUrl = url});
        auto* analytics = AnalyticsManager::Get();
        ASSERT_NE(analytics, nullptr);
        analytics->Logged.Subscribe([&](const AnalyticsEvent& e) { ++logged[e.Name]; });
        AnalyticsUplink* uplink = analytics->Uplink();
        ASSERT_NE(uplink, nullptr);
        auto frames = [&](const std::function<bool()>& until, int seconds) {
            const auto deadline = Clock::now() + std::chrono::seconds(seconds);
            while (!until() && Clock::now() < deadline) {
                run.Step();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return until();
        };
        // Up: the device logs in and the first batch is stored.
        ASSERT_TRUE(frames([&] { return uplink->Delivered() > 0; }, 90)) << "nothing delivered while up";

        // Down for the rest of the tutorial.
        service.reset();
        bool completed = false;
        for (int i = 0; i < 200000 && !completed; ++i) completed = !run.Step() && run.Result().Completed;
        ASSERT_TRUE(completed);
        EXPECT_GT(uplink->Waiting(), 0u) << "the tutorial's end waits for the backend";
        EXPECT_GT(logged["tutorialStep"], 0);

        // Back: what waited is sent.
        service = std::make_unique<backend::BackendService>(config);
        ASSERT_TRUE(service->Start(&error)) << error;
        auto& clock = dynamic_cast<ManualClock&>(run.Context().Clock());
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        while ((uplink->Waiting() > 0 || uplink->InFlight()) && Clock::now() < deadline) {
            clock.Advance(1.0 / 60);
            run.Context().Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(uplink->Waiting(), 0u);
        EXPECT_EQ(uplink->Refused(), 0u);
    }

    httplib::Client http(url);
    auto r = http.Get("/v1/admin/analytics", {{"X-Admin-Key", "session-operator-key"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    json report = json::parse(r->body);
    for (auto& [name, count] : logged) EXPECT_EQ(report["by_name"].value(name, 0), count) << name;
    EXPECT_EQ(report["by_name"].value("tutorialStep", 0), logged["tutorialStep"]);
    EXPECT_EQ(report["funnel"]["new_accounts"], 1);
    EXPECT_EQ(report["funnel"]["tutorial_done"], 1);

    service.reset();
    std::error_code ec;
    std::filesystem::remove_all(serverFolder, ec);
    std::filesystem::remove_all(clientFolder, ec);
}

}  // namespace
}  // namespace kravo
