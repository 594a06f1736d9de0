#pragma once
// The room service's wire format, shared by the client transport and kravo-rooms. Every message is
// a struct with one Serialize(ar) that both writes and reads it, so the two sides cannot drift
// apart. Little-endian; short = int16, int = int32, byte = uint8, float = float32, bool = uint8 0/1,
// string = uint16 byte length + UTF-8, arrays = uint16 count + items. docs/PROTOCOL.md lists every
// message field by field.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/net/net_value.h"
#include "platform/net/wire_limits.h"

namespace kravo::wire {

inline constexpr std::uint16_t PROTOCOL_VERSION = 1;
inline constexpr std::uint8_t CHANNEL_RELIABLE = 0;
inline constexpr std::uint8_t CHANNEL_UNRELIABLE = 1;
inline constexpr std::uint8_t CHANNEL_COUNT = 2;

class Writer {
public:
    static constexpr bool READING = false;
    explicit Writer(std::vector<std::uint8_t>& out) : mOut(&out) {}

    template <class T>
        requires std::is_arithmetic_v<T>
    void Io(T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            mOut->push_back(v ? 1 : 0);
        } else {
            std::uint8_t b[sizeof(T)];
            std::memcpy(b, &v, sizeof(T));  // every supported host is little-endian
            mOut->insert(mOut->end(), b, b + sizeof(T));
        }
    }
    void Io(std::string& s, std::size_t limit = MAX_STRING);
    template <class T>
    void Io(std::vector<T>& v);
    void Io(NetValue& v);
    void Io(NetArgs& a);
    void Io(NetProps& p);
    bool Ok() const { return true; }
    void Fail() {}
    void Bytes(const std::uint8_t* data, std::size_t size) { mOut->insert(mOut->end(), data, data + size); }

private:
    std::vector<std::uint8_t>* mOut;
};

class Reader {
public:
    static constexpr bool READING = true;
    static constexpr const char* NOT_FINITE = "a number that is not finite";
    Reader(const std::uint8_t* data, std::size_t size) : mP(data), mEnd(data + size) {}

    template <class T>
        requires std::is_arithmetic_v<T>
    void Io(T& v) {
        if (!Need(sizeof(T))) return;
        if constexpr (std::is_same_v<T, bool>) {
            if (*mP > 1) return Fail();
            v = *mP != 0;
        } else {
            std::memcpy(&v, mP, sizeof(T));
            // No game value is NaN or infinite: one would poison positions, physics and sums.
            if constexpr (std::is_floating_point_v<T>)
                if (!std::isfinite(v)) Broken(NOT_FINITE);
        }
        mP += sizeof(T);
    }
    void Io(std::string& s, std::size_t limit = MAX_STRING);
    template <class T>
    void Io(std::vector<T>& v);
    void Io(NetValue& v);
    void Io(NetArgs& a);
    void Io(NetProps& p);

    // Checks one value list without keeping it (the server relays it as bytes).
    void SkipArgs();

    // Well formed and within every limit of wire_limits.h.
    bool Ok() const { return mOk && !mBroken; }
    // Well formed: a broken limit (a string too long, too many values) still reads on, so the
    // server can refuse that one message and go on with the next.
    bool Parsed() const { return mOk; }
    // The first limit broken since the last ClearBroken(), or nullptr.
    const char* BrokenLimit() const { return mBroken; }
    void ClearBroken() { mBroken = nullptr; }
    void Broken(const char* limit) {
        if (!mBroken) mBroken = limit;
    }
    void Fail() {
        mOk = false;
        mP = mEnd;
    }
    bool AtEnd() const { return mP >= mEnd; }
    const std::uint8_t* Position() const { return mP; }

private:
    bool Need(std::size_t n) {
        if (!mOk || static_cast<std::size_t>(mEnd - mP) < n) {
            Fail();
            return false;
        }
        return true;
    }
    void SkipValue();
    const std::uint8_t* mP;
    const std::uint8_t* mEnd;
    bool mOk = true;
    const char* mBroken = nullptr;
};

