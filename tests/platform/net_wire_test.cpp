// The room wire format: every value type survives a round trip, and every truncation or bad tag is
// refused by the reader instead of read past the end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/net/rpc_names.h"
#include "platform/net/wire.h"

using namespace kravo;
using namespace kravo::wire;

namespace {
// Builds one value for each argument type the tests send, bool to string list, as the shared input
// of the round-trip and truncation tests. The order matters for reading the hand-written bytes
// further down: the tags used there follow it, so bool comes first and is tag 1, float sixth and
// tag 6, the string list thirteenth and tag 13. -70000 needs more than 16 bits and 1 << 40 more
// than 32, so a value narrowed on the way would not compare equal.
NetArgs EveryType() {
    return {true,
            std::uint8_t(200),
            std::int16_t(-3),
            std::int32_t(-70000),
            std::int64_t(1) << 40,
            2.5f,
            std::string("héllo"),
            std::vector<std::uint8_t>{1, 2, 255},
            std::vector<std::int16_t>{-1, 300},
            std::vector<std::int32_t>{7},
            std::vector<float>{0.5f, -1},
            std::vector<bool>{true, false, true},
            std::vector<std::string>{"a", ""}};
}
}  // namespace

TEST(Wire, EveryValueTypeRoundTrips) {
    Spawn<NetArgs> out{2001, "PlayerMobile", 1.5f, -2, 90, EveryType()};
    std::vector<std::uint8_t> bytes;
    Writer w(bytes);
    out.Serialize(w);
    Reader r(bytes.data(), bytes.size());
    Spawn<NetArgs> in;
    in.Serialize(r);
    ASSERT_TRUE(r.Ok());
    // Ok alone would also hold if the reader stopped early; nothing may be left over.
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(in.ViewId, 2001u);
    EXPECT_EQ(in.Template, "PlayerMobile");
    EXPECT_EQ(in.X, 1.5f);
    EXPECT_EQ(in.Values, EveryType());
    // The server's raw view of the same values covers exactly their bytes.
    Reader raw(bytes.data(), bytes.size());
    Spawn<RawArgs> relay;
    relay.Serialize(raw);
    ASSERT_TRUE(raw.Ok());
    // The values come last in the message, so their view has to end where the buffer ends. It
    // points into bytes, which must outlive it.
    EXPECT_EQ(relay.Values.Data + relay.Values.Size, bytes.data() + bytes.size());
}

TEST(Wire, EveryTruncationIsRefused) {
    Call<NetArgs> call;
    call.ViewId = 1001;
    call.Shortcut = RPC_BY_NAME;
    call.Name = "NotListed";
    call.Target = 3;
    call.Ids = {2, 3};
    call.Args = EveryType();
    std::vector<std::uint8_t> bytes;
    Writer w(bytes);
    call.Serialize(w);
    // Starts at the empty input and stops one byte short of the whole message, the only length
    // that may succeed.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        Reader decoded(bytes.data(), n);
        Call<NetArgs> a;
        a.Serialize(decoded);
        EXPECT_FALSE(decoded.Ok()) << "decoded " << n << " of " << bytes.size() << " bytes";
        // The relay steps over the arguments without decoding them, so its bounds checks need
        // their own pass over each cut.
        Reader relayed(bytes.data(), n);
        Call<RawArgs> b;
        b.Serialize(relayed);
        EXPECT_FALSE(relayed.Ok()) << "relayed " << n << " of " << bytes.size() << " bytes";
    }
}

TEST(Wire, BadTagsAndBoolsAndCountsAreRefused) {
    struct Case {
        std::vector<std::uint8_t> Bytes;  // an args list
        const char* What;
    };
    // An args list is a value count, then a tag and payload for each value. {1, 12, 1, 0, 7} is
    // one value, a bool[] whose count is 1 (low byte first), holding 7. The last case claims 65535
    // items with two bytes left.
    std::vector<Case> cases = {
        {{1, 0}, "tag 0"},
        {{1, 14}, "unknown tag"},
        {{1, 1, 2}, "bool 2"},
        {{1, 12, 1, 0, 7}, "bool[] item 7"},
        {{65}, "more than 64 values"},
        {{1, 9, 0xFF, 0xFF, 1, 0}, "array count beyond the data"},
    };
    for (auto& c : cases) {
        Reader a(c.Bytes.data(), c.Bytes.size());
        NetArgs args;
        a.Io(args);
        EXPECT_FALSE(a.Ok()) << c.What;
        Reader b(c.Bytes.data(), c.Bytes.size());
        b.SkipArgs();
        EXPECT_FALSE(b.Ok()) << c.What;
    }
}

