/*
 * Tests the live profile object from construction to logout. Construction loads the stored record
 * and normalises it in memory; edits, stat updates and clearing then change that record and save
 * it, while gems and cards arrive later through the backend's data event. Fakes for the backend,
 * the game links and the card slots record the calls made to them. Simple cases build the profile
 * directly, and those that need frames or start-up spawn it in the context's scene and advance it
 * with Step. Stored files must be written before the profile is built.
 */
#include "profile/player_data.h"

#include <gtest/gtest.h>

#include "backend/back_end.h"
#include "platform/data.h"
#include "profile/account.h"
#include "profile/data_access.h"
#include "profile/profile_links.h"
#include "profile/serialization.h"
#include "profile_fixture.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"

namespace kravo {
namespace {

using testing::ReadFile;

// Counts the requests and reports the login state that a test sets. A connect request changes no
// flag, so a test sets Connecting or LoggedIn itself and raises OnDataLoaded by hand to play the
// answer.
class FakeBackEnd : public BackEnd {
public:
    int Connects = 0;
    int LogOuts = 0;
    bool LoggedIn = false;
    bool Connecting = false;
    bool Guest = true;
    bool IsLoggedIn() const override { return LoggedIn; }
    bool IsGuest() const override { return Guest; }
    bool IsConnecting() const override { return Connecting; }
    void ConnectToBackEnd() override { ++Connects; }
    void LogOut() override { ++LogOuts; }
};

// Records calls from the profile; Regions keeps the connect arguments in order, with an empty
// optional for no region.
class FakeLinks : public ProfileLinks {
public:
    bool InMatch = false;
    int UserProperties = 0, SessionStarts = 0, Banners = 0;
    std::vector<std::optional<std::string>> Regions;
    bool IsLocalLordInMatch() const override { return InMatch; }
    void ConnectToMaster(const std::optional<std::string>& region) override { Regions.push_back(region); }
    void UpdateUserProperties() override { ++UserProperties; }
    void LogSessionStart() override { ++SessionStarts; }
    void ShowBanner() override { ++Banners; }
};

class FakeSlots : public CardsSlotsView {
public:
    int Inits = 0;
    void Init() override { ++Inits; }
};

// One default per skin type, and the position in the list stands for the type. The order therefore
// matters: a bad entry at index 3 falls back to Dragon_Body.
const std::vector<std::string> DEFAULTS = {"Lord_Body",      "Ballista_Body", "Giant_Body",
                                           "Dragon_Body",    "Archer_Body",   "Mage_Body",
                                           "Barbarian_Body", "Knight_Body",   "Soldier_Body"};

class PlayerDataTest : public testing::ProfileTest {
protected:
    // The base class goes first because it creates Context. The managers and the links must be in
    // place before a test builds a profile, which reaches cards and links through them.
    void SetUp() override {
        ProfileTest::SetUp();
        Items = std::make_unique<ItemsManager>();
        CardCatalogue = std::make_unique<CardsManager>();
        Context->Register<ProfileLinks>(&Links);
    }
    // Runs in the reverse order of SetUp: the profile goes while the managers still exist, and the
    // context goes last.
    void TearDown() override {
        Profile.reset();
        CardCatalogue.reset();
        Items.reset();
        ProfileTest::TearDown();
    }
    // Both lists hold one entry per line. The new profile is built before the assignment destroys
    // the old one, so a test that makes a second profile resets Profile first to keep the two from
    // existing together.
    PlayerData& Make(std::string banned = "fuck\nAdmin\n", std::string names = "Ann\nBob\n") {
        Profile = std::make_unique<PlayerData>(std::move(banned), std::move(names));
        return *Profile;
    }
    // Call it before Make, since the record is read during construction.
    void Store(const std::string& xml) { testing::WriteFile(CookieFile(), xml); }
    // A null skin becomes a visible marker, so it can't pass for an empty string. EquippedSkins
    // must hold a value.
    std::vector<std::string> Skins(const PlayerData& p) {
        std::vector<std::string> out;
        for (auto& s : *p.MyCookieData.EquippedSkins) out.push_back(s.value_or("<null>"));
        return out;
    }

