#pragma once
// The match manager: one per client. It owns the registries of everything on the map (lords,
// neutral owners, buildings, free soldiers), the soldier and building templates, the match tuning,
// the statistics of the local player's life and the match screen's widgets. It starts a life
// (StartGame, AddPlayer), chooses spawn points, ends a life (GameOver), builds the map from the
// room's seed (GenerateMap) and empties it when the client leaves the room (Clear).
//
// ---- Needs of units / HUD / results (what this header offers) ---------------------------------
// Game::Get(), MyPlayer, Players, NeutralPlayers, Buildings, NeutralSoldiers, PlayersAI, MinePos,
// SoldierTemplates, Soldiers, BuildingsTemplates, tuning fields, Stats, DeltaTime(),
// FindPlayerById, DisplayMessage, UpdateGold, UpdateFood, ShowHitFeedback, IsInGiantTerritory,
// NeutralSoldiersTransform / BuildingsTransform / CoinsTransform (parents of map objects).
// The displays the match writes itself (DisplayMessage, UpdateGold, UpdateFood, ShowHitFeedback,
// SetButtonsInteractable) live in game.cpp; the sell / upgrade popup is the Hud's, and
// DestroySellPopup / SellPopupOpen only reach it. ResultsRequested is raised where the result
// screen is to be shown; the result screen subscribes. The lords' spawn "PlayerMobile", the
// buildings' and "NeutralPlayer" are registered with the room client by AttachRoomClient.
// ----------------------------------------------------------------------------------------------
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "army/player.h"
#include "platform/event.h"
#include "platform/math.h"
#include "platform/object.h"
#include "platform/ui.h"
#include "units/building.h"
#include "units/soldier.h"
#include "units/soldier_type.h"

namespace kravo {

class Player;
class Building;
struct BuildingSettings;
class AIController;
class NetView;
class Coin;
class Random;
class RoomClient;
struct MapTemplates;
namespace data {
class Reader;
}

// Statistics of the local player's current life, read by the result screen.
struct PlayerStats {
    float StartTime = 0;
    std::int64_t GoldSpent = 0;
    std::int32_t UnitsKilled = 0;
    std::int32_t UnitsLost = 0;
    std::int32_t LordsKilled = 0;
    std::int32_t MaxPop = 0;
};

// Match tuning (data/match/tuning.json). The code sets none of these.
struct MatchTuning {
    float MapSize = 200;
    float GiantTerritoryRadius = 20;
    float GiantSpawnPeriod = 60;
    float PingFrequency = 1;
    float PingLimit = 5;
    int MaxBuildings = 10;
    std::array<int, BUILDING_TYPE_COUNT> BuildingAllowed{};
    int BaseFood = 20;
    int MaxPop = 150;
    int MaxSoldier = 200;
    int MaxSoldierByType = 60;
    float SplitDistance = 8;
    int MinSoldiersToSplit = 4;
    int MaxSplitPositions = 4;
    float MinSplitTime = 4;
    float UnsplitSpeed = 0.3f;
    float SpawnSpeed = 0.25f;
    float DetectHoldTime = 0.4f;
    float MessageDuration = 2.5f;
    float HitFeedbackDuration = 0.4f;
    int MineCount = 10;
    int CoinCount = 300;
    int TreeCount = 120;
    int RockCount = 80;
    int BushCount = 120;
    int SlabCount = 40;

    static MatchTuning Load(const data::Reader& r);
};

class Game : public Object, public MatchTuning {
public:
    Game();
    ~Game() override;
    static Game* Get();

    // This frame's time step for game logic: min(frame time, 0.1).
    static float DeltaTime();
    // Real time of the current client.
    static double RealTime();

    // Loads tuning and templates from data/ (match/tuning.json, units/soldiers.json, the lord
    // template army/player.json). Throws data::DataError naming the file on bad data.
    void LoadData();

    // ---- properties ----
    NetView* MyNetView = nullptr;
    Player* MyPlayer = nullptr;
    bool HasFocus = true;
    std::array<bool, SOLDIER_TYPE_COUNT> HeldButtons{};
    std::map<int, bool> PlayersFocus;
    bool CursorMovedOrBuilding = false;
    bool HasGiant = false;

