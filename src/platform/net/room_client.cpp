/*
 * Keeps one client's side of a networked room: its connection state, the players, the networked
 * views and the calls and streams between them. Requests go out through a RoomTransport or are
 * answered locally in offline mode. Room messages, live or from a replay, pass through
 * ApplyRoomMessage to the Handle methods, which change the state and raise events. Service is the
 * receive step and LateService the sending step, while mState decides which requests are accepted.
 * A dropped transport is parked in mRetired until the next Service, so that it outlives the step
 * that dropped it.
 */
#include "platform/net/room_client.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"
#include "platform/net/recording.h"
#include "platform/net/replay.h"
#include "platform/net/room_transport.h"
#include "platform/net/rpc_names.h"
#include "platform/net/wire.h"
#include "platform/object.h"
#include "platform/time.h"

namespace kravo {

namespace {
// A view id is owner * 1000 + n, so the owner can be read back from it: 3007 is number 7 of player
// 3. ApplyRoomMessageOnly divides by a literal 1000, which has to change together with this.
constexpr int IDS_PER_OWNER = 1000;
// Owner 0 has one block of ids for two uses: scene views take 1 to LAST_SCENE_VIEW_ID, and spawned
// room objects start right behind them.
constexpr int FIRST_ROOM_OBJECT_N = RoomClient::LAST_SCENE_VIEW_ID + 1;
const char* OFFLINE_ROOM_NAME = "offline room";

// One region with at least one entry. ConnectToRegion takes an index modulo the number of entries,
// so the list must not be empty.
struct RegionAddress {
    std::string Region;
    // Its entry addresses in order: "Regions" names the first (the one every build reads),
    // "MoreAddresses" the others a client fails over to.
    std::vector<std::pair<std::string, std::uint16_t>> Entries;
};

std::pair<std::string, std::uint16_t> ParseEntry(const data::Reader& where, const std::string& field,
                                                 const std::string& address) {
    auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) where.Fail(field, "expected host:port");
    int port = 0;
    try {
        port = std::stoi(address.substr(colon + 1));
    } catch (const std::exception&) {
        where.Fail(field, "expected host:port");
    }
    // Checked while the port is still an int: cast to 16 bits, 65536 would turn into 0.
    if (port <= 0 || port > 65535) where.Fail(field, "port out of range");
    return {address.substr(0, colon), static_cast<std::uint16_t>(port)};
}

// Looks the region up in the table (data/net/regions.json unless the client was given one); an
// unknown region falls back to the default one.
std::optional<RegionAddress> ResolveRegion(const std::string& wanted, const std::string& tableText) {
    // An exception on the way, such as a parse error in the table, ends in the catch below and
    // becomes nullopt, which ConnectToRegion reports as InvalidRegion.
    try {
        auto j = tableText.empty() ? data::LoadJson("net/regions.json") : nlohmann::json::parse(tableText);
        data::Reader r(j, "net/regions.json");
        std::string region = wanted.empty() ? r.Get<std::string>("Default") : wanted;
        data::Reader regions = r.Child("Regions");
        if (!regions.Has(region)) {
            std::string fallback = r.Get<std::string>("Default");
            log::Warn("region '{}' is unknown; connecting to '{}'", region, fallback);
            region = fallback;
        }
        // Region carries the name really used, which may be the fallback, so the caller connects
        // under that name and not under the one it asked for.
        RegionAddress out{region, {ParseEntry(regions, region, regions.Get<std::string>(region))}};
        if (r.Has("MoreAddresses")) {
            data::Reader more = r.Child("MoreAddresses");
            if (more.Has(region))
                for (auto& a : more.Get<std::vector<std::string>>(region)) out.Entries.push_back(ParseEntry(more, region, a));
        }
        return out;
    } catch (const std::exception& e) {
        log::Error("cannot resolve region '{}': {}", wanted, e.what());
        return std::nullopt;
    }
}
}  // namespace

// Without a default label a compiler can warn when an enumerator has no case; a value outside the
// enum ends at "?".
const char* ClientStateName(ClientState s) {
    switch (s) {
        case ClientState::Uninitialized: return "Uninitialized";
        case ClientState::PeerCreated: return "PeerCreated";
        case ClientState::ConnectingToMaster: return "ConnectingToMaster";
        case ClientState::ConnectedToMaster: return "ConnectedToMaster";
        case ClientState::JoiningLobby: return "JoiningLobby";
        case ClientState::JoinedLobby: return "JoinedLobby";
        case ClientState::Joining: return "Joining";
        case ClientState::Joined: return "Joined";
        case ClientState::Leaving: return "Leaving";
        case ClientState::Disconnecting: return "Disconnecting";
    }
    return "?";
}

const char* DisconnectCauseName(DisconnectCause c) {
    switch (c) {
        case DisconnectCause::None: return "None";
        case DisconnectCause::ExceptionOnConnect: return "ExceptionOnConnect";
        case DisconnectCause::InvalidRegion: return "InvalidRegion";
        case DisconnectCause::ClientTimeout: return "ClientTimeout";
        case DisconnectCause::DisconnectByServer: return "DisconnectByServer";
        case DisconnectCause::DisconnectByClient: return "DisconnectByClient";
        case DisconnectCause::ServerFull: return "ServerFull";
        case DisconnectCause::InvalidVersion: return "InvalidVersion";
    }
    return "?";
}

const char* JoinErrorName(JoinError e) {
    switch (e) {
        case JoinError::None: return "None";
        case JoinError::NameTaken: return "NameTaken";
        case JoinError::NotFound: return "NotFound";
        case JoinError::Full: return "Full";
        case JoinError::Closed: return "Closed";
        case JoinError::InvalidName: return "InvalidName";
        case JoinError::NotReady: return "NotReady";
        case JoinError::InvalidOptions: return "InvalidOptions";
    }
    return "?";
}

// Runs off the context's frame events: the early one drives Service, the late one LateService. The
// clock belongs to the context, and the destructor still uses the context to unsubscribe, so the
// context has to outlive the client.
RoomClient::RoomClient(ClientContext& ctx) : mCtx(&ctx), mClock(&ctx.Clock()) {
    ctx.Register<RoomClient>(this);
    mEarlyToken = ctx.OnEarlyFrame.Subscribe([this] { Service(); });
    mLateToken = ctx.OnLateFrame.Subscribe([this] { LateService(); });
}

// Subscribes to no frame events, so the owner has to call Service and LateService itself. The
// shared pointer keeps the clock alive for as long as mClock points to it.
RoomClient::RoomClient(std::shared_ptr<ClockSource> clock) : mOwnedClock(std::move(clock)), mClock(mOwnedClock.get()) {}

RoomClient::~RoomClient() {
    if (mCtx) {
        mCtx->OnEarlyFrame.Unsubscribe(mEarlyToken);
        mCtx->OnLateFrame.Unsubscribe(mLateToken);
        mCtx->Unregister<RoomClient>(this);
    }
    // The views are not owned here and can outlive the client, so their pointers back to it are
    // cleared.
    for (auto& [id, view] : mViews) view->mClient = nullptr;
    mViews.clear();
}

RoomClient* RoomClient::Get() { return GetManager<RoomClient>(); }

double RoomClient::Now() const { return mClock->Now(); }

// --- connection ---------------------------------------------------------------------------------

bool RoomClient::IsConnected() const {
    // Counts the states in between too, such as Joining and Leaving. A replay goes through Joining
    // and Joined without a server, so it is reported as connected as well.
    switch (mState) {
        case ClientState::ConnectedToMaster:
        case ClientState::JoiningLobby:
        case ClientState::JoinedLobby:
        case ClientState::Joining:
        case ClientState::Joined:
        case ClientState::Leaving: return true;
        default: return false;
    }
}

