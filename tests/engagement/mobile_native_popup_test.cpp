/*
 * Checks the dialogs about new versions and ratings, along with the links and the quit key. The
 * fixture sets up profile and backend, records addresses in Opened instead of opening them, and
 * feeds the popup a fixed game version. Tests call the popup directly, press buttons by label,
 * then look at the next dialog, at Opened and at HasRate in memory or in the stored cookie. The
 * popup is built last and destroyed first.
 */
#include "engagement/mobile_native_popup.h"

#include <gtest/gtest.h>

#include "backend/back_end.h"
#include "engagement/utils.h"
#include "platform/data.h"
#include "profile/data_access.h"
#include "profile/player_data.h"
#include "profile/profile_fixture.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"

namespace kravo {
namespace {

class PopupTest : public testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        Items = std::make_unique<ItemsManager>();
        Cards = std::make_unique<CardsManager>();
        Profile = std::make_unique<PlayerData>("", "Ann\n");
        Backend = std::make_unique<BackEnd>();
        // Reports success without leaving the test, so no browser or store is started and the
        // order of opened addresses can be compared.
        Context->GetDevice().Opener = [this](const std::string& url) {
            Opened.push_back(url);
            return true;
        };
        Popup = std::make_unique<MobileNativePopup>();
        Popup->GameVersionSource = [this] { return Version; };
    }
    void TearDown() override {
        Popup.reset();
        Backend.reset();
        Profile.reset();
        Cards.reset();
        Items.reset();
        ProfileTest::TearDown();
    }
    // Presses the button of the current dialog with this label.
    void Press(const std::string& label) {
        // ASSERT_NE and FAIL return from this helper only. The calling test is marked as failed
        // but carries on with its next line.
        const NativeDialog* d = Popup->Dialogs.Current();
        ASSERT_NE(d, nullptr) << "no dialog for " << label;
        for (std::size_t i = 0; i < d->Buttons.size(); ++i)
            if (d->Buttons[i].Label == label) {
                // Returns right after the press, since a press can close this dialog and bring up
                // another, after which d may no longer be valid.
                Popup->Dialogs.Press(i);
                return;
            }
        FAIL() << "no button " << label << " on " << d->Title;
    }
    // Reads the saved cookie rather than the profile in memory, which shows whether a change was
    // really stored. No cookie at all counts as false.
    bool StoredHasRate() {
        auto c = DataAccess::LoadCookie();
        return c && c->HasRate;
    }

    std::unique_ptr<ItemsManager> Items;
    std::unique_ptr<CardsManager> Cards;
    std::unique_ptr<PlayerData> Profile;
    std::unique_ptr<BackEnd> Backend;
    std::unique_ptr<MobileNativePopup> Popup;
    std::vector<std::string> Opened;
    std::string Version = "1.053m";
};

TEST_F(PopupTest, TheVersionCheckReadsTheFirstFiveCharactersAsANumber) {
    struct Case {
        std::string Game;
        float Backend;
        bool Older;
    };
    // A version that doesn't read as a number is never older. "1.053m" is cut to "1.053" and
    // compares normally, but "1.1m" fits whole into five characters, keeps its letter and gives
    // false even against 2.0. Equal versions aren't older either.
    for (const Case& c : {Case{"1.053", 1.06f, true}, Case{"1.053", 1.053f, false}, Case{"1.053m", 1.06f, true},
                          Case{"1.060m", 1.06f, false}, Case{"1.1m", 2.0f, false}, Case{"test", 9.0f, false},
                          Case{"2.000", 1.06f, false}})
        EXPECT_EQ(MobileNativePopup::IsOlderThan(c.Game, c.Backend), c.Older) << c.Game << " vs " << c.Backend;

    // On the backend's event: the dialog, whose button opens the store page.
    Backend->NumVersion = 1.06f;
    Backend->OnVersionReceived();  // not subscribed before Start: nothing
    EXPECT_EQ(Popup->Dialogs.Current(), nullptr);
    // Calls the handler directly, because the popup hasn't been started and so doesn't listen to
    // the backend yet.
    Popup->OnVersionReceived();
    ASSERT_NE(Popup->Dialogs.Current(), nullptr);
    EXPECT_EQ(Popup->Dialogs.Current()->Title, "New Version Available!");
    EXPECT_EQ(Popup->Dialogs.Current()->Message, "A new version is Available. Get it now!");
    Press("Update");
    EXPECT_EQ(Opened, (std::vector<std::string>{Popup->AndroidStorePage}));

    Backend->NumVersion = 1.053f;
    Popup->OnVersionReceived();
    EXPECT_EQ(Popup->Dialogs.Current(), nullptr) << "same version: no dialog";
}

