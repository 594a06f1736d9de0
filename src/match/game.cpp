/*
 * Runs a client's match from loading its data to emptying the map. A life starts in AddPlayer,
 * which picks a start position and calls SpawnPlayer; in a room the request goes through the room
 * client, whose "PlayerMobile" factory creates the lord. GameOver drops MyPlayer and clears
 * mPlayerAdded, which lets AddPlayer run again. Update spawns the giant on the master client once
 * mSynced is set, and fades the alert text. LoadData and AttachRoomClient may come in either
 * order, as the later one registers the building factories.
 */
#include "match/game.h"

#include <algorithm>
#include <cmath>

#include "army/army_net.h"
#include "engagement/ads_mobile.h"
#include "army/player.h"
#include "army/profile_link.h"
#include "engagement/analytics_manager.h"
#include "match/game_camera.h"
#include "match/hud.h"
#include "match/map_objects.h"
#include "online/arrival_checks.h"
#include "online/chat.h"
#include "online/matchmaking.h"
#include "online/teams.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"
#include "platform/net/net_view.h"
#include "platform/net/room_client.h"
#include "units/building.h"
#include "units/neutral_player.h"
#include "units/unit_data.h"

namespace kravo {

namespace {
// Without a Matchmaking instance the match counts as neither tutorial nor offline.
bool Tutorial() {
    auto* m = Matchmaking::Get();
    return m && m->IsTutorial;
}
bool Offline() {
    auto* m = Matchmaking::Get();
    return m && m->IsOffline;
}
}  // namespace

// Values are gathered in a separate object, so an exception here leaves the caller's tuning as it
// was.
MatchTuning MatchTuning::Load(const data::Reader& r) {
    MatchTuning t;
    t.MapSize = r.Get<float>("MapSize");
    t.GiantTerritoryRadius = r.Get<float>("GiantTerritoryRadius");
    t.GiantSpawnPeriod = r.Get<float>("GiantSpawnPeriod");
    t.PingFrequency = r.Get<float>("PingFrequency");
    t.PingLimit = r.Get<float>("PingLimit");
    t.MaxBuildings = r.Get<int>("MaxBuildings");
    auto allowed = r.Get<std::vector<int>>("BuildingAllowed");
    // The target array has a fixed size, so the count is checked before the copy; a longer list
    // would write past its end.
    if (allowed.size() != BUILDING_TYPE_COUNT)
        r.Fail("BuildingAllowed", "expected one count per building type (4)");
    std::copy(allowed.begin(), allowed.end(), t.BuildingAllowed.begin());
    t.BaseFood = r.Get<int>("BaseFood");
    t.MaxPop = r.Get<int>("MaxPop");
    t.MaxSoldier = r.Get<int>("MaxSoldier");
    t.MaxSoldierByType = r.Get<int>("MaxSoldierByType");
    t.SplitDistance = r.Get<float>("SplitDistance");
    t.MinSoldiersToSplit = r.Get<int>("MinSoldiersToSplit");
    t.MaxSplitPositions = r.Get<int>("MaxSplitPositions");
    t.MinSplitTime = r.Get<float>("MinSplitTime");
    t.UnsplitSpeed = r.Get<float>("UnsplitSpeed");
    t.SpawnSpeed = r.Get<float>("SpawnSpeed");
    t.DetectHoldTime = r.Get<float>("DetectHoldTime");
    t.MessageDuration = r.Get<float>("MessageDuration");
    t.HitFeedbackDuration = r.Get<float>("HitFeedbackDuration");
    t.MineCount = r.Get<int>("MineCount");
    t.CoinCount = r.Get<int>("CoinCount");
    t.TreeCount = r.Get<int>("TreeCount");
    t.RockCount = r.Get<int>("RockCount");
    t.BushCount = r.Get<int>("BushCount");
    t.SlabCount = r.Get<int>("SlabCount");
    if (t.MapSize <= 0) r.Fail("MapSize", "must be above 0");
    if (t.MapSize > 30000) r.Fail("MapSize", "too large for the 16-bit position code");
    if (t.MaxSoldier <= 0 || t.MaxSoldier > 30000)
        r.Fail("MaxSoldier", "must be within 1 .. 30000 (16-bit ids)");
    if (t.MaxSplitPositions < 1) r.Fail("MaxSplitPositions", "must be at least 1");
    for (int c : {t.MineCount, t.CoinCount, t.TreeCount, t.RockCount, t.BushCount, t.SlabCount})
        if (c < 0) r.Fail("MineCount", "object counts must not be negative");
    return t;
}

// ---- creation -------------------------------------------------------------------------------

Game::Game() {
    auto& ctx = Ctx();
    // Registered before anything is spawned or attached, so that code reached from here can
    // already find the match through Game::Get().
    ctx.Register<Game>(this);
    Players.clear();
    NeutralPlayers.clear();
    Buildings.clear();
    NeutralSoldiers.clear();
    PlayersAI.clear();
    MinePos.clear();
    PlayersFocus.clear();
    // -1 stands for no building selected; IsBuilding tests for exactly this value.
    mSelectedBuilding = -1;
    HeldButtons.fill(false);
    HasFocus = true;
    GameCanvas.Hide();
    ResultsCanvas.Hide();
    Vignetting.Visible = false;
    Alert.Visible = false;

    Scene& scene = ctx.GetScene();
    // These plain objects group what lies on the map. Clear destroys their children and keeps the
    // parents, so the same parents serve the next match; OnDestroy removes them.
    auto parent = [&scene](const char* name) {
        Object* o = scene.Spawn<Object>();
        o->Name = name;
        return o;
    };
    CoinsTransform = parent("Coins");
    BuildingsTransform = parent("Buildings");
    NeutralSoldiersTransform = parent("NeutralSoldiers");
    TreeTransform = parent("Trees");
    RockTransform = parent("Rocks");
    BushTransform = parent("Bushes");
    SlabTransform = parent("Slabs");

    mNetView = std::make_unique<NetView>(this);
    MyNetView = mNetView.get();
    // The sender comes from the call's own info, not from its arguments, so RemoveBuildingsRPC can
    // compare the two.
    MyNetView->On<std::int16_t>("RemoveBuildings", [this](std::int16_t id, const NetCallInfo& info) {
        RemoveBuildingsRPC(id, info.Sender);
    });
    // The handler captures this, so the token is kept for the destructor to unsubscribe.
    mFocusToken = ctx.GetDevice().OnFocusChanged.Subscribe([this](bool f) { OnFocusChanged(f); });
    AttachRoomClient();
}

Game::~Game() {
    // The context may already be gone at shutdown; then there is nothing left to unregister from.
    if (auto* c = ClientContext::Current()) {
        c->GetDevice().OnFocusChanged.Unsubscribe(mFocusToken);
        c->Unregister<Game>(this);
    }
}

Game* Game::Get() {
    return GetManager<Game>();
}

float Game::DeltaTime() {
    return CurrentTime().DeltaTime;
}

double Game::RealTime() {
    return CurrentTime().RealTime();
}

void Game::LoadData() {
    const auto tuningJson = data::LoadJson("match/tuning.json");
    data::Reader tuning(tuningJson, "match/tuning.json");
    // The cast assigns just the MatchTuning base of this object; registries, widgets and network
    // state are untouched.
    static_cast<MatchTuning&>(*this) = MatchTuning::Load(tuning);
    const auto lordJson = data::LoadJson("army/player.json");
    data::Reader lord(lordJson, "army/player.json");
    PlayerTemplate = PlayerSettings::Load(lord);
    SoldierTemplates = LoadSoldierTemplates();
    if (SoldierTemplates.size() != SOLDIER_TYPE_COUNT)
        throw data::DataError("units/soldiers.json: expected one template per soldier type (9)");
    BuildingsTemplates = LoadBuildingTemplates();
    if (BuildingsTemplates.size() != BUILDING_TYPE_COUNT)
        throw data::DataError("units/buildings.json: expected one template per building type (4)");
    const auto mapJson = data::LoadJson("match/map.json");
    data::Reader map(mapJson, "match/map.json");
    mMapTemplates = std::make_shared<MapTemplates>(MapTemplates::Load(map));
    // The per-type records read for prices and food.
    Soldiers = SoldierTemplates;
    // AttachRoomClient skips the building factories while the templates are empty, as they are
    // when the constructor calls it, so they are registered here once loaded.
    if (mAttachedClient) Building::RegisterFactories(*mAttachedClient);
}

void Game::AttachRoomClient() {
    RoomClient* client = RoomClient::Get();
    // Attaching the same client twice would double the join subscription, so a repeated call does
    // nothing. With no client yet, the call can be made again later.
    if (!client || mAttachedClient == client) return;
    mAttachedClient = client;
    // What other members send is checked against the match's rules before it reaches it.
    client->SetArrivalCheck(std::make_unique<ArrivalChecks>());
    // Builds the lord from what SpawnPlayer sends: value 0 is the nickname, and the mere presence
    // of a second value marks an AI. The returned view is how SpawnPlayer gets back to the Player,
    // through Host().
    client->RegisterFactory("PlayerMobile", [this](const SpawnInfo& info) -> NetView* {
        const std::string* nick = ArgAs<std::string>(info.CreationValues, 0);
        const bool isAI = info.CreationValues.size() > 1;
        Player* p = CurrentScene().Spawn<Player>();
        p->Position = info.Position;
        p->Create(nick ? *nick : std::string("Player"), isAI, info.OwnerId, info.IsMine, info.ViewId);
        return p->MyNetView;
    });
    if (!BuildingsTemplates.empty()) Building::RegisterFactories(*client);
    NeutralPlayer::RegisterFactory(*client);
    client->RegisterSceneView(*MyNetView, MATCH_VIEW_ID);
    AttachChatHandlers();
    // On joining, the match endpoint is registered again if its view is no longer bound; without
    // that, calls on MATCH_VIEW_ID would have no view to reach.
    client->OnJoinedRoom.Subscribe([this]() {
        if (auto* c = RoomClient::Get(); c && !MyNetView->IsBound())
            c->RegisterSceneView(*MyNetView, MATCH_VIEW_ID);
    });
}

void Game::OnDestroy() {
    for (Object* o : {CoinsTransform, BuildingsTransform, NeutralSoldiersTransform, TreeTransform,
                      RockTransform, BushTransform, SlabTransform})
        if (o && GetScene()) GetScene()->Destroy(o);
}

// ---- frame step -----------------------------------------------------------------------------

void Game::Update() {
    const double now = RealTime();
    RoomClient* client = RoomClient::Get();
    // The master client alone spawns the giant, once a lord exists and GiantSpawnPeriod has passed
    // since the last death: with 60 s and a death at 100, after 160. The last death starts at
    // -1e9, so the period does not hold back a first giant.
    if (mSynced && client && client->InRoom()) {
        if (!Tutorial() && !Players.empty() && client->IsMasterClient() && !HasGiant &&
            now - mGiantLastDeathTime > GiantSpawnPeriod) {
            // Set before the request, so later frames do not ask again, whatever its outcome.
            HasGiant = true;
            if (!client->SpawnRoomObject("NeutralPlayer", Vec2{}, 0))
                log::Warn("the giant could not be spawned");
        }
    }
    // Message fade: rises to full at half the duration and falls back.
    if (Alert.Visible && !Alert.Value.empty()) {
        // t runs from 0 to 10 over the message's life, and t * (t - 10) / -25 is a parabola with
        // its peak of 1 at t = 5. With a duration of 2.5 s, 0.625 s gives t = 2.5 and alpha 0.75,
        // and 1.25 s gives 1. Past the end the value turns negative and is clamped to 0.
        const double t = (now - mLastMessage) / MessageDuration * 10;
        Alert.Colour.a = static_cast<float>(Clamp01(static_cast<float>(t * (t - 10) / -25)));
        if (now - mLastMessage > MessageDuration) {
            Alert.Value.clear();
            Alert.Visible = false;
        }
    }
    if (MyPlayer) ButtonSplit.Visible = MyPlayer->CanSplit();
}

// ---- lives ----------------------------------------------------------------------------------

Player* Game::SpawnPlayer(Vec2 position, const std::string& nickname, bool isAI) {
    NetArgs values{NetValue(nickname)};
    // Appended for AI lords alone, because the factory looks at the number of values and not at
    // this one's content.
    if (isAI) values.push_back(NetValue(true));
    RoomClient* client = RoomClient::Get();
    if (client && client->InRoom()) {
        NetView* view = client->Spawn("PlayerMobile", position, 0, values);
        // Null when the spawn is refused or the view's host is not a Player, so callers must check
        // the result.
        return view ? dynamic_cast<Player*>(view->Host()) : nullptr;
    }
    // No room (headless tools): a local lord of player 1.
    Player* p = CurrentScene().Spawn<Player>();
    p->Position = position;
    p->Create(nickname, isAI, 1, true, 0);
    return p;
}

void Game::StartGame() {
    AddPlayer(false);
    if (!Offline()) return;
    // Offline, nine AI lords follow the local one. GetStartPos runs anew before each spawn, so it
    // can take account of lords already in Players.
    for (const auto& name : profile_link::RandomNicknames(9)) SpawnPlayer(GetStartPos(), name, true);
}

void Game::AddPlayer(bool respawn) {
    // One local lord at a time: further calls are ignored until GameOver, EndTutorial,
    // HandleDisconnection or Clear resets the flag.
    if (mPlayerAdded) return;
    profile_link::CountMatch();
    OutOfBounds.Hide();
    if (auto* cam = GameCamera::Get()) cam->SetGreyscale(false);
    mPlayerAdded = true;
    ResultsCanvas.Hide();
    SpawnPlayer(GetStartPos(), profile_link::Nickname(), false);
    // A respawn keeps Stats and its StartTime, so the figures run on from the life before.
    if (!respawn) {
        Stats = PlayerStats{};
        Stats.StartTime = static_cast<float>(RealTime());
    }
}

// Tries a 5 by 5 grid and returns the point whose nearest lord or building is farthest away. With
// MapSize 200 the step is 40 and the coordinates are -80, -40, 0, 40 and 80; a giant territory of
// radius 20 rules out the centre point. If no candidate qualifies, the default Vec2 is returned.
Vec2 Game::GetStartPos() const {
    if (Tutorial()) return TutorialSpawnPoint;
    std::vector<Object*> placed;
    for (Player* p : Players) placed.push_back(p);
    for (Building* b : Buildings) placed.push_back(b);
    Vec2 result;
    float best = 0;
    const float step = MapSize / 5;
    for (int iy = 0; iy < 5; ++iy) {
        for (int ix = 0; ix < 5; ++ix) {
            Vec2 c{-0.4f * MapSize + ix * step, -0.4f * MapSize + iy * step};
            if (IsInGiantTerritory(c)) continue;
            // With nothing placed, every allowed point replaces the one before, so the last wins:
            // (80, 80) at MapSize 200.
            if (placed.empty()) {
                result = c;
                continue;
            }
            // Reorders placed for this candidate; the front entry is then taken as the nearest.
            Player::SortByDistance(c, placed);
            Object* nearest = placed.front();
            // A candidate whose nearest object is being destroyed is dropped, not measured against
            // the next one.
            if (!nearest || nearest->IsDestroying()) continue;
            // Squared distances rank the same as real ones, so no root is needed.
            float d = Vec2::SqrDistance(nearest->Position, c);
            if (d > best) {
                best = d;
                result = c;
            }
        }
    }
    return result;
}

void Game::MyPlayerSpawned() {
    GameCanvas.Show();
    if (auto* ads = AdsMobile::Get()) ads->HideBanner();
}

void Game::GameOver(bool showRespawn, const std::string& deathSource) {
    // The ghost is reached through MyPlayer, so it has to go before the pointer is cleared.
    if (MyPlayer) MyPlayer->DestroyBuildingGhost();
    if (auto* cam = GameCamera::Get()) cam->SetGreyscale(true);
    MyPlayer = nullptr;
    mPlayerAdded = false;
    if (auto* chat = Chat::Get()) chat->Clear();
    if (auto* teams = Teams::Get()) teams->Close();
    // A second call for the same death stops here: the cleanup above may repeat, but the results
    // are not raised twice.
    if (ResultsCanvas.Shown) return;
    GameCanvas.Hide();
    ResultsCanvas.Show();
    if (auto* ads = AdsMobile::Get()) ads->ShowBanner();
    ResultsRequested.Raise(showRespawn, deathSource);
    // The room is kept while a respawn is offered, since the new lord is spawned into it.
    if (!showRespawn)
        if (auto* mm = Matchmaking::Get()) mm->LeaveRoom();
}

// The win panel comes up first; the result screen follows when ShowScore calls GameOver.
void Game::WinOffline() {
    if (auto* cam = GameCamera::Get()) cam->SetGreyscale(true);
    PanelWinOffLine.Show();
    if (MyPlayer) army_net::DestroyPlayer(*MyPlayer);
}

void Game::ShowScore() {
    PanelWinOffLine.Hide();
    GameOver(false, "Win Offline");
}

// Resets the life as GameOver does, but goes straight to the main menu without raising
// ResultsRequested.
void Game::EndTutorial() {
    if (auto* chat = Chat::Get()) chat->Clear();
    if (auto* teams = Teams::Get()) teams->Close();
    MyPlayer = nullptr;
    mPlayerAdded = false;
    ReturnToMainMenu();
}

void Game::ReturnToMainMenu() {
    if (auto* analytics = AnalyticsManager::Get()) analytics->LogShowMainMenu("resultScreen");
    if (auto* cam = GameCamera::Get()) cam->SetGreyscale(false);
    if (auto* ads = AdsMobile::Get()) ads->ShowBanner();
    GameCanvas.Hide();
    ResultsCanvas.Hide();
    if (auto* mm = Matchmaking::Get()) {
        mm->LeaveRoom();
        mm->ShowMainMenu();
    }
}

// Empties the map but keeps the parents, templates and tuning, so another map can be built on the
// same Game.
void Game::Clear() {
    HasGiant = false;
    // The local lord goes first, so that the AI brains do not see him outlive them.
    MyPlayer = nullptr;
    mPlayerAdded = false;
    Scene& scene = CurrentScene();
    for (Player* p : NeutralPlayers)
        if (p) scene.Destroy(p);
    for (Object* parent : {NeutralSoldiersTransform, CoinsTransform, TreeTransform, RockTransform,
                           BushTransform, SlabTransform, BuildingsTransform}) {
        if (!parent) continue;
        // Children are held weakly, so one that is already gone fails to lock and is skipped.
        for (auto& w : parent->Children())
            if (auto c = w.lock()) scene.Destroy(c.get());
    }
    // Walks a copy, so the loop stays valid if destroying a lord alters Players.
    for (Player* p : std::vector<Player*>(Players))
        if (p) scene.Destroy(p);
    IaNumber = 0;
    NeutralPlayers.clear();
    NeutralSoldiers.clear();
    Players.clear();
    MinePos.clear();
    // Stops Update from spawning a giant until the match is synced again.
    mSynced = false;
}

// Lords being destroyed are passed over, so a caller gets null rather than an object on its way
// out. Players alone is searched, not NeutralPlayers.
Player* Game::FindPlayerById(int id) const {
    for (Player* p : Players)
        if (p && !p->IsDestroying() && p->OwnerId == id) return p;
    return nullptr;
}

void Game::RemoveBuildings(std::int16_t playerId) {
    // The copy keeps the iteration valid if DestroyBuilding takes the building out of Buildings.
    for (Building* b : std::vector<Building*>(Buildings))
        if (b && !b->IsDestroying() && b->OwnerId == playerId) b->DestroyBuilding();
}

void Game::RemoveBuildingsRPC(std::int16_t playerId, int senderId) {
    // A player may remove just their own buildings; a call naming someone else is logged and
    // dropped.
    if (playerId != senderId) {
        log::Warn("RemoveBuildings for player {} sent by player {}: ignored", playerId, senderId);
        return;
    }
    RemoveBuildings(playerId);
}

void Game::UpdateBuildingsTeam(const std::string& teamName, int playerId, const std::string& nickname) {
    for (Building* b : Buildings)
        if (b && b->OwnerId == playerId) b->UpdateTeam(teamName, nickname);
}

bool Game::IsInGiantTerritory(Vec2 position) const {
    // The territory is a circle around the map's origin, and its edge counts as outside: with
    // radius 20, (12, 16) gives 400 < 400, which is false.
    return position.SqrMagnitude() < GiantTerritoryRadius * GiantTerritoryRadius;
}

void Game::SetGiantLastDeathTime() {
    mGiantLastDeathTime = RealTime();
}

// Unlike GameOver, this raises the results even if they are already shown, and it does not ask
// Matchmaking to leave the room.
void Game::HandleDisconnection() {
    if (MyPlayer) {
        MyPlayer->QuitGame();
        MyPlayer = nullptr;
    }
    PanelDisconnected.Hide();
    mPlayerAdded = false;
    if (auto* chat = Chat::Get()) chat->Clear();
    if (auto* teams = Teams::Get()) teams->Close();
    GameCanvas.Hide();
    ResultsCanvas.Show();
    ResultsRequested.Raise(false, "disconnected");
}

void Game::ButtonQuit() {
    PanelQuit.Show();
    if (auto* analytics = AnalyticsManager::Get()) analytics->LogShowPauseMenu();
}

void Game::AcceptQuit() {
    PanelQuit.Hide();
    // Must precede GameOver, which sets MyPlayer to null.
    if (MyPlayer) MyPlayer->QuitGame();
    GameOver(false, "Quit");
}

void Game::AnnulQuit() {
    PanelQuit.Hide();
}

// ---- HUD operations -------------------------------------------------------------------------

void Game::DisplayMessage(const std::string& message) {
    Alert.Colour = Color::White();
    Alert.Value = message;
    Alert.Visible = true;
    mLastMessage = RealTime();
}

void Game::UpdateGold(int gold, bool playAnim) {
    if (playAnim) {
        // The change is counted from the last call: 50 to 80 shows "+30", 80 to 50 shows "-30".
        // mPreviousGold is updated even without the animation, so the next difference starts from
        // the amount displayed.
        const int diff = gold - mPreviousGold;
        GoldAnimValue.Value = diff > 0 ? "+" + std::to_string(diff) : std::to_string(diff);
    }
    Money.Value = std::to_string(gold);
    mPreviousGold = gold;
}

void Game::UpdateFood(int food, int maxFood) {
    // The lower of the lord's own limit and MaxPop applies: with maxFood 180 and MaxPop 150, food
    // 160 shows "160/150" in red, while exactly 150 stays white.
    const int limit = std::min(maxFood, MaxPop);
    FoodText.Value = std::to_string(food) + "/" + std::to_string(limit);
    FoodText.Colour = food > limit ? Color::Red() : Color::White();
    Stats.MaxPop = std::max(Stats.MaxPop, food);
}

void Game::ShowHitFeedback() {
    // A hit during the effect neither restarts nor prolongs it, so at most one hide timer is
    // pending.
    if (Vignetting.Visible) return;
    Vignetting.Visible = true;
    Invoke([this]() { Vignetting.Visible = false; }, HitFeedbackDuration);
}

void Game::SetButtonsInteractable(bool interactable) {
    // The first button stands for them all, so the buttons have to be switched together through
    // this method; one changed on its own could make the early return skip the rest.
    if (BuyUnitButtons.empty() || BuyUnitButtons.front().Interactable == interactable) return;
    for (auto& b : BuyUnitButtons) b.Interactable = interactable;
}

bool Game::DestroySellPopup() {
    // The popup itself is the match screen's (Hud::DestroySellPopup closes it and calls this);
    // the match keeps no state of its own about it.
    return false;
}

bool Game::SellPopupOpen() const {
    // Without a Hud, as in a headless run, the popup counts as closed.
    Hud* hud = Hud::Get();
    return hud && hud->SellOrUpgradePopup() != nullptr;
}

}  // namespace kravo
