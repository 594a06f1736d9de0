// Matchmaking, late joining and the master-client handover with several clients against a real
// kravo-rooms server on loopback.
#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "army/player.h"
#include "online/game_profile_links.h"
#include "online/online_fixture.h"
#include "profile/player_data.h"

using namespace kravo;
using kravo::testing::OnlineClient;
using kravo::testing::OnlineRig;

namespace {
// Drives whole clients through their matchmakers, menus and device state, then checks what each
// one holds about its room, its master and its map. Nothing moves unless rounds run: Until runs
// them up to a wall-clock limit, RunGame for a stretch of game time. Actions that need a client's
// context go through In, while plain state is read directly. Where it matters who is master, the
// first client is synced before the others connect. MapOf turns a generated map into strings so
// that the maps of two clients can be compared.
std::vector<std::string> MapOf(const OnlineClient& c) {
    std::vector<std::string> out;
    // Kind and both coordinates go into each string, so equal lists mean the same objects in the
    // same order. std::to_string writes six decimals; smaller differences do not show.
    for (auto& o : c.G->GeneratedMap())
        out.push_back(o.Kind + " " + std::to_string(o.Position.x) + " " + std::to_string(o.Position.y));
    return out;
}
}  // namespace

TEST(OnlineRooms, FirstClientCreatesTheRoomAndTheNextJoinsAndBuildsTheSameMap) {
    OnlineRig rig;
    OnlineClient& a = rig.Connect("ann");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    const std::string name = a.RoomName();
    // Region "eu" is code 0: names start with "1.".
    EXPECT_EQ(name.rfind("1.", 0), 0u) << name;
    EXPECT_TRUE(a.Room->IsMasterClient());
    EXPECT_EQ(a.Room->CurrentRoom()->MaxPlayers, a.MM->MaxPlayers);
    // The fallback is the opposite of the expected value, so a missing property fails the check as
    // well.
    EXPECT_FALSE(PropOr(a.Room->CurrentRoom()->CustomProperties, "sandbox", true));
    EXPECT_EQ(a.MM->RoomName, name);
    EXPECT_EQ(a.MM->Menu.RoomNameField.Value, name);
    EXPECT_EQ(a.MM->Menu.ConnectionState.Value, "Joined");
    EXPECT_TRUE(a.MM->Menu.RegionList.Interactable);

    OnlineClient& b = rig.Connect("bob");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(b); }));
    EXPECT_EQ(b.RoomName(), name);
    EXPECT_FALSE(b.Room->IsMasterClient());
    EXPECT_EQ(b.G->Seed(), a.G->Seed());
    EXPECT_EQ(MapOf(b), MapOf(a));
    // Two empty maps would compare equal too, so the comparison above means something only if
    // there are objects.
    EXPECT_FALSE(MapOf(a).empty());
    // The master recorded the joiner as focused and handed its table over.
    EXPECT_TRUE(a.G->PlayersFocus.at(b.Id()));
    EXPECT_TRUE(b.G->PlayersFocus.at(b.Id()));
    // A joiner does not take the master role right after its sync.
    rig.RunGame(2);
    EXPECT_FALSE(b.Room->IsMasterClient());
    EXPECT_EQ(a.G->NextMasterClientId(), b.Id()) << "the heartbeat names the only focused other player";
}

TEST(OnlineRooms, SandboxPlayMakesAPrivateRoomAndPlayFromItMovesToANormalRoom) {
    OnlineRig rig;
    OnlineClient& a = rig.Connect("ann");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    const std::string normal = a.RoomName();
    OnlineClient& b = rig.Connect("bob");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(b); }));
    ASSERT_EQ(b.RoomName(), normal);

    b.In([&] { b.MM->Menu.SandboxButton.Click(); });
    // RoomName is empty between two rooms and so already differs from the old name. Waiting for
    // the lord as well tells a finished move from one under way.
    ASSERT_TRUE(rig.Until([&] { return b.RoomName() != normal && b.G->MyPlayer != nullptr; }));
    const std::string sandbox = b.RoomName();
    EXPECT_TRUE(b.MM->IsSandbox);
    EXPECT_EQ(b.Room->CurrentRoom()->MaxPlayers, 10);
    EXPECT_TRUE(PropOr(b.Room->CurrentRoom()->CustomProperties, "sandbox", false));

    // A newcomer never lands in the sandbox room at random.
    OnlineClient& c = rig.Connect("cid");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(c); }));
    EXPECT_EQ(c.RoomName(), normal);

    // Play from the sandbox room: leave it, land in a normal room and start there at once.
    b.In([&] { b.MM->Menu.PlayButton.Interactable = true; });
    b.In([&] { b.MM->Play(); });
    // Ann and Cid have kept the normal room alive meanwhile. The lord must appear without another
    // click: the one Play call covers both the move and the start.
    ASSERT_TRUE(rig.Until([&] { return b.RoomName() == normal && b.G->MyPlayer != nullptr; }));
    EXPECT_FALSE(b.MM->IsSandbox);
    EXPECT_NE(sandbox, normal);
}