// Narrower than IsConnected: JoiningLobby, Joining and Leaving are left out, since they still wait
// for an answer.
bool RoomClient::IsConnectedAndReady() const {
    return mState == ClientState::ConnectedToMaster || mState == ClientState::JoinedLobby ||
           mState == ClientState::Joined;
}

// False means that the client was not idle. A region that cannot be resolved still gives true, and
// the failure comes as events at the next Service, so callers have one way to learn of it.
bool RoomClient::ConnectToRegion(const std::string& region, const std::string& appVersion) {
    if (mOffline || (mState != ClientState::Uninitialized && mState != ClientState::PeerCreated)) return false;
    auto address = ResolveRegion(region, mRegionTable);
    if (!address) {
        mState = ClientState::PeerCreated;
        mDeferred.push_back([this] {
            OnFailedToConnect.Raise(DisconnectCause::InvalidRegion);
            OnDisconnected.Raise(DisconnectCause::InvalidRegion);
        });
        return true;
    }
    // After a lost or failed connection the next entry of the region is tried, in turn.
    if (mEntryRegion != address->Region) mEntryTurn = 0;
    mEntryRegion = address->Region;
    // With three entries and mEntryTurn at 4, entry 1 is taken (4 % 3). The turn moves on in
    // HandleConnectFailed and HandleConnectionLost and starts over when the region changes.
    const auto& [host, port] = address->Entries[mEntryTurn % address->Entries.size()];
    bool ok = ConnectToAddress(host, port, address->Region, appVersion);
    // Set after the call, because ConnectToAddress clears it: a connection to a directly given
    // address must not move mEntryTurn when it fails.
    mViaRegion = ok;
    return ok;
}

void RoomClient::UseRegionTable(std::string jsonText) { mRegionTable = std::move(jsonText); }

bool RoomClient::ConnectToAddress(const std::string& host, std::uint16_t port, const std::string& region,
                                  const std::string& appVersion) {
    if (mOffline || (mState != ClientState::Uninitialized && mState != ClientState::PeerCreated)) return false;
    mViaRegion = false;
    mRegion = region;
    mAppVersion = appVersion;
    if (mTransport) mRetired.push_back(std::move(mTransport));
    mTransport = std::make_unique<RoomTransport>(*this, *mClock);
    mState = ClientState::ConnectingToMaster;
    if (!mTransport->Connect(host, port, region, appVersion, Nickname)) {
        mRetired.push_back(std::move(mTransport));
        mState = ClientState::PeerCreated;
        // Raised at the next Service and not inside this call, so the caller has its return value
        // before the handlers run.
        mDeferred.push_back([this] {
            OnFailedToConnect.Raise(DisconnectCause::ExceptionOnConnect);
            OnDisconnected.Raise(DisconnectCause::ExceptionOnConnect);
        });
    }
    return true;
}

// A replay, offline mode and a live connection are each taken down in their own way, and each ends
// with OnDisconnected at the next Service. A client that has none of them gets no event.
void RoomClient::Disconnect() {
    if (mReplay) {
        StopReplay();
        mDeferred.push_back([this] { OnDisconnected.Raise(DisconnectCause::DisconnectByClient); });
        return;
    }
    if (mOffline) {
        if (InRoom()) LeaveRoomLocal();
        mOffline = false;
        mState = ClientState::PeerCreated;
        mDeferred.push_back([this] { OnDisconnected.Raise(DisconnectCause::DisconnectByClient); });
        return;
    }
    if (!mTransport) return;
    mTransport->Close();
    // Moved away before LeaveRoomLocal raises OnLeftRoom: a handler that asks for another room
    // then gets false, as there is no transport.
    mRetired.push_back(std::move(mTransport));
    bool wasInRoom = InRoom();
    if (wasInRoom) LeaveRoomLocal();
    // Has to follow LeaveRoomLocal, which sets ConnectedToMaster and would leave a client without
    // a transport looking connected.
    mState = ClientState::PeerCreated;
    mRoomList.clear();
    mRoomListFromRoom.clear();
    mDeferred.push_back([this] { OnDisconnected.Raise(DisconnectCause::DisconnectByClient); });
}

// Offline mode is the state ConnectedToMaster without a transport, so the room methods pass their
// state checks and answer locally. OnConnectedToMaster is raised inside this call. Switching off
// leaves the room but, unlike Disconnect, raises no OnDisconnected.
void RoomClient::SetOfflineMode(bool on) {
    if (on == mOffline) return;
    if (on) {
        if (mTransport || (mState != ClientState::Uninitialized && mState != ClientState::PeerCreated)) {
            log::Warn("offline mode needs a disconnected client (state {})", ClientStateName(mState));
            return;
        }
        mOffline = true;
        mState = ClientState::ConnectedToMaster;
        OnConnectedToMaster.Raise();
    } else {
        if (InRoom()) LeaveRoomLocal();
        mOffline = false;
        mState = ClientState::PeerCreated;
    }
}

// Does nothing outside ConnectedToMaster, and gives no sign of it. The lobby counts as entered
// only when HandleJoinedLobby runs.
void RoomClient::JoinLobby() {
    if (mOffline || !mTransport) return;
    if (mState != ClientState::ConnectedToMaster) return;
    mState = ClientState::JoiningLobby;
    mTransport->JoinLobby();
}

// --- rooms --------------------------------------------------------------------------------------

bool RoomClient::CreateRoom(const std::string& name, const RoomOptions& options) {
    // Offline the room is entered and its events are raised before this returns. Online, true
    // means only that the request was made; the outcome comes through HandleJoinedRoom or
    // HandleJoinFailed.
    if (mOffline) {
        if (mState != ClientState::ConnectedToMaster) return false;
        EnterOfflineRoom(name.empty() ? OFFLINE_ROOM_NAME : name, options);
        return true;
    }
    if (!mTransport || (mState != ClientState::JoinedLobby && mState != ClientState::ConnectedToMaster)) return false;
    // Read before mState is overwritten: HandleJoinFailed returns to the state the join began in,
    // and HandleRoomList keeps accepting lists during a join from the lobby.
    mJoinFromLobby = mState == ClientState::JoinedLobby;
    mState = ClientState::Joining;
    mTransport->CreateRoom(name, options, false);
    return true;
}

bool RoomClient::JoinRoom(const std::string& name) {
    if (mOffline) {
        if (mState != ClientState::ConnectedToMaster) return false;
        EnterOfflineRoom(name, RoomOptions{});
        return true;
    }
    if (!mTransport || (mState != ClientState::JoinedLobby && mState != ClientState::ConnectedToMaster)) return false;
    mJoinFromLobby = mState == ClientState::JoinedLobby;
    // Kept so that HandleJoinFailed can take the room off the list when it turns out to be gone.
    mJoiningName = name;
    mState = ClientState::Joining;
    mTransport->JoinRoom(name);
    return true;
}

// Online it differs from CreateRoom in the last argument given to the transport. Offline there is
// no other room to join, so it is the same as creating one.
bool RoomClient::JoinOrCreateRoom(const std::string& name, const RoomOptions& options) {
    if (mOffline) return CreateRoom(name, options);
    if (!mTransport || (mState != ClientState::JoinedLobby && mState != ClientState::ConnectedToMaster)) return false;
    mJoinFromLobby = mState == ClientState::JoinedLobby;
    mState = ClientState::Joining;
    mTransport->CreateRoom(name, options, true);
    return true;
}

// A replay or an offline room is left before this returns, and leaving a replay also ends it.
// Online the players and objects stay until HandleLeftRoom cleans up; until then the state is
// Leaving.
bool RoomClient::LeaveRoom() {
    if (!InRoom()) return false;
    if (mReplay) {
        StopReplay();
        return true;
    }
    if (mOffline) {
        LeaveRoomLocal();
        return true;
    }
    mState = ClientState::Leaving;
    mTransport->LeaveRoom();
    return true;
}