TEST_F(PopupTest, TheOpinionIsAskedAfterEnoughMatchesOncePerRunUntilAnswered) {
    // One match below the limit, then exactly at it: the limit itself is enough.
    Profile->MyCookieData.PreviousMatches = Popup->OpinionAfterMatches - 1;
    EXPECT_FALSE(Popup->MaybeAskUsersOpinion());
    Profile->MyCookieData.PreviousMatches = Popup->OpinionAfterMatches;
    Profile->MyCookieData.HasRate = true;
    EXPECT_FALSE(Popup->MaybeAskUsersOpinion()) << "answered before";
    Profile->MyCookieData.HasRate = false;
    EXPECT_TRUE(Popup->MaybeAskUsersOpinion());
    EXPECT_EQ(Popup->Dialogs.Current()->Title, "Your Opinion Matters !");
    EXPECT_EQ(Popup->Dialogs.Current()->Message, "Do you like your experience with Kravo.io so far ?");
    Popup->Dialogs.Dismiss();
    // The dialog was dismissed, not answered, and still a second request in the same run is turned
    // down.
    EXPECT_FALSE(Popup->MaybeAskUsersOpinion()) << "once per run";
}

TEST_F(PopupTest, HappyPlayersRateUnhappyOnesWriteAndRemindMeLaterClearsHasRate) {
    // Happy: the rating dialog; "Rate Us" opens the store page and leaves HasRate set.
    Popup->AskUsersOpinion();
    Press("Yeah I love it !");
    EXPECT_TRUE(StoredHasRate());
    ASSERT_NE(Popup->Dialogs.Current(), nullptr);
    EXPECT_EQ(Popup->Dialogs.Current()->Title, "rate us");
    Press("Rate Us");
    EXPECT_EQ(Opened.back(), Popup->AndroidStorePage);
    EXPECT_TRUE(Profile->MyCookieData.HasRate);

    // "No, Thanks" leaves it unchanged; "Remind Me Later" clears it.
    Popup->AskUsersOpinion();
    Press("Yeah I love it !");
    Press("No, Thanks");
    EXPECT_TRUE(Profile->MyCookieData.HasRate);
    Popup->AskUsersOpinion();
    Press("Yeah I love it !");
    // The press before this one set HasRate again, so finding it false afterwards, in memory and
    // in the cookie, is the work of this button.
    Press("Remind Me Later");
    EXPECT_FALSE(Profile->MyCookieData.HasRate);
    EXPECT_FALSE(StoredHasRate());

    // Unhappy: the feedback dialog and its mail link.
    Popup->AskUsersOpinion();
    Press("Not so much");
    ASSERT_NE(Popup->Dialogs.Current(), nullptr);
    EXPECT_EQ(Popup->Dialogs.Current()->Message, "Please explain to us why");
    Press("Send an email");
    EXPECT_EQ(Opened.back(), "mailto:contact@kravo.io?subject=&body=");
    EXPECT_EQ(Popup->Dialogs.Current(), nullptr);
}

TEST_F(PopupTest, LinksOpenTheirAddresses) {
    Links& l = Popup->MenuLinks;
    l.OpenTerms();
    l.OpenPrivacy();
    l.OpenChangeLog();
    l.OpenCopyright();
    l.OpenAndroid();
    OpenLink{"https://kravo.io/news"}.OnLinkClicked();
    // Compares the whole list, so a link that opens twice, not at all or out of turn fails.
    EXPECT_EQ(Opened, (std::vector<std::string>{l.TermsUrl, l.PrivacyUrl, l.ChangeLogUrl, l.CopyrightUrl, l.AndroidUrl,
                                                "https://kravo.io/news"}));
    // Needed because the comparison above would also hold if a link's address were empty on both
    // sides.
    for (auto& url : Opened) EXPECT_FALSE(url.empty());
}

TEST_F(PopupTest, EscapeQuitsOncePerPress) {
    auto* quit = Context->GetScene().Spawn<QuitOnEscapeOrBack>();
    int quits = 0;
    // Replaces the quit action with a counter, so the test process keeps running and repeated
    // quits become visible.
    quit->Quit = [&] { ++quits; };
    Context->Step();
    EXPECT_EQ(quits, 0);
    Context->GetInput().SetKey("escape", true);
    Context->Step();
    // The key stays down over both steps, so quitting must react to the change from up to down and
    // not to the held state.
    Context->Step();  // still held: no second quit
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace kravo
