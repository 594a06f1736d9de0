#pragma once
// The match screen's model beyond the displays Game writes itself: frame rate and ping, the hit
// flash, the gold-on-kill popup, the soldier buy buttons (tap or hold), the building toggles, the
// sell / upgrade / repair popup over an own building, and the routing of taps on the map.
//
// One per match client, reached through Hud::Get(). The front end draws its widgets and the
// Game's; tests drive it through the same calls the widgets make.
#include <array>
#include <functional>
#include <string>

#include "platform/event.h"
#include "platform/math.h"
#include "platform/object.h"
#include "platform/ui.h"
#include "units/soldier_type.h"

namespace kravo {

class Game;
class Building;
class SellBuilding;
class Collider;

// Raises OnPress when a pointer goes down on its widget (buttons that act on press).
class PressHandler {
public:
    Event<> OnPress;
    void PointerDown() { OnPress.Raise(); }
};

// Raises Event when a pointer goes down on its widget.
class OnPointerDownHandler {
public:
    kravo::Event<> Event;
    void PointerDown() { Event.Raise(); }
};

class Hud : public Object {
public:
    // Taps this close to the bottom edge belong to the button bar, never to the map.
    static constexpr float BOTTOM_BAR_PIXELS = 100;
    // At most this many colliders under a tap are looked at.
    static constexpr int MAX_TAP_HITS = 10;

    Hud();
    ~Hud() override;
    static Hud* Get();

    // ---- widgets ----
    std::array<ui::Toggle, BUILDING_TYPE_COUNT> BuildingToggles;
    std::array<PressHandler, BUILDING_TYPE_COUNT> BuildingPressHandlers;
    ui::Layer GoldOnKill;
    ui::Text GoldOnKillText;
    Vec2 GoldOnKillPosition;  // screen pixels, origin bottom-left
    // The open sell / upgrade / repair popup and the screen point it floats at.
    kravo::SellBuilding* SellOrUpgradePopup() const;
    Building* BuildingToSellOrToUpgrade() const;
    Vec2 SellPopupPosition;

    // ---- the bottom bar: the unit panel or the building panel, each with a switch to the other ----
    // Unit buy buttons in panel order (unit button 0 is the first of the bar; the tutorial unlocks
    // them by this order).
    static constexpr std::array<SoldierType, 8> UNIT_PANEL_ORDER = {
        SoldierType::Soldier, SoldierType::Knight,   SoldierType::Archer, SoldierType::Mage,
        SoldierType::Barbarian, SoldierType::Ballista, SoldierType::Dragon, SoldierType::Giant};
    ui::Layer UnitPanel, BuildingPanel;
    // The unit panel's switch opens the building panel and the building panel's the unit panel.
    ui::Button UnitsSwitchButton, BuildingsSwitchButton;
    void ShowBuildingPanel(bool show);

    // ---- soldier buttons ----
    void HoldBuySoldier(int soldierType);
    void ReleaseBuySoldier(int soldierType);
    void ReleaseAllSoldierButtons();

    // ---- building selection ----
    void OnClickBuyBuilding(int buildingType);
    void OnValueChangeBuyBuilding();
    void HoldBuyBuilding(int building);
    void ReleaseBuyBuilding(int) {}
    // The selected building type, -1 for none (mirrors Game's selection).
    int SelectedBuilding() const { return mSelected; }

    // ---- taps on the map ----
    void OnMouseClick(bool mouseUp);

    // ---- popup ----
    void OpenSellPopup(Building& b);
    bool DestroySellPopup();
    void SellBuilding();
    void UpgradeOrRepairBuilding();

    // ---- displays ----
    void ShowGoldOnKillBuilding(Vec2 position, int gold);
    // Screen position (pixels, origin bottom-left) of a world point through the game camera.
    static Vec2 GetUIPosition(Vec2 world);
    // The hit flash's alpha at ratio (0..1) of its duration: sin(2πr) × 60/255, never negative.
    static float HitFlashAlpha(float ratio);

    // Hooks for what the game reports elsewhere (analytics): (event name, type, value).
    std::function<void(const std::string&, int, int)> OnAnalytics;

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    void BindWidgets();
    void UpdateFpsAndPing();
    void UpdateHitFlash();
    void UpdatePopup();
    void UpdateSelection();
    Routine GoldOnKillRoutine();

    Game* mBoundGame = nullptr;
    int mSelected = -1;
    bool mFlashRunning = false;
    float mFlashRatio = 0;
    Ref<Object> mPopup;
    Ref<Building> mPopupBuilding;
    bool mTapDownHandled = false;
    std::vector<SubscriptionToken> mTokens;
};

}  // namespace kravo
