#pragma once
// The matchmaker: the client's connection to the room service and the way it is playing (online,
// sandbox, offline, tutorial). It connects to a region, lets the service put it in the lobby, joins
// the fullest suitable room or creates one (the client sits in a room even behind the home menu),
// joins rooms by name (invites), switches between the four ways of playing and reconnects after a
// loss. It is the only receiver of the room service's connection and room events once it is in
// charge of the connection: from the first ConnectToMaster, PlayOffline or PlayTutorial on. Before
// that (tools and screens that run their own offline room) it only carries the flags.
//
// Tuning: data/online/matchmaking.json.
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "online/home_menu.h"
#include "online/room_objects.h"
#include "platform/event.h"
#include "platform/net/room_client.h"
#include "platform/object.h"

namespace kravo {

class BackEnd;

class Matchmaking : public Object {
public:
    // Reads data/online/matchmaking.json (a broken file is logged and the defaults stay), sets the
    // service rates, suffixes the version and registers as the instance; a second instance
    // destroys itself.
    Matchmaking();
    ~Matchmaking() override;
    static Matchmaking* Get();

    // ---- settings ----
    bool TestVersion = false;
    std::string GameVersion = "1.000";
    int MaxRandomJoinPlayers = 16;
    int MaxPlayers = 20;
    // Host of the invite page; the link is InviteHost + "link.html?room=" + room name.
    std::string InviteHost = "https://kravo.io/";
    // When set, every region connects to this address (the region still names the lobby); used by
    // tests and bots against a local kravo-rooms. Port 0: the region table decides.
    std::string ServerHost;
    std::uint16_t ServerPort = 0;

    // ---- state ----
    // Private sandbox room: rich lords, no cards.
    bool IsSandbox = false;
    // Local room against AI lords.
    bool IsOffline = false;
    // The guided first match.
    bool IsTutorial = false;
    // The room the client is in, or the one it is to join next; empty: no particular room.
    std::string RoomName;
    HomeMenu Menu;

    // ---- regions ----
    static constexpr int REGION_ENTRIES = 11;
    // Service region name of a code ("eu" for 0); a code outside the table gives its decimal text.
    static std::string RegionName(int code);
    // Code of a region name; a decimal text gives its number; -1 when neither.
    static int RegionCode(const std::string& name);
    // Drop-down index to region code and back (code 4, "none", is never offered).
    static int GetRegion(int selection) { return selection > 3 ? selection + 1 : selection; }
    static int GetRegionIndex(int code) { return code > 4 ? code - 1 : code; }

    // ---- room choice (pure, for the lobby list) ----
    // Open, visible rooms with 1 .. maxRandomJoinPlayers - 1 players, below their capacity and not
    // sandbox, fullest first.
    static std::vector<RoomInfo> Candidates(const std::vector<RoomInfo>& rooms, int maxRandomJoinPlayers);
    // Index into the fullest-first candidates: any of n below 5, else one of the fullest quarter.
    static int PickIndex(int n, std::mt19937& rng);
    // "R.a.b.c": region code + 1 and three draws of 0 .. 999.
    static std::string MakeRoomName(int regionCode, std::mt19937& rng);
    void SeedRandom(unsigned seed) { mRng.seed(seed); }

    // ---- operations ----
    void ConnectToMaster(const std::string& region);
    // ConnectToMaster with the profile's region (the delayed reconnect).
    void Connect();
    void Disconnect();
    void LeaveRoom();
    void ChangeRegion();
    void JoinRoom(const std::string& roomName);
    // Watches a room as a spectator (from the room list, or the killer's room after a death):
    // leaves the room the client sits in, and joins that one as a spectator from the lobby. A
    // lost connection comes back to watching it; a room that is gone ends the watch (the client
    // then finds a room as usual).
    void WatchRoom(const std::string& roomName);
    const std::string& Watching() const { return mWatchName; }
    // Plays a recording as its spectator saw it (RoomClient::StartReplay; a connected client is
    // disconnected first); the match then runs as a spectator's. False with the reason in *error.
    bool StartReplay(const std::string& path, std::string* error);
    // In the lobby the matchmaker finds (or makes) a room to sit in; off, it only ever joins a
    // room to watch (a headless spectator).
    bool FindsRooms = true;
    void OnClickedJoinRoom();
    void Play();
    void PlaySandbox();
    void PlayOffline();
    void PlayTutorial();
    void HideMainMenu();
    void ShowMainMenu();
    void ShowRoomName();
    void OnClickInvite();
    void SocialInvite();
    void UpdateNickname();
    void FindRoom();
    void CreateRoom();

