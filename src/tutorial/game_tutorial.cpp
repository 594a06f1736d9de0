/*
 * Runs the tutorial match as a small state machine over a list of steps read from data. Activate
 * rewinds it when the tutorial map is ready; from then on Update picks the next step, lets
 * StartStep pause and set it up, and tests GoalMet each frame until the step ends. A null
 * mCurrentStep means a step has to be chosen, and mInitializing holds Update back while the chosen
 * one is still in its pause. When the steps run out, Ending saves the profile and opens the end
 * popup. Reset stops all of this at whatever point it has reached.
 */
#include "tutorial/game_tutorial.h"

#include <algorithm>

#include "army/army_net.h"
#include "army/player.h"
#include "engagement/analytics_manager.h"
#include "match/game.h"
#include "match/hud.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"
#include "platform/net/room_client.h"
#include "profile/player_data.h"
#include "units/building.h"

namespace kravo {

namespace {

// The position of a name in the table is the enum's number, so both must keep the same order:
// "Tap" is found at 2 and becomes TutorialAnim::Tap. A missing field reads as "None".
TutorialAnim AnimFromName(const data::Reader& r, const std::string& field) {
    static const char* names[] = {"None", "Move", "Tap", "Build"};
    auto v = r.Get<std::string>(field, "None");
    for (int i = 0; i < 4; ++i)
        if (v == names[i]) return static_cast<TutorialAnim>(i);
    r.Fail(field, "expected None, Move, Tap or Build");
    return TutorialAnim::None;
}

// Works like AnimFromName: the table order must match TutorialAction, and the loop bound of 12
// must grow with both, or a new last name would be rejected as unknown.
TutorialAction ActionFromName(const data::Reader& r, const std::string& field) {
    static const char* names[] = {"None",
                                  "DisableAllUnitsButtons",
                                  "EnableSoldierButton",
                                  "EnableKnightButton",
                                  "EnableArcherButton",
                                  "EnableAllUnitsButtons",
                                  "EnableUnitsSwitchButton",
                                  "EnableBuildingsSwitchButton",
                                  "EnableFarmButton",
                                  "KillTheEnemyLord",
                                  "StopMoving",
                                  "DestroyCastle"};
    auto v = r.Get<std::string>(field, "None");
    for (int i = 0; i < 12; ++i)
        if (v == names[i]) return static_cast<TutorialAction>(i);
    r.Fail(field, "unknown tutorial action '" + v + "'");
    return TutorialAction::None;
}

Vec2 ReadVec2(const data::Reader& r, const std::string& field, Vec2 fallback) {
    if (!r.Has(field)) return fallback;
    auto v = r.Get<std::vector<float>>(field);
    if (v.size() != 2) r.Fail(field, "expected [x, y]");
    return {v[0], v[1]};
}

// Steps during which Update puts the lord back at mLordPos when he strays too far. The enemy
// appears about 12.2 units away and the castle 10, both inside the default allowance of 14.
bool IsLeashed(TutorialAction a) {
    return a == TutorialAction::DisableAllUnitsButtons || a == TutorialAction::KillTheEnemyLord ||
           a == TutorialAction::DestroyCastle;
}

bool CountsSoldiers(TutorialAction a) {
    return a == TutorialAction::EnableSoldierButton || a == TutorialAction::EnableKnightButton ||
           a == TutorialAction::EnableArcherButton;
}

double Now() {
    return CurrentTime().RealTime();
}

}  // namespace

// A tween played at 10 with a Duration of 0.3 is at 0.5 when now is 10.15. One that was not played
// yet has a Since far in the past and so counts as finished. A Duration of 0 is answered first to
// avoid the division.
float Tween::Progress(double now) const {
    if (Duration <= 0) return 1;
    return static_cast<float>(std::clamp((now - Since) / Duration, 0.0, 1.0));
}

// mIndex is the tip to show next, not the one on screen: with three tips the pictures go 0, 1, 2,
// 0, and after the first call Index() already returns 1.
void Tips::ShowNextTip() {
    if (TipsSprites.empty()) return;
    // TipsSprites is public and may have been replaced by a shorter list since the last call.
    if (mIndex >= static_cast<int>(TipsSprites.size())) mIndex = 0;
    TipsImage.Sprite = TipsSprites[mIndex];
    mIndex = (mIndex + 1) % static_cast<int>(TipsSprites.size());
}

// ---- creation -------------------------------------------------------------------------------

GameTutorial::GameTutorial() {
    const auto json = data::LoadJson(DATA_FILE);
    // Load has to come before Init, which sizes the row slots from Steps and hands SpawnPoint to
    // the game. If the data is rejected with an exception, nothing has been registered or
    // subscribed yet.
    Load(data::Reader(json, DATA_FILE));
    Init();
}

GameTutorial::GameTutorial(const data::Reader& r) {
    Load(r);
    Init();
}

GameTutorial::~GameTutorial() {
    OnDestroy();
}

GameTutorial* GameTutorial::Get() {
    return GetManager<GameTutorial>();
}

void GameTutorial::Load(const data::Reader& r) {
    SpawnPoint = ReadVec2(r, "SpawnPoint", {});
    StopSpeed = r.Get<float>("StopSpeed", StopSpeed);
    // The lower bound of 1 leaves the lord some room to move; with 0, the leashed steps would put
    // him back after the slightest move.
    MoveDistanceAllowed = std::max(1.0f, r.Get<float>("MoveDistanceAllowed", MoveDistanceAllowed));
    TimeBetweenSteps = std::max(0.0f, r.Get<float>("TimeBetweenSteps", TimeBetweenSteps));
    if (r.Has("Tips")) EndTips.TipsSprites = r.Get<std::vector<std::string>>("Tips");
    for (const auto& s : r.Array("Steps")) {
        GameTutorialStep step;
        step.Position = ReadVec2(s, "Position", {});
        step.Target = s.Get<std::string>("Target", "");
        step.BlockFire = s.Get<bool>("BlockFire", false);
        step.Anim = AnimFromName(s, "Anim");
        step.Action = ActionFromName(s, "Action");
        step.Description = s.Get<std::string>("Description");
        step.GoldGoal = s.Get<int>("GoldGoal", 0);
        step.GiveGold = s.Get<int>("GiveGold", 0);
        Steps.push_back(std::move(step));
    }
    // With no steps, Update would go straight to Ending and record the tutorial as done.
    if (Steps.empty()) r.Fail("Steps", "the tutorial needs at least one step");
}

void GameTutorial::Init() {
    Name = "Tutorial";
    mContext = &Ctx();
    mContext->Register<GameTutorial>(this);
    mCurrentStep = nullptr;
    mUISteps.clear();
    mUISteps.resize(Steps.size());
    EndTutorialPopup.Hide();
    QuitButton.Label = "Quit";
    // Inactive until the match manager builds a tutorial map.
    SetActive(false);
    // The Game must exist by now: without it there is no subscription, and the tutorial stays
    // inactive until Activate is called directly. The callback captures this, so OnDestroy has to
    // unsubscribe it.
    if (Game* game = Game::Get()) {
        game->TutorialSpawnPoint = SpawnPoint;
        mMapToken = game->TutorialMapReady.Subscribe([this] { Activate(); });
    }
}

void GameTutorial::Start() {
    if (Game* game = Game::Get()) game->TutorialSpawnPoint = SpawnPoint;
}

// Can run twice, once as the object's own event and once from the destructor; the cleared mContext
// makes the second call do nothing.
void GameTutorial::OnDestroy() {
    if (!mContext) return;
    Detach();
    if (Game* game = Game::Get(); game && mMapToken) game->TutorialMapReady.Unsubscribe(mMapToken);
    mMapToken = 0;
    mContext->Unregister<GameTutorial>(this);
    mContext = nullptr;
}

// Routines are stopped first, so that a StartStep still waiting from an earlier run cannot add its
// row or gold to the new one.
void GameTutorial::Activate() {
    StopRoutines();
    Detach();
    mCurrentStep = nullptr;
    mCurrentStepIndex = 0;
    mInitializing = false;
    mEnemy.Reset();
    mBuilding.Reset();
    for (auto& row : mUISteps) row.reset();
    mDone = false;
    QuitButton.Visible = false;
    EndTutorialPopup.Hide();
    // The tap hint starts where the move hint is.
    TapAnim.MoveTo(MoveAnim.Where, MoveAnim.Index);
    TapAnim.ScreenPosition = MoveAnim.ScreenPosition;
    mActive = true;
    SetActive(true);
    if (Game* game = Game::Get()) game->TutorialSpawnPoint = SpawnPoint;
}

// Leaves mCurrentStepIndex and mDone as they are; Activate clears them for the next run.
void GameTutorial::Reset() {
    EndTutorialPopup.Hide();
    QuitButton.Visible = true;
    StopRoutines();
    Detach();
    for (auto& row : mUISteps) row.reset();
    BuildAnim.Shown = MoveAnim.Shown = TapAnim.Shown = false;
    mCurrentStep = nullptr;
    mInitializing = false;
    mActive = false;
    SetActive(false);
}

void GameTutorial::OnEndTutorial() {
    Reset();
    if (Game* game = Game::Get()) game->EndTutorial();
}

// The lord may already be gone, in which case there is nothing to unsubscribe from and just the
// token and flag are cleared. Calling it while not attached does no harm.
void GameTutorial::Detach() {
    if (Player* lord = mAttachedLord.Get(); lord && mBoughtToken) lord->SoldierBought.Unsubscribe(mBoughtToken);
    mBoughtToken = 0;
    mAttachedLord.Reset();
    mAttachedToEvents = false;
}

// A lord who is being destroyed already counts as gone, so the kill step need not wait until the
// reference itself is empty.
Player* GameTutorial::Enemy() const {
    Player* p = mEnemy.Get();
    return p && !p->IsDestroying() ? p : nullptr;
}

Building* GameTutorial::EnemyCastle() const {
    Building* b = mBuilding.Get();
    return b && !b->IsDestroying() ? b : nullptr;
}

// On a map of size 40 the right edge is at 20. A lord at x = 8 gets the enemy at 18; at x = 12 the
// right side would be 22, so the enemy goes to 2 instead.
Vec2 GameTutorial::EnemySpawnPosition(Vec2 lord, float mapSize) {
    // The map spans -mapSize/2 .. mapSize/2: to the left when the right would be off the map.
    Vec2 right = lord + Vec2{10, 7};
    return right.x > mapSize / 2 ? lord + Vec2{-10, 7} : right;
}

Vec2 GameTutorial::CastlePosition(Vec2 lord, float mapSize) {
    Vec2 right = lord + Vec2{10, 0};
    return right.x > mapSize / 2 ? lord - Vec2{10, 0} : right;
}

// ---- frame step -----------------------------------------------------------------------------

void GameTutorial::Update() {
    // Left before the end (quit, disconnection) and now in another kind of match: the tutorial
    // stops, so its rows and the hidden quit button do not follow the player there.
    if (auto* mm = Matchmaking::Get(); mm && !mm->IsTutorial && !EndTutorialPopup.Shown) {
        // Skipped while the end popup is shown, so leaving the tutorial match does not close the
        // popup under the player.
        Reset();
        return;
    }
    // Set as soon as the last step is over, so that Update does not attach to the lord again or
    // restart at step 0 while Ending is still waiting.
    if (mDone) return;
    Game* game = Game::Get();
    Player* lord = game ? game->MyPlayer : nullptr;
    if (!lord) return;
    // MyPlayer can become a different object during the match; without attaching again, the new
    // lord's purchases would not be counted.
    if (!mAttachedToEvents || mAttachedLord.Get() != lord) {
        Detach();
        mAttachedLord = lord;
        mBoughtToken = lord->SoldierBought.Subscribe([this] { ++mSoldiersBought; });
        mAttachedToEvents = true;
    }
    // The chosen step has not been set up yet. Testing its goal now would, for instance, end
    // KillTheEnemyLord at once, because no enemy has been spawned.
    if (mInitializing) return;

    if (!mCurrentStep) {
        BuildAnim.Shown = MoveAnim.Shown = TapAnim.Shown = false;
        // Also logged once past the last step: with 5 steps, 0 to 4 mark the steps and 5 marks the
        // end.
        if (auto* analytics = AnalyticsManager::Get()) analytics->LogTutorialStep(mCurrentStepIndex);
        if (mCurrentStepIndex < static_cast<int>(Steps.size())) {
            for (int i = 0; i < mCurrentStepIndex; ++i)
                if (mUISteps[i]) mUISteps[i]->CheckBox.Visible = true;
            if (mCurrentStepIndex > 0 && mUISteps[mCurrentStepIndex - 1]) {
                mUISteps[mCurrentStepIndex - 1]->CompletedAnim.Play(true, Now());
                // Runs alongside StartStep. With the default pause of 1 second the old row begins
                // to close after 0.8 seconds, shortly before the next one opens.
                StartRoutine(RemoveRow(mCurrentStepIndex - 1));
            }
            // Points into Steps, so the vector must not be changed while a step is running.
            mCurrentStep = &Steps[mCurrentStepIndex];
            mInitializing = true;
            StartRoutine(StartStep(mCurrentStepIndex));
        } else {
            for (auto& row : mUISteps) row.reset();
            mCurrentStepIndex = 0;
            mDone = true;
            Detach();
            StartRoutine(Ending());
        }
        return;
    }

    const GameTutorialStep& step = *mCurrentStep;
    if (CountsSoldiers(step.Action)) RefreshRowText(step);
    if (IsLeashed(step.Action) && Vec2::Distance(lord->Position, mLordPos) > MoveDistanceAllowed)
        lord->Position = mLordPos;
    if (GoalMet(step, *lord)) {
        // The index is kept because it moves on before the event: handlers of StepDone receive the
        // finished step, while CurrentStepIndex() already gives the next one and CurrentStep() is
        // null.
        const int done = mCurrentStepIndex;
        mCurrentStep = nullptr;
        ++mCurrentStepIndex;
        // Nothing can be bought in the pause before the next step: a purchase there would move
        // the gold off the next step's exact goal for good. The next step unlocks what it needs.
        DisableAllUnitButtons();
        SetAllBuildingButtons(false);
        if (Hud* hud = Hud::Get()) hud->ReleaseAllSoldierButtons();
        StepDone.Raise(done);
    }
}

// Either the gold goal or the action's own goal ends a step. Actions that fall to the default,
// such as EnableFarmButton or None, have no goal of their own, so their steps need a GoldGoal
// above 0 to end.
bool GameTutorial::GoalMet(const GameTutorialStep& step, Player& lord) {
    if (step.GoldGoal > 0 && lord.Gold == step.GoldGoal) return true;
    Hud* hud = Hud::Get();
    switch (step.Action) {
        case TutorialAction::EnableUnitsSwitchButton:
            // The goal is the opposite panel: the units switch has done its work once the building
            // panel is shown, and the other way round below.
            return hud && hud->BuildingPanel.Shown;
        case TutorialAction::EnableBuildingsSwitchButton:
            return hud && hud->UnitPanel.Shown;
        case TutorialAction::KillTheEnemyLord:
            return Enemy() == nullptr;
        case TutorialAction::DestroyCastle: {
            Building* castle = EnemyCastle();
            // The castle is created hidden by SpawnEnemy, so a DestroyCastle step must follow a
            // KillTheEnemyLord step in the data; without a castle it ends at once.
            if (!castle) return true;
            // The test also steers the hint: it is moved to the castle's place on screen on every
            // call, because that place shifts with the view, and is hidden while the lord is
            // capturing.
            TapAnim.MoveTo(TutorialHint::On::Screen);
            TapAnim.ScreenPosition = Hud::GetUIPosition(castle->Position);
            TapAnim.Shown = !lord.Capturing;
            return false;
        }
        case TutorialAction::StopMoving:
            return true;
        default:
            return false;
    }
}

// Replaces every mark: "{0} of {0}" with 3 becomes "3 of 3". The search goes on behind the
// inserted number, so the loop always moves forward.
std::string GameTutorial::Format(const std::string& description, int soldiersBought) {
    std::string out = description;
    const std::string mark = "{0}";
    const std::string n = std::to_string(soldiersBought);
    for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + n.size()))
        out.replace(at, mark.size(), n);
    return out;
}

