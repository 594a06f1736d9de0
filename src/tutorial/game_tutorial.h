#pragma once
// The guided first match. A player who never finished it is sent here by Play: an offline match in
// which the local lord starts at a fixed spawn point and is walked through the steps of
// data/tutorial/tutorial.json. Each step shows a numbered instruction row, may hand out gold, shows
// a hint (move, tap or build), unlocks some of the buy buttons, may spawn the enemy lord or show
// his castle, and ends when its goal is met. After the last step the profile records the tutorial
// as done (saved at once) and the end popup leads back to the menu.
//
//   scene.Spawn<GameTutorial>();   // beside Game and Hud; it activates when the tutorial map is built
//
// The machine only reads and writes the match's widgets (Game's unit buttons, Hud's building
// toggles and panel switches); the front end draws the rows and hints from the fields below.
#include <memory>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/math.h"
#include "platform/object.h"
#include "platform/ui.h"

namespace kravo {

class ClientContext;
class Player;
class Building;
namespace data {
class Reader;
}

enum class TutorialAnim { None = 0, Move = 1, Tap = 2, Build = 3 };

enum class TutorialAction {
    None = 0,
    DisableAllUnitsButtons = 1,
    EnableSoldierButton = 2,
    EnableKnightButton = 3,
    EnableArcherButton = 4,
    EnableAllUnitsButtons = 5,
    EnableUnitsSwitchButton = 6,
    EnableBuildingsSwitchButton = 7,
    EnableFarmButton = 8,
    KillTheEnemyLord = 9,
    StopMoving = 10,
    DestroyCastle = 11,
};

// One step, as the scene data gives it.
struct GameTutorialStep {
    Vec2 Position;           // carried in the data; the machine does not read it
    std::string Target;      // carried in the data; the machine does not read it
    bool BlockFire = false;  // carried in the data; the machine does not read it
    TutorialAnim Anim = TutorialAnim::None;
    TutorialAction Action = TutorialAction::None;
    // Instruction text; {0} is replaced by the number of soldiers bought during the step.
    std::string Description;
    // > 0: the step ends when the lord's gold equals this exactly.
    int GoldGoal = 0;
    // > 0: gold added to the lord when the step starts.
    int GiveGold = 0;
};

// A show/hide or flash animation of the UI model: where it is heading and since when. The front
// end reads it to draw.
struct Tween {
    bool Forward = false;  // true: opening (or playing), false: closing
    double Since = -1e9;
    float Duration = 0.3f;
    void Play(bool forward, double now) {
        Forward = forward;
        Since = now;
    }
    // 0 .. 1 along the current direction (1 = finished).
    float Progress(double now) const;
    // Openness: Progress while opening, 1 - Progress while closing.
    float Openness(double now) const { return Forward ? Progress(now) : 1 - Progress(now); }
};

// An instruction row.
struct UITutorialStep {
    ui::Text Number;
    ui::Text Description;
    ui::Image CheckBox;
    Tween SpawnAnim;
    Tween CompletedAnim;
};

// A hint animation and what it sits on; the front end finds the widget.
struct TutorialHint {
    enum class On { Home, UnitButton, BuildingButton, UnitsSwitch, BuildingsSwitch, Screen };
    bool Shown = false;
    On Where = On::Home;
    int Index = 0;        // the button in panel order, for UnitButton / BuildingButton
    Vec2 ScreenPosition;  // for Screen: pixels, origin bottom-left (Hud::GetUIPosition)
    void MoveTo(On where, int index = 0) {
        Where = where;
        Index = index;
    }
};

// Tip pictures shown one after the other.
class Tips {
public:
    ui::Image TipsImage;
    std::vector<std::string> TipsSprites;
    // Shows TipsSprites[index] and moves on, wrapping after the last.
    void ShowNextTip();
    int Index() const { return mIndex; }

private:
    int mIndex = 0;
};

class GameTutorial : public Object {
public:
    static constexpr const char* DATA_FILE = "tutorial/tutorial.json";
    // Seconds between the end of a step and the closing of its row.
    static constexpr double ROW_REMOVAL_DELAY = 0.8;
    // Seconds between the last step and the end popup.
    static constexpr double END_POPUP_DELAY = 1.0;
    static constexpr const char* ENEMY_NAME = "Enemy";
    static constexpr const char* ENEMY_TEAM = "2";
    static constexpr const char* CASTLE_TEMPLATE = "CastleMobile";

