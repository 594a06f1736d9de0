// Hostile clients against kravo-rooms: what one connection sends beyond the wire limits is refused
// to it alone, nothing the server sends is too large for ENet, and one address or one flood cannot
// take the server.
#include <gtest/gtest.h>

#include <set>

#include "platform/net/rpc_names.h"
#include "rooms/rooms_fixture.h"

using namespace kravo;
using namespace kravo::test;

namespace {

// Hand-made value bytes, since the client's writer never produces an over-limit value.
std::vector<std::uint8_t> StringValue(std::size_t n) {
    // A type byte, the length as 16 bits low byte first, then the characters. For n = 4097
    // (0x1001) the length bytes are 0x01 0x10. The length has to stay below 65,536, since higher
    // bits are cut off.
    std::vector<std::uint8_t> v = {static_cast<std::uint8_t>(NetType::String), static_cast<std::uint8_t>(n & 0xFF),
                                   static_cast<std::uint8_t>(n >> 8)};
    v.insert(v.end(), n, 'x');
    return v;
}
// Puts encoded values behind a one-byte count, with no check of its own, so a test can state more
// values than the limit. Past 255 values the count would wrap and no longer match the bytes.
std::vector<std::uint8_t> ArgsOf(const std::vector<std::vector<std::uint8_t>>& values) {
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(values.size())};
    for (auto& v : values) out.insert(out.end(), v.begin(), v.end());
    return out;
}

// Builds a "Note" call by name around argument bytes that are already encoded, which is how
// over-limit values get past the typed writer. RawArgs holds just a pointer and a size, so args
// must stay alive until Put has written the message to out.
std::vector<std::uint8_t> CallWithArgs(std::uint32_t viewId, const std::vector<std::uint8_t>& args,
                                       std::uint8_t target = 0) {
    wire::Call<wire::RawArgs> c;
    c.ViewId = viewId;
    c.Shortcut = RPC_BY_NAME;
    c.Name = "Note";
    c.Target = target;
    c.Args = {args.data(), args.size()};
    std::vector<std::uint8_t> out;
    wire::Put(out, wire::Msg::Call, c);
    return out;
}

template <class M>
std::vector<std::uint8_t> Bytes(wire::Msg type, M msg) {
    std::vector<std::uint8_t> out;
    wire::Put(out, type, msg);
    return out;
}

// Joins the hello and the next message into one buffer, so a raw peer can send both at once
// instead of waiting for an answer to the hello.
std::vector<std::uint8_t> HelloAnd(std::vector<std::uint8_t> more) {
    auto out = RawPeer::HelloBytes();
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// A raw connection that has said hello and entered room "r".
void EnterRoom(Rig& rig, RawPeer& raw) {
    rig.Raw.push_back(&raw);
    raw.Connect(rig.Server.Port());
    // A failed ASSERT here leaves this helper, not the test that called it. The join below is not
    // waited for either, so callers check the player count before going on.
    ASSERT_TRUE(rig.Until([&] { return raw.Connected; }));
    raw.Send(HelloAnd(Bytes(wire::Msg::JoinRoom, wire::NameOnly{"r"})));
}

}  // namespace