void GameTutorial::RefreshRowText(const GameTutorialStep& step) {
    if (auto& row = mUISteps[mCurrentStepIndex]) row->Description.Value = Format(step.Description, mSoldiersBought);
}

// ---- routines -------------------------------------------------------------------------------

Routine GameTutorial::StartStep(int index) {
    mInitializing = true;
    // The first step has no earlier row to wait for, so it starts on the next frame instead of
    // after the pause.
    if (index == 0)
        co_await NextFrame();
    else
        co_await Wait(TimeBetweenSteps);
    // Nothing below suspends the routine, so when Update next looks at the step, its row, gold and
    // effect are all in place.
    mInitializing = false;
    mSoldiersBought = 0;
    const GameTutorialStep& step = Steps[index];

    auto row = std::make_unique<UITutorialStep>();
    row->SpawnAnim.Play(true, Now());
    row->Number.Value = std::to_string(index + 1);
    row->Description.Value = Format(step.Description, 0);
    row->CheckBox.Visible = false;
    mUISteps[index] = std::move(row);

    Game* game = Game::Get();
    Player* lord = game ? game->MyPlayer : nullptr;
    // Anchor of the leash, taken after the pause so that it is where the lord stands when the step
    // really begins.
    mLordPos = lord ? lord->Position : SpawnPoint;
    if (step.GiveGold > 0 && lord) {
        // Paid before the goal is first tested: a lord with 20 who is given 30 has 50, and a
        // GoldGoal of 40 is then met once his gold has dropped by 10.
        lord->Gold += step.GiveGold;
        game->UpdateGold(lord->Gold, true);
    }
    // Decides which hint is visible; the start effect below decides where it sits, since MoveTo
    // leaves Shown alone.
    BuildAnim.Shown = step.Anim == TutorialAnim::Build;
    MoveAnim.Shown = step.Anim == TutorialAnim::Move;
    TapAnim.Shown = step.Anim == TutorialAnim::Tap;
    if (Hud* hud = Hud::Get()) hud->ReleaseAllSoldierButtons();
    if (game)
        for (auto& b : game->BuyUnitButtons) b.Release();
    RunStartEffect(step, lord);
    StepStarted.Raise(index);
}

