// The backend client wired to the real profile, card catalogue and account panel, as the game runs
// them, against a real backend on loopback.
#include <gtest/gtest.h>

#include "backend/back_end_setup.h"
#include "client_fixture.h"
#include "profile/account.h"
#include "profile/player_data.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"

namespace kravo::testing {
namespace {

// One game client on a device folder, created in the game's order.
struct GameClient {
    GameClient(const std::string& url, const std::filesystem::path& folder) : Ctx(std::make_shared<SystemClock>(), folder) {
        ContextScope scope(Ctx);
        auto& scene = Ctx.GetScene();
        Items = std::make_unique<ItemsManager>();
        Cards = scene.Spawn<CardsManager>();
        auto objects = SpawnBackEnd(Ctx, url);
        Backend = objects.Server;
        Google = objects.Google;
        Facebook = objects.Social;
        Profile = scene.Spawn<PlayerData>(std::string("x"), std::string("Ann"));
        Panel = scene.Spawn<Account>();
        Backend->DataLoaded.Subscribe([this](auto&&...) { Loads++; });
    }
    template <class P>
    bool StepUntil(P pred, double seconds = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Ctx.Step();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool Settle() {
        return StepUntil([&] { return Backend->Connection() && Backend->Connection()->Pending() == 0; });
    }

    ClientContext Ctx;
    std::unique_ptr<ItemsManager> Items;
    CardsManager* Cards = nullptr;
    XtraLifeServer* Backend = nullptr;
    PlayerData* Profile = nullptr;
    Account* Panel = nullptr;
    GooglePlayServices* Google = nullptr;
    Login* Facebook = nullptr;
    int Loads = 0;
};

class GameFlow : public ::testing::Test {
protected:
    ServerFixture Server;
    std::filesystem::path Device = FreshFolder("game-device");
    LogCapture Log;
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(Device, ec);
    }
};

TEST_F(GameFlow, ProfileFollowsTheAccountThroughStartsSignInAndLogOut) {
    std::string firstId;
    std::string cardId;
    {
        GameClient g(Server.Url(), Device);
        ContextScope scope(g.Ctx);
        ASSERT_TRUE(g.StepUntil([&] { return g.Loads == 1; }));  // the profile's start connected
        firstId = g.Backend->GamerId;
        EXPECT_EQ(g.Panel->GamerId.Value, firstId);
        ASSERT_FALSE(g.Cards->Cards.empty());
        cardId = g.Cards->Cards.front().Id;
        g.Google->Client().Dialog.Cancel.Click();  // the games-service prompt after login: not now
        // Two copies of the first card, paid for as the card shop does it.
        const auto price = g.Cards->CardPrices[static_cast<int>(g.Cards->Cards.front().Rarity)];
        g.Backend->AddGems(40 + 2 * price);
        g.Backend->AddGems(-2 * price);
        g.Backend->AddCards(cardId, 2);
        ASSERT_TRUE(g.Settle());
    }
    GameClient g(Server.Url(), Device);
    ContextScope scope(g.Ctx);
    ASSERT_TRUE(g.StepUntil([&] { return g.Loads == 1; }));
    EXPECT_EQ(g.Backend->GamerId, firstId);
    EXPECT_EQ(g.Profile->Gems, 40);
    EXPECT_EQ(g.Profile->Cards[cardId], 2);
    g.Google->Client().Dialog.Cancel.Click();

    // The panel's social button: the dialog, then the account is linked under the network name.
    ASSERT_TRUE(g.Panel->FacebookLogin.Click());
    auto& dialog = g.Facebook->Client().Dialog;
    ASSERT_TRUE(dialog.Panel.Shown);
    dialog.Account.Set("carla");
    dialog.Password.Set("pass-carla");
    ASSERT_TRUE(dialog.Ok.Click());
    ASSERT_TRUE(g.StepUntil([&] { return g.Loads == 2; }));
    EXPECT_FALSE(g.Backend->IsGuest());
    EXPECT_EQ(g.Backend->GamerId, firstId);
    EXPECT_EQ(g.Profile->Gems, 40);
    EXPECT_FALSE(g.Panel->FacebookLogin.Visible);
    EXPECT_TRUE(g.Panel->LogoutButton.Visible);
    EXPECT_FALSE(g.Profile->BlockCanvas.Shown);

    // The panel's log-out: a fresh guest with a wiped profile.
    ASSERT_TRUE(g.Panel->LogoutButton.Click());
    ASSERT_TRUE(g.StepUntil([&] { return g.Loads == 3; }));
    EXPECT_NE(g.Backend->GamerId, firstId);
    EXPECT_TRUE(g.Backend->IsGuest());
    EXPECT_EQ(g.Profile->Gems, 0);
    EXPECT_TRUE(g.Profile->Cards.empty());
}

}  // namespace
}  // namespace kravo::testing
