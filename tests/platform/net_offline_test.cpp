// The room client's offline mode and NetView dispatch: a local room, spawns, destroys and remote
// calls delivered in order at the next receive step.
#include <gtest/gtest.h>

#include <set>

#include "platform/context.h"
#include "platform/net/room_client.h"
#include "platform/net/rpc_names.h"
#include "log_capture.h"

using namespace kravo;

namespace {
// A networked game object: owns its endpoint, records what reaches it.
struct Unit : Object {
    // Lives inside the unit, so the pointer the factory returns is good only as long as the scene
    // keeps the unit.
    NetView View{this};
    std::vector<std::string> Log;
    std::vector<int> Senders;
    bool Destroyed = false;
    void OnDestroy() override { Destroyed = true; }
};

// Bundles a hand-driven clock, a context and its room client. The factory captures this, so a Rig
// must stay where it was built.
struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ClientContext ctx{clock, std::filesystem::temp_directory_path() / "kravo-net-offline-test"};
    RoomClient& net = ctx.Own(std::make_unique<RoomClient>(ctx));
    // Plain pointers in spawn order. They don't keep units alive, so an entry must not be read
    // after the frame that frees its unit.
    std::vector<Unit*> spawned;

    Rig() {
        // Stands in for the game's own spawning code: it creates the unit in the scene, applies
        // the position and subscribes "Say" before handing the view back, so no later call can
        // miss its handler.
        net.RegisterFactory("PlayerMobile", [this](const SpawnInfo& info) -> NetView* {
            auto* u = ctx.GetScene().Spawn<Unit>();
            u->Position = info.Position;
            u->View.On<std::string>("Say", [u](const std::string& s, const NetCallInfo& i) {
                u->Log.push_back(s);
                u->Senders.push_back(i.Sender);
            });
            spawned.push_back(u);
            return &u->View;
        });
    }
    // Queued calls are delivered inside Step, so a test must run a frame before it looks for the
    // effect of an Rpc.
    void Frame() {
        clock->Advance(1.0 / 60);
        ctx.Step();
    }
    void Online() {
        net.SetOfflineMode(true);
        // A failed ASSERT_TRUE returns from this helper only, so the calling test would carry on
        // without a room.
        ASSERT_TRUE(net.CreateRoom("", RoomOptions{}));
    }
};
}  // namespace

TEST(RoomClientOffline, ReportsConnectionAndRoomInsideTheCalls) {
    Rig r;
    ContextScope scope(r.ctx);
    std::vector<std::string> events;
    r.net.OnConnectedToMaster.Subscribe([&] { events.push_back("connected"); });
    r.net.OnJoinedRoom.Subscribe([&] { events.push_back("joined " + std::to_string(r.net.LocalPlayerId())); });
    EXPECT_EQ(r.net.State(), ClientState::Uninitialized);

    // No frame is run in this test, so events seen right after a call must have been raised inside
    // it.
    r.net.SetOfflineMode(true);
    EXPECT_EQ(events, std::vector<std::string>{"connected"});
    EXPECT_TRUE(r.net.IsConnected());
    EXPECT_FALSE(r.net.InRoom());

    RoomOptions opts;
    opts.CustomProperties["sandbox"] = false;
    ASSERT_TRUE(r.net.CreateRoom("1.2.3.4", opts));
    EXPECT_EQ(events, (std::vector<std::string>{"connected", "joined 1"}));
    EXPECT_EQ(RoomClient::Get(), &r.net);
    EXPECT_TRUE(r.net.InRoom());
    EXPECT_TRUE(r.net.IsMasterClient());
    EXPECT_EQ(r.net.MasterClientId(), 1);
    ASSERT_EQ(r.net.Players().size(), 1u);
    EXPECT_TRUE(r.net.Players()[0].IsLocal);
    EXPECT_EQ(r.net.CurrentRoom()->Name, "1.2.3.4");
    // The fallback is true while the stored value is false, so a lost property would show up as
    // true.
    EXPECT_FALSE(PropOr(r.net.CurrentRoom()->CustomProperties, "sandbox", true));
    // With a single player there is no next one; the search does not wrap round to the player it
    // started from.
    EXPECT_EQ(r.net.NextPlayerAfter(1), nullptr);
}

