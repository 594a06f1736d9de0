/*
 * Turns pointer input and button presses into orders for the local player and keeps the match
 * screen's own displays current. Update is the heart: it binds to the current Game, sends presses
 * and releases on the map to OnMouseClick, and only then refreshes the selection, the popup, the
 * counters and the hit flash, so these see the results of the same frame's taps. Purchases go
 * through the Game's MyPlayer, while captures, sales and upgrades go out as RPCs. The selected
 * building type and the open popup are the state shared between the widget callbacks and the
 * per-frame updates.
 */
#include "match/hud.h"

#include <cmath>

#include "army/player.h"
#include "engagement/analytics_manager.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/net/net_view.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "units/building.h"
#include "units/soldier.h"

namespace kravo {

namespace {
// Without a Matchmaking manager the match counts as an ordinary one.
bool IsTutorial() {
    auto* mm = Matchmaking::Get();
    return mm && mm->IsTutorial;
}
}  // namespace

Hud::Hud() {
    Name = "Hud";
    Ctx().Register<Hud>(this);
    GoldOnKill.Hide();
    for (int i = 0; i < BUILDING_TYPE_COUNT; ++i) {
        BuildingToggles[i].Label = std::string(BuildingTypeName(static_cast<BuildingType>(i)));
        // The toggle's new value is ignored because the handler reads the state of the whole
        // toggle row itself.
        BuildingToggles[i].OnValueChanged.Subscribe([this](bool) { OnValueChangeBuyBuilding(); });
        BuildingPressHandlers[i].OnPress.Subscribe([this, i] { HoldBuyBuilding(i); });
    }
    UnitPanel.Show();
    UnitsSwitchButton.Label = "Build";
    BuildingsSwitchButton.Label = "Army";
    UnitsSwitchButton.OnClick.Subscribe([this] { ShowBuildingPanel(true); });
    BuildingsSwitchButton.OnClick.Subscribe([this] { ShowBuildingPanel(false); });
    // Tried here, in Start and on each Update, since the Game may not exist yet or may be replaced
    // later. Repeated calls are cheap, as BindWidgets returns at once when the Game is unchanged.
    BindWidgets();
}

Hud::~Hud() {
    if (auto* c = ClientContext::Current()) c->Unregister<Hud>(this);
}

Hud* Hud::Get() { return GetManager<Hud>(); }

void Hud::Start() { BindWidgets(); }

void Hud::ShowBuildingPanel(bool show) {
    BuildingPanel.SetShown(show);
    UnitPanel.SetShown(!show);
}

void Hud::OnDestroy() {
    // The stored pointer is used only while it is still the current Game, so the buttons of a Game
    // that has been replaced are not touched.
    if (mBoundGame && Game::Get() == mBoundGame) {
        // Tokens lie in pairs in the order BindWidgets pushed them: button 3 has its press token
        // at index 6 and its release token at 7. Changing that push order means changing these
        // indices too.
        for (std::size_t i = 0; i < mBoundGame->BuyUnitButtons.size() && i < mTokens.size() / 2; ++i) {
            mBoundGame->BuyUnitButtons[i].OnPress.Unsubscribe(mTokens[2 * i]);
            mBoundGame->BuyUnitButtons[i].OnRelease.Unsubscribe(mTokens[2 * i + 1]);
        }
    }
    mTokens.clear();
    DestroySellPopup();
}

// Buy buttons act on press and stop on release, so a held button keeps buying.
void Hud::BindWidgets() {
    Game* game = Game::Get();
    // Subscribing twice to the same Game would make one press buy twice, hence the comparison with
    // the bound one.
    if (!game || game == mBoundGame) return;
    mBoundGame = game;
    mTokens.clear();
    for (std::size_t i = 0; i < game->BuyUnitButtons.size(); ++i) {
        int type = static_cast<int>(i);
        mTokens.push_back(game->BuyUnitButtons[i].OnPress.Subscribe([this, type] { HoldBuySoldier(type); }));
        mTokens.push_back(game->BuyUnitButtons[i].OnRelease.Subscribe([this, type] { ReleaseBuySoldier(type); }));
    }
}

// ---- soldier buttons ------------------------------------------------------------------------

void Hud::HoldBuySoldier(int soldierType) {
    Game* game = Game::Get();
    // The type doubles as the index into HeldButtons, so the range check must come before the
    // write.
    if (!game || !game->MyPlayer || !IsValidSoldierType(soldierType)) return;
    game->HeldButtons[soldierType] = true;
    game->MyPlayer->BuySoldier(soldierType, true);
}

void Hud::ReleaseBuySoldier(int soldierType) {
    Game* game = Game::Get();
    // Needs no player, unlike the press: a button let go after the player is gone must still clear
    // its held flag.
    if (!game || !IsValidSoldierType(soldierType)) return;
    game->HeldButtons[soldierType] = false;
}

void Hud::ReleaseAllSoldierButtons() {
    if (Game* game = Game::Get()) game->HeldButtons.fill(false);
}

// ---- building selection ---------------------------------------------------------------------

void Hud::OnClickBuyBuilding(int buildingType) {
    Game* game = Game::Get();
    if (game && game->MyPlayer) game->MyPlayer->BuyBuilding(buildingType);
}

// Derives the selection from the toggles and passes it on to Game. While the player is outside the
// map the toggle found on is switched back off and nothing is selected. Corrections use
// SetWithoutNotify because this method is itself the change handler and would otherwise be entered
// again.
void Hud::OnValueChangeBuyBuilding() {
    Game* game = Game::Get();
    int selected = -1;
    for (int i = 0; i < BUILDING_TYPE_COUNT; ++i) {
        if (!BuildingToggles[i].IsOn) continue;
        if (game && game->MyPlayer && game->MyPlayer->OutsideMap) {
            BuildingToggles[i].SetWithoutNotify(false);
        } else {
            selected = i;
        }
        break;
    }
    // Only one type is selected at a time: the others switch off.
    for (int i = 0; i < BUILDING_TYPE_COUNT; ++i)
        if (i != selected) BuildingToggles[i].SetWithoutNotify(false);
    mSelected = selected;
    if (!game) return;
    if (selected == -1)
        game->ResetSelectedBuilding();
    else
        game->SelectBuilding(selected);
}

// Selects a type and asks for a purchase at once, on press. The building flag it raises makes the
// next release on the map skip its search for targets, so placing a building does not also start
// an attack. Passing -1 clears the selection and buys nothing.
void Hud::HoldBuyBuilding(int building) {
    Game* game = Game::Get();
    if (!game) return;
    game->CursorMovedOrBuilding = true;
    mSelected = building;
    if (building == -1) {
        game->ResetSelectedBuilding();
        return;
    }
    game->SelectBuilding(building);
    if (game->MyPlayer) game->MyPlayer->BuyBuilding(building);
}

void Hud::UpdateSelection() {
    // Game resets its selection when a placement is confirmed: the toggle follows.
    Game* game = Game::Get();
    // Game is the authority here: once it is no longer building, the local selection is dropped.
    // With -1 there is nothing to follow.
    if (!game || mSelected == -1 || game->IsBuilding()) return;
    if (mSelected >= 0 && mSelected < BUILDING_TYPE_COUNT) BuildingToggles[mSelected].SetWithoutNotify(false);
    mSelected = -1;
}

// ---- taps -----------------------------------------------------------------------------------

void Hud::OnMouseClick(bool mouseUp) {
    Game* game = Game::Get();
    Player* me = game ? game->MyPlayer : nullptr;
    if (!me) return;
    // The button bar's strip (only a real screen has one; bots and tests give world points).
    GameCamera* cam = GameCamera::Get();
    // With a real screen, a tap at y = 60 stops here, before the popup is closed, while one at y =
    // 100 goes through to the map.
    if (cam && cam->HasScreen() && CurrentInput().PointerPosition.y < BOTTOM_BAR_PIXELS) return;
    if (!mouseUp) {
        if (game->IsBuilding() && mSelected != -1) me->BuyBuilding(mSelected);
        return;
    }
    // Closing comes first and its result is kept, so that tapping an own building while the popup
    // is open closes it instead of opening it again.
    const bool hadPopup = DestroySellPopup();
    if (!me->Capturing && !me->HasBuildingGhost() && !game->CursorMovedOrBuilding) {
        const Vec2 ground = GameCamera::GetWorldPositionOnPlane();
        PhysicsWorld* physics = PhysicsWorld::Get();
        std::array<Collider*, MAX_TAP_HITS> hits{};
        int n = 0;
        if (physics) {
            // Done before the query so that it works on the objects' current positions.
            physics->SyncTransforms();
            n = physics->OverlapPoint(ground, ALL_LAYERS, hits);
        }
        for (int i = 0; i < n; ++i) {
            Collider* c = hits[i];
            // Triggers, such as coins, do not take the tap, so whatever overlaps them can still be
            // found.
            if (!c || c->IsTrigger()) continue;
            if (auto* b = c->OwnerAs<Building>()) {
                if (b->IsPreview()) continue;
                // An enemy building ends the search with a capture order. The early return skips
                // the StopCapture below, which would otherwise cancel the order just sent.
                if (b->Team != me->Team) {
                    if (me->MyNetView)
                        me->MyNetView->Rpc("StartCapture", RpcTarget::All, std::int32_t(b->ViewId()),
                                           std::int32_t(Player::GetShortPosition(ground)));
                    return;
                }
                if (b->Owner.Get() == me) {
                    if (!hadPopup && !IsTutorial()) OpenSellPopup(*b);
                    // Leaves the loop but not the method: tapping an own building still calls off
                    // a focused attack below.
                    break;
                }
                log::Info("you can't attack building of allies");
                // An allied building does not end the search, so a neutral soldier overlapping it
                // can still be picked.
                continue;
            }
            if (auto* s = c->OwnerAs<Soldier>()) {
                Player* owner = s->Owner.Get();
                // Only neutral soldiers that have an owner can be tapped as targets; other
                // soldiers are passed over.
                if (owner && s->Neutral) {
                    if (me->MyNetView)
                        me->MyNetView->Rpc("StartAttackAllRPC", RpcTarget::All, std::int16_t(owner->NetworkId()),
                                           std::int16_t(s->Id), std::int32_t(Player::GetShortPosition(ground)));
                    return;
                }
            }
        }
    }
    if ((me->Capturing || me->FocusAttack) && me->MyNetView) me->MyNetView->Rpc("StopCapture", RpcTarget::All);
    game->CursorMovedOrBuilding = false;
}

// ---- popup ----------------------------------------------------------------------------------

kravo::SellBuilding* Hud::SellOrUpgradePopup() const { return dynamic_cast<kravo::SellBuilding*>(mPopup.Get()); }
Building* Hud::BuildingToSellOrToUpgrade() const { return mPopupBuilding.Get(); }

// Replaces an open popup and fills in the new one for this building. The offer is either an
// upgrade or, when none is possible, a repair, and the repair button appears only if hit points
// are missing. Both show the same price from GetUpgradePrice.
void Hud::OpenSellPopup(Building& b) {
    DestroySellPopup();
    Game* game = Game::Get();
    auto* popup = CurrentScene().Spawn<kravo::SellBuilding>();
    popup->Name = "SellOrUpgradePopup";
    popup->Target = &b;
    mPopup = popup;
    mPopupBuilding = &b;
    popup->SellPressed.Subscribe([this] { SellBuilding(); });
    popup->UpgradePressed.Subscribe([this] { UpgradeOrRepairBuilding(); });
    const int price = b.GetUpgradePrice();
    const int gold = game && game->MyPlayer ? game->MyPlayer->Gold : 0;
    // Having exactly the price is enough: 50 gold against a price of 50 shows white. The colour is
    // set once on opening, so UpgradeOrRepairBuilding compares gold and price again when pressed.
    const Color priceColour = gold < price ? Color::Red() : Color::White();
    if (b.CanUpgrade()) {
        popup->UpgradeButton.Visible = true;
        popup->UpgradeImage.Sprite = b.UpgradeInfoImage;
        popup->UpgradeImage.Visible = true;
        popup->UpgradeInfo.Value = b.GetUpgradeInfoText();
        popup->UpgradePrice.Value = std::to_string(price);
        popup->UpgradePrice.Colour = priceColour;
        popup->RepairButton.Visible = false;
    } else {
        popup->UpgradeButton.Visible = false;
        popup->UpgradeImage.Visible = false;
        popup->UpgradeInfo.Value.clear();
        popup->RepairButton.Visible = b.HP < b.MaxHP;
        if (popup->RepairButton.Visible) {
            popup->RepairPrice.Value = std::to_string(price);
            popup->RepairPrice.Colour = priceColour;
        }
    }
    SellPopupPosition = GetUIPosition(b.Position);
}

// Returns whether this Hud had a popup open, which OnMouseClick relies on. It may be called with
// nothing open, and it clears the building reference in either case.
bool Hud::DestroySellPopup() {
    if (Game* game = Game::Get()) game->DestroySellPopup();
    if (!mPopup) {
        mPopupBuilding.Reset();
        return false;
    }
    // A popup already being destroyed, or no longer in a scene, is not destroyed a second time;
    // only the reference is dropped.
    if (Object* p = mPopup.Get(); p && !p->IsDestroying() && p->GetScene()) p->GetScene()->Destroy(p);
    mPopup.Reset();
    mPopupBuilding.Reset();
    return true;
}

void Hud::SellBuilding() {
    Game* game = Game::Get();
    Building* b = mPopupBuilding.Get();
    if (!game || !game->MyPlayer || !b) return;
    // The hook and the manager are told before the RPC, while the building and its sale price can
    // still be read.
    if (OnAnalytics) OnAnalytics("BuildingSold", ToInt(b->Type), b->GetPriceOnDestroy());
    if (auto* analytics = AnalyticsManager::Get()) analytics->BuildingSell(ToInt(b->Type), b->GetPriceOnDestroy());
    b->MyNetView.Rpc("SellBuilding", RpcTarget::All, std::int16_t(game->MyPlayer->OwnerId));
    DestroySellPopup();
}

void Hud::UpgradeOrRepairBuilding() {
    Game* game = Game::Get();
    Building* b = mPopupBuilding.Get();
    if (!game || !game->MyPlayer || !b) return;
    Player* me = game->MyPlayer;
    const int price = b->GetUpgradePrice();
    if (me->Gold < price) {
        game->DisplayMessage("Not Enough Gold");
    } else {
        // True when this purchase uses the last entry of the price list: with three prices, that
        // is at level 2. The reported code is then 8 plus the type instead of 4 plus the type, so
        // type 2 gives 10 rather than 6.
        const bool lastLevel = b->GetLevel() + 1 == static_cast<int>(b->PricesUpgrade.size());
        if (OnAnalytics) OnAnalytics("BuildingBought", (lastLevel ? 8 : 4) + ToInt(b->Type), price);
        if (auto* analytics = AnalyticsManager::Get())
            analytics->BuildingBoughtOrUpgrade((lastLevel ? 8 : 4) + ToInt(b->Type), price);
        // Gold is taken locally before the RPC goes out, so a second press straight after is
        // checked against the reduced amount.
        me->Gold -= price;
        game->UpdateGold(me->Gold, true);
        b->MyNetView.Rpc("UpgradeBuilding", RpcTarget::All, std::int16_t(me->OwnerId));
    }
    DestroySellPopup();
}

void Hud::UpdatePopup() {
    if (!mPopup) return;
    Building* b = mPopupBuilding.Get();
    // A building can vanish while its popup is open, for instance when it is destroyed in battle,
    // and the popup must not outlive it.
    if (!b || b->IsDestroying()) {
        DestroySellPopup();
        return;
    }
    // Recomputed every frame because the camera may move even though the building does not.
    SellPopupPosition = GetUIPosition(b->Position);
}

// ---- displays -------------------------------------------------------------------------------

Vec2 Hud::GetUIPosition(Vec2 world) {
    GameCamera* cam = GameCamera::Get();
    // Without a screen the world point is returned unchanged, so callers then get world units
    // instead of pixels.
    if (!cam || !cam->HasScreen()) return world;
    Vec2 v = cam->WorldToViewport(world);
    return {v.x * cam->ScreenWidth, v.y * cam->ScreenHeight};
}

float Hud::HitFlashAlpha(float ratio) {
    // The sine peaks at a quarter of the duration with 60/255, about 0.24, and is back to zero at
    // half. The negative second half is cut to zero, so the flash is seen only in the first half.
    float a = std::sin(2 * PI * ratio) * 60.0f / 255.0f;
    return a > 0 ? a : 0;
}

void Hud::ShowGoldOnKillBuilding(Vec2 position, int gold) {
    GoldOnKillPosition = GetUIPosition(position);
    GoldOnKillText.Value = "+" + std::to_string(gold);
    StartRoutine(GoldOnKillRoutine());
}

// Open, hold half a second, close (the front end animates the opening and closing).
Routine Hud::GoldOnKillRoutine() {
    GoldOnKill.Show();
    co_await Wait(0.5);
    GoldOnKill.Hide();
}

void Hud::UpdateFpsAndPing() {
    Game* game = Game::Get();
    if (!game) return;
    const float smooth = CurrentTime().SmoothDeltaTime;
    // A smoothed frame time of 0.02 s shows 50; a zero time shows 0 instead of dividing by it.
    game->FPS.Value = std::to_string(smooth > 0 ? static_cast<int>(std::lround(1.0f / smooth)) : 0);
    RoomClient* client = RoomClient::Get();
    game->Ping.Value = std::to_string(client ? client->RoundTripTime() : 0) + "ms";
    // Grey on a client that is not the master client: shows who is.
    const bool master = !client || client->IsMasterClient() || !client->InRoom();
    const Color c = master ? Color::White() : Color{200.0f / 255, 200.0f / 255, 200.0f / 255, 1};
    game->FPS.Colour = c;
    game->Ping.Colour = c;
}

void Hud::UpdateHitFlash() {
    Game* game = Game::Get();
    if (!game) return;
    ui::Image& v = game->Vignetting;
    // Visible is the request: making the image visible starts a flash, and hiding it early resets
    // the state so that the next one begins from zero.
    if (!v.Visible) {
        mFlashRunning = false;
        return;
    }
    if (!mFlashRunning) {
        mFlashRunning = true;
        mFlashRatio = 0;
    }
    // A duration of zero or less adds a full 1, which ends the flash on its first frame and avoids
    // the division.
    mFlashRatio += game->HitFeedbackDuration > 0 ? CurrentTime().SmoothDeltaTime / game->HitFeedbackDuration : 1;
    v.Colour.a = HitFlashAlpha(mFlashRatio);
    if (mFlashRatio >= 1) {
        v.Visible = false;
        mFlashRunning = false;
    }
}

void Hud::Update() {
    BindWidgets();
    Input& input = CurrentInput();
    // A press that began over a widget never reaches the map, and neither does its release.
    if (input.GetButtonDown("Tap")) {
        mTapDownHandled = !input.PointerOverUI;
        if (mTapDownHandled) OnMouseClick(false);
    }
    // The flag is set only by a press that reached the map, so a release without such a press does
    // nothing. Press and release within one frame are both handled, in that order.
    if (input.GetButtonUp("Tap") && mTapDownHandled) {
        mTapDownHandled = false;
        OnMouseClick(true);
    }
    UpdateSelection();
    UpdatePopup();
    UpdateFpsAndPing();
    UpdateHitFlash();
}

}  // namespace kravo
