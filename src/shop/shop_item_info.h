/*
 * Holds the data of one catalogue entry and converts its unlock condition to and from text. Both
 * conversions go through one name table indexed by the enum's number, so enumerators, names and
 * count have to change together.
 */
#pragma once
// One skin of the catalogue.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "units/soldier_type.h"

namespace kravo {

enum class UnlockCondition : int {
    Free = 0,
    Buy = 1,
    Like = 2,
    Share = 3,
    Follow = 4,
    Join = 5,
    Subscribe = 6,
    ShareOnFb = 7,
};

inline constexpr int UNLOCK_CONDITION_COUNT = 8;
inline constexpr std::array<std::string_view, UNLOCK_CONDITION_COUNT> UNLOCK_CONDITION_NAMES = {
    "Free", "Buy", "Like", "Share", "Follow", "Join", "Subscribe", "ShareOnFb"};

// A number outside the table, such as 8 or -1, gives "Unknown", which UnlockConditionFromName
// turns into nullopt rather than a condition.
constexpr std::string_view UnlockConditionName(UnlockCondition c) {
    int i = static_cast<int>(c);
    return i >= 0 && i < UNLOCK_CONDITION_COUNT ? UNLOCK_CONDITION_NAMES[i] : std::string_view("Unknown");
}
constexpr std::optional<UnlockCondition> UnlockConditionFromName(std::string_view name) {
    for (int i = 0; i < UNLOCK_CONDITION_COUNT; ++i)
        if (UNLOCK_CONDITION_NAMES[i] == name) return static_cast<UnlockCondition>(i);
    return std::nullopt;
}

struct ShopItemInfo {
    // Unique; also the name of the soldier's body sprite.
    std::string Id;
    std::string DisplayName;
    std::string UISprite;
    // The type is written with its namespace because the member of the same name hides the enum
    // inside this struct.
    kravo::UnlockCondition UnlockCondition = kravo::UnlockCondition::Free;
    std::string SubscribeURL;
    // Hidden from the shop.
    bool Unavailable = false;
    // Index into ItemsManager::Categories.
    int Category = 0;
    std::string ColoredSpriteName;
    std::string WeaponSpriteName;
    SoldierType Type = SoldierType::Lord;
};

}  // namespace kravo
