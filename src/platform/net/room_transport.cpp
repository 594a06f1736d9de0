/*
 * Carries a room client's traffic over one ENet link at a time: requests are encoded into a byte
 * buffer per channel and sent as packets by Flush(), while Service() takes in ENet events and
 * decodes packets into calls on the client. Connect() must come first and only starts an attempt;
 * Service() then has to be called repeatedly to retry it, send the hello, receive and keep the
 * pings going. Create, join and watch requests are also remembered, so that a redirect can replace
 * the link and repeat the request on another server. Once Closed is set, queuing, flushing and
 * servicing do nothing.
 */
#include "platform/net/room_transport.h"

#include <chrono>

#include <enet/enet.h>

#include <unordered_set>

#include "platform/log.h"
#include "platform/net/enet_init.h"
#include "platform/net/rpc_names.h"
#include "platform/net/wire.h"
#include "platform/time.h"

namespace kravo {

using namespace wire;

namespace {
constexpr double PING_PERIOD = 1.0;
constexpr std::size_t MAX_LISTED_ROOMS = 0xFFFF;  // a longer list is a server gone wrong
constexpr auto CONNECT_RETRY = std::chrono::milliseconds(500);
constexpr auto CONNECT_GIVE_UP = std::chrono::seconds(8);
constexpr int MAX_REDIRECTS = 3;                   // per request: servers that disagree cannot bounce a client
constexpr std::uint32_t BYE_CODE = static_cast<std::uint32_t>(DisconnectCause::DisconnectByClient);

// Moves the name and properties out of the entry, so the caller must not use them there
// afterwards.
RoomInfo ToRoomInfo(RoomEntry& e) {
    return RoomInfo{std::move(e.Name), e.PlayerCount, e.MaxPlayers, (e.Flags & FLAG_OPEN) != 0,
                    (e.Flags & FLAG_VISIBLE) != 0, std::move(e.Props)};
}
}  // namespace

struct RoomTransport::Impl {
    RoomClient& Client;
    ClockSource& Clock;
    // Owned here. The memory of Peer belongs to it, so Peer is invalid as soon as the host is
    // destroyed.
    ENetHost* Host = nullptr;
    ENetPeer* Peer = nullptr;
    bool Closed = false;
    bool Linked = false;    // ENet connection up
    bool Welcomed = false;  // the server accepted the hello
    // Set by a Refused message and reported later, when the link drops or the attempt ends; the
    // message itself does not close anything.
    DisconnectCause Refusal = DisconnectCause::None;
    // Kept for the life of the transport, because each server reached through a redirect needs the
    // hello again.
    Hello Intro;
    // Encoded messages waiting for their channel, back to back. One packet carries as many as have
    // gathered.
    std::vector<std::uint8_t> Out[CHANNEL_COUNT];
    double LastPing = -1e9;
    // Negative until the first packet arrives; SecondsSinceHeard() relies on that.
    double LastHeard = -1;
    double Rtt = 0;
    bool HaveRtt = false;
    double Offset = 0;  // server time minus local time, seconds
    std::vector<RoomInfo> ListPages;  // the pages of a long room list received so far
    // A fleet server may answer a create or join with another server's address: the request is
    // kept until answered and repeated there, and the game sees one join.
    std::vector<std::uint8_t> PendingRequest;
    int Redirects = 0;
    // True from Follow() until the new server's Welcome, which then repeats the request instead of
    // reporting a second connection to the client.
    bool Redirecting = false;
    // A connect attempt is sent afresh every CONNECT_RETRY until the link is up: ENet's own
    // retransmission backs off to seconds, so a link that comes back would wait that long.
    // The attempt as a whole gives up after CONNECT_GIVE_UP. Wall-clock times.
    ENetAddress Target{};
    // ConnectStarted limits the whole attempt and LastConnectTry spaces the tries within it. Only
    // the second moves on a retry.
    std::chrono::steady_clock::time_point ConnectStarted, LastConnectTry;

    Impl(RoomClient& c, ClockSource& clock) : Client(c), Clock(clock) {}
    ~Impl() {
        CloseLink();
        if (Host) enet_host_destroy(Host);
    }