TEST(OnlineRooms, ATypedNameFromAnotherRegionSwitchesRegionJoinsAndPlays) {
    OnlineRig rig;
    OnlineClient& a = rig.Connect("ann", "us");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    const std::string name = a.RoomName();
    // A room name begins with the region's list index plus one: "us" has index 1, hence "2.".
    // Searching backwards from position 0 can only match at the very start.
    ASSERT_EQ(name.rfind("2.", 0), 0u) << name;

    OnlineClient& b = rig.Connect("bob", "eu");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(b); }));
    ASSERT_NE(b.RoomName(), name) << "another region's lobby lists other rooms";
    b.In([&] {
        b.MM->Menu.JoinRoomField.Set(name);
        b.MM->Menu.JoinRoomButton.Click();
    });
    // No round has run since the click, so the click itself must have emptied the field.
    EXPECT_EQ(b.MM->Menu.JoinRoomField.Value, "");
    ASSERT_TRUE(rig.Until([&] { return b.RoomName() == name && b.G->MyPlayer != nullptr; }));
    EXPECT_EQ(b.Room->Region(), "us");
    EXPECT_EQ(b.MM->Menu.RegionList.Value, 1);
    // Play starts on joining; the map follows with the master's answer.
    EXPECT_TRUE(rig.Until([&] { return b.G->Synced(); }));
    EXPECT_EQ(MapOf(b), MapOf(a));
}

TEST(OnlineRooms, AFailedJoinByNameLandsInARandomRoomAndStillPlays) {
    OnlineRig rig;
    OnlineClient& a = rig.Connect("ann");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    OnlineClient& b = rig.Connect("bob");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(b); }));
    // No leading number: only remembered; the next room list tries it, fails and picks at random.
    b.In([&] {
        b.MM->Menu.JoinRoomField.Set("no-such-room");
        b.MM->OnClickedJoinRoom();
    });
    EXPECT_EQ(b.MM->RoomName, "no-such-room");
    EXPECT_TRUE(b.Room->InRoom()) << "nothing happens at once";
    // Leaving brings Bob back to the lobby, where the next room list makes the matchmaker try the
    // remembered name.
    b.In([&] { b.MM->LeaveRoom(); });
    // The lord must exist too: the wish to play that came with the typed name outlives the failed
    // join.
    ASSERT_TRUE(rig.Until([&] { return b.RoomName() == a.RoomName() && b.G->MyPlayer != nullptr; }));
}

TEST(OnlineRooms, AMasterThatLosesFocusHandsTheRoleToAFocusedPlayerOnly) {
    OnlineRig rig;
    OnlineClient& a = rig.Connect("ann");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    OnlineClient& b = rig.Connect("bob");
    OnlineClient& c = rig.Connect("cid");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(b) && OnlineRig::InSyncedRoom(c); }));
    ASSERT_EQ(c.RoomName(), a.RoomName());

    // c goes to the background: everybody learns it.
    c.In([&] { c.Ctx->GetDevice().SetFocus(false); });
    ASSERT_TRUE(rig.Until([&] {
        // Uses find because a may have no entry for c yet while the rounds run, and at would
        // throw.
        auto it = a.G->PlayersFocus.find(c.Id());
        return it != a.G->PlayersFocus.end() && !it->second;
    }));
    EXPECT_FALSE(b.G->PlayersFocus.at(c.Id()));

    // With c in the background, b is the only focused player left, so the outcome does not depend
    // on the order in which b and c joined.
    a.In([&] { a.Ctx->GetDevice().SetFocus(false); });
    ASSERT_TRUE(rig.Until([&] { return b.Room->IsMasterClient(); }));
    // b sees its new role first in the wait above; another second of rounds lets the change reach
    // a and c as well.
    rig.RunGame(1);
    EXPECT_EQ(a.Room->MasterClientId(), b.Id());
    EXPECT_EQ(c.Room->MasterClientId(), b.Id());
    EXPECT_FALSE(a.G->PlayersFocus.at(a.Id()));

    // b in turn loses focus: nobody focused is left besides the unfocused a and c, so b keeps it.
    b.In([&] { b.Ctx->GetDevice().SetPaused(true); });
    rig.RunGame(1);
    EXPECT_TRUE(b.Room->IsMasterClient());
    EXPECT_FALSE(a.G->PlayersFocus.at(b.Id())) << "a pause reports the focus as lost";
    b.In([&] { b.Ctx->GetDevice().SetPaused(false); });
    ASSERT_TRUE(rig.Until([&] { return a.G->PlayersFocus.at(b.Id()); }));
}

