#pragma once
// The room-service client: one per client context, reached through RoomClient::Get() (or
// GetManager<RoomClient>()). It connects to a region of the room service, keeps the lobby's room
// list, creates, joins and leaves rooms, knows the room's players and master client, spawns and
// destroys networked objects and carries the remote calls of their NetViews.
//
// Offline mode runs a local room in process with the same API: local player id 1, master client
// = self, spawns and destroys local, calls delivered locally. Game code does not know which one it
// runs on.
//
// Timing: events about the connection and the room are raised from the receive step (the context's
// early frame hook) as their messages arrive. In offline mode they are raised at once, inside the
// call that causes them (SetOfflineMode(true) reports the connection, CreateRoom reports the room
// as joined before it returns, LeaveRoom reports the room as left), except Disconnect(), whose
// disconnection is reported at the next receive step. Remote calls are never run inside the
// sending call: they are delivered at the next receive step, in sending order, online and offline.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/event.h"
#include "platform/math.h"
#include "platform/net/net_value.h"
#include "platform/net/net_view.h"

namespace kravo {

class ClientContext;
class ClockSource;
class ReplaySession;
namespace wire {
enum class Msg : std::uint8_t;
class Reader;
}  // namespace wire

// Detailed connection state, shown by the matchmaker.
enum class ClientState : std::uint8_t {
    Uninitialized,       // never connected
    PeerCreated,         // idle, after a full disconnection
    ConnectingToMaster,  // connecting to the region's server
    ConnectedToMaster,   // connected, not in the lobby nor in a room
    JoiningLobby,
    JoinedLobby,         // in the lobby: receives the room list
    Joining,             // creating or joining a room
    Joined,              // in a room
    Leaving,             // leaving a room
    Disconnecting,
};
const char* ClientStateName(ClientState s);

enum class DisconnectCause : std::uint8_t {
    None,
    ExceptionOnConnect,    // the server could not be reached
    InvalidRegion,         // no address known for the region
    ClientTimeout,         // the server stopped answering
    DisconnectByServer,    // the server closed the connection (malformed messages, flooding, shutdown)
    DisconnectByClient,    // Disconnect() was called
    ServerFull,
    InvalidVersion,        // protocol version refused by the server
};
const char* DisconnectCauseName(DisconnectCause c);

// Why a create or join was refused.
enum class JoinError : std::uint8_t {
    None,
    NameTaken,    // create: a room of that name exists
    NotFound,     // join: no room of that name
    Full,
    Closed,
    InvalidName,
    NotReady,     // not connected, or already in a room or joining one
    InvalidOptions,  // create: the room's properties break a limit (count, size, lobby-visible size)
};
const char* JoinErrorName(JoinError e);

struct NetPlayer {
    int Id = 0;
    std::string Nickname;
    bool IsLocal = false;
};

struct RoomInfo {
    std::string Name;
    int PlayerCount = 0;
    int MaxPlayers = 0;  // 0: no limit
    bool IsOpen = true;
    bool IsVisible = true;
    NetProps CustomProperties;  // in the lobby list: only the lobby-visible ones
};

struct RoomOptions {
    int MaxPlayers = 0;  // 0: no limit (the server caps it)
    bool IsOpen = true;
    bool IsVisible = true;
    NetProps CustomProperties;
    std::vector<std::string> LobbyProperties;  // keys of CustomProperties shown in the lobby list
};

// What a template factory gets for a networked spawn, local or remote.
struct SpawnInfo {
    std::string Template;
    int ViewId = 0;
    int OwnerId = 0;  // 0: room object
    Vec2 Position;
    float Rotation = 0;
    NetArgs CreationValues;
    bool IsMine = false;  // created by (or, for room objects, controlled by) this client
};

// Creates the game object of a template and returns its NetView (owned by that object), or nullptr
// when it cannot. The room client binds the view (id, owner, creation values) after it returns.
using SpawnFactory = std::function<NetView*(const SpawnInfo&)>;

struct NetStats {
    std::uint64_t BytesSent = 0;
    std::uint64_t BytesReceived = 0;
    std::uint64_t CallsSent = 0;
    std::uint64_t CallsReceived = 0;
    std::uint64_t CallsDropped = 0;  // unknown view, missing handler or mismatched arguments
};

// The controls of a replay (RoomClient::Replay()). The position moves with the client's clock
// times the speed; a seek forward plays the messages up to the target at once, a seek backward
// plays the recording again from its start up to the target (at the next receive step).
class ReplayControls {
public:
    static constexpr float MIN_SPEED = 0.25f;
    static constexpr float MAX_SPEED = 8.0f;
    virtual ~ReplayControls() = default;
    virtual void SetPaused(bool paused) = 0;
    virtual bool Paused() const = 0;
    virtual void SetSpeed(float speed) = 0;  // clamped to MIN_SPEED .. MAX_SPEED
    virtual float Speed() const = 0;
    virtual void SeekTo(double seconds) = 0;  // clamped to 0 .. Duration()
    virtual double Position() const = 0;      // seconds since the recording's start
    virtual double Duration() const = 0;
    virtual bool AtEnd() const = 0;           // every message of the recording has been played
};

// The online transport behind the client; the offline mode needs none.
class RoomTransport;
class RoomClient;

// The game's checks of what arrives from the room, run before a spawn reaches its factory and a
// call or stream its handler (the game's rules live in src/online/arrival_checks.h). What a check
// refuses is dropped; the check logs it. Not run in offline mode.
class ArrivalCheck {
public:
    virtual ~ArrivalCheck() = default;
    virtual bool AllowSpawn(const RoomClient& client, const SpawnInfo& info) = 0;
    virtual bool AllowCall(const RoomClient& client, NetView& view, std::string_view name, const NetArgs& args,
                           int sender) = 0;
    virtual bool AllowStream(const RoomClient& client, NetView& view, const NetArgs& args, int sender) = 0;
};

class RoomClient {
public:
    // Registers itself in ctx and hooks the context's frame: receive in the early hook, streams and
    // sending in the late hook. Without a context the owner calls Service() and LateService().
    explicit RoomClient(ClientContext& ctx);
    explicit RoomClient(std::shared_ptr<ClockSource> clock);  // headless (bots, tests)
    ~RoomClient();
    RoomClient(const RoomClient&) = delete;
    RoomClient& operator=(const RoomClient&) = delete;

