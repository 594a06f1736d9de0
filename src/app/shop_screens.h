#pragma once
// The shop (skins, chests, free gems), the card screen and the chest opening, drawn over the home
// menu from the game's UI model (Shop, CardsSlots, ChestOpener). Every button is also recorded as a
// tap target "tap:<id>" so scripted runs find it by name, wherever the layout puts it.
#include <imgui.h>

#include <string>

#include "app/sprite_atlas.h"
#include "platform/ui.h"

namespace kravo::app {

class Application;
class WidgetDrawer;

class ShopScreens {
public:
    enum class Page { None, Shop, Cards };

    void OpenShop();
    void OpenCards();
    // A page or the chest opening is up: the menu below steps aside.
    bool IsOpen() const;
    // Draws what is open, the chest opening and the free-chest offer; call once per frame.
    void Draw(Application& app, WidgetDrawer& ui);
    // Escape: closes the top panel; false when nothing was open.
    bool Back();
    // In a short window the free chest's offer is a button of the menu's own column (drawn by
    // the menu through DrawFreeChestInMenu) instead of a panel at the bottom.
    void SetFreeChestInMenu(bool inMenu) { mFreeChestInMenu = inMenu; }
    void DrawFreeChestInMenu(Application& app, WidgetDrawer& ui, float width);

private:
    void DrawShop(Application& app, WidgetDrawer& ui);
    void DrawSkins(Application& app, WidgetDrawer& ui);
    void DrawChests(Application& app, WidgetDrawer& ui);
    void DrawGems(Application& app, WidgetDrawer& ui);
    void DrawCards(Application& app, WidgetDrawer& ui);
    void DrawInventory(Application& app, WidgetDrawer& ui);
    void DrawChestOpening(Application& app, WidgetDrawer& ui);
    void DrawFreeChest(Application& app, WidgetDrawer& ui);
    // A refusal the model makes silently (too few gems), said for a few seconds where the
    // player clicked.
    void TooFewGems(Application& app, int price, int gems, const std::string& what);
    void DrawRefusal(Application& app);
    Page mPage = Page::None;
    bool mFreeChestInMenu = false;
    std::string mRefusal;
    double mRefusalUntil = 0;
};

// Records the last drawn ImGui item as the tap target id.
void TapTarget(Application& app, const std::string& id, const std::string& label = "");
// Draws the button when it is visible and records it as the tap target id.
bool TapButton(Application& app, WidgetDrawer& ui, ui::Button& button, const std::string& id, ImVec2 size = {0, 0});
// The card pictures of the card catalogue, the chests, the gem, the card back and the lock.
void AddShopSprites(SpriteAtlas& atlas);

}  // namespace kravo::app