Routine GameTutorial::RemoveRow(int index) {
    co_await Wait(ROW_REMOVAL_DELAY);
    // Starts the closing animation but keeps the row in its slot. The slot can be empty by now,
    // because the end of the last step clears all rows while this routine may still be waiting.
    if (auto& row = mUISteps[index]) row->SpawnAnim.Play(false, Now());
}

Routine GameTutorial::Ending() {
    // Saved before the delay and the popup, so that quitting during them does not lose the result.
    // A failed save is logged and the ending carries on.
    if (auto* pd = PlayerData::Get()) {
        pd->MyCookieData.TutorialDone = true;
        if (!pd->Save()) log::Error("the tutorial is done but the profile could not be saved");
    }
    // Undoes the lock that Update applied when the last step ended.
    EnableAllUnitButtons();
    SetAllBuildingButtons(true);
    Finished.Raise();
    co_await Wait(END_POPUP_DELAY);
    // Looked up after the wait, since the game or its player may have gone in the meantime.
    if (Game* game = Game::Get(); game && game->MyPlayer) army_net::DestroyPlayer(*game->MyPlayer);
    EndTips.ShowNextTip();
    EndTutorialPopup.Show();
    mCurrentStepIndex = 0;
}

// ---- start effects --------------------------------------------------------------------------