// Sets up a room of one: the local player has id 1 and is the master. JoinRoom comes here too, so
// offline a join raises OnCreatedRoom as well.
void RoomClient::EnterOfflineRoom(const std::string& name, const RoomOptions& options) {
    mRoom = RoomInfo{name, 1, options.MaxPlayers, options.IsOpen, options.IsVisible, options.CustomProperties};
    mLocalId = 1;
    mMasterId = 1;
    mPlayers = {NetPlayer{1, Nickname, true}};
    // Slot 0 counts the player's own numbers and slot 1 those of room objects, as NextViewId reads
    // them.
    mNextN[0] = 1;
    mNextN[1] = FIRST_ROOM_OBJECT_N;
    mState = ClientState::Joined;
    // Raised last, since the handlers may spawn or call at once and need the ids, the player list
    // and the state in place.
    OnCreatedRoom.Raise();
    OnJoinedRoom.Raise();
}

// The clean-up shared by every way out of a room. Scene views stay registered and only spawned
// ones go. It ends in ConnectedToMaster, so a caller without a connection has to set its own state
// afterwards.
void RoomClient::LeaveRoomLocal() {
    // Goes first, while the room, the players and the local id still stand for the handlers of
    // OnViewDestroyed.
    DestroyAllSpawned();
    // Calls still waiting were meant for this room's objects and must not be carried into the next
    // room.
    mLocalCalls.clear();
    mPlayers.clear();
    mSpectator = false;
    mSpectatorIds.clear();
    mRecording.reset();

    mRoom = RoomInfo{};
    mLocalId = 0;
    mMasterId = 0;
    mState = ClientState::ConnectedToMaster;
    OnLeftRoom.Raise();
}

void RoomClient::SetRoomProperties(const NetProps& props) {
    if (!InRoom() || props.empty() || RefusedAsSpectator("a room property change")) return;
    // The server refuses a change that breaks a limit; it is not sent at all.
    NetProps merged = mRoom.CustomProperties;
    for (auto& [k, v] : props) merged[k] = v;
    // Checks the merged copy, because a change that is small in itself can break a limit together
    // with the properties already there.
    if (const char* broken = wire::RoomPropsViolation(merged, {})) {
        log::Error("room properties not changed: {}", broken);
        return;
    }
    // Offline the change takes the path of an arriving one, event included. Online mRoom keeps its
    // old values here and changes when HandlePropsChanged runs.
    if (mOffline) {
        HandlePropsChanged(props);
        return;
    }
    mTransport->SetProperties(props);
}

// The transport takes both flags together, so the one that is not being changed goes along with
// the value last known. Online mRoom follows in HandleRoomFlags.
void RoomClient::SetRoomOpen(bool open) {
    if (!InRoom() || RefusedAsSpectator("a room flag change")) return;
    if (mOffline)
        mRoom.IsOpen = open;
    else
        mTransport->SetFlags(open, mRoom.IsVisible);
}

void RoomClient::SetRoomVisible(bool visible) {
    if (!InRoom() || RefusedAsSpectator("a room flag change")) return;
    if (mOffline)
        mRoom.IsVisible = visible;
    else
        mTransport->SetFlags(mRoom.IsOpen, visible);
}

// --- players ------------------------------------------------------------------------------------

const NetPlayer* RoomClient::FindPlayer(int id) const {
    for (auto& p : mPlayers)
        if (p.Id == id) return &p;
    return nullptr;
}

// Goes round the list in id order, which HandleJoinedRoom and HandlePlayerEntered keep. With
// players 2, 5 and 7, 5 gives 7, 7 wraps to 2, and an absent 3 gives 5. A player alone in the room
// gives nullptr.
const NetPlayer* RoomClient::NextPlayerAfter(int id) const {
    if (mPlayers.empty()) return nullptr;
    const NetPlayer* next = &mPlayers.front();
    for (auto& p : mPlayers)
        if (p.Id > id) {
            next = &p;
            break;
        }
    return next->Id == id ? nullptr : next;
}

bool RoomClient::SetMasterClient(int playerId) {
    if (!InRoom() || !FindPlayer(playerId) || RefusedAsSpectator("a master change")) return false;
    // The only player is already the master, so nothing has to change. Online, true means that the
    // request was made, and mMasterId changes in HandleMasterChanged.
    if (mOffline) return playerId == mMasterId;
    mTransport->SetMaster(mMasterId, playerId);
    return true;
}

// --- networked objects --------------------------------------------------------------------------

void RoomClient::RegisterFactory(const std::string& templateName, SpawnFactory factory) {
    // A second factory under the same name replaces the first.
    mFactories[templateName] = std::move(factory);
}

int RoomClient::CountViews(const std::function<bool(const NetView&)>& pred) const {
    int n = 0;
    for (const auto& [id, v] : mViews) n += pred(*v) ? 1 : 0;
    return n;
}

NetView* RoomClient::Spawn(const std::string& templateName, Vec2 position, float rotation, NetArgs creationValues) {
    if (!InRoom()) {
        log::Warn("spawn of {} outside a room", templateName);
        return nullptr;
    }
    return SpawnAs(mLocalId, templateName, position, rotation, std::move(creationValues));
}

NetView* RoomClient::SpawnRoomObject(const std::string& templateName, Vec2 position, float rotation,
                                     NetArgs creationValues) {
    // Covers being outside a room too, as IsMasterClient is false there.
    if (!IsMasterClient()) {
        log::Warn("room object {} can only be spawned by the master client", templateName);
        return nullptr;
    }
    return SpawnAs(0, templateName, position, rotation, std::move(creationValues));
}

// Goes on from the last number given, so a freed id comes back only after the whole block has been
// passed. Player 2 gets 2001 to 2999. The result is 0, which is no view's id, when a full round
// finds nothing free.
int RoomClient::NextViewId(int ownerId) {
    int& n = mNextN[ownerId == 0 ? 1 : 0];
    int first = ownerId == 0 ? FIRST_ROOM_OBJECT_N : 1;
    int count = IDS_PER_OWNER - first;
    for (int tries = 0; tries < count; ++tries) {
        // After 2999 the next candidate of player 2 is 2001 again; for owner 0 it is the first
        // number behind the scene views.
        if (n < first || n >= IDS_PER_OWNER) n = first;
        int id = ownerId * IDS_PER_OWNER + n;
        ++n;
        if (!mViews.count(id)) return id;
    }
    return 0;
}

// Makes the object here first and tells the others afterwards, so a template without a factory
// sends nothing. Both callers have checked the right to spawn, which is why the info says it is
// this client's own, for owner 0 too.
NetView* RoomClient::SpawnAs(int ownerId, const std::string& templateName, Vec2 position, float rotation,
                             NetArgs creationValues) {
    if (RefusedAsSpectator("a spawn")) return nullptr;
    int id = NextViewId(ownerId);
    if (id == 0) {
        log::Error("spawn of {}: every network id of player {} is in use", templateName, ownerId);
        return nullptr;
    }
    SpawnInfo info{templateName, id, ownerId, position, rotation, std::move(creationValues), true};
    NetView* view = CreateFromFactory(info);
    if (!view) return nullptr;
    // Handed over before OnViewSpawned is raised, so that calls the handlers make on the new view
    // follow its spawn.
    if (mTransport && !mOffline) mTransport->Spawn(info);
    // ApplyRoomMessage records only what arrives, so the client's own spawn is written here, in
    // the form a spectator would receive.
    if (mRecording) {
        wire::Spawn<NetArgs> m{static_cast<std::uint32_t>(info.ViewId), info.Template, info.Position.x, info.Position.y,
                               info.Rotation, info.CreationValues};
        std::vector<std::uint8_t> bytes;
        wire::Put(bytes, wire::Msg::Spawned, m);
        Record(bytes);
        AskForRecording(info.ViewId);
    }
    OnViewSpawned.Raise(*view);
    return view;
}