    static RoomClient* Get();  // the instance of the current client context

    // --- connection -------------------------------------------------------------------------
    // Connects to the region's server (region table in data/net/regions.json; empty region: the
    // table's default). A region may list several entry addresses: after a connection to one is
    // lost or cannot be made, the next call tries the next, in turn. Refused (false) when not
    // idle or in offline mode.
    bool ConnectToRegion(const std::string& region, const std::string& appVersion);
    // Another region table (the JSON of data/net/regions.json), for tools and tests.
    void UseRegionTable(std::string jsonText);
    // Connects to an explicit address; region names the lobby partition on that server.
    bool ConnectToAddress(const std::string& host, std::uint16_t port, const std::string& region,
                          const std::string& appVersion);
    // Leaves the room and disconnects; ends in PeerCreated and raises OnDisconnected.
    void Disconnect();

    ClientState State() const { return mState; }
    // Connected to the service (online or offline), whatever the room state.
    bool IsConnected() const;
    // Connected and not in the middle of an operation (can create or join).
    bool IsConnectedAndReady() const;
    bool InLobby() const { return mState == ClientState::JoinedLobby; }
    bool InRoom() const { return mState == ClientState::Joined; }
    const std::string& Region() const { return mRegion; }
    const std::string& AppVersion() const { return mAppVersion; }

    // Offline mode: a local room without any socket. Switching it on (only while disconnected)
    // reports the connection at once; switching it off leaves the local room and goes idle.
    void SetOfflineMode(bool on);
    bool OfflineMode() const { return mOffline; }

    // Joins the lobby after every connection (default on).
    bool AutoJoinLobby = true;
    void JoinLobby();

    // The local player's nickname, sent when joining rooms.
    std::string Nickname;

