/*
 * Brings the client into a room and starts matches there, online, offline, in a sandbox or as a
 * spectator. Most of it runs on events: connecting leads to the lobby, the room list to FindRoom,
 * and a joined room to OnJoinedRoom, which starts play when mPlayOnJoin asks for it. Ways of
 * playing that need another room therefore just set flags, leave or disconnect, and let that chain
 * finish the work. RoomName and mWatchName hold the room wanted next, so whether they are cleared
 * or kept before leaving decides where the client ends up. The region travels through the profile,
 * or mStoredRegion without one, and is read again at each Connect.
 */
#include "online/matchmaking.h"


#include <algorithm>
#include <array>
#include <charconv>

#include "army/player.h"
#include "backend/back_end.h"
#include "engagement/analytics_manager.h"
#include "match/game.h"
#include "online/teams.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"
#include "profile/player_data.h"

namespace kravo {

namespace {
// Service region identifiers by code; 4 ("none") is never offered.
constexpr std::array<const char*, 12> REGION_NAMES = {"eu",  "us", "asia", "jp", "none", "au",
                                                      "usw", "sa", "cae",  "kr", "in",   "ru"};
constexpr const char* INVITE_SUBJECT = "Join me on Kravo.io";
constexpr const char* SOCIAL_INVITE_MESSAGE = "come play with or against me on the battleground";
constexpr const char* SOCIAL_INVITE_TITLE = "Invite friends to Vuruvov";

// Accepts a text that is a number from end to end: "12" passes, while "", "12a", "+5" and a value
// too large for int fail. On failure the content of out must not be used, since "12a" has already
// written 12 there.
bool ParseInt(const std::string& text, int& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && !text.empty();
}
}  // namespace

// ---- regions and room choice ----------------------------------------------------------------

std::string Matchmaking::RegionName(int code) {
    // A code outside the table becomes its decimal text, which RegionCode turns back into the same
    // number.
    if (code >= 0 && code < static_cast<int>(REGION_NAMES.size())) return REGION_NAMES[code];
    return std::to_string(code);
}

int Matchmaking::RegionCode(const std::string& name) {
    for (std::size_t i = 0; i < REGION_NAMES.size(); ++i)
        if (name == REGION_NAMES[i]) return static_cast<int>(i);
    // Not a known name: a plain number is taken as the code itself, anything else, the empty text
    // included, gives -1.
    int n = 0;
    return ParseInt(name, n) ? n : -1;
}

std::vector<RoomInfo> Matchmaking::Candidates(const std::vector<RoomInfo>& rooms, int maxRandomJoinPlayers) {
    std::vector<RoomInfo> out;
    for (const RoomInfo& r : rooms) {
        // Rooms without players are skipped, and the player limit is exclusive: with 30, a room of
        // 29 qualifies and one of 30 does not. A limit of 0 rules out every room, which
        // PlaySandbox uses to get a room of its own.
        if (!r.IsOpen || !r.IsVisible || r.PlayerCount < 1 || r.PlayerCount >= maxRandomJoinPlayers) continue;
        // A MaxPlayers of 0 counts as no limit of the room's own.
        if (r.MaxPlayers > 0 && r.PlayerCount >= r.MaxPlayers) continue;
        if (PropOr(r.CustomProperties, "sandbox", false)) continue;
        out.push_back(r);
    }
    // Fullest rooms first, because PickIndex draws from the front. The stable sort keeps rooms of
    // equal size in the order of the service's list.
    std::stable_sort(out.begin(), out.end(),
                     [](const RoomInfo& a, const RoomInfo& b) { return a.PlayerCount > b.PlayerCount; });
    return out;
}

int Matchmaking::PickIndex(int n, std::mt19937& rng) {
    if (n <= 0) return -1;
    // With fewer than 5 rooms any may be drawn; from 5 on, just the first quarter. So 4 rooms give
    // an index of 0..3, 5 rooms give 5 / 4 = 1 and thus index 0, and 8 rooms give 0 or 1.
    const int range = n < 5 ? n : n / 4;
    return std::uniform_int_distribution<int>(0, range - 1)(rng);
}

std::string Matchmaking::MakeRoomName(int regionCode, std::mt19937& rng) {
    std::uniform_int_distribution<int> part(0, 999);
    std::string name = std::to_string(regionCode + 1);
    for (int i = 0; i < 3; ++i) name += "." + std::to_string(part(rng));
    return name;
}

// ---- creation -------------------------------------------------------------------------------

Matchmaking::Matchmaking() {
    // Must come first: the caps, the version and the menu text below are taken from the loaded
    // settings.
    LoadSettings();
    mMaxPlayers = MaxPlayers;
    mMaxRandomJoinPlayers = MaxRandomJoinPlayers;
    GameVersion += "m";
    if (TestVersion) GameVersion = "test";
    auto* ctx = ClientContext::Current();
    // The first matchmaker of a context wins. A second one returns before it registers or
    // subscribes to anything, and mDuplicate keeps its later calls and its destructor from
    // touching the first one's registration.
    if (ctx && ctx->Find<Matchmaking>()) {
        mDuplicate = true;  // destroyed at its first frame
        return;
    }
    if (ctx) ctx->Register<Matchmaking>(this);
    // Five characters, so "1.2.3" from the settings, by now "1.2.3m", is shown as "1.2.3".
    Menu.GameVersionText.Value = TestVersion ? std::string("test") : GameVersion.substr(0, 5);
    Menu.RegionList.Interactable = false;
    Menu.RegionList.OnValueChanged.Subscribe([this](int) { ChangeRegion(); });
    Menu.PlayButton.OnClick.Subscribe([this]() { Play(); });
    Menu.SandboxButton.OnClick.Subscribe([this]() { PlaySandbox(); });
    Menu.OfflineButton.OnClick.Subscribe([this]() { PlayOffline(); });
    Menu.ShowRoomNameButton.OnClick.Subscribe([this]() { ShowRoomName(); });
    Menu.JoinRoomButton.OnClick.Subscribe([this]() { OnClickedJoinRoom(); });
    Menu.InviteButton.OnClick.Subscribe([this]() { OnClickInvite(); });
    if (ctx)
        if (auto* room = ctx->Find<RoomClient>()) {
            room->SendRate = 10;
            room->SerializationRate = 10;
        }
}

Matchmaking::~Matchmaking() {
    Detach();
    if (auto* c = ClientContext::Current(); c && !mDuplicate) c->Unregister<Matchmaking>(this);
}

Matchmaking* Matchmaking::Get() {
    return GetManager<Matchmaking>();
}

void Matchmaking::LoadSettings() {
    try {
        const auto json = data::LoadJson("online/matchmaking.json");
        data::Reader r(json, "online/matchmaking.json");
        GameVersion = r.Get<std::string>("GameVersion");
        TestVersion = r.Get<bool>("TestVersion", false);
        MaxPlayers = r.Get<int>("MaxPlayers");
        MaxRandomJoinPlayers = r.Get<int>("MaxRandomJoinPlayers");
        InviteHost = r.Get<std::string>("InviteHost");
        if (MaxPlayers < 1) r.Fail("MaxPlayers", "must be at least 1");
        // 0 is allowed: no room then passes Candidates, and each search ends in a new room.
        if (MaxRandomJoinPlayers < 0) r.Fail("MaxRandomJoinPlayers", "must not be negative");
        Menu.SetRegionLabels(r.Get<std::vector<std::string>>("RegionLabels", {}));
    } catch (const std::exception& e) {
        log::Error("matchmaking settings not loaded, defaults used: {}", e.what());
    }
}

void Matchmaking::Start() {
    if (mDuplicate) {
        if (auto* scene = GetScene()) scene->Destroy(this);
        return;
    }
    // Subscribed here: the backend exists from its own creation on.
    if (auto* backend = BackEnd::Get()) {
        mBackend = backend;
        mBackendTokens[0] =
            backend->StoreItemReceived.Subscribe([this]() { Menu.ShopButton.Interactable = true; });
        mBackendTokens[1] = backend->LoginDone.Subscribe([this]() {
            if (auto* b = BackEnd::Get()) Menu.GamerId.Value = b->GamerId;
        });
    }
}

void Matchmaking::OnDestroy() {
    Detach();
    // The stored pointer is compared before it is used, since the backend may have gone or been
    // replaced in the meantime.
    if (mBackend && BackEnd::Get() == mBackend) {
        mBackend->StoreItemReceived.Unsubscribe(mBackendTokens[0]);
        mBackend->LoginDone.Unsubscribe(mBackendTokens[1]);
    }
    mBackend = nullptr;
}

// Subscribes to the room client at first use and returns it; calling it again with the same client
// changes nothing. The result is null for a duplicate or when no room client is registered, so
// callers have to test it.
RoomClient* Matchmaking::Attach() {
    if (mDuplicate) return nullptr;
    RoomClient* client = RoomClient::Get();
    if (!client) {
        log::Error("matchmaking: no room client in this client");
        return nullptr;
    }
    if (client == mAttached) return client;
    Detach();
    mAttached = client;
    client->SendRate = 10;
    client->SerializationRate = 10;
    client->AutoJoinLobby = true;
    // Each subscription leaves a matching undo step in mUnsubscribe. The step holds a reference to
    // the client's event, so it may run just while that client exists, which Detach checks.
    auto sub = [this](auto& event, auto handler) {
        const SubscriptionToken t = event.Subscribe(std::move(handler));
        mUnsubscribe.push_back([&event, t]() { event.Unsubscribe(t); });
    };
    sub(client->OnConnectedToMaster, [this]() { OnConnectedToMaster(); });
    sub(client->OnJoinedLobby, [this]() { OnJoinedLobby(); });
    sub(client->OnRoomListUpdate, [this](const std::vector<RoomInfo>&) { FindRoom(); });
    sub(client->OnJoinedRoom, [this]() { OnJoinedRoom(); });
    sub(client->OnLeftRoom, [this]() { OnLeftRoom(); });
    // Failed joins and failed creations share one handler, as both end in a new search.
    sub(client->OnJoinRoomFailed, [this](JoinError e, const std::string& m) { OnJoinFailed(e, m); });
    sub(client->OnCreateRoomFailed, [this](JoinError e, const std::string& m) { OnJoinFailed(e, m); });
    sub(client->OnConnectionFail, [this](DisconnectCause c) { OnConnectionFail(c); });
    sub(client->OnFailedToConnect, [this](DisconnectCause c) { OnFailedToConnect(c); });
    sub(client->OnDisconnected, [this](DisconnectCause c) { OnDisconnected(c); });
    sub(client->OnPlayerEntered, [this](const NetPlayer& p) { OnPlayerEntered(p); });
    sub(client->OnPlayerLeft, [this](const NetPlayer& p) { OnPlayerLeft(p); });
    return client;
}

void Matchmaking::Detach() {
    RoomClient* client = mAttached;
    // Cleared at once, so a second Detach, as from OnDestroy and then the destructor, finds
    // nothing left to do.
    mAttached = nullptr;
    // Only while the room client is still the registered one (it may be gone at shutdown).
    if (client && RoomClient::Get() == client)
        for (auto& unsubscribe : mUnsubscribe) unsubscribe();
    mUnsubscribe.clear();
}

bool Matchmaking::HasRoomClient() const {
    return mAttached && RoomClient::Get() == mAttached;
}

std::string Matchmaking::ProfileRegion() const {
    auto* pd = PlayerData::Get();
    // With a profile its region counts alone, and an empty result means that none has been chosen
    // yet. mStoredRegion answers just where there is no profile.
    if (!pd) return mStoredRegion;
    return pd->MyCookieData.Region ? *pd->MyCookieData.Region : std::string();
}

void Matchmaking::StoreRegion(const std::string& region) {
    // Without a profile (bots, tests) the matchmaker remembers it for the reconnection.
    mStoredRegion = region;
    // Every lobby join reports the region: write the profile only when it changes.
    if (auto* pd = PlayerData::Get(); pd && pd->MyCookieData.Region != region) pd->UpdateRegion(region);
}

// An unknown region falls back to "none", code 4, so that MakeRoomName still gets a valid code;
// such a room's name starts with 5.
int Matchmaking::ConnectedRegionCode() const {
    const int code = mAttached ? RegionCode(mAttached->Region()) : -1;
    return code < 0 ? RegionCode("none") : code;
}

// ---- connection -----------------------------------------------------------------------------

void Matchmaking::ConnectToMaster(const std::string& region) {
    RoomClient* client = Attach();
    if (!client) return;
    // A client that is connected or on its way is left alone. To change the region, callers have
    // to disconnect first.
    if (client->IsConnected() || client->State() == ClientState::ConnectingToMaster) return;
    log::Info("ConnectToMaster {} {}", region, GameVersion);
    std::string target = region;
    if (!region.empty()) {
        const int code = RegionCode(region);
        // Set without notifying: the event would run ChangeRegion, which disconnects.
        if (code >= 0) Menu.RegionList.SetWithoutNotify(GetRegionIndex(code));
    }
    // A port other than 0 selects a directly addressed server, with the local machine as the host
    // and "eu" as the region when these are empty. Otherwise the region decides, and an empty one
    // is passed on as it is.
    if (ServerPort != 0)
        client->ConnectToAddress(ServerHost.empty() ? "127.0.0.1" : ServerHost, ServerPort,
                                 region.empty() ? std::string("eu") : region, GameVersion);
    else
        client->ConnectToRegion(region, GameVersion);
}

void Matchmaking::Connect() {
    // The timer that led here has fired, so its handle is dropped and OnDisconnected will not try
    // to cancel it.
    mReconnect = 0;
    ConnectToMaster(ProfileRegion());
}

void Matchmaking::Disconnect() {
    // The room is forgotten unless play or a return to it is pending; the next connection then
    // searches the list instead of asking for the old name.
    if (!mPlayOnJoin && !mKeepRoomName) RoomName.clear();
    RoomClient* client = HasRoomClient() ? mAttached : nullptr;
    if (client && (client->IsConnected() || client->State() == ClientState::ConnectingToMaster))
        client->Disconnect();
}

void Matchmaking::LeaveRoom() {
    // Both names go before the room is left, since FindRoom would otherwise lead straight back to
    // it. Callers that want a certain room must not come through here; JoinRoom uses the client's
    // own LeaveRoom for that reason.
    RoomName.clear();
    mWatchName.clear();
    RoomClient* client = RoomClient::Get();
    if (HasRoomClient()) {
        // The room's end (Game.Clear, teams) follows on the left-room event.
        if (client->InRoom()) client->LeaveRoom();
    } else {
        if (client && client->InRoom()) client->LeaveRoom();
        if (auto* game = Game::Get()) game->Clear();
    }
    Left.Raise();
}

void Matchmaking::Update() {
    if (mDuplicate || !HasRoomClient()) return;
    mRoomObjects->Update(CurrentTime().RealTime());
    // A lost connection destroys the lord before its events arrive: remember last frame's.
    if (auto* game = Game::Get()) mLordAtLeave = game->MyPlayer != nullptr;
    const ClientState state = mAttached->State();
    // The rest runs on a change of state alone. The region chooser is open in the Joined and
    // PeerCreated states and locked in the others, so it cannot be used halfway through a
    // connection or a change of rooms.
    if (state == mClientState) return;
    mClientState = state;
    Menu.ConnectionState.Value = ClientStateName(state);
    if (state == ClientState::Joined) {
        Menu.RegionList.Interactable = true;
    } else if (state == ClientState::PeerCreated) {
        Menu.RegionList.Interactable = true;
        Disconnect();
    } else {
        Menu.RegionList.Interactable = false;
    }
}

// In offline mode the room is created from here, and CreateRoom then starts the match as well.
void Matchmaking::OnConnectedToMaster() {
    // Online, the automatic lobby join leads to the room list.
    if (mAttached->OfflineMode()) CreateRoom();
}

void Matchmaking::OnJoinedLobby() {
    const std::string region = mAttached->Region();
    const int code = RegionCode(region);
    if (code >= 0) Menu.RegionList.SetWithoutNotify(GetRegionIndex(code));
    // Stores the region really reached, so a choice made by the service on a first connection is
    // used again next time.
    if (!region.empty()) StoreRegion(region);
}

bool Matchmaking::StartReplay(const std::string& path, std::string* error) {
    RoomClient* client = Attach();
    if (!client) {
        if (error) *error = "no room client";
        return false;
    }
    // The room the matchmaker sat in is left for the replay (Connect() comes back to the service).
    if (client->IsConnected() || client->State() == ClientState::ConnectingToMaster) {
        // Cleared before the disconnection, because OnDisconnected marks a remembered room for a
        // return after a lost link.
        mWatchName.clear();
        RoomName.clear();
        client->Disconnect();
    }
    return client->StartReplay(path, error);
}

void Matchmaking::WatchRoom(const std::string& roomName) {
    RoomClient* client = Attach();
    if (!client || roomName.empty()) return;
    // Set before any step below, since FindRoom acts on it. In states that match no branch, such
    // as while connecting, nothing more is needed: the next room list calls FindRoom.
    mWatchName = roomName;
    RoomName.clear();
    if (client->InRoom()) {
        client->LeaveRoom();  // the lobby's list, then FindRoom, joins it as a spectator
    } else if (client->InLobby()) {
        FindRoom();
    } else if (!client->IsConnected() && client->State() != ClientState::ConnectingToMaster) {
        Connect();
    }
}

// Picks the next room in a fixed order: one to watch, one wanted by name, a random candidate, and
// last a new one. It runs at each room list update and after a failed join. Watching comes before
// the FindsRooms test, so it also works with the search switched off.
void Matchmaking::FindRoom() {
    if (!HasRoomClient()) return;
    RoomClient* client = mAttached;
    if (!mWatchName.empty()) {
        if (!client->JoinRoomAsSpectator(mWatchName))
            log::Warn("watching {} could not be asked in state {}", mWatchName, ClientStateName(client->State()));
        return;
    }
    if (!FindsRooms) return;
    if (!RoomName.empty()) {
        // Tells OnJoinedRoom that this room was asked for by name; Play uses that to come back to
        // it after the tutorial.
        mJoiningByName = true;
        client->JoinRoom(RoomName);
        return;
    }
    const std::vector<RoomInfo> candidates = Candidates(client->RoomList(), mMaxRandomJoinPlayers);
    if (candidates.empty()) {
        CreateRoom();
        return;
    }
    const int i = PickIndex(static_cast<int>(candidates.size()), mRng);
    client->JoinRoom(candidates[static_cast<std::size_t>(i)].Name);
}

void Matchmaking::CreateRoom() {
    if (!HasRoomClient()) return;
    RoomClient* client = mAttached;
    log::Info("CreateRoom");
    RoomName = MakeRoomName(ConnectedRegionCode(), mRng);
    RoomOptions options;
    options.CustomProperties["sandbox"] = IsSandbox;
    // Published to the lobby as well, because Candidates reads "sandbox" from the room list to
    // leave such rooms out.
    options.LobbyProperties = {"sandbox"};
    options.MaxPlayers = mMaxPlayers;
    if (!client->CreateRoom(RoomName, options)) {
        log::Warn("CreateRoom {} could not be sent in state {}", RoomName, ClientStateName(client->State()));
        return;
    }
    // Offline, the local room is joined (and Game.Init has run) before CreateRoom returns.
    if (client->OfflineMode()) StartMatch("Offline");
}

void Matchmaking::StartMatch(const std::string& mode) {
    // A spectator has no lord: he joins the room as a player first (RoomClient::JoinAsPlayerFromSpectating).
    if (auto* client = RoomClient::Get(); client && client->IsSpectator()) {
        log::Info("start match: not as a spectator");
        return;
    }
    log::Info("start match: {}", mode);
    // The mode is a label for listeners and analytics; StartGame gets nothing of it.
    MatchStarted.Raise(mode);
    if (auto* analytics = AnalyticsManager::Get()) analytics->LogStartMatch(mode);
    if (auto* game = Game::Get()) game->StartGame();
}

void Matchmaking::OnJoinedRoom() {
    mKeepRoomName = false;
    const RoomInfo* room = mAttached->CurrentRoom();
    // Without a room there is nothing to take over. The flags below stay as they are, while the
    // wish to keep the name has been dropped already.
    if (!room) return;
    // The local room of offline play and the tutorial is nobody's invite.
    mJoinedByName = mJoiningByName && !mAttached->OfflineMode();
    mJoiningByName = false;
    // The room's own property replaces what the client had wished for, so the choice between Play
    // and PlaySandbox below fits the room really joined.
    IsSandbox = PropOr(room->CustomProperties, "sandbox", false);
    log::Info("OnJoinedRoom {} ({}/{} players, sandbox {}{})", room->Name, room->PlayerCount, room->MaxPlayers,
              IsSandbox, mAttached->IsSpectator() ? ", watching" : "");
    // A spectator's room is the one he watches (a lost link watches it again), not one to play in.
    if (mAttached->IsSpectator()) {
        mWatchName = room->Name;
        RoomName.clear();
        if (auto* game = Game::Get()) game->Init();
        return;
    }
    mWatchName.clear();
    RoomName = room->Name;
    Menu.RoomNameField.Value = RoomName;
    // The match has to be set up before Play or PlaySandbox below can start it.
    if (auto* game = Game::Get()) game->Init();
    if (mPlayOnJoin) {
        // Used up before the call, so that a later join does not start play again unasked.
        mPlayOnJoin = false;
        if (IsSandbox)
            PlaySandbox();
        else
            Play();
    }
}

void Matchmaking::OnLeftRoom() {
    // Puts the label back and makes the room's name transparent again, undoing ShowRoomName for
    // the next room.
    Menu.CreateParty.Colour = Color::White();
    Menu.CreateParty.Visible = true;
    Menu.RoomNameColour = Color{0, 0, 0, 0};
    log::Warn("OnLeftRoom");
    if (auto* game = Game::Get()) {
        game->Clear();
        game->PlayersFocus.clear();
    }
    if (auto* teams = Teams::Get()) teams->Reset();
}

void Matchmaking::OnJoinFailed(JoinError error, const std::string& message) {
    if (!mWatchName.empty()) {
        log::Warn("watching room {} failed: {} {}", mWatchName, JoinErrorName(error), message);
        mWatchName.clear();
    }
    log::Warn("joining or creating room {} failed: {} {}", RoomName, JoinErrorName(error), message);
    mKeepRoomName = false;
    mJoiningByName = false;
    // The name has to go before the new search, or FindRoom would ask for the same room again and
    // could fail without end. mPlayOnJoin is kept, so a player who wanted to play starts in
    // whatever room is found instead.
    RoomName.clear();
    FindRoom();
}

// Reports the cause to the game, listeners and analytics; the way back is arranged in
// OnDisconnected.
void Matchmaking::OnConnectionFail(DisconnectCause cause) {
    log::Error("OnConnectionFail {}", DisconnectCauseName(cause));
    if (auto* game = Game::Get()) game->DisconnectCause.Value = DisconnectCauseName(cause);
    DisconnectLogged.Raise(DisconnectCauseName(cause));
    if (auto* analytics = AnalyticsManager::Get()) analytics->LogDisconnect(DisconnectCauseName(cause));
}

void Matchmaking::OnFailedToConnect(DisconnectCause cause) {
    log::Error("Cause: {}", DisconnectCauseName(cause));
}

void Matchmaking::OnDisconnected(DisconnectCause cause) {
    log::Warn("disconnected from the room service: {}", DisconnectCauseName(cause));
    // Second half of GoOffline: the disconnection it asked for has arrived. Going offline leads to
    // OnConnectedToMaster and a local room, and the return keeps the reconnection below from being
    // scheduled.
    if (IsTutorial || IsOffline) {
        mAttached->SetOfflineMode(true);
        return;
    }
    if (auto* game = Game::Get()) {
        // The panel appears just for a player who had a lord, now or in the last frame; somebody
        // sitting in the menu reconnects without it.
        if (game->MyPlayer || mLordAtLeave) game->PanelDisconnected.Show();
        if (game->MyPlayer) game->MyPlayer->QuitGame();
    }
    mLordAtLeave = false;
    // A lost link comes back to the room it was in, when that room still exists (a join that
    // fails falls back to the room list).
    const bool lost = cause == DisconnectCause::ClientTimeout || cause == DisconnectCause::DisconnectByServer;
    // Protects RoomName from Disconnect, which Update also calls in the PeerCreated state, until a
    // join succeeds or fails.
    if (lost && !RoomName.empty()) mKeepRoomName = true;
    // A pending reconnection is replaced, so several disconnections in a row lead to one attempt.
    if (mReconnect) Ctx().GetScheduler().Cancel(mReconnect);
    mReconnect = Invoke(
        [this]() {
            ++mReconnects;
            Connect();
        },
        RECONNECT_DELAY);
}

// ---- ways of playing ------------------------------------------------------------------------

void Matchmaking::Play() {
    auto* pd = PlayerData::Get();
    if (pd && !pd->MyCookieData.TutorialDone) {
        // The tutorial first; a join by name stays wanted (the tutorial's local room takes a
        // name of its own meanwhile).
        if (mJoinedByName && !RoomName.empty()) mJoinAfterTutorial = RoomName;
        PlayTutorial();
        return;
    }
    IsTutorial = false;
    // Restores the configured caps, which PlaySandbox may have set to 10 and 0.
    mMaxPlayers = MaxPlayers;
    mMaxRandomJoinPlayers = MaxRandomJoinPlayers;
    // The current room is a sandbox, so another is needed: the room is left, the next room list
    // finds or creates a normal one, and OnJoinedRoom calls Play again, which then gets past this
    // branch.
    if (IsSandbox) {
        IsSandbox = false;
        mPlayOnJoin = true;
        LeaveRoom();
        return;
    }
    if (!Ctx().GetDevice().IsReachable()) {
        Menu.NoConnectionPanel.Show();
        return;
    }
    RoomClient* client = RoomClient::Get();
    if (client && client->InRoom()) {
        // Locked against a second press while the match starts; ShowMainMenu opens both the button
        // and the canvas again.
        Menu.PlayButton.Interactable = false;
        if (pd) pd->BlockCanvas.Show();
        IsSandbox = false;
        StartMatch("normal");
    } else {
        Menu.FailedToJoinPopup.Panel.Show();
    }
}

void Matchmaking::PlaySandbox() {
    // With 0 no existing room qualifies, so the search after leaving creates a new one, for up to
    // 10 players.
    mMaxRandomJoinPlayers = 0;
    mMaxPlayers = 10;
    // Second pass, or a player already sitting in a sandbox: the match can start here. The first
    // pass from a normal room sets the flags below and leaves, and OnJoinedRoom comes back once
    // the new room is joined.
    if (IsSandbox) {
        RoomClient* client = RoomClient::Get();
        if (!client || !client->InRoom()) return;
        Menu.PlayButton.Interactable = false;
        if (auto* pd = PlayerData::Get()) pd->BlockCanvas.Show();
        StartMatch("sandbox");
        return;
    }
    IsSandbox = true;
    mPlayOnJoin = true;
    LeaveRoom();
}

void Matchmaking::PlayOffline() {
    // Set before GoOffline, since OnDisconnected reads it to choose between offline mode and a
    // reconnection. PlayTutorial keeps the same order.
    IsOffline = true;
    GoOffline();
}

void Matchmaking::PlayTutorial() {
    IsTutorial = true;
    GoOffline();
}

void Matchmaking::GoOffline() {
    RoomClient* client = Attach();
    if (!client) return;
    // An idle client has no disconnection to wait for: switch at once. Otherwise the offline
    // match starts from the disconnection.
    if (!client->IsConnected() && client->State() != ClientState::ConnectingToMaster)
        client->SetOfflineMode(true);
    else
        client->Disconnect();
}

void Matchmaking::JoinRoom(const std::string& roomName) {
    log::Warn("join room {}", roomName);
    RoomName = roomName;
    const std::string first = roomName.substr(0, roomName.find('.'));
    int number = 0;
    if (!ParseInt(first, number)) return;  // remembered; tried at the next room list
    const std::string region = RegionName(number - 1);
    RoomClient* client = Attach();
    if (!client) return;
    if (region != ProfileRegion()) {
        // Stored before the disconnection, because the reconnection started by OnDisconnected
        // takes its region from there.
        StoreRegion(region);
        mKeepRoomName = true;
        if (client->IsConnected() || client->State() == ClientState::ConnectingToMaster)
            client->Disconnect();
        else
            ConnectToMaster(region);
        return;
    }
    // Same region: leaving leads back to the lobby, where FindRoom picks up RoomName. In other
    // states the name waits for the next room list.
    if (client->InRoom())
        client->LeaveRoom();
    else if (client->InLobby())
        FindRoom();
}

void Matchmaking::OnClickedJoinRoom() {
    const std::string name = Menu.JoinRoomField.Value;
    // Joining from the menu means playing there too, so OnJoinedRoom goes on to Play or
    // PlaySandbox.
    mPlayOnJoin = true;
    Menu.JoinRoomField.Set("");
    JoinRoom(name);
}

void Matchmaking::ChangeRegion() {
    // The list's index is not the region code, as "none" has no entry: code 5 sits at index 4.
    // Storing comes before Disconnect, whose event schedules the reconnection that reads the new
    // region.
    StoreRegion(RegionName(GetRegion(Menu.RegionList.Value)));
    Disconnect();
}

// ---- menu -----------------------------------------------------------------------------------

void Matchmaking::HideMainMenu() {
    Menu.HomeCanvas.Hide();
    Menu.GemsCanvas.Hide();
}

void Matchmaking::ShowMainMenu() {
    Menu.HomeCanvas.Show();
    Menu.GemsCanvas.Show();
    Menu.PlayButton.Interactable = true;
    if (auto* pd = PlayerData::Get()) pd->BlockCanvas.Hide();
    if ((IsTutorial || IsOffline) && HasRoomClient()) {
        if (IsTutorial && !mJoinAfterTutorial.empty()) {
            // Back to the friend's room; straight into play there once the tutorial is done (a
            // tutorial left early sends the next Play to it again).
            RoomName = mJoinAfterTutorial;
            // Keeps the name through the change back to online, where Disconnect would otherwise
            // clear it.
            mKeepRoomName = true;
            auto* pd = PlayerData::Get();
            mPlayOnJoin = pd && pd->MyCookieData.TutorialDone;
            // Forgotten just when the tutorial is done. Otherwise it stays for the next time the
            // tutorial ends.
            if (mPlayOnJoin) mJoinAfterTutorial.clear();
        }
        // Both flags are cleared before the switch: with either still set, a disconnection
        // reported on the way would send the client offline again.
        IsTutorial = false;
        IsOffline = false;
        mAttached->SetOfflineMode(false);
        ConnectToMaster(ProfileRegion());
    }
}

void Matchmaking::ShowRoomName() {
    Menu.CreateParty.Colour = Color{0, 0, 0, 0};
    Menu.RoomNameColour = Color::White();
}

void Matchmaking::OnClickInvite() {
    InviteLogged.Raise("Invite");
    if (auto* analytics = AnalyticsManager::Get()) analytics->LogInvite("Invite");
    // The room name carries its region as the first number, so JoinRoom on the other side can
    // change region before joining.
    const std::string link = InviteHost + "link.html?room=" + RoomName;
    log::Info("invite link {}", link);
    Menu.InviteLink.Value = link;
    ShareRequested.Raise(INVITE_SUBJECT, link, "text/plain");
}

void Matchmaking::SocialInvite() {
    SocialInviteRequested.Raise(SOCIAL_INVITE_MESSAGE, SOCIAL_INVITE_TITLE);
}

void Matchmaking::UpdateNickname() {
    if (auto* pd = PlayerData::Get()) pd->UpdateNickname();
}

// ---- players --------------------------------------------------------------------------------

void Matchmaking::OnPlayerEntered(const NetPlayer& p) {
    log::Info("Player connected {}", p.Id);
    if (auto* game = Game::Get()) game->UpdatePlayerFocus(static_cast<std::int16_t>(p.Id), true);
}

void Matchmaking::OnPlayerLeft(const NetPlayer& p) {
    log::Info("Player disconnected {}", p.Id);
    // The player leaves his team as well as the focus table; OnLeftRoom does the same for
    // everybody at once when the local client leaves.
    if (auto* teams = Teams::Get()) teams->LeaveTeam(p.Id);
    if (auto* game = Game::Get()) game->PlayersFocus.erase(p.Id);
}

}  // namespace kravo
