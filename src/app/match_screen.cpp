// The match screen: an offline match against AI lords, drawn through the game camera, with the HUD,
// the ranking list, the minimap and the match's panels.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "ai/ai_controller.h"
#include "ai/ai_manager.h"
#include "app/application.h"
#include "app/hud_layout.h"
#include "app/map_drawing.h"
#include "app/match_view.h"
#include "app/result_drawing.h"
#include "app/screens.h"
#include "app/script.h"
#include "app/social_panels.h"
#include "app/tutorial_drawing.h"
#include "app/watch_hud.h"
#include "army/player.h"
#include "engagement/analytics_manager.h"
#include "engagement/mobile_native_popup.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "match/game_canvas_manager.h"
#include "match/hud.h"
#include "match/kill_feed.h"
#include "match/leaderboard.h"
#include "match/match_events.h"
#include "units/neutral_player.h"
#include "online/matchmaking.h"
#include "platform/data.h"
#include "platform/log.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "results/result_screen.h"
#include "tutorial/game_tutorial.h"
#include "units/building.h"

namespace kravo::app {

namespace {

// Both tables are indexed by the building type's number, as are BuildingToggles and
// BuildingsTemplates in DrawBottomBar, so their order must match. The keys are printed in the
// button's label, as in "Village (E)"; changing one here changes the text alone.
constexpr const char* BUILDING_KEYS[BUILDING_TYPE_COUNT] = {"E", "R", "F", "C"};
constexpr const char* BUILDING_LABELS[BUILDING_TYPE_COUNT] = {"Village", "Castle", "Mage tower", "Gold mine"};
// The height of the bottom bar. The minimap and the frame rate panel measure their place from it
// too, so that they stay above the bar.
constexpr float BAR_HEIGHT = 96;
constexpr float GOLD_CHANGE_SHOWN = 1.5f;  // seconds the signed gold change stays up

// The common window flags of the HUD. Some windows take a flag out again: the bottom bar drops
// AlwaysAutoResize because it has a fixed size, and the question panels drop NoFocusOnAppearing so
// that they take the focus when they open.
constexpr ImGuiWindowFlags OVERLAY = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

// The values here are also the fallback that LoadLayout returns when the file cannot be used.
struct HudLayout {
    int LeaderboardRows = 7;
    float MinimapSize = 170;
};

HudLayout LoadLayout() {
    HudLayout l;
    try {
        auto j = data::LoadJson("ui/hud.json");
        data::Reader r(j, "ui/hud.json");
        l.LeaderboardRows = r.Get<int>("LeaderboardRows");
        l.MinimapSize = r.Get<float>("MinimapSize");
        if (l.LeaderboardRows < 1 || l.LeaderboardRows > 20) r.Fail("LeaderboardRows", "must be within 1 .. 20");
    } catch (const data::DataError& e) {
        log::Error("{}; using the default HUD layout", e.what());
        // Starts again from the defaults, so a file that fails halfway does not leave a mixture:
        // if the rows were read and MinimapSize then fails, the result is 7 rows and 170 pixels,
        // not the file's rows with the default map.
        l = HudLayout{};
    }
    return l;
}

ImVec4 Im(Color c) { return {c.r, c.g, c.b, c.a}; }

// Why the room connection ended, as a player reads it.
std::string DisconnectWords(const std::string& cause) {
    if (cause == "DisconnectByServer") return "the server closed the connection";
    if (cause == "ClientTimeout") return "the server stopped answering";
    if (cause == "ExceptionOnConnect") return "the server could not be reached";
    if (cause == "ServerFull") return "the server is full";
    if (cause == "InvalidVersion") return "this game is older than the server's version";
    if (cause == "InvalidRegion") return "no server is known for this region";
    if (cause == "DisconnectByClient") return "the game left the server";
    // A cause without words of its own is shown as it came, and an empty one gets a phrase, so the
    // sentence "Connection lost: ..." has something to say in either case.
    return cause.empty() ? "no reason given" : cause;
}

// The room client's replay controls as the control bar's playback.
class RoomReplayPlayback final : public ReplayPlayback {
public:
    // Borrows the room client and does not own it, so the client must live as long as this object
    // is used.
    explicit RoomReplayPlayback(RoomClient& room) : mRoom(&room) {}
    bool Paused() const override { return Controls() && Controls()->Paused(); }
    void SetPaused(bool paused) override {
        if (auto* c = Controls()) c->SetPaused(paused);
    }
    float Speed() const override { return Controls() ? Controls()->Speed() : 1.0f; }
    void SetSpeed(float speed) override {
        if (auto* c = Controls()) c->SetSpeed(speed);
    }
    double Position() const override { return Controls() ? Controls()->Position() : 0; }
    double Duration() const override { return Controls() ? Controls()->Duration() : 0; }
    void SeekTo(double seconds) override {
        if (auto* c = Controls()) c->SeekTo(seconds);
    }

private:
    // Asked for again at each call instead of being kept, because the room may have no replay
    // controls. The getters then answer with a replay at rest (not paused, speed 1, position and
    // duration 0) and the setters do nothing.
    ReplayControls* Controls() const { return mRoom->Replay(); }
    RoomClient* mRoom;
};

// A recording the game will not play: why, and the way back to the menu.
class ReplayRefusedScreen final : public Screen {
public:
    // Turns the loader's error into a sentence for the panel. With the file "/rec/a.rep" and the
    // reason "/rec/a.rep: bad header", the first 10 + 2 characters are cut, the first letter is
    // raised and a full stop added: "Bad header."
    ReplayRefusedScreen(const std::string& file, std::string why)
        : mFile(std::filesystem::path(file).filename().string()), mWhy(std::move(why)) {
        // The reason may start with the file's path: the panel names the file already.
        if (mWhy.rfind(file + ": ", 0) == 0) mWhy.erase(0, file.size() + 2);
        // The cast matters: toupper is undefined for negative values, which a plain char can hold
        // for letters outside ASCII.
        if (!mWhy.empty()) mWhy[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(mWhy[0])));
        if (!mWhy.empty() && mWhy.back() != '.') mWhy += '.';
    }
    void Update(Application& app) override {
        // The button and Esc only set mHome; the switch is made here, so the screen is not
        // exchanged in the middle of drawing its own panel.
        if (mHome) app.SwitchTo(MakeHomeScreen(app));
        mHome = false;
    }
    // The home menu's calm ground behind the panel.
    void DrawWorld(Application& app, WorldRenderer& w) override {
        const float t = static_cast<float>(app.Context().GetTime().RealTime());
        w.GetView().Center = {std::cos(t * 0.05f) * 4, std::sin(t * 0.04f) * 3};
        DrawGround(w, 30, 8);
    }
    void DrawUI(Application& app, WidgetDrawer&) override {
        ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos({io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.45f}, ImGuiCond_Always, {0.5f, 0.5f});
        ImGui::SetNextWindowBgAlpha(1.0f);
        ImGui::SetNextWindowSizeConstraints({380, 0}, {620, FLT_MAX});
        ImGui::Begin("##replayrefused", nullptr, OVERLAY & ~ImGuiWindowFlags_NoFocusOnAppearing);
        if (io.Fonts->Fonts.Size > 1) ImGui::PushFont(io.Fonts->Fonts[1]);
        ImGui::TextColored({0.96f, 0.65f, 0.14f, 1}, "This replay cannot be played");
        if (io.Fonts->Fonts.Size > 1) ImGui::PopFont();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 560);
        ImGui::TextDisabled("%s", mFile.c_str());
        ImGui::TextUnformatted(mWhy.c_str());
        ImGui::PopTextWrapPos();
        app.Probe("replay-refused", mWhy);
        ImGui::Spacing();
        if (ProbedButton("Main menu", {200, 44})) mHome = true;
        ImGui::End();
    }
    bool OnBack(Application&) override {
        mHome = true;
        return true;
    }

private:
    std::string mFile, mWhy;
    bool mHome = false;
};

// One screen for an offline match, the tutorial, an online life, watching a room and playing a
// recording. A factory at the end of the file makes it and calls one of the start methods, which
// fill the object pointers. Update and the draw methods use the game, the camera and the HUD
// without checking them, so a screen whose start failed must be dropped and not shown. Buttons and
// callbacks mostly set flags such as mGoHome, which the next Update carries out; Leave() undoes
// the start.
class MatchScreen final : public Screen {
public:
    MatchScreen(Application& app, bool sandbox, bool online = false, bool tutorial = false)
        : mApp(&app), mLayout(LoadLayout()), mSandbox(sandbox), mOnline(online), mTutorial(tutorial) {}

    // Online: the match objects already live behind the menu and the matchmaker has started the
    // life in the room the client sits in; the screen only takes them over.
    bool StartOnline(std::string& error) {
        ContextScope scope(mApp->Context());
        mRoom = RoomClient::Get();
        mGame = Game::Get();
        mCamera = GameCamera::Get();
        mHud = Hud::Get();
        mBoard = Leaderboard::Get();
        mCanvas = GameCanvasManager::Get();
        mTutorialObj = GameTutorial::Get();
        // mTutorialObj is left out of this check on purpose: the code that uses it tests it for
        // null, and an online match can run without it.
        if (!mRoom || !mGame || !mCamera || !mHud || !mBoard || !mCanvas) {
            error = "the online match objects are missing";
            return false;
        }
        // Set only after the check, so that a screen that found objects missing leaves the shared
        // ones alone when it is destroyed.
        mStarted = true;
        // The two values outlive the request: Leave() uses them to choose between leaving the room
        // itself and only bringing the menu back.
        mResultsToken = mGame->ResultsRequested.Subscribe([this](bool respawn, const std::string& source) {
            mOfferRespawn = respawn;
            mDeathSource = source;
            // The room and the killer, for "Watch the killer" once the room is left.
            const RoomInfo* room = mRoom ? mRoom->CurrentRoom() : nullptr;
            mDeathRoom = room ? room->Name : std::string();
            mDeathKillerId = mFeed.LastKillerId();
        });
        WatchEvents();
        FollowResultScreen();
        return true;
    }

    // Safe to reach after an earlier call or without a start, because Leave() returns at once when
    // mStarted is false.
    ~MatchScreen() override { Leave(); }