    // The immediate ENet disconnect notifies the server and resets the peer without raising a
    // local event, so the client hears nothing from here. With Peer set to null, a second call
    // sends nothing, and the destructor can call this after an earlier close.
    void CloseLink() {
        if (Peer) enet_peer_disconnect_now(Peer, BYE_CODE);
        Peer = nullptr;
        Closed = true;
    }

    void FlushChannel(int ch) {
        auto& buf = Out[ch];
        // Before the link is up the bytes stay in the buffer and go out after the hello.
        if (buf.empty() || !Peer || !Linked) return;
        // Without the fragment flag ENet would send an unreliable packet larger than the MTU as
        // reliable fragments.
        enet_uint32 flags = ch == CHANNEL_RELIABLE ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
        ENetPacket* p = enet_packet_create(buf.data(), buf.size(), flags);
        // ENet owns the packet once the send succeeds; after a failure it is still ours to
        // destroy. The buffer is cleared in both cases, since the packet holds its own copy of the
        // bytes.
        if (p && enet_peer_send(Peer, static_cast<enet_uint8>(ch), p) < 0) enet_packet_destroy(p);
        buf.clear();
    }

    void Flush() {
        if (Closed || !Linked) return;
        FlushChannel(CHANNEL_RELIABLE);
        FlushChannel(CHANNEL_UNRELIABLE);
        enet_host_flush(Host);
    }

    template <class M>
    void Queue(Msg type, M& msg, int ch = CHANNEL_RELIABLE) {
        if (Closed) return;
        auto& buf = Out[ch];
        std::size_t before = buf.size();
        Put(buf, type, msg);
        if (buf.size() - before > MAX_CLIENT_MESSAGE) {
            log::Error("room message of {} bytes is too large to send; dropped", buf.size() - before);
            // Cuts off only the message just written; those queued before it stay intact.
            buf.resize(before);
            return;
        }
        std::size_t limit = ch == CHANNEL_UNRELIABLE ? UNRELIABLE_PACKET_LIMIT : RELIABLE_PACKET_LIMIT;
        // Packets are split between messages, never inside one. Say the limit is 1000, 900 bytes
        // wait and 200 are added: the 900 go out now and the 200 start the next packet. A single
        // message over the limit in an empty buffer stays whole, and nothing is split while the
        // link is down.
        if (before > 0 && buf.size() > limit && Linked && Peer) {
            // Send what was there as its own packet and keep the new message for the next one.
            std::vector<std::uint8_t> tail(buf.begin() + static_cast<std::ptrdiff_t>(before), buf.end());
            buf.resize(before);
            FlushChannel(ch);
            buf = std::move(tail);
        }
    }
    void Queue(Msg type) {
        if (!Closed) Put(Out[CHANNEL_RELIABLE], type);
    }

    // For requests a server may redirect. One copy is queued and one is kept until the request is
    // answered; each new request gets a full allowance of redirects.
    void QueueRequest(std::vector<std::uint8_t> bytes) {
        if (Closed) return;
        PendingRequest = std::move(bytes);
        Redirects = 0;
        auto& buf = Out[CHANNEL_RELIABLE];
        buf.insert(buf.end(), PendingRequest.begin(), PendingRequest.end());
    }

    // A create the fleet sends on is made where it lands: the next server must not move it again.
    void MarkPlaced() {
        // The first byte is the message type, so decoding starts after it. PendingRequest must not
        // be empty, or the size would wrap around; the Redirect case checks that. If decoding
        // fails the request is left as it was.
        Reader r(PendingRequest.data() + 1, PendingRequest.size() - 1);
        wire::CreateRoom m;
        m.Serialize(r);
        if (!r.Ok()) return;
        m.Flags |= FLAG_PLACED;
        PendingRequest.clear();
        Put(PendingRequest, Msg::CreateRoom, m);
    }

