// The shop over the home menu: skins by category and page, chests, free gems.
#include <imgui.h>

#include <algorithm>

#include "app/application.h"
#include "app/shop_screens.h"
#include "app/widgets.h"
#include "profile/player_data.h"
#include "shop/cards_manager.h"
#include "shop/cards_slots.h"
#include "shop/chest_opener.h"
#include "shop/shop.h"

namespace kravo::app {

namespace {

const ImVec4 ACCENT{0.96f, 0.65f, 0.14f, 1};

// Callers place and size these windows themselves every frame, so the user can't drag them, and
// NoSavedSettings keeps them out of ImGui's ini file.
ImGuiWindowFlags PanelFlags() {
    return ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
}

void GemAmount(WidgetDrawer& ui, const std::string& amount) {
    ui.Sprite("Gem", {18, 18});
    ImGui::SameLine(0, 4);
    ImGui::TextUnformatted(amount.c_str());
}

// A button that stands out while its page or tab is the current one.
bool PageButton(Application& app, const char* label, bool current, const std::string& id, ImVec2 size = {0, 0}) {
    // The comma joins both pushes under the one if, and the pop of two colours below runs on the
    // same condition. current is a copy, so a click that switches the page can't unbalance the
    // style stack.
    if (current) ImGui::PushStyleColor(ImGuiCol_Button, ACCENT), ImGui::PushStyleColor(ImGuiCol_Text, {0.1f, 0.1f, 0.1f, 1});
    bool clicked = ProbedButton(label, size);
    if (current) ImGui::PopStyleColor(2);
    TapTarget(app, id, label);
    return clicked;
}

// Owning the skin wins over its unlock condition. A condition not listed gives an empty string,
// never null, so the result can go straight to a "%s".
const char* UnlockHint(const ShopItem& tile) {
    if (tile.IsOwned()) return "Owned";
    switch (tile.ItemInfo.UnlockCondition) {
        case UnlockCondition::Buy: return "For gems";
        case UnlockCondition::Like: return "Like our page";
        case UnlockCondition::Share: return "Share the game";
        case UnlockCondition::Follow: return "Follow us";
        case UnlockCondition::Join: return "Join the community";
        case UnlockCondition::Subscribe: return "Subscribe to the channel";
        case UnlockCondition::ShareOnFb: return "Share with your friends";
        default: return "";
    }
}

// The layer is shown by the shop's model; OK only hides it, so the next frame returns at the first
// line. The backdrop has to be submitted before the window, and StayInFront runs while that window
// is current.
void NoConnection(ui::Layer& panel) {
    if (!panel.Shown) return;
    ImGuiIO& io = ImGui::GetIO();
    ModalBackdrop("##shopnoconnectionbackdrop");
    ImGui::SetNextWindowPos({io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowBgAlpha(1.0f);
    ImGui::Begin("##shopnoconnection", nullptr, PanelFlags() | ImGuiWindowFlags_AlwaysAutoResize);
    StayInFront();
    ImGui::TextUnformatted("No internet connection.");
    if (ProbedButton("OK", {140, 0})) panel.Hide();
    ImGui::End();
}

}  // namespace

// Called after a buy button was clicked. Having exactly the price is enough, so nothing is said
// then. With a price of 100 and 40 gems the text ends "costs 100, you have 40." and stays four
// seconds; a further refusal replaces it and starts the time again.
void ShopScreens::TooFewGems(Application& app, int price, int gems, const std::string& what) {
    if (gems >= price) return;
    mRefusal = "Not enough gems: " + what + " costs " + std::to_string(price) + ", you have " + std::to_string(gems) + ".";
    mRefusalUntil = app.Context().GetTime().RealTime() + 4;
}

void ShopScreens::DrawRefusal(Application& app) {
    if (mRefusal.empty()) return;
    // The deadline is only looked at while drawing, against the same clock that set it. A shop
    // closed and reopened within the four seconds still shows the message.
    if (app.Context().GetTime().RealTime() > mRefusalUntil) {
        mRefusal.clear();
        return;
    }
    // The message holds a skin's name, so it goes through "%s"; a percent sign in it would
    // otherwise be read as a format.
    ImGui::TextColored({1, 0.55f, 0.45f, 1}, "%s", mRefusal.c_str());
    app.Probe("refusal", mRefusal);
}

// Reads the rectangle of the last submitted ImGui item, so call it right after the widget it
// names, before anything else is drawn.
void TapTarget(Application& app, const std::string& id, const std::string& label) {
    ImVec2 p = ImGui::GetItemRectMin(), s = ImGui::GetItemRectSize();
    app.ProbeRect("tap:" + id, label, p.x, p.y, s.x, s.y);
}

// A hidden button returns before anything is drawn or recorded, so a script finds no tap target
// for it and the layout gets no gap.
bool TapButton(Application& app, WidgetDrawer& ui, ui::Button& button, const std::string& id, ImVec2 size) {
    if (!button.Visible) return false;
    bool clicked = ui.Button(button, size);
    TapTarget(app, id, button.Label);
    return clicked;
}

// mPage changes only when the model exists; without a Shop the call does nothing and IsOpen stays
// as it was.
void ShopScreens::OpenShop() {
    if (Shop* shop = Shop::Get()) {
        shop->OpenShop();
        mPage = Page::Shop;
    }
}

void ShopScreens::OpenCards() {
    if (CardsSlots* slots = CardsSlots::Get()) {
        slots->Init();
        slots->Panel.Show();
        mPage = Page::Cards;
    }
}

// Closes one layer per call, from the front: the chest opening, then the card inventory, then the
// page. With the opening up over the shop, the first call closes the opening and the second the
// shop.
bool ShopScreens::Back() {
    if (ChestOpener* o = ChestOpener::Get(); o && o->ChestCanvas.Shown) {
        // While the opening hides its close button, the call still returns true: the key press is
        // used up and nothing behind the opening closes.
        if (o->CloseButton.Visible) o->Close();
        return true;
    }
    if (CardsSlots* slots = CardsSlots::Get(); slots && slots->Inventory.Panel.Shown) {
        slots->Inventory.Panel.Hide();
        return true;
    }
    if (mPage == Page::None) return false;
    // The model's panel and mPage must be closed together, or the model would go on showing a page
    // that is no longer drawn.
    if (mPage == Page::Shop)
        if (Shop* shop = Shop::Get()) shop->CloseShop();
    if (mPage == Page::Cards)
        if (CardsSlots* slots = CardsSlots::Get()) slots->Panel.Hide();
    mPage = Page::None;
    return true;
}

// The chest opening counts by itself, whatever mPage says, so the menu also steps aside when no
// page is open.
bool ShopScreens::IsOpen() const {
    ChestOpener* opener = ChestOpener::Get();
    return mPage != Page::None || (opener && opener->ChestCanvas.Shown);
}

void ShopScreens::Draw(Application& app, WidgetDrawer& ui) {
    // Panels over the live map are opaque: nothing of the menu shows through.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, {0.08f, 0.09f, 0.12f, 1.0f});
    // Each test reads mPage afresh. When the Close button inside DrawShop sets it to None, the
    // free chest's offer is already drawn in the same frame.
    if (mPage == Page::Shop) DrawShop(app, ui);
    if (mPage == Page::Cards) DrawCards(app, ui);
    if (mPage == Page::None) DrawFreeChest(app, ui);
    DrawChestOpening(app, ui);
    ImGui::PopStyleColor();
}

void ShopScreens::DrawShop(Application& app, WidgetDrawer& ui) {
    Shop* shop = Shop::Get();
    if (!shop) return;
    ImGuiIO& io = ImGui::GetIO();
    // Fixed size on large displays, a share of the display on small ones: 800 by 480 gives 768 by
    // 441.6, while 1280 by 720 gives the full 960 by 460.
    ImVec2 size{std::min(960.0f, io.DisplaySize.x * 0.96f), std::min(460.0f, io.DisplaySize.y * 0.92f)};
    ImGui::SetNextWindowPos({io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::Begin("##shop", nullptr, PanelFlags());
    // The heading uses the second loaded font if there is one. Push and pop stand under the same
    // test, so the font stack stays balanced with a single font.
    if (io.Fonts->Fonts.Size > 1) ImGui::PushFont(io.Fonts->Fonts[1]);
    ImGui::TextColored(ACCENT, "Shop");
    if (io.Fonts->Fonts.Size > 1) ImGui::PopFont();
    ImGui::SameLine(0, 30);
    GemAmount(ui, shop->HardCurrency.Value);
    app.Probe("shop.gems", shop->HardCurrency.Value);
    ImGui::SameLine(0, 30);
    // Which page is current lives in the model's panels, not in this class. The buttons come
    // before the page bodies, which read the Shown flags again after any click.
    if (PageButton(app, "Skins", shop->PanelMainShop.Shown, "shop.page.skins")) shop->OpenPanelSkins();
    ImGui::SameLine();
    if (PageButton(app, "Chests", shop->PanelChests.Shown, "shop.page.chests")) shop->OpenPanelChest();
    ImGui::SameLine();
    if (PageButton(app, "Free gems", shop->PanelGems.Shown, "shop.page.gems")) shop->OpenPanelGems();
    ImGui::SameLine(size.x - 110);
    // Takes the same path as Escape. Drawing carries on to the end of the function, since ImGui
    // needs the End that matches Begin.
    if (ProbedButton("Close", {90, 0})) Back();
    TapTarget(app, "shop.close", "Close");
    ImGui::Separator();
    if (shop->PanelMainShop.Shown) DrawSkins(app, ui);
    if (shop->PanelChests.Shown) DrawChests(app, ui);
    if (shop->PanelGems.Shown) DrawGems(app, ui);
    DrawRefusal(app);
    if (PlayerData* pd = PlayerData::Get(); pd && pd->BlockCanvas.Shown) ImGui::TextDisabled("Waiting for the server...");
    ImGui::End();
    // Drawn after End so that it becomes a window of its own over the shop instead of part of it.
    NoConnection(shop->PanelNoConnection);
}

// Needs a living Shop: the pointer is used unchecked because DrawShop has already returned when
// there is none.
void ShopScreens::DrawSkins(Application& app, WidgetDrawer& ui) {
    Shop& shop = *Shop::Get();
    for (std::size_t i = 0; i < shop.Tabs.size(); ++i) {
        ShopCategory& tab = *shop.Tabs[i];
        if (!tab.Toggle.Visible) continue;
        if (i > 0) ImGui::SameLine();
        // The tab's light eases in and out with its toggle.
        tab.Animated.Anim.Step(ImGui::GetIO().DeltaTime);
        const float lit = tab.Animated.Anim.Position();
        const ImVec4 base = ImGui::GetStyleColorVec4(ImGuiCol_Button);
        // Blends from the plain button colour to ACCENT: lit 0 gives the base, 0.5 the halfway
        // colour, 1 the accent. The base is read before the push, so one tab's light doesn't carry
        // over to the next.
        ImGui::PushStyleColor(ImGuiCol_Button, {base.x + (ACCENT.x - base.x) * lit, base.y + (ACCENT.y - base.y) * lit,
                                                base.z + (ACCENT.z - base.z) * lit, base.w + (ACCENT.w - base.w) * lit});
        // Passes false for current even on the chosen tab, because PageButton would push the full
        // accent over the blended colour.
        if (PageButton(app, tab.CategoryName.Value.c_str(), false, "shop.tab." + tab.CategoryName.Value))
            tab.Toggle.Set(true);
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();
    const float tileW = 190, tileH = 300;
    ImGui::BeginGroup();
    // Brings the arrow to mid-height: 300 / 2 - 20 = 130 of empty space, then half of the 40 high
    // button reaches 150, item spacing aside.
    ImGui::Dummy({0, tileH * 0.5f - 20});
    if (shop.LeftArrow.Visible) {
        TapButton(app, ui, shop.LeftArrow, "shop.left", {36, 40});
    } else {
        // Keeps the arrow's place on the first page so the tiles don't shift left. The right arrow
        // needs no such filler, as nothing stands after it.
        ImGui::Dummy({36, 40});
    }
    ImGui::EndGroup();
    for (std::size_t i = 0; i < shop.Items.size(); ++i) {
        ShopItem& tile = *shop.Items[i];
        if (!tile.Visible) continue;  // the last page may hold fewer skins than tiles
        ImGui::SameLine();
        // All tiles share the child name "##tile" and similar button labels; the index keeps their
        // ImGui ids apart.
        ImGui::PushID(static_cast<int>(i));
        ImGui::BeginChild("##tile", {tileW, tileH}, true, ImGuiWindowFlags_NoScrollbar);
        if (tile.Visible) {
            const std::string prefix = "shop.tile" + std::to_string(i) + ".";
            // A long name wraps inside the tile rather than running off its edge.
            if (ImGui::CalcTextSize(tile.SkinName.Value.c_str()).x <= tileW - 16) {
                ui.TextCentered(tile.SkinName, tileW - 16);
            } else {
                ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + tileW - 16);
                ui.Text(tile.SkinName);
                ImGui::PopTextWrapPos();
            }
            app.Probe(prefix + "name", tile.SkinName.Value);
            ImGui::SetCursorPosX((tileW - 120) * 0.5f);
            ui.Image(tile.SkinImage, {120, 120});
            if (tile.Equipped.Visible) {
                ImGui::TextColored(ACCENT, "Equipped");
                app.Probe(prefix + "equipped", tile.ItemInfo.Id);
            } else {
                ImGui::TextDisabled("%s", UnlockHint(tile));
            }
            if (tile.Price.Visible) GemAmount(ui, tile.Price.Value);
            for (std::size_t k = 0; k < tile.Buttons.size(); ++k) {
                ui::Button& b = tile.Buttons[k];
                if (!b.Visible) continue;
                // The tile's buttons are indexed by UnlockCondition, so the position alone tells
                // which one costs gems.
                const bool buy = k == static_cast<std::size_t>(UnlockCondition::Buy);
                // TapButton has to stand first: it draws the button, and with buy in front the
                // short circuit would leave the other buttons undrawn.
                if (TapButton(app, ui, b, prefix + b.Label, {tileW - 20, 36}) && buy)
                    if (PlayerData* pd = PlayerData::Get())
                        TooFewGems(app, static_cast<int>(tile.ItemPrice), pd->Gems, tile.SkinName.Value);
            }
            if (tile.EquippedButton.Visible) ui.Button(tile.EquippedButton, {tileW - 20, 36});
            if (tile.LoginToBuy.Visible) ui.Text(tile.LoginToBuy);
        }
        ImGui::EndChild();
        ImGui::PopID();
    }
    ImGui::SameLine();
    ImGui::BeginGroup();
    ImGui::Dummy({0, tileH * 0.5f - 20});
    if (shop.RightArrow.Visible) {
        TapButton(app, ui, shop.RightArrow, "shop.right", {36, 40});
    }
    ImGui::EndGroup();
}

void ShopScreens::DrawChests(Application& app, WidgetDrawer& ui) {
    ChestOpener* opener = ChestOpener::Get();
    if (!opener) return;
    const float w = 210;
    for (std::size_t i = 0; i < opener->Offers.size(); ++i) {
        CardShop& offer = *opener->Offers[i];
        offer.OnShown();
        if (i > 0) ImGui::SameLine();
        ImGui::PushID(static_cast<int>(i));
        ImGui::BeginChild("##offer", {w, 300}, true, ImGuiWindowFlags_NoScrollbar);
        ui.TextCentered(offer.Title, w - 16);
        ImGui::SetCursorPosX((w - 120) * 0.5f);
        ui.Sprite("Chest_" + std::string(CardRarityName(offer.Rarity)), {120, 120});
        // A video chest's price is plain text, so it gets no gem beside it.
        if (offer.IsVideoChest())
            ui.Text(offer.Price);
        else
            GemAmount(ui, offer.Price.Value);
        const std::string id = "chest.buy." + std::string(CardRarityName(offer.Rarity));
        app.Probe(id + ".price", offer.Price.Value);
        // As with the skins, the drawing call comes first in the condition. Video chests are left
        // out because no gems are compared for them; for the others the rarity is the index into
        // ChestPrices.
        if (TapButton(app, ui, offer.BuyButton, id, {w - 20, 40}) && !offer.IsVideoChest())
            if (PlayerData* pd = PlayerData::Get(); pd && CardsManager::Get())
                TooFewGems(app, CardsManager::Get()->ChestPrices[static_cast<std::size_t>(offer.Rarity)], pd->Gems,
                           "the " + std::string(CardRarityName(offer.Rarity)) + " chest");
        ui.Text(offer.LoginToBuy);
        ImGui::EndChild();
        ImGui::PopID();
    }
    ui.Text(opener->Notice);
}

// Relies on DrawShop's null check, like DrawSkins. UpdateGemChest must run before the chest's text
// and bar are drawn, so that they show this frame's countdown.
void ShopScreens::DrawGems(Application& app, WidgetDrawer& ui) {
    Shop& shop = *Shop::Get();
    ImGui::BeginChild("##videogems", {420, 220}, true);
    ImGui::TextColored(ACCENT, "Gems for a video");
    if (shop.DailyGemsPanel.Shown) {
        ui.Text(shop.VideoGemsText);
        TapButton(app, ui, shop.VideoGemsButton, "gems.video", {380, 44});
    } else {
        ImGui::TextDisabled("Come back later for more video gems.");
    }
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##gemchest", {420, 220}, true);
    ImGui::TextColored(ACCENT, "Daily gem chest");
    shop.UpdateGemChest();  // the countdown runs while the page is open
    ui.Sprite("Chest_Epic", {72, 72});
    ui.Text(shop.TextChestGems);
    ImGui::ProgressBar(shop.FillToOpenChest.Fill, {380, 8}, "");
    TapButton(app, ui, shop.ChestGemsButton, "gems.chest", {380, 44});
    ImGui::EndChild();
}

}  // namespace kravo::app