    // Watching a room of the room service as a spectator: the online match objects behind the
    // menu take the room the client joins; the camera goes to the lord of followId once he is
    // there (0: the strongest).
    bool StartWatchingRoom(const std::string& roomName, int followId, std::string& error) {
        if (!StartOnline(error)) return false;
        ContextScope scope(mApp->Context());
        if (!AskToWatch(roomName)) {
            error = "the room " + roomName + " cannot be asked for now";
            mStarted = false;
            return false;
        }
        WatchRoomActions(roomName);
        BeginWatching(followId);
        return true;
    }

    // A recording played as a spectator saw it, in a room client of its own fed from the file.
    bool StartReplay(const std::string& file, std::string& error) {
        ClientContext& ctx = mApp->Context();
        ContextScope scope(ctx);
        Scene& scene = ctx.GetScene();
        // Set before anything is built, so that Leave() also clears up a replay that fails
        // halfway.
        mStarted = true;
        mReplay = true;
        try {
            PhysicsWorld::Install(ctx);
            // The context's room client is used when there is one. Otherwise mOwnRoom holds a new
            // one for as long as the match lasts; mRoom is a plain pointer to it in both cases.
            mRoom = RoomClient::Get();
            if (!mRoom) {
                mOwnRoom = std::make_unique<RoomClient>(ctx);
                mRoom = mOwnRoom.get();
            }
            if (Matchmaking* mm = Matchmaking::Get()) mm->HideMainMenu();
            mCamera = scene.Spawn<GameCamera>();
            mCamera->LoadData();
            mGame = scene.Spawn<Game>();
            mGame->LoadData();
            mHud = scene.Spawn<Hud>();
            mBoard = scene.Spawn<Leaderboard>(mLayout.LeaderboardRows);
            mCanvas = scene.Spawn<GameCanvasManager>();
            // The factories must be in place before StartReplay below, since the recording may
            // already be in its room when that call returns.
            Building::RegisterFactories(*mRoom);
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
        WatchEvents();
        // A live connection is ended before the same client is fed from the file.
        if (mRoom->IsConnected()) mRoom->Disconnect();
        if (!mRoom->StartReplay(file, &error)) {
            if (error.empty()) error = "the file is not a recording this game can play";
            return false;
        }
        // Nobody else builds the map here: the recording's room asks for it as a joiner would.
        if (mRoom->InRoom()) mGame->Init();
        // A seek backwards leaves the recording's room and enters it again: the map goes with it.
        mInitOnJoinToken = mRoom->OnJoinedRoom.Subscribe([this] {
            if (mGame) mGame->Init();
        });
        // The order inside matters: the followed lord's id is noted before Clear() takes the
        // players away. FollowWhenThere then looks for that id once the room is back, with its
        // time limit counted from now. With a free camera there is nobody to remember.
        mClearOnLeftToken = mRoom->OnLeftRoom.Subscribe([this] {
            // The followed lord comes back with the room: the camera waits for him.
            if (Player* p = mCamera && !mCamera->FreeCamera() ? mCamera->Target() : nullptr) {
                mPendingFollow = p->OwnerId;
                mWatchStartedAt = mApp->Context().GetTime().RealTime();
            }
            if (mGame) mGame->Clear();
            mFeed.Clear();  // what happened later in the recording has not happened yet
        });
        // mWatch keeps only a plain pointer to the playback, so mPlayback owns it for as long as
        // the watching bar can use it.
        mPlayback = std::make_unique<RoomReplayPlayback>(*mRoom);
        mWatch.Actions = WatchActions{};
        mWatch.Actions.Title = "Replay: " + std::filesystem::path(file).filename().string();
        mWatch.Actions.Replay = mPlayback.get();
        mWatch.Actions.Leave = [this] { mGoHome = true; };
        // With 0 no lord is asked for by name, and the camera takes the first one that FollowNext
        // finds.
        BeginWatching(0);
        return true;
    }

    // Builds the match in the app's client: services, the offline room, the map and the lords.
    bool Start(std::string& error) {
        ClientContext& ctx = mApp->Context();
        ContextScope scope(ctx);
        Scene& scene = ctx.GetScene();
        mStarted = true;  // from here on Leave() cleans up, also after a failed start
        try {
            PhysicsWorld::Install(ctx);
            // The match's own room client: it goes with the match, and with it every view the
            // match registered.
            mRoom = RoomClient::Get();
            if (!mRoom) {
                mOwnRoom = std::make_unique<RoomClient>(ctx);
                mRoom = mOwnRoom.get();
            }
            Matchmaking* mm = Matchmaking::Get();
            if (!mm) mm = scene.Spawn<Matchmaking>();
            // The tutorial is played in the offline room but is not marked as offline, and it
            // switches the sandbox off even if that was asked for. The flags are set anew at each
            // start, because a matchmaker that was already there may carry those of an earlier
            // match.
            mm->IsOffline = !mTutorial;
            mm->IsSandbox = mSandbox && !mTutorial;
            mm->IsTutorial = mTutorial;
            mm->HideMainMenu();
            AIManager::Install(ctx).SeedRandom(static_cast<int>(ctx.GetRandom().Range(0, 30000)));
            mCamera = scene.Spawn<GameCamera>();
            mCamera->LoadData();
            mGame = scene.Spawn<Game>();
            mGame->LoadData();
            mHud = scene.Spawn<Hud>();
            mBoard = scene.Spawn<Leaderboard>(mLayout.LeaderboardRows);
            mCanvas = scene.Spawn<GameCanvasManager>();
            if (mTutorial) mTutorialObj = scene.Spawn<GameTutorial>();
            Building::RegisterFactories(*mRoom);
        } catch (const std::exception& e) {
            error = e.what();
            log::Error("the match cannot start: {}", error);
            return false;
        }
        // Unlike the online handler this one notes neither room nor killer. mDeathRoom stays
        // empty, and DrawPanels then offers to go on watching this match instead of a room.
        mResultsToken = mGame->ResultsRequested.Subscribe([this](bool respawn, const std::string& source) {
            mOfferRespawn = respawn;
            mDeathSource = source;
        });
        WatchEvents();
        FollowResultScreen();
        // Only sets a flag, which Update turns into a new match. The function holds a pointer to
        // this screen, so UnfollowResultScreen must clear it before the screen goes.
        if (auto* results = ResultScreen::Get()) results->NewOfflineMatch = [this] { mRestartOffline = true; };
        // The order is fixed: a live connection is ended first, then the client goes offline, and
        // only then is the room made, so that it is a local one.
        if (mRoom->IsConnected()) mRoom->Disconnect();
        mRoom->SetOfflineMode(true);
        if (!mRoom->CreateRoom("offline", RoomOptions{})) {
            error = "the offline room could not be made";
            return false;
        }
        // A map that is already there is taken away first, so the one generated from the seed
        // below is not laid over it.
        if (mGame->Synced()) mGame->Clear();
        // A seed from the command line is used for each match, so --seed 1234 gives the same seed
        // every time; 0 means none was given, and a random one is drawn. Both kinds end at 30000,
        // which fits the 16-bit value that SetSeed takes.
        const int seed = mApp->Options().Seed ? mApp->Options().Seed : static_cast<int>(ctx.GetRandom().Range(1, 30000));
        mGame->SetSeed(static_cast<std::int16_t>(seed));
        mGame->GenerateMap();
        if (auto* analytics = AnalyticsManager::Get()) analytics->LogStartMatch("Offline");
        // The lords are started after the map, which in turn needs the seed: the three steps must
        // stay in this order.
        mGame->StartGame();
        mStarted = true;
        return true;
    }

    // Carries out what drawing, callbacks and scripts have only noted since the last frame: button
    // releases, the split pulse, going home, a new match. The lines after SwitchTo still use this
    // screen's members, so they count on the screen staying alive until Update returns.
    void Update(Application& app) override {
        // The camera converts the pointer with the window's size (pointer pixels are window pixels).
        mCamera->ScreenWidth = app.Width();
        mCamera->ScreenHeight = app.Height();
        Input& input = app.Context().GetInput();
        if (mOnline) mSocial.Update(input);
        // These buttons were pressed by a script action and have been down since; letting them go
        // here completes the tap. The numbers were checked against the list's size before they
        // were stored.
        for (int t : mReleaseNext) mGame->BuyUnitButtons[t].Release();
        mReleaseNext.clear();
        // A click on the bar's split button sets the pulse to 1. The next Update presses "Split"
        // and moves to 2, the one after releases it and returns to 0, so the game sees the button
        // down for one frame, like a tap on the space bar.
        if (mSplitPulse == 1) {
            input.SetButton("Split", true);
            mSplitPulse = 2;
        } else if (mSplitPulse == 2) {
            input.SetButton("Split", false);
            mSplitPulse = 0;
        }
        // Going home wins when both flags are set, and the new match is then not started.
        if (mGoHome) {
            mGoHome = false;
            // Back from a match: the moment to ask a regular player's opinion (once per run).
            if (auto* popup = MobileNativePopup::Get()) popup->MaybeAskUsersOpinion();
            app.SwitchTo(MakeHomeScreen(app));
        } else if (mRestartOffline) {
            mRestartOffline = false;
            const bool sandbox = mSandbox;
            // A function is passed instead of a finished screen: a match built here would spawn
            // its objects in the scene that this screen's Leave() clears. The sandbox flag is
            // copied because the function may run when this screen is gone.
            app.SwitchTo([sandbox](Application& a) { return MakeOfflineMatchScreen(a, sandbox); });
        }
        // The steps follow the course of watching: find the lord asked for, take the spectator's
        // input, turn a granted seat into a life, then look whether the spectator's seat is still
        // there.
        if (mWatching) {
            FollowWhenThere(app);
            mWatch.HandleInput(app, *mGame, *mCamera);
            PlayOnceJoined();
            NoticeLostSeat();
        }
        // Compares the text shown, not the number of gold. The time noted here starts the fading
        // of the signed change in DrawTopLeft.
        if (mGame && mGame->Money.Value != mLastMoney) {
            mLastMoney = mGame->Money.Value;
            mGoldChangedAt = app.Context().GetTime().RealTime();
        }
    }

    bool ShowsFrameRate() const override { return true; }

    // Teams and chat belong to online rooms: not to the tutorial, though it runs in the online
    // screen.
    bool Social() const {
        // mTutorial is set only for the tutorial that this screen builds itself. One that the
        // matchmaker starts in its own room arrives through MakeOnlineMatchScreen with mTutorial
        // false, so the matchmaker is asked as well.
        const Matchmaking* mm = Matchmaking::Get();
        return mOnline && !mTutorial && !(mm && mm->IsTutorial);
    }

    // Returns false when the action cannot be done now or the verb is not known here. The
    // arguments are read without looking at their number, except for "die": "buy" and "build" need
    // one, "enemy" needs four (type, count, and the x and y distance from the local lord).
    bool RunScriptAction(Application&, const ScriptAction& a) override {
        if (a.Verb == "buy") {
            auto type = SoldierTypeFromName(a.Args[0]);
            if (!type || ToInt(*type) >= static_cast<int>(mGame->BuyUnitButtons.size())) return false;
            // As a tap on the button: pressed this frame, released on the next.
            mGame->BuyUnitButtons[ToInt(*type)].Press();
            mReleaseNext.push_back(ToInt(*type));
            return true;
        }
        if (a.Verb == "enemy") {
            // An AI lord with an army, placed beside the local lord: a fight on cue.
            auto type = SoldierTypeFromName(a.Args[0]);
            Player* me = mGame->MyPlayer;
            if (!type || !me || mOnline) return false;
            // The place is counted from the local lord: with him at (10, 5), the distances 3 and
            // -2 put the enemy at (13, 3).
            const Vec2 at = me->Position + Vec2{std::stof(a.Args[2]), std::stof(a.Args[3])};
            Player* enemy = mGame->SpawnPlayer(at, "Sir Challenger", true);
            if (!enemy) return false;
            // Without this the new lord could not be hurt at first and the fight would not begin
            // on cue.
            enemy->InvincibilityTime = 0;
            enemy->AddSoldiers(ToInt(*type), std::stoi(a.Args[1]), true, 0);
            // He stands his ground: no brain to walk him away.
            for (AIController* brain : mGame->PlayersAI)
                if (brain && brain->Lord() == enemy) brain->SetActive(false);
            return true;
        }
        if (a.Verb == "die") {
            // The lord falls as if killed in a fight.
            Player* me = mGame->MyPlayer;
            if (!me || !me->Lord()) return false;
            // "die nearest": at the hand of the nearest other lord.
            int killer = 0;
            // Starts above any distance on the map, so the first lord looked at is taken and later
            // ones replace him only when they are nearer. Squared distances are enough for
            // comparing and save the root.
            float best = 1e30f;
            if (!a.Args.empty())
                for (Player* p : mGame->Players)
                    if (p && p != me && !p->IsDestroying() && Vec2::SqrDistance(p->Position, me->Position) < best) {
                        best = Vec2::SqrDistance(p->Position, me->Position);
                        killer = p->OwnerId;
                    }
            // "die nearest" with no other lord left is refused instead of becoming a death without
            // a killer. Plain "die" goes on with killer 0.
            if (!a.Args.empty() && !killer) return false;
            // The death goes through the removal of the lord's own unit, so what follows a real
            // death follows here too.
            me->RemoveSoldier(static_cast<std::int16_t>(me->Lord()->Id), killer);
            return true;
        }
        if (a.Verb == "build") {
            auto type = BuildingTypeFromName(a.Args[0]);
            if (!type) return false;
            // The panel is opened before the toggle is set, in the order a player would do it.
            mHud->ShowBuildingPanel(true);
            mHud->BuildingToggles[ToInt(*type)].Set(true);
            return true;
        }
        return false;
    }

    // A snapshot whose fields depend on the moment: those about the player's own lord are there
    // only while he lives, the room's only online, the watching ones only while watching. "lords"
    // counts the entries in the list, while "lord_names" leaves out empty ones and lords being
    // destroyed, so the two can differ. The health bar and minimap counts come from drawing and
    // tell of the last frame drawn.
    nlohmann::json DebugState(Application&) override {
        nlohmann::json j;
        Player* me = mGame->MyPlayer;
        j["alive"] = me != nullptr;
        j["tutorial"] = mTutorialObj && mTutorialObj->Active();
        if (me) {
            j["position"] = {me->Position.x, me->Position.y};
            j["nickname"] = me->Nickname;
            j["soldiers"] = me->SoldiersCount();
            j["groups"] = me->SplitPositions.size();
            j["gold"] = me->Gold;
            j["buildings"] = me->BuildingCount;
        }
        j["lords"] = mGame->Players.size();
        nlohmann::json names = nlohmann::json::array();
        for (Player* p : mGame->Players)
            if (p && !p->IsDestroying()) names.push_back(p->Nickname);
        j["lord_names"] = names;
        j["health_bars"] = mView.HealthBarsShown();
        j["my_lord_drawn"] = mView.MyLordDrawn();
        j["minimap_lords"] = mMinimapMarks.Lords;
        j["minimap_buildings"] = mMinimapMarks.Buildings;
        if (mOnline && mRoom) {
            const RoomInfo* room = mRoom->CurrentRoom();
            j["room"] = room ? room->Name : std::string();
            j["room_players"] = room ? room->PlayerCount : 0;
            j["connected"] = mRoom->IsConnected();
        }
        j["connection_lost"] = mGame->PanelDisconnected.Shown;
        j["selected_building"] = mHud->SelectedBuilding();
        j["camera"] = {mCamera->Position.x, mCamera->Position.y, mCamera->OrthographicSize};
        j["watching"] = mWatching;
        if (mWatching) j.update(mWatch.State(*mGame, *mCamera));
        return j;
    }

    // Undoes one layer per press, the innermost first: the sell popup, then the quit question,
    // then the match itself. A second Esc on the quit question withdraws it; it does not confirm
    // it. While the lord lives, Esc asks before leaving; once he has fallen it goes straight home.
    bool OnBack(Application&) override {
        if (mWatching) {
            if (mWatch.Actions.Leave) mWatch.Actions.Leave();
            return true;
        }
        if (mGame->SellPopupOpen() || mHud->SellOrUpgradePopup()) {
            mHud->DestroySellPopup();
        } else if (mGame->PanelQuit.Shown) {
            mGame->AnnulQuit();
        } else if (mGame->MyPlayer) {
            mGame->ButtonQuit();
        } else if (auto* results = ResultScreen::Get(); results && mGame->ResultsCanvas.Shown) {
            results->OnClickMainMenu();
            mGoHome = true;
        } else {
            mGoHome = true;
        }
        return true;
    }

    void DrawWorld(Application& app, WorldRenderer& w) override {
        mView.DrawWorld(w, *mGame, *mCamera, app.Context().GetTime().RealTime());
    }

    // The order of the calls carries data: DrawTopLeft measures its lower edge, which places the
    // team button and the kill feed, and DrawBottomBar fills mBar, which the tutorial's hints need
    // further down. The panels come last. Watching has its own branch, which returns before the
    // player's HUD.
    void DrawUI(Application& app, WidgetDrawer& ui) override {
        ImGuiIO& io = ImGui::GetIO();
        const float W = io.DisplaySize.x, H = io.DisplaySize.y;
        mView.DrawLabels(W, H);
        DrawVignette(app, W, H);
        if (mWatching) {
            // Watching: the room's ranking, its whole minimap and the watching bar; no buy bar,
            // no gold.
            mWatch.Draw(app, *mGame, *mCamera, W, H);
            DrawAlert(W);
            DrawKillFeed(app, 48);
            DrawPanels(ui, W, H);
            if (!mWatchFailed.empty()) {
                CentredPanel("##watchfailed", W, H);
                ImGui::TextUnformatted(mWatchFailed.c_str());
                app.Probe("watch-failed", mWatchFailed);
                if (ProbedButton("OK", {140, 0})) mGoHome = true;
                ImGui::End();
            }
            return;
        }
        if (mGame->GameCanvas.Shown && mGame->MyPlayer) {
            DrawTopLeft(app, ui);
            DrawAlert(W);
            // The team button under the gold and food, the kill feed under both.
            float feedTop = mTopLeftBottom + 8;
            if (Social()) feedTop = mSocial.Draw(app, W, H, mTopLeftBottom + 8) + 8;
            DrawKillFeed(app, feedTop);
            DrawLeaderboard(W);
            DrawCountdown(W, H);
            DrawBottomBar(app, ui, W, H);
            DrawSellPopup(ui, H);
            DrawGoldOnKill(H);
            // The minimap sits in the lower right corner above the bar. In a window of 1280 by 720
            // with the default size of 170, its corner is at x = 1280 - 170 - 12 = 1098 and y =
            // 720 - 96 - 170 - 14 = 440. The smileys below use the same corner, so they land on
            // the map.
            const float mx = W - mLayout.MinimapSize - 12, my = H - BAR_HEIGHT - mLayout.MinimapSize - 14;
            mMinimapMarks = MatchView::DrawMinimap(*mGame, *mCamera, mx, my, mLayout.MinimapSize);
            app.ProbeRect("minimap", "", mx, my, mLayout.MinimapSize, mLayout.MinimapSize);
            if (Social()) {
                SocialPanels::DrawSmileys(*mGame, *mCamera, W, H);
                SocialPanels::DrawMinimapSmileys(*mGame, mx, my, mLayout.MinimapSize);
            }
        }
        if (app.Display().ShowFps) DrawFpsAndPing(H);
        DrawTutorialOverlay(app, W, H);
        DrawPanels(ui, W, H);
    }

private:
    // An offline match with lords still on the map goes on around the fallen player.
    bool CanWatchThisMatch() const {
        // Online the way to go on watching is WatchKillerOnline; the tutorial and a match already
        // won offer none.
        if (mOnline || mTutorial || mGame->PanelWinOffLine.Shown) return false;
        return !Leaderboard::Ranked(mGame->Players).empty();
    }

    void WatchOffline(int killerId) {
        // The result canvases are hidden first. DrawPanels draws the result screen whenever
        // ResultsCanvas is shown and the player has no lord, so it would otherwise stand over the
        // match being watched.
        if (auto* results = ResultScreen::Get()) {
            results->RecapCanvas.Hide();
            results->RespawnCanvas.Hide();
        }
        mGame->ResultsCanvas.Hide();
        mWatch.Actions = WatchActions{};
        mWatch.Actions.Title = "Watching the offline match";
        mWatch.Actions.Leave = [this] {
            if (auto* results = ResultScreen::Get()) results->OnClickMainMenu();
            mLeftByResults = true;
            mGoHome = true;
        };
        BeginWatching(killerId);
    }

    // The watching screen over this match: the camera on a lord of the room (or free), the feed
    // of every lord's fall.
    void BeginWatching(int followId) {
        mWatching = true;
        mCamera->SetGreyscale(false);
        mCamera->StartWatching(mGame->MapSize);
        // Online the room is still to come: its lords are followed once they are there.
        const bool here = !mOnline;
        // Three outcomes: the lord asked for is there and is followed; nobody was asked for and
        // the match is here, so FollowNext picks a lord; otherwise FollowAnyone leaves the choice
        // open until there is someone. Online it comes to the last one, because the lords listed
        // now may be those of the room being left.
        Player* p = here && followId ? mGame->FindPlayerById(followId) : nullptr;
        if (p)
            mCamera->Follow(p);
        else if (!(here && !followId && mCamera->FollowNext(mGame->Players, 1)))
            mCamera->FollowAnyone();
        // A spectator has no lord of his own, so no line is told as his and the falls of all lords
        // are reported.
        mFeed.Me = 0;
        mFeed.Everyone = true;
        // An id that was not found yet is kept for FollowWhenThere, which looks for it in later
        // frames.
        mPendingFollow = p ? 0 : followId;
        mWatchStartedAt = mApp->Context().GetTime().RealTime();
    }

    // A spectator's room fills in after the join: the camera follows the first lord there (the
    // camera's KeepTarget), and the lord it was asked to follow as soon as he comes, unless he has
    // not come within a few seconds of the map.
    void FollowWhenThere(Application& app) {
        if (!mPendingFollow) return;
        // Before the spectator's seat is taken the client may still sit in another room, where the
        // same id could belong to somebody else.
        if (mOnline && !(mRoom->InRoom() && mRoom->IsSpectator())) return;
        if (Player* p = mGame->FindPlayerById(mPendingFollow); p && !p->IsDestroying()) {
            mCamera->Follow(p);
            mPendingFollow = 0;
        } else if (mGame->Synced() && app.Context().GetTime().RealTime() - mWatchStartedAt > PENDING_FOLLOW_SECONDS) {
            mPendingFollow = 0;
        }
    }

    // Asks the matchmaker for a spectator's seat in the room (it leaves the one the client sits
    // in, and watches the room again after a lost link).
    bool AskToWatch(const std::string& roomName) {
        // Kept even when the request fails below; NoticeLostSeat compares it with the room the
        // matchmaker is watching and names it in its message.
        mWatchedRoom = roomName;
        Matchmaking* mm = Matchmaking::Get();
        if (!mm || !mRoom || !mRoom->IsConnected() || mRoom->OfflineMode()) return false;
        mm->WatchRoom(roomName);
        // WatchRoom gives no answer of its own here, so the matchmaker is asked whether it has
        // taken the room on. True means that the request stands, not that the seat is taken.
        return mm->Watching() == roomName;
    }

    void WatchRoomActions(const std::string& roomName) {
        mWatch.Actions = WatchActions{};
        mWatch.Actions.Title = "Watching room " + roomName;
        // Joining is offered only from a spectator's seat in a room with space, and no longer once
        // it has been asked for, so a second click cannot send a second request.
        mWatch.Actions.CanJoin = [this] {
            return !mJoining && mRoom && mRoom->InRoom() && mRoom->IsSpectator() && mRoom->RoomHasSpaceForPlayer();
        };
        mWatch.Actions.Join = [this] {
            // mJoining is set only if the request went out. The change to a player comes later and
            // is awaited by PlayOnceJoined.
            if (mRoom && mRoom->JoinAsPlayerFromSpectating()) mJoining = true;
        };
        mWatch.Actions.Leave = [this] { mGoHome = true; };
    }

    // "Join": once the room has taken the spectator as a player and his map is built, a life
    // starts there as Play would start it, and this screen becomes that life's.
    void PlayOnceJoined() {
        // Waits for three things: the client is in the room, it is no longer a spectator, and the
        // map is built. Starting the life earlier would put it into a room or a map that is not
        // ready.
        if (!mJoining || !mRoom->InRoom() || mRoom->IsSpectator() || !mGame->Synced()) return;
        mJoining = false;
        // Watching ends before the life begins, so the camera and the kill feed are back in their
        // playing state when Play() runs.
        EndWatching();
        if (Matchmaking* mm = Matchmaking::Get()) mm->Play();
    }

    // The seat was refused (the room closed or emptied meanwhile) or lost with the connection: the
    // client sits somewhere else now, or nowhere. Said on a panel, then home.
    void NoticeLostSeat() {
        // Silent while joining, because giving up the spectator's seat is then intended, and after
        // the first message, so that a later state does not replace the reason shown.
        if (!mOnline || mJoining || !mWatchFailed.empty()) return;
        const bool seated = mRoom->InRoom() && mRoom->IsSpectator();
        if (seated) {
            mSeated = true;
            return;
        }
        // On its way (or, after a lost link, on its way back) to the seat.
        const Matchmaking* mm = Matchmaking::Get();
        // As long as the matchmaker still names this room it is on its way there, and an empty
        // seat is no loss yet.
        if (mm && mm->Watching() == mWatchedRoom) return;
        const bool elsewhere = mRoom->InRoom() && !mRoom->IsSpectator();
        // Two cases count as refused or lost: the client sits in a room as a player, or it had the
        // seat and is now in no room and not joining one. A spectator who never got the seat and
        // finds himself in another room reads that the room has closed; one who had it reads that
        // it cannot be watched any more.
        if (elsewhere || (mSeated && !mRoom->InRoom() && mRoom->State() != ClientState::Joining))
            mWatchFailed = mSeated ? "The room " + mWatchedRoom + " cannot be watched any more."
                                   : "The room " + mWatchedRoom + " cannot be watched: it has closed.";
        else if (!mRoom->IsConnected())
            mWatchFailed = "The connection to the server was lost.";
    }

    void EndWatching() {
        // Emptying the actions also drops the functions that hold a pointer to this screen.
        mWatching = false;
        mCamera->StopWatching();
        mFeed.Everyone = false;
        mWatch.Actions = WatchActions{};
    }

    // After a death in a normal room: the same room as a spectator, the camera on the killer.
    void WatchKillerOnline(const std::string& roomName, int killerId) {
        // Clears the result screen and the player's HUD away before asking for the seat. If the
        // request fails there is nothing left to return to here, so the player gets a message and
        // the screen goes home.
        if (auto* results = ResultScreen::Get()) {
            results->RecapCanvas.Hide();
            results->RespawnCanvas.Hide();
        }
        mGame->ResultsCanvas.Hide();
        mGame->GameCanvas.Hide();
        if (!AskToWatch(roomName)) {
            mGame->DisplayMessage("The room cannot be watched now.");
            mGoHome = true;
            return;
        }
        WatchRoomActions(roomName);
        BeginWatching(killerId);
    }

    // The kill feed hears the match from the client's event feed.
    void WatchEvents() {
        MatchEvents& feed = MatchEvents::Install(mApp->Context());
        mEvents = &feed;
        // Finds the name for an id: the lords first, then the neutral players, who share one name.
        // An id that is found in neither list gives an empty name.
        mFeed.NameOf = [this](int id) -> std::string {
            if (!mGame) return {};
            if (Player* p = mGame->FindPlayerById(id)) return p->Nickname;
            for (Player* n : mGame->NeutralPlayers)
                if (n && !n->IsDestroying() && n->OwnerId == id) return "the giant";
            return {};
        };
        mEventToken = feed.Happened.Subscribe([this](const MatchEvent& e) {
            // The player's id is taken anew at each event while he has a lord. After his death
            // there is none, so the last id stays and the feed can still tell which death was his.
            // While watching it is left at the 0 that BeginWatching set.
            if (mGame && mGame->MyPlayer && !mWatching) mFeed.Me = mGame->MyPlayer->OwnerId;
            mFeed.OnEvent(e, mApp->Context().GetTime().RealTime());
        });
    }

    // Undoes whichever start was used. mStarted is cleared first, so it runs once. Online, the
    // match objects belong to the menu as well and stay; only the subscriptions, the life or the
    // seat are given up. Offline and for a replay, the room, the map and the scene are taken down.
    void Leave() {
        if (!mStarted) return;
        mStarted = false;
        ContextScope scope(mApp->Context());
        if (mEvents) mEvents->Happened.Unsubscribe(mEventToken);
        mEvents = nullptr;
        // Must come before the general online branch: a spectator has no life to quit and no
        // result to return from, only a seat to give back.
        if (mOnline && mWatching) {
            // Back to the menu: the spectator's seat goes, the matchmaker sits in a room again.
            if (mGame) mGame->ResultsRequested.Unsubscribe(mResultsToken);
            UnfollowResultScreen();
            if (mCamera) mCamera->StopWatching();
            // Leaving lands in the lobby, where the matchmaker finds a room to sit in again.
            if (Matchmaking* mm = Matchmaking::Get()) {
                // Seated, or still on the way to the seat (which the matchmaker then forgets).
                if ((mRoom && mRoom->InRoom() && mRoom->IsSpectator()) || !mm->Watching().empty()) mm->LeaveRoom();
                mm->ShowMainMenu();
            }
            return;
        }
        // The handlers go before StopReplay, so that leaving the recording's room does not clear
        // or rebuild the map in the middle of taking the match down.
        if (mReplay && mRoom) {
            mRoom->OnJoinedRoom.Unsubscribe(mInitOnJoinToken);
            mRoom->OnLeftRoom.Unsubscribe(mClearOnLeftToken);
            mRoom->StopReplay();
        }
        if (mOnline) {
            // The match objects stay for the next room; the matchmaker leaves this one.
            if (mGame && mGame->MyPlayer) mGame->AcceptQuit();
            if (mGame) mGame->ResultsRequested.Unsubscribe(mResultsToken);
            UnfollowResultScreen();
            Matchmaking* mm = Matchmaking::Get();
            if (!mGame || !mm) return;
            // Tells how far the match has been left already. After the result screen's menu button
            // there is nothing to do; with no death, or a death that offered a respawn, the client
            // is still in its room and ReturnToMainMenu leaves it; after a final death only the
            // canvases and the menu are put right.
            if (mLeftByResults) {
                // The result screen went back to the menu already.
            } else if (mOfferRespawn || mDeathSource.empty()) {
                mGame->ReturnToMainMenu();
            } else {
                // A life over for good has left the room already: only the menu comes back.
                mGame->GameCanvas.Hide();
                mGame->ResultsCanvas.Hide();
                if (auto* cam = GameCamera::Get()) cam->SetGreyscale(false);
                mm->ShowMainMenu();
            }
            return;
        }
        // From here the match's own objects are taken down. The subscriptions go first, while the
        // game and the result screen still exist to be unsubscribed from.
        if (mGame) mGame->ResultsRequested.Unsubscribe(mResultsToken);
        UnfollowResultScreen();
        if (mRoom && mRoom->InRoom()) mRoom->LeaveRoom();
        if (mRoom && mRoom->IsConnected()) mRoom->Disconnect();
        if (mGame) mGame->Clear();
        // The spawned game, HUD and camera belong to the scene and go with it, so the pointers to
        // them are cleared below. The match's own room client is released after them, because they
        // were built to work with it.
        mApp->ClearScene();
        mRoom = nullptr;
        mOwnRoom.reset();
        mGame = nullptr;
        mHud = nullptr;
        mCamera = nullptr;
        // Looked up afresh: a matchmaker that Start() spawned has gone with the scene, while one
        // from outside is still there and gets its menu back.
        if (auto* mm = Matchmaking::Get()) mm->ShowMainMenu();
    }

    // The result screen's main-menu button takes the player home from this screen too.
    void FollowResultScreen() {
        // The handler sets flags only, so the screen is switched in the next Update and not from
        // inside the button's click. mLeftByResults tells Leave() that the way back to the menu
        // has been taken.
        if (auto* results = ResultScreen::Get())
            mExitToken = results->ExitButton.OnClick.Subscribe([this] {
                mLeftByResults = true;
                mGoHome = true;
            });
    }
    // Takes back both hooks into the result screen, since both hold a pointer to this screen and
    // the result screen can outlive it online.
    void UnfollowResultScreen() {
        if (auto* results = ResultScreen::Get()) {
            results->ExitButton.OnClick.Unsubscribe(mExitToken);
            results->NewOfflineMatch = nullptr;
        }
    }

    // The tutorial's rows and hints over the match, and its end popup.
    void DrawTutorialOverlay(Application& app, float W, float H) {
        if (!mTutorialObj || !mTutorialObj->Active()) return;
        const double now = app.Context().GetTime().RealTime();
        // The rows and hints stand over the map, not over a question put to the player.
        const bool question = mGame->PanelQuit.Shown || app.ModalUp() || app.QuitPanelOpen || app.HelpOpen || app.SettingsOpen;
        if (mGame->MyPlayer && mGame->GameCanvas.Shown && !question) {
            // The viewport runs from 0 to 1 with y upwards, the window in pixels with y downwards:
            // (0.5, 0.25) in 1280 by 720 becomes (640, 540).
            Vec2 v = mCamera->WorldToViewport(mGame->MyPlayer->Position);
            DrawTutorial(*mTutorialObj, mBar, {v.x * W, (1 - v.y) * H}, W, H, now);
        }
        // Rows are reported even while a question hides them, but only those whose spawn animation
        // runs forward.
        const auto& rows = mTutorialObj->Rows();
        for (const auto& row : rows)
            if (row && row->SpawnAnim.Forward) app.Probe("tutorial_row", row->Number.Value + " " + row->Description.Value);
        if (DrawTutorialEndPopup(*mTutorialObj, W, H)) {
            ContextScope scope(app.Context());
            if (auto* results = ResultScreen::Get())
                results->OnEndTutorial();
            else
                mTutorialObj->OnEndTutorial();
            // The tutorial's end has left the room and brought the menu back already.
            mDeathSource = "Tutorial";
            // With a source set and no respawn offered, Leave() takes the branch for a life that
            // is over for good, which only restores the menu. Otherwise it would leave the room a
            // second time.
            mOfferRespawn = false;
            mGoHome = true;
        }
    }

    void DrawVignette(Application& app, float W, float H) {
        const ui::Image& v = mGame->Vignetting;
        if (!v.Visible) return;
        const SpriteRect& r = app.Atlas().Find("vignette");
        // The atlas rectangle is in pixels and ImGui wants texture coordinates from 0 to 1, hence
        // the factor.
        float inv = 1.0f / app.Atlas().AtlasSize();
        // The background list lies over the map and under every window. The game's alpha is
        // tripled and capped: 0.2 is drawn as 0.6, and anything from a third upwards as fully
        // opaque.
        ImGui::GetBackgroundDrawList()->AddImage(static_cast<ImTextureID>(app.Atlas().Texture()), {0, 0}, {W, H},
                                                 {r.X * inv, r.Y * inv}, {(r.X + r.W) * inv, (r.Y + r.H) * inv},
                                                 ImGui::GetColorU32(ImVec4{1, 1, 1, std::min(1.0f, v.Colour.a * 3)}));
    }

    void DrawTopLeft(Application& app, WidgetDrawer& ui) {
        ImGui::SetNextWindowPos({10, 10});
        ImGui::Begin("##resources", nullptr, OVERLAY);
        ui.Sprite("Icon_Gold", {22, 22});
        ImGui::SameLine();
        ImGui::TextUnformatted(mGame->Money.Value.c_str());
        app.Probe("gold", mGame->Money.Value);
        app.Probe("food", mGame->FoodText.Value);
        // The change fades evenly over 1.5 seconds: half a second after it the alpha is 1 - 0.5 /
        // 1.5, about 0.67. The text's first character decides the colour, green for a plus and red
        // otherwise; the test for an empty text keeps that look at the first character valid.
        double since = app.Context().GetTime().RealTime() - mGoldChangedAt;
        if (since < GOLD_CHANGE_SHOWN && !mGame->GoldAnimValue.Value.empty()) {
            ImGui::SameLine();
            bool gain = mGame->GoldAnimValue.Value[0] == '+';
            float a = static_cast<float>(1 - since / GOLD_CHANGE_SHOWN);
            ImGui::TextColored(gain ? ImVec4{0.5f, 1, 0.4f, a} : ImVec4{1, 0.45f, 0.4f, a}, "%s",
                               mGame->GoldAnimValue.Value.c_str());
        }
        ImGui::SameLine(0, 24);
        ui.Sprite("Icon_Food", {22, 22});
        ImGui::SameLine();
        ui.Text(mGame->FoodText);
        // During an active tutorial the Quit button waits until the tutorial makes its own quit
        // button visible.
        if (!mTutorialObj || !mTutorialObj->Active() || mTutorialObj->QuitButton.Visible) {
            if (ProbedButton("Quit")) mGame->ButtonQuit();
            ImGui::SameLine();
        }
        if (ProbedButton("Help")) app.HelpOpen = true;
        ImGui::SameLine();
        if (ProbedButton("Settings")) app.SettingsOpen = true;
        // Must be read before End(), while this window is still the current one. The window fits
        // its content, so its lower edge is measured and not assumed.
        mTopLeftBottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y;
        ImGui::End();
    }

    void DrawAlert(float W) {
        const ui::Text& a = mGame->Alert;
        if (!a.Visible || a.Value.empty()) return;
        ImGui::SetNextWindowPos({W * 0.5f, 16}, ImGuiCond_Always, {0.5f, 0});
        // The panel fades together with its text: at half the text's alpha the background is at
        // 0.275.
        ImGui::SetNextWindowBgAlpha(0.55f * a.Colour.a);
        ImGui::Begin("##alert", nullptr, OVERLAY | ImGuiWindowFlags_NoInputs);
        ImGuiIO& io = ImGui::GetIO();
        if (io.Fonts->Fonts.Size > 1) ImGui::PushFont(io.Fonts->Fonts[1]);
        ImGui::TextColored(Im(a.Colour), "%s", a.Value.c_str());
        if (io.Fonts->Fonts.Size > 1) ImGui::PopFont();
        mApp->Probe("alert", a.Value);
        ImGui::End();
    }

    // Under the gold and food, clear of the messages (top centre) and the ranking (top right).
    void DrawKillFeed(Application& app, float top) {
        const auto lines = mFeed.Lines(app.Context().GetTime().RealTime());
        if (lines.empty()) return;
        ImGui::SetNextWindowPos({10, top});
        ImGui::SetNextWindowBgAlpha(0.35f);
        ImGui::Begin("##killfeed", nullptr, OVERLAY | ImGuiWindowFlags_NoInputs);
        for (const auto& l : lines) {
            const ImVec4 c = l.Mood == KillFeed::Tone::Good  ? ImVec4{0.55f, 1, 0.45f, l.Alpha}
                             : l.Mood == KillFeed::Tone::Bad ? ImVec4{1, 0.5f, 0.42f, l.Alpha}
                                                             : ImVec4{0.9f, 0.9f, 0.9f, l.Alpha};
            ImGui::TextColored(c, "%s", l.Text.c_str());
        }
        // Only the last line is reported. The early return above makes sure that there is one.
        mApp->Probe("killfeed", lines.back().Text);
        ImGui::End();
    }

    void DrawLeaderboard(float W) {
        if (!mCanvas->PanelLeaderboard.Shown) return;
        ImGui::SetNextWindowPos({W - 10, 10}, ImGuiCond_Always, {1, 0});
        ImGui::SetNextWindowSizeConstraints({190, 0}, {320, 600});
        ImGui::Begin("##ranking", nullptr, OVERLAY | ImGuiWindowFlags_NoInputs);
        // The player's own row stands out: a light band behind it and a marker before it.
        auto row = [&](const ui::Text& t, bool mine) {
            // The band and the marker are drawn before the text so that they lie behind it. The
            // marker is 7 pixels wide and the text moves 11 to the right to clear it.
            ImVec2 at = ImGui::GetCursorScreenPos();
            if (mine) {
                ImDrawList* dl = ImGui::GetWindowDrawList();
                const float h = ImGui::GetTextLineHeight();
                dl->AddRectFilled({at.x - 4, at.y - 1}, {at.x + ImGui::GetContentRegionAvail().x + 4, at.y + h + 1},
                                  IM_COL32(255, 200, 60, 70), 3);
                dl->AddTriangleFilled({at.x, at.y + 3}, {at.x, at.y + h - 3}, {at.x + 7, at.y + h / 2},
                                      IM_COL32(255, 210, 70, 255));
                ImGui::SetCursorScreenPos({at.x + 11, at.y});
            }
            ImGui::TextColored(Im(Brighter(t.Colour)), "%s", t.Value.c_str());
            mApp->Probe(mine ? "ranking-me" : "ranking", t.Value);
        };
        for (std::size_t j = 0; j < mBoard->mPlayersTexts.size(); ++j)
            if (!mBoard->mPlayersTexts[j].Value.empty()) row(mBoard->mPlayersTexts[j], static_cast<int>(j) == mBoard->MyRow);
        // A row for the player below the list, shown when the board asks for it and marked like
        // his row in the list would be.
        if (mBoard->MyPlayer.Shown) {
            ImGui::Separator();
            row(mBoard->MyPlayerText, true);
        }
        ImGui::End();
    }

    // Pulls a lord's colour towards white so that it can be read on the dark panel: black becomes
    // 0.4 grey and full white stays white. The alpha is set to 1 whatever it was.
    static Color Brighter(Color c) { return {c.r * 0.6f + 0.4f, c.g * 0.6f + 0.4f, c.b * 0.6f + 0.4f, 1}; }

    void DrawCountdown(float W, float H) {
        if (!mGame->OutOfBounds.Shown) return;
        // Over the map and the lord's name and bar, under every window (help, settings, questions).
        ImDrawList* dl = ImGui::GetBackgroundDrawList();
        // 22% down the window, but not higher than 130 pixels: at a height of 720 the centre is at
        // 158, at 500 it would be 110 and becomes 130. The lower limit keeps the ring, 54 pixels
        // in radius, clear of the top edge.
        ImVec2 c{W * 0.5f, std::max(H * 0.22f, 130.0f)};
        const float r = 46;
        dl->AddCircleFilled(c, r + 8, IM_COL32(10, 10, 14, 170), 48);
        float fill = Clamp01(mGame->CountdownFill.Fill);
        // Angle -PI/2 is the top, and with y downwards a growing angle runs clockwise. A fill of
        // 0.25 ends at angle 0, so the arc covers the upper right quarter.
        dl->PathArcTo(c, r, -PI / 2, -PI / 2 + 2 * PI * fill, 48);
        dl->PathStroke(IM_COL32(235, 60, 50, 255), 0, 8);
        ImGuiIO& io = ImGui::GetIO();
        // The text is measured and drawn with a font given by hand, so some font is needed: the
        // first one stands in when no large one is loaded.
        ImFont* big = io.Fonts->Fonts.Size > 1 ? io.Fonts->Fonts[1] : io.Fonts->Fonts[0];
        const std::string& t = mGame->Countdown.Value;
        ImVec2 ts = big->CalcTextSizeA(big->FontSize, FLT_MAX, 0, t.c_str());
        dl->AddText(big, big->FontSize, {c.x - ts.x / 2, c.y - ts.y / 2}, IM_COL32_WHITE, t.c_str());
        const char* msg = "Back to the map!";
        ImVec2 ms = ImGui::CalcTextSize(msg);
        dl->AddText({c.x - ms.x / 2, c.y + r + 14}, IM_COL32(255, 200, 190, 255), msg);
    }

    void DrawFpsAndPing(float H) {
        // The pivot puts the window's lower left corner here, so it grows upwards from just above
        // the bar.
        ImGui::SetNextWindowPos({10, H - BAR_HEIGHT - 8}, ImGuiCond_Always, {0, 1});
        ImGui::SetNextWindowBgAlpha(0.3f);
        ImGui::Begin("##netstats", nullptr, OVERLAY | ImGuiWindowFlags_NoInputs);
        ImGui::TextColored(Im(mGame->FPS.Colour), "FPS %s", mGame->FPS.Value.c_str());
        ImGui::SameLine();
        ImGui::TextColored(Im(mGame->Ping.Colour), "Ping %s", mGame->Ping.Value.c_str());
        mApp->Probe("fps", mGame->FPS.Value);
        ImGui::End();
    }

    // The bar: the panel switch at the left, the split button at the right, the buy buttons or the
    // building toggles between them in as many rows as the window's width needs.
    void DrawBottomBar(Application& app, WidgetDrawer& ui, float W, float H) {
        ImGui::SetNextWindowPos({0, H - BAR_HEIGHT});
        ImGui::SetNextWindowSize({W, BAR_HEIGHT});
        ImGui::SetNextWindowBgAlpha(0.6f);
        ImGui::Begin("##bar", nullptr, (OVERLAY & ~ImGuiWindowFlags_AlwaysAutoResize) | ImGuiWindowFlags_NoScrollbar);
        const float pad = 8, bh = BAR_HEIGHT - 2 * pad, switchW = 70, splitW = 96;
        const bool buildingPanel = mHud->BuildingPanel.Shown;
        // Emptied each frame, so the tutorial does not point at buttons of the panel that is not
        // shown now.
        mBar = BarRects{};
        mBar.BuildingPanel = buildingPanel;
        app.Probe("bar", buildingPanel ? "buildings" : "army");
        ImGui::SetCursorScreenPos({pad, H - BAR_HEIGHT + pad});
        ui.Button(buildingPanel ? mHud->BuildingsSwitchButton : mHud->UnitsSwitchButton, {switchW, bh});
        // The item rectangle is that of the last widget drawn, so it must be taken right after the
        // button.
        mBar.Switch = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
        app.ProbeRect("panel-switch", buildingPanel ? "Army" : "Build", pad, H - BAR_HEIGHT + pad, switchW, bh);
        const int gold = mGame->MyPlayer ? mGame->MyPlayer->Gold : 0;
        const float inv = 1.0f / app.Atlas().AtlasSize();
        const float lineH = ImGui::GetTextLineHeight();
        // What the switch and the split button leave is shared out by LayoutBar. The left side
        // takes 8 + 70 = 78 pixels and the right 96 + 16 = 112, so a window 1280 wide has 1090
        // between them, padding included.
        BarSpec spec;
        spec.WindowWidth = W;
        spec.Top = H - BAR_HEIGHT;
        spec.Height = BAR_HEIGHT;
        spec.Left = pad + switchW;
        spec.Right = splitW + 2 * pad;
        spec.Padding = pad;
        if (!buildingPanel) {
            float widest = 0;
            for (SoldierType t : Hud::UNIT_PANEL_ORDER) widest = std::max(widest, ImGui::CalcTextSize(std::string(SoldierTypeName(t)).c_str()).x);
            // The widest name sets the least width for all the buttons: a name of 70 pixels gives
            // 34 + 70 + 14 = 118. The greatest width is raised along with it, so a name of 140
            // gives 188 for both and the maximum does not fall below the minimum.
            spec.MinItemWidth = 34 + widest + 14;
            spec.MaxItemWidth = std::max(spec.MinItemWidth, 150.0f);
            spec.Items = static_cast<int>(Hud::UNIT_PANEL_ORDER.size());
            const auto rects = LayoutBar(spec);
            for (std::size_t k = 0; k < rects.size(); ++k) {
                // Two indexes are in use: k is the place in the panel and picks the rectangle, i
                // is the unit type's number and picks the button and its settings. mBar.Units goes
                // by place.
                const SoldierType t = Hud::UNIT_PANEL_ORDER[k];
                const int i = ToInt(t);
                // A type the game has no button for is passed over, and its place in the row stays
                // empty.
                if (i >= static_cast<int>(mGame->BuyUnitButtons.size())) continue;
                ui::Button& b = mGame->BuyUnitButtons[i];
                // Without settings there is no price: the button then counts as affordable and
                // shows the name alone.
                const SoldierSettings* st = i < static_cast<int>(mGame->Soldiers.size()) ? &mGame->Soldiers[i] : nullptr;
                const BarRect& r = rects[k];
                const bool affordable = !st || gold >= st->Price;
                // ImGui shows nothing of a label that starts with ##. The number keeps the buttons
                // apart, while the icon and the words are drawn over the button by hand further
                // down.
                b.Label = "##buy" + std::to_string(i);
                ImGui::SetCursorScreenPos({r.X, r.Y});
                // Dimmed when it cannot be bought now: a fight going on, or too little gold.
                if (!affordable) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.55f);
                ui.Button(b, {r.W, r.H});
                // The dimming ends with the button itself; the icon and the text below carry their
                // own tints.
                if (!affordable) ImGui::PopStyleVar();
                if (k < mBar.Units.size()) mBar.Units[k] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
                app.ProbeRect(std::string("buy:") + std::string(SoldierTypeName(t)),
                              b.Interactable && affordable ? "ready" : "dimmed", r.X, r.Y, r.W, r.H);
                app.ProbeRect(std::string("tap:buy.") + std::string(SoldierTypeName(t)), "", r.X, r.Y, r.W, r.H);
                ImDrawList* dl = ImGui::GetWindowDrawList();
                const SpriteRect& sr = app.Atlas().Find(std::string(SoldierTypeName(t)) + "_Icon");
                const bool bright = b.Interactable && affordable;
                const ImU32 tint = bright ? IM_COL32_WHITE : IM_COL32(140, 140, 140, 170);
                // Leaves 4 pixels above and below in a low row and stops growing at 40: a button
                // 36 high gets an icon of 28, one 80 high gets 40.
                const float icon = std::min(r.H - 8, 40.0f);
                dl->AddImage(static_cast<ImTextureID>(app.Atlas().Texture()), {r.X + 4, r.Y + (r.H - icon) / 2},
                             {r.X + 4 + icon, r.Y + (r.H + icon) / 2}, {sr.X * inv, sr.Y * inv},
                             {(sr.X + sr.W) * inv, (sr.Y + sr.H) * inv}, tint);
                const float tx = r.X + icon + 10;
                const std::string name(SoldierTypeName(t));
                const ImU32 priceColour = affordable ? IM_COL32(255, 215, 80, bright ? 255 : 170) : IM_COL32(255, 110, 100, 230);
                // The text follows the row's height. With lines of 16 pixels, a button at least 54
                // high shows name, price and food on three lines; from 34 the price and the food
                // share the second line; below that only the name fits.
                if (!st) {
                    dl->AddText({tx, r.Y + (r.H - lineH) / 2}, tint, name.c_str());
                } else if (r.H >= 3 * lineH + 6) {
                    const float y = r.Y + (r.H - 3 * lineH) / 2;
                    dl->AddText({tx, y}, tint, name.c_str());
                    dl->AddText({tx, y + lineH}, priceColour, (std::to_string(st->Price) + " gold").c_str());
                    dl->AddText({tx, y + 2 * lineH}, IM_COL32(255, 170, 160, bright ? 255 : 170),
                                (std::to_string(st->Food) + " food").c_str());
                } else if (r.H >= 2 * lineH + 2) {
                    const float y = r.Y + (r.H - 2 * lineH) / 2;
                    dl->AddText({tx, y}, tint, name.c_str());
                    const std::string price = std::to_string(st->Price);
                    dl->AddText({tx, y + lineH}, priceColour, price.c_str());
                    dl->AddText({tx + ImGui::CalcTextSize(price.c_str()).x + 8, y + lineH},
                                IM_COL32(255, 170, 160, bright ? 255 : 170), (std::to_string(st->Food) + " food").c_str());
                } else {
                    dl->AddText({tx, r.Y + (r.H - lineH) / 2}, tint, name.c_str());
                }
            }
        } else {
            float widest = 0;
            for (int i = 0; i < BUILDING_TYPE_COUNT; ++i)
                widest = std::max(widest, ImGui::CalcTextSize((std::string(BUILDING_LABELS[i]) + " (" + BUILDING_KEYS[i] + ")").c_str()).x);
            spec.MinItemWidth = 50 + widest + 12;
            spec.MaxItemWidth = std::max(spec.MinItemWidth, 200.0f);
            spec.Items = BUILDING_TYPE_COUNT;
            const auto rects = LayoutBar(spec);
            for (int i = 0; i < BUILDING_TYPE_COUNT; ++i) {
                ui::Toggle& t = mHud->BuildingToggles[i];
                const BuildingSettings* st =
                    i < static_cast<int>(mGame->BuildingsTemplates.size()) ? &mGame->BuildingsTemplates[i] : nullptr;
                const BarRect& r = rects[static_cast<std::size_t>(i)];
                // As with the units, a type without settings counts as affordable and shows its
                // label alone.
                const bool affordable = !st || gold >= st->Price;
                ImGui::PushID(i);
                // The click flips the toggle: the style is popped as it was pushed, and the flip
                // waits until the button is drawn.
                const bool wasOn = t.IsOn;
                if (wasOn) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyle().Colors[ImGuiCol_ButtonActive]);
                // A building already chosen keeps its full look even when the gold does not reach,
                // so it can be seen what is selected. The pop below repeats the same test and must
                // change with it.
                if (!affordable && !wasOn) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.55f);
                ImGui::SetCursorScreenPos({r.X, r.Y});
                // The disabled state comes from the game's toggle, not from the price: a building
                // that is too dear is dimmed but can still be clicked.
                ImGui::BeginDisabled(!t.Interactable);
                const bool clicked = ProbedButton(("##b" + std::to_string(i)).c_str(), {r.W, r.H});
                ImGui::EndDisabled();
                mBar.Buildings[i] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
                if (!affordable && !wasOn) ImGui::PopStyleVar();
                if (wasOn) ImGui::PopStyleColor();
                app.ProbeRect(std::string("tap:build.") + std::string(BuildingTypeName(static_cast<BuildingType>(i))),
                              "", r.X, r.Y, r.W, r.H);
                if (clicked) t.Set(!wasOn);
                app.ProbeRect(std::string("build:") + std::string(BuildingTypeName(static_cast<BuildingType>(i))),
                              affordable ? "ready" : "dimmed", r.X, r.Y, r.W, r.H);
                ImDrawList* dl = ImGui::GetWindowDrawList();
                const SpriteRect& sr = app.Atlas().Find(std::string(BuildingTypeName(static_cast<BuildingType>(i))) + "_0");
                const float icon = std::min(r.H - 8, 50.0f);
                const ImU32 tint = affordable ? IM_COL32_WHITE : IM_COL32(150, 150, 150, 180);
                dl->AddImage(static_cast<ImTextureID>(app.Atlas().Texture()), {r.X + 4, r.Y + (r.H - icon) / 2},
                             {r.X + 4 + icon, r.Y + (r.H + icon) / 2}, {sr.X * inv, sr.Y * inv},
                             {(sr.X + sr.W) * inv, (sr.Y + sr.H) * inv}, tint);
                const std::string label = std::string(BUILDING_LABELS[i]) + " (" + BUILDING_KEYS[i] + ")";
                const float tx = r.X + icon + 10;
                // The price needs a second line, so it is left out when the row is lower than two
                // lines and 2 pixels: under 34 with lines of 16.
                if (st && r.H >= 2 * lineH + 2) {
                    const float y = r.Y + (r.H - 2 * lineH) / 2;
                    dl->AddText({tx, y}, tint, label.c_str());
                    dl->AddText({tx, y + lineH}, affordable ? IM_COL32(255, 215, 80, 255) : IM_COL32(255, 110, 100, 230),
                                (std::to_string(st->Price) + " gold").c_str());
                } else {
                    dl->AddText({tx, r.Y + (r.H - lineH) / 2}, tint, label.c_str());
                }
                ImGui::PopID();
            }
        }
        if (mGame->ButtonSplit.Visible) {
            ImGui::SetCursorScreenPos({W - splitW - pad, H - BAR_HEIGHT + pad});
            // The button stands first in the condition so that it is drawn in any case. A click
            // while a pulse is still running is ignored, which keeps the press and its release in
            // pairs.
            if (ProbedButton("Split\n(space)", {splitW, bh}) && mSplitPulse == 0) mSplitPulse = 1;
            app.ProbeRect("split", "", W - splitW - pad, H - BAR_HEIGHT + pad, splitW, bh);
        }
        ImGui::End();
    }

    void DrawSellPopup(WidgetDrawer& ui, float H) {
        SellBuilding* p = mHud->SellOrUpgradePopup();
        if (!p) return;
        Vec2 at = mHud->SellPopupPosition;
        // The position counts y from the bottom. With the height 720, a point at y = 300 lies 420
        // from the top, and the popup's lower edge is put 40 pixels above it, at 380.
        ImGui::SetNextWindowPos({at.x, H - at.y - 40}, ImGuiCond_Always, {0.5f, 1});
        ImGui::Begin("##sellpopup", nullptr, OVERLAY);
        // Upgrade and repair exclude each other here, with upgrade first; Sell is offered in
        // either case.
        if (p->UpgradeButton.Visible) {
            if (p->UpgradeImage.Visible && !p->UpgradeImage.Sprite.empty()) {
                ui.Image(p->UpgradeImage, {20, 20});
                ImGui::SameLine();
            }
            ImGui::TextUnformatted(p->UpgradeInfo.Value.c_str());
            ImGui::SameLine();
            ImGui::TextColored(Im(p->UpgradePrice.Colour), "%s gold", p->UpgradePrice.Value.c_str());
            if (ProbedButton("Upgrade", {110, 0})) p->Upgrade();
            ImGui::SameLine();
        } else if (p->RepairButton.Visible) {
            ImGui::TextColored(Im(p->RepairPrice.Colour), "Repair: %s gold", p->RepairPrice.Value.c_str());
            // Repairing goes through the same Upgrade() call as upgrading; the popup object tells
            // the two apart.
            if (ProbedButton("Repair", {110, 0})) p->Upgrade();
            ImGui::SameLine();
        }
        if (ProbedButton("Sell", {80, 0})) p->Sell();
        mApp->Probe("popup", p->UpgradeButton.Visible ? p->UpgradePrice.Value : p->RepairPrice.Value);
        ImGui::End();
    }

    void DrawGoldOnKill(float H) {
        if (!mHud->GoldOnKill.Shown) return;
        Vec2 at = mHud->GoldOnKillPosition;
        ImGuiIO& io = ImGui::GetIO();
        ImFont* big = io.Fonts->Fonts.Size > 1 ? io.Fonts->Fonts[1] : io.Fonts->Fonts[0];
        const std::string& t = mHud->GoldOnKillText.Value;
        ImVec2 ts = big->CalcTextSizeA(big->FontSize, FLT_MAX, 0, t.c_str());
        // The foreground list puts the text over every window, the bar and the panels included.
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        // Centred on the point and lifted: the y is turned from the bottom to the top, and the
        // text ends 30 pixels above the point. The dark copy drawn first, 2 pixels off, is its
        // shadow.
        ImVec2 p{at.x - ts.x / 2, H - at.y - ts.y - 30};
        dl->AddText(big, big->FontSize, {p.x + 2, p.y + 2}, IM_COL32(0, 0, 0, 180), t.c_str());
        dl->AddText(big, big->FontSize, p, IM_COL32(255, 215, 60, 255), t.c_str());
    }

    // Opens the window and leaves it open: the caller adds its content and must call End().
    void CentredPanel(const char* id, float W, float H) {
        ImGui::SetNextWindowPos({W * 0.5f, H * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
        ImGui::SetNextWindowBgAlpha(1.0f);  // a question or a result is read, not seen through
        ImGui::Begin(id, nullptr, OVERLAY & ~ImGuiWindowFlags_NoFocusOnAppearing);
    }

    void DrawPanels(WidgetDrawer&, float W, float H) {
        ImGuiIO& io = ImGui::GetIO();
        // Null when no large font is loaded; both the push and the pop test it, so they stay in
        // pairs.
        ImFont* big = io.Fonts->Fonts.Size > 1 ? io.Fonts->Fonts[1] : nullptr;
        if (mGame->PanelDisconnected.Shown) {
            CentredPanel("##disconnected", W, H);
            ImGui::Text("Connection lost: %s.", DisconnectWords(mGame->DisconnectCause.Value).c_str());
            if (ProbedButton("OK", {140, 0})) mGame->HandleDisconnection();
            ImGui::End();
        }
        if (mGame->PanelQuit.Shown) {
            CentredPanel("##leave", W, H);
            ImGui::TextUnformatted("Leave the match? Your army will be lost.");
            mApp->Probe("leave-question", "");
            if (ProbedButton("Leave", {140, 0})) mGame->AcceptQuit();
            ImGui::SameLine();
            if (ProbedButton("Stay", {140, 0})) mGame->AnnulQuit();
            ImGui::End();
        }
        if (mGame->PanelWinOffLine.Shown) {
            CentredPanel("##win", W, H);
            if (big) ImGui::PushFont(big);
            ImGui::TextColored({1, 0.82f, 0.2f, 1}, "Victory!");
            if (big) ImGui::PopFont();
            ImGui::TextUnformatted("You are the last lord standing.");
            if (ProbedButton("See the score", {200, 0})) mGame->ShowScore();
            ImGui::End();
        }
        // The result screen is for a player without a lord; once he has one again it is not drawn,
        // even if the canvas is still shown.
        if (mGame->ResultsCanvas.Shown && !mGame->MyPlayer) {
            // Offline the match goes on without the fallen player: he may watch it, his killer
            // first when a lord killed him.
            std::function<void()> watch;
            std::string watchLabel;
            // Watching the killer's room needs a normal online room, its name and a killer's id.
            // When neither this nor the offline case applies, watch stays empty and the result
            // screen gets no watching action.
            if (mOnline && !mSandbox && !mDeathRoom.empty() && mDeathKillerId && Social()) {
                watchLabel = "Watch the killer";
                watch = [this, room = mDeathRoom, id = mDeathKillerId] { WatchKillerOnline(room, id); };
            } else if (CanWatchThisMatch()) {
                // A killer who has since fallen or is being destroyed cannot be followed; the
                // offer then becomes the match as a whole, with id 0. The id and not the pointer
                // goes into the function, because the lord may be gone by the time of the click.
                Player* killer = mFeed.LastKillerId() ? mGame->FindPlayerById(mFeed.LastKillerId()) : nullptr;
                if (killer && killer->IsDestroying()) killer = nullptr;
                watchLabel = killer ? "Watch the killer" : "Watch the match";
                watch = [this, id = killer ? killer->OwnerId : 0] { WatchOffline(id); };
            }
            DrawResultScreen(*mApp, W, H, mFeed.LastKiller(), watch, watchLabel);
        }
    }

    Application* mApp;
    HudLayout mLayout;
    KillFeed mFeed;
    WatchHud mWatch;
    bool mWatching = false;
    bool mReplay = false;
    bool mJoining = false;  // "Join" asked the room for a player's seat
    int mPendingFollow = 0; // the lord to follow once he is there
    static constexpr double PENDING_FOLLOW_SECONDS = 8;
    // When watching began, or when a replay last left its room; the limit for mPendingFollow is
    // counted from here.
    double mWatchStartedAt = 0;
    std::unique_ptr<RoomReplayPlayback> mPlayback;
    SubscriptionToken mInitOnJoinToken = 0, mClearOnLeftToken = 0;
    std::string mWatchedRoom;
    bool mSeated = false;       // the spectator's seat was taken
    std::string mWatchFailed;   // why the room cannot be watched (shown, then home)
    std::string mDeathRoom;  // the room of the last death and its killer's id
    int mDeathKillerId = 0;
    MatchView::MinimapMarks mMinimapMarks;
    MatchEvents* mEvents = nullptr;
    SubscriptionToken mEventToken = 0;
    bool mSandbox = false;
    bool mOnline = false;
    // Points either at the context's room client or at mOwnRoom, which is filled only when the
    // context had none.
    RoomClient* mRoom = nullptr;
    std::unique_ptr<RoomClient> mOwnRoom;
    // This and the pointers below belong to the scene. Leave() clears them for an offline match or
    // a replay; online the objects live on.
    Game* mGame = nullptr;
    GameCamera* mCamera = nullptr;
    Hud* mHud = nullptr;
    Leaderboard* mBoard = nullptr;
    GameCanvasManager* mCanvas = nullptr;
    MatchView mView;
    SocialPanels mSocial;
    SubscriptionToken mResultsToken = 0;
    bool mOfferRespawn = false;
    // Empty until a life has ended in this screen; Leave() reads that as a life still running.
    std::string mDeathSource;
    // True while there is something for Leave() to undo.
    bool mStarted = false;
    bool mGoHome = false;
    // The lower edge of the gold and food window, measured anew whenever that window is drawn; 80
    // serves until then.
    float mTopLeftBottom = 80;
    bool mRestartOffline = false;
    bool mLeftByResults = false;
    SubscriptionToken mExitToken = 0;
    bool mTutorial = false;
    GameTutorial* mTutorialObj = nullptr;
    BarRects mBar;
    // 0: idle, 1: press "Split" in the next Update, 2: release it in the one after.
    int mSplitPulse = 0;
    std::vector<int> mReleaseNext;
    std::string mLastMoney;
    // Far in the past, so that no gold change counts as recent before the first one.
    double mGoldChangedAt = -1e9;
};

}  // namespace