template <class T>
void Writer::Io(std::vector<T>& v) {
    std::uint16_t n = static_cast<std::uint16_t>(v.size() > MAX_ARRAY ? MAX_ARRAY : v.size());
    Io(n);
    for (std::uint16_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<T, bool>) {
            bool b = v[i];
            Io(b);
        } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
            Io(v[i]);
        } else {
            v[i].Serialize(*this);
        }
    }
}

template <class T>
void Reader::Io(std::vector<T>& v) {
    std::uint16_t n = 0;
    Io(n);
    if (!mOk) return;
    // Each item takes at least one byte: a count larger than what is left is malformed.
    if (n > static_cast<std::size_t>(mEnd - mP)) return Fail();
    v.clear();
    v.resize(n);
    for (std::uint16_t i = 0; i < n && mOk; ++i) {
        if constexpr (std::is_same_v<T, bool>) {
            bool b = false;
            Io(b);
            v[i] = b;
        } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
            Io(v[i]);
        } else {
            v[i].Serialize(*this);
        }
    }
}

// A value list the server checks and relays without decoding: the bytes of a NetArgs.
struct RawArgs {
    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
};
inline void IoArgs(Writer& w, NetArgs& a) { w.Io(a); }
inline void IoArgs(Reader& r, NetArgs& a) { r.Io(a); }
void IoArgs(Writer& w, RawArgs& a);
void IoArgs(Reader& r, RawArgs& a);

// --- message types ------------------------------------------------------------------------------

enum class Msg : std::uint8_t {
    // client to server
    Hello = 1,
    JoinLobby = 2,
    CreateRoom = 3,
    JoinRoom = 4,
    LeaveRoom = 5,
    SetProps = 6,
    SetFlags = 7,
    SetMaster = 8,
    Spawn = 9,
    Destroy = 10,
    Call = 11,
    Stream = 12,
    Ping = 13,
    WatchRoom = 14,  // joins a room as a spectator: no lord, no seat, nothing sent but its presence
    RequestRoomList = 15,  // from inside a room: the lobby's room list, sent with the lobby's next push
    // server to client
    Welcome = 64,
    Refused = 65,
    JoinedLobby = 66,
    RoomList = 67,
    JoinedRoom = 68,
    JoinFailed = 69,
    LeftRoom = 70,
    PlayerEntered = 71,
    PlayerLeft = 72,
    MasterChanged = 73,
    PropsChanged = 74,
    FlagsChanged = 75,
    Spawned = 76,
    Destroyed = 77,
    CallFrom = 78,
    StreamFrom = 79,
    Pong = 80,
    RoomListPart = 81,  // a page of a long room list; the RoomList that follows completes it
    Redirect = 82,      // the room asked for is held by another server of the fleet
    SpectatorEntered = 83,  // to the players: a spectator (by id) watches the room
    SpectatorLeft = 84,
};

// Spectators take ids from the top of the positive short range downwards, so that the players' ids
// (1, 2, 3 ... in joining order) stay what they would be without them, and game calls that carry a
// player id as a short can name a spectator.
inline constexpr std::uint16_t FIRST_SPECTATOR_ID = 0x7FFF;
inline constexpr std::uint16_t LAST_SPECTATOR_ID = 0x7000;
inline constexpr bool IsSpectatorId(int id) { return id >= LAST_SPECTATOR_ID && id <= FIRST_SPECTATOR_ID; }
// The spectator a player's own recording is made for (below the server's spectators; player ids
// stop short of it).
inline constexpr std::uint16_t RECORDING_SPECTATOR_ID = 0x6FFF;

inline constexpr std::uint8_t FLAG_OPEN = 1;
inline constexpr std::uint8_t FLAG_VISIBLE = 2;
// On a CreateRoom only: the fleet sent this create here, so it is made here and never sent on.
inline constexpr std::uint8_t FLAG_PLACED = 0x80;