    FakeLinks Links;
    std::unique_ptr<ItemsManager> Items;
    std::unique_ptr<CardsManager> CardCatalogue;
    std::unique_ptr<PlayerData> Profile;
};

TEST_F(PlayerDataTest, FreshInstallDefaults) {
    auto& p = Make();
    EXPECT_EQ(PlayerData::Get(), &p);
    const auto& c = p.MyCookieData;
    EXPECT_TRUE(p.Nickname.Value == "Sir Ann" || p.Nickname.Value == "Sir Bob") << p.Nickname.Value;
    EXPECT_FALSE(c.Nickname) << "the random name is not stored";
    EXPECT_EQ(*c.Slots, (std::vector<NullableString>{"", "", ""}));
    EXPECT_EQ(Skins(p), DEFAULTS);
    EXPECT_EQ(c.PreviousDay, DateTime::Today());
    EXPECT_TRUE(c.StopMovingOnReleaseFinger);
    EXPECT_TRUE(p.ControlToggle.IsOn);
    EXPECT_EQ(c.OwnedSkins, std::optional<std::string>(""));
    EXPECT_EQ(p.Gems, 0);
    EXPECT_TRUE(p.Cards.empty());
    EXPECT_FALSE(std::filesystem::exists(CookieFile())) << "normalising does not save";
}

TEST_F(PlayerDataTest, FreshRecordIsSavedByteForByte) {
    auto& p = Make();
    ASSERT_TRUE(p.Save());
    std::string expected = ReadFile(testing::Fixture("cookie_fresh.xml"));
    auto at = expected.find("{TODAY}");
    ASSERT_NE(at, std::string::npos);
    // The marker is 7 characters long; the date is the one part of the record that changes from
    // day to day.
    expected.replace(at, 7, testing::TodayText());
    EXPECT_EQ(ReadFile(CookieFile()), expected);
}

TEST_F(PlayerDataTest, EightEquippedSkinsAreReplacedByNineDefaults) {
    std::string xml = "<CookieData><EquippedSkins>";
    // The skin is a known one, so the count alone causes the reset: with eight entries for nine
    // types, even the valid one at index 0 is dropped.
    for (int i = 0; i < 8; ++i) xml += "<string>Lord_Golden_Body</string>";
    xml += "</EquippedSkins></CookieData>";
    Store(xml);
    EXPECT_EQ(Skins(Make()), DEFAULTS);
}

TEST_F(PlayerDataTest, UnknownAndNullSkinsFallBackToTheDefaultOfTheirType) {
    Store(
        "<CookieData xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><EquippedSkins>"
        "<string>Lord_Golden_Body</string><string>Gone_Body</string><string xsi:nil=\"true\"/><string/>"
        "<string>Archer_Elven_Body</string><string>Mage_Body</string><string>Barbarian_Body</string>"
        "<string>Knight_Body</string><string>Soldier_Body</string><string>Extra_Body</string>"
        "</EquippedSkins></CookieData>");
    // Indexes 1, 2 and 3 hold an unknown, a null and an empty skin and get their defaults. The
    // valid skins at 0 and 4 stay, and the tenth entry is cut off.
    auto expected = DEFAULTS;
    expected[0] = "Lord_Golden_Body";
    expected[4] = "Archer_Elven_Body";
    EXPECT_EQ(Skins(Make()), expected);
}

TEST_F(PlayerDataTest, LoadedRecordIsNormalised) {
    Store(
        "<CookieData xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<Nickname>Lancelot</Nickname><OwnedSkins>Lord_Golden_Body;Mage_Fire_Body;</OwnedSkins>"
        "<SkinsPurchased>7</SkinsPurchased><PreviousDay>2016-12-31T23:00:00+02:30</PreviousDay>"
        "<Slots><string xsi:nil=\"true\"/><string>Gold1</string><string>NoSuchCard</string></Slots>"
        "<StopMovingOnReleaseFinger>false</StopMovingOnReleaseFinger></CookieData>");
    auto& p = Make();
    const auto& c = p.MyCookieData;
    EXPECT_EQ(p.Nickname.Value, "Lancelot");
    // The count is taken from the owned list: two names replace the stored 7.
    EXPECT_EQ(c.SkinsPurchased, 2);
    // The stored day, one hour before the new year, is too old and becomes today; the next test
    // keeps the midnight that follows it, so the cut-off lies in that hour.
    EXPECT_EQ(c.PreviousDay, DateTime::Today());
    // A null slot becomes empty, but an unknown card name is kept.
    EXPECT_EQ(*c.Slots, (std::vector<NullableString>{"", "Gold1", "NoSuchCard"}));
    EXPECT_TRUE(CardCatalogue->GetCard("Gold1")->Equipped);
    EXPECT_FALSE(p.ControlToggle.IsOn);
}

TEST_F(PlayerDataTest, MissingOwnedSkinsKeepsTheStoredCountAndARecentDayIsKept) {
    Store(
        "<CookieData><SkinsPurchased>4</SkinsPurchased><PreviousDay>2017-01-01T00:00:00</PreviousDay>"
        "<Slots><string>Gold1</string></Slots></CookieData>");
    auto& p = Make();
    // Without an owned list there is nothing to count, so the stored 4 stays.
    EXPECT_EQ(p.MyCookieData.SkinsPurchased, 4);
    EXPECT_EQ(p.MyCookieData.OwnedSkins, std::optional<std::string>(""));
    EXPECT_EQ(p.MyCookieData.PreviousDay, DateTime::FromParts(2017, 1, 1));
    // Short slot arrays are filled up to the three slots the card screens address.
    EXPECT_EQ(*p.MyCookieData.Slots, (std::vector<NullableString>{"Gold1", "", ""}));
}

TEST_F(PlayerDataTest, CorruptFileGivesAFreshProfile) {
    Store("<CookieData><Nickname>Half");
    auto& p = Make();
    EXPECT_EQ(Skins(p), DEFAULTS);
    // The bad file has been moved aside, and nothing new is written until a save.
    EXPECT_FALSE(std::filesystem::exists(CookieFile()));
    int kept = 0;
    for (auto& e : std::filesystem::directory_iterator(Folder))
        kept += e.path().filename().string().rfind("cookie.dat.unreadable-", 0) == 0;
    EXPECT_EQ(kept, 1);
}

TEST_F(PlayerDataTest, AFolderOrADeviceAsTheProfileGivesAWarningAndAWorkingProfile) {
    for (bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folder" : "/dev/zero");
        Profile.reset();
        std::filesystem::remove_all(Folder);
        std::filesystem::create_directories(Folder);
        // A folder with content can't be removed by a plain remove or replaced by renaming a file
        // onto it, so it has to be moved out of the way before a save.
        if (folder)
            std::filesystem::create_directories(CookieFile() / "inside");
        else
            std::filesystem::create_symlink("/dev/zero", CookieFile());
        // The warning is logged during construction, so the capture must start before Make.
        testing::LogCapture log;
        auto& p = Make();
        EXPECT_TRUE(log.Has("warning")) << log.Text();
        EXPECT_EQ(Skins(p), DEFAULTS);
        // The profile saves and reads back like any fresh one.
        p.MyCookieData.Nickname = "Percival";
        ASSERT_TRUE(p.Save());
        auto back = DataAccess::LoadCookie();
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Nickname, std::optional<std::string>("Percival"));
    }
}

TEST_F(PlayerDataTest, NicknameEdgeCases) {
    struct Case {
        const char* Typed;
        const char* Stored;  // nullptr: rejected, the field shows a random name
    };
    // Trimming the first input leaves the name in its angle brackets, and each bracket then
    // becomes a space, which stays because trimming is over. Banned words are looked up in
    // lower-case text: BigFUCKboss is found that way, while theadmin does not contain Admin.
    const Case cases[] = {
        {"  <abc>  ", " abc "},  // trim first, then replace
        {"Percival", "Percival"}, {"", nullptr}, {" \t ", nullptr},
        {"BigFUCKboss", nullptr},  // a lower-case entry matches whatever the case typed
        {"TheAdmin", "TheAdmin"},  // an entry with a capital never matches
    };
    for (const auto& c : cases) {
        // The file and the profile of the previous case go, so that a rejected name can be checked
        // to have written nothing.
        std::filesystem::remove(CookieFile());
        Profile.reset();
        auto& p = Make();
        p.Nickname.Set(c.Typed);
        p.Nickname.EndEdit();
        if (c.Stored) {
            EXPECT_EQ(p.MyCookieData.Nickname, std::optional<std::string>(c.Stored)) << c.Typed;
            auto saved = DataAccess::LoadCookie();
            ASSERT_TRUE(saved) << c.Typed;
            EXPECT_EQ(saved->Nickname, std::optional<std::string>(c.Stored));
        } else {
            EXPECT_FALSE(p.MyCookieData.Nickname) << c.Typed;
            EXPECT_FALSE(std::filesystem::exists(CookieFile())) << c.Typed;
            EXPECT_TRUE(p.Nickname.Value == "Sir Ann" || p.Nickname.Value == "Sir Bob") << p.Nickname.Value;
        }
    }
}

TEST_F(PlayerDataTest, BlankLinesInTheNameListsAreNoEntries) {
    auto& p = Make("fuck\n\n  \nshit\n", "Ann\r\n\nBob\n");
    // An empty banned entry would be found in every name, as each string contains the empty
    // string, so a blank line left in would reject Bob below.
    EXPECT_EQ(p.BannedWords, (std::vector<std::string>{"fuck", "shit"}));
    EXPECT_EQ(p.RandomNicknames, (std::vector<std::string>{"Ann", "Bob"}));
    p.Nickname.Set("Bob");
    p.UpdateNickname();
    EXPECT_EQ(p.MyCookieData.Nickname, std::optional<std::string>("Bob"));
    // A list of blank lines has no name to draw from, so construction fails.
    EXPECT_THROW(PlayerData("x", "\n\n"), kravo::data::DataError);
}

TEST_F(PlayerDataTest, NameListsFromData) {
    PlayerData p;
    EXPECT_FALSE(p.RandomNicknames.empty());
    EXPECT_FALSE(p.BannedWords.empty());
    // An entry holding a capital letter could never match.
    for (auto& w : p.BannedWords)
        for (char ch : w) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(ch))) << w;
}