// After each bad message from the raw peer, the room's creator sends a numbered call. Its arrival
// at all ten shows that the room still works and that nobody was dropped, while the raw peer also
// stays connected.
TEST(RoomsHostile, TenPlayersKeepPlayingWhileAnotherSendsValuesNoClientAccepts) {
    Rig rig;
    std::vector<Player*> ten;
    for (int i = 0; i < 10; ++i) {
        ten.push_back(&rig.Add("p" + std::to_string(i)));
        ASSERT_TRUE(rig.Connect(*ten.back()));
    }
    ASSERT_TRUE(rig.Create(*ten[0], "r"));
    for (int i = 1; i < 10; ++i) ASSERT_TRUE(rig.Join(*ten[i], "r"));
    // View ids are the player number times 1000 plus a running number: the first object of player
    // 1 is 1001, and the raw peer, as player 11, uses 11001.
    NetView* view = ten[0]->Net->Spawn("Unit", {0, 0}, 0);
    auto everyone = [&](const std::function<bool(Player&)>& f) {
        for (Player* p : ten)
            if (!f(*p)) return false;
        return true;
    };
    ASSERT_TRUE(rig.Until([&] { return everyone([](Player& p) { return p.Net->FindView(1001) != nullptr; }); }));
    RawPeer raw;
    EnterRoom(rig, raw);
    ASSERT_TRUE(rig.Until([&] { return ten[0]->Net->Players().size() == 11; }));
    // The raw peer is player 11; its own object streams to the others.
    raw.Send(Bytes(wire::Msg::Spawn, wire::Spawn<NetArgs>{11001, "Unit", 0, 0, 0, {std::string("raw")}}));
    ASSERT_TRUE(rig.Until([&] { return everyone([](Player& p) { return p.Net->FindView(11001) != nullptr; }); }));

    // Type byte, then a 16-bit count of 2. The strings follow without their own type byte, hence
    // begin() + 1. The legal string comes first, so a check of the first element alone would let
    // the long one through.
    std::vector<std::uint8_t> stringArray = {static_cast<std::uint8_t>(NetType::StringArray), 2, 0};
    auto shortOne = StringValue(3), longOne = StringValue(4097);
    stringArray.insert(stringArray.end(), shortOne.begin() + 1, shortOne.end());
    stringArray.insert(stringArray.end(), longOne.begin() + 1, longOne.end());
    // Two bytes for each value, all of them legal alone, so the number of values is what gets this
    // call refused.
    std::vector<std::vector<std::uint8_t>> sixtyFive(65, {static_cast<std::uint8_t>(NetType::Byte), 1});
    wire::Stream<wire::RawArgs> stream;
    stream.ViewId = 11001;
    // Kept in a named variable because the stream stores a pointer to these bytes, and they are
    // not written out until the case list is built below.
    auto streamArgs = ArgsOf({StringValue(4097)});
    stream.Values = {streamArgs.data(), streamArgs.size()};
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Bytes;
        std::uint8_t Channel;
    };
    std::vector<Case> cases = {
        {"a 4,097-byte string", CallWithArgs(1001, ArgsOf({StringValue(4097)})), wire::CHANNEL_RELIABLE},
        {"a string[] holding one", CallWithArgs(1001, ArgsOf({stringArray})), wire::CHANNEL_RELIABLE},
        {"65 values", CallWithArgs(1001, ArgsOf(sixtyFive)), wire::CHANNEL_RELIABLE},
        {"on the unreliable channel", CallWithArgs(1001, ArgsOf({StringValue(4097)})), wire::CHANNEL_UNRELIABLE},
        {"in a stream", Bytes(wire::Msg::Stream, stream), wire::CHANNEL_UNRELIABLE},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        raw.Send(cases[i].Bytes, cases[i].Channel);
        std::int32_t n = static_cast<std::int32_t>(i);
        view->Rpc("Note", RpcTarget::All, n);
        // The case index makes the line unique, for example "call 1001 from 1 (int 2)" for the
        // third case, so a call left from an earlier round cannot satisfy the wait.
        std::string line = "call 1001 from 1 (int " + std::to_string(n) + ")";
        EXPECT_TRUE(rig.Until([&] { return everyone([&](Player& p) { return p.Has(line); }); })) << cases[i].What;
        EXPECT_TRUE(everyone([](Player& p) { return p.Net->InRoom() && p.Disconnects == 0; })) << cases[i].What;
        EXPECT_FALSE(raw.Disconnected) << cases[i].What;
    }
    // One refusal for each message, five in all: none slipped through and none was counted twice.
    EXPECT_EQ(rig.Server.Stats().Refused, cases.size());
    EXPECT_TRUE(everyone([](Player& p) { return p.Count("call 1001 from 11") == 0 && p.Count("stream 11001") == 0; }));
    // At the limit itself the call goes through: the refusal is the limit, not the sender.
    raw.Send(CallWithArgs(1001, ArgsOf({StringValue(4096)})));
    EXPECT_TRUE(rig.Until([&] { return everyone([](Player& p) { return p.Count("call 1001 from 11") == 1; }); }));
}

