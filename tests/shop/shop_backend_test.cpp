// Purchases of the shop, the card screen and the chests against a real backend on loopback: the
// server prices and draws, the client follows, and both agree afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "backend/back_end_setup.h"
#include "backend/server_fixture.h"
#include "backend/xtra_life_server.h"
#include "profile/player_data.h"
#include "server/backend/batches/card_shop.h"
#include "shop/cards_manager.h"
#include "shop/cards_slots.h"
#include "shop/chest_opener.h"
#include "shop/items_manager.h"
#include "shop/owned_skins.h"
#include "shop/shop.h"

namespace kravo::testing {
namespace {

using nlohmann::json;

// Gives -1 for a key the account has no balance for, which keeps a card that was not found apart
// from one found and now held at 0. The result is filled by the callback, so this relies on Read
// running it before it returns.
std::int64_t ServerBalance(ServerFixture& s, const std::string& gamer, const std::string& key) {
    std::int64_t v = -1;
    s.Service().GetStorage().Read([&](backend::StorageTx& tx) {
        auto b = tx.Balances(gamer);
        v = b.count(key) ? b[key] : -1;
    });
    return v;
}

// Writes straight to the server's storage; a running client is not told and its profile has to be
// changed separately. The ASSERT leaves just the lambda, so after a failed grant the test records
// the failure and goes on.
void Grant(ServerFixture& s, const std::string& gamer, const std::string& key, std::int64_t delta) {
    s.Service().GetStorage().Write([&](backend::StorageTx& tx) { ASSERT_TRUE(tx.AddBalance(gamer, key, delta, "test grant", "")); });
}

// --- the batches over HTTP -------------------------------------------------------------------

class CardShopBatches : public ::testing::Test {
protected:
    // With a key, a second call with the same key is a retry and gets the first answer again.
    // Without one each call is a purchase of its own, which the tests for refused repeats depend
    // on.
    Reply Batch(const std::string& name, const json& params, const std::string& key = "") {
        return Server.Call("POST", "/v1/gamer/batch/" + name, json{{"params", params}}.dump(),
                           key.empty() ? Gamer.Auth() : Gamer.Auth(key));
    }
    std::int64_t Balance(const std::string& key) { return ServerBalance(Server, Gamer.Id, key); }
    // Counts ledger rows for one key, adding 1 for each match. It reads at most 1000 rows, so a
    // test that makes more changes than that would be counted short.
    int LedgerRows(const std::string& key) {
        auto r = Server.Call("GET", "/v1/gamer/ledger?limit=1000", "", Gamer.Auth());
        int n = 0;
        for (auto& row : r.Body["ledger"]) n += row["key"] == key;
        return n;
    }