void GameTutorial::RunStartEffect(const GameTutorialStep& step, Player* lord) {
    switch (step.Action) {
        case TutorialAction::DisableAllUnitsButtons:
            DisableAllUnitButtons();
            break;
        case TutorialAction::EnableSoldierButton:
        case TutorialAction::EnableKnightButton:
        case TutorialAction::EnableArcherButton:
            DisableAllUnitButtons();
            // The three actions are consecutive in the enum, so the difference is the panel
            // position: EnableKnightButton is 3, minus 2 gives 1. Inserting an action between them
            // would break this.
            EnableUnitButton(static_cast<int>(step.Action) - static_cast<int>(TutorialAction::EnableSoldierButton));
            break;
        case TutorialAction::EnableAllUnitsButtons:
            EnableAllUnitButtons();
            break;
        case TutorialAction::EnableUnitsSwitchButton:
            // The two calls lock both switches as well, so EnableSwitch has to come after them.
            DisableAllUnitButtons();
            SetAllBuildingButtons(false);
            EnableSwitch(true);
            break;
        case TutorialAction::EnableBuildingsSwitchButton:
            SetAllBuildingButtons(false);
            EnableSwitch(false);
            break;
        case TutorialAction::EnableFarmButton:
            EnableBuildingButton(0);
            break;
        case TutorialAction::KillTheEnemyLord:
            SpawnEnemy(lord);
            break;
        case TutorialAction::DestroyCastle:
            PlaceCastle(lord);
            break;
        case TutorialAction::None:
        case TutorialAction::StopMoving:
            break;
    }
}

