/*
 * Links the army code to the local player's profile, items and cards. Each lookup asks the
 * PlayerData, ItemsManager or CardsManager singletons at call time and falls back to a usable
 * default when one is null, so callers need no null checks. The card path has two steps:
 * EquippedCards turns profile slots into descriptions, and ApplyCardEffects later reads them from
 * the lord's own list, not from the profile, so that list must be filled first.
 */
#include "army/profile_link.h"

#include <algorithm>

#include "army/player.h"
#include "platform/data.h"
#include "profile/player_data.h"
#include "profile/random_names.h"
#include "shop/card_desc.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"

namespace kravo::profile_link {

std::string Nickname() {
    auto* pd = PlayerData::Get();
    return pd ? pd->Nickname.Value : std::string("Player");
}

std::string RandomNickname() {
    if (auto* pd = PlayerData::Get()) return pd->GetRandomNickname();
    // Headless clients (bots, tests) have no profile: the names still differ, taken in turn from
    // the same list without drawing from the shared generator, so matches replay identically.
    static const std::vector<std::string> names = [] {
        // The static is initialised once, so a failed load leaves the list empty for the rest of
        // the run and is not retried.
        try {
            return data::LoadLines("profile/random_names.txt");
        } catch (const data::DataError&) {
            return std::vector<std::string>{};
        }
    }();
    // The counter wraps over the list: with 3 names the fourth call returns the first again. It is
    // per thread, so each thread starts from the first name.
    static thread_local std::size_t next = 0;
    if (names.empty()) return "Sir Bot";
    return "Sir " + names[next++ % names.size()];
}

std::vector<std::string> RandomNicknames(std::size_t count) {
    if (auto* pd = PlayerData::Get()) return pd->DrawRandomNicknames(count, Nickname());
    // Headless clients: a generator of their own, so the shared one (and the map) is untouched and
    // matches replay identically.
    static const std::vector<std::string> names = [] {
        try {
            return data::LoadLines("profile/random_names.txt");
        } catch (const data::DataError&) {
            return std::vector<std::string>{};
        }
    }();
    // The generator keeps its state between calls, so a second call on the same thread continues
    // the sequence instead of repeating it.
    static thread_local Random rng(0x6e616d65);
    return DrawDistinctNames(names, PlayerData::RANDOM_NICKNAME_PREFIX, count, Nickname(), rng);
}

void CountMatch() {
    if (auto* pd = PlayerData::Get()) pd->UpdatePreviousMatches();
}

std::int16_t EquippedSkinIndex(int soldierType) {
    auto* pd = PlayerData::Get();
    auto* items = ItemsManager::Get();
    if (!pd || !items || !IsValidSoldierType(soldierType)) return DefaultSkinIndex(soldierType);
    // A negative index means the equipped skin is not among the items; the default skin stands in.
    int i = items->GetItemIndex(pd->EquippedSkin(static_cast<SoldierType>(soldierType)));
    return static_cast<std::int16_t>(i >= 0 ? i : DefaultSkinIndex(soldierType));
}

std::int16_t DefaultSkinIndex(int soldierType) {
    auto* items = ItemsManager::Get();
    if (!items || !IsValidSoldierType(soldierType)) return 0;
    return static_cast<std::int16_t>(
        std::max(0, items->GetDefaultSkinIndex(static_cast<SoldierType>(soldierType))));
}

std::vector<CardDesc> EquippedCards() {
    std::vector<CardDesc> out;
    auto* pd = PlayerData::Get();
    auto* cards = CardsManager::Get();
    if (!pd || !cards) return out;
    if (!pd->MyCookieData.Slots) return out;
    for (const auto& id : *pd->MyCookieData.Slots) {
        if (!id || id->empty()) continue;
        // A slot whose card has no copy left is drawn empty and gives nothing.
        auto held = pd->Cards.find(*id);
        if (held == pd->Cards.end() || held->second <= 0) continue;
        // Descriptions are copied and skipped slots leave no gap, so a position in the result is
        // not a slot number.
        if (const CardDesc* c = cards->GetCard(*id)) out.push_back(*c);
    }
    return out;
}

// Boosts multiply onto what the arrays already hold, so they must start at 1 for no boost: two
// cards of 20 on one type give 1.2 * 1.2 = 1.44. A second call would compound them and add the
// gold again.
void ApplyCardEffects(Player& lord, std::array<float, 9>& attackBoost, std::array<float, 9>& hpBoost) {
    for (const CardDesc& card : lord.EquippedCards) {
        const int type = ToInt(card.Soldier);
        // The type indexes both boost arrays below, so it is checked first.
        if (!IsValidSoldierType(type)) continue;
        switch (card.Type) {
            case CardType::AddSoldiers:
                lord.AddSoldiers(type, static_cast<int>(card.Value), false, EquippedSkinIndex(type));
                break;
            case CardType::StartGold:
                lord.Gold += static_cast<int>(card.Value);
                break;
            case CardType::AttackBoost:
                attackBoost[type] *= 1 + card.Value / 100;
                break;
            case CardType::HPBoost:
                hpBoost[type] *= 1 + card.Value / 100;
                break;
            case CardType::CoinBoost:
            case CardType::MineBoost:
            case CardType::Speed:
                break;
        }
    }
}

void HideBlockCanvas() {
    if (auto* pd = PlayerData::Get()) pd->BlockCanvas.Hide();
}

}  // namespace kravo::profile_link
