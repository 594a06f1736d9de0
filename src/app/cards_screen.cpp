// The card screen over the home menu: three slots, and the inventory of every card for the slot
// being edited.
#include <imgui.h>

#include <algorithm>
#include <cstdlib>

#include "app/application.h"
#include "app/card_words.h"
#include "app/shop_screens.h"
#include "app/widgets.h"
#include "profile/player_data.h"
#include "shop/cards_manager.h"
#include "shop/cards_slots.h"

namespace kravo::app {

namespace {

const ImVec4 ACCENT{0.96f, 0.65f, 0.14f, 1};

// NoMove and NoSavedSettings fit windows whose place is worked out from the display size on every
// frame: nothing the player drags or ImGui stores should compete with it.
ImGuiWindowFlags PanelFlags() {
    return ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
}

// A card's face: picture in its rarity frame, name, effect and copies.
void CardFace(WidgetDrawer& ui, const Card& card, float width, bool showCount) {
    // The picture shrinks with a narrow tile and stops growing at 96. An inventory tile 118 wide
    // would allow 102, so it gets 96.
    const float pic = std::min(96.0f, width - 16);
    // The 8 taken off cancels ImGui's default window padding, which the cursor already includes.
    // For a width of 118 the cursor goes from 8 to 8 + 11 - 8 = 11, leaving 11 on both sides of a
    // 96 picture.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - pic) * 0.5f - 8);
    // Taken before the picture is drawn, because drawing an item moves the cursor and the border
    // below needs the picture's top left corner.
    ImVec2 frame = ImGui::GetCursorScreenPos();
    if (card.AlreadyFound)
        ui.Image(card.Picture, {pic, pic});
    else
        ui.Sprite("CardBack", {pic, pic}, {0.6f, 0.6f, 0.6f, 1});
    ImGui::GetWindowDrawList()->AddRect(frame, {frame.x + pic, frame.y + pic}, ImGui::GetColorU32(ToImGui(card.Frame.Colour)),
                                        6, 0, 3);
    // A card not found yet ends here with a question mark, so its name, effect and copies stay
    // hidden even when showCount is set.
    if (!card.AlreadyFound) {
        ImGui::TextDisabled("?");
        return;
    }
    // Names and effects wrap inside the tile; the effect says what its number applies to.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 16);
    ui.Text(card.Name);
    // The worded effect needs the card's description; without one the prepared Effect text is
    // drawn instead. Both branches stay inside the wrap position pushed above.
    if (card.Desc)
        ImGui::TextColored(ToImGui(card.Effect.Colour), "%s", CardEffectWords(*card.Desc).c_str());
    else
        ui.Text(card.Effect);
    ImGui::PopTextWrapPos();
    if (showCount) ImGui::Text("x %s", card.Count.Value.c_str());
}

}  // namespace

void ShopScreens::DrawCards(Application& app, WidgetDrawer& ui) {
    CardsSlots* slots = CardsSlots::Get();
    PlayerData* pd = PlayerData::Get();
    // Both objects are read without further checks below, and DrawInventory relies on this test
    // too. Leaving before Begin means no window is left open.
    if (!slots || !pd) return;
    ImGuiIO& io = ImGui::GetIO();
    ImVec2 size{std::min(860.0f, io.DisplaySize.x * 0.96f), std::min(440.0f, io.DisplaySize.y * 0.9f)};
    ImGui::SetNextWindowPos({io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(1.0f);  // over the menu: its text must not show through
    ImGui::Begin("##cards", nullptr, PanelFlags());
    // The title uses the second font if one is loaded. Push and pop test the same condition, so
    // the font stack stays balanced with a single font.
    if (io.Fonts->Fonts.Size > 1) ImGui::PushFont(io.Fonts->Fonts[1]);
    ImGui::TextColored(ACCENT, "Cards");
    if (io.Fonts->Fonts.Size > 1) ImGui::PopFont();
    ImGui::SameLine(0, 30);
    ui.Sprite("Gem", {18, 18});
    ImGui::SameLine(0, 4);
    ImGui::Text("%d", pd->Gems);
    ImGui::SameLine(size.x - 110);
    if (ProbedButton("Close", {90, 0})) Back();
    TapTarget(app, "cards.close", "Close");
    ImGui::TextDisabled("Equipped cards strengthen your next life in an online match; a life longer than 30 s uses one copy of each.");
    ImGui::Separator();
    // Three equal columns, with 48 held back for padding and gaps: a window 860 wide gives (860 -
    // 48) / 3, about 270 each.
    const float w = (size.x - 48) / 3;
    for (int i = 0; i < CardsSlots::SLOT_COUNT; ++i) {
        CardSlot& slot = slots->Slots[i];
        if (i > 0) ImGui::SameLine();
        // Each slot's child window and button reuse the same labels; the pushed index keeps their
        // ImGui ids apart.
        ImGui::PushID(i);
        ImGui::BeginChild("##slot", {w, 300}, true, ImGuiWindowFlags_NoScrollbar);
        ImGui::Text("Slot %d", i + 1);
        // Probe ids count from 0 while the heading counts from 1: "Slot 1" reports as cards.slot0
        // with .locked, .card or .empty added, so a script can tell the state from the id.
        const std::string id = "cards.slot" + std::to_string(i);
        // Locked is tested first, so a locked slot shows its price even if Active is visible as
        // well. A slot that is neither counts as empty.
        if (slot.Locked.Visible) {
            ImGui::SetCursorPosX((w - 72) * 0.5f);
            ui.Sprite("Lock", {72, 72});
            ui.Sprite("Gem", {18, 18});
            ImGui::SameLine(0, 4);
            ImGui::TextUnformatted(slot.Price.Value.c_str());
            app.Probe(id + ".locked", slot.Price.Value);
        } else if (slot.Active.Visible) {
            CardFace(ui, slot.CurrentCard, w, true);
            app.Probe(id + ".card", slot.Id);
        } else {
            ImGui::SetCursorPosX((w - 96) * 0.5f);
            ui.Sprite("CardBack", {96, 96}, {0.35f, 0.35f, 0.35f, 1});
            ImGui::TextDisabled("Empty");
            app.Probe(id + ".empty", "");
        }
        // Pins the button 56 above the bottom of the 300 high tile, at 244, so the three buttons
        // line up whatever was drawn above them.
        ImGui::SetCursorPosY(300 - 56);
        // Read before the button runs, so the test after it uses the state the player tapped on,
        // even if the tap changes the slot.
        const bool locked = slot.Locked.Visible;
        if (TapButton(app, ui, slot.Button, id, {w - 20, 40}) && locked)
            TooFewGems(app, slot.SlotPrice(), pd->Gems, "a card slot");
        // ImGui wants EndChild for every BeginChild, whatever that returned, which is why its
        // result is not tested.
        ImGui::EndChild();
        ImGui::PopID();
    }
    ui.Text(slots->Notice);
    DrawRefusal(app);
    if (pd->BlockCanvas.Shown) ImGui::TextDisabled("Waiting for the server...");
    ImGui::End();
    // Drawn after End, so the inventory is a window of its own and not part of the card window.
    if (slots->Inventory.Panel.Shown) DrawInventory(app, ui);
    if (slots->PanelNoConnection.Shown) {
        ModalBackdrop("##cardsnoconnectionbackdrop");
        ImGui::SetNextWindowPos({io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
        ImGui::SetNextWindowBgAlpha(1.0f);
        // No size is set for this panel, so it fits itself to its text and button.
        ImGui::Begin("##cardsnoconnection", nullptr, PanelFlags() | ImGuiWindowFlags_AlwaysAutoResize);
        StayInFront();
        ImGui::TextUnformatted("No internet connection.");
        if (ProbedButton("OK", {140, 0})) slots->PanelNoConnection.Hide();
        ImGui::End();
    }
}

// Called from DrawCards, which has already checked that CardsSlots exists; the pointer is
// dereferenced here without another test.
void ShopScreens::DrawInventory(Application& app, WidgetDrawer& ui) {
    CardsSlots& slots = *CardsSlots::Get();
    CardsInventory& inv = slots.Inventory;
    ImGuiIO& io = ImGui::GetIO();
    ImVec2 size{std::min(1000.0f, io.DisplaySize.x * 0.98f), std::min(620.0f, io.DisplaySize.y * 0.94f)};
    ImGui::SetNextWindowPos({io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ModalBackdrop("##inventorybackdrop");
    ImGui::SetNextWindowBgAlpha(1.0f);
    ImGui::Begin("##inventory", nullptr, PanelFlags());
    StayInFront();
    ImGui::TextColored(ACCENT, "Choose a card for slot %d", inv.CurrentSlotIndex + 1);
    ImGui::Separator();
    const float infoW = 300;
    // Leaves room on the right for the info column plus 30 for padding and spacing: a window 1000
    // wide gives 670 for the tiles.
    ImGui::BeginChild("##tiles", {size.x - infoW - 30, size.y - 60}, false);
    const float tileW = 118, tileH = 240;  // room for a name and an effect of two lines each
    // At 1000 wide, 660 / 126 gives 5 tiles a row. The minimum of 1 also keeps the modulo below
    // from dividing by zero in a narrow window.
    const int perRow = std::max(1, static_cast<int>((size.x - infoW - 40) / (tileW + 8)));
    for (std::size_t i = 0; i < inv.Cards.size(); ++i) {
        Card& tile = *inv.Cards[i];
        // Tiles need a description: the tap target below reads its Id and Name without a check.
        if (!tile.Desc) continue;
        if (i % perRow != 0) ImGui::SameLine();
        ImGui::PushID(static_cast<int>(i));
        // A click on the tile selects it between the push and the pop: the pop follows the push.
        const bool lit = tile.Selected.IsOn;
        if (lit) ImGui::PushStyleColor(ImGuiCol_ChildBg, {0.35f, 0.27f, 0.1f, 0.9f});
        ImGui::BeginChild("##card", {tileW, tileH}, true, ImGuiWindowFlags_NoScrollbar);
        CardFace(ui, tile, tileW, true);
        if (tile.Activated.Visible) ImGui::TextColored(ACCENT, "In a slot");
        // Back to the tile's corner, so that the invisible button covers the whole face and a
        // click anywhere on it selects the card.
        ImGui::SetCursorPos({0, 0});
        if (ImGui::InvisibleButton("##pick", {tileW, tileH})) tile.Selected.Set(true);
        RecordWidget("##card");
        TapTarget(app, "inventory.card." + tile.Desc->Id, tile.Desc->Name);
        ImGui::EndChild();
        if (lit) ImGui::PopStyleColor();
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##info", {infoW, size.y - 60}, true);
    if (inv.CardInfo.Shown) {
        ui.Image(inv.InfoPicture, {96, 96});
        ui.Text(inv.InfoName);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + infoW - 24);
        ui.Text(inv.InfoDescription);
        ImGui::PopTextWrapPos();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + infoW - 24);
        // CurrentCard may be null, or its card may lack a description; the panel then falls back
        // to the prepared effect text.
        if (const Card* c = inv.CurrentCard(); c && c->Desc)
            ImGui::TextColored(ToImGui(inv.InfoEffect.Colour), "%s", CardEffectWords(*c->Desc).c_str());
        else
            ui.Text(inv.InfoEffect);
        ImGui::PopTextWrapPos();
        if (inv.CurrentCard()) ImGui::Text("Copies: %d", inv.CurrentCard()->Amount);
        ui.Text(inv.AlreadyEquipped);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + infoW - 24);
        ui.Text(inv.UnknownCard);
        ImGui::PopTextWrapPos();
        // The gem and price appear only together with the Buy button they belong to.
        if (inv.Buy.Visible) {
            ui.Sprite("Gem", {18, 18});
            ImGui::SameLine(0, 4);
            ImGui::TextUnformatted(inv.InfoPrice.Value.c_str());
        }
        TapButton(app, ui, inv.Equip, "inventory.equip", {infoW - 24, 40});
        TapButton(app, ui, inv.UnEquip, "inventory.unequip", {infoW - 24, 40});
        // The price exists here only as text, so it is parsed back to a number, and before the
        // button runs, in case a tap changes the panel. Text that does not start with a number
        // gives 0.
        const int price = std::atoi(inv.InfoPrice.Value.c_str());
        if (TapButton(app, ui, inv.Buy, "inventory.buy", {infoW - 24, 40}))
            if (PlayerData* pd = PlayerData::Get()) TooFewGems(app, price, pd->Gems, "a copy of " + inv.InfoName.Value);
    }
    // The notice and refusal are repeated from the card window, which lies behind this one while
    // the inventory is open.
    ui.Text(slots.Notice);
    DrawRefusal(app);
    TapButton(app, ui, inv.Close, "inventory.close", {infoW - 24, 0});
    ImGui::EndChild();
    ImGui::End();
}

}  // namespace kravo::app