TEST(RoomClientOffline, SpawnsThroughTheFactoryWithIdsAndCreationValues) {
    Rig r;
    ContextScope scope(r.ctx);
    r.Online();
    std::vector<int> seen;
    r.net.OnViewSpawned.Subscribe([&](NetView& v) { seen.push_back(v.ViewId()); });

    NetView* a = r.net.Spawn("PlayerMobile", {3, 4}, 0, {std::string("Bob"), true});
    NetView* b = r.net.Spawn("PlayerMobile", {0, 0}, 0, {std::string("Ann")});
    NetView* room = r.net.SpawnRoomObject("PlayerMobile", {0, 0}, 0);
    ASSERT_TRUE(a && b && room);
    // Player 1's views count up from 1001, while room objects take ids above LAST_SCENE_VIEW_ID
    // and below 1000, so the two ranges cannot collide.
    EXPECT_EQ(a->ViewId(), 1001);
    EXPECT_EQ(b->ViewId(), 1002);
    EXPECT_EQ(a->OwnerId(), 1);
    EXPECT_TRUE(a->IsMine());
    EXPECT_EQ(room->OwnerId(), 0);
    EXPECT_GT(room->ViewId(), RoomClient::LAST_SCENE_VIEW_ID);
    EXPECT_LT(room->ViewId(), 1000);
    // Owner 0 stands for the room, and control falls to the master client. Here that is player 1,
    // which is why IsMine holds for a view the player does not own.
    EXPECT_EQ(room->ControllerId(), 1);
    EXPECT_TRUE(room->IsMine());
    ASSERT_EQ(a->CreationValues().size(), 2u);
    EXPECT_EQ(*ArgAs<std::string>(a->CreationValues(), 0), "Bob");
    EXPECT_TRUE(*ArgAs<bool>(a->CreationValues(), 1));
    EXPECT_EQ(r.spawned[0]->Position, Vec2(3, 4));
    EXPECT_EQ(seen, (std::vector<int>{1001, 1002, room->ViewId()}));
    EXPECT_EQ(r.net.FindView(1002), b);
    // A template without a registered factory yields null, so callers have to check the result of
    // Spawn.
    EXPECT_EQ(r.net.Spawn("NoSuchTemplate", {0, 0}, 0), nullptr);
}