TEST_F(PlayerDataTest, EveryUpdateIsSavedAtOnce) {
    auto& p = Make();
    p.UpdatePreviousMatches();
    p.UpdatePreviousMatches();
    p.UpdateVideoGemsEarned(1234);
    p.UpdateDailyGemsEarned(5678);
    p.UpdateRegion("eu");
    p.UpdateStats(30, 2);
    p.UpdateStats(20, 1);
    p.UpdateSkinsList("Lord_Golden_Body");
    p.UpdateRewardedAdsWatched();
    p.UpdateInterstitialAdsWatched();
    p.ControlToggle.Set(false);
    auto c = DataAccess::LoadCookie();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->PreviousMatches, 2);
    // The field names don't follow the method names: the video value 1234 lands in the gems field
    // and the daily value 5678 in the chest field.
    EXPECT_EQ(c->TicksLastTimeDailyGemsEarned, 1234);
    EXPECT_EQ(c->TicksLastTimeDailyChestOpen, 5678);
    EXPECT_EQ(c->Region, std::optional<std::string>("eu"));
    // The army size keeps the larger of 30 and 20, while the kills add up: 2 + 1 = 3.
    EXPECT_EQ(c->MaxArmySize, 30);
    EXPECT_EQ(c->LordsKilled, 3);
    EXPECT_EQ(c->OwnedSkins, std::optional<std::string>("Lord_Golden_Body;"));
    EXPECT_EQ(c->SkinsPurchased, 1);
    EXPECT_EQ(c->RewardedAdsWatched, 1);
    EXPECT_EQ(c->InterstitialAdsWatched, 1);
    EXPECT_FALSE(c->StopMovingOnReleaseFinger);
    EXPECT_EQ(*c, p.MyCookieData);
    // Stats, skins and both advert counts refresh the analytics user properties.
    EXPECT_EQ(Links.UserProperties, 5);
}

