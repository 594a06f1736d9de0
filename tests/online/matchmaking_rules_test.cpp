// Matchmaking rules that need no server: regions, room choice, room names, the ways of playing over
// the offline room, and the match manager's focus, heartbeat and sync handlers.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "match/match_fixture.h"
#include "online/app_paused.h"
#include "profile/player_data.h"

using namespace kravo;
using kravo::testing::MatchClient;
using kravo::testing::MatchOptions;

namespace {
// The defaults describe an ordinary joinable room, so a test names just the property that it wants
// to be different.
RoomInfo R(const std::string& name, int players, int max = 20, bool sandbox = false, bool open = true,
           bool visible = true) {
    RoomInfo r;
    r.Name = name;
    r.PlayerCount = players;
    r.MaxPlayers = max;
    r.IsOpen = open;
    r.IsVisible = visible;
    r.CustomProperties["sandbox"] = sandbox;
    return r;
}

// The names drawn over many picks from the fullest-first candidates.
std::set<std::string> Picks(const std::vector<RoomInfo>& rooms, int maxRandomJoin) {
    // A fixed seed makes the draws repeat from run to run. The returned set shows which rooms can
    // be picked, not how often.
    std::mt19937 rng(7);
    const auto c = Matchmaking::Candidates(rooms, maxRandomJoin);
    std::set<std::string> out;
    // The candidate list must not be empty: PickIndex would return -1, and at() would throw on the
    // converted index.
    for (int i = 0; i < 400; ++i)
        out.insert(c.at(static_cast<std::size_t>(Matchmaking::PickIndex(int(c.size()), rng))).Name);
    return out;
}
}  // namespace

TEST(MatchmakingRules, RegionCodesNamesAndDropDownIndices) {
    struct Case {
        int Code;
        const char* Name;
        int Index;
    };
    // Code and drop-down index are different numbers and part ways after 3: code 5 sits at index 4
    // and code 11 at index 10. Mixing them up would pick another region without any error.
    const Case cases[] = {{0, "eu", 0},  {1, "us", 1}, {3, "jp", 3},  {5, "au", 4},
                          {6, "usw", 5}, {9, "kr", 8}, {11, "ru", 10}};
    for (const Case& c : cases) {
        EXPECT_EQ(Matchmaking::RegionName(c.Code), c.Name);
        EXPECT_EQ(Matchmaking::RegionCode(c.Name), c.Code);
        EXPECT_EQ(Matchmaking::GetRegionIndex(c.Code), c.Index);
        EXPECT_EQ(Matchmaking::GetRegion(c.Index), c.Code);
    }
    // A number outside the table is kept as its text.
    EXPECT_EQ(Matchmaking::RegionName(41), "41");
    EXPECT_EQ(Matchmaking::RegionCode("41"), 41);
    EXPECT_EQ(Matchmaking::RegionCode("mars"), -1);
    HomeMenu menu;
    // Eleven options make 10 the highest index, which matches the last row of the table above.
    ASSERT_EQ(menu.RegionList.Options.size(), 11u);
}

TEST(MatchmakingRules, OnlyOpenVisibleNormalRoomsWithRoomLeftAreCandidates) {
    // A candidate needs at least one player and fewer than the join limit, so with a limit of 16
    // the room with 15 stays and the one with 16 goes. A maximum of 0 means no cap, so "unlimited"
    // is not taken for full.
    const std::vector<RoomInfo> rooms = {
        R("empty", 0),
        R("full", 20, 20),
        R("closed", 3, 20, false, false),
        R("hidden", 3, 20, false, true, false),
        R("sandbox", 3, 10, true),
        R("crowded", 16),
        R("ok3", 3),
        R("ok15", 15),
        R("unlimited", 4, 0),
    };
    const auto c = Matchmaking::Candidates(rooms, 16);
    std::vector<std::string> names;
    for (auto& r : c) names.push_back(r.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"ok15", "unlimited", "ok3"})) << "fullest first";
    EXPECT_TRUE(Matchmaking::Candidates(rooms, 0).empty()) << "the sandbox limit admits no room";
}