    // Moves the connection to another server of the fleet; the hello and the pending request
    // follow once it is up.
    bool Follow(const std::string& address) {
        auto colon = address.rfind(':');
        ENetAddress a{};
        // These checks come before the old link is touched, so a bad address or a fourth redirect
        // leaves the client connected where it was. The last colon separates the port: "HOST:7001"
        // gives "HOST" and 7001.
        if (colon == std::string::npos || ++Redirects > MAX_REDIRECTS ||
            enet_address_set_host(&a, address.substr(0, colon).c_str()) != 0)
            return false;
        a.port = static_cast<enet_uint16>(std::atoi(address.c_str() + colon + 1));
        if (Peer) enet_peer_disconnect_now(Peer, BYE_CODE);
        enet_host_destroy(Host);
        Peer = nullptr;
        // A client host with room for one peer and no bandwidth limits. It has a new socket, so a
        // handle taken earlier from SocketHandle() is no longer valid.
        Host = enet_host_create(nullptr, 1, CHANNEL_COUNT, 0, 0);
        if (!Host) return false;
        Peer = enet_host_connect(Host, &a, CHANNEL_COUNT, 0);
        if (!Peer) return false;
        enet_peer_timeout(Peer, 0, 3000, 8000);
        StartAttempt(a);
        // Linked must drop here, or a flush would count the new link as up and send before its
        // hello.
        Linked = false;
        Redirecting = true;
        // Whatever was queued was meant for the server left behind. The request survives in
        // PendingRequest, and half a room list must not be joined to pages from the new server.
        Out[CHANNEL_RELIABLE].clear();
        Out[CHANNEL_UNRELIABLE].clear();
        ListPages.clear();
        enet_host_flush(Host);
        return true;
    }

    void SendPing() {
        LastPing = Clock.Now();
        // The send time in whole milliseconds; the Pong brings it back, so no table of outstanding
        // pings is needed.
        Ping p{static_cast<std::uint32_t>(LastPing * 1000.0)};
        Queue(Msg::Ping, p);
        FlushChannel(CHANNEL_RELIABLE);
    }

    void StartAttempt(const ENetAddress& a) {
        Target = a;
        ConnectStarted = LastConnectTry = std::chrono::steady_clock::now();
    }

    // Not linked yet: a fresh connect when the last one has had its time, or the end of the attempt.
    bool RetryConnect() {
        // True lets Service() go on to the events; false ends this round.
        if (Linked || !Peer) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - ConnectStarted > CONNECT_GIVE_UP) {
            enet_peer_reset(Peer);
            Peer = nullptr;
            Closed = true;
            // Peer and Closed are already settled when the client is called, so IsOpen() answers
            // false inside the handler.
            Client.HandleConnectFailed(Refusal != DisconnectCause::None ? Refusal : DisconnectCause::ExceptionOnConnect);
            return false;
        }
        if (now - LastConnectTry < CONNECT_RETRY) return true;
        LastConnectTry = now;
        // The host has a single peer slot, so the old peer must be reset before another connect
        // can be made. The reset tells the server nothing and raises no event.
        enet_peer_reset(Peer);
        Peer = enet_host_connect(Host, &Target, CHANNEL_COUNT, 0);
        // A reset restores ENet's default timeouts, so they are set again for each new peer. Zero
        // keeps the default retry limit; the others are the minimum and maximum in milliseconds.
        if (Peer) enet_peer_timeout(Peer, 0, 3000, 8000);
        enet_host_flush(Host);
        return Peer != nullptr;
    }