TEST(OnlineRooms, ASlowMasterGivesTheRoleAwayAtMostOncePerCheckPeriod) {
    OnlineRig rig;
    OnlineClient& a = rig.Connect("ann");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    OnlineClient& b = rig.Connect("bob");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(b); }));
    // Loopback is fast: a negative limit makes every measured round trip too slow.
    for (OnlineClient* c : {&a, &b}) c->Paused->PingMaxToBeMasterClient = -1;
    // a knows b as focused from b's entry; b learns a's focus from a's announcement.
    a.In([&] { a.Paused->OnApplicationFocus(true); });
    // Without an entry for a, b would know of no focused player to hand the role back to, and the
    // role could not move to and fro.
    ASSERT_TRUE(rig.Until([&] { return b.G->PlayersFocus.contains(a.Id()); }));
    int switches = 0;
    b.Room->OnMasterClientSwitched.Subscribe([&](const NetPlayer&) { ++switches; });
    const float period = a.Paused->CheckPeriod;
    rig.RunGame(3 * period);
    EXPECT_GE(switches, 2) << "the role moves back and forth";
    // Two clients with three checks each make 6. The other 2 leave room for one extra check per
    // client where the measured stretch does not line up with its period.
    EXPECT_LE(switches, 2 * 3 + 2) << "each client gives it away at most once per check";
}

TEST(OnlineRooms, TheRegionDropDownReconnectsToTheChosenRegion) {
    OnlineRig rig;
    OnlineClient& a = rig.Connect("ann");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    ASSERT_EQ(a.RoomName().rfind("1.", 0), 0u);
    // The drop-down takes an index, not a name, so the region name is converted first.
    a.In([&] { a.MM->Menu.RegionList.Set(Matchmaking::GetRegionIndex(Matchmaking::RegionCode("asia"))); });
    // Right after the choice a may still be synced in its old room, so the region has to be part
    // of the condition.
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a) && a.Room->Region() == "asia"; }));
    EXPECT_EQ(a.RoomName().rfind("3.", 0), 0u) << a.RoomName();
}

TEST(OnlineRooms, ASilentMasterIsReplacedByTheNamedSuccessorOnly) {
    OnlineRig rig;
    OnlineClient& a = rig.Connect("ann");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    OnlineClient& b = rig.Connect("bob");
    OnlineClient& c = rig.Connect("cid");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(b) && OnlineRig::InSyncedRoom(c); }));
    // Gives the heartbeat time to go out and carry the successor's id to b and c. An id of 0 would
    // mean that nobody is named.
    rig.RunGame(2 * a.G->PingFrequency);
    ASSERT_NE(b.G->NextMasterClientId(), 0);

    // A silent client is no longer stepped, but its connection is not closed. To the server it is
    // still in the room and still master, so the other clients have to act.
    a.Silent = true;
    const int named = b.G->NextMasterClientId();
    ASSERT_EQ(c.G->NextMasterClientId(), named);
    // Either b or c may have been named, so the test takes the roles from the heartbeat instead of
    // assuming an order.
    OnlineClient& successor = named == b.Id() ? b : c;
    OnlineClient& other = named == b.Id() ? c : b;
    // Stops at 80 % of the limit, clearly before a takeover is allowed; the wait that follows then
    // crosses it.
    rig.RunGame(a.G->PingLimit * 0.8);
    EXPECT_EQ(b.Room->MasterClientId(), a.Id()) << "nobody takes over before PingLimit";
    ASSERT_TRUE(rig.Until([&] { return successor.Room->IsMasterClient(); }));
    rig.RunGame(2 * a.G->PingFrequency);
    EXPECT_EQ(other.Room->MasterClientId(), successor.Id());
    // The new master's heartbeat reaches the other client.
    EXPECT_EQ(other.G->NextMasterClientId(), other.Id());
}