    // --- lobby and rooms ----------------------------------------------------------------------
    const std::vector<RoomInfo>& RoomList() const { return mRoomList; }
    // From inside a room: asks for the lobby's room list (the server answers with its next list
    // push, and answers at most one ask per RoomListAskInterval). False when not in a room of
    // the service. The answer is RoomListFromRoom(), kept until the next answer or disconnect.
    bool RequestRoomList();
    // For a screen that shows the list: asks when the last ask is `seconds` old or more (call it
    // every frame; the server answers one ask per RoomListAskInterval).
    void RequestRoomListEvery(double seconds);
    const std::vector<RoomInfo>& RoomListFromRoom() const { return mRoomListFromRoom; }
    // Each returns false (and raises nothing) when the request cannot be sent now; a refusal by
    // the server arrives as OnCreateRoomFailed / OnJoinRoomFailed. An empty name for CreateRoom
    // lets the server choose one.
    bool CreateRoom(const std::string& name, const RoomOptions& options);
    bool JoinRoom(const std::string& name);
    bool JoinOrCreateRoom(const std::string& name, const RoomOptions& options);
    bool LeaveRoom();

    // --- spectating ---------------------------------------------------------------------------
    // Joins a room as a spectator: no seat (a full room can be watched), never master, not in
    // Players(); LocalPlayerId() is the spectator's own id. Raises OnJoinedRoom / OnJoinRoomFailed.
    // A spectator sends nothing but its presence: calls, spawns, streams and room changes are not
    // sent (the server would refuse them); the server asks the players for the room's state on its
    // behalf.
    bool JoinRoomAsSpectator(const std::string& roomName);
    // In a room as a spectator, or playing a replay.
    bool IsSpectator() const { return InRoom() && (mSpectator || mReplay); }
    // The current room is open and below its player limit.
    bool RoomHasSpaceForPlayer() const;
    // Leaves the spectator seat and joins the same room as a player (OnLeftRoom, then the normal
    // join: OnJoinedRoom or OnJoinRoomFailed).
    bool JoinAsPlayerFromSpectating();
    // The spectators the server announced in this room (a player's client answers their asks).
    const std::set<int>& SpectatorIds() const { return mSpectatorIds; }
    // A player or a spectator of the current room.
    bool IsInRoom(int id) const;

    // --- replays ------------------------------------------------------------------------------
    // Plays a recording (recording.h) as a spectator saw it: the client, idle, is fed from the
    // file instead of a server, through the same receive step. False with the reason in *error
    // (a file that cannot be read, a broken one, one of another game data version).
    bool StartReplay(const std::string& path, std::string* error);
    void StopReplay();
    bool IsReplaying() const { return mReplay != nullptr; }
    ReplayControls* Replay();

    // Records every room this client plays in into this folder (empty: off, the default), in the
    // format of kravo-rooms --record: what a spectator of the room would have received, the
    // client's own calls, spawns and streams included, so the file replays the same way.
    std::string RecordDirectory;

    // The current room (nullptr outside a room); its CustomProperties hold every property.
    const RoomInfo* CurrentRoom() const { return InRoom() ? &mRoom : nullptr; }
    void SetRoomProperties(const NetProps& props);
    void SetRoomOpen(bool open);
    void SetRoomVisible(bool visible);

    // --- players ------------------------------------------------------------------------------
    // The room's players by increasing id.
    const std::vector<NetPlayer>& Players() const { return mPlayers; }
    const NetPlayer* FindPlayer(int id) const;
    int LocalPlayerId() const { return mLocalId; }
    int MasterClientId() const { return mMasterId; }
    // The server names the master; a client that has not heard from the server for
    // MASTER_SILENCE seconds stops acting as master (the server will name another when it drops
    // the connection), so a cut link never makes two masters.
    bool IsMasterClient() const;
    static constexpr double MASTER_SILENCE = 2.0;
    // The player following id in increasing id order (wrapping round), or nullptr when alone.
    const NetPlayer* NextPlayerAfter(int id) const;
    // Asks the service to make a player the master client. Applied only when the master client is
    // still the one this client believes current and the player is in the room (compare-and-set).
    bool SetMasterClient(int playerId);