    void Service() {
        if (Closed || !Host) return;
        if (!RetryConnect()) return;
        ENetEvent ev;
        // A zero timeout makes this drain what has arrived without waiting. Closed and Host are
        // read anew on each pass, because a handler may close the link or a redirect may replace
        // the host.
        while (!Closed && enet_host_service(Host, &ev, 0) > 0) {
            switch (ev.type) {
                case ENET_EVENT_TYPE_CONNECT:
                    Linked = true;
                    // The zero is the deceleration: a rising round trip then does not make ENet
                    // drop more of the unreliable packets.
                    enet_peer_throttle_configure(ev.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                                 ENET_PEER_PACKET_THROTTLE_SCALE, 0);
                    {
                        // The hello goes first, before anything queued while connecting.
                        std::vector<std::uint8_t> queued = std::move(Out[CHANNEL_RELIABLE]);
                        Out[CHANNEL_RELIABLE].clear();
                        Put(Out[CHANNEL_RELIABLE], Msg::Hello, Intro);
                        Out[CHANNEL_RELIABLE].insert(Out[CHANNEL_RELIABLE].end(), queued.begin(), queued.end());
                    }
                    Flush();
                    break;
                case ENET_EVENT_TYPE_RECEIVE:
                    OnPacket(ev.packet->data, ev.packet->dataLength);
                    // The receiver owns the packet, so its bytes are valid only during OnPacket().
                    // It does not depend on the host and can still be destroyed here after a
                    // redirect has replaced that.
                    enet_packet_destroy(ev.packet);
                    break;
                case ENET_EVENT_TYPE_DISCONNECT: {
                    // ENet has already reset the peer, so it is only forgotten here and not
                    // disconnected again.
                    Peer = nullptr;
                    Closed = true;
                    if (Welcomed) {
                        // A non-zero code was sent by the server when it disconnected; zero is
                        // taken as a timeout.
                        DisconnectCause cause = ev.data != 0 ? DisconnectCause::DisconnectByServer
                                                             : DisconnectCause::ClientTimeout;
                        Client.HandleConnectionLost(cause);
                    } else {
                        Client.HandleConnectFailed(Refusal != DisconnectCause::None ? Refusal
                                                                                    : DisconnectCause::ExceptionOnConnect);
                    }
                    return;
                }
                default: break;
            }
        }
        if (!Closed && Welcomed && Clock.Now() - LastPing >= PING_PERIOD) SendPing();
    }

    void Malformed(const char* what) {
        log::Error("room service sent a malformed message ({}); closing the connection", what);
        // Closing comes first, so the client's handler finds the transport closed and OnPacket()
        // reads no further.
        CloseLink();
        Client.HandleConnectionLost(DisconnectCause::DisconnectByServer);
    }

    void OnPacket(const std::uint8_t* data, std::size_t size) {
        LastHeard = Clock.Now();
        Reader r(data, size);
        std::uint32_t timeMs = 0;
        // Each packet starts with the server's clock in milliseconds, followed by messages, each a
        // type byte and its body. A value of 12500 becomes 12.5 seconds and applies to all
        // messages in the packet.
        r.Io(timeMs);
        double serverTime = timeMs / 1000.0;
        while (r.Ok() && !r.AtEnd() && !Closed) {
            std::uint8_t type = 0;
            r.Io(type);
            if (!Handle(static_cast<Msg>(type), r, serverTime) || !r.Ok()) return Malformed("bad message");
        }
        // Failures inside the loop have already returned, so this catches a packet too short to
        // hold the time.
        if (!r.Ok() && !Closed) Malformed("truncated packet");
    }