    // ---- registries and templates ----
    std::vector<Player*> Players;
    std::vector<Player*> NeutralPlayers;
    std::vector<Building*> Buildings;
    std::map<std::int32_t, Ref<Soldier>> NeutralSoldiers;
    std::vector<AIController*> PlayersAI;
    std::vector<SoldierSettings> SoldierTemplates;
    std::vector<SoldierSettings> NeutralSoldierTemplates;
    std::vector<SoldierSettings> Soldiers;
    std::vector<BuildingSettings> BuildingsTemplates;
    std::vector<Vec2> MinePos;
    PlayerStats Stats;
    // The lord template "PlayerMobile".
    PlayerSettings PlayerTemplate;

    // Parents of map objects.
    Object* CoinsTransform = nullptr;
    Object* BuildingsTransform = nullptr;
    Object* NeutralSoldiersTransform = nullptr;
    Object* TreeTransform = nullptr;
    Object* RockTransform = nullptr;
    Object* BushTransform = nullptr;
    Object* SlabTransform = nullptr;

    // AI numbering of the offline match: the n-th AI lord has number n + 1.
    int IaNumber = 0;

    // ---- match screen (the widgets the match writes) ----
    ui::Layer GameCanvas, ResultsCanvas, PanelDisconnected, PanelQuit, PanelWinOffLine, OutOfBounds;
    ui::Text DisconnectCause;
    ui::Text Money, FoodText, FPS, Ping, Alert, Countdown, GoldAnimValue;
    ui::Image CountdownFill, Vignetting;
    ui::Button ButtonSplit;
    std::vector<ui::Button> BuyUnitButtons = std::vector<ui::Button>(SOLDIER_TYPE_COUNT);
    // Raised when a lord orders the capture of a building (the AI brains listen).
    Event<Building*, Player*> BuildingAttacked;
    // Raised with (showRespawn, deathSource) when the result screen is to be shown.
    Event<bool, const std::string&> ResultsRequested;

    // ---- lives ----
    void StartGame();
    void AddPlayer(bool respawn);
    Vec2 GetStartPos() const;
    void MyPlayerSpawned();
    void GameOver(bool showRespawn, const std::string& deathSource);
    void WinOffline();
    void ShowScore();
    void EndTutorial();
    void ReturnToMainMenu();
    void Clear();
    Player* FindPlayerById(int id) const;
    // Destroys every building of the player on this client.
    void RemoveBuildings(std::int16_t playerId);
    // Handler of the remote call "RemoveBuildings": honoured only when playerId is the sender.
    void RemoveBuildingsRPC(std::int16_t playerId, int senderId);
    void UpdateBuildingsTeam(const std::string& teamName, int playerId, const std::string& nickname);
    bool IsInGiantTerritory(Vec2 position) const;
    void SetGiantLastDeathTime();
    void HandleDisconnection();
    void ButtonQuit();
    void AcceptQuit();
    void AnnulQuit();
    void OnFocusChanged(bool hasFocus) { HasFocus = hasFocus; }
    bool PlayerAdded() const { return mPlayerAdded; }
    // Spawns a lord object for this client (the networked "PlayerMobile").
    Player* SpawnPlayer(Vec2 position, const std::string& nickname, bool isAI);

    // ---- map ----
    void GenerateMap();
    Vec2 GetSquarePos(int index, int squareSide);
    void SetSeed(std::int16_t seed) { mSeed = seed; }
    std::int16_t Seed() const { return mSeed; }
    bool Synced() const { return mSynced; }
    double GiantLastDeathTime() const { return mGiantLastDeathTime; }
    // The tutorial's spawn point.
    Vec2 TutorialSpawnPoint;
    // What the last generation placed, in placement order (kind is the template's object name).
    struct GeneratedObject {
        std::string Kind;
        Vec2 Position;
    };
    const std::vector<GeneratedObject>& GeneratedMap() const { return mGenerated; }
    // Raised when the tutorial's map is placed (the tutorial object starts).
    Event<> TutorialMapReady;

    // ---- HUD operations the match calls ----
    void DisplayMessage(const std::string& message);
    void UpdateGold(int gold, bool playAnim);
    void UpdateFood(int food, int maxFood);
    void ShowHitFeedback();
    void SetButtonsInteractable(bool interactable);
    bool IsBuilding() const { return mSelectedBuilding != -1; }
    void ResetSelectedBuilding() { mSelectedBuilding = -1; }
    void SelectBuilding(int type) { mSelectedBuilding = type; }
    // The sell / upgrade popup belongs to the match screen (Hud): SellPopupOpen reads it there.
    bool DestroySellPopup();
    bool SellPopupOpen() const;