TEST_F(PlayerDataTest, AddGemsRaisesGemsChanged) {
    auto& p = Make();
    std::vector<int> seen;
    // The handler reads Gems itself, so the new total must be stored before the event is raised.
    p.GemsChanged.Subscribe([&] { seen.push_back(p.Gems); });
    p.AddGems(50);
    p.AddGems(-20);
    EXPECT_EQ(seen, (std::vector<int>{50, 30}));
    EXPECT_EQ(Links.UserProperties, 2);
}

TEST_F(PlayerDataTest, DataLoadedFillsTheBackendValues) {
    auto& p = Make();
    FakeSlots slots;
    p.SlotsPanel = &slots;
    p.BlockCanvas.Show();
    int gemsEvents = 0;
    p.GemsChanged.Subscribe([&] { ++gemsEvents; });

    p.OnDataLoaded("Ann", "Lord_Golden_Body;", 120, {{"Gold1", 2}, {"Mine2", 0}}, 1);
    EXPECT_EQ(p.Gems, 120);
    EXPECT_EQ(p.AdditionalSlots, 1);
    EXPECT_EQ(p.Cards, (std::map<std::string, int>{{"Gold1", 2}, {"Mine2", 0}}));
    EXPECT_TRUE(CardCatalogue->GetCard("Gold1")->Owned);
    // A card with count 0 is still owned: being in the map decides it, not the number.
    EXPECT_TRUE(CardCatalogue->GetCard("Mine2")->Owned);
    EXPECT_EQ(p.MyCookieData.OwnedSkins, std::optional<std::string>("Lord_Golden_Body;"));
    EXPECT_FALSE(p.FreeChestCanvas.Shown);
    EXPECT_FALSE(p.BlockCanvas.Shown);
    EXPECT_EQ(gemsEvents, 1);
    EXPECT_EQ(slots.Inits, 1);
    EXPECT_EQ(Links.Banners, 1);
    EXPECT_EQ(Links.SessionStarts, 1);

    // An empty card map offers the free chest; a later non-empty one does not hide it.
    Links.InMatch = true;
    p.OnDataLoaded("Ann", "", 0, {}, 0);
    EXPECT_TRUE(p.FreeChestCanvas.Shown);
    EXPECT_TRUE(p.Cards.empty());
    EXPECT_EQ(Links.Banners, 1) << "no banner during a match";
    p.OnDataLoaded("Ann", "", 0, {{"Gold1", 1}}, 0);
    EXPECT_TRUE(p.FreeChestCanvas.Shown);
}