TEST(MatchmakingRules, TheRandomPickStaysInTheFullestQuarterFromFiveCandidatesOn) {
    // Room number i holds i players, so the names also give the expected order. Even thirteen
    // players stay below the limit of 16, and no room is filtered out.
    auto rooms = [](int n) {
        std::vector<RoomInfo> out;
        for (int i = 0; i < n; ++i) out.push_back(R("r" + std::to_string(i + 1), i + 1));
        return out;
    };
    // Up to four candidates, all can be drawn. From five on, the count is divided by four and
    // rounded down: 5 gives 1 room, 8 gives 2 and 13 gives 3, taken from the fullest end.
    EXPECT_EQ(Picks(rooms(4), 16), (std::set<std::string>{"r1", "r2", "r3", "r4"}));
    EXPECT_EQ(Picks(rooms(5), 16), (std::set<std::string>{"r5"}));
    EXPECT_EQ(Picks(rooms(8), 16), (std::set<std::string>{"r8", "r7"}));
    EXPECT_EQ(Picks(rooms(13), 16), (std::set<std::string>{"r13", "r12", "r11"}));
    std::mt19937 rng(1);
    // With nothing to choose from the result is -1, which callers must test before using it as an
    // index.
    EXPECT_EQ(Matchmaking::PickIndex(0, rng), -1);
}

TEST(MatchmakingRules, RoomNamesCarryTheRegionCodePlusOneAndThreeNumbersBelow1000) {
    std::mt19937 rng(3);
    // Each number is either a lone 0 or one to three digits without a leading zero, so 0 to 999.
    // The leading 1 is region code 0 plus one.
    const std::regex format(R"(1\.(0|[1-9][0-9]{0,2})\.(0|[1-9][0-9]{0,2})\.(0|[1-9][0-9]{0,2}))");
    for (int i = 0; i < 300; ++i) {
        const std::string name = Matchmaking::MakeRoomName(0, rng);
        ASSERT_TRUE(std::regex_match(name, format)) << name;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix check:
    // region code 11 gives "12.".
    EXPECT_EQ(Matchmaking::MakeRoomName(11, rng).rfind("12.", 0), 0u);
}

TEST(MatchmakingRules, VersionIsSuffixedAndShownShort) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    // The version kept by the matchmaker carries a letter at its end that the menu text leaves
    // out, so the two strings must not be compared with each other.
    EXPECT_EQ(m.MM->GameVersion, "1.000m");
    EXPECT_EQ(m.MM->Menu.GameVersionText.Value, "1.000");
    EXPECT_EQ(m.MM->MaxPlayers, 20);
    // A second matchmaker goes away at its first frame; the first stays the instance.
    m.Ctx->GetScene().Spawn<Matchmaking>();
    EXPECT_EQ(Matchmaking::Get(), m.MM);
    m.Step();
    EXPECT_EQ(Matchmaking::Get(), m.MM);
    EXPECT_EQ(m.Ctx->GetScene().FindAll<Matchmaking>().size(), 1u);
}

TEST(MatchmakingRules, OfflinePlayStartsALocalMatchAndTheMenuReconnectsOnline) {
    // Starts outside a room, so the room found below is the one that PlayOffline opened.
    MatchClient m(MatchOptions{.Offline = false, .Room = false});
    ContextScope s(*m.Ctx);
    m.MM->PlayOffline();
    m.Step();
    EXPECT_TRUE(m.Room->OfflineMode());
    EXPECT_TRUE(m.Room->InRoom());
    EXPECT_TRUE(m.G->Synced());
    EXPECT_EQ(m.G->Players.size(), 10u) << "the local lord and nine AI lords";
    EXPECT_NE(m.G->MyPlayer, nullptr);
    EXPECT_FALSE(m.MM->MainMenuShown());

    m.G->ReturnToMainMenu();
    m.Step();
    EXPECT_TRUE(m.MM->MainMenuShown());
    EXPECT_FALSE(m.MM->IsOffline);
    EXPECT_FALSE(m.Room->OfflineMode());
    EXPECT_TRUE(m.G->Players.empty());
    // Returning to the menu only has to start the connection. How far it gets within one frame is
    // left open, so both connecting and connected are accepted.
    EXPECT_TRUE(m.Room->State() == ClientState::ConnectingToMaster || m.Room->IsConnected())
        << ClientStateName(m.Room->State());
}

