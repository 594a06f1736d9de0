// The room wire format: every value type survives a round trip, and every truncation or bad tag is
// refused by the reader instead of read past the end.
#include <gtest/gtest.h>

#include "platform/net/rpc_names.h"
#include "platform/net/wire.h"

using namespace kravo;
using namespace kravo::wire;

namespace {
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
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        Reader decoded(bytes.data(), n);
        Call<NetArgs> a;
        a.Serialize(decoded);
        EXPECT_FALSE(decoded.Ok()) << "decoded " << n << " of " << bytes.size() << " bytes";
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