// Used for own and arriving spawns alike. The id must be free, as the entry in mViews is simply
// assigned: NextViewId and HandleSpawn see to that.
NetView* RoomClient::CreateFromFactory(const SpawnInfo& info) {
    auto it = mFactories.find(info.Template);
    if (it == mFactories.end()) {
        log::Error("no factory for networked template '{}'", info.Template);
        return nullptr;
    }
    NetView* view = it->second(info);
    if (!view) {
        log::Error("factory of '{}' made no object", info.Template);
        return nullptr;
    }
    // ForgetView looks the view up by its present id, so it has to run before the new id is set.
    // Otherwise the other client would keep an entry for a view that is no longer its own.
    if (view->mClient && view->mClient != this) view->mClient->ForgetView(*view);
    view->mClient = this;
    view->mViewId = info.ViewId;
    view->mOwnerId = info.OwnerId;
    view->mTemplate = info.Template;
    view->mCreationValues = info.CreationValues;
    mViews[info.ViewId] = view;
    return view;
}

// Scene views and views of another client are passed over without a word; a view under someone
// else's control gets a warning.
void RoomClient::Destroy(NetView& view) {
    if (view.mClient != this || view.mViewId <= LAST_SCENE_VIEW_ID) return;
    if (!view.IsMine()) {
        log::Warn("view {} can only be destroyed by its controller (player {})", view.mViewId, view.ControllerId());
        return;
    }
    // Sending and recording come first, because the view may no longer exist after DestroyLocal.
    if (mTransport && !mOffline) mTransport->Destroy(view.mViewId);
    if (mRecording) {
        wire::ViewOnly m{static_cast<std::uint32_t>(view.mViewId)};
        std::vector<std::uint8_t> bytes;
        wire::Put(bytes, wire::Msg::Destroyed, m);
        Record(bytes);
    }
    DestroyLocal(view);
}

void RoomClient::DestroyLocal(NetView& view) {
    // Copied out, since the view may go with its host while the id is still needed for the event.
    int id = view.mViewId;
    Object* host = view.mHost;
    // A ring of the last destroyed ids, the oldest overwritten first. HandleCall uses it to tell a
    // call that came late from one for a view it never knew.
    mRecentlyDestroyed[mNextDestroyedSlot] = id;
    mNextDestroyedSlot = (mNextDestroyedSlot + 1) % mRecentlyDestroyed.size();
    // Done before the host is destroyed, so FindView no longer returns the view while that
    // happens.
    ForgetView(view);
    if (host && host->GetScene()) host->GetScene()->Destroy(host);
    OnViewDestroyed.Raise(id);
}

void RoomClient::DestroyAllSpawned() {
    // DestroyLocal erases from mViews, so the views are collected before the first one goes.
    // Sorting makes the order follow the ids and not the map.
    std::vector<NetView*> spawned;
    for (auto& [id, v] : mViews)
        if (id > LAST_SCENE_VIEW_ID) spawned.push_back(v);
    std::sort(spawned.begin(), spawned.end(), [](NetView* a, NetView* b) { return a->mViewId < b->mViewId; });
    for (NetView* v : spawned) DestroyLocal(*v);
}

// The checks come before any change, so a refused call leaves the view as it was. Registering the
// same view under its own id again succeeds, and under another free id it moves.
bool RoomClient::RegisterSceneView(NetView& view, int viewId) {
    if (viewId < 1 || viewId > LAST_SCENE_VIEW_ID) {
        log::Error("scene view id {} is outside 1..{}", viewId, LAST_SCENE_VIEW_ID);
        return false;
    }
    auto it = mViews.find(viewId);
    if (it != mViews.end() && it->second != &view) {
        log::Error("scene view id {} is taken", viewId);
        return false;
    }
    if (view.mClient && view.mClient != this) view.mClient->ForgetView(view);
    // Erases the entry under the old id while the view still carries it. This also clears mClient,
    // which is set again just below.
    if (view.mClient == this && view.mViewId != viewId) ForgetView(view);
    view.mClient = this;
    view.mViewId = viewId;
    view.mOwnerId = 0;
    mViews[viewId] = &view;
    return true;
}

NetView* RoomClient::FindView(int viewId) const {
    auto it = mViews.find(viewId);
    return it == mViews.end() ? nullptr : it->second;
}

// The entry goes only if it points to this very view, since another one may hold the id by now.
// The view keeps its id, which is meaningless once mClient is null.
void RoomClient::ForgetView(NetView& view) {
    auto it = mViews.find(view.mViewId);
    if (it != mViews.end() && it->second == &view) mViews.erase(it);
    view.mClient = nullptr;
}

// --- calls --------------------------------------------------------------------------------------

void RoomClient::SendCall(NetView& view, std::string_view name, const RpcTarget& target, NetArgs args,
                          NetDelivery delivery) {
    if (!InRoom()) {
        log::Warn("call {} outside a room is not sent", name);
        return;
    }
    if (IsSpectator()) {
        RefusedAsSpectator("a call");
        return;
    }
    // Counts the calls made, not the deliveries: an offline call to Others is counted and reaches
    // nobody.
    ++mStats.CallsSent;
    if (!mOffline) {
        // The recording hears what a spectator would: calls to the others (those to everybody come
        // back), and the answers to the asks made for it, which go nowhere else.
        if (mRecording) {
            // Recorded here, before args is moved into the transport below.
            if (target.Which == RpcTarget::Kind::Others) RecordCall(view.mViewId, name, args);
            if (target.Which == RpcTarget::Kind::Players &&
                std::find(target.Ids.begin(), target.Ids.end(), wire::RECORDING_SPECTATOR_ID) != target.Ids.end()) {
                RecordCall(view.mViewId, name, args);
                // The recording's id must not reach the server, so it is taken out of a copy. Ids
                // of 3 and the recording are written to the file and sent to 3; the recording's id
                // alone is written and not sent.
                RpcTarget rest = target;
                std::erase(rest.Ids, static_cast<int>(wire::RECORDING_SPECTATOR_ID));
                if (rest.Ids.empty()) return;
                mTransport->Call(view.mViewId, name, rest, std::move(args), delivery);
                return;
            }
        }
        mTransport->Call(view.mViewId, name, target, std::move(args), delivery);
        return;
    }
    // Offline the local player is everybody and the master at once, so a call either comes back to
    // him or goes nowhere.
    bool toSelf = false;
    switch (target.Which) {
        case RpcTarget::Kind::All:
        case RpcTarget::Kind::MasterClient: toSelf = true; break;
        case RpcTarget::Kind::Others: toSelf = false; break;
        case RpcTarget::Kind::Players:
            toSelf = std::find(target.Ids.begin(), target.Ids.end(), mLocalId) != target.Ids.end();
            break;
    }
    // Queued and not dispatched, so the handler does not run inside the sender's own code. Service
    // dispatches it.
    if (toSelf) mLocalCalls.push_back({view.mViewId, std::string(name), std::move(args), mLocalId, Now()});
}

// --- frame steps --------------------------------------------------------------------------------