TEST_F(PlayerDataTest, ClearDataWipesTheProfileAndSaves) {
    Store(
        "<CookieData><Nickname>Bob</Nickname><LordsKilled>9</LordsKilled><MaxArmySize>40</MaxArmySize>"
        "<TutorialDone>true</TutorialDone><OwnedSkins>Lord_Golden_Body;</OwnedSkins>"
        "<Slots><string>Gold1</string><string>Mine2</string><string/></Slots></CookieData>");
    auto& p = Make();
    p.OnDataLoaded("Bob", "Lord_Golden_Body;", 77, {{"Gold1", 1}}, 2);
    // Mine2 is missing from the backend's cards; it is equipped because a stored slot names it.
    ASSERT_TRUE(CardCatalogue->GetCard("Mine2")->Equipped);
    int gemsEvents = 0;
    p.GemsChanged.Subscribe([&] { ++gemsEvents; });

    p.ClearData();
    EXPECT_EQ(p.Gems, 0);
    EXPECT_EQ(gemsEvents, 1);
    EXPECT_TRUE(p.Cards.empty());
    EXPECT_FALSE(CardCatalogue->GetCard("Gold1")->Equipped);
    EXPECT_FALSE(CardCatalogue->GetCard("Mine2")->Equipped);
    EXPECT_TRUE(CardCatalogue->GetCard("Gold1")->Owned) << "owned flags stay";
    auto c = DataAccess::LoadCookie();
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, p.MyCookieData);
    EXPECT_FALSE(c->Nickname);
    EXPECT_FALSE(c->TutorialDone);
    EXPECT_EQ(c->LordsKilled, 0);
    EXPECT_EQ(c->MaxArmySize, 0);
    EXPECT_EQ(c->OwnedSkins, std::optional<std::string>(""));
    EXPECT_EQ(*c->Slots, (std::vector<NullableString>{"", "", ""}));
    EXPECT_EQ(p.Nickname.Value.rfind("Sir ", 0), 0u);
}