void GameTutorial::DisableAllUnitButtons() {
    MoveAnim.MoveTo(TutorialHint::On::Home);
    if (Game* game = Game::Get())
        for (auto& b : game->BuyUnitButtons) {
            // Released before it is disabled, so that a button held down at this moment does not
            // stay pressed.
            b.Release();
            b.Interactable = false;
        }
    if (Hud* hud = Hud::Get()) hud->UnitsSwitchButton.Interactable = false;
}

void GameTutorial::EnableAllUnitButtons() {
    if (Game* game = Game::Get())
        for (auto& b : game->BuyUnitButtons) b.Interactable = true;
    if (Hud* hud = Hud::Get()) hud->UnitsSwitchButton.Interactable = true;
}

// Two numberings meet here: the buttons are indexed by soldier type, the hint by panel position.
// If position 1 held type 4, button 4 would be unlocked and the hint would get 1.
void GameTutorial::EnableUnitButton(int panelIndex) {
    Game* game = Game::Get();
    if (!game || panelIndex < 0 || panelIndex >= static_cast<int>(Hud::UNIT_PANEL_ORDER.size())) return;
    const int type = ToInt(Hud::UNIT_PANEL_ORDER[panelIndex]);
    if (type < static_cast<int>(game->BuyUnitButtons.size())) game->BuyUnitButtons[type].Interactable = true;
    TapAnim.MoveTo(TutorialHint::On::UnitButton, panelIndex);
}