    // False means the message could not be accepted, and OnPacket() then closes the connection.
    // Refusals and failed joins are valid messages and return true.
    bool Handle(Msg type, Reader& r, double serverTime) {
        switch (type) {
            case Msg::Welcome: {
                Welcome m;
                m.Serialize(r);
                if (!r.Ok()) return false;
                // Pinging at once gives the first round trip and clock offset without waiting a
                // full period; after a redirect it also replaces the offset of the previous
                // server.
                SendPing();
                if (Redirecting) {
                    Redirecting = false;
                    auto& buf = Out[CHANNEL_RELIABLE];
                    // Copied, not moved: this server may redirect the request once more.
                    buf.insert(buf.end(), PendingRequest.begin(), PendingRequest.end());
                    FlushChannel(CHANNEL_RELIABLE);
                    return true;
                }
                Welcomed = true;
                Client.HandleConnected();
                return true;
            }
            case Msg::Refused: {
                Refused m;
                m.Serialize(r);
                if (!r.Ok()) return false;
                Refusal = m.Cause == static_cast<std::uint8_t>(RefuseCause::InvalidVersion) ? DisconnectCause::InvalidVersion
                          : m.Cause == static_cast<std::uint8_t>(RefuseCause::ServerFull)   ? DisconnectCause::ServerFull
                                                                                          : DisconnectCause::DisconnectByServer;
                log::Warn("room service refused the connection: {}", m.Message);
                return true;
            }
            case Msg::JoinedLobby: Client.HandleJoinedLobby(); return true;
            case Msg::RoomListPart:
            case Msg::RoomList: {
                RoomList m;
                m.Serialize(r);
                if (!r.Ok()) return false;
                // A long list comes in pages; the RoomList closing it completes the list.
                if (ListPages.size() + m.Rooms.size() > MAX_LISTED_ROOMS) return false;
                for (auto& e : m.Rooms) ListPages.push_back(ToRoomInfo(e));
                if (type == Msg::RoomListPart) return true;
                Client.HandleRoomList(std::move(ListPages));
                // A moved-from vector has no guaranteed content, so it is cleared for the next
                // list to start empty.
                ListPages.clear();
                return true;
            }
            case Msg::JoinedRoom:
                // The request is answered, so a later Redirect finds nothing to repeat and is
                // ignored.
                PendingRequest.clear();
                return Client.ApplyRoomMessage(type, r, serverTime);
            case Msg::JoinFailed: {
                JoinFailed m;
                m.Serialize(r);
                if (!r.Ok()) return false;
                // A code beyond the last known error becomes None instead of an enum value that
                // does not exist; the join is still reported as failed.
                JoinError e = m.Error <= static_cast<std::uint8_t>(JoinError::InvalidOptions) ? static_cast<JoinError>(m.Error)
                                                                                       : JoinError::None;
                PendingRequest.clear();
                Client.HandleJoinFailed(m.WasCreate, e, m.Message);
                return true;
            }
            case Msg::Redirect: {
                wire::Redirect m;
                m.Serialize(r);
                if (!r.Ok()) return false;
                if (PendingRequest.empty()) return true;  // nothing asked: nothing to follow
                // Read now, because PendingRequest is cleared before the failure is reported.
                bool wasCreate = PendingRequest[0] == static_cast<std::uint8_t>(Msg::CreateRoom);
                if (wasCreate) MarkPlaced();
                if (Follow(m.Address)) {
                    // The rest of this packet belongs to the server left behind.
                    r = Reader(nullptr, 0);
                    return true;
                }
                log::Warn("room service redirect to {} not followed", m.Address);
                PendingRequest.clear();
                // Follow() failed after giving up the old link, so the whole connection is lost.
                // With Peer still set, the old link works and only the request has failed.
                if (!Peer) {
                    Closed = true;
                    Client.HandleConnectionLost(DisconnectCause::ExceptionOnConnect);
                    return true;
                }
                Client.HandleJoinFailed(wasCreate, JoinError::NotFound, "room on a server that cannot be reached");
                return true;
            }
            case Msg::Pong: {
                Ping m;
                m.Serialize(r);
                if (!r.Ok()) return false;
                double now = Clock.Now();
                double sample = now - m.ClientMs / 1000.0;
                if (sample < 0) sample = 0;
                // Each new sample counts for a fifth: an average of 100 ms and a sample of 150 ms
                // give 110 ms. The first sample is taken whole, so the average does not climb from
                // zero.
                Rtt = HaveRtt ? Rtt + 0.2 * (sample - Rtt) : sample;
                HaveRtt = true;
                // Assumes the answer took half the round trip. With server time 50.00, a sample of
                // 0.10 and local time 20.00, the offset is 30.05. It uses the latest sample, not
                // the average.
                Offset = serverTime + sample / 2 - now;
                return true;
            }
            // The room's messages: the same code plays them from a recording.
            default: return Client.ApplyRoomMessage(type, r, serverTime);
        }
    }
};

// Both arguments are held by reference, so they must outlive the use of the transport.
RoomTransport::RoomTransport(RoomClient& client, ClockSource& clock) : mImpl(std::make_unique<Impl>(client, clock)) {}
// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
RoomTransport::~RoomTransport() = default;