void RoomClient::Service() {
    // Transports dropped since the last step are freed here, before anything of this step runs.
    mRetired.clear();
    if (!mDeferred.empty()) {
        // Taken out first, because a handler may defer something itself, as Disconnect does. That
        // would grow the list while it is being walked; this way it waits for the next step.
        auto deferred = std::move(mDeferred);
        mDeferred.clear();
        for (auto& fn : deferred) fn();
    }
    if (mTransport) mTransport->Service();
    if (mReplay) {
        const bool ok = mReplay->Advance(Now());
        // Carries out a seek back within one step: the old room is left, and the second Advance
        // plays from the first frame to the target. Joining is set by hand, because LeaveRoomLocal
        // ends in ConnectedToMaster.
        if (ok && mReplay->TakeRestart()) {
            if (InRoom()) LeaveRoomLocal();
            mState = ClientState::Joining;
            mReplay->Advance(Now());
        }
    }
    if (!mLocalCalls.empty()) {
        // Calls sent by the handlers go to the next step, after everything queued before them.
        auto calls = std::move(mLocalCalls);
        mLocalCalls.clear();
        for (auto& c : calls) {
            // A handler may have left the room, and the calls still in the list belonged to it.
            if (!InRoom()) break;
            HandleCall(c.ViewId, c.Name, c.Args, c.Sender, c.ServerTime);
        }
    }
}

// Gathers the streams and then flushes, so streams written in a step where both are due leave in
// that same step.
void RoomClient::LateService() {
    if (!mTransport || mOffline) return;
    double now = Now();
    // A SerializationRate of 20 leaves at least 50 ms between two rounds of streams; 0 or less
    // turns them off.
    if (InRoom() && !IsSpectator() && SerializationRate > 0 && now - mLastStreamTime >= 1.0 / SerializationRate) {
        mLastStreamTime = now;
        std::vector<NetView*> views;
        for (auto& [id, v] : mViews)
            if (v->HasStream() && v->IsMine()) views.push_back(v);
        // Gives the views a fixed order by id, whatever order the map has.
        std::sort(views.begin(), views.end(), [](NetView* a, NetView* b) { return a->mViewId < b->mViewId; });
        for (NetView* v : views) {
            NetArgs out;
            v->WriteStream(out);
            // A view that wrote nothing has nothing to say this round, so it costs no message.
            if (out.empty()) continue;
            // Own streams do not pass through ApplyRoomMessage here, so they are recorded on their
            // way out, before the values are moved into the transport.
            if (mRecording) {
                wire::StreamFrom<NetArgs> m{static_cast<std::uint16_t>(mLocalId), static_cast<std::uint32_t>(v->mViewId), out};
                std::vector<std::uint8_t> bytes;
                wire::Put(bytes, wire::Msg::StreamFrom, m);
                Record(bytes);
            }
            mTransport->Stream(v->mViewId, std::move(out));
        }
    }
    // Unlike the stream rate, a SendRate of 0 or less means a flush at every call.
    if (SendRate <= 0 || now - mLastSendTime >= 1.0 / SendRate) {
        mLastSendTime = now;
        mTransport->Flush();
    }
}

// Flushes ahead of the rate and restarts the interval, so the next regular flush comes a full
// interval later.
void RoomClient::SendOutgoingNow() {
    if (mTransport && !mOffline) {
        mTransport->Flush();
        mLastSendTime = Now();
    }
}

int RoomClient::SocketHandle() const { return mTransport && !mOffline ? mTransport->SocketHandle() : -1; }

// A client that has heard nothing for MASTER_SILENCE seconds stops acting as master even though
// its id still matches, since the role may have passed to another without its knowing. Offline
// there is nobody to hear from, so only the ids count.
bool RoomClient::IsMasterClient() const {
    if (!InRoom() || mLocalId == 0 || mLocalId != mMasterId) return false;
    return mOffline || !mTransport || mTransport->SecondsSinceHeard() < MASTER_SILENCE;
}

int RoomClient::RoundTripTime() const { return mTransport && !mOffline ? mTransport->RoundTripTime() : 0; }
std::string RoomClient::ServerAddress() const { return mTransport && !mOffline ? mTransport->ServerAddress() : ""; }

// A replay gives the recorded room's time at its present position, and offline the local clock
// stands in. Recorded messages are stamped with this too.
double RoomClient::ServerTime() const {
    if (mReplay) return mReplay->ServerTime();
    return mTransport && !mOffline ? mTransport->ServerTime() : Now();
}

// Calls are counted here and bytes by the transport, so the two are put together in a copy.
NetStats RoomClient::Stats() const {
    NetStats s = mStats;
    if (mTransport) {
        NetStats t = mTransport->Stats();
        s.BytesSent = t.BytesSent;
        s.BytesReceived = t.BytesReceived;
    }
    return s;
}

// --- what arrives -------------------------------------------------------------------------------

void RoomClient::HandleConnected() {
    mState = ClientState::ConnectedToMaster;
    OnConnectedToMaster.Raise();
    // The state is looked at again because a handler of the event may already have asked for a
    // room or disconnected.
    if (AutoJoinLobby && mState == ClientState::ConnectedToMaster) JoinLobby();
}

void RoomClient::HandleConnectFailed(DisconnectCause cause) {
    if (mViaRegion) ++mEntryTurn;  // that entry cannot be reached: the next one, next time
    if (mTransport) {
        mTransport->Close();
        mRetired.push_back(std::move(mTransport));
    }
    // Set before the events, so that a handler may call ConnectToRegion at once and get the next
    // entry.
    mState = ClientState::PeerCreated;
    OnFailedToConnect.Raise(cause);
    OnDisconnected.Raise(cause);
}

void RoomClient::HandleConnectionLost(DisconnectCause cause) {
    if (mViaRegion) ++mEntryTurn;  // its server went (or stopped answering): the next entry, next time
    if (mTransport) {
        mTransport->Close();
        mRetired.push_back(std::move(mTransport));
    }
    // The transport is already put away, so nothing the handlers of OnLeftRoom do can go out over
    // the lost connection.
    if (InRoom()) LeaveRoomLocal();
    mRoomList.clear();
    mRoomListFromRoom.clear();
    // Comes after LeaveRoomLocal, which leaves ConnectedToMaster, and before the events, whose
    // handlers may connect again.
    mState = ClientState::PeerCreated;
    OnConnectionFail.Raise(cause);
    OnDisconnected.Raise(cause);
}

void RoomClient::HandleJoinedLobby() {
    // In other states, such as Joining, the message is ignored, so that it cannot pull the client
    // back from there.
    if (mState != ClientState::JoiningLobby && mState != ClientState::ConnectedToMaster) return;
    mState = ClientState::JoinedLobby;
    OnJoinedLobby.Raise();
}

void RoomClient::HandleRoomList(std::vector<RoomInfo> rooms) {
    // The server keeps a client in the lobby until a join succeeds: a list that comes while a join
    // from the lobby is on its way is kept for the next try (a room that emptied in the meantime
    // is not tried again and again), without starting another search.
    bool joiningFromLobby = mState == ClientState::Joining && mJoinFromLobby;
    // Asked for from inside a room (RequestRoomList): kept apart, so that nothing picks a room
    // from it as from the lobby's.
    if (mState == ClientState::Joined) {
        mRoomListFromRoom = std::move(rooms);
        return;
    }
    // Lists that come in other states, such as Leaving, are dropped.
    if (mState != ClientState::JoinedLobby && !joiningFromLobby) return;
    mRoomList = std::move(rooms);
    if (!joiningFromLobby) OnRoomListUpdate.Raise(mRoomList);
}