TEST(RoomsHostile, AChangeThatWouldMakeTheRoomTooLargeToJoinIsRefused) {
    Rig rig;
    RawPeer raw;
    rig.Raw.push_back(&raw);
    raw.Connect(rig.Server.Port());
    ASSERT_TRUE(rig.Until([&] { return raw.Connected; }));
    wire::CreateRoom create;
    create.Name = "big";
    raw.Send(HelloAnd(Bytes(wire::Msg::CreateRoom, create)));
    // Four 8,000-byte properties, one message each; two fit the room's property budget. Then one
    // property in a message above the message limit.
    for (int i = 0; i < 4; ++i) {
        wire::Props p;
        p.Values["blob" + std::to_string(i)] = std::vector<std::uint8_t>(8000, static_cast<std::uint8_t>(i));
        raw.Send(Bytes(wire::Msg::SetProps, p));
    }
    wire::Props huge;
    huge.Values["huge"] = std::vector<std::uint8_t>(30500, 1);
    raw.Send(Bytes(wire::Msg::SetProps, huge));
    // Two refused blobs (blob2 and blob3) plus the huge one. Waiting for the third refusal also
    // means the server has dealt with the last message before b joins.
    ASSERT_TRUE(rig.Until([&] { return rig.Server.Stats().Refused == 3; }));
    Player& b = rig.Add("b");
    ASSERT_TRUE(rig.Connect(b));
    ASSERT_TRUE(rig.Join(b, "big"));
    // Read from the joiner's copy, which shows both that the room can still be joined and that the
    // refused properties left nothing behind in it.
    const NetProps& props = b.Net->CurrentRoom()->CustomProperties;
    EXPECT_EQ(props.size(), 2u);
    EXPECT_TRUE(props.count("blob0") && props.count("blob1"));
    EXPECT_FALSE(raw.Disconnected);
}

TEST(RoomsHostile, ARoomCreatedWithPropertiesBeyondTheLimitsIsRefusedWithItsCause) {
    Rig rig;
    Player& a = rig.Add("a");
    ASSERT_TRUE(rig.Connect(a));
    struct Case {
        const char* What;
        RoomOptions Options;
    };
    // The first breaks the limit on a room's properties as a whole. The other two carry the same
    // 300-character motto, and naming it in LobbyProperties is what makes the difference between
    // refused and accepted.
    RoomOptions tooLarge, lobbyTooLarge, fine;
    tooLarge.CustomProperties["map"] = std::vector<std::int32_t>(5000, 7);
    lobbyTooLarge.CustomProperties["motto"] = std::string(300, 'm');
    lobbyTooLarge.LobbyProperties = {"motto"};
    fine.CustomProperties["motto"] = std::string(300, 'm');  // the same, not lobby-visible
    fine.CustomProperties["sandbox"] = true;
    fine.LobbyProperties = {"sandbox"};
    std::vector<Case> refused = {{"16 KB of properties", tooLarge}, {"300 lobby-visible bytes", lobbyTooLarge}};
    for (auto& c : refused) {
        // Emptied so that Failures[0] belongs to this case and not to the one before.
        a.Failures.clear();
        // True here means the request went out. The refusal comes back later as a failure, and the
        // client has to be in the lobby again before the next attempt.
        ASSERT_TRUE(a.Net->CreateRoom(c.What, c.Options));
        ASSERT_TRUE(rig.Until([&] { return !a.Failures.empty(); })) << c.What;
        EXPECT_EQ(a.Failures[0], std::make_pair(JoinError::InvalidOptions, true)) << c.What;
        ASSERT_TRUE(rig.Until([&] { return a.Net->InLobby(); })) << c.What;
    }
    ASSERT_TRUE(rig.Create(a, "fine", fine));
    EXPECT_EQ(a.Net->CurrentRoom()->CustomProperties.size(), 2u);
}