    // --- networked objects --------------------------------------------------------------------
    void RegisterFactory(const std::string& templateName, SpawnFactory factory);
    // Installs the checks of arriving spawns, calls and streams (replacing earlier ones).
    void SetArrivalCheck(std::unique_ptr<ArrivalCheck> check) { mArrivalCheck = std::move(check); }
    ArrivalCheck* GetArrivalCheck() const { return mArrivalCheck.get(); }
    // The number of bound views for which pred holds.
    int CountViews(const std::function<bool(const NetView&)>& pred) const;
    // Spawns an object owned by the local player (id owner × 1000 + n). The local object is created
    // at once; the others create theirs when the spawn reaches them. nullptr on failure.
    NetView* Spawn(const std::string& templateName, Vec2 position, float rotation, NetArgs creationValues = {});
    // Spawns a room object (owner 0, controlled by the master client). Master client only.
    NetView* SpawnRoomObject(const std::string& templateName, Vec2 position, float rotation,
                             NetArgs creationValues = {});
    // Destroys a networked object on every client; only its controller may.
    void Destroy(NetView& view);
    // Binds an endpoint that exists on every client without a spawn (match manager, teams):
    // id in 1..LAST_SCENE_VIEW_ID, room-owned, controlled by the master client.
    static constexpr int LAST_SCENE_VIEW_ID = 99;
    bool RegisterSceneView(NetView& view, int viewId);
    NetView* FindView(int viewId) const;

    // --- timing -------------------------------------------------------------------------------
    // Outgoing messages are sent SendRate times a second; object streams are written
    // SerializationRate times a second.
    int SendRate = 10;
    int SerializationRate = 10;
    // Sends the outgoing queue at once.
    void SendOutgoingNow();
    // Round-trip time to the server in milliseconds (0 offline).
    int RoundTripTime() const;
    // "HOST:PORT" of the server the connection is with (after any redirect); empty offline or idle.
    std::string ServerAddress() const;
    // The socket of the connection, for callers that wait on many clients at once; -1 without
    // one. A join that follows its room to another server opens a new socket.
    int SocketHandle() const;
    // Server time in seconds (offline: the local clock).
    double ServerTime() const;

    // One receive step (messages, events, calls) and one send step (streams, outgoing queue).
    void Service();
    void LateService();

    NetStats Stats() const;

    // --- events -------------------------------------------------------------------------------
    Event<> OnConnectedToMaster;
    Event<DisconnectCause> OnConnectionFail;  // an established connection was lost
    Event<DisconnectCause> OnFailedToConnect; // the connection could not be made
    Event<DisconnectCause> OnDisconnected;    // after every disconnection, after the two above
    Event<> OnJoinedLobby;
    Event<const std::vector<RoomInfo>&> OnRoomListUpdate;
    Event<> OnCreatedRoom;
    Event<> OnJoinedRoom;
    Event<JoinError, const std::string&> OnCreateRoomFailed;
    Event<JoinError, const std::string&> OnJoinRoomFailed;
    Event<> OnLeftRoom;
    Event<const NetPlayer&> OnPlayerEntered;
    Event<const NetPlayer&> OnPlayerLeft;
    Event<const NetPlayer&> OnMasterClientSwitched;
    Event<const NetProps&> OnRoomPropertiesChanged;  // the changed keys
    Event<NetView&> OnViewSpawned;                   // after the factory made a networked object
    Event<int> OnViewDestroyed;                      // network id

    // --- used by NetView, the transport and the replay -----------------------------------------
    // One server message of the room (joined, players, spawns, calls, streams ...) read from r and
    // handed to the client as it arrived at serverTime. False when malformed or not a room message.
    bool ApplyRoomMessage(wire::Msg type, wire::Reader& r, double serverTime);
    bool ApplyRoomMessageOnly(wire::Msg type, wire::Reader& r, double serverTime);
    void SendCall(NetView& view, std::string_view name, const RpcTarget& target, NetArgs args,
                  NetDelivery delivery);
    void ForgetView(NetView& view);

private:
    friend class RoomTransport;
    struct QueuedCall {
        int ViewId;
        std::string Name;
        NetArgs Args;
        int Sender;
        double ServerTime;
    };

    void Init();
    NetView* SpawnAs(int ownerId, const std::string& templateName, Vec2 position, float rotation,
                     NetArgs creationValues);
    int NextViewId(int ownerId);
    NetView* CreateFromFactory(const SpawnInfo& info);
    void DestroyLocal(NetView& view);
    void DestroyAllSpawned();
    void EnterOfflineRoom(const std::string& name, const RoomOptions& options);
    void LeaveRoomLocal();
    void SetState(ClientState s) { mState = s; }

