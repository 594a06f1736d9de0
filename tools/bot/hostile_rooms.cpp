#include "tools/bot/hostile_rooms.h"

#include <enet/enet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "platform/log.h"
#include "platform/net/enet_init.h"
#include "platform/net/room_client.h"
#include "platform/net/rpc_names.h"
#include "platform/net/wire.h"
#include "platform/time.h"
#include "tools/bot/hostile_game.h"
#include "tools/bot/raw_link.h"

namespace kravo::bot {

namespace {

using SteadyClock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
// AddWatcher registers its view under this number and NoteCall writes the same number on the wire;
// if the two differed, hand-made calls would miss the watchers and count as refused.
constexpr int NOTE_VIEW = 1;  // a scene endpoint every client of a case has

template <class M>
Bytes Encode(wire::Msg type, M msg) {
    Bytes out;
    wire::Put(out, type, msg);
    return out;
}
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Value bytes by hand: the client's own writer never produces an over-limit value.
Bytes SizedValue(NetType type, std::size_t n, std::uint8_t fill) {
    // A value is its type tag, a 16-bit length with the low byte first, then the content: n = 4097
    // (0x1001) gives 01 10 after the tag. The length wraps above 65,535 while the content does
    // not, so n has to stay below that; the largest used here is 30,480.
    Bytes v = {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
    v.insert(v.end(), n, fill);
    return v;
}
Bytes StringValue(std::size_t n) { return SizedValue(NetType::String, n, 'x'); }
Bytes BytesValue(std::size_t n) { return SizedValue(NetType::Bytes, n, 0xAB); }
Bytes ArgsOf(const std::vector<Bytes>& values) {
    // One count byte precedes the values, so 256 of them would wrap to 0; the longest list built
    // here has 65.
    Bytes out = {static_cast<std::uint8_t>(values.size())};
    for (auto& v : values) out.insert(out.end(), v.begin(), v.end());
    return out;
}
// A call of "Note" (by name) on the shared endpoint to the others, with raw argument bytes.
// Assembled by hand, so that a name over the limit goes out as it is.
Bytes NoteCall(const Bytes& args, const std::string& name = "Note") {
    Bytes out;
    wire::Writer w(out);
    std::uint8_t type = static_cast<std::uint8_t>(wire::Msg::Call), target = 1;  // to the others
    std::uint32_t view = NOTE_VIEW;
    // RPC_BY_NAME fills the shortcut field to say that a length and a name follow. The length is
    // taken from the name as given, so a 65-character name goes out consistent with itself and is
    // wrong only in its size.
    std::uint16_t shortcut = RPC_BY_NAME, length = static_cast<std::uint16_t>(name.size());
    w.Io(type);
    w.Io(view);
    w.Io(shortcut);
    w.Io(length);
    w.Bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    w.Io(target);
    w.Bytes(args.data(), args.size());
    return out;
}


// A well-behaved client that plays beside the attacker and notes every "Note" call it gets.
struct Watcher {
    std::unique_ptr<RoomClient> Net;
    NetView View;
    // Held by pointer because the factory hands out raw NetView pointers, which must stay valid
    // while this vector grows.
    std::vector<std::unique_ptr<NetView>> Spawned;
    // The arguments are kept as text, so an int argument of 7 is stored as "(int 7)", the form
    // StillPlaying compares with.
    std::vector<std::pair<int, std::string>> Notes;  // sender, arguments
    int Lost = 0;

    int NotesFrom(int sender) const {
        int n = 0;
        for (auto& [s, a] : Notes) n += s == sender;
        return n;
    }
};

// Owns the clients of the running case and is reused for the next one after Reset. Pointers and
// references from AddWatcher and Raw are good only until that Reset.
class Session {
public:
    explicit Session(const HostileRoomsOptions& o)
        : O(o), mPrefix("hostile-" + std::to_string(getpid()) + "-"), mClock(std::make_shared<SystemClock>()) {}

    // A reference, so the options have to outlive the session.
    const HostileRoomsOptions& O;
    std::vector<std::unique_ptr<Watcher>> Watchers;
    std::vector<std::unique_ptr<RawLink>> Raws;

    std::string RoomName(const std::string& c) const { return mPrefix + c; }

    // One step of the whole world: each watcher and each raw link gets its turn, then a short
    // sleep keeps the waiting loops from spinning.
    void Pump() {
        for (auto& w : Watchers) {
            w->Net->Service();
            w->Net->LateService();
        }
        for (auto& r : Raws) r->Service();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Pumps until done returns true or the time is up; negative seconds mean O.Timeout. The
    // condition is tested after each pump and once more past the deadline, so it may run many
    // times, which matters when it has side effects, as in Flood.
    bool Until(const std::function<bool()>& done, double seconds = -1) {
        auto end = SteadyClock::now() + std::chrono::duration<double>(seconds < 0 ? O.Timeout : seconds);
        while (SteadyClock::now() < end) {
            Pump();
            if (done()) return true;
        }
        return done();
    }
    // Pumps for a fixed time, for waits where no event announces that the server has finished.
    void Settle(double seconds) {
        auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
        while (SteadyClock::now() < end) Pump();
    }

    Watcher& AddWatcher() {
        auto w = std::make_unique<Watcher>();
        // The callbacks capture this address because w is moved into Watchers below. The object
        // itself stays where it is on the heap, also when that vector grows.
        Watcher* raw = w.get();
        w->Net = std::make_unique<RoomClient>(mClock);
        w->Net->SendRate = 0;
        w->Net->Nickname = "watcher";
        // The view, factory and disconnect handler are set up before connecting, so that nothing
        // can arrive ahead of them.
        w->Net->RegisterSceneView(w->View, NOTE_VIEW);
        w->View.On("Note", [raw](const NetArgs& args, const NetCallInfo& info) {
            raw->Notes.push_back({info.Sender, ToString(args)});
        });
        w->Net->RegisterFactory("Blob", [raw](const SpawnInfo&) {
            raw->Spawned.push_back(std::make_unique<NetView>());
            return raw->Spawned.back().get();
        });
        w->Net->OnDisconnected.Subscribe([raw](DisconnectCause) { ++raw->Lost; });
        w->Net->ConnectToAddress(O.Host, O.Port, O.Region, O.AppVersion);
        Watchers.push_back(std::move(w));
        return *raw;
    }

    // n watchers together in a room of their own; false when they could not get there.
    bool Room(const std::string& name, int n) {
        // Needs n of at least 1, since the first watcher creates the room. The others join one at
        // a time, each only after the one before is in, so ids follow the order of Watchers. Cases
        // rely on it: a raw link that joins after two watchers is expected to be player 3, after
        // three player 4.
        std::vector<Watcher*> mine;
        for (int i = 0; i < n; ++i) mine.push_back(&AddWatcher());
        if (!Until([&] { return mine[0]->Net->InLobby(); })) return false;
        mine[0]->Net->CreateRoom(name, RoomOptions{});
        if (!Until([&] { return mine[0]->Net->InRoom(); })) return false;
        for (int i = 1; i < n; ++i) {
            if (!Until([&] { return mine[i]->Net->InLobby(); })) return false;
            mine[i]->Net->JoinRoom(name);
            if (!Until([&] { return mine[i]->Net->InRoom(); })) return false;
        }
        // Being in the room is not enough: the first watcher must also have heard of the others,
        // as later checks count players through it.
        return Until([&] { return static_cast<int>(mine[0]->Net->Players().size()) == n; });
    }

    // The watchers still play: a call from the first reaches every one, nobody was disconnected.
    bool StillPlaying() {
        if (Watchers.empty() || !Watchers[0]->Net->InRoom()) return false;
        // A fresh number for every check, never reset between cases, so a note left from an
        // earlier check cannot pass for this one.
        std::int32_t tag = ++mTag;
        Watcher& first = *Watchers[0];
        first.View.Rpc("Note", RpcTarget::All, tag);
        std::string expect = "(int " + std::to_string(tag) + ")";
        int sender = first.Net->LocalPlayerId();
        return Until([&] {
                   for (auto& w : Watchers) {
                       bool got = false;
                       // Sender and text must both match, so a call relayed from a hostile link
                       // cannot stand in for the first watcher's own.
                       for (auto& [s, a] : w->Notes) got = got || (s == sender && a == expect);
                       if (!got) return false;
                   }
                   return true;
               }) &&
               Lost() == 0;
    }
    int Lost() const {
        int n = 0;
        for (auto& w : Watchers) n += w->Lost;
        return n;
    }
    // Adds up over the watchers: one call relayed to three of them counts as 3.
    int NotesFrom(int sender) const {
        int n = 0;
        for (auto& w : Watchers) n += w->NotesFrom(sender);
        return n;
    }

    // A raw connection, introduced (hello) unless asked not to; nullptr when it cannot connect.
    RawLink* Raw(bool hello = true) {
        // Stored before connecting, so a link that fails is still owned here and is cleaned up by
        // Reset.
        Raws.push_back(std::make_unique<RawLink>());
        RawLink* r = Raws.back().get();
        // The wait ends on either outcome, hence the second look at Connected; a link that never
        // got through yields nullptr.
        if (!r->Connect(O.Host, O.Port) || !Until([&] { return r->Connected || r->Disconnected; }) || !r->Connected)
            return nullptr;
        if (hello) {
            // Welcomed before anything else is sent, so that answers lead their packets.
            r->Send(HelloBytes());
            // A link that was turned away or got no answer in time is returned as well, so a
            // non-null result does not prove a welcome. AddressCap depends on this to read
            // RefusedWith.
            if (!Until([&] { return r->Welcomed || r->Disconnected; })) return r;
        }
        return r;
    }
    Bytes HelloBytes() const {
        wire::Hello h;
        h.AppVersion = O.AppVersion;
        h.Region = O.Region;
        h.Nickname = "hostile";
        return Encode(wire::Msg::Hello, h);
    }

    // Ends a case: everyone leaves.
    void Reset() {
        for (auto& w : Watchers) w->Net->Disconnect();
        for (auto& r : Raws)
            if (r->Peer && !r->Disconnected) enet_peer_disconnect(r->Peer, 5);
        // A polite disconnect finishes only while the network is pumped. Links that have not
        // closed within 2 seconds are dropped by their destructor when Raws is cleared.
        Until([&] {
            for (auto& r : Raws)
                if (r->Peer && !r->Disconnected) return false;
            return true;
        }, 2);
        Watchers.clear();
        Raws.clear();
    }

private:
    std::string mPrefix;
    std::shared_ptr<SystemClock> mClock;
    std::int32_t mTag = 0;
};

HostileCase Result(const std::string& name, bool held, std::string detail) { return {name, held, std::move(detail)}; }

// --- the cases ------------------------------------------------------------------------------------

// Random datagrams at the server's port, outside any ENet connection.
HostileCase GarbageDatagrams(Session& s) {
    const char* name = "garbage-datagrams";
    if (!s.Room(s.RoomName("garbage"), 2)) return Result(name, false, "the watchers could not meet in a room");
    ENetSocket sock = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ENetAddress to{};
    enet_address_set_host(&to, s.O.Host.c_str());
    to.port = s.O.Port;
    // A fixed seed makes each run send the same datagrams.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        // Between 1 and 1400 bytes, never empty.
        Bytes d(1 + rng() % 1400);
        for (auto& b : d) b = static_cast<std::uint8_t>(rng());
        ENetBuffer buf;
        buf.data = d.data();
        buf.dataLength = d.size();
        enet_socket_send(sock, &to, &buf, 1);
    }
    enet_socket_destroy(sock);
    bool ok = s.StillPlaying();
    return Result(name, ok, ok ? "300 random datagrams; the room played on" : "the room stopped playing");
}

// Broken messages from connections in a room: each closes its own connection and nothing else.
HostileCase MalformedMessages(Session& s) {
    const char* name = "malformed-messages";
    std::string room = s.RoomName("malformed");
    if (!s.Room(room, 2)) return Result(name, false, "the watchers could not meet in a room");
    // Each entry is a type byte and what follows it. For JoinRoom, 0x10 is one half of a two-byte
    // length, and FF FF announces 65,535 bytes where one follows. The second hello is well formed
    // and wrong only because Raw has already sent one.
    std::vector<std::pair<const char*, Bytes>> cases = {
        {"an unknown type", {0xEE}},
        {"a server message", {static_cast<std::uint8_t>(wire::Msg::CallFrom)}},
        {"a truncated string length", {static_cast<std::uint8_t>(wire::Msg::JoinRoom), 0x10}},
        {"a length beyond the packet", {static_cast<std::uint8_t>(wire::Msg::JoinRoom), 0xFF, 0xFF, 'x'}},
        {"a bool of 2", {static_cast<std::uint8_t>(wire::Msg::CreateRoom), 2}},
        {"a bad value tag", Join(Bytes{static_cast<std::uint8_t>(wire::Msg::Stream), 1, 0, 0, 0}, Bytes{1, 0})},
        {"a second hello", s.HelloBytes()},
    };
    for (auto& [what, bytes] : cases) {
        // Each message gets a new link, since the one before should have been closed.
        RawLink* r = s.Raw();
        if (!r) return Result(name, false, std::string("could not connect to send ") + what);
        // Joining first makes the sender a member of the watchers' room. Both packets use the
        // reliable channel, so the join arrives ahead of the broken bytes.
        r->Send(Encode(wire::Msg::JoinRoom, wire::NameOnly{room}));
        r->Send(bytes);
        if (!s.Until([&] { return r->Disconnected; }))
            return Result(name, false, std::string("a connection that sent ") + what + " stayed open");
    }
    bool ok = s.StillPlaying();
    return Result(name, ok,
                  ok ? std::to_string(cases.size()) + " kinds of malformed message each closed their own connection only"
                     : "the room stopped playing");
}

HostileCase BeforeHello(Session& s) {
    const char* name = "message-before-hello";
    // Raw(false) stops at the ENet connection, so the lone JoinLobby byte is the first message the
    // server gets. The verdict rests on this link alone and needs no room.
    RawLink* r = s.Raw(false);
    if (!r) return Result(name, false, "could not connect");
    r->Send(Bytes{static_cast<std::uint8_t>(wire::Msg::JoinLobby)});
    bool ok = s.Until([&] { return r->Disconnected; });
    return Result(name, ok, ok ? "closed" : "a connection that skipped its hello stayed open");
}

HostileCase OversizedPacket(Session& s) {
    const char* name = "oversized-packet";
    if (!s.Room(s.RoomName("packet"), 2)) return Result(name, false, "the watchers could not meet in a room");
    RawLink* r = s.Raw();
    if (!r) return Result(name, false, "could not connect");
    r->Send(Bytes(40000, 0));
    // The watchers are asked only if the link was closed; a server that takes the packet has
    // already failed the case.
    bool cut = s.Until([&] { return r->Disconnected; });
    bool ok = cut && s.StillPlaying();
    return Result(name, ok, cut ? "a 40,000-byte packet closed its connection" : "a 40,000-byte packet was taken");
}

// A spawn in another player's name and a destroy of another player's object are refused.
HostileCase ForgedIds(Session& s) {
    const char* name = "forged-ids";
    std::string room = s.RoomName("forged");
    if (!s.Room(room, 2)) return Result(name, false, "the watchers could not meet in a room");
    Watcher& a = *s.Watchers[0];
    Watcher& b = *s.Watchers[1];
    NetView* mine = a.Net->Spawn("Blob", {0, 0}, 0);
    // An honest spawn must reach the other watcher first; otherwise a missing object later on
    // would prove nothing about the forged messages.
    if (!mine || !s.Until([&] { return b.Spawned.size() == 1; })) return Result(name, false, "a fair spawn failed");
    RawLink* r = s.Raw();
    if (!r) return Result(name, false, "could not connect");
    r->Send(Encode(wire::Msg::JoinRoom, wire::NameOnly{room}));
    if (!s.Until([&] { return a.Net->Players().size() == 3; })) return Result(name, false, "the attacker could not join");
    // Player 3 spawns as player 1, as the room (not being master) and destroys player 1's object.
    r->Send(Encode(wire::Msg::Spawn, wire::Spawn<NetArgs>{1900, "Blob", 0, 0, 0, {}}));
    r->Send(Encode(wire::Msg::Spawn, wire::Spawn<NetArgs>{500, "Blob", 0, 0, 0, {}}));
    r->Send(Encode(wire::Msg::Destroy, wire::ViewOnly{static_cast<std::uint32_t>(mine->ViewId())}));
    // Its call is stamped with its own id, whatever it claims.
    r->Send(NoteCall(ArgsOf({StringValue(3)})));
    // The 3 is the attacker's player id, not the length of the string it sent.
    bool stamped = s.Until([&] { return b.NotesFrom(3) == 1; });
    bool ok = stamped && b.Net->FindView(1900) == nullptr && b.Net->FindView(500) == nullptr &&
              b.Net->FindView(mine->ViewId()) != nullptr && s.StillPlaying();
    return Result(name, ok, ok ? "forged spawns and destroy refused; calls carry the sender's own id"
                               : "a forged spawn, destroy or sender got through");
}

// Calls no client would accept, sent into a room of three: refused to the sender alone.
HostileCase OverLimitCall(Session& s, const std::string& name, const Bytes& call, std::uint8_t channel) {
    std::string room = s.RoomName(name);
    if (!s.Room(room, 3)) return Result(name, false, "the watchers could not meet in a room");
    RawLink* r = s.Raw();
    if (!r) return Result(name, false, "could not connect");
    r->Send(Encode(wire::Msg::JoinRoom, wire::NameOnly{room}));
    // The sender has to be a member before it calls; otherwise a call that reached nobody would
    // say nothing about the limit.
    if (!s.Until([&] { return s.Watchers[0]->Net->Players().size() == 4; }))
        return Result(name, false, "the attacker could not join");
    r->Send(call, channel);
    // Has to come before the count below: it pumps the network, and without that a relayed call
    // could not have reached a watcher yet and the leak count would be 0.
    bool playing = s.StillPlaying();
    int leaked = s.NotesFrom(4);
    // Whether the sender was cut off or may stay does not affect the verdict; it is only reported
    // in the detail.
    bool ok = playing && leaked == 0;
    std::string detail = !playing ? "the room's other clients stopped playing (" + std::to_string(s.Lost()) + " lost)"
                         : leaked ? "relayed to " + std::to_string(leaked) + " clients"
                                  : std::string("refused; the sender ") + (r->Disconnected ? "was cut off" : "stays");
    return Result(name, ok, detail);
}

// Room properties beyond what a join can carry: the change is refused or the join still works.
HostileCase LargeRoomProperties(Session& s) {
    const char* name = "large-room-properties";
    std::string room = s.RoomName("props");
    RawLink* r = s.Raw();
    if (!r) return Result(name, false, "could not connect");
    wire::CreateRoom create;
    create.Name = room;
    r->Send(Encode(wire::Msg::CreateRoom, create));
    // Four changes under different keys add up to 80,000 bytes, while each packet stays near
    // 20,000. They are sent without waiting for the room, as the reliable channel keeps them
    // behind the create.
    for (int i = 0; i < 4; ++i) {
        wire::Props p;
        p.Values["blob" + std::to_string(i)] = std::vector<std::uint8_t>(20000, static_cast<std::uint8_t>(i));
        r->Send(Encode(wire::Msg::SetProps, p));
    }
    // The wait also ends on a disconnect, so Disconnected is tested again to tell the two outcomes
    // apart.
    if (!s.Until([&] { return r->Saw(wire::Msg::JoinedRoom) || r->Disconnected; }) || r->Disconnected)
        return Result(name, false, "the attacker's room was not created");
    // No answer to the property changes is awaited, so the server gets a moment to apply or refuse
    // them before the joiner comes.
    s.Settle(0.3);
    Watcher& w = s.AddWatcher();
    if (!s.Until([&] { return w.Net->InLobby(); })) return Result(name, false, "the joiner could not connect");
    w.Net->JoinRoom(room);
    bool joined = s.Until([&] { return w.Net->InRoom(); });
    // Null when the join failed; it is read only in the joined branch. A count below 4 in the
    // detail means that not every change was kept, which still holds as long as the join works.
    const NetProps* props = joined ? &w.Net->CurrentRoom()->CustomProperties : nullptr;
    return Result(name, joined,
                  joined ? "joined; the room carries " + std::to_string(props->size()) + " properties, " +
                               std::to_string(wire::PropsBytes(*props)) + " bytes"
                         : "a join into the room never completed");
}

// A room whose lobby-visible properties are 20 KB: refused, or the lobby lists still arrive.
HostileCase LargeLobbyProperties(Session& s) {
    const char* name = "large-lobby-properties";
    std::string room = s.RoomName("lobby");
    RawLink* r = s.Raw();
    if (!r) return Result(name, false, "could not connect");
    wire::CreateRoom create;
    create.Name = room;
    create.Props["motto"] = std::string(4000, 'm');
    create.Props["banner"] = std::vector<std::uint8_t>(16000, 1);
    // Both properties are marked for the lobby, so 4,000 + 16,000 bytes would have to travel in
    // the room list.
    create.LobbyKeys = {"motto", "banner"};
    r->Send(Encode(wire::Msg::CreateRoom, create));
    if (!s.Until([&] { return r->Saw(wire::Msg::JoinFailed) || r->Saw(wire::Msg::JoinedRoom); }))
        return Result(name, false, "no answer to the create");
    // A refusal already settles the case, with no lobby list to check.
    if (r->Saw(wire::Msg::JoinFailed)) return Result(name, true, "the create was refused");
    Watcher& w = s.AddWatcher();
    bool listed = s.Until([&] {
        for (auto& info : w.Net->RoomList())
            if (info.Name == room) return true;
        return false;
    });
    return Result(name, listed, listed ? "created; the lobby list still arrives" : "the lobby list never arrived");
}

// Far more than any client sends: cut off, and the flood was not all relayed.
HostileCase Flood(Session& s, const std::string& name, const Bytes& call, int perRound, double period) {
    std::string room = s.RoomName(name);
    if (!s.Room(room, 2)) return Result(name, false, "the watchers could not meet in a room");
    RawLink* r = s.Raw();
    if (!r) return Result(name, false, "could not connect");
    r->Send(Encode(wire::Msg::JoinRoom, wire::NameOnly{room}));
    if (!s.Until([&] { return s.Watchers[0]->Net->Players().size() == 3; }))
        return Result(name, false, "the attacker could not join");
    int sent = 0;
    auto next = SteadyClock::now();
    auto step = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(period));
    // The sending happens inside the wait condition, so the network keeps moving and a cut-off is
    // noticed between rounds.
    bool cut = s.Until([&] {
        if (SteadyClock::now() >= next) {
            Bytes packet;
            // The calls are laid back to back in one packet, so a round costs a single send.
            for (int i = 0; i < perRound; ++i) packet.insert(packet.end(), call.begin(), call.end());
            r->Send(packet);
            sent += perRound;
            // Advances from the planned time and not from now, so a round that came late is made
            // up for and the average rate holds.
            next += step;
        }
        return r->Disconnected;
    });
    // Lets calls that were already relayed arrive before they are counted.
    s.Settle(0.2);
    // Counted at one watcher only, so each relayed call counts once and the number can be compared
    // with sent.
    int reached = s.Watchers[0]->NotesFrom(3);
    bool playing = s.StillPlaying();
    bool ok = cut && playing && reached < sent;
    std::string detail = "sent " + std::to_string(sent) + ", " + std::to_string(reached) + " reached a room-mate; " +
                         (cut ? "cut off" : "never cut off") + (playing ? "" : "; the room stopped playing");
    return Result(name, ok, detail);
}

// A room's spawn cache larger than one packet reaches a late joiner whole.
HostileCase LargeSpawnReplay(Session& s) {
    const char* name = "large-spawn-replay";
    std::string room = s.RoomName("spawns");
    // Four makers, since one player may only have a few objects alive.
    constexpr std::size_t MAKERS = 4, EACH = 13, SPAWNS = MAKERS * EACH;
    if (!s.Room(room, MAKERS)) return Result(name, false, "could not create the room");
    for (std::size_t m = 0; m < MAKERS; ++m)
        for (std::size_t i = 0; i < EACH; ++i)
            s.Watchers[m]->Net->Spawn("Blob", {0, 0}, 0, {std::string(1900, static_cast<char>('a' + i % 26))});
    s.Settle(0.5);
    Watcher& b = s.AddWatcher();
    if (!s.Until([&] { return b.Net->InLobby(); })) return Result(name, false, "the joiner could not connect");
    b.Net->JoinRoom(room);
    bool all = s.Until([&] { return b.Spawned.size() == SPAWNS; });
    return Result(name, all,
                  std::to_string(b.Spawned.size()) + " of " + std::to_string(SPAWNS) + " spawns (99 KB) replayed" +
                      (b.Net->InRoom() ? "" : "; the join never completed"));
}

// Random and mutated messages from several connections; the room plays on.
HostileCase Fuzz(Session& s) {
    const char* name = "fuzzed-messages";
    std::string room = s.RoomName("fuzz");
    if (!s.Room(room, 2)) return Result(name, false, "the watchers could not meet in a room");
    // Valid messages to start from, so that mutated copies get further into the server's parsing
    // than pure noise would.
    std::vector<Bytes> seeds = {s.HelloBytes(), Encode(wire::Msg::JoinRoom, wire::NameOnly{room}),
                                NoteCall(ArgsOf({StringValue(5)}))};
    wire::CreateRoom c;
    c.Name = s.RoomName("fuzz-x");
    c.Props = {{"sandbox", true}};
    c.LobbyKeys = {"sandbox"};
    seeds.push_back(Encode(wire::Msg::CreateRoom, c));
    std::mt19937 rng(1234);
    int connections = 0;
    // At most 4 rounds of 4 links with 8 messages each, 128 in all; links that cannot connect are
    // left out.
    for (int round = 0; round < 4; ++round) {
        std::vector<RawLink*> links;
        for (int i = 0; i < 4; ++i)
            if (RawLink* r = s.Raw(rng() % 2 == 0)) links.push_back(r);
        for (RawLink* r : links) {
            ++connections;
            for (int k = 0; k < 8; ++k) {
                Bytes m = seeds[rng() % seeds.size()];
                switch (rng() % 3) {
                    // Cuts the message anywhere from 0 to its full length; at full length the
                    // valid message goes out unchanged, and an empty one is skipped below.
                    case 0: m.resize(rng() % (m.size() + 1)); break;
                    case 1:
                        // Changes up to three bytes in place and leaves the length alone. The
                        // seeds are never empty, which the modulo needs.
                        for (int f = 0; f < 3; ++f) m[rng() % m.size()] ^= static_cast<std::uint8_t>(rng());
                        break;
                    default:
                        m.resize(1 + rng() % 64);
                        for (auto& b : m) b = static_cast<std::uint8_t>(rng());
                }
                if (!m.empty()) r->Send(m, static_cast<std::uint8_t>(rng() % 2));
            }
        }
        s.Settle(0.1);
        // Asked after each round, so a failure stops the case close to the messages that caused
        // it.
        if (!s.StillPlaying()) return Result(name, false, "the room stopped playing");
    }
    return Result(name, true, std::to_string(connections) + " fuzzing connections; the room played on");
}

// Connections from one address until the server turns one away.
HostileCase AddressCap(Session& s) {
    const char* name = "one-address-cap";
    int accepted = 0;
    std::string why;
    bool refused = false;
    for (int i = 0; i < s.O.AddressProbe && !refused; ++i) {
        // Accepted links stay open in Raws until Reset, so they add up against the server's limit.
        RawLink* r = s.Raw();
        if (!r) {
            refused = true;
            why = "no connection";
            break;
        }
        // A link that is neither welcomed nor closed in time ends the probe without a refusal, and
        // the case does not hold.
        if (!s.Until([&] { return r->Welcomed || r->Disconnected; })) break;
        if (r->Welcomed) {
            ++accepted;
        } else {
            refused = true;
            // Prefers the server's own message; a link closed without one is reported as
            // disconnected.
            why = r->RefusedWith.empty() ? "disconnected" : r->RefusedWith;
        }
    }
    return Result(name, refused,
                  refused ? std::to_string(accepted) + " connections from one address, the next refused: " + why
                          : std::to_string(accepted) + " connections from one address and no refusal");
}

}  // namespace

std::vector<HostileCase> RunHostileRooms(const HostileRoomsOptions& o,
                                         const std::function<void(const HostileCase&)>& onCase) {
    // ENet has to be initialised before the first RawLink creates its host.
    EnsureEnet();
    Session s(o);
    // A connection that never says hello; whether the server dropped it is seen at the end.
    auto silent = std::make_unique<RawLink>();
    silent->Connect(o.Host, o.Port);
    auto silentStart = SteadyClock::now();

    std::vector<Bytes> sixtyFive(65, Bytes{static_cast<std::uint8_t>(NetType::Byte), 1});
    // The tag is followed by a 16-bit element count, low byte first: 2, 0 means two strings.
    Bytes stringArray = {static_cast<std::uint8_t>(NetType::StringArray), 2, 0};
    for (std::size_t n : {std::size_t(3), wire::MAX_STRING + 1}) {
        Bytes v = StringValue(n);
        // Skips the type tag, because array elements carry only length and text. The first element
        // is fair and only the second is one byte too long, so a check of the first alone would
        // miss it.
        stringArray.insert(stringArray.end(), v.begin() + 1, v.end());
    }
    auto reliable = wire::CHANNEL_RELIABLE;
    // Each entry builds its data only when called, in this order. In message-30500 the arguments
    // take 30,484 bytes: a count byte, a three-byte value header and 30,480 of filler; the call's
    // own fields bring it close to the size in its name.
    std::vector<std::function<HostileCase()>> cases = {
        [&] { return GarbageDatagrams(s); },
        [&] { return MalformedMessages(s); },
        [&] { return BeforeHello(s); },
        [&] { return OversizedPacket(s); },
        [&] { return ForgedIds(s); },
        [&] { return OverLimitCall(s, "string-4097", NoteCall(ArgsOf({StringValue(4097)})), reliable); },
        [&] { return OverLimitCall(s, "string-array-4097", NoteCall(ArgsOf({stringArray})), reliable); },
        [&] {
            return OverLimitCall(s, "unreliable-string-4097", NoteCall(ArgsOf({StringValue(4097)})),
                                 wire::CHANNEL_UNRELIABLE);
        },
        [&] { return OverLimitCall(s, "values-65", NoteCall(ArgsOf(sixtyFive)), reliable); },
        [&] { return OverLimitCall(s, "call-name-65", NoteCall(ArgsOf({}), std::string(65, 'N')), reliable); },
        [&] { return OverLimitCall(s, "message-30500", NoteCall(ArgsOf({BytesValue(30480)})), reliable); },
        [&] { return LargeRoomProperties(s); },
        [&] { return LargeLobbyProperties(s); },
        [&] { return LargeSpawnReplay(s); },
        [&] { return Flood(s, "message-flood", NoteCall(ArgsOf({StringValue(4)})), 20, 0.002); },
        [&] { return Flood(s, "byte-flood", NoteCall(ArgsOf({BytesValue(20000)})), 1, 0.025); },
        [&] { return Fuzz(s); },
        [&] { return AddressCap(s); },
    };
    std::vector<HostileCase> results;
    // Hands the result to the caller as soon as it is known, before it is moved into the list;
    // onCase may be empty.
    auto report = [&](HostileCase c) {
        if (onCase) onCase(c);
        results.push_back(std::move(c));
    };
    for (auto& run : cases) {
        report(run());
        // Clears the case's clients even when it returned early, so the next one again finds its
        // own watchers at index 0.
        s.Reset();
        // Session does not know this link, so it is served here between cases.
        silent->Service();
    }
    // The server's hello timeout runs from the connection; the case timeout is allowed beyond it.
    auto until = std::max(silentStart + std::chrono::duration_cast<SteadyClock::duration>(
                                            std::chrono::duration<double>(o.Timeout)),
                          SteadyClock::now() + std::chrono::seconds(1));
    while (!silent->Disconnected && SteadyClock::now() < until) {
        silent->Service();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Measured when the drop is noticed here, not when it happened, so the figure is an upper
    // bound, hence "within".
    double after = std::chrono::duration<double>(SteadyClock::now() - silentStart).count();
    char detail[96];
    std::snprintf(detail, sizeof detail, silent->Disconnected ? "dropped within %.0f s" : "still open after %.0f s",
                  after);
    report(Result("silent-connection", silent->Disconnected, detail));
    return results;
}

std::string ToJson(const HostileCase& c) {
    // The ordered variant writes the keys in the order they are set; the plain json type would
    // sort them. dump() escapes quotes and line breaks, so a result stays on one line.
    nlohmann::ordered_json j;
    j["case"] = c.Case;
    j["held"] = c.Held;
    j["detail"] = c.Detail;
    return j.dump();
}

std::string SummaryJson(const std::vector<HostileCase>& cases) {
    int held = 0;
    for (auto& c : cases) held += c.Held;
    nlohmann::ordered_json j;
    j["summary"] = true;
    j["cases"] = cases.size();
    j["held"] = held;
    j["not_held"] = static_cast<int>(cases.size()) - held;
    return j.dump();
}

int RunHostileRoomsCommand(const std::string& server) {
    auto colon = server.rfind(':');
    int port = 0;
    try {
        if (colon != std::string::npos) port = std::stoi(server.substr(colon + 1));
    } catch (const std::exception&) {
        port = 0;
    }
    if (colon == std::string::npos || colon == 0 || port <= 0 || port > 65535) {
        std::fprintf(stderr, "kravo-bot: --server wants HOST:PORT, got '%s'\n", server.c_str());
        return 2;
    }
    spdlog::set_level(spdlog::level::off);  // the JSON lines are the output; the attacks log plenty
    HostileRoomsOptions o;
    o.Host = server.substr(0, colon);
    o.Port = static_cast<std::uint16_t>(port);
    auto print = [](const HostileCase& c) {
        std::puts(ToJson(c).c_str());
        std::fflush(stdout);
    };
    auto results = RunHostileRooms(o, print);
    // Then the game's own attacks, with complete game clients as the honest members.
    HostileGameOptions g;
    g.Host = o.Host;
    g.Port = o.Port;
    for (auto& c : RunHostileGame(g, print)) results.push_back(std::move(c));
    std::puts(SummaryJson(results).c_str());
    for (auto& c : results)
        if (!c.Held) return 1;
    return 0;
}

}  // namespace kravo::bot