TEST(OnlineRooms, ASilentMasterThatNamedNobodyIsReplacedByAnyone) {
    OnlineRig rig;
    OnlineClient& a = rig.Connect("ann");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    OnlineClient& b = rig.Connect("bob");
    OnlineClient& c = rig.Connect("cid");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(b) && OnlineRig::InSyncedRoom(c); }));
    // Nobody else is focused: the heartbeat names 0.
    for (OnlineClient* p : {&b, &c}) p->In([&] { p->Ctx->GetDevice().SetFocus(false); });
    // Three periods cover both steps: the lost focus has to reach a, and then a heartbeat naming 0
    // has to reach b and c.
    rig.RunGame(3 * a.G->PingFrequency);
    ASSERT_EQ(b.G->NextMasterClientId(), 0);
    ASSERT_EQ(c.G->NextMasterClientId(), 0);
    a.Silent = true;
    ASSERT_TRUE(rig.Until([&] { return b.Room->MasterClientId() != a.Id(); }));
    // With nobody named, both may reach for the role at about the same time. The extra second lets
    // that settle before the two views are compared.
    rig.RunGame(1);
    const int master = b.Room->MasterClientId();
    EXPECT_TRUE(master == b.Id() || master == c.Id());
    EXPECT_EQ(c.Room->MasterClientId(), master);
}

TEST(OnlineRooms, AnUnansweredSyncRequestMovesTheMasterRoleToTheNextPlayer) {
    OnlineRig rig;
    OnlineClient& a = rig.Connect("ann");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    OnlineClient& b = rig.Connect("bob");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(b); }));
    // a falls silent before c connects, so c's first sync request goes to a master that cannot
    // answer.
    a.Silent = true;
    OnlineClient& c = rig.Connect("cid");
    // Waits only for the room, not for the sync, which cannot come while a is still the master
    // asked.
    ASSERT_TRUE(rig.Until([&] { return c.Room->InRoom(); }));
    EXPECT_FALSE(c.G->Synced());
    // Three unanswered requests (1.5 s) move the role from a to the player after him, b, who
    // answers; well before the heartbeat's PingLimit.
    ASSERT_TRUE(rig.Until([&] { return c.G->Synced(); }));
    EXPECT_EQ(c.Room->MasterClientId(), b.Id());
    EXPECT_EQ(c.G->Seed(), a.G->Seed());
    // a's game state stays readable while a is silent. c got its map from b, so this also shows
    // that b passed on the master's map unchanged.
    EXPECT_EQ(MapOf(c), MapOf(a));
}

TEST(OnlineRooms, AClientWhoseServerGoesAwayReconnectsAndLandsInARoomAgain) {
    OnlineRig rig;
    OnlineClient& a = rig.Connect("ann");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    a.In([&] { a.MM->Play(); });
    rig.Round();
    ASSERT_NE(a.G->MyPlayer, nullptr);
    // The client's matchmaker keeps the port it was given at the start, so the second server has
    // to listen on the same one.
    const std::uint16_t port = rig.Port;
    rig.StopServer();
    // Rounds go on without a server, and the client has to notice the loss by itself.
    ASSERT_TRUE(rig.Until([&] { return a.Room->State() == ClientState::PeerCreated; }));
    EXPECT_TRUE(a.G->PanelDisconnected.Shown);
    EXPECT_EQ(a.G->MyPlayer, nullptr);
    EXPECT_FALSE(a.G->DisconnectCause.Value.empty());
    rig.RunGame(3);  // attempts against no server fail and are retried
    rig.StartServer(port);
    // Twice the usual limit, since the client first has to get through its retries and then
    // connect, create a room and sync.
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }, 20));
    EXPECT_GE(a.MM->Reconnects(), 1);
}