void RoomClient::HandleJoinedRoom(RoomInfo room, int localId, int masterId, std::vector<NetPlayer> players,
                                  bool created) {
    mRoom = std::move(room);
    mLocalId = localId;
    mMasterId = masterId;
    mPlayers = std::move(players);
    // The warnings about unknown views are held back per sender, and the ids in a new room stand
    // for other players.
    mUnknownViewSenders.clear();
    for (auto& p : mPlayers) p.IsLocal = p.Id == localId;
    // NextPlayerAfter and HandlePlayerEntered rely on this order.
    std::sort(mPlayers.begin(), mPlayers.end(), [](auto& a, auto& b) { return a.Id < b.Id; });
    // Taken from the list itself, so the count and the players agree whatever the message said.
    mRoom.PlayerCount = static_cast<int>(mPlayers.size());
    mNextN[0] = 1;
    mNextN[1] = FIRST_ROOM_OBJECT_N;
    mRoomList.clear();
    // A replay always counts as spectating. This makes calls and room changes refuse early, which
    // they must, as a replay has no transport to send through.
    mSpectator = mJoiningAsSpectator || mReplay;
    mJoiningAsSpectator = false;
    mSpectatorIds.clear();
    mState = ClientState::Joined;
    // Starts before the events, so that what their handlers spawn or call is already recorded.
    if (!mSpectator && !mOffline && !RecordDirectory.empty()) StartRecordingRoom();
    if (created) OnCreatedRoom.Raise();
    OnJoinedRoom.Raise();
}

// The state is put back before the events, so a handler can try the next room at once.
// mJoinFromLobby says where to return, because mState has been Joining since the request.
void RoomClient::HandleJoinFailed(bool wasCreate, JoinError error, const std::string& message) {
    mJoiningAsSpectator = false;
    mState = mJoinFromLobby ? ClientState::JoinedLobby : ClientState::ConnectedToMaster;
    // A room that is gone stays out of the list until the server lists it again.
    if (!wasCreate && error == JoinError::NotFound)
        std::erase_if(mRoomList, [&](const RoomInfo& r) { return r.Name == mJoiningName; });
    if (wasCreate)
        OnCreateRoomFailed.Raise(error, message);
    else
        OnJoinRoomFailed.Raise(error, message);
}

void RoomClient::HandleLeftRoom() {
    if (InRoom() || mState == ClientState::Leaving) {
        // Leaving is turned back into Joined for the clean-up, so its handlers run in the same
        // state as on the other ways out.
        mState = ClientState::Joined;
        LeaveRoomLocal();
    }
    // The second half of JoinAsPlayerFromSpectating: the seat is given up and the same room is
    // joined as a player. If a handler of OnLeftRoom has already asked for another room, the state
    // no longer fits and the wish is dropped below.
    if (!mRejoinAsPlayer.empty() && mState == ClientState::ConnectedToMaster) {
        const std::string name = std::move(mRejoinAsPlayer);
        // Cleared before the join, so that a later leave does not bring the client back here.
        mRejoinAsPlayer.clear();
        JoinRoom(name);
        return;
    }
    mRejoinAsPlayer.clear();
    if (AutoJoinLobby && mState == ClientState::ConnectedToMaster) JoinLobby();
}

void RoomClient::HandlePlayerEntered(NetPlayer p) {
    // A player who is already listed is ignored, so no id appears twice.
    if (!InRoom() || FindPlayer(p.Id)) return;
    p.IsLocal = false;
    // Keeps the list in id order: 5 entering 2 and 7 goes in before 7.
    auto at = std::find_if(mPlayers.begin(), mPlayers.end(), [&](auto& q) { return q.Id > p.Id; });
    auto it = mPlayers.insert(at, std::move(p));
    mRoom.PlayerCount = static_cast<int>(mPlayers.size());
    // A handler may change mPlayers and make the iterator invalid, so the event gets a copy.
    NetPlayer copy = *it;
    OnPlayerEntered.Raise(copy);
}

// The player is off the list before OnPlayerLeft, but his objects are still there, so handlers can
// look at them one last time. They are destroyed after the event, in id order.
void RoomClient::HandlePlayerLeft(int id) {
    auto it = std::find_if(mPlayers.begin(), mPlayers.end(), [&](auto& q) { return q.Id == id; });
    if (it == mPlayers.end()) return;
    NetPlayer gone = *it;
    mPlayers.erase(it);
    mRoom.PlayerCount = static_cast<int>(mPlayers.size());
    OnPlayerLeft.Raise(gone);
    // His objects go with him; room objects stay.
    std::vector<NetView*> his;
    for (auto& [vid, v] : mViews)
        if (vid > LAST_SCENE_VIEW_ID && v->mOwnerId == id) his.push_back(v);
    std::sort(his.begin(), his.end(), [](NetView* a, NetView* b) { return a->mViewId < b->mViewId; });
    for (NetView* v : his) DestroyLocal(*v);
}

void RoomClient::HandleMasterChanged(int id) {
    if (!InRoom() || id == mMasterId) return;
    mMasterId = id;
    // The new master may not be on the list. The event is still raised then, with a player who has
    // the id and an empty nickname.
    NetPlayer p = FindPlayer(id) ? *FindPlayer(id) : NetPlayer{id, "", id == mLocalId};
    OnMasterClientSwitched.Raise(p);
}

// Merges and does not replace: keys missing from props keep their values, and the event carries
// only the keys that changed.
void RoomClient::HandlePropsChanged(const NetProps& props) {
    if (!InRoom()) return;
    for (auto& [k, v] : props) mRoom.CustomProperties[k] = v;
    OnRoomPropertiesChanged.Raise(props);
}

void RoomClient::HandleRoomFlags(bool open, bool visible) {
    mRoom.IsOpen = open;
    mRoom.IsVisible = visible;
}

void RoomClient::HandleSpawn(SpawnInfo info) {
    if (!InRoom()) return;
    if (mViews.count(info.ViewId)) {
        log::Warn("spawn of {} with network id {} that exists already", info.Template, info.ViewId);
        return;
    }
    // Room objects belong to whoever is master, the others to the player whose id they carry. The
    // two ids are compared directly, so the silence rule of IsMasterClient plays no part.
    info.IsMine = info.OwnerId == 0 ? mMasterId == mLocalId : info.OwnerId == mLocalId;
    // A refused spawn makes no view, so later calls for its id are counted and dropped as calls
    // for an unknown view.
    if (mArrivalCheck && !mOffline && !mArrivalCheck->AllowSpawn(*this, info)) return;
    NetView* view = CreateFromFactory(info);
    if (view) OnViewSpawned.Raise(*view);
}

void RoomClient::HandleDestroy(int viewId) {
    if (viewId <= LAST_SCENE_VIEW_ID) return;
    if (NetView* v = FindView(viewId)) DestroyLocal(*v);
}

// The one way in for calls from the server, from a replay, from the offline queue and from
// AskForRecording. CallsReceived counts them before any check, so it includes those that are
// dropped.
void RoomClient::HandleCall(int viewId, std::string_view name, const NetArgs& args, int sender, double serverTime) {
    ++mStats.CallsReceived;
    NetView* view = FindView(viewId);
    if (!view) {
        ++mStats.CallsDropped;
        // A call can still be under way when its view goes, so it is dropped without a warning. Id
        // 0 is left out, as it belongs to no view.
        bool justDestroyed = viewId != 0 && std::find(mRecentlyDestroyed.begin(), mRecentlyDestroyed.end(), viewId) !=
                                                mRecentlyDestroyed.end();
        // Once per sender: a member calling views that do not exist cannot fill the log.
        if (!justDestroyed && mUnknownViewSenders.insert(sender).second)
            log::Warn("call {} for unknown view {} from player {}; further ones from him are not logged", name,
                      viewId, sender);
        return;
    }
    // A call without a handler counts as dropped but still goes on to Dispatch; mArrivalCheck is
    // asked only when there is a handler.
    if (!view->HasHandler(name)) {
        ++mStats.CallsDropped;
    } else if (mArrivalCheck && !mOffline && !mArrivalCheck->AllowCall(*this, *view, name, args, sender)) {
        ++mStats.CallsDropped;
        return;
    }
    view->Dispatch(name, args, NetCallInfo{sender, serverTime, view});
}