    // Server has to be declared before Gamer: members are initialised in this order, and NewGamer
    // needs a running server.
    ServerFixture Server;
    TestGamer Gamer = NewGamer(Server);
    // Expected prices are read from the rules and not written into the tests, so most checks
    // survive a change of the catalogue's prices.
    const backend::CardShopRules& Rules = backend::CardShopRules::Current();
};

TEST_F(CardShopBatches, RetriedPurchasesWithOneKeyAreChargedOnce) {
    Grant(Server, Gamer.Id, "Gems", 5000);
    // A legendary card: the epic chest bought below cannot draw it.
    auto legendary = std::find_if(Rules.Cards.begin(), Rules.Cards.end(),
                                  [](const auto& c) { return c.Rarity == CardRarity::Legendary; });
    ASSERT_NE(legendary, Rules.Cards.end());
    const std::string card = legendary->Id;
    // A card must have been found before it can be bought, so one copy is granted first.
    Grant(Server, Gamer.Id, card, 1);
    const int cardPrice = Rules.CardPrices[static_cast<int>(CardRarity::Legendary)];
    const int chestPrice = Rules.ChestPrices[static_cast<int>(CardRarity::Epic)];
    struct Case {
        const char* Name;
        json Params;
        int Price;
    };
    // The cases run in this order on one account and share its gems, so each starts from the
    // balance the one before left. The 500 sent with the skin must be the price the server has for
    // it.
    const Case cases[] = {{"BuyCard", {{"cardId", card}}, cardPrice},
                          {"BuySlot", {{"slot", 1}}, Rules.SlotPrices[0]},
                          {"OpenChest", {{"rarity", "Epic"}, {"payment", "Gems"}}, chestPrice},
                          {"BuyItem", {{"itemId", "Lord_Golden_Body"}, {"price", 500}}, 500}};
    std::int64_t gems = Balance("Gems");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The key is built from the batch's name, so the two calls of one case share it while
        // different cases do not collide.
        auto first = Batch(c.Name, c.Params, std::string("key-") + c.Name);
        ASSERT_EQ(first.Status, 200) << first.Body.dump();
        ASSERT_TRUE(first.Body.value("done", false)) << first.Body.dump();
        auto again = Batch(c.Name, c.Params, std::string("key-") + c.Name);
        EXPECT_EQ(again.Body, first.Body);  // the same answer, the same cards
        // Taken off once although the batch was sent twice. After each case the stored balance and
        // the gems in the answer must both equal this running value.
        gems -= c.Price;
        EXPECT_EQ(Balance("Gems"), gems);
        EXPECT_EQ(first.Body.value("gems", -1), gems);
    }
    // One copy granted and one bought. A retry that was charged or booked again would make it 3.
    EXPECT_EQ(Balance(card), 2);
    EXPECT_EQ(Balance("additionalSlots"), 1);
    // Every change is one ledger row: the grant and four purchases for gems.
    EXPECT_EQ(LedgerRows("Gems"), 5);
    EXPECT_EQ(LedgerRows("additionalSlots"), 1);
}

TEST_F(CardShopBatches, AChestNotPaidForIsRefusedAndChangesNothing) {
    // 59 gems have to stay below the Rare chest's price in the rules for the first case to be
    // refused for lack of gems.
    Grant(Server, Gamer.Id, "Gems", 59);
    struct Case {
        json Params;
        const char* Reason;
    };
    const Case cases[] = {{{{"rarity", "Rare"}, {"payment", "Gems"}}, "NotEnoughGems"},
                          {{{"rarity", "Common"}, {"payment", "Gems"}}, "NotForSale"},
                          {{{"rarity", "Rare"}, {"payment", "Videos"}}, "NotForVideos"},
                          {{{"rarity", "Legendary"}, {"payment", "FreeChest"}}, "NotTheFreeChest"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reason);
        auto r = Batch("OpenChest", c.Params);
        // A refusal by the shop's rules is a normal answer with status 200, done false and a
        // reason. Status 400 is kept for requests that make no sense, such as the unknown rarity
        // further down.
        ASSERT_EQ(r.Status, 200) << r.Body.dump();
        // The fallback is true, so an answer without the done field fails the check instead of
        // passing as a refusal.
        EXPECT_FALSE(r.Body.value("done", true));
        EXPECT_EQ(r.Body.value("reason", ""), c.Reason);
    }
    auto bad = Batch("OpenChest", {{"rarity", "Mythic"}, {"payment", "Gems"}});
    EXPECT_EQ(bad.Status, 400);
    EXPECT_EQ(Balance("Gems"), 59);
    // Expects -1 and not 0: a refused chest must not even leave an empty balance row behind.
    for (auto& card : Rules.Cards) EXPECT_EQ(Balance(card.Id), -1) << card.Id;
}

TEST_F(CardShopBatches, FreeChestOnceVideoChestsWithinTheirBudgetSlotsInOrder) {
    auto free1 = Batch("OpenChest", {{"rarity", CardRarityName(Rules.FreeChestRarity)}, {"payment", "FreeChest"}});
    ASSERT_TRUE(free1.Body.value("done", false)) << free1.Body.dump();
    // Sent without a key, so it counts as a second request and not as a retry that would repeat
    // the first answer.
    auto free2 = Batch("OpenChest", {{"rarity", CardRarityName(Rules.FreeChestRarity)}, {"payment", "FreeChest"}});
    EXPECT_EQ(free2.Body.value("reason", ""), "FreeChestTaken");
    // Each granted pack is on the account; packs of one chest hold different cards.
    std::set<std::string> ids;
    for (auto& p : free1.Body["packs"]) {
        ids.insert(p["id"].get<std::string>());
        // The account was new, so what the chest gave is all it has, and the stored balance must
        // match the total the answer reports for that card.
        EXPECT_EQ(Balance(p["id"]), free1.Body["cards"][p["id"].get<std::string>()].get<int>());
    }
    EXPECT_EQ(ids.size(), free1.Body["packs"].size());

    // Uses up the day's budget exactly. The request after the loop is the first one beyond it and
    // must be refused.
    for (int i = 0; i < Rules.VideoChestsPerDay; ++i)
        EXPECT_TRUE(Batch("OpenChest", {{"rarity", "Common"}, {"payment", "Videos"}}).Body.value("done", false));
    EXPECT_EQ(Batch("OpenChest", {{"rarity", "Common"}, {"payment", "Videos"}}).Body.value("reason", ""),
              "VideoChestsSpent");
    // The markers are the server's: the game cannot write them into the profile.
    auto edit = Server.Call("POST", "/v1/gamer/profile", json{{"chests", json::object()}}.dump(), Gamer.Auth());
    EXPECT_EQ(edit.Status, 400);

    Grant(Server, Gamer.Id, "Gems", 1000);
    // Slots are sold in order, so slot 2 is refused while slot 1 is not owned. Slot 3 fails later
    // for a different reason: the rules do not sell it.
    EXPECT_EQ(Batch("BuySlot", {{"slot", 2}}).Body.value("reason", ""), "WrongSlot");
    EXPECT_TRUE(Batch("BuySlot", {{"slot", 1}}).Body.value("done", false));
    EXPECT_EQ(Batch("BuySlot", {{"slot", 1}}).Body.value("reason", ""), "AlreadyOwned");
    EXPECT_TRUE(Batch("BuySlot", {{"slot", 2}}).Body.value("done", false));
    EXPECT_EQ(Batch("BuySlot", {{"slot", 3}}).Body.value("reason", ""), "NoSuchSlot");
    // Two slots were paid for. The three refused tries among them must have cost nothing.
    EXPECT_EQ(Balance("Gems"), 1000 - Rules.SlotPrices[0] - Rules.SlotPrices[1]);
    // A card is sold only once found; an unknown id is a bad request.
    std::string unfound;
    // Below 0 means without a balance row, so a card held at 0 would not qualify. The loop keeps
    // the last such card; the assertion after it stops the test if the chests happened to give
    // every card.
    for (auto& c : Rules.Cards)
        if (Balance(c.Id) < 0) unfound = c.Id;
    ASSERT_FALSE(unfound.empty());
    EXPECT_EQ(Batch("BuyCard", {{"cardId", unfound}}).Body.value("reason", ""), "NotFound");
    EXPECT_EQ(Batch("BuyCard", {{"cardId", "NoSuchCard"}}).Status, 400);
}

// --- the game's screens against the server ---------------------------------------------------

struct GameClient {
    GameClient(const std::string& url, const std::filesystem::path& folder)
        : Ctx(std::make_shared<SystemClock>(), folder) {
        // The scope makes Ctx current while the scene is built and ends with the constructor, so a
        // test opens a scope of its own before it uses the client. The catalogues are spawned
        // before the backend and the profile, and the screens come last.
        ContextScope scope(Ctx);
        auto& scene = Ctx.GetScene();
        Items = scene.Spawn<ItemsManager>();
        Cards = scene.Spawn<CardsManager>();
        Backend = SpawnBackEnd(Ctx, url).Server;
        Profile = scene.Spawn<PlayerData>(std::string("x"), std::string("Ann"));
        TheShop = scene.Spawn<Shop>();
        Slots = scene.Spawn<CardsSlots>();
        // Zero timings let the packs come out and turn without a wait, so a test just steps until
        // the close button shows.
        Opener = scene.Spawn<ChestOpener>(0.0f, 0.0f);
        // The callback keeps this, so a GameClient must stay where it was built and not be copied
        // or moved. The tests wait for Loads to become 1 before they touch anything.
        Backend->DataLoaded.Subscribe([this](auto&&...) { Loads++; });
    }
    template <class P>
    bool StepUntil(P pred, double seconds = 20) {
        // Uses the real clock because the server answers in real time over loopback. The predicate
        // is tested after each step, and the short sleep leaves the processor to the server's
        // threads. A timeout returns false, so callers have to check the result.
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Ctx.Step();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool Settle() {
        // Settled means connected, no request waiting for its answer, and the blocking canvas
        // gone. Without a connection it keeps waiting until the time runs out.
        return StepUntil([&] {
            return Backend->Connection() && Backend->Connection()->Pending() == 0 && !Profile->BlockCanvas.Shown;
        });
    }

    // Declared first and so destroyed last of the members. The pointers below lead into its scene
    // and are not to be used once it is gone.
    ClientContext Ctx;
    ItemsManager* Items = nullptr;
    CardsManager* Cards = nullptr;
    XtraLifeServer* Backend = nullptr;
    PlayerData* Profile = nullptr;
    Shop* TheShop = nullptr;
    CardsSlots* Slots = nullptr;
    ChestOpener* Opener = nullptr;
    int Loads = 0;
};

TEST(ShopRoundTrip, SkinCardSlotAndChestAgreeWithTheServer) {
    ServerFixture server;
    auto device = FreshFolder("shop-device");
    {
        // The client lives in an inner block so that it is gone before its device folder is
        // removed at the end.
        GameClient g(server.Url(), device);
        ContextScope scope(g.Ctx);
        // Both are needed: the account's data for the profile, and the store items for the prices
        // the tiles show.
        ASSERT_TRUE(g.StepUntil([&] { return g.Loads == 1 && !g.Backend->StoreItems().empty(); }));
        ASSERT_TRUE(g.Settle());
        const std::string gamer = g.Backend->GamerId;
        Grant(server, gamer, "Gems", 2000);
        // The grant reached the server alone, so the same amount is added to the profile;
        // otherwise the two would differ before the first purchase.
        g.Profile->AddGems(2000);

        // A new account: the free chest, drawn by the server.
        ASSERT_TRUE(g.Profile->FreeChestCanvas.Shown);
        ASSERT_TRUE(g.Opener->FreeChestButton.Click());
        ASSERT_TRUE(g.Settle());
        ASSERT_TRUE(g.Opener->ChestCanvas.Shown);
        EXPECT_FALSE(g.Profile->FreeChestCanvas.Shown);
        ASSERT_FALSE(g.Opener->Containers().empty());
        // The close button comes after the last pack has turned, so by then all cards of the chest
        // are in the profile.
        ASSERT_TRUE(g.StepUntil([&] { return g.Opener->CloseButton.Visible; }));
        g.Opener->CloseButton.Click();

        // A skin for gems at the catalogue's price.
        g.TheShop->OpenShop();
        ShopItem* golden = nullptr;
        for (auto& t : g.TheShop->Items)
            if (t->Visible && t->ItemInfo.Id == "Lord_Golden_Body") golden = t.get();
        ASSERT_NE(golden, nullptr);
        EXPECT_EQ(golden->Price.Value, "500");
        // Buttons[1] is the purchase for gems; Buttons[0] equips an owned skin and Buttons[2]
        // unlocks one by a social action.
        ASSERT_TRUE(golden->Buttons[1].Click());
        ASSERT_TRUE(g.Settle());
        EXPECT_TRUE(golden->Equipped.Visible);

        // A card copy of a card found before and held at 0.
        const std::string card = g.Cards->Cards.back().Id;
        // Plus one and minus one leave a balance row at 0, which the server takes as found before.
        // The profile is set to the same state by hand, because it heard of neither change. This
        // holds for a card the free chest did not draw.
        Grant(server, gamer, card, 1);
        Grant(server, gamer, card, -1);
        g.Profile->Cards[card] = 0;
        g.Slots->Slots[0].Button.Click();
        for (auto& t : g.Slots->Inventory.Cards)
            if (t->Desc->Id == card) t->Selected.Set(true);
        // Makes sure the selection moved, since Buy acts on the current card and would otherwise
        // pay for another one.
        ASSERT_EQ(g.Slots->Inventory.CurrentCard()->Desc->Id, card);
        ASSERT_TRUE(g.Slots->Inventory.Buy.Click());
        ASSERT_TRUE(g.Settle());
        EXPECT_EQ(g.Profile->Cards[card], 1);

        // An extra slot, and a chest for gems.
        ASSERT_TRUE(g.Slots->Slots[1].Button.Click());
        ASSERT_TRUE(g.Settle());
        EXPECT_EQ(g.Profile->AdditionalSlots, 1);
        g.Opener->Offers[static_cast<int>(CardRarity::Epic)]->OnShown();
        ASSERT_TRUE(g.Opener->Offers[static_cast<int>(CardRarity::Epic)]->BuyButton.Click());
        ASSERT_TRUE(g.Settle());
        ASSERT_TRUE(g.StepUntil([&] { return g.Opener->CloseButton.Visible; }));

        // Server and profile agree: gems, every card count, slots, skins; the ledger took each price.
        const auto& rules = backend::CardShopRules::Current();
        // Skin, card copy, slot and Epic chest. The free chest does not appear because it costs
        // nothing.
        const int spent = 500 + rules.CardPrices[static_cast<int>(g.Cards->GetCard(card)->Rarity)] +
                          rules.SlotPrices[0] + rules.ChestPrices[static_cast<int>(CardRarity::Epic)];
        EXPECT_EQ(ServerBalance(server, gamer, "Gems"), 2000 - spent);
        EXPECT_EQ(g.Profile->Gems, 2000 - spent);
        EXPECT_EQ(ServerBalance(server, gamer, "additionalSlots"), 1);
        // The first loop takes the profile's cards and compares counts. It cannot see a card the
        // profile lacks, so the second loop goes through the rules and looks for cards that the
        // server alone holds.
        for (auto& [id, count] : g.Profile->Cards) EXPECT_EQ(ServerBalance(server, gamer, id), count) << id;
        for (auto& c : rules.Cards)
            if (ServerBalance(server, gamer, c.Id) > 0) {
                EXPECT_TRUE(g.Profile->Cards.count(c.Id)) << c.Id;
            }
        std::string skins;
        server.Service().GetStorage().Read(
            [&](backend::StorageTx& tx) { skins = tx.GetFs(gamer, "Skins").value_or(""); });
        EXPECT_TRUE(SkinListHolds(skins, "Lord_Golden_Body"));
        EXPECT_TRUE(SkinListHolds(g.Profile->MyCookieData.OwnedSkins.value_or(""), "Lord_Golden_Body"));
        int gemRows = 0;
        server.Service().GetStorage().Read([&](backend::StorageTx& tx) {
            // Rows with a negative change are purchases; the grant is positive and stays out.
            // Skin, card, slot and chest make 4.
            for (auto& row : tx.Ledger(gamer, 1000)) gemRows += row.Key == "Gems" && row.Delta < 0;
        });
        EXPECT_EQ(gemRows, 4);
    }
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be removed does not fail the
    // test.
    std::filesystem::remove_all(device, ec);
}

// Opens the shop on the page that shows the skin; nullptr when no page does.
ShopItem* ShowSkin(GameClient& g, const std::string& id) {
    g.TheShop->OpenShop();
    // The index is used without a check, so the id has to be in the catalogue. It is needed for
    // the category, whose tab is then switched on.
    const int category = g.Items->Items[g.Items->GetItemIndex(id)].Category;
    g.TheShop->Tabs[category]->Toggle.Set(true);
    // The arrow moves the view by one item, so 20 rounds are an upper bound, and the search ends
    // sooner when the arrow no longer takes a click. The tile found is reused when the page or tab
    // changes, so its pointer fits this view alone.
    for (int page = 0; page < 20; ++page) {
        for (auto& t : g.TheShop->Items)
            if (t->Visible && t->ItemInfo.Id == id) return t.get();
        if (!g.TheShop->RightArrow.Click()) break;
    }
    return nullptr;
}

TEST(ShopRoundTrip, ASkinTheAccountHoldsAlreadyShowsOwnedAtTheFirstTryAndCostsNothing) {
    ServerFixture server;
    auto device = FreshFolder("shop-owned-device");
    {
        GameClient g(server.Url(), device);
        ContextScope scope(g.Ctx);
        ASSERT_TRUE(g.StepUntil([&] { return g.Loads == 1 && !g.Backend->StoreItems().empty(); }));
        ASSERT_TRUE(g.Settle());
        const std::string gamer = g.Backend->GamerId;
        Grant(server, gamer, "Gems", 300);
        g.Profile->AddGems(300);
        // Bought on another device of the account: the server holds it, this profile does not.
        server.Service().GetStorage().Write(
            [&](backend::StorageTx& tx) { tx.SetFs(gamer, "Skins", "Knight_Templar_Body;"); });

        ShopItem* templar = ShowSkin(g, "Knight_Templar_Body");
        ASSERT_NE(templar, nullptr);
        // The tile still offers the purchase because the profile has not heard of the skin. The
        // server finds it in the account's list, and the client has to take that answer as owned
        // without a charge.
        ASSERT_TRUE(templar->Buttons[1].Click());
        ASSERT_TRUE(g.Settle());
        EXPECT_TRUE(SkinListHolds(g.Profile->MyCookieData.OwnedSkins.value_or(""), "Knight_Templar_Body"));
        EXPECT_TRUE(templar->Equipped.Visible);
        EXPECT_FALSE(templar->Buttons[1].Visible);
        EXPECT_EQ(g.Profile->Gems, 300);
        // Compared on both sides: a charge on the server or a deduction in the profile would each
        // show here.
        EXPECT_EQ(ServerBalance(server, gamer, "Gems"), 300);
    }
    std::error_code ec;
    std::filesystem::remove_all(device, ec);
}

}  // namespace
}  // namespace kravo::testing