// True means only that an attempt has begun. Resolving the host name can block the caller. Closed
// is not reset here, so a transport that was closed does not open again through this call.
bool RoomTransport::Connect(const std::string& host, std::uint16_t port, const std::string& region,
                            const std::string& appVersion, const std::string& nickname) {
    EnsureEnet();
    Impl& s = *mImpl;
    ENetAddress address{};
    address.port = port;
    if (enet_address_set_host(&address, host.c_str()) != 0) {
        log::Error("cannot resolve the room service address {}", host);
        return false;
    }
    s.Host = enet_host_create(nullptr, 1, CHANNEL_COUNT, 0, 0);
    if (!s.Host) {
        log::Error("cannot open a socket for the room service");
        return false;
    }
    s.Peer = enet_host_connect(s.Host, &address, CHANNEL_COUNT, 0);
    if (!s.Peer) return false;
    enet_peer_timeout(s.Peer, 0, 3000, 8000);
    s.StartAttempt(address);
    // Filling the hello after the connect call is early enough: it is encoded only when Service()
    // sees the link come up.
    s.Intro.AppVersion = appVersion;
    s.Intro.Region = region;
    s.Intro.Nickname = nickname;
    enet_host_flush(s.Host);
    return true;
}

void RoomTransport::Close() { mImpl->CloseLink(); }
// Also true while still connecting, since Peer exists from the first attempt on.
bool RoomTransport::IsOpen() const { return !mImpl->Closed && mImpl->Peer; }
void RoomTransport::Service() { mImpl->Service(); }
void RoomTransport::Flush() { mImpl->Flush(); }
void RoomTransport::JoinLobby() { mImpl->Queue(Msg::JoinLobby); }

void RoomTransport::CreateRoom(const std::string& name, const RoomOptions& options, bool orJoin) {
    wire::CreateRoom m;
    m.OrJoin = orJoin;
    m.Name = name;
    // The message has 16 bits for this: 70000 becomes 65535 and a negative number becomes 0.
    m.MaxPlayers = static_cast<std::uint16_t>(std::clamp(options.MaxPlayers, 0, 0xFFFF));
    m.Flags = (options.IsOpen ? FLAG_OPEN : 0) | (options.IsVisible ? FLAG_VISIBLE : 0);
    m.Props = options.CustomProperties;
    m.LobbyKeys = options.LobbyProperties;
    // Encoded apart from the outgoing queue, because QueueRequest() keeps these exact bytes for a
    // redirect.
    std::vector<std::uint8_t> bytes;
    Put(bytes, Msg::CreateRoom, m);
    if (bytes.size() > MAX_CLIENT_MESSAGE) return mImpl->Queue(Msg::CreateRoom, m);  // refused and logged there
    mImpl->QueueRequest(std::move(bytes));
}

void RoomTransport::JoinRoom(const std::string& name) {
    NameOnly m{name};
    std::vector<std::uint8_t> bytes;
    Put(bytes, Msg::JoinRoom, m);
    mImpl->QueueRequest(std::move(bytes));
}

// Watching goes the same way as joining, so it too is repeated after a redirect.
void RoomTransport::WatchRoom(const std::string& name) {
    NameOnly m{name};
    std::vector<std::uint8_t> bytes;
    Put(bytes, Msg::WatchRoom, m);
    mImpl->QueueRequest(std::move(bytes));
}

void RoomTransport::LeaveRoom() { mImpl->Queue(Msg::LeaveRoom); }

void RoomTransport::RequestRoomList() { mImpl->Queue(Msg::RequestRoomList); }

void RoomTransport::SetProperties(const NetProps& props) {
    Props m{props};
    mImpl->Queue(Msg::SetProps, m);
}

void RoomTransport::SetFlags(bool open, bool visible) {
    // Both flags travel in each message, so the caller must pass the current value of the one it
    // does not change.
    Flags m{static_cast<std::uint8_t>((open ? FLAG_OPEN : 0) | (visible ? FLAG_VISIBLE : 0))};
    mImpl->Queue(Msg::SetFlags, m);
}