    // Network id of the match manager's endpoint.
    static constexpr int MATCH_VIEW_ID = 1;
    // Registers the lord factory and the match endpoint with the room client of this context
    // (done at creation when the room client exists already).
    void AttachRoomClient();
    // The room was joined: the master client draws a seed from the clock and builds the map.
    void Init();
    const MapTemplates* GetMapTemplates() const { return mMapTemplates.get(); }
    void SetMapTemplates(std::shared_ptr<MapTemplates> t) { mMapTemplates = std::move(t); }
    // Seed of a clock value: its low 16 bits read as signed.
    static std::int16_t SeedFromClock(std::int64_t clockValue) {
        return static_cast<std::int16_t>(clockValue & 0xFFFF);
    }

    // ---- Late-join sync and master-client handover (game_sync.cpp) ----
    // Re-sends "AskForSync" every 0.5 s until "Sync" arrives; every third try moves the master role on.
    void AskForSyncTimeOut();
    // Master client: answers a joiner's "AskForSync" with the match state (ignored when the asking
    // player is not in the room or is not the sender).
    void AskForSync(std::int16_t playerId, int senderId);
    // Joiner: the match state from the master client. A duplicate after the map is built is ignored.
    void Sync(std::int16_t seed, const std::vector<std::int16_t>& keys, const std::vector<bool>& values,
              bool hasGiant, float timeDead, const std::vector<std::int32_t>& keysNeutralSoldiers,
              const std::vector<std::int16_t>& typesNeutralSoldier,
              const std::vector<std::int32_t>& shortNeutralSoldiersPos, const std::vector<float>& hpNeutralSoldier);
    // Records a player's focus (local use and the checked "UpdatePlayerFocus" handler).
    void UpdatePlayerFocus(std::int16_t id, bool hasFocus);
    void UpdatePlayerFocusRPC(std::int16_t id, bool hasFocus, int senderId);
    // Heartbeat of the master client naming its successor (0: none); honoured only from the master.
    void PingAll(std::int16_t nextMasterClientId, int senderId);
    // A focused room player other than this client, drawn at random; 0 when there is none.
    int GetNextMasterClient() const;
    // Frame step of the heartbeat: the master pings every PingFrequency, a silent master is replaced
    // after PingLimit by the named successor (or by anyone when none was named).
    void Heartbeat();
    // Receiving ends of the chat's calls on the match endpoint; they hand over to Chat.
    void SendChatMessage(const std::string& text, const std::string& nickName, const std::string& color,
                         const std::string& team, bool teamOnly, int senderId);
    void SendSmiley(std::int16_t index, std::int32_t pos, std::int32_t ownerId, int senderId);
    void AttachChatHandlers();
    // Binds the late-join and heartbeat calls on the match endpoint and starts the heartbeat.
    void AttachSyncHandlers();
    int NextMasterClientId() const { return mNextMasterClientId; }
    double LastPing() const { return mLastPing; }
    int SyncTries() const { return mSyncTries; }

private:
    InvokeId mSyncTimeout = 0;
    bool mSyncHandlersAttached = false;
    // ---- end of late-join sync block ----

protected:
    void Update() override;
    void OnDestroy() override;

private:
    std::unique_ptr<NetView> mNetView;
    SubscriptionToken mFocusToken = 0;
    RoomClient* mAttachedClient = nullptr;
    std::shared_ptr<MapTemplates> mMapTemplates;
    std::vector<GeneratedObject> mGenerated;
    std::int16_t mSeed = 0;
    bool mPlayerAdded = false;
    Color mNotMCGrey{200.0f / 255, 200.0f / 255, 200.0f / 255, 1};
    double mLastMessage = -1e9;
    int mPreviousGold = 0;
    int mSelectedBuilding = -1;
    bool mSynced = false;
    int mSyncTries = 0;
    double mGiantLastDeathTime = -1e9;
    double mLastPing = 0;
    int mNextMasterClientId = 0;
};

}  // namespace kravo