TEST(MatchmakingRules, PlayOutsideARoomShowsThePopupAndWithoutInternetTheNoConnectionPanel) {
    MatchClient m(MatchOptions{.Offline = false, .Room = false});
    ContextScope s(*m.Ctx);
    m.MM->Menu.PlayButton.Click();
    EXPECT_TRUE(m.MM->Menu.FailedToJoinPopup.Panel.Shown);
    EXPECT_EQ(m.G->MyPlayer, nullptr);
    // Closing the popup here matters for the last check: if it were still open, nothing could show
    // that the second Play left it alone.
    m.MM->Menu.FailedToJoinPopup.Ok.Click();
    EXPECT_FALSE(m.MM->Menu.FailedToJoinPopup.Panel.Shown);
    // An unreachable network takes precedence over the missing room: the same Play that raised the
    // popup now shows the connection panel instead.
    m.Ctx->GetDevice().SetReachable(false);
    m.MM->Play();
    EXPECT_TRUE(m.MM->Menu.NoConnectionPanel.Shown);
    EXPECT_FALSE(m.MM->Menu.FailedToJoinPopup.Panel.Shown);
}

TEST(MatchmakingRules, PlayBeforeTheTutorialIsDonePlaysTheTutorialOffline) {
    MatchClient m(MatchOptions{.Offline = false, .Room = false});
    ContextScope s(*m.Ctx);
    auto* pd = m.Ctx->GetScene().Spawn<PlayerData>("", "Sir Test\n");
    ASSERT_FALSE(pd->MyCookieData.TutorialDone);
    m.MM->Play();
    m.Step();
    EXPECT_TRUE(m.MM->IsTutorial);
    // The tutorial has its own flag. The room runs in offline mode, yet IsOffline stays false, so
    // code that asks whether this is an offline match must not rely on the room's mode alone.
    EXPECT_FALSE(m.MM->IsOffline);
    EXPECT_TRUE(m.Room->OfflineMode());
    EXPECT_TRUE(m.Room->InRoom());
    EXPECT_EQ(m.G->Players.size(), 1u) << "no AI lords in the tutorial";
}

TEST(MatchmakingRules, TheInviteLinkNamesTheRoomOnTheInviteHost) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    std::string subject, link, type;
    // Subscribed before the click, because the strings are compared straight after it with no
    // frame in between.
    m.MM->ShareRequested.Subscribe([&](const std::string& a, const std::string& b, const std::string& c) {
        subject = a;
        link = b;
        type = c;
    });
    m.MM->RoomName = "1.2.3.4";
    m.MM->Menu.InviteButton.Click();
    EXPECT_EQ(link, "https://kravo.io/link.html?room=1.2.3.4");
    EXPECT_EQ(m.MM->Menu.InviteLink.Value, link);
    EXPECT_EQ(subject, "Join me on Kravo.io");
    EXPECT_EQ(type, "text/plain");
}

TEST(MatchmakingRules, ShowRoomNameRevealsTheFieldAndLeavingHidesIt) {
    MatchClient m(MatchOptions{.Offline = false, .Room = false});
    ContextScope s(*m.Ctx);
    m.MM->PlayOffline();
    m.Step();
    m.MM->Menu.ShowRoomNameButton.Click();
    EXPECT_EQ(m.MM->Menu.RoomNameColour.a, 1.0f);
    EXPECT_EQ(m.MM->Menu.CreateParty.Colour.a, 0.0f);
    // No frame runs between this call and the checks, so LeaveRoom itself must swap the two alphas
    // back.
    m.MM->LeaveRoom();
    EXPECT_EQ(m.MM->Menu.RoomNameColour.a, 0.0f);
    EXPECT_EQ(m.MM->Menu.CreateParty.Colour.a, 1.0f);
}