// Why the server refuses a connection (the client's DisconnectCause values).
enum class RefuseCause : std::uint8_t { InvalidVersion = 7, ServerFull = 6, Protocol = 4 };

struct Hello {
    std::uint16_t Protocol = PROTOCOL_VERSION;
    std::string AppVersion, Region, Nickname;
    template <class A>
    void Serialize(A& a) {
        a.Io(Protocol);
        a.Io(AppVersion, MAX_NAME);
        a.Io(Region, MAX_NAME);
        a.Io(Nickname, MAX_NAME);
    }
};

struct CreateRoom {
    bool OrJoin = false;
    std::string Name;
    std::uint16_t MaxPlayers = 0;
    std::uint8_t Flags = FLAG_OPEN | FLAG_VISIBLE;
    NetProps Props;
    std::vector<std::string> LobbyKeys;
    template <class A>
    void Serialize(A& a) {
        a.Io(OrJoin);
        a.Io(Name, MAX_NAME);
        a.Io(MaxPlayers);
        a.Io(Flags);
        a.Io(Props);
        a.Io(LobbyKeys);
    }
};

struct NameOnly {  // JoinRoom
    std::string Name;
    template <class A>
    void Serialize(A& a) {
        a.Io(Name, MAX_NAME);
    }
};

struct Props {  // SetProps, PropsChanged
    NetProps Values;
    template <class A>
    void Serialize(A& a) {
        a.Io(Values);
    }
};

struct Flags {  // SetFlags, FlagsChanged
    std::uint8_t Value = 0;
    template <class A>
    void Serialize(A& a) {
        a.Io(Value);
    }
};

struct SetMaster {
    std::uint16_t Believed = 0, NewMaster = 0;
    template <class A>
    void Serialize(A& a) {
        a.Io(Believed);
        a.Io(NewMaster);
    }
};

template <class ArgsT>
struct Spawn {  // Spawn (client) and Spawned (server): the same fields
    std::uint32_t ViewId = 0;
    std::string Template;
    float X = 0, Y = 0, Rotation = 0;
    ArgsT Values{};
    template <class A>
    void Serialize(A& a) {
        a.Io(ViewId);
        a.Io(Template, MAX_NAME);
        a.Io(X);
        a.Io(Y);
        a.Io(Rotation);
        IoArgs(a, Values);
    }
};

struct ViewOnly {  // Destroy, Destroyed
    std::uint32_t ViewId = 0;
    template <class A>
    void Serialize(A& a) {
        a.Io(ViewId);
    }
};

template <class ArgsT>
struct Call {  // client to server
    std::uint32_t ViewId = 0;
    std::uint16_t Shortcut = 0;
    std::string Name;  // only when Shortcut is RPC_BY_NAME
    std::uint8_t Target = 0;  // RpcTarget::Kind
    std::vector<std::uint16_t> Ids;  // only for Players
    ArgsT Args{};
    template <class A>
    void Serialize(A& a) {
        a.Io(ViewId);
        a.Io(Shortcut);
        if (Shortcut == 0xFFFF) a.Io(Name, MAX_NAME);
        a.Io(Target);
        if (Target > 3) a.Fail();
        if (Target == 3) a.Io(Ids);
        IoArgs(a, Args);
    }
};

template <class ArgsT>
struct CallFrom {  // server to client: sender stamped by the server
    std::uint16_t Sender = 0;
    std::uint32_t ViewId = 0;
    std::uint16_t Shortcut = 0;
    std::string Name;
    ArgsT Args{};
    template <class A>
    void Serialize(A& a) {
        a.Io(Sender);
        a.Io(ViewId);
        a.Io(Shortcut);
        if (Shortcut == 0xFFFF) a.Io(Name, MAX_NAME);
        IoArgs(a, Args);
    }
};