void GameTutorial::SetAllBuildingButtons(bool enabled) {
    Hud* hud = Hud::Get();
    if (!hud) return;
    for (auto& t : hud->BuildingToggles) {
        t.Interactable = enabled;
        // Disabling also switches the toggle off, so no building stays selected; enabling leaves
        // the selection as it is.
        if (!enabled) t.Set(false);
    }
    hud->BuildingsSwitchButton.Interactable = enabled;
}

void GameTutorial::EnableBuildingButton(int index) {
    Hud* hud = Hud::Get();
    if (!hud || index < 0 || index >= BUILDING_TYPE_COUNT) return;
    hud->BuildingToggles[index].Interactable = true;
    BuildAnim.MoveTo(TutorialHint::On::BuildingButton, index);
}

void GameTutorial::EnableSwitch(bool unitPanel) {
    Hud* hud = Hud::Get();
    if (!hud) return;
    (unitPanel ? hud->UnitsSwitchButton : hud->BuildingsSwitchButton).Interactable = true;
    TapAnim.MoveTo(unitPanel ? TutorialHint::On::UnitsSwitch : TutorialHint::On::BuildingsSwitch);
}

// Creates both the enemy lord and his castle, which stays hidden until PlaceCastle. If the lord
// cannot be spawned, mEnemy stays empty and GoalMet ends the step instead of leaving the player
// stuck.
void GameTutorial::SpawnEnemy(Player* lord) {
    Game* game = Game::Get();
    if (!game) return;
    const Vec2 from = lord ? lord->Position : SpawnPoint;
    const Vec2 at = EnemySpawnPosition(from, game->MapSize);
    MoveAnim.MoveTo(TutorialHint::On::Home);
    Player* enemy = game->SpawnPlayer(at, ENEMY_NAME, true);
    if (!enemy) {
        log::Warn("the tutorial's enemy lord could not be spawned");
        return;
    }
    enemy->Team = ENEMY_TEAM;
    mEnemy = enemy;

    const BuildingSettings* castle = nullptr;
    for (const auto& t : game->BuildingsTemplates)
        if (t.TemplateName == CASTLE_TEMPLATE) castle = &t;
    if (!castle) {
        log::Warn("no building template {} for the tutorial's castle", CASTLE_TEMPLATE);
        return;
    }
    const std::int32_t enemyView = enemy->MyNetView ? enemy->MyNetView->ViewId() : 0;
    Building* b = nullptr;
    RoomClient* client = RoomClient::Get();
    // In a room the castle is made as a room object that carries the owner's view id and name as
    // spawn data; otherwise it is built locally from the template with the same two values.
    if (client && client->InRoom()) {
        NetView* view = client->SpawnRoomObject(CASTLE_TEMPLATE, Vec2{}, 0,
                                                {NetValue(enemyView), NetValue(std::string(ENEMY_NAME))});
        b = view ? dynamic_cast<Building*>(view->Host()) : nullptr;
    } else {
        b = Building::Create(*castle, Vec2{}, enemyView, ENEMY_NAME, true);
    }
    if (!b) {
        log::Warn("the tutorial's castle could not be spawned");
        return;
    }
    // The castle was created at a zero position, so it is hidden until a later step gives it a
    // real one.
    b->SetActive(false);
    mBuilding = b;
}

// Measured from where the lord stands now, not from where the enemy appeared. The position is set
// before the castle is activated, so it does not show up at its provisional place first.
void GameTutorial::PlaceCastle(Player* lord) {
    Game* game = Game::Get();
    Building* b = mBuilding.Get();
    if (!game || !b) return;
    const Vec2 from = lord ? lord->Position : SpawnPoint;
    b->Position = CastlePosition(from, game->MapSize);
    b->SetActive(true);
}

}  // namespace kravo