// ---- the match manager's handlers ----

TEST(FocusHandlers, FocusAndHeartbeatCallsAreHonouredOnlyFromTheirSender) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    // The last argument is the sender. Player 6 reporting for player 5 leaves no entry at all,
    // while the same report from player 5 is stored.
    m.G->UpdatePlayerFocusRPC(5, false, 6);
    EXPECT_FALSE(m.G->PlayersFocus.contains(5));
    m.G->UpdatePlayerFocusRPC(5, false, 5);
    EXPECT_FALSE(m.G->PlayersFocus.at(5));
    // Offline the local player 1 is the master client.
    const double before = m.G->LastPing();
    // Moves the clock on, so that an accepted ping would leave a stamp different from the earlier
    // one. Without this step the refused and the accepted call could look alike.
    m.Step(0.5);
    m.G->PingAll(7, 2);
    EXPECT_EQ(m.G->NextMasterClientId(), 0);
    EXPECT_EQ(m.G->LastPing(), before);
    // From the master client the call does two things: it names player 7 as the next master and
    // stamps the current time.
    m.G->PingAll(7, 1);
    EXPECT_EQ(m.G->NextMasterClientId(), 7);
    EXPECT_EQ(m.G->LastPing(), Game::RealTime());
}

TEST(FocusHandlers, TheSuccessorIsAFocusedPlayerOfTheRoomOtherThanMe) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    // Only player 1 (me) is in the offline room.
    m.G->PlayersFocus = {{1, true}};
    EXPECT_EQ(m.G->GetNextMasterClient(), 0);
    m.G->PlayersFocus = {{1, true}, {4, true}};
    EXPECT_EQ(m.G->GetNextMasterClient(), 0) << "player 4 has left the room";
    m.G->PlayersFocus = {{1, true}, {4, false}};
    EXPECT_EQ(m.G->GetNextMasterClient(), 0);
}

TEST(FocusHandlers, AMasterClientHeartbeatRepeatsEveryPingFrequency) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->Init();
    ASSERT_TRUE(m.G->Synced());
    std::vector<double> pings;
    double last = m.G->LastPing();
    for (int i = 0; i < 60 * 5; ++i) {
        m.Step();
        // A ping moves the stamp when sent and again when it comes back a frame later.
        if (m.G->LastPing() - last > 0.5) pings.push_back(last = m.G->LastPing());
        last = m.G->LastPing();
    }
    // Three pings give two intervals, the least that can show a repeating rhythm.
    ASSERT_GE(pings.size(), 3u);
    for (std::size_t i = 1; i < pings.size(); ++i)
        EXPECT_NEAR(pings[i] - pings[i - 1], m.G->PingFrequency, 0.1);
}

TEST(FocusHandlers, APauseHandsNothingOnOutsideARoomAndSendsNoFocus) {
    MatchClient m(MatchOptions{.Room = false});
    ContextScope s(*m.Ctx);
    auto* paused = m.Ctx->GetScene().Spawn<AppPaused>();
    EXPECT_EQ(paused->PingMaxToBeMasterClient, 350);
    m.Ctx->GetDevice().SetPaused(true);
    m.Step();
    m.Step();
    EXPECT_TRUE(m.G->PlayersFocus.empty());
    // The start value cannot be a real time, so the comparison below also proves that the handler
    // was called. The event carries a float, hence the float comparison with the double clock.
    float spent = -1;
    paused->ApplicationQuit.Subscribe([&](float t) { spent = t; });
    paused->OnWebGLApplicationQuit();
    EXPECT_FLOAT_EQ(spent, static_cast<float>(Game::RealTime()));
}