TEST(RoomsHostile, ALobbyOfTwoThousandRoomsListsCompletely) {
    RoomServerConfig config = Rig::TestConfig();
    // All 2,000 connections come from loopback, so a cap per address would turn most of them away.
    // Zero lets them in.
    config.MaxClientsPerAddress = 0;
    Rig rig(config);
    constexpr int ROOMS = 2000;
    RawCrowd crowd(ROOMS);
    ASSERT_TRUE(crowd.Host);
    rig.Crowds.push_back(&crowd);
    crowd.Connect(rig.Server.Port());
    ASSERT_TRUE(rig.Until([&] { return crowd.Count(&RawCrowd::Member::Connected) == ROOMS; }, 30));
    std::set<std::string> names;
    for (int i = 0; i < ROOMS; ++i) {
        // The game's own room names ("region.a.b.c") and lobby property, and one more: a list of
        // about 90 KB, beyond one ENet packet.
        wire::CreateRoom create;
        create.Name = "1." + std::to_string(100 + i % 900) + "." + std::to_string(100 + i / 900) + ".777";
        create.MaxPlayers = 20;
        create.Props["sandbox"] = false;
        create.Props["mode"] = std::string("teams");
        create.LobbyKeys = {"sandbox", "mode"};
        names.insert(create.Name);
        crowd.Send(i, HelloAnd(Bytes(wire::Msg::CreateRoom, create)));
    }
    // The looker connects after the last room exists, so what is tested is the delivery of one
    // long list and not rooms appearing one by one.
    ASSERT_TRUE(rig.Until([&] { return rig.Server.Stats().Rooms == ROOMS; }, 30));
    Player& p = rig.Add("looker");
    ASSERT_TRUE(rig.Connect(p));
    ASSERT_TRUE(rig.Until([&] { return p.LastList.size() == ROOMS; }, 30)) << p.LastList.size();
    std::set<std::string> listed;
    for (auto& r : p.LastList) {
        listed.insert(r.Name);
        EXPECT_EQ(r.CustomProperties.size(), 2u) << r.Name;
    }
    // Comparing sets also finds duplicates: 2,000 entries with one name repeated would give a
    // smaller set.
    EXPECT_EQ(listed, names);
    EXPECT_EQ(crowd.Count(&RawCrowd::Member::Disconnected), 0);
}

// Eight connections against a cap of five: all eight connect and say hello, then three are
// dropped.
TEST(RoomsHostile, OneAddressCannotTakeMoreThanItsCap) {
    RoomServerConfig config = Rig::TestConfig();
    config.MaxClientsPerAddress = 5;
    Rig rig(config);
    RawCrowd crowd(8);
    rig.Crowds.push_back(&crowd);
    crowd.Connect(rig.Server.Port());
    ASSERT_TRUE(rig.Until([&] { return crowd.Count(&RawCrowd::Member::Connected) == 8; }));
    for (int i = 0; i < 8; ++i) crowd.Send(i, RawPeer::HelloBytes());
    ASSERT_TRUE(rig.Until([&] { return crowd.Count(&RawCrowd::Member::Disconnected) == 3; }));
    // The wait above ends as soon as the third is gone. Settling and counting again would reveal a
    // fourth one dropped by mistake.
    rig.Settle();
    EXPECT_EQ(crowd.Count(&RawCrowd::Member::Disconnected), 3);
    EXPECT_EQ(rig.Server.Stats().TurnedAway, 3u);
    // A game client from the same address hears why.
    Player& late = rig.Add("late");
    // Connects directly because this attempt is meant to fail, and the test needs the cause the
    // client reports.
    late.Net->ConnectToAddress("127.0.0.1", rig.Server.Port(), "eu", "test");
    ASSERT_TRUE(rig.Until([&] { return late.Disconnects == 1; }));
    EXPECT_EQ(late.LastCause, DisconnectCause::ServerFull);
    // Slots given back are usable again.
    for (auto& m : crowd.Members)
        if (!m.Disconnected) enet_peer_disconnect(m.Peer, 0);
    // A disconnect is a request that the server still has to process. Connecting before its count
    // is back to zero could meet the cap again.
    ASSERT_TRUE(rig.Until([&] { return rig.Server.Stats().Clients == 0; }));
    EXPECT_TRUE(rig.Connect(late));
}

