// The chest opening: one tile per pack, face down until revealed; and the new account's free chest.
#include <imgui.h>

#include <algorithm>

#include "app/application.h"
#include "app/card_words.h"
#include "app/shop_screens.h"
#include "app/widgets.h"
#include "platform/house_ads.h"
#include "profile/player_data.h"
#include "shop/chest_opener.h"

namespace kravo::app {

namespace {
// Orange used for the chest window's title.
const ImVec4 ACCENT{0.96f, 0.65f, 0.14f, 1};
}

// Does nothing unless the opener's ChestCanvas is shown. The packs' state belongs to the opener:
// this method reads Appeared and Revealed afresh each frame and passes a tap on through pack.Tap,
// so a tile turns over once the opener has marked it revealed.
void ShopScreens::DrawChestOpening(Application& app, WidgetDrawer& ui) {
    ChestOpener* opener = ChestOpener::Get();
    if (!opener || !opener->ChestCanvas.Shown) return;
    ImGuiIO& io = ImGui::GetIO();
    const auto& packs = opener->Containers();
    const float tileW = 170, tileH = 250;
    // Three packs ask for 3 * 182 + 40 = 586 pixels. One or two would ask for 404 at most, so 420
    // takes over and leaves room for the two 200-pixel buttons below. The window size then caps
    // the width at 98% of the display.
    const float width = std::max(420.0f, packs.size() * (tileW + 12) + 40);
    // Over the shop or the menu: solid, and nothing beneath takes a click while it is open.
    ModalBackdrop("##chestbackdrop");
    ImGui::SetNextWindowPos({io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({std::min(width, io.DisplaySize.x * 0.98f), 400}, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(1.0f);
    ImGui::Begin("##chestopening", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    StayInFront();
    if (io.Fonts->Fonts.Size > 1) ImGui::PushFont(io.Fonts->Fonts[1]);
    ImGui::TextColored(ACCENT, "%s", opener->Title.Value.c_str());
    if (io.Fonts->Fonts.Size > 1) ImGui::PopFont();
    ImGui::Separator();
    for (std::size_t i = 0; i < packs.size(); ++i) {
        CardContainer& pack = *packs[i];
        if (i > 0) ImGui::SameLine();
        // The tiles share the names "##pack" and "##turn"; the index keeps ImGui from treating
        // them as one widget.
        ImGui::PushID(static_cast<int>(i));
        ImGui::BeginChild("##pack", {tileW, tileH}, true, ImGuiWindowFlags_NoScrollbar);
        const std::string id = "chest.pack" + std::to_string(i);
        if (!pack.Appeared) {
            // A pack that has not appeared still has its framed tile, so its place in the row is
            // kept and the other tiles do not move when it comes.
            ImGui::Dummy({tileW - 16, tileH - 16});
        } else if (!pack.Revealed) {
            ImGui::SetCursorPosX((tileW - 120) * 0.5f);
            ui.Sprite("CardBack", {120, 160});
            ImGui::Text("x %d", pack.Amount);
            // Back to the tile's corner, so that the invisible button lies over the picture and
            // the count and a click anywhere on the tile turns it.
            ImGui::SetCursorPos({0, 0});
            if (ImGui::InvisibleButton("##turn", {tileW, tileH})) pack.Tap.Click();
            RecordWidget("##pack");
            TapTarget(app, id, "Reveal");
        } else {
            const CardDesc* d = pack.CardTile.Desc;
            ImGui::SetCursorPosX((tileW - 110) * 0.5f);
            ui.Image(pack.CardTile.Picture, {110, 110});
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + tileW - 16);
            ui.Text(pack.CardTile.Name);
            // A tile without a card description shows its own effect text instead, and reports no
            // card below, because the report needs the description's Id.
            if (d)
                ImGui::TextColored(ToImGui(pack.CardTile.Effect.Colour), "%s", CardEffectWords(*d).c_str());
            else
                ui.Text(pack.CardTile.Effect);
            ImGui::PopTextWrapPos();
            ImGui::Text("x %d", pack.Amount);
            if (d) app.Probe(id + ".card", d->Id + " x" + std::to_string(pack.Amount));
        }
        ImGui::EndChild();
        ImGui::PopID();
    }
    ImGui::Spacing();
    TapButton(app, ui, opener->OpenFasterButton, "chest.faster", {200, 40});
    ImGui::SameLine();
    TapButton(app, ui, opener->CloseButton, "chest.close", {200, 40});
    ImGui::End();
}

// The twin of DrawFreeChest: the two test mFreeChestInMenu the opposite way round, so at most one
// of them draws "chest.free" in a frame. The home menu sets the flag when the window is under 700
// pixels high.
void ShopScreens::DrawFreeChestInMenu(Application& app, WidgetDrawer& ui, float width) {
    PlayerData* pd = PlayerData::Get();
    ChestOpener* opener = ChestOpener::Get();
    if (!mFreeChestInMenu || !pd || !opener || !pd->FreeChestCanvas.Shown || opener->ChestCanvas.Shown) return;
    ImGui::Spacing();
    TapButton(app, ui, opener->FreeChestButton, "chest.free", {width, 0});
    ui.Text(opener->Notice);
}

void ShopScreens::DrawFreeChest(Application& app, WidgetDrawer& ui) {
    PlayerData* pd = PlayerData::Get();
    ChestOpener* opener = ChestOpener::Get();
    if (mFreeChestInMenu || !pd || !opener || !pd->FreeChestCanvas.Shown || opener->ChestCanvas.Shown) return;
    ImGuiIO& io = ImGui::GetIO();
    // Above the banner when one shows at the bottom.
    float bottom = io.DisplaySize.y - 16;
    if (const HouseAds* ads = HouseAds::Get();
        ads && ads->BannerVisible() && ads->BannerAt() == HouseAds::BannerPosition::Bottom)
        bottom -= static_cast<float>(ads->BannerHeight()) + 4;
    // The pivot makes this point the middle of the panel's lower edge, so the panel grows upwards.
    // In a window 720 high that edge is at 704; a bottom banner 50 high moves it up by 54, to 650.
    ImGui::SetNextWindowPos({io.DisplaySize.x * 0.5f, bottom}, ImGuiCond_Always, {0.5f, 1});
    ImGui::Begin("##freechest", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove);
    ui.Sprite("Chest_Rare", {56, 56});
    ImGui::SameLine();
    ImGui::BeginGroup();
    ui.Text(opener->FreeChestText);
    TapButton(app, ui, opener->FreeChestButton, "chest.free", {260, 0});
    ui.Text(opener->Notice);
    ImGui::EndGroup();
    ImGui::End();
}

}  // namespace kravo::app