    bool MainMenuShown() const { return Menu.HomeCanvas.Shown; }
    // In charge of the room client's events (see the file comment).
    bool InCharge() const { return mAttached != nullptr; }
    // Seconds between a disconnection and the next attempt.
    static constexpr double RECONNECT_DELAY = 1.0;

    // ---- what others listen to ----
    // LeaveRoom was called.
    Event<> Left;
    // A match started: "normal", "sandbox" or "Offline" (analytics).
    Event<const std::string&> MatchStarted;
    // Analytics: an invite was shared; a connection was lost with its cause.
    Event<const std::string&> InviteLogged;
    Event<const std::string&> DisconnectLogged;
    // The platform share sheet: subject, link (title, text and path) and type. The desktop front end
    // copies the link to the clipboard and shows it.
    Event<const std::string&, const std::string&, const std::string&> ShareRequested;
    // The social network's friend-invite dialog: message and title.
    Event<const std::string&, const std::string&> SocialInviteRequested;
    // Counts for bots and tests.
    int Reconnects() const { return mReconnects; }
    // The room's free soldiers kept alike on every client.
    const RoomObjects& RoomObjectsView() const { return *mRoomObjects; }

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    void LoadSettings();
    RoomClient* Attach();
    void Detach();
    void StartMatch(const std::string& mode);
    void GoOffline();
    bool HasRoomClient() const;
    int ConnectedRegionCode() const;
    std::string ProfileRegion() const;
    void StoreRegion(const std::string& region);

    // Service events.
    void OnConnectedToMaster();
    void OnJoinedLobby();
    void OnJoinedRoom();
    void OnLeftRoom();
    void OnJoinFailed(JoinError error, const std::string& message);
    void OnConnectionFail(DisconnectCause cause);
    void OnFailedToConnect(DisconnectCause cause);
    void OnDisconnected(DisconnectCause cause);
    void OnPlayerEntered(const NetPlayer& p);
    void OnPlayerLeft(const NetPlayer& p);

    bool mDuplicate = false;
    RoomClient* mAttached = nullptr;
    std::vector<std::function<void()>> mUnsubscribe;
    BackEnd* mBackend = nullptr;
    SubscriptionToken mBackendTokens[2] = {0, 0};
    ClientState mClientState = ClientState::Uninitialized;
    bool mPlayOnJoin = false;
    // A join by name is switching region: the disconnection keeps the remembered name.
    bool mKeepRoomName = false;
    // A room joined by name (an invite, a typed name) until the client lands elsewhere.
    bool mJoinedByName = false, mJoiningByName = false;
    // The room a join by name was for when Play sent a newcomer to the tutorial first: the
    // client goes back there after it, and plays there once the tutorial is done.
    std::string mJoinAfterTutorial;
    // The local lord was in the match at the last frame.
    bool mLordAtLeave = false;
    std::string mStoredRegion;
    std::string mWatchName;  // the room watched, or to watch once in the lobby
    int mMaxRandomJoinPlayers = 16;
    int mMaxPlayers = 20;
    InvokeId mReconnect = 0;
    int mReconnects = 0;
    std::unique_ptr<RoomObjects> mRoomObjects = std::make_unique<RoomObjects>();
    std::mt19937 mRng{std::random_device{}()};
};

}  // namespace kravo
