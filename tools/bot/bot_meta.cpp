/*
 * Sets up on a headless client the objects that carry gems from a life to the backend, then reads
 * the totals back from the profile, the account and the ledger. The constructor spawns the
 * catalogues and the backend before the profile, and its DataLoaded callback sets the flag that
 * Ready, Settle and Report rely on. Settle comes before Report, so that requests still on their
 * way can reach the ledger first.
 */
#include "tools/bot/bot_meta.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/back_end_setup.h"
#include "backend/xtra_life_server.h"
#include "engagement/ads_mobile.h"
#include "match/game.h"
#include "online/game_profile_links.h"
#include "platform/context.h"
#include "platform/house_ads.h"
#include "profile/player_data.h"
#include "results/result_screen.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"

namespace kravo::bot {

namespace {
// The bot connects its matchmaker itself, when its turn comes; the profile's start does not.
class BotProfileLinks final : public GameProfileLinks {
public:
    void ConnectToMaster(const std::optional<std::string>&) override {}
};
}  // namespace

BotMeta::BotMeta(ClientContext& ctx, std::string url) : mCtx(&ctx), mUrl(std::move(url)) {
    Scene& scene = ctx.GetScene();
    scene.Spawn<ItemsManager>();
    scene.Spawn<CardsManager>();
    ctx.Own<ProfileLinks>(std::make_unique<BotProfileLinks>());
    mServer = SpawnBackEnd(ctx, mUrl).Server;
    // The callback captures this, so the BotMeta must stay at one address for as long as the
    // server can raise DataLoaded.
    mServer->DataLoaded.Subscribe([this](const std::string&, const std::string&, int, const CardCounts&, int) {
        mLoaded = true;
    });
    scene.Spawn<PlayerData>();
    HouseAds::Settings ads;
    ads.FillRate = 0;
    HouseAds::Install(ctx, ads);
    scene.Spawn<AdsMobile>();
    scene.Spawn<ResultScreen>()->LoadData();
}

bool BotMeta::Ready() const { return mLoaded && mServer->Connection() && mServer->Connection()->Pending() == 0; }

void BotMeta::Settle(const std::function<void()>& step, double timeoutSeconds) {
    {
        // The scope closes before the loop, so step() runs under the context its caller has set.
        ContextScope scope(*mCtx);
        if (Game* g = Game::Get(); g && g->MyPlayer) g->AcceptQuit();
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < end) {
        // Stepping comes before the test, so the quit gets one step to queue its requests before
        // Ready can end the wait. A timeout returns silently.
        step();
        if (Ready()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

GemsReport BotMeta::Report() const {
    GemsReport r;
    ContextScope scope(*mCtx);
    if (auto* p = PlayerData::Get()) r.Game = p->Gems;
    if (auto* s = ResultScreen::Get()) r.Lives = s->DeathCount();
    const auto& gamer = mServer->CurrentGamer();
    r.LoggedIn = mLoaded && gamer.has_value();
    // Without a login Account and Ledger keep -1, which tells "not read" from a real 0.
    if (!r.LoggedIn) return r;
    httplib::Client c(mUrl);
    c.set_read_timeout(10);
    httplib::Headers auth = {{"X-Gamer-Id", gamer->GamerId}, {"X-Gamer-Secret", gamer->GamerSecret}};
    if (auto b = c.Get("/v1/gamer/balance", auth); b && b->status == 200) {
        auto j = nlohmann::json::parse(b->body, nullptr, false);
        if (j.is_object()) r.Account = j["balance"].value("Gems", 0LL);
    }
    if (auto l = c.Get("/v1/gamer/ledger?limit=10000", auth); l && l->status == 200) {
        auto j = nlohmann::json::parse(l->body, nullptr, false);
        if (j.is_object()) {
            // Starts at 0 once the rows are readable: deltas of 10 and -3 give 7, no rows give 0.
            r.Ledger = 0;
            for (auto& row : j["ledger"])
                if (row.value("key", "") == "Gems") r.Ledger += row.value("delta", 0LL);
        }
    }
    return r;
}

}  // namespace kravo::bot