TEST_F(PlayerDataTest, ConnectsAtStartAndRetriesOnlyWhenReachabilityReturns) {
    FakeBackEnd backend;
    Store("<CookieData><Region>asia</Region></CookieData>");
    auto* p = Context->GetScene().Spawn<PlayerData>(std::string("x"), std::string("Ann"));
    auto& device = Context->GetDevice();
    // Reachable from the outset, so start-up and the first frame both see a connection, yet one
    // request may go out.
    device.SetReachable(true);

    Context->Step();  // Start, then the first frame
    EXPECT_EQ(backend.Connects, 1) << "no second request while the first is pending";
    EXPECT_EQ(Links.Regions, (std::vector<std::optional<std::string>>{"asia"}));

    // The profile has to see a frame without a connection first: a retry follows the change from
    // unreachable to reachable, not reachability itself.
    device.SetReachable(false);
    Context->Step();
    device.SetReachable(true);
    Context->Step();
    EXPECT_EQ(backend.Connects, 2);
    Context->Step();
    EXPECT_EQ(backend.Connects, 2);

    backend.Connecting = true;
    device.SetReachable(false);
    Context->Step();
    device.SetReachable(true);
    Context->Step();
    EXPECT_EQ(backend.Connects, 2) << "a request is pending";

    backend.Connecting = false;
    backend.LoggedIn = true;
    device.SetReachable(false);
    Context->Step();
    device.SetReachable(true);
    Context->Step();
    EXPECT_EQ(backend.Connects, 2) << "logged in";

    // Raised on the backend, not called on the profile, so this also checks the subscription.
    backend.OnDataLoaded("Ann", "", 15, {{"Gold1", 1}}, 0);
    EXPECT_EQ(p->Gems, 15);
    Context->GetScene().Destroy(p);
    Context->Step();
    backend.OnDataLoaded("Ann", "", 15, {}, 0);  // no longer subscribed: nothing to reach
}

TEST_F(PlayerDataTest, AccountPanel) {
    FakeBackEnd backend;
    backend.GamerId = "g-42";
    auto& p = *Context->GetScene().Spawn<PlayerData>(std::string("x"), std::string("Ann"));
    auto* account = Context->GetScene().Spawn<Account>();
    EXPECT_EQ(account->GemsText.Value, "0");
    EXPECT_EQ(account->ProfileName.Value, "Guest");
    EXPECT_FALSE(account->LogoutButton.Visible);
    Context->Step();

    p.AddGems(25);
    EXPECT_EQ(account->GemsText.Value, "25");

    backend.OnDataLoaded("Anon", "", 3, {}, 0);  // a guest keeps the sign-in buttons
    EXPECT_EQ(account->ProfileName.Value, "Anon");
    EXPECT_EQ(account->GamerId.Value, "g-42");
    EXPECT_TRUE(account->GoogleLogin.Visible);

    backend.Guest = false;
    backend.OnDataLoaded("Ann", "", 3, {}, 0);
    EXPECT_FALSE(account->GoogleLogin.Visible);
    EXPECT_FALSE(account->FacebookLogin.Visible);
    EXPECT_FALSE(account->Whylogin.Visible);
    EXPECT_TRUE(account->LogoutButton.Visible);
    EXPECT_TRUE(account->GamerIdExplanation.Visible);
    // 3 replaces the 25: gems from the backend set the total and are not added to it.
    EXPECT_EQ(account->GemsText.Value, "3");

    // Gives LordsKilled a value other than 0, so that the check after logout means something.
    p.UpdateStats(10, 1);
    ASSERT_TRUE(account->LogoutButton.Click());
    EXPECT_EQ(backend.LogOuts, 1);
    // The fake's LogOut just counts, so the wiped gems, stats and panel texts come from the
    // client's own logout path.
    EXPECT_EQ(p.Gems, 0);
    EXPECT_EQ(p.MyCookieData.LordsKilled, 0);
    EXPECT_EQ(account->ProfileName.Value, "Guest");
    EXPECT_EQ(account->GemsText.Value, "0");
    EXPECT_TRUE(account->GoogleLogin.Visible);
    EXPECT_FALSE(account->LogoutButton.Visible);
}

}  // namespace
}  // namespace kravo
