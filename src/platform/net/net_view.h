#pragma once
// NetView: the remote-call endpoint of a networked object. Game objects own one (as a member) and
// register named handlers on it; a remote call names the handler and carries a fixed list of typed
// values. Every received call comes with the sending player's id (stamped by the server, never
// taken from the sender) and the server time.
//
//   MyNetView.On<std::int16_t, bool>("UpdatePlayerFocus",
//       [this](std::int16_t id, bool focus, const NetCallInfo& info) { ... });
//   MyNetView.Rpc("UpdatePlayerFocus", RpcTarget::All, std::int16_t(myId), true);
//
// Delivery: a call is never run inside Rpc(). Calls reach their handlers from the room client's
// receive step (the next frame's early hook), in the order they were sent; a call to All reaches
// the sender too, in the same order as everybody else sees it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/log.h"
#include "platform/net/net_value.h"

namespace kravo {

class Object;
class RoomClient;
class NetView;

// Who receives a remote call.
struct RpcTarget {
    enum class Kind : std::uint8_t { All = 0, Others = 1, MasterClient = 2, Players = 3 };
    Kind Which = Kind::All;
    std::vector<int> Ids;  // Players: the explicit list of player ids

    static const RpcTarget All;           // every player of the room, the sender included
    static const RpcTarget Others;        // every player but the sender
    static const RpcTarget MasterClient;  // the master client (the sender when it is the master)
    static RpcTarget Player(int playerId) { return {Kind::Players, {playerId}}; }
    static RpcTarget PlayerList(std::vector<int> playerIds) { return {Kind::Players, std::move(playerIds)}; }
};
inline const RpcTarget RpcTarget::All{RpcTarget::Kind::All, {}};
inline const RpcTarget RpcTarget::Others{RpcTarget::Kind::Others, {}};
inline const RpcTarget RpcTarget::MasterClient{RpcTarget::Kind::MasterClient, {}};

// What a handler learns about the call besides its arguments.
struct NetCallInfo {
    int Sender = 0;          // player id of the sending client
    double ServerTime = 0;   // server time of the call, seconds
    NetView* View = nullptr; // the receiving endpoint
};

enum class NetDelivery : std::uint8_t {
    Reliable,    // ordered with every other reliable call of the room
    Unreliable,  // sequenced, may be lost; for positions that are soon replaced
};

class NetView {
public:
    using Handler = std::function<void(const NetArgs&, const NetCallInfo&)>;
    using StreamWriter = std::function<void(NetArgs& out)>;
    using StreamReader = std::function<void(const NetArgs& in, const NetCallInfo& info)>;

    NetView() = default;
    explicit NetView(Object* host) : mHost(host) {}
    ~NetView();
    NetView(const NetView&) = delete;
    NetView& operator=(const NetView&) = delete;

    // Network id: owner × 1000 + n for spawned objects, 1..99 for scene endpoints; 0 while unbound.
    int ViewId() const { return mViewId; }
    // Player id of the creator; 0 for room objects and scene endpoints.
    int OwnerId() const { return mOwnerId; }
    // The player that decides for this object: its owner, or the master client for room objects.
    int ControllerId() const;
    // This client controls the object.
    bool IsMine() const;
    bool IsRoomObject() const { return mOwnerId == 0; }
    bool IsBound() const { return mClient != nullptr && mViewId != 0; }
    const std::string& TemplateName() const { return mTemplate; }
    const NetArgs& CreationValues() const { return mCreationValues; }
    RoomClient* Client() const { return mClient; }

    // The game object this endpoint belongs to; a networked destroy destroys it.
    Object* Host() const { return mHost; }
    void SetHost(Object* host) { mHost = host; }

    // Registers the handler of a call name (replacing an earlier one).
    void On(std::string_view name, Handler handler);
    // Typed handler: runs only when the arguments are exactly of types A...; a mismatch is logged
    // and the call dropped. fn takes (const A&..., const NetCallInfo&) or (const A&...).
    template <class... A, class F>
        requires(!std::is_invocable_v<F&, const NetArgs&, const NetCallInfo&>)
    void On(std::string_view name, F fn);
    void Off(std::string_view name);
    bool HasHandler(std::string_view name) const;

    // Sends a remote call of this object. Arguments convert to NetValue (pass std::int16_t for a
    // short, std::uint8_t for a byte).
    template <class... A>
    void Rpc(std::string_view name, const RpcTarget& target, A&&... args) {
        Send(name, target, NetArgs{NetValue(std::forward<A>(args))...}, NetDelivery::Reliable);
    }
    template <class... A>
    void RpcUnreliable(std::string_view name, const RpcTarget& target, A&&... args) {
        Send(name, target, NetArgs{NetValue(std::forward<A>(args))...}, NetDelivery::Unreliable);
    }
    void Send(std::string_view name, const RpcTarget& target, NetArgs args, NetDelivery delivery);

    // The object stream: the controller's writer runs at the serialisation rate and the others'
    // reader receives what it wrote (unreliable, sequenced; only the latest state matters).
    void SetStream(StreamWriter writer, StreamReader reader);
    bool HasStream() const { return static_cast<bool>(mStreamWriter); }

    // Destroys the object on every client (only its controller may).
    void NetworkDestroy();

    // Runs the handler of a received call; used by the room client.
    void Dispatch(std::string_view name, const NetArgs& args, const NetCallInfo& info);
    void WriteStream(NetArgs& out) const;
    void ReadStream(const NetArgs& in, const NetCallInfo& info) const;

private:
    friend class RoomClient;
    RoomClient* mClient = nullptr;
    Object* mHost = nullptr;
    int mViewId = 0;
    int mOwnerId = 0;
    std::string mTemplate;
    NetArgs mCreationValues;
    std::unordered_map<std::string, Handler> mHandlers;
    StreamWriter mStreamWriter;
    StreamReader mStreamReader;
};

namespace detail {
template <class... A, std::size_t... I, class F>
void CallTyped(F& fn, const NetArgs& args, const NetCallInfo& info, std::index_sequence<I...>) {
    if constexpr (std::is_invocable_v<F&, const A&..., const NetCallInfo&>)
        fn(*std::get_if<A>(&args[I])..., info);
    else
        fn(*std::get_if<A>(&args[I])...);
}
}  // namespace detail

template <class... A, class F>
    requires(!std::is_invocable_v<F&, const NetArgs&, const NetCallInfo&>)
void NetView::On(std::string_view name, F fn) {
    static_assert(std::is_invocable_v<F&, const A&..., const NetCallInfo&> || std::is_invocable_v<F&, const A&...>,
                  "handler must take (const A&..., const NetCallInfo&) or (const A&...)");
    std::string n(name);
    On(name, Handler([fn = std::move(fn), n](const NetArgs& args, const NetCallInfo& info) mutable {
        bool ok = args.size() == sizeof...(A);
        if (ok) {
            [[maybe_unused]] std::size_t i = 0;
            ok = (std::holds_alternative<A>(args[i++]) && ...);
        }
        if (!ok) {
            log::Warn("call {} on view {} from player {}: unexpected arguments {}", n,
                      info.View ? info.View->ViewId() : 0, info.Sender, ToString(args));
            return;
        }
        detail::CallTyped<A...>(fn, args, info, std::index_sequence_for<A...>{});
    }));
}

}  // namespace kravo