void EnsureOnlineMatchObjects(Application& app) {
    ClientContext& ctx = app.Context();
    ContextScope scope(ctx);
    RoomClient* room = RoomClient::Get();
    Matchmaking* mm = Matchmaking::Get();
    // Does nothing unless the matchmaker is in charge and there is no game yet, so the home menu
    // can call it every frame and the objects are built once.
    if (!room || !mm || !mm->InCharge() || Game::Get()) return;
    Scene& scene = ctx.GetScene();
    try {
        PhysicsWorld::Install(ctx);
        if (!AIManager::Get()) AIManager::Install(ctx).SeedRandom(static_cast<int>(ctx.GetRandom().Range(0, 30000)));
        auto* camera = scene.Spawn<GameCamera>();
        camera->LoadData();
        auto* game = scene.Spawn<Game>();
        game->LoadData();
        scene.Spawn<Hud>();
        // No match screen exists at this point, so the layout file is read here for the number of
        // rows; a later MatchScreen reads it again for itself.
        scene.Spawn<Leaderboard>(LoadLayout().LeaderboardRows);
        scene.Spawn<GameCanvasManager>();
        // Play sends a player who has not finished the tutorial into it, in the matchmaker's room.
        scene.Spawn<GameTutorial>();
        Building::RegisterFactories(*room);
        // Already in a room: this client's map is built (or asked for) now.
        if (room->InRoom()) game->Init();
    } catch (const std::exception& e) {
        log::Error("the online match objects cannot be made: {}", e.what());
    }
}