TEST(Wire, ARelayedPositionCallHasATenByteHeader) {
    CallFrom<NetArgs> call{2, 2001, RpcShortcut("ReceivePosition"), "", {}};
    std::vector<std::uint8_t> bytes;
    Put(bytes, Msg::CallFrom, call);
    EXPECT_EQ(bytes.size(), 10u);
}

// The client refuses what breaks a limit; the server's relay reads on past it (so it can refuse
// that one message) and names the limit. At the limit itself both accept.
TEST(Wire, TheClientAndTheRelayAgreeOnEveryLimit) {
    // Encodes a list of one string, or of one string[] with a single item. The length takes two
    // bytes, low first: 300 becomes 44, 1.
    auto string = [](std::size_t n, bool inArray) {
        std::vector<std::uint8_t> v = {1, static_cast<std::uint8_t>(inArray ? 13 : 7)};
        if (inArray) v.insert(v.end(), {1, 0});
        v.push_back(static_cast<std::uint8_t>(n & 0xFF));
        v.push_back(static_cast<std::uint8_t>(n >> 8));
        v.insert(v.end(), n, 'x');
        return v;
    };
    // Encodes either one float[] or a separate tagged value per float. The array count's high byte
    // is fixed at 0, so at most 255 floats fit.
    auto floats = [](std::vector<float> fs, bool asArray) {
        std::vector<std::uint8_t> v = {static_cast<std::uint8_t>(asArray ? 1 : fs.size())};
        auto put = [&](float f) {
            std::uint8_t b[4];
            std::memcpy(b, &f, 4);
            v.insert(v.end(), b, b + 4);
        };
        if (asArray) v.insert(v.end(), {11, static_cast<std::uint8_t>(fs.size()), 0});
        for (float f : fs) {
            if (!asArray) v.push_back(6);
            put(f);
        }
        return v;
    };
    // Parentheses make this a single byte of value 65. With 65 complete two-byte values after it
    // the list is 131 bytes and well formed, so only the count is wrong.
    std::vector<std::uint8_t> values(1, 65);
    for (int i = 0; i < 65; ++i) values.insert(values.end(), {2, 9});
    struct Case {
        std::vector<std::uint8_t> Bytes;  // an args list
        bool Within;
        const char* What;
    };
    std::vector<Case> cases = {
        {string(MAX_STRING, false), true, "a string at the limit"},
        {string(MAX_STRING + 1, false), false, "a string over it"},
        {string(MAX_STRING, true), true, "a string[] item at the limit"},
        {string(MAX_STRING + 1, true), false, "a string[] item over it"},
        {values, false, "65 values"},
        {floats({1.5f}, false), true, "a finite float"},
        {floats({std::nanf("")}, false), false, "a NaN"},
        {floats({-std::numeric_limits<float>::infinity()}, false), false, "an infinity"},
        {floats({0.0f, 2.0f}, true), true, "a finite float[]"},
        {floats({0.0f, std::numeric_limits<float>::infinity()}, true), false, "an infinity in a float[]"},
    };
    for (auto& c : cases) {
        Reader client(c.Bytes.data(), c.Bytes.size());
        NetArgs args;
        client.Io(args);
        EXPECT_EQ(client.Ok(), c.Within) << c.What;
        Reader relay(c.Bytes.data(), c.Bytes.size());
        relay.SkipArgs();
        // Even over a limit the relay must consume the whole list; the broken limit is reported
        // apart from parsing.
        EXPECT_TRUE(relay.Parsed()) << c.What;
        EXPECT_TRUE(relay.AtEnd()) << c.What;
        EXPECT_EQ(relay.BrokenLimit() == nullptr, c.Within) << c.What;
    }
}

TEST(Wire, RoomPropertiesBreakTheirLimitsByCountSizeAndLobbySize) {
    NetProps many;
    for (int i = 0; i < 65; ++i) many["k" + std::to_string(i)] = true;
    // The blob alone uses up the whole allowance, so its key and encoding push it over.
    NetProps large{{"map", std::vector<std::uint8_t>(MAX_ROOM_PROPS_BYTES, 1)}};
    NetProps motto{{"motto", std::string(MAX_LOBBY_PROPS_BYTES, 'm')}, {"sandbox", true}};
    EXPECT_NE(RoomPropsViolation(many, {}), nullptr);
    EXPECT_NE(RoomPropsViolation(large, {}), nullptr);
    // The motto is too big for the lobby but fits the room, so it counts against the lobby limit
    // only once its key is listed.
    EXPECT_EQ(RoomPropsViolation(motto, {"sandbox"}), nullptr);
    EXPECT_NE(RoomPropsViolation(motto, {"sandbox", "motto"}), nullptr);
}