TEST(LateJoinSync, SyncBuildsTheMapTakesTheFocusTableTheGiantTimerAndTheFreeSoldiers) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    ASSERT_FALSE(m.G->Synced());
    // Read before Sync with no frame in between, so the ping stamp can be compared exactly. The
    // giant's death travels as seconds elapsed, here 10, and is turned back into a time on this
    // client's clock.
    const double now = Game::RealTime();
    const std::int32_t p1 = Player::GetShortPosition({10, -20});
    const std::int32_t p2 = Player::GetShortPosition({-30, 5});
    // The last four arrays run in parallel: id, type, packed position and health share an index.
    // Type -1 marks a soldier that no longer exists, so id 200008 is passed over and the entries
    // after it keep their own values.
    m.G->Sync(1234, {2, 3}, {true, false}, true, 10.0f, {200007, 200008, 300001},
              {ToInt(SoldierType::Archer), -1, ToInt(SoldierType::Knight)}, {p1, 0, p2}, {12.5f, 0, 40});
    EXPECT_TRUE(m.G->Synced());
    EXPECT_EQ(m.G->Seed(), 1234);
    EXPECT_EQ(m.G->PlayersFocus, (std::map<int, bool>{{2, true}, {3, false}}));
    EXPECT_TRUE(m.G->HasGiant);
    EXPECT_NEAR(m.G->GiantLastDeathTime(), now - 10, 1e-3);
    EXPECT_EQ(m.G->LastPing(), now);
    ASSERT_EQ(m.G->NeutralSoldiers.size(), 2u) << "the missing soldier is skipped";
    Soldier* archer = m.G->NeutralSoldiers.at(200007).Get();
    ASSERT_NE(archer, nullptr);
    EXPECT_EQ(archer->Type, SoldierType::Archer);
    EXPECT_FLOAT_EQ(archer->CurrentHP, 12.5f);
    // Compared with the unpacked position and not with 10, because packing may round the
    // coordinate.
    EXPECT_NEAR(archer->Position.x, Player::ReadShortPosition(p1).x, 1e-4);
    EXPECT_EQ(archer->Parent(), m.G->NeutralSoldiersTransform);
    EXPECT_EQ(m.G->NeutralSoldiers.at(300001)->Type, SoldierType::Knight);

    // The same seed builds the same map as a fresh generation.
    MatchClient fresh;
    {
        // The inner block keeps the second client's context current just while its map is
        // generated. The comparisons come after it closes.
        ContextScope s2(*fresh.Ctx);
        fresh.G->SetSeed(1234);
        fresh.G->GenerateMap();
    }
    // The object count and the last object's position stand for the whole map here.
    ASSERT_EQ(m.G->GeneratedMap().size(), fresh.G->GeneratedMap().size());
    EXPECT_EQ(m.G->GeneratedMap().back().Position.x, fresh.G->GeneratedMap().back().Position.x);

    // A late duplicate changes nothing.
    const auto objects = m.G->GeneratedMap().size();
    // Every value differs from the first call: another seed, no giant, a single mage. A partly
    // applied repeat would therefore show in one of the checks below.
    m.G->Sync(99, {}, {}, false, 0, {5}, {ToInt(SoldierType::Mage)}, {p1}, {1});
    EXPECT_EQ(m.G->Seed(), 1234);
    EXPECT_TRUE(m.G->HasGiant);
    EXPECT_EQ(m.G->NeutralSoldiers.size(), 2u);
    EXPECT_EQ(m.G->GeneratedMap().size(), objects);
}

TEST(LateJoinSync, BrokenSyncArraysAreCutToTheirCommonLengthAndUnknownTypesSkipped) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    // One focus id with no flag has a common length of 0, so the table stays empty. Three ids with
    // two types are cut to two soldiers, and the second has the unknown type 77, which leaves id 1
    // alone.
    m.G->Sync(5, {2}, {}, false, 0, {1, 2, 3}, {ToInt(SoldierType::Archer), 77}, {0, 0, 0}, {1, 1, 1});
    // Bad arrays cost only their own entries. The client still counts as synced and is not left
    // waiting.
    EXPECT_TRUE(m.G->Synced());
    EXPECT_TRUE(m.G->PlayersFocus.empty());
    EXPECT_EQ(m.G->NeutralSoldiers.size(), 1u);
    EXPECT_TRUE(m.G->NeutralSoldiers.contains(1));
}