    // Transport callbacks (online).
    void HandleConnected();
    void HandleConnectFailed(DisconnectCause cause);
    void HandleConnectionLost(DisconnectCause cause);
    void HandleJoinedLobby();
    void HandleRoomList(std::vector<RoomInfo> rooms);
    void HandleJoinedRoom(RoomInfo room, int localId, int masterId, std::vector<NetPlayer> players, bool created);
    void HandleJoinFailed(bool wasCreate, JoinError error, const std::string& message);
    void HandleLeftRoom();
    void HandlePlayerEntered(NetPlayer p);
    void HandlePlayerLeft(int id);
    void HandleMasterChanged(int id);
    void HandlePropsChanged(const NetProps& props);
    void HandleRoomFlags(bool open, bool visible);
    void HandleSpawn(SpawnInfo info);
    void HandleDestroy(int viewId);
    void HandleCall(int viewId, std::string_view name, const NetArgs& args, int sender, double serverTime);
    void HandleStream(int viewId, const NetArgs& args, int sender, double serverTime);
    void HandleSpectator(int id, bool entered);
    // A call, spawn or change a spectator would send: dropped here (logged once).
    bool RefusedAsSpectator(std::string_view what);
    // The player's own recording (RecordDirectory).
    void StartRecordingRoom();
    void Record(const std::vector<std::uint8_t>& message);
    void RecordCall(int viewId, std::string_view name, const NetArgs& args);
    // Asks the objects this client answers for to send their state to the recording, as a
    // joiner's asks would.
    void AskForRecording(int viewId);

    double Now() const;

    ClientContext* mCtx = nullptr;
    std::shared_ptr<ClockSource> mOwnedClock;
    ClockSource* mClock = nullptr;
    SubscriptionToken mEarlyToken = 0, mLateToken = 0;
    ClientState mState = ClientState::Uninitialized;
    bool mOffline = false;
    bool mJoinFromLobby = false;
    std::string mJoiningName;  // the room of the join in flight
    std::vector<std::function<void()>> mDeferred;  // events raised at the next receive step
    std::string mRegion, mAppVersion;
    std::string mRegionTable;   // the region table's JSON text; empty: data/net/regions.json
    std::string mEntryRegion;   // the region the entry turn counts for
    std::size_t mEntryTurn = 0;
    bool mViaRegion = false;    // the connection was made through the region table
    std::vector<RoomInfo> mRoomList;
    std::vector<RoomInfo> mRoomListFromRoom;
    double mLastRoomListAsk = -1e9;
    RoomInfo mRoom;
    std::vector<NetPlayer> mPlayers;
    int mLocalId = 0;
    int mMasterId = 0;
    std::unordered_map<std::string, SpawnFactory> mFactories;
    std::unique_ptr<ArrivalCheck> mArrivalCheck;
    std::set<int> mUnknownViewSenders;  // senders whose calls for unknown views were logged
    std::unordered_map<int, NetView*> mViews;  // every bound view: spawned and scene
    // Calls already in flight when a view went away still arrive (a hit on a lord that just died):
    // those are dropped without a warning.
    std::array<int, 64> mRecentlyDestroyed{};
    std::size_t mNextDestroyedSlot = 0;
    std::vector<QueuedCall> mLocalCalls;       // offline delivery queue
    int mNextN[2] = {1, 1};                    // next n of player-owned and room ids
    double mLastStreamTime = -1e9;
    double mLastSendTime = -1e9;
    NetStats mStats;
    bool mSpectator = false;           // in the room as a spectator
    bool mJoiningAsSpectator = false;
    bool mSpectatorRefusalLogged = false;
    std::string mRejoinAsPlayer;       // the room to join as a player once the spectator seat is left
    std::set<int> mSpectatorIds;
    std::unique_ptr<ReplaySession> mReplay;
    struct RoomRecording;
    std::unique_ptr<RoomRecording> mRecording;
    std::unique_ptr<RoomTransport> mTransport;
    std::vector<std::unique_ptr<RoomTransport>> mRetired;  // closed while their Service() ran
};

}  // namespace kravo