template <class ArgsT>
struct Stream {  // client to server
    std::uint32_t ViewId = 0;
    ArgsT Values{};
    template <class A>
    void Serialize(A& a) {
        a.Io(ViewId);
        IoArgs(a, Values);
    }
};

template <class ArgsT>
struct StreamFrom {
    std::uint16_t Sender = 0;
    std::uint32_t ViewId = 0;
    ArgsT Values{};
    template <class A>
    void Serialize(A& a) {
        a.Io(Sender);
        a.Io(ViewId);
        IoArgs(a, Values);
    }
};

struct Ping {  // Ping and Pong
    std::uint32_t ClientMs = 0;
    template <class A>
    void Serialize(A& a) {
        a.Io(ClientMs);
    }
};

struct Welcome {
    std::uint16_t Protocol = PROTOCOL_VERSION;
    template <class A>
    void Serialize(A& a) {
        a.Io(Protocol);
    }
};

struct Refused {
    std::uint8_t Cause = 0;
    std::string Message;
    template <class A>
    void Serialize(A& a) {
        a.Io(Cause);
        a.Io(Message);
    }
};

struct Redirect {  // the client repeats its create or join at that address
    std::string Address;  // HOST:PORT
    template <class A>
    void Serialize(A& a) {
        a.Io(Address, MAX_NAME);
    }
};

struct RoomEntry {
    std::string Name;
    std::uint16_t PlayerCount = 0, MaxPlayers = 0;
    std::uint8_t Flags = 0;
    NetProps Props;
    template <class A>
    void Serialize(A& a) {
        a.Io(Name, MAX_NAME);
        a.Io(PlayerCount);
        a.Io(MaxPlayers);
        a.Io(Flags);
        a.Io(Props);
    }
};

struct RoomList {
    std::vector<RoomEntry> Rooms;
    template <class A>
    void Serialize(A& a) {
        a.Io(Rooms);
    }
};

struct PlayerEntry {  // PlayerEntered, and the players of JoinedRoom
    std::uint16_t Id = 0;
    std::string Nickname;
    template <class A>
    void Serialize(A& a) {
        a.Io(Id);
        a.Io(Nickname, MAX_NAME);
    }
};

struct JoinedRoom {
    bool Created = false;
    RoomEntry Room;  // Props: every custom property
    std::uint16_t LocalId = 0, MasterId = 0;
    std::vector<PlayerEntry> Players;
    template <class A>
    void Serialize(A& a) {
        a.Io(Created);
        Room.Serialize(a);
        a.Io(LocalId);
        a.Io(MasterId);
        a.Io(Players);
    }
};

struct JoinFailed {
    bool WasCreate = false;
    std::uint8_t Error = 0;  // JoinError
    std::string Message;
    template <class A>
    void Serialize(A& a) {
        a.Io(WasCreate);
        a.Io(Error);
        a.Io(Message);
    }
};

struct PlayerId {  // PlayerLeft, MasterChanged
    std::uint16_t Id = 0;
    template <class A>
    void Serialize(A& a) {
        a.Io(Id);
    }
};

// The encoded size of a property set (count, keys, tags, values), as the limits count it.
std::size_t PropsBytes(const NetProps& props);
// The properties a room list entry shows: those of props named in lobbyKeys.
NetProps LobbyVisible(const NetProps& props, const std::vector<std::string>& lobbyKeys);
// The limit a room's whole property set breaks (count, total size, lobby-visible size), or
// nullptr. Checked by the client before it asks and by the server before it applies.
const char* RoomPropsViolation(const NetProps& props, const std::vector<std::string>& lobbyKeys);

// Appends one message (type byte + fields) to out.
template <class M>
void Put(std::vector<std::uint8_t>& out, Msg type, M& msg) {
    out.push_back(static_cast<std::uint8_t>(type));
    Writer w(out);
    msg.Serialize(w);
}
inline void Put(std::vector<std::uint8_t>& out, Msg type) { out.push_back(static_cast<std::uint8_t>(type)); }

}  // namespace kravo::wire
