// The game's backend client against a real kravo-backend on loopback.
#include <fstream>
#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "client_fixture.h"
#include "platform/data.h"
#include "server/backend/limits.h"

namespace kravo::testing {
namespace {

using nlohmann::json;

// Gives an empty string when the file cannot be opened.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Signs a network account in at the local provider and returns its token.
std::string NetworkToken(ServerFixture& s, const std::string& network, const std::string& account) {
    // The password is derived from the account name, so a second call with the same name signs
    // into the same account. The linking tests rely on this to bring two devices to one network
    // account.
    auto r = s.Call("POST", "/v1/idp/" + network + "/signin",
                    json{{"account", account}, {"password", "secret-" + account}, {"name", "Name" + account}}.dump());
    EXPECT_EQ(r.Status, 200);
    return r.Body.value("token", "");
}

// Each test gets its own server, two empty device folders and an empty log. The clients are locals
// of the test body, so they are gone before TearDown removes their folders; the error code keeps a
// failed removal from throwing.
class BackendClient : public ::testing::Test {
protected:
    ServerFixture Server;
    std::filesystem::path Device = FreshFolder("device");
    std::filesystem::path Device2 = FreshFolder("device2");
    LogCapture Log;
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(Device, ec);
        std::filesystem::remove_all(Device2, ec);
    }
};

TEST_F(BackendClient, FirstStartCreatesAGuestAccountCarryingLocalValues) {
    TestClient c(Server.Url(), Device);
    // Set before Connect, because the values are carried over when the account is created.
    c.Profile.Skins = "Lord_Shadow_Body;";
    c.Profile.LocalGems = 25;
    ASSERT_TRUE(c.Connect());
    EXPECT_TRUE(c.Server->IsLoggedIn());
    EXPECT_TRUE(c.Server->IsGuest());
    auto& name = c.Data.FirstName;
    EXPECT_EQ(name.rfind("Guest", 0), 0u) << name;
    EXPECT_GT(name.size(), 5u) << name;
    // The name is the word Guest, five letters, followed by digits only; the length check above
    // rules out an empty number.
    EXPECT_TRUE(std::all_of(name.begin() + 5, name.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) << name;
    EXPECT_EQ(c.Data.Skins, "Lord_Shadow_Body;");
    EXPECT_EQ(c.Data.Currency, 25);
    EXPECT_TRUE(c.Data.Cards.empty());
    EXPECT_EQ(c.Data.Slots, 0);
    EXPECT_EQ(c.LoginDone, 1);
    EXPECT_FALSE(c.Server->StoreItems().empty());  // the catalogue came with the login
    EXPECT_TRUE(c.Server->HasEventLoop());
    EXPECT_TRUE(Log.Has("[XtraLife:LoginAnonymously] Login anonymously success ›› Logged In Gamer: "));
    EXPECT_TRUE(Log.Has("[XtraLife:NewLogin] Batch success ›› Done: "));

    // The id is a setting, the secret a credential: neither the settings file nor the log holds it.
    const auto& gamer = *c.Server->CurrentGamer();
    auto& device = c.Ctx.GetDevice();
    EXPECT_EQ(device.GetSettings().GetString(XtraLifeServer::GAMER_ID_PREF_KEY), gamer.GamerId);
    EXPECT_EQ(device.Credentials().Get(XtraLifeServer::GAMER_SECRET_PREF_KEY), gamer.GamerSecret);
    EXPECT_EQ(ReadFile(device.GetSettings().File()).find(gamer.GamerSecret), std::string::npos);
    EXPECT_FALSE(Log.Has(gamer.GamerSecret));
    EXPECT_EQ(c.Server->GamerId, gamer.GamerId);

    // The server holds the carried values.
    auto balance = Server.Call("GET", "/v1/gamer/balance", "",
                               {{"X-Gamer-Id", gamer.GamerId}, {"X-Gamer-Secret", gamer.GamerSecret}});
    EXPECT_EQ(balance.Body["balance"]["Gems"], 25);
}

TEST_F(BackendClient, LaterStartResumesAndLoadsTheServerValues) {
    std::string id;
    {
        TestClient c(Server.Url(), Device);
        c.Profile.LocalGems = 10;
        c.Profile.Cards = {"SoldierAtk1", "SoldierHp1", "Gold1"};
        ASSERT_TRUE(c.Connect());
        id = c.Server->GamerId;
        // Connect opens a scope just for itself; the direct calls that follow need one too.
        ContextScope scope(c.Ctx);
        c.Server->AddGems(255);
        // Three common cards (20 gems each), paid before they are given, as the card shop does.
        c.Server->AddGems(-60);
        bool cardsOk = false;
        c.Server->AddCards("SoldierAtk1", 2, [&](bool ok) { cardsOk = ok; });
        c.Server->AddCards("SoldierHp1", 1);
        // Waits until the cards have been granted before one is taken away again below.
        ASSERT_TRUE(c.Settle());
        c.Server->AddCards("SoldierHp1", -1);  // down to zero: still reported
        c.Server->AddGems(-100);
        c.Server->AddCards("additionalSlots", 1);
        ASSERT_TRUE(c.Settle());
        EXPECT_TRUE(cardsOk);
    }
    Server.Restart();  // sessions outlive the server process
    TestClient c(Server.Url(), Device);
    c.Profile.Cards = {"SoldierAtk1", "SoldierHp1", "Gold1"};
    int versions = 0, channels = 0;
    // Subscribed before Connect, because both events arrive in the course of the login.
    c.Server->VersionReceived.Subscribe([&] { versions++; });
    c.Server->YoutuberReceived.Subscribe([&] { channels++; });
    ASSERT_TRUE(c.Connect());
    EXPECT_EQ(c.Server->GamerId, id);
    EXPECT_TRUE(Log.Has("[XtraLife:ResumeSession] Resume session success ›› Logged In Gamer: "));
    // 10 carried over + 255 - 60 - 100 = 105.
    EXPECT_EQ(c.Data.Currency, 105);
    EXPECT_EQ(c.Data.Slots, 1);
    // SoldierHp1 went up to 1 and back to 0 and stays in the list with 0, while Gold1, which was
    // never added, is missing from it.
    EXPECT_EQ(c.Data.Cards, (CardCounts{{"SoldierAtk1", 2}, {"SoldierHp1", 0}}));
    EXPECT_EQ(versions, 1);
    EXPECT_EQ(channels, 1);
    EXPECT_GT(c.Server->NumVersion, 0.0f);
    EXPECT_FALSE(c.Server->YoutuberChannel.empty());
}

TEST_F(BackendClient, RejectedResumeFallsBackToANewAccountWithTheLocalValues) {
    std::string firstId;
    {
        TestClient c(Server.Url(), Device);
        ASSERT_TRUE(c.Connect());
        firstId = c.Server->GamerId;
        // Spoils the stored secret but leaves the id, so the next start still tries to resume and
        // is turned down by the server.
        c.Ctx.GetDevice().Credentials().Set(XtraLifeServer::GAMER_SECRET_PREF_KEY, std::string(32, 'f'));
    }
    TestClient c(Server.Url(), Device);
    c.Profile.LocalGems = 42;
    c.Profile.Skins = "Lord_Shadow_Body;Archer_Elven_Body;";
    ASSERT_TRUE(c.Connect());
    EXPECT_NE(c.Server->GamerId, firstId);
    // One refusal, not a series of attempts: after the 401 the client goes on to an anonymous
    // login, which takes the local 42 gems and the skins as a first start would.
    EXPECT_EQ(Log.Count("[XtraLife:LogVeskException] Exception ›› (401) InvalidSession"), 1);
    EXPECT_EQ(c.Data.Currency, 42);
    EXPECT_EQ(c.Data.Skins, "Lord_Shadow_Body;Archer_Elven_Body;");
}

TEST_F(BackendClient, StoredIdWithoutSecretMakesANewAccount) {
    TestClient c(Server.Url(), Device);
    c.Ctx.GetDevice().GetSettings().SetString(XtraLifeServer::GAMER_ID_PREF_KEY, "0123456789abcdef01234567");
    ASSERT_TRUE(c.Connect());
    EXPECT_NE(c.Server->GamerId, "0123456789abcdef01234567");
    // With half of the login missing no resume is attempted at all, so the server sees just the
    // anonymous login.
    EXPECT_FALSE(Log.Has("[XtraLife:ResumeSession]"));
}

TEST_F(BackendClient, LinkingANewNetworkAccountKeepsTheGamerUnderTheNetworkName) {
    TestClient c(Server.Url(), Device);
    c.Profile.LocalGems = 7;
    ASSERT_TRUE(c.Connect());
    std::string id = c.Server->GamerId;
    // Connect has already raised the count, so the test has to wait for a value above this one; a
    // check for any load would pass at once.
    int loads = c.Data.Count;
    ContextScope scope(c.Ctx);
    c.Server->OnFacebookLogin("Anna", NetworkToken(Server, "facebook", "anna"), "facebook");
    ASSERT_TRUE(c.StepUntil([&] { return c.Data.Count > loads; }));
    // Nobody has used this network account before, so the guest itself is converted and keeps its
    // id and its gems.
    EXPECT_EQ(c.Server->GamerId, id);
    EXPECT_FALSE(c.Server->IsGuest());
    EXPECT_EQ(c.Data.FirstName, "Anna");
    EXPECT_EQ(c.Data.Currency, 7);  // the values of this account, not those of its first login
    EXPECT_EQ(c.Profile.Cleared, 0);
    EXPECT_TRUE(Log.Has("[XtraLife:ConvertAccount] Convert account success ›› Done: "));
}

TEST_F(BackendClient, LinkingAnExistingNetworkAccountWipesTheProfileAndLogsIntoIt) {
    std::string ownerId;
    {
        TestClient a(Server.Url(), Device);
        a.Profile.LocalGems = 300;
        ASSERT_TRUE(a.Connect());
        ownerId = a.Server->GamerId;
        ContextScope scope(a.Ctx);
        int loads = a.Data.Count;
        // Ties the network account to the first device's gamer, which holds 300 gems. The second
        // device then finds it taken.
        a.Server->OnFacebookLogin("Bob", NetworkToken(Server, "facebook", "bob"), "facebook");
        ASSERT_TRUE(a.StepUntil([&] { return a.Data.Count > loads; }));
    }
    TestClient b(Server.Url(), Device2);
    b.Profile.LocalGems = 3;
    ASSERT_TRUE(b.Connect());
    ContextScope scope(b.Ctx);
    int loads = b.Data.Count;
    b.Profile.BlockShown = true;
    b.Server->OnFacebookLogin("Bob", NetworkToken(Server, "facebook", "bob"), "facebook");
    ASSERT_TRUE(b.StepUntil([&] { return b.Data.Count > loads; }));
    // The guest of the second device cannot be converted, so its profile is wiped once and the
    // client logs into the owner's account. Its 3 gems are not added: the balance below is exactly
    // 300.
    EXPECT_EQ(b.Profile.Cleared, 1);
    EXPECT_EQ(b.Server->GamerId, ownerId);
    EXPECT_EQ(b.Data.Currency, 300);
    EXPECT_EQ(b.Data.FirstName, "Bob");
    EXPECT_FALSE(b.Server->IsGuest());
    EXPECT_TRUE(Log.Has("[XtraLife:DoLogin] Login success ›› Logged In Gamer: "));
    EXPECT_EQ(b.Ctx.GetDevice().GetSettings().GetString(XtraLifeServer::GAMER_ID_PREF_KEY), ownerId);
}

TEST_F(BackendClient, ForgedNetworkTokenIsRefusedAndTheOverlayHidden) {
    TestClient c(Server.Url(), Device);
    ASSERT_TRUE(c.Connect());
    ContextScope scope(c.Ctx);
    // The test shows the overlay itself, as nothing else here does; the client has to take it down
    // when the sign-in fails, or the player would stay locked out.
    c.Profile.BlockShown = true;
    c.Server->OnFacebookLogin("Eve", "kv1.forged.0000", "facebook");
    // A refused link loads no data, so the wait is for the error in the log and not for a higher
    // load count.
    ASSERT_TRUE(c.StepUntil([&] { return Log.Has("InvalidToken"); }));
    EXPECT_TRUE(c.Server->IsGuest());
    EXPECT_FALSE(c.Profile.BlockShown);
}

TEST_F(BackendClient, LogOutDeletesTheCredentialsAndCreatesAFreshGuest) {
    TestClient c(Server.Url(), Device);
    ASSERT_TRUE(c.Connect());
    std::string first = c.Server->GamerId;
    ContextScope scope(c.Ctx);
    int loads = c.Data.Count;
    c.Server->LogOut();
    // Logging out leads straight into a new anonymous login, and the data of that new account is
    // what ends the wait.
    ASSERT_TRUE(c.StepUntil([&] { return c.Data.Count > loads; }));
    EXPECT_TRUE(Log.Has("[XtraLife:LogOut] Logout success ›› Successful: True"));
    EXPECT_NE(c.Server->GamerId, first);
    EXPECT_TRUE(c.Server->IsGuest());
    // The stored id must be the new guest's, or the next start would try to resume the account
    // that was left.
    EXPECT_EQ(c.Ctx.GetDevice().GetSettings().GetString(XtraLifeServer::GAMER_ID_PREF_KEY), c.Server->GamerId);
}

TEST_F(BackendClient, CatalogueAppendedTwicePricesFromTheFirstCopy) {
    // Written before the client connects, because the login already fetches the catalogue once.
    Server.Service().GetStorage().Write([](backend::StorageTx& tx) {
        tx.SetValue("Catalog", R"([{"ItemId":"lord_red","Price":{"Gems":150}},{"ItemId":"free_one"}])");
    });
    TestClient c(Server.Url(), Device);
    ASSERT_TRUE(c.Connect());
    Server.Service().GetStorage().Write(
        [](backend::StorageTx& tx) { tx.SetValue("Catalog", R"([{"ItemId":"lord_red","Price":{"Gems":999}}])"); });
    ContextScope scope(c.Ctx);
    int received = 0;
    c.Server->StoreItemReceived.Subscribe([&] { received++; });
    c.Server->GetCatalogItems();
    ASSERT_TRUE(c.StepUntil([&] { return received == 1; }));
    // Two items from the login and one from the second fetch: the client appends and does not
    // replace. The lookup takes the first match, so lord_red still costs 150 and not 999.
    EXPECT_EQ(c.Server->StoreItems().size(), 3u);
    EXPECT_EQ(c.Server->GetItem("lord_red")->Price, 150u);
    EXPECT_EQ(c.Server->GetItem("free_one")->Price, 0u);  // no price: 0
    EXPECT_FALSE(c.Server->GetItem("nothing").has_value());
}

TEST_F(BackendClient, BuyItemCallsBackWithTheServersVerdict) {
    TestClient c(Server.Url(), Device);
    c.Profile.LocalGems = 300;
    ASSERT_TRUE(c.Connect());
    ContextScope scope(c.Ctx);
    std::vector<bool> results;
    c.Server->BuyItem("Knight_Templar_Body", 250, [&](bool ok) { results.push_back(ok); });
    ASSERT_TRUE(c.StepUntil([&] { return results.size() == 1; }));
    c.Server->BuyItem("Knight_Templar_Body", 250, [&](bool ok) { results.push_back(ok); });  // owned
    c.Server->BuyItem("Lord_Golden_Body", 500, [&](bool ok) { results.push_back(ok); });     // too dear
    c.Server->BuyItem("Mage_Fire_Body", 0, [&](bool ok) { results.push_back(ok); });         // not its price
    ASSERT_TRUE(c.StepUntil([&] { return results.size() == 4; }));
    EXPECT_EQ(results, (std::vector<bool>{true, false, false, false}));
    // Each refusal hands the profile the server's list, which holds the skin bought first.
    EXPECT_EQ(c.Profile.ServerSkins, "Knight_Templar_Body;");
    auto& data = *c.Server->PrivateData();
    EXPECT_EQ(data["fs"]["Skins"], "Knight_Templar_Body;");
    EXPECT_EQ(data["balance"]["Gems"], 50);
    EXPECT_EQ(Log.Count("[XtraLife:BuyItem] Batch failed ›› Check batch log"), 3);
}

TEST_F(BackendClient, ARefusedChangeLeavesTheLocalValueAtTheServers) {
    TestClient c(Server.Url(), Device);
    c.Profile.LocalGems = 30;
    ASSERT_TRUE(c.Connect());
    ContextScope scope(c.Ctx);
    // The caller changes the local value first, as the game does; the server gives no such grant.
    c.Profile.LocalGems += 1000000;
    c.Server->AddGems(1000000);
    ASSERT_TRUE(c.Settle());
    // The local value stood at 1000030 after the caller's change; following the server's balance
    // brings it back to 30.
    EXPECT_EQ(c.Profile.LocalGems, 30);
    EXPECT_EQ((*c.Server->PrivateData())["balance"]["Gems"], 30);
    // A device whose values the server does not take as an opening starts the account empty.
    TestClient d(Server.Url(), Device2);
    d.Profile.LocalGems = 1000000000;
    d.Profile.Skins = "NotInCatalog<script>;";
    ASSERT_TRUE(d.Connect());
    EXPECT_EQ(d.Data.Currency, 0);
    EXPECT_EQ(d.Data.Skins, "");
}

TEST_F(BackendClient, PreconditionsLogAndAPurchaseLoggedOutIsAnsweredNo) {
    TestClient c(Server.Url(), Device);
    ContextScope scope(c.Ctx);
    bool called = false;
    c.Server->AddCards("card_a", 1, [&](bool) { called = true; });
    c.Server->GetCatalogItems();
    EXPECT_FALSE(called);
    // A purchase hears its answer, so the screen waiting for it does not wait for ever.
    std::vector<bool> bought;
    c.Server->BuyItem("x", 1, [&](bool ok) { bought.push_back(ok); });
    EXPECT_EQ(bought, std::vector<bool>{false});
    EXPECT_TRUE(Log.Has(
        "[XtraLife:AddCards] You need an initialized Cloud instance and a logged in gamer to use this feature"));
    EXPECT_TRUE(Log.Has(
        "[XtraLife:BuyItem] You need an initialized Cloud instance and a logged in gamer to use this feature"));
    EXPECT_TRUE(Log.Has("[XtraLife:GetCatalogItems] You need an initialized Cloud instance to use this feature"));
}

TEST_F(BackendClient, WithLoggingOffOnlyWarningsAndErrorsAreWritten) {
    TestClient c(Server.Url(), Device);
    // Switched off before connecting, so the login's own success lines are covered by the check as
    // well.
    c.Server->SetLogging(false);
    ASSERT_TRUE(c.Connect());
    ContextScope scope(c.Ctx);
    c.Server->AddGems(-1000000);  // refused by the server: an error line
    ASSERT_TRUE(c.Settle());
    // A captured line starts with its level, which is what this check and the next one tell apart.
    EXPECT_FALSE(Log.Has("info [XtraLife:"));
    EXPECT_TRUE(Log.Has("error [XtraLife:LogVeskException] Exception ›› (400) InsufficientBalance"));
}

TEST_F(BackendClient, AFailingRequestIsRetriedOnceAfterOneSecond) {
    // The retry waits on the client's clock, so with a manual clock the test decides when the
    // second is over.
    auto clock = std::make_shared<ManualClock>();
    TestClient c(Server.Url(), Device, clock);
    c.Profile.LocalGems = 10;
    ASSERT_TRUE(c.Connect());
    ContextScope scope(c.Ctx);

    // The server is gone: the first failure waits for the retry, the second aborts.
    Server.Stop();
    c.Server->AddGems(5);
    ASSERT_TRUE(c.StepUntil([&] { return Log.Has("Retry in 1000ms"); }));
    EXPECT_TRUE(Log.Has("[XtraLife:RetryFailedRequestOnce] HTTP request failed ›› Retry in 1000ms (http://127.0.0.1:"));
    clock->Advance(0.9);
    // Runs frames for 0.3 s of real time while the client's clock stands at 0.9 s, to give a retry
    // that came too early the chance to show itself. The next advance brings the clock to 1.1 s,
    // past the delay.
    c.StepUntil([] { return false; }, 0.3);
    EXPECT_FALSE(Log.Has("›› Abort ("));
    clock->Advance(0.2);
    ASSERT_TRUE(c.StepUntil([&] { return Log.Has("›› Abort ("); }));
    EXPECT_EQ(Log.Count("Retry in 1000ms"), 1);
    EXPECT_EQ(Log.Count("›› Abort ("), 1);
    EXPECT_TRUE(Log.Has("[XtraLife:LogVeskException] Exception ›› (0) NetworkError"));

    // The server is back before the retry: the change is applied, once.
    c.Server->AddGems(3);
    // The first of the two lines belongs to the request that was given up, so the second one marks
    // this request as waiting.
    ASSERT_TRUE(c.StepUntil([&] { return Log.Count("Retry in 1000ms") == 2; }));
    Server.Restart();
    clock->Advance(1.1);
    ASSERT_TRUE(c.StepUntil([&] { return Log.Has("[XtraLife:AddGems] Transaction success"); }));
    // 10 + 3: the 5 gems of the abandoned request were never applied, and the 3 of the retried one
    // were applied once.
    EXPECT_EQ((*c.Server->PrivateData())["balance"]["Gems"], 13);
}

TEST_F(BackendClient, EventsOfTheStreamReachTheClient) {
    TestClient c(Server.Url(), Device);
    ASSERT_TRUE(c.Connect());
    // Pushed on the server's side with no request from the client; the line in the log shows that
    // it came in through the event stream.
    Server.Service().PushEvent(c.Server->GamerId, "private", "Welcome back");
    ASSERT_TRUE(c.StepUntil([&] { return Log.Has("[XtraLife:OnEventReceived] Event -› Welcome back"); }));
}

TEST_F(BackendClient, GamesServiceSignInLinksAGuestOnceThroughTheDialog) {
    TestClient c(Server.Url(), Device);
    ASSERT_TRUE(c.Connect());
    ContextScope scope(c.Ctx);
    // After the login the games service asked for a sign-in.
    auto& dialog = c.Google->Client().Dialog;
    ASSERT_TRUE(dialog.Panel.Shown);
    EXPECT_TRUE(Log.Has("no local User found"));
    // No account of this name exists yet at the provider, so the sign-in creates it and the guest
    // can be converted.
    dialog.Account.Set("gp-user");
    dialog.Password.Set("hunter22");
    int loads = c.Data.Count;
    dialog.Ok.Click();
    ASSERT_TRUE(c.StepUntil([&] { return c.Data.Count > loads; }));
    EXPECT_FALSE(dialog.Panel.Shown);
    EXPECT_TRUE(Log.Has("Signed in as: gp-user"));
    EXPECT_FALSE(c.Server->IsGuest());
    EXPECT_EQ(c.Server->CurrentGamer()->Network(), "googleplay");
    // Linked: the next login raises no sign-in event any more.
    c.Settle();
    // The whole run must hold a single request to sign in, the one from the guest's login; the
    // login after linking must not add another.
    EXPECT_EQ(Log.Count("Google Login"), 1);
}

// Accounts the server holds, read from its database.
int GamerCount(ServerFixture& s) {
    // Opens the database file read-only beside the running server. A query that yields no row
    // gives -1, so a failed read cannot pass for an empty table.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((s.Folder() / "backend.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM gamers", -1, &st, nullptr);
    int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// Makes a data folder where the login cannot be stored. Folder modes do not hold for root, so the
// files the login goes to are also taken by folders that no rename can replace.
void MakeUnwritable(const std::filesystem::path& folder, bool unwritable) {
    for (const char* name : {"settings.json", "credentials"}) {
        std::filesystem::remove_all(folder / name);
        // The folder inside keeps the name from being an empty directory, so a file cannot be
        // renamed over it.
        if (unwritable) std::filesystem::create_directories(folder / name / "taken");
    }
    std::filesystem::permissions(folder, unwritable ? std::filesystem::perms(0555) : std::filesystem::perms(0755));
}

TEST_F(BackendClient, AFolderThatCannotKeepTheLoginCreatesNoAccount) {
    MakeUnwritable(Device, true);
    // Two starts, because a client that made an account and then failed to store it would leave
    // another one behind at every start.
    for (int start = 0; start < 2; ++start) {
        TestClient c(Server.Url(), Device);
        ContextScope scope(c.Ctx);
        c.Server->ConnectToBackEnd();
        // No data is loaded in this case, so Connect would just run into its time limit; the
        // notice to the player is the sign that the attempt is over.
        ASSERT_TRUE(c.StepUntil([&] { return !c.Server->AccountNotice.empty(); }));
        ASSERT_TRUE(c.Settle());
        EXPECT_FALSE(c.Server->IsLoggedIn());
        EXPECT_FALSE(c.Server->IsConnecting());
        EXPECT_TRUE(Log.Has("cannot be written ›› no account is created")) << Log.Text();
    }
    EXPECT_EQ(GamerCount(Server), 0);
    // Once the folder can keep it, one account is made and resumed from then on.
    MakeUnwritable(Device, false);
    std::string id;
    for (int start = 0; start < 2; ++start) {
        TestClient c(Server.Url(), Device);
        ASSERT_TRUE(c.Connect());
        EXPECT_TRUE(c.Server->AccountNotice.empty());
        if (start == 0) id = c.Server->GamerId;
        // On the first pass this compares the id with itself; on the second it shows that the
        // stored login was resumed.
        EXPECT_EQ(c.Server->GamerId, id);
    }
    EXPECT_EQ(GamerCount(Server), 1);
}

TEST_F(BackendClient, LoggingOutOfALinkedAccountLeavesOneGuestAndNoRelink) {
    TestClient c(Server.Url(), Device);
    ASSERT_TRUE(c.Connect());
    ContextScope scope(c.Ctx);
    auto& dialog = c.Google->Client().Dialog;
    ASSERT_TRUE(dialog.Panel.Shown);
    dialog.Account.Set("gp-leaver");
    dialog.Password.Set("hunter22");
    int loads = c.Data.Count;
    dialog.Ok.Click();
    // Linking has to be complete before the log out, so the wait asks for new data and for an
    // account that is no longer a guest.
    ASSERT_TRUE(c.StepUntil([&] { return c.Data.Count > loads && !c.Server->IsGuest(); }));
    ASSERT_TRUE(c.Settle());
    std::string linked = c.Server->GamerId;
    // Taken once everything has settled, so the comparison at the end shows just what the log out
    // added.
    int accounts = GamerCount(Server);

    loads = c.Data.Count;
    c.Server->LogOut();
    ASSERT_TRUE(c.StepUntil([&] { return c.Data.Count > loads && c.Server->IsLoggedIn(); }));
    ASSERT_TRUE(c.Settle());
    // A guest, asked again to sign in (which he may refuse), and not put back into the account left.
    EXPECT_TRUE(c.Server->IsGuest());
    EXPECT_NE(c.Server->GamerId, linked);
    // The games service has to be signed out too. Were it still signed in, the new guest would at
    // once be linked to the same network account again.
    EXPECT_FALSE(c.Google->Client().IsAuthenticated());
    EXPECT_TRUE(dialog.Panel.Shown);
    dialog.Cancel.Click();
    ASSERT_TRUE(c.Settle());
    EXPECT_TRUE(c.Server->IsGuest());
    // One more account than before: neither the log out nor the refused sign-in leaves a second
    // guest behind.
    EXPECT_EQ(GamerCount(Server), accounts + 1);  // the one guest he now plays on
    EXPECT_FALSE(Log.Has("UserExists"));
}

TEST_F(BackendClient, TheSessionIsRenewedBeforeItEnds) {
    // Starts from the limits the game ships with and changes just the session times, so everything
    // else behaves as usual.
    auto limits = backend::LoadBackendLimits(data::Root() / "backend" / "limits.json");
    // Sessions end on whole seconds, so a 3 s session renewed after 1 s left a renewal under way
    // as little as one second before its end: a loaded machine missed it now and then. Five give
    // three seconds, and six renewals still take the client well past the first session's end.
    limits.SessionSeconds = 5;
    limits.RenewAfterSeconds = 1;
    limits.RotationGraceSeconds = 1;
    backend::BackendConfig config;
    config.Limits = limits;
    // A server of its own with the short sessions; the one of the fixture keeps its normal limits
    // and is not used here.
    ServerFixture server(config);
    TestClient c(server.Url(), Device);
    ASSERT_TRUE(c.Connect());
    std::string first = c.Server->CurrentGamer()->GamerSecret;
    // Renewed in time again and again: well past the first session's end, the client still works.
    ASSERT_TRUE(c.StepUntil([&] { return Log.Count("[XtraLife:RenewSession] Session renewed") >= 6; }, 30)) << Log.Text();
    EXPECT_NE(c.Server->CurrentGamer()->GamerSecret, first);
    // Each renewal has to replace the stored secret as well, or the next start would resume with
    // one that has been given up.
    EXPECT_EQ(c.Ctx.GetDevice().Credentials().Get(XtraLifeServer::GAMER_SECRET_PREF_KEY),
              c.Server->CurrentGamer()->GamerSecret);
    // The event stream must have moved on to the renewed login too; a loop still using the first
    // secret would not get this event.
    server.Service().PushEvent(c.Server->GamerId, "private", "still here");
    ASSERT_TRUE(c.StepUntil([&] { return Log.Has("Event -› still here"); }, 20));
    // The first secret is no longer taken.
    auto r = server.Call("GET", "/v1/gamer", "", {{"X-Gamer-Id", c.Server->GamerId}, {"X-Gamer-Secret", first}});
    EXPECT_EQ(r.Status, 401);
}

TEST_F(BackendClient, TwoDevicesOfOneGamerBothReceiveAnEvent) {
    // The second device logs into the same account through the same network account.
    TestClient a(Server.Url(), Device);
    ASSERT_TRUE(a.Connect());
    {
        ContextScope scope(a.Ctx);
        int loads = a.Data.Count;
        // The first login converts this device's guest, so the network account now leads to its
        // gamer; the second device's login below then switches over to it.
        a.Server->OnFacebookLogin("Dee", NetworkToken(Server, "facebook", "dee"), "facebook");
        ASSERT_TRUE(a.StepUntil([&] { return a.Data.Count > loads; }));
    }
    TestClient b(Server.Url(), Device2);
    ASSERT_TRUE(b.Connect());
    {
        ContextScope scope(b.Ctx);
        int loads = b.Data.Count;
        b.Server->OnFacebookLogin("Dee", NetworkToken(Server, "facebook", "dee"), "facebook");
        ASSERT_TRUE(b.StepUntil([&] { return b.Data.Count > loads; }));
    }
    // One event can reach both devices only if they are on the same gamer, so this has to hold
    // before anything is pushed.
    ASSERT_EQ(a.Server->GamerId, b.Server->GamerId);
    Server.Service().PushEvent(a.Server->GamerId, "private", "for both");
    // Both clients write to the same log, so this wait shows that one line has come, not which
    // client wrote it.
    auto seen = [&](TestClient& c) {
        return c.StepUntil([&] { return Log.Count("Event -› for both") >= 1; }, 20);
    };
    ASSERT_TRUE(seen(a));
    // Both loops run in this process and log to one capture: both lines must come.
    ASSERT_TRUE(b.StepUntil([&] {
        a.Ctx.Step();
        return Log.Count("Event -› for both") >= 2;
    }, 20));
}

}  // namespace
}  // namespace kravo::testing