TEST(OnlineRooms, RandomJoinStaysWithinTheRuleWithFourFiveAndEightCandidates) {
    struct Case {
        std::vector<int> Players;  // players of each listed room, "r0", "r1", ...
        std::set<std::string> Allowed;
    };
    // With four rooms each one may be picked, however full. With five only the fullest may, and
    // with eight only the two that have two players.
    const Case cases[] = {
        {{1, 1, 1, 2}, {"r0", "r1", "r2", "r3"}},
        {{1, 1, 1, 1, 2}, {"r4"}},
        {{1, 1, 1, 1, 1, 1, 2, 2}, {"r6", "r7"}},
    };
    for (const Case& k : cases) {
        OnlineRig rig;
        // The rooms carry the same sandbox property as the matchmaker's own, set to false, and
        // name it among their lobby properties.
        RoomOptions normal;
        normal.MaxPlayers = 20;
        normal.CustomProperties["sandbox"] = false;
        normal.LobbyProperties = {"sandbox"};
        // Connects the room client directly and leaves the matchmaker out, so the client waits in
        // the lobby for the test to choose its room. The returned reference stays valid as more
        // clients are added, because the rig holds them by unique_ptr.
        auto direct = [&](const std::string& name) -> OnlineClient& {
            OnlineClient& c = rig.Add(name);
            c.In([&] { c.Room->ConnectToAddress("127.0.0.1", rig.Port, "eu", c.MM->GameVersion); });
            // An ASSERT returns without a value, which a lambda returning a reference does not
            // allow, hence EXPECT.
            EXPECT_TRUE(rig.Until([&] { return c.Room->InLobby(); }));
            return c;
        };
        for (std::size_t i = 0; i < k.Players.size(); ++i) {
            const std::string room = "r" + std::to_string(i);
            OnlineClient& owner = direct(room + "-owner");
            owner.In([&] { owner.Room->CreateRoom(room, normal); });
            ASSERT_TRUE(rig.Until([&] { return owner.Room->InRoom(); }));
            // Starts at 1 because the owner is the first player: a room of 2 gets one guest.
            for (int p = 1; p < k.Players[i]; ++p) {
                OnlineClient& guest = direct(room + "-guest");
                guest.In([&] { guest.Room->JoinRoom(room); });
                ASSERT_TRUE(rig.Until([&] { return guest.Room->InRoom(); }));
            }
        }
        OnlineClient& watcher = direct("watcher");
        auto listed = [&] {
            int total = 0;
            for (auto& r : watcher.Room->RoomList()) total += r.PlayerCount;
            // Rooms and players must both match. In the last case that is 8 rooms with 10 players;
            // a probe still listed would make 11 and keep the wait going.
            return watcher.Room->RoomList().size() == k.Players.size() &&
                   total == std::accumulate(k.Players.begin(), k.Players.end(), 0);
        };
        std::set<std::string> picked;
        for (int probe = 0; probe < 8; ++probe) {
            ASSERT_TRUE(rig.Until(listed)) << "the room list is back to the fixture";
            // The rig gives each new client the next seed, so the probes do not all repeat one
            // random choice.
            OnlineClient& c = rig.Connect("probe");
            ASSERT_TRUE(rig.Until([&] { return c.Room->InRoom(); }));
            picked.insert(c.RoomName());
            EXPECT_TRUE(k.Allowed.contains(c.RoomName())) << c.RoomName();
            // Leave the service for good before going away, so the room is as it was.
            c.In([&] { c.Room->Disconnect(); });
            // One round lets the disconnect go out before the client is destroyed. The probe was
            // added last, so pop_back removes exactly this one, and c must not be used afterwards.
            rig.Round();
            rig.Clients.pop_back();
        }
        // With a single allowed room there is nothing to vary, so the spread is checked only for
        // the other cases.
        if (k.Allowed.size() > 1) {
            EXPECT_GT(picked.size(), 1u) << "the pick is random among the allowed";
        }
    }
}

TEST(OnlineRooms, TheProfileStartsTheFirstConnectionInItsStoredRegion) {
    OnlineRig rig;
    // Uses Add, not Connect: the test never calls ConnectToMaster, so the connection has to come
    // from the profile.
    OnlineClient& a = rig.Add("ann");
    PlayerData* pd = a.In([&] {
        a.Ctx->Own<ProfileLinks>(std::make_unique<GameProfileLinks>());
        auto* p = a.Ctx->GetScene().Spawn<PlayerData>("", "Sir Test\n");
        // With the tutorial still open, Play would lead there and not into a normal match.
        p->MyCookieData.TutorialDone = true;
        p->UpdateRegion("jp");
        return p;
    });
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    EXPECT_EQ(a.RoomName().rfind("4.", 0), 0u) << a.RoomName();
    // "jp" has index 3 in the list, which agrees with the "4." at the start of the room name.
    EXPECT_EQ(a.MM->Menu.RegionList.Value, 3);
    EXPECT_EQ(pd->MyCookieData.Region.value_or(""), "jp");
    // Play from the profile's client: a normal match in this room.
    a.In([&] { a.MM->Play(); });
    rig.Round();
    EXPECT_NE(a.G->MyPlayer, nullptr);
    EXPECT_FALSE(a.MM->Menu.PlayButton.Interactable);
    EXPECT_FALSE(pd->BlockCanvas.Shown) << "the lord lifts the input blocker once he exists";
    EXPECT_FALSE(a.MM->MainMenuShown());
}