TEST(RoomClientOffline, CallTargetsReachTheLocalPlayerAsTheyWouldOnline) {
    Rig r;
    ContextScope scope(r.ctx);
    r.Online();
    NetView* v = r.net.Spawn("PlayerMobile", {0, 0}, 0);
    ASSERT_TRUE(v);
    Unit* u = r.spawned[0];
    struct Case {
        RpcTarget Target;
        bool Delivered;
    };
    // The local player is number 1 and also the master client. A list such as {3, 1} delivers
    // because it contains 1, while an empty list reaches nobody.
    std::vector<Case> cases = {
        {RpcTarget::All, true},           {RpcTarget::Others, false},
        {RpcTarget::MasterClient, true},  {RpcTarget::Player(1), true},
        {RpcTarget::Player(2), false},    {RpcTarget::PlayerList({3, 1}), true},
        {RpcTarget::PlayerList({}), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Log is cleared for every case but Senders keeps growing, which the final check relies
        // on.
        u->Log.clear();
        v->Rpc("Say", cases[i].Target, std::string("hi"));
        EXPECT_TRUE(u->Log.empty()) << "case " << i << ": a call never runs inside Rpc()";
        r.Frame();
        EXPECT_EQ(u->Log.size(), cases[i].Delivered ? 1u : 0u) << "case " << i;
    }
    // Four of the seven cases deliver, and each adds the local player's id, 1, as sender.
    EXPECT_EQ(u->Senders, std::vector<int>(4, 1));
}

TEST(RoomClientOffline, KeepsSendingOrderAcrossViewsAndDefersCallsMadeByHandlers) {
    Rig r;
    ContextScope scope(r.ctx);
    r.Online();
    NetView* a = r.net.Spawn("PlayerMobile", {0, 0}, 0);
    NetView* b = r.net.Spawn("PlayerMobile", {0, 0}, 0);
    std::vector<std::string> order;
    for (NetView* v : {a, b})
        v->On<std::int16_t>("Tick", [&order, v](std::int16_t n) {
            order.push_back(std::to_string(v->ViewId()) + ":" + std::to_string(n));
            // Sent from inside a delivery, so it must wait for the following frame. The value 9
            // does not match the condition again, which ends the chain after one extra call.
            if (n == 2) v->Rpc("Tick", RpcTarget::All, std::int16_t(9));
        });
    a->Rpc("Tick", RpcTarget::All, std::int16_t(1));
    b->Rpc("Tick", RpcTarget::All, std::int16_t(2));
    a->Rpc("Tick", RpcTarget::MasterClient, std::int16_t(3));
    r.Frame();
    // The order is that of sending, not grouped by view: 1001 appears on both sides of 1002. A
    // fourth entry here would mean the handler's own call ran in the same step.
    EXPECT_EQ(order, (std::vector<std::string>{"1001:1", "1002:2", "1001:3"}));
    r.Frame();
    EXPECT_EQ(order.back(), "1002:9");
}

TEST(NetView, TypedHandlerDropsCallsWithOtherArguments) {
    Rig r;
    ContextScope scope(r.ctx);
    r.Online();
    NetView* v = r.net.Spawn("PlayerMobile", {0, 0}, 0);
    std::vector<std::int16_t> ids;
    float lastHp = 0;
    v->On<std::vector<std::int16_t>, float>("Hit", [&](const std::vector<std::int16_t>& list, float hp) {
        ids = list;
        lastHp = hp;
    });
    // The one matching call goes first, so a 7 or 8 in ids, or 1.0 in lastHp, would reveal that a
    // mismatched call had overwritten its values.
    v->Rpc("Hit", RpcTarget::All, std::vector<std::int16_t>{4, 5}, 2.5f);
    v->Rpc("Hit", RpcTarget::All, std::vector<std::int32_t>{7}, 1.0f);  // int[] where short[] is expected
    v->Rpc("Hit", RpcTarget::All, std::vector<std::int16_t>{8});        // too few
    v->Rpc("Unknown", RpcTarget::All);
    r.Frame();
    EXPECT_EQ(ids, (std::vector<std::int16_t>{4, 5}));
    EXPECT_FLOAT_EQ(lastHp, 2.5f);
    // All four calls count as received, including the two with the wrong arguments, since a
    // mismatch is found only after the view and name have been matched.
    EXPECT_EQ(r.net.Stats().CallsReceived, 4u);
    EXPECT_EQ(r.net.Stats().CallsDropped, 1u);  // the unknown name; mismatches are logged by the handler
}

TEST(RoomClientOffline, DestroyAndLeaveRemoveSpawnedObjectsButKeepSceneViews) {
    Rig r;
    ContextScope scope(r.ctx);
    NetView sceneView;
    ASSERT_TRUE(r.net.RegisterSceneView(sceneView, 1));
    // A view that already has an id cannot be registered again under another one.
    EXPECT_FALSE(r.net.RegisterSceneView(sceneView, 100));
    r.Online();
    EXPECT_TRUE(sceneView.IsMine());  // room-owned: controlled by the master client
    NetView* a = r.net.Spawn("PlayerMobile", {0, 0}, 0);
    NetView* b = r.net.Spawn("PlayerMobile", {0, 0}, 0);
    Unit* ua = r.spawned[0];
    Unit* ub = r.spawned[1];
    std::vector<int> destroyed;
    r.net.OnViewDestroyed.Subscribe([&](int id) { destroyed.push_back(id); });

    // Queued before the destroy, so it is still waiting when its view disappears.
    a->Rpc("Say", RpcTarget::All, std::string("late"));
    a->NetworkDestroy();
    // OnDestroy has run inside NetworkDestroy, but the memory lasts until the next frame. This is
    // the last point at which ua may be read.
    EXPECT_TRUE(ua->Destroyed);
    EXPECT_EQ(r.net.FindView(1001), nullptr);
    {
        kravo::testing::LogCapture captured;
        r.Frame();  // the queued call finds no view and is dropped (and the object is freed)
        EXPECT_FALSE(captured.Has("unknown view")) << "a call already in flight when its view went away is expected";
    }
    EXPECT_EQ(r.net.Stats().CallsReceived, 1u);
    EXPECT_EQ(r.net.Stats().CallsDropped, 1u);

    std::vector<std::string> events;
    r.net.OnLeftRoom.Subscribe([&] { events.push_back("left"); });
    ASSERT_TRUE(r.net.LeaveRoom());
    EXPECT_EQ(events, std::vector<std::string>{"left"});
    // No frame has run since LeaveRoom, so ub can still be read here.
    EXPECT_TRUE(ub->Destroyed);
    // 1001 comes from NetworkDestroy and 1002 from leaving the room. The scene view's id 1 is
    // absent because that view stays registered for the next room.
    EXPECT_EQ(destroyed, (std::vector<int>{1001, 1002}));
    EXPECT_EQ(r.net.FindView(1), &sceneView);
    // Leaving gives up only the room; the offline connection stays, so another room could be
    // created without switching modes.
    EXPECT_EQ(r.net.State(), ClientState::ConnectedToMaster);
    (void)b;
}

TEST(RoomClientOffline, DisconnectIsReportedAtTheNextStepAndOfflineModeCanRestart) {
    Rig r;
    ContextScope scope(r.ctx);
    r.Online();
    r.net.Spawn("PlayerMobile", {0, 0}, 0);
    std::vector<std::string> events;
    r.net.OnLeftRoom.Subscribe([&] { events.push_back("left"); });
    r.net.OnDisconnected.Subscribe([&](DisconnectCause) {
        events.push_back("disconnected");
        r.net.SetOfflineMode(true);  // what the matchmaker does for another offline match
    });
    // Subscribed after Online(), so the first connection and join are not recorded and this
    // handler creates a room only on the restart.
    r.net.OnConnectedToMaster.Subscribe([&] {
        events.push_back("connected");
        r.net.CreateRoom("", RoomOptions{});
    });
    r.net.OnJoinedRoom.Subscribe([&] { events.push_back("joined"); });

    r.net.Disconnect();
    // Leaving the room is reported inside Disconnect, but the disconnect itself waits for the next
    // step, when the client is already back in PeerCreated and can be restarted from the handler.
    EXPECT_EQ(events, std::vector<std::string>{"left"});
    EXPECT_EQ(r.net.State(), ClientState::PeerCreated);
    EXPECT_FALSE(r.net.OfflineMode());
    r.Frame();
    // The last three events nest within one frame: the disconnect handler turns offline mode on,
    // which raises connected, whose handler creates the room and raises joined.
    EXPECT_EQ(events, (std::vector<std::string>{"left", "disconnected", "connected", "joined"}));
    EXPECT_TRUE(r.net.InRoom());
    // The earlier spawn also had id 1001, so numbering starts over with a new room instead of
    // continuing at 1002.
    EXPECT_EQ(r.net.Spawn("PlayerMobile", {0, 0}, 0)->ViewId(), 1001);
}

TEST(RoomClientOffline, SwitchingOfflineModeOffLeavesTheRoomAndGoesIdle) {
    Rig r;
    ContextScope scope(r.ctx);
    r.Online();
    int left = 0;
    r.net.OnLeftRoom.Subscribe([&] { ++left; });
    r.net.SetOfflineMode(false);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(r.net.State(), ClientState::PeerCreated);
    EXPECT_FALSE(r.net.IsConnected());
    // With offline mode off there is no connection, so creating a room is refused rather than
    // queued.
    EXPECT_FALSE(r.net.CreateRoom("x", RoomOptions{}));
}

TEST(RpcNames, AreUniqueAndFoundByShortcut) {
    std::set<std::string_view> names(RPC_NAMES.begin(), RPC_NAMES.end());
    EXPECT_EQ(names.size(), RPC_NAMES.size());
    // RPC_BY_NAME marks a name that is not in the list, so the list must stay shorter than that
    // value or a real index would be mistaken for it.
    EXPECT_LT(RPC_NAMES.size(), std::size_t(RPC_BY_NAME));
    // A shortcut is the name's position in RPC_NAMES, so reordering the list changes the numbers
    // sent.
    for (std::size_t i = 0; i < RPC_NAMES.size(); ++i) EXPECT_EQ(RpcShortcut(RPC_NAMES[i]), i);
    EXPECT_EQ(RpcShortcut("NotAListedCall"), RPC_BY_NAME);
    EXPECT_EQ(RpcName(RpcShortcut("ReceivePosition")), "ReceivePosition");
}
