// The server's rules for value, tried through real HTTP: every way a client could give itself
// something is refused and changes nothing, while the game's honest paths still pay and charge.
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace kravo::testing {
namespace {

using nlohmann::json;

Reply Tx(ServerFixture& s, const TestGamer& g, const std::string& tx) {
    return s.Call("POST", "/v1/gamer/tx", R"({"description":"Gems gain","tx":)" + tx + "}", g.Auth());
}

Reply Batch(ServerFixture& s, const TestGamer& g, const std::string& name, const json& params) {
    return s.Call("POST", "/v1/gamer/batch/" + name, json{{"params", params}}.dump(), g.Auth());
}

json Balance(ServerFixture& s, const TestGamer& g) { return s.Call("GET", "/v1/gamer/balance", "", g.Auth()).Body["balance"]; }

// A set-up account with some gems, as an honest first start leaves it.
TestGamer Account(ServerFixture& s, int gems) {
    auto g = NewGamer(s);
    auto r = Batch(s, g, "NewLogin", {{"displayName", "Guest1"}, {"skins", ""}, {"gems", gems}});
    EXPECT_EQ(r.Body["done"], true) << r.Body.dump();
    return g;
}

TEST(Economy, EveryAttackIsRefusedAndChangesNothing) {
    ServerFixture s;
    struct Case {
        const char* What;
        const char* Method;
        const char* Path;
        const char* Body;
        int Status;
        const char* Error;  // "error" of a refusal, or the "reason" of a batch answered done=false
    } cases[] = {
        {"a billion gems", "POST", "/v1/gamer/tx", R"({"tx":{"Gems":1000000000}})", 400, "GrantTooLarge"},
        {"2^64-1 read as -1", "POST", "/v1/gamer/tx", R"({"tx":{"Gems":18446744073709551615}})", 400, "BadRequest"},
        {"2^64-616", "POST", "/v1/gamer/tx", R"({"tx":{"Gems":18446744073709551000}})", 400, "BadRequest"},
        {"below int32", "POST", "/v1/gamer/tx", R"({"tx":{"Gems":-2147483649}})", 400, "BadRequest"},
        {"free cards", "POST", "/v1/gamer/tx", R"({"tx":{"Gold1":99,"Speed1":99}})", 400, "NotPaid"},
        {"a currency of no catalogue", "POST", "/v1/gamer/tx", R"({"tx":{"card_knight":1}})", 400, "UnknownCurrency"},
        {"an unpaid card of the catalogue", "POST", "/v1/gamer/tx", R"({"tx":{"SoldierAtk1":1}})", 400, "NotPaid"},
        {"an unpaid slot", "POST", "/v1/gamer/tx", R"({"tx":{"additionalSlots":1}})", 400, "NotPaid"},
        {"a skin at price 0", "POST", "/v1/gamer/batch/BuyItem", R"({"params":{"itemId":"Lord_Golden_Body","price":0}})",
         200, "PriceMismatch"},
        {"a skin below its price", "POST", "/v1/gamer/batch/BuyItem",
         R"({"params":{"itemId":"Lord_Golden_Body","price":1}})", 200, "PriceMismatch"},
        {"an item in no catalogue", "POST", "/v1/gamer/batch/BuyItem",
         R"({"params":{"itemId":"NotInCatalog<script>","price":0}})", 200, "UnknownItem"},
        {"a social unlock sold for gems", "POST", "/v1/gamer/batch/BuyItem",
         R"({"params":{"itemId":"Lord_Shadow_Body","price":5}})", 200, "PriceMismatch"},
        {"a skin the skin catalogue has withdrawn", "POST", "/v1/gamer/batch/BuyItem",
         R"({"params":{"itemId":"Knight_Winter_Body","price":400}})", 200, "Unavailable"},
        {"skins written directly", "PUT", "/v1/gamer/fs/Skins", R"({"value":"Lord_Golden_Body;"})", 403, "ReadOnlyKey"},
        {"skins deleted directly", "DELETE", "/v1/gamer/fs/Skins", "", 403, "ReadOnlyKey"},
    };
    for (auto& c : cases) {
        auto g = Account(s, 100);
        auto before = s.Call("GET", "/v1/gamer", "", g.Auth()).Body;
        Reply r = std::string(c.Method) == "PUT"      ? s.Call("PUT", c.Path, c.Body, g.Auth())
                  : std::string(c.Method) == "DELETE" ? s.Call("DELETE", c.Path, "", g.Auth())
                                                      : s.Call("POST", c.Path, c.Body, g.Auth());
        EXPECT_EQ(r.Status, c.Status) << c.What << ": " << r.Body.dump();
        if (r.Status == 200) {
            EXPECT_EQ(r.Body["done"], false) << c.What;
            EXPECT_EQ(r.Body["reason"], c.Error) << c.What;
        } else {
            EXPECT_EQ(r.Body["error"], c.Error) << c.What << ": " << r.Body.dump();
        }
        EXPECT_EQ(s.Call("GET", "/v1/gamer", "", g.Auth()).Body, before) << c.What;
    }
}

TEST(Economy, ARepeatedRefusalTellsTheBalanceAsItIsNow) {
    ServerFixture s;
    auto g = Account(s, 100);
    auto headers = g.Auth();
    headers.emplace("Idempotency-Key", "spend-too-much");
    const std::string spend = R"({"description":"Card","tx":{"Gems":-500}})";
    auto first = s.Call("POST", "/v1/gamer/tx", spend, headers);
    ASSERT_EQ(first.Status, 400) << first.Body.dump();
    EXPECT_EQ(first.Body["balance"]["Gems"], 100);
    ASSERT_EQ(Tx(s, g, R"({"Gems":50})").Status, 200);
    // The repeat is still refused, and changes nothing, but tells today's balance.
    auto again = s.Call("POST", "/v1/gamer/tx", spend, headers);
    EXPECT_EQ(again.Status, 400);
    EXPECT_EQ(again.Body["error"], first.Body["error"]);
    EXPECT_EQ(again.Body["balance"]["Gems"], 150);
    EXPECT_EQ(Balance(s, g)["Gems"], 150);
}

TEST(Economy, TheOpeningBalanceIsCappedAndSetOnce) {
    ServerFixture s;
    struct Case {
        const char* Skins;
        int Gems;
        bool Done;
        const char* Reason;
    } cases[] = {
        {"", 1000000000, false, "OpeningValueOverCap"},
        {"Lord_Golden_Body;", 501, false, "OpeningValueOverCap"},  // 500 + 501 over the cap of 1000
        {"NotInCatalog<script>;", 0, false, "UnknownItem"},
        {"Lord_Golden_Body;Lord_Shadow_Body;", 500, true, ""},     // a social unlock has no value
    };
    for (auto& c : cases) {
        auto g = NewGamer(s);
        auto r = Batch(s, g, "NewLogin", {{"displayName", "Guest2"}, {"skins", c.Skins}, {"gems", c.Gems}});
        EXPECT_EQ(r.Status, 200) << r.Body.dump();
        EXPECT_EQ(r.Body["done"], c.Done) << c.Skins << " " << c.Gems;
        if (!c.Done) {
            EXPECT_EQ(r.Body["reason"], c.Reason);
            EXPECT_FALSE(Balance(s, g).contains("Gems"));
            // Refused: the account may still be set up with an honest opening.
            EXPECT_EQ(Batch(s, g, "NewLogin", {{"displayName", "G"}, {"skins", ""}, {"gems", 0}}).Body["done"], true);
        } else {
            EXPECT_EQ(Balance(s, g)["Gems"], c.Gems);
            EXPECT_EQ(Batch(s, g, "NewLogin", {{"displayName", "G"}, {"skins", ""}, {"gems", 0}}).Body["reason"],
                      "AlreadySetUp");
            EXPECT_EQ(Balance(s, g)["Gems"], c.Gems);
        }
    }
}

TEST(Economy, GemGrantsFitTheDailyBudgetWhichRenewsNextDay) {
    ServerFixture s;
    std::int64_t now = 20000 * 86400LL + 3600;
    s.Service().GetEconomy().Now = [&now] { return now; };
    auto g = Account(s, 0);
    // The budget of 5000 a day in grants of at most 500.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Tx(s, g, R"({"Gems":500})").Status, 200) << i;
    auto r = Tx(s, g, R"({"Gems":1})");
    EXPECT_EQ(r.Status, 400);
    EXPECT_EQ(r.Body["error"], "DailyBudgetSpent");
    EXPECT_EQ(r.Body["balance"]["Gems"], 5000);  // what the client's value follows
    // Spending is not limited by the budget, and does not renew it.
    EXPECT_EQ(Tx(s, g, R"({"Gems":-100})").Status, 200);
    EXPECT_EQ(Tx(s, g, R"({"Gems":1})").Body["error"], "DailyBudgetSpent");
    now += 86400;
    EXPECT_EQ(Tx(s, g, R"({"Gems":35})").Status, 200);
    EXPECT_EQ(Balance(s, g)["Gems"], 4935);
}

TEST(Economy, NoBalancePassesTheGamesLargestValue) {
    ServerFixture s;
    auto g = Account(s, 0);
    // Set the balance near the top as an operator's repair would.
    s.Service().GetStorage().Write([&](backend::StorageTx& tx) {
        tx.AddBalance(g.Id, "Gems", 2147483600, "operator", "");
    });
    auto r = Tx(s, g, R"({"Gems":100})");
    EXPECT_EQ(r.Status, 400);
    EXPECT_EQ(r.Body["error"], "BalanceLimit");
    EXPECT_EQ(Tx(s, g, R"({"Gems":47})").Status, 200);
    EXPECT_EQ(Balance(s, g)["Gems"], 2147483647);
}

TEST(Economy, HonestPurchasesAndGrantsWork) {
    ServerFixture s;
    auto g = Account(s, 600);
    // A skin at its catalogue price, then a social unlock.
    auto buy = Batch(s, g, "BuyItem", {{"itemId", "Knight_Templar_Body"}, {"price", 250}});
    EXPECT_EQ(buy.Body["done"], true) << buy.Body.dump();
    EXPECT_EQ(buy.Body["gems"], 350);
    EXPECT_EQ(Batch(s, g, "BuyItem", {{"itemId", "Dragon_Frost_Body"}, {"price", 0}}).Body["done"], true);
    // A life's gems and their doubling.
    EXPECT_EQ(Tx(s, g, R"({"Gems":35})").Status, 200);
    EXPECT_EQ(Tx(s, g, R"({"Gems":35})").Status, 200);
    // A card bought as the card shop does it: the gems first, then the copy.
    EXPECT_EQ(Tx(s, g, R"({"Gems":-50})").Status, 200);
    EXPECT_EQ(Tx(s, g, R"({"MageAtk3":1})").Body["error"], "NotPaid");  // an epic card costs more than the 50 spent
    EXPECT_EQ(Tx(s, g, R"({"SoldierAtk1":1})").Status, 200);
    // The first extra slot (100 gems), then using up a card after a life.
    EXPECT_EQ(Tx(s, g, R"({"Gems":-100})").Status, 200);
    EXPECT_EQ(Tx(s, g, R"({"additionalSlots":1})").Status, 200);
    EXPECT_EQ(Tx(s, g, R"({"SoldierAtk1":-1})").Status, 200);
    auto bal = Balance(s, g);
    EXPECT_EQ(bal["Gems"], 270);
    EXPECT_EQ(bal["SoldierAtk1"], 0);
    EXPECT_EQ(bal["additionalSlots"], 1);
    EXPECT_EQ(s.Call("GET", "/v1/gamer/fs/Skins", "", g.Auth()).Body["value"], "Knight_Templar_Body;Dragon_Frost_Body;");
    // Other fs keys stay the client's own.
    EXPECT_EQ(s.Call("PUT", "/v1/gamer/fs/Notes", R"({"value":"x"})", g.Auth()).Status, 200);
}

}  // namespace
}  // namespace kravo::testing