// Called before an offline match is made, so that Start() spawns its own game, camera and HUD into
// an emptied scene. The map is cleared while the game still exists.
void DropOnlineMatchObjects(Application& app) {
    ContextScope scope(app.Context());
    if (Game* game = Game::Get()) game->Clear();
    app.ClearScene();
}

// Returns null when the match objects are missing; the home menu then simply stays. A new life
// only takes over objects that EnsureOnlineMatchObjects made earlier.
std::unique_ptr<Screen> MakeOnlineMatchScreen(Application& app, bool sandbox) {
    auto screen = std::make_unique<MatchScreen>(app, sandbox, true);
    std::string error;
    if (!screen->StartOnline(error)) {
        log::Error("online match: {}", error);
        return nullptr;
    }
    return screen;
}

std::unique_ptr<Screen> MakeWatchRoomScreen(Application& app, const std::string& room, int followId) {
    // The match objects are made first if need be, because StartWatchingRoom takes them over and
    // fails without them.
    EnsureOnlineMatchObjects(app);
    auto screen = std::make_unique<MatchScreen>(app, false, true);
    std::string error;
    if (!screen->StartWatchingRoom(room, followId, error)) {
        log::Error("watching {}: {}", room, error);
        return nullptr;
    }
    return screen;
}

// Does not return null as the other factories do: a file that cannot be played leads to the screen
// that gives the reason.
std::unique_ptr<Screen> MakeReplayScreen(Application& app, const std::string& file) {
    auto screen = std::make_unique<MatchScreen>(app, false);
    std::string error;
    if (!screen->StartReplay(file, error)) {
        log::Error("replay {}: {}", file, error);
        // The failed screen is destroyed first, so its Leave() has cleared the scene and stopped
        // the replay before the refusal screen is made.
        screen.reset();
        return std::make_unique<ReplayRefusedScreen>(file, error);
    }
    return screen;
}

std::unique_ptr<Screen> MakeTutorialMatchScreen(Application& app) {
    // Neither sandbox nor online, but a tutorial: it is built by Start() like an offline match.
    auto screen = std::make_unique<MatchScreen>(app, false, false, true);
    std::string error;
    if (!screen->Start(error)) {
        log::Error("tutorial: {}", error);
        return nullptr;
    }
    return screen;
}

std::unique_ptr<Screen> MakeOfflineMatchScreen(Application& app, bool sandbox) {
    auto screen = std::make_unique<MatchScreen>(app, sandbox);
    std::string error;
    // On failure the screen is destroyed on return, and its Leave() takes down whatever Start()
    // had built. The home menu turns the null into its notice that the match cannot start yet.
    if (!screen->Start(error)) {
        log::Error("offline match: {}", error);
        return nullptr;
    }
    return screen;
}

}  // namespace kravo::app
