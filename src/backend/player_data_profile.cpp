/*
 * Lets the backend client read and correct the player's local state. When a manager does not
 * exist, reads give an empty or zero value and writes have no effect, so calls may come before the
 * player data is there. The two follow methods bring local values in line with what the server
 * reported.
 */
#include "backend/player_data_profile.h"

#include "platform/context.h"
#include "profile/player_data.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"
#include "shop/owned_skins.h"

namespace kravo {

std::string PlayerDataProfile::OwnedSkins() const {
    auto* p = PlayerData::Get();
    return p && p->MyCookieData.OwnedSkins ? *p->MyCookieData.OwnedSkins : std::string();
}

int PlayerDataProfile::Gems() const {
    auto* p = PlayerData::Get();
    return p ? p->Gems : 0;
}

void PlayerDataProfile::ClearData() {
    if (auto* p = PlayerData::Get()) p->ClearData();
}

void PlayerDataProfile::HideFreeChestCanvas() {
    if (auto* p = PlayerData::Get()) p->FreeChestCanvas.Hide();
}

void PlayerDataProfile::ShowBlockCanvas() {
    if (auto* p = PlayerData::Get()) p->BlockCanvas.Show();
}

void PlayerDataProfile::HideBlockCanvas() {
    if (auto* p = PlayerData::Get()) p->BlockCanvas.Hide();
}

void PlayerDataProfile::HideChestCanvas() {
    if (HideChestScreen) HideChestScreen();
}

std::vector<std::string> PlayerDataProfile::CardIds() const {
    std::vector<std::string> ids;
    if (auto* c = CardsManager::Get())
        for (auto& card : c->Cards) ids.push_back(card.Id);
    return ids;
}

void PlayerDataProfile::FollowServerBalance(const std::string& key, int value) {
    auto* p = PlayerData::Get();
    if (!p) return;
    if (key == "Gems") {
        // AddGems takes the difference, not the total: with 50 held and 30 reported it gets -20.
        if (p->Gems != value) p->AddGems(value - p->Gems);
    } else if (key == "additionalSlots") {
        p->AdditionalSlots = value;
    } else if (auto it = p->Cards.find(key); it != p->Cards.end() || value > 0) {
        // A card not held yet needs a positive value to get an entry, while a held card can still
        // drop to 0.
        p->Cards[key] = value;
    }
}

void PlayerDataProfile::FollowServerSkins(const std::string& skins) {
    auto* p = PlayerData::Get();
    auto* items = ItemsManager::Get();
    if (!p || !items) return;
    std::string owned = p->MyCookieData.OwnedSkins.value_or("");
    bool added = false;
    // Skins are added, never removed, and only if the shop lists them: "a;" held and "a;b;"
    // reported give "a;b;".
    for (const ShopItemInfo& item : items->Items)
        if (SkinListHolds(skins, item.Id) && !SkinListHolds(owned, item.Id)) {
            owned += item.Id + ";";
            added = true;
        }
    if (!added) return;
    // Not a purchase of this device: the purchase counter stays.
    p->MyCookieData.OwnedSkins = owned;
    p->Save();
}

PlayerDataProfile& InstallPlayerDataProfile(ClientContext& ctx) {
    auto owned = std::make_unique<PlayerDataProfile>();
    // Taken before the move, which hands over the pointer but leaves the object in place.
    auto& p = *owned;
    ctx.Own<BackEndProfile>(std::move(owned));
    return p;
}

}  // namespace kravo