void RoomClient::HandleStream(int viewId, const NetArgs& args, int sender, double serverTime) {
    NetView* view = FindView(viewId);
    // Only the view's controller may feed it. The client's own streams are ignored, as its local
    // state is where they came from.
    if (!view || view->ControllerId() != sender || sender == mLocalId) return;
    if (mArrivalCheck && !mArrivalCheck->AllowStream(*this, *view, args, sender)) return;
    view->ReadStream(args, NetCallInfo{sender, serverTime, view});
}

}  // namespace kravo

// --- spectating and replays ---------------------------------------------------------------------

namespace kravo {

// Runs like JoinRoom, with the same states and the same answers. mJoiningAsSpectator lasts until
// that answer: HandleJoinedRoom turns it into mSpectator, and HandleJoinFailed clears it.
bool RoomClient::JoinRoomAsSpectator(const std::string& roomName) {
    if (mOffline || mReplay || !mTransport) return false;
    if (mState != ClientState::JoinedLobby && mState != ClientState::ConnectedToMaster) return false;
    mJoinFromLobby = mState == ClientState::JoinedLobby;
    mJoiningName = roomName;
    mJoiningAsSpectator = true;
    mState = ClientState::Joining;
    mTransport->WatchRoom(roomName);
    return true;
}

// Works only inside a room. HandleRoomList then keeps the answer in mRoomListFromRoom and raises
// no event.
bool RoomClient::RequestRoomList() {
    if (mOffline || mReplay || !mTransport || mState != ClientState::Joined) return false;
    mTransport->RequestRoomList();
    return true;
}

void RoomClient::RequestRoomListEvery(double seconds) {
    const double now = Now();
    if (now - mLastRoomListAsk < seconds) return;
    // The time moves on only when a request was made, so after a refusal the next call tries again
    // without waiting.
    if (RequestRoomList()) mLastRoomListAsk = now;
}

// Spectators are not in mPlayers and take no seat. MaxPlayers of 0 or less means no limit; with 4,
// four players give false and three give true.
bool RoomClient::RoomHasSpaceForPlayer() const {
    if (!InRoom() || mReplay || !mRoom.IsOpen) return false;
    return mRoom.MaxPlayers <= 0 || static_cast<int>(mPlayers.size()) < mRoom.MaxPlayers;
}

// Only starts the change: the name is kept and the room is left, and HandleLeftRoom then joins it
// again.
bool RoomClient::JoinAsPlayerFromSpectating() {
    if (!InRoom() || !mSpectator || mReplay || !mTransport) return false;
    mRejoinAsPlayer = mRoom.Name;
    mState = ClientState::Leaving;
    mTransport->LeaveRoom();
    return true;
}

// True means that the caller must not send. One flag serves all kinds of request, so only the
// first refusal is logged.
bool RoomClient::RefusedAsSpectator(std::string_view what) {
    if (!IsSpectator()) return false;
    if (!mSpectatorRefusalLogged) {
        mSpectatorRefusalLogged = true;
        log::Info("a spectator sends nothing: {} is not sent (further ones are not logged)", what);
    }
    return true;
}

bool RoomClient::StartReplay(const std::string& path, std::string* error) {
    auto fail = [&](std::string why) {
        log::Error("replay of {}: {}", path, why);
        if (error) *error = std::move(why);
        return false;
    };
    // Asks for no transport and no replay, because a live connection and a replay would both drive
    // the same room state.
    if (mOffline || mReplay || mTransport || (mState != ClientState::Uninitialized && mState != ClientState::PeerCreated))
        return fail("the client is connected; a replay needs an idle client");
    auto file = std::make_unique<recording::Reader>();
    std::string why;
    if (!file->Open(path, &why)) return fail(why);
    // The client's own fields are touched only after this last check, so a failed start leaves it
    // as it was.
    if (!recording::SameDataVersion(file->Head(), &why)) return fail(why);
    mAppVersion = file->Head().AppVersion;
    mRegion = file->Head().Region;
    mReplay = std::make_unique<ReplaySession>(*this, std::move(file), Now());
    // Nothing is played yet. The next Service plays the first frames, and the JoinedRoom message
    // among them enters the room.
    mState = ClientState::Joining;
    return true;
}

// Leaves the room while mReplay still exists, so ServerTime keeps giving the recorded time to the
// handlers. It raises no OnDisconnected; Disconnect adds that itself.
void RoomClient::StopReplay() {
    if (!mReplay) return;
    if (InRoom()) LeaveRoomLocal();
    mReplay.reset();
    mState = ClientState::PeerCreated;
}

ReplayControls* RoomClient::Replay() { return mReplay.get(); }

// Spectators are kept apart from mPlayers, so they take no part in player counts or the order of
// players. Ids outside the spectator range are ignored.
void RoomClient::HandleSpectator(int id, bool entered) {
    if (!InRoom() || !wire::IsSpectatorId(id)) return;
    if (entered)
        mSpectatorIds.insert(id);
    else
        mSpectatorIds.erase(id);
}

bool RoomClient::ApplyRoomMessage(wire::Msg type, wire::Reader& r, double serverTime) {
    using namespace wire;
    // Marks where the body begins, so that exactly the bytes read can be copied into the recording
    // afterwards.
    const std::uint8_t* start = r.Position();
    const bool applied = ApplyRoomMessageOnly(type, r, serverTime);
    // What a spectator would not have heard of is not recorded: the spectators, and the join,
    // which the recording writes in the spectator's name when it starts.
    if (applied && mRecording && r.Ok() && type != Msg::JoinedRoom && type != Msg::SpectatorEntered &&
        type != Msg::SpectatorLeft) {
        // Type byte first, then the body, which is how ReplaySession takes a frame apart. A
        // LeftRoom is not written, because leaving has closed the recording by the time it has
        // been applied.
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(type)};
        bytes.insert(bytes.end(), start, r.Position());
        Record(bytes);
    }
    return applied;
}

