#pragma once
// Card catalogue records: cards, and the chest kinds that hand them out.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "units/soldier_type.h"

namespace kravo {

enum class CardType : int {
    AttackBoost = 0,
    HPBoost = 1,
    StartGold = 2,
    Speed = 3,
    CoinBoost = 4,
    MineBoost = 5,
    AddSoldiers = 6,
};
inline constexpr int CARD_TYPE_COUNT = 7;
inline constexpr std::array<std::string_view, CARD_TYPE_COUNT> CARD_TYPE_NAMES = {
    "AttackBoost", "HPBoost", "StartGold", "Speed", "CoinBoost", "MineBoost", "AddSoldiers"};

// Every per-rarity table is indexed by this value.
enum class CardRarity : int {
    Common = 0,
    Rare = 1,
    Epic = 2,
    Legendary = 3,
};
inline constexpr int CARD_RARITY_COUNT = 4;
inline constexpr std::array<std::string_view, CARD_RARITY_COUNT> CARD_RARITY_NAMES = {"Common", "Rare",
                                                                                      "Epic", "Legendary"};

constexpr std::string_view CardRarityName(CardRarity r) {
    int i = static_cast<int>(r);
    return i >= 0 && i < CARD_RARITY_COUNT ? CARD_RARITY_NAMES[i] : std::string_view("Unknown");
}
constexpr std::optional<CardRarity> CardRarityFromName(std::string_view name) {
    for (int i = 0; i < CARD_RARITY_COUNT; ++i)
        if (CARD_RARITY_NAMES[i] == name) return static_cast<CardRarity>(i);
    return std::nullopt;
}
constexpr std::optional<CardType> CardTypeFromName(std::string_view name) {
    for (int i = 0; i < CARD_TYPE_COUNT; ++i)
        if (CARD_TYPE_NAMES[i] == name) return static_cast<CardType>(i);
    return std::nullopt;
}

struct CardDesc {
    // Unique; also the card's balance key on the backend.
    std::string Id;
    std::string Name;
    CardType Type = CardType::AttackBoost;
    CardRarity Rarity = CardRarity::Common;
    // Effect size; its meaning depends on Type.
    float Value = 0;
    // Soldier type a boost or added soldiers apply to.
    SoldierType Soldier = SoldierType::Lord;
    std::string Sprite;
    // "{0}" is replaced by Value.
    std::string Description;
    // Run-time flags, not catalogue data.
    bool Owned = false;
    bool Equipped = false;
};

// One pack of a chest: Count copies of a random card of Rarity.
struct CardPack {
    int Count = 0;
    CardRarity Rarity = CardRarity::Common;
};

struct ChestDesc {
    CardRarity ChestRarity = CardRarity::Common;
    // Relative chance among the kinds of the same rarity.
    int Weight = 1;
    std::vector<CardPack> Packs;
};

}  // namespace kravo
