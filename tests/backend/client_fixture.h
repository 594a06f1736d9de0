#pragma once
// A game client with the cloud backend client, against a ServerFixture, plus a log capture.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "backend/backend_profile.h"
#include "backend/cloud.h"
#include "backend/social.h"
#include "backend/xtra_life_server.h"
#include "platform/context.h"
#include "server_fixture.h"

namespace kravo::testing {

// Every log line written while it lives.
class LogCapture {
public:
    LogCapture() {
        mPrevious = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(mStream);
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_level(spdlog::level::info);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(mPrevious); }
    std::string Text() {
        spdlog::default_logger()->flush();
        return mStream.str();
    }
    int Count(const std::string& part) {
        auto t = Text();
        int n = 0;
        for (auto p = t.find(part); p != std::string::npos; p = t.find(part, p + 1)) ++n;
        return n;
    }
    bool Has(const std::string& part) { return Text().find(part) != std::string::npos; }

private:
    std::ostringstream mStream;
    std::shared_ptr<spdlog::logger> mPrevious;
};

// The profile side as the backend sees it.
class FakeProfile : public BackEndProfile {
public:
    std::string Skins;
    int LocalGems = 0;
    std::vector<std::string> Cards;
    int Cleared = 0;
    bool BlockShown = false;
    std::string OwnedSkins() const override { return Skins; }
    int Gems() const override { return LocalGems; }
    void ClearData() override {
        ++Cleared;
        Skins.clear();
        LocalGems = 0;
    }
    void ShowBlockCanvas() override { BlockShown = true; }
    void HideBlockCanvas() override { BlockShown = false; }
    std::vector<std::string> CardIds() const override { return Cards; }
    void FollowServerBalance(const std::string& key, int value) override {
        if (key == "Gems") LocalGems = value;
    }
};

struct Loaded {
    int Count = 0;
    std::string FirstName, Skins;
    int Currency = 0, Slots = 0;
    CardCounts Cards;
};

// One device: a client context on a folder, the host, sign-in objects and the backend client.
class TestClient {
public:
    TestClient(const std::string& url, const std::filesystem::path& folder,
               std::shared_ptr<ClockSource> clock = std::make_shared<SystemClock>())
        : Ctx(clock, folder) {
        ContextScope scope(Ctx);
        Ctx.Register<BackEndProfile>(&Profile);
        Host = Ctx.GetScene().Spawn<CloudHost>(url);
        Google = Ctx.GetScene().Spawn<GooglePlayServices>();
        Facebook = Ctx.GetScene().Spawn<Login>();
        Server = Ctx.GetScene().Spawn<XtraLifeServer>();
        Server->DataLoaded.Subscribe([this](const std::string& name, const std::string& skins, int currency,
                                            const CardCounts& cards, int slots) {
            Data.Count++;
            Data.FirstName = name;
            Data.Skins = skins;
            Data.Currency = currency;
            Data.Cards = cards;
            Data.Slots = slots;
        });
        Server->LoginDone.Subscribe([this] { LoginDone++; });
        Ctx.Step();  // start steps
    }

    // Steps frames until pred holds or the time is up.
    template <class P>
    bool StepUntil(P pred, double seconds = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Ctx.Step();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    }
    // Steps until nothing is in flight.
    bool Settle(double seconds = 10) {
        return StepUntil([&] { return Server->Connection() && Server->Connection()->Pending() == 0; }, seconds);
    }
    bool Connect() {
        ContextScope scope(Ctx);
        int before = Data.Count;
        Server->ConnectToBackEnd();
        return StepUntil([&] { return Data.Count > before; }) && Settle();
    }

    FakeProfile Profile;
    ClientContext Ctx;
    CloudHost* Host = nullptr;
    GooglePlayServices* Google = nullptr;
    Login* Facebook = nullptr;
    XtraLifeServer* Server = nullptr;
    Loaded Data;
    int LoginDone = 0;
};

}  // namespace kravo::testing
