/*
 * Runs one game device inside the test process, against a backend at a given URL, with a fake
 * profile in place of the player's real one. The constructor builds the context on a folder,
 * registers the profile, spawns the backend objects and records what they announce. From then on
 * the test drives the frames itself through StepUntil, on which Settle and Connect are built. A
 * test that calls Server directly needs a ContextScope of its own. Clients made one after another
 * on the same folder behave like restarts on one device.
 */
#pragma once
// A game client with the cloud backend client, against a ServerFixture, plus a log capture.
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
#include "log_capture.h"
#include "server_fixture.h"

namespace kravo::testing {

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
    // Empties the skins and gems but leaves Cards and ServerSkins, and counts the calls so that a
    // test can tell a wipe from an empty start.
    void ClearData() override {
        ++Cleared;
        Skins.clear();
        LocalGems = 0;
    }
    void ShowBlockCanvas() override { BlockShown = true; }
    void HideBlockCanvas() override { BlockShown = false; }
    std::vector<std::string> CardIds() const override { return Cards; }
    void FollowServerBalance(const std::string& key, int value) override {
        // Balances under other keys are ignored.
        if (key == "Gems") LocalGems = value;
    }
    // Kept apart from Skins, so a list sent by the server does not change what OwnedSkins reports.
    std::string ServerSkins;
    void FollowServerSkins(const std::string& skins) override { ServerSkins = skins; }
};

// The arguments of the latest DataLoaded, with Count telling how many have come.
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
        // Subscribed before the first step, so that nothing announced during the start steps is
        // missed.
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
        // The deadline is in real time, so it also runs out when the game clock is a manual one
        // that stands still.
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
        // A missing connection counts as not settled.
        return StepUntil([&] { return Server->Connection() && Server->Connection()->Pending() == 0; }, seconds);
    }
    bool Connect() {
        ContextScope scope(Ctx);
        // Taken before the call, so that a reconnect waits for a new load and is not satisfied by
        // an earlier one.
        int before = Data.Count;
        Server->ConnectToBackEnd();
        return StepUntil([&] { return Data.Count > before; }) && Settle();
    }

    // Declared before Ctx and so destroyed after it: the context holds a pointer to this profile.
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