    // Reads DATA_FILE (throws data::DataError naming the field when it is broken); registers as the
    // instance of the client context.
    GameTutorial();
    // The same with the data given (tests).
    explicit GameTutorial(const data::Reader& r);
    ~GameTutorial() override;
    static GameTutorial* Get();
    // Offsets from the lord of the enemy's spawn and of his castle (mirrored to the left when
    // the right one would leave the map).
    static Vec2 EnemySpawnPosition(Vec2 lord, float mapSize);
    static Vec2 CastlePosition(Vec2 lord, float mapSize);

    // ---- data ----
    std::vector<GameTutorialStep> Steps;
    Vec2 SpawnPoint;
    TutorialHint MoveAnim, BuildAnim, TapAnim;
    ui::Layer EndTutorialPopup;
    // The match's quit button, hidden during the tutorial (the match screen reads it).
    ui::Button QuitButton;
    float StopSpeed = 0.1f;
    float MoveDistanceAllowed = 14;
    float TimeBetweenSteps = 1;
    // Tips shown on the end popup.
    Tips EndTips;

    // ---- state the screens read ----
    bool Active() const { return mActive; }
    bool Done() const { return mDone; }
    int CurrentStepIndex() const { return mCurrentStepIndex; }
    const GameTutorialStep* CurrentStep() const { return mCurrentStep; }
    bool Initializing() const { return mInitializing; }
    int SoldiersBought() const { return mSoldiersBought; }
    Player* Enemy() const;
    Building* EnemyCastle() const;
    // Rows, one slot per step (empty until the step starts and after the rows are destroyed).
    const std::vector<std::unique_ptr<UITutorialStep>>& Rows() const { return mUISteps; }

    // Raised when a step starts and when one is done, with its index.
    Event<int> StepStarted;
    Event<int> StepDone;
    // Raised once the profile has recorded the tutorial as done.
    Event<> Finished;

    // The set-up of an activation (the match manager built the tutorial map).
    void Activate();
    // Hides the end popup, shows the quit button and deactivates the tutorial.
    void Reset();
    // The end popup's button: Reset, then the match manager's end of tutorial.
    void OnEndTutorial();

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    void Load(const data::Reader& r);
    void Init();
    void Detach();
    Routine StartStep(int index);
    Routine RemoveRow(int index);
    Routine Ending();
    void RunStartEffect(const GameTutorialStep& step, Player* lord);
    bool GoalMet(const GameTutorialStep& step, Player& lord);
    void RefreshRowText(const GameTutorialStep& step);
    static std::string Format(const std::string& description, int soldiersBought);

    // Button effects on the match's panels.
    void DisableAllUnitButtons();
    void EnableAllUnitButtons();
    void EnableUnitButton(int panelIndex);
    void SetAllBuildingButtons(bool enabled);
    void EnableBuildingButton(int index);
    void EnableSwitch(bool unitPanel);
    void SpawnEnemy(Player* lord);
    void PlaceCastle(Player* lord);

    ClientContext* mContext = nullptr;
    bool mActive = false;
    const GameTutorialStep* mCurrentStep = nullptr;
    int mCurrentStepIndex = 0;
    std::vector<std::unique_ptr<UITutorialStep>> mUISteps;
    Ref<Player> mEnemy;
    Ref<Building> mBuilding;
    bool mDone = false;
    int mStoppedFrames = 0;
    int mSoldiersBought = 0;
    bool mAttachedToEvents = false;
    Ref<Player> mAttachedLord;
    SubscriptionToken mBoughtToken = 0;
    SubscriptionToken mMapToken = 0;
    Vec2 mLordPos;
    bool mInitializing = false;
};

}  // namespace kravo