TEST(RoomsHostile, AByteFloodWithinTheMessageRateIsCutOff) {
    RoomServerConfig config = Rig::TestConfig();
    Rig rig(config);
    Player& a = rig.Add("a");
    Player& b = rig.Add("b");
    ASSERT_TRUE(rig.Connect(a));
    ASSERT_TRUE(rig.Connect(b));
    ASSERT_TRUE(rig.Create(a, "r"));
    ASSERT_TRUE(rig.Join(b, "r"));
    NetView* view = a.Net->Spawn("Unit", {0, 0}, 0);
    ASSERT_TRUE(rig.Until([&] { return b.Net->FindView(1001) != nullptr; }));
    RawPeer raw;
    EnterRoom(rig, raw);
    ASSERT_TRUE(rig.Until([&] { return a.Net->Players().size() == 3; }));
    // 40 calls a second, below the message rate, of 20,000 bytes each: 800 KB/s.
    std::vector<std::vector<std::uint8_t>> blob = {{static_cast<std::uint8_t>(NetType::Bytes), 0x20, 0x4E}};
    blob[0].resize(3 + 20000, 0xAB);
    auto call = CallWithArgs(1001, ArgsOf(blob), 1);
    int sent = 0;
    auto start = std::chrono::steady_clock::now();
    auto next = start;
    ASSERT_TRUE(rig.Until(
        [&] {
            if (std::chrono::steady_clock::now() >= next) {
                raw.Send(call);
                ++sent;
                // Advances from the planned time and not from now, so a slow round is caught up
                // and the average stays at 40 calls a second.
                next += std::chrono::milliseconds(25);
            }
            return raw.Disconnected;
        },
        10));
    // Taken before settling, since the extra time would raise the refill and loosen the bound
    // below.
    double flooding = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rig.Settle();
    // No more reached the room than the byte budget allows: one burst and the refill meanwhile.
    int reached = b.Count("call 1001 from 3");
    // The budget in bytes divided by the 20,000 of one call, with one call to spare. A burst of
    // 100,000 and a refill of 200,000 a second would allow 15 + 1 calls in one second.
    EXPECT_LE(reached, static_cast<int>((config.ByteBurst + config.ByteRate * flooding) / 20000) + 1);
    // The upper bound alone would also hold if the whole flood had been relayed up to the cut.
    // More than three calls must have been kept from b.
    EXPECT_GT(sent, reached + 3);
    EXPECT_EQ(rig.Server.Stats().Kicked, 1u);
    // The flooder's removal must not harm the room: a's call still reaches b.
    view->Rpc("Note", RpcTarget::Others, std::int32_t(5));
    EXPECT_TRUE(rig.Until([&] { return b.Has("call 1001 from 1 (int 5)"); }));
}

TEST(RoomsHostile, ALateJoinerGetsASpawnCacheLargerThanOnePacket) {
    Rig rig;
    std::vector<Player*> makers;
    for (int m = 0; m < 4; ++m) {
        makers.push_back(&rig.Add("m" + std::to_string(m)));
        ASSERT_TRUE(rig.Connect(*makers.back()));
        ASSERT_TRUE(m == 0 ? rig.Create(*makers.back(), "r") : rig.Join(*makers.back(), "r"));
    }
    // Connected but not yet in the room, so b can get the objects solely through the replay on
    // joining.
    Player& b = rig.Add("b");
    ASSERT_TRUE(rig.Connect(b));
    // 4 × 13 spawns of about 1.9 KB: a replay of 99 KB, beyond what one ENet packet carries.
    for (Player* m : makers)
        for (int i = 0; i < 13; ++i) ASSERT_TRUE(m->Net->Spawn("Unit", {0, 0}, 0, {std::string(1900, 'a' + i % 26)}));
    // Gives the spawns time to reach the server first. One arriving after b's join would come as a
    // live spawn and not from the cache.
    rig.Settle();
    ASSERT_TRUE(rig.Join(b, "r"));
    EXPECT_TRUE(rig.Until([&] { return b.Count("spawn") == 52; })) << b.Count("spawn");
    // The thirteenth object of player 4, the last one made, so the end of the replay arrived too.
    EXPECT_NE(b.Net->FindView(4013), nullptr);
}