void RoomTransport::SetMaster(int believedMaster, int newMaster) {
    wire::SetMaster m{static_cast<std::uint16_t>(believedMaster), static_cast<std::uint16_t>(newMaster)};
    mImpl->Queue(Msg::SetMaster, m);
}

void RoomTransport::Spawn(const SpawnInfo& info) {
    wire::Spawn<NetArgs> m{static_cast<std::uint32_t>(info.ViewId), info.Template, info.Position.x, info.Position.y,
                           info.Rotation, info.CreationValues};
    mImpl->Queue(Msg::Spawn, m);
}

void RoomTransport::Destroy(int viewId) {
    ViewOnly m{static_cast<std::uint32_t>(viewId)};
    mImpl->Queue(Msg::Destroy, m);
}

void RoomTransport::Call(int viewId, std::string_view name, const RpcTarget& target, NetArgs args,
                         NetDelivery delivery) {
    wire::Call<NetArgs> m;
    m.ViewId = static_cast<std::uint32_t>(viewId);
    // A listed name travels as its index: "Sync" is third in RPC_NAMES and goes as 2, with the
    // text left empty.
    m.Shortcut = RpcShortcut(name);
    if (m.Shortcut == RPC_BY_NAME) {
        m.Name = std::string(name);
        // Each thread warns once per name, so a call repeated often does not flood the log.
        thread_local std::unordered_set<std::string> warned;
        if (warned.insert(m.Name).second) log::Warn("call {} is not in RPC_NAMES; it travels by name", m.Name);
    }
    m.Target = static_cast<std::uint8_t>(target.Which);
    // Ids must fit 16 bits and be above zero; others are skipped. From 0, 7 and 70000 only 7 is
    // sent.
    for (int id : target.Ids)
        if (id > 0 && id <= 0xFFFF) m.Ids.push_back(static_cast<std::uint16_t>(id));
    m.Args = std::move(args);
    // ENet orders each channel on its own, so an unreliable call may arrive before a reliable one
    // made earlier.
    mImpl->Queue(Msg::Call, m, delivery == NetDelivery::Reliable ? CHANNEL_RELIABLE : CHANNEL_UNRELIABLE);
}

void RoomTransport::Stream(int viewId, NetArgs args) {
    wire::Stream<NetArgs> m{static_cast<std::uint32_t>(viewId), std::move(args)};
    // A lost stream message is not sent again.
    mImpl->Queue(Msg::Stream, m, CHANNEL_UNRELIABLE);
}

double RoomTransport::SecondsSinceHeard() const {
    return mImpl->LastHeard < 0 ? 0 : mImpl->Clock.Now() - mImpl->LastHeard;
}

// Rounded to the nearest millisecond: 0.0426 s gives 43. It is 0 until the first Pong.
int RoomTransport::RoundTripTime() const { return static_cast<int>(mImpl->Rtt * 1000.0 + 0.5); }

std::string RoomTransport::ServerAddress() const {
    if (mImpl->Closed || !mImpl->Peer) return "";
    char host[64] = "?";
    enet_address_get_host_ip(&mImpl->Peer->address, host, sizeof host);
    // ENet keeps the port in host byte order, so it is printed as it is. After a redirect this is
    // the new server's address.
    return std::string(host) + ":" + std::to_string(mImpl->Peer->address.port);
}

// Gives -1 when there is no open socket. Ask again after Service(), since a redirect changes the
// handle.
int RoomTransport::SocketHandle() const {
    return mImpl->Host && !mImpl->Closed ? static_cast<int>(mImpl->Host->socket) : -1;
}

// Equals the local clock until the first Pong sets the offset, and may jump a little at each later
// one.
double RoomTransport::ServerTime() const { return mImpl->Clock.Now() + mImpl->Offset; }

// The counters belong to the ENet host, so they start from zero again after a redirect.
NetStats RoomTransport::Stats() const {
    NetStats s;
    if (mImpl->Host) {
        s.BytesSent = mImpl->Host->totalSentData;
        s.BytesReceived = mImpl->Host->totalReceivedData;
    }
    return s;
}

}  // namespace kravo