// Each body is read whole and checked with r.Ok() before its Handle method runs, so a message cut
// short changes nothing. False stands for such a message or an unknown type, and a replay stops on
// it.
bool RoomClient::ApplyRoomMessageOnly(wire::Msg type, wire::Reader& r, double serverTime) {
    using namespace wire;
    switch (type) {
        case Msg::JoinedRoom: {
            JoinedRoom m;
            m.Serialize(r);
            if (!r.Ok()) return false;
            std::vector<NetPlayer> players;
            for (auto& p : m.Players) players.push_back(NetPlayer{p.Id, p.Nickname, false});
            RoomInfo room{std::move(m.Room.Name), m.Room.PlayerCount, m.Room.MaxPlayers, (m.Room.Flags & FLAG_OPEN) != 0,
                          (m.Room.Flags & FLAG_VISIBLE) != 0, std::move(m.Room.Props)};
            HandleJoinedRoom(std::move(room), m.LocalId, m.MasterId, std::move(players), m.Created);
            return true;
        }
        case Msg::LeftRoom: HandleLeftRoom(); return true;
        case Msg::PlayerEntered: {
            PlayerEntry m;
            m.Serialize(r);
            if (!r.Ok()) return false;
            HandlePlayerEntered(NetPlayer{m.Id, m.Nickname, false});
            return true;
        }
        case Msg::PlayerLeft:
        case Msg::MasterChanged:
        case Msg::SpectatorEntered:
        case Msg::SpectatorLeft: {
            PlayerId m;
            m.Serialize(r);
            if (!r.Ok()) return false;
            if (type == Msg::PlayerLeft)
                HandlePlayerLeft(m.Id);
            else if (type == Msg::MasterChanged)
                HandleMasterChanged(m.Id);
            else
                HandleSpectator(m.Id, type == Msg::SpectatorEntered);
            return true;
        }
        case Msg::PropsChanged: {
            Props m;
            m.Serialize(r);
            if (!r.Ok()) return false;
            HandlePropsChanged(m.Values);
            return true;
        }
        case Msg::FlagsChanged: {
            Flags m;
            m.Serialize(r);
            if (!r.Ok()) return false;
            HandleRoomFlags((m.Value & FLAG_OPEN) != 0, (m.Value & FLAG_VISIBLE) != 0);
            return true;
        }
        case Msg::Spawned: {
            wire::Spawn<NetArgs> m;
            m.Serialize(r);
            if (!r.Ok()) return false;
            int id = static_cast<int>(m.ViewId);
            // The owner comes from the id: 3007 / 1000 is player 3, while an id below 1000 is a
            // room object of owner 0. The false is only a placeholder, since HandleSpawn works out
            // whose object it is.
            HandleSpawn(SpawnInfo{m.Template, id, id / 1000, Vec2(m.X, m.Y), m.Rotation, std::move(m.Values), false});
            return true;
        }
        case Msg::Destroyed: {
            ViewOnly m;
            m.Serialize(r);
            if (!r.Ok()) return false;
            HandleDestroy(static_cast<int>(m.ViewId));
            return true;
        }
        case Msg::CallFrom: {
            CallFrom<NetArgs> m;
            m.Serialize(r);
            if (!r.Ok()) return false;
            // Common names travel as a shortcut number, the others in full. The view may point
            // into m, which stays alive until HandleCall returns.
            std::string_view name = m.Shortcut == RPC_BY_NAME ? std::string_view(m.Name) : RpcName(m.Shortcut);
            if (name.empty()) {
                log::Warn("call with unknown shortcut {} from player {}", m.Shortcut, m.Sender);
                // Still counts as applied: the message was read properly, so one unknown name does
                // not end a replay.
                return true;
            }
            HandleCall(static_cast<int>(m.ViewId), name, m.Args, m.Sender, serverTime);
            return true;
        }
        case Msg::StreamFrom: {
            StreamFrom<NetArgs> m;
            m.Serialize(r);
            if (!r.Ok()) return false;
            HandleStream(static_cast<int>(m.ViewId), m.Values, m.Sender, serverTime);
            return true;
        }
        default: return false;
    }
}

}  // namespace kravo

// --- the player's own recording ------------------------------------------------------------------

namespace kravo {

// Lives only as long as the stay in the room: LeaveRoomLocal drops it.
struct RoomClient::RoomRecording {
    recording::Writer File;
};

bool RoomClient::IsInRoom(int id) const {
    // The recording appears in neither list, but counts as present while it runs, since the
    // answers to its asks are addressed to this id.
    if (mRecording && id == wire::RECORDING_SPECTATOR_ID) return true;
    return FindPlayer(id) || mSpectatorIds.count(id) > 0;
}

void RoomClient::StartRecordingRoom() {
    auto rec = std::make_unique<RoomRecording>();
    recording::Header h;
    h.DataVersion = recording::DataVersion();
    h.AppVersion = mAppVersion;
    h.Region = mRegion;
    h.Room = mRoom.Name;
    const auto unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    h.StartedUnixMs = unixMs;
    // Held at 0 or above, because casting a negative double to an unsigned type is undefined. 12.5
    // seconds become 12500.
    h.StartServerMs = static_cast<std::uint32_t>(std::max(0.0, ServerTime()) * 1000.0);
    std::error_code ec;
    // An error here is not looked at; a directory that could not be made shows when the file is
    // opened.
    std::filesystem::create_directories(RecordDirectory, ec);
    std::string error = "no free file name";
    // Tries up to 100 names and skips those that exist, so an earlier recording is not
    // overwritten. A file that cannot be opened ends the search with its own error; if all the
    // names are taken, the text set above remains.
    for (int counter = 0; counter < 100 && !rec->File.IsOpen(); ++counter) {
        const auto path = std::filesystem::path(RecordDirectory) / recording::FileName(mRoom.Name, unixMs, counter);
        if (std::filesystem::exists(path, ec)) continue;
        if (!rec->File.Open(path, h, &error)) break;
    }
    // The room goes on without a recording: mRecording stays empty, and the code that records
    // checks it.
    if (!rec->File.IsOpen()) {
        log::Error("room {} is not recorded: {}", mRoom.Name, error);
        return;
    }
    log::Info("recording room {} into {}", mRoom.Name, rec->File.Path().string());
    // Set before the first message, as Record does nothing without it.
    mRecording = std::move(rec);
    // The room as a spectator joins it: the players, nobody's seat.
    wire::JoinedRoom j;
    j.Room.Name = mRoom.Name;
    j.Room.PlayerCount = static_cast<std::uint16_t>(mPlayers.size());
    // The field has 16 bits: a limit of 70000 is written as 65535 and a negative one as 0.
    j.Room.MaxPlayers = static_cast<std::uint16_t>(std::clamp(mRoom.MaxPlayers, 0, 0xFFFF));
    j.Room.Flags = (mRoom.IsOpen ? wire::FLAG_OPEN : 0) | (mRoom.IsVisible ? wire::FLAG_VISIBLE : 0);
    j.Room.Props = mRoom.CustomProperties;
    // On playback the client takes this id as its own, so none of the recorded players is the
    // local one.
    j.LocalId = wire::RECORDING_SPECTATOR_ID;
    j.MasterId = static_cast<std::uint16_t>(mMasterId);
    for (auto& p : mPlayers) j.Players.push_back({static_cast<std::uint16_t>(p.Id), p.Nickname});
    std::vector<std::uint8_t> bytes;
    wire::Put(bytes, wire::Msg::JoinedRoom, j);
    // The first message of the file, so that playing from the start, as a seek back does, enters
    // the room before anything else.
    Record(bytes);
    // The match's state, from this client when it is the master (the others' come as its own
    // join's answers, which it records as it receives them).
    AskForRecording(1);
}

// Stamps the message with the server time in milliseconds, which decides when it falls due on
// playback.
void RoomClient::Record(const std::vector<std::uint8_t>& message) {
    if (!mRecording) return;
    const auto ms = static_cast<std::uint32_t>(std::max(0.0, ServerTime()) * 1000.0);
    mRecording->File.Write(ms, 0, message.data(), message.size());
}

// Builds the call as a spectator would receive it, with this client as the sender. A name without
// a shortcut is written in full. The arguments are copied, because SendCall may still have to send
// them.
void RoomClient::RecordCall(int viewId, std::string_view name, const NetArgs& args) {
    wire::CallFrom<NetArgs> m;
    m.Sender = static_cast<std::uint16_t>(mLocalId);
    m.ViewId = static_cast<std::uint32_t>(viewId);
    m.Shortcut = RpcShortcut(name);
    if (m.Shortcut == RPC_BY_NAME) m.Name = std::string(name);
    m.Args = args;
    std::vector<std::uint8_t> bytes;
    wire::Put(bytes, wire::Msg::CallFrom, m);
    Record(bytes);
}

void RoomClient::AskForRecording(int viewId) {
    // At the next receive step: the object (and the match) is set up by then.
    mDeferred.push_back([this, viewId] {
        // Checked when the step comes, as the room may have been left or the view destroyed since
        // the ask was made.
        if (!mRecording || !InRoom()) return;
        const NetView* view = FindView(viewId);
        if (!view || !view->HasHandler("AskForSync")) return;
        // Acts as if a spectator with the recording's id had asked this view for its state. An
        // answer addressed to that id is caught in SendCall and written to the file.
        HandleCall(viewId, "AskForSync", {NetValue(static_cast<std::int16_t>(wire::RECORDING_SPECTATOR_ID))},
                   wire::RECORDING_SPECTATOR_ID, ServerTime());
    });
}

}  // namespace kravo