TEST(OnlineRooms, ARoomThatEmptiesWhileAClientHeadsBackToItIsForgottenAndTheClientLandsElsewhere) {
    OnlineRig rig;
    OnlineClient& a = rig.Connect("ann");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    OnlineClient& b = rig.Connect("bob");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(b) && b.RoomName() == a.RoomName(); }));
    const std::string gone = a.RoomName();
    // Bob goes back to the lobby and heads for Ann's room, the one its list shows; Ann quits before
    // his join arrives. The lobby's next list comes while he is still trying that room.
    b.In([&] { b.MM->LeaveRoom(); });
    // Steps only Bob and the server, so Ann stays where she is. The loop ends as soon as Bob is
    // joining, and no answer can reach him before his next step. It gives up after 1000 passes,
    // and the assertion below reports that.
    for (int i = 0; i < 1000 && b.Room->State() != ClientState::Joining; ++i) {
        b.Step(OnlineRig::STEP);
        rig.Server->Poll(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(b.Room->State(), ClientState::Joining);
    a.In([&] { a.Room->Disconnect(); });
    // Ann needs one step to carry out her disconnect. After that she is silent, so her matchmaker
    // cannot bring her back into a room and blur the result.
    a.Step(OnlineRig::STEP);
    a.Silent = true;
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(b); }))
        << "Bob keeps trying the room that is gone (state " << ClientStateName(b.Room->State()) << ")";
    EXPECT_NE(b.RoomName(), gone);
    // Zero reconnects means Bob found his new room over the same connection.
    EXPECT_EQ(b.MM->Reconnects(), 0) << "Bob tried the room that is gone until the server cut him off";
}

TEST(OnlineRooms, ANewcomerJoiningByNamePlaysTheTutorialFirstThenPlaysInThatRoom) {
    OnlineRig rig;
    OnlineClient& a = rig.Connect("ann");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(a); }));
    const std::string name = a.RoomName();
    OnlineClient& b = rig.Connect("bob");
    ASSERT_TRUE(rig.Until([&] { return OnlineRig::InSyncedRoom(b); }));
    PlayerData* pd = b.In([&] { return b.Ctx->GetScene().Spawn<PlayerData>("", "Bob\n"); });
    // The test rests on a fresh profile: with the tutorial done, the typed name would lead
    // straight into the room.
    ASSERT_FALSE(pd->MyCookieData.TutorialDone);
    // Bob types Ann's room (he sits in it already: he leaves it and joins it by its name).
    b.In([&] {
        b.MM->Menu.JoinRoomField.Set(name);
        b.MM->Menu.JoinRoomButton.Click();
    });
    // The tutorial runs in offline mode, so Bob is away from the server's rooms while it lasts,
    // and the typed name has to be remembered.
    ASSERT_TRUE(rig.Until([&] { return b.MM->IsTutorial && b.Room->OfflineMode() && b.G->MyPlayer != nullptr; }));

    // Left before the end: back in Ann's room behind the menu, nothing started.
    b.In([&] { b.G->ReturnToMainMenu(); });
    ASSERT_TRUE(rig.Until([&] { return b.Room->InRoom() && !b.Room->OfflineMode() && b.RoomName() == name; }));
    // A start that came late would show up within this extra second.
    rig.RunGame(1);
    EXPECT_EQ(b.G->MyPlayer, nullptr);

    // Play sends him to the tutorial again; done, he plays in Ann's room.
    b.In([&] { b.MM->Play(); });
    ASSERT_TRUE(rig.Until([&] { return b.MM->IsTutorial && b.G->MyPlayer != nullptr; }));
    b.In([&] {
        // The flag is set before the tutorial ends, so that the play that follows goes to Ann's
        // room and not into the tutorial again.
        pd->MyCookieData.TutorialDone = true;
        b.G->EndTutorial();
    });
    // The name alone is not enough: leaving offline mode and having a lord show that Bob is really
    // playing on the server.
    ASSERT_TRUE(rig.Until([&] { return b.RoomName() == name && !b.Room->OfflineMode() && b.G->MyPlayer != nullptr; }));
    EXPECT_FALSE(b.MM->IsTutorial);
}
