#pragma once
// Kinds of units and buildings, header-only so that the meta game (skins, cards, analytics) can use
// them without linking the match. The values index templates, per-type counters and boost tables,
// and the soldier order is the order of the formation slots.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kravo {

enum class SoldierType : std::int32_t {
    Lord = 0,
    Ballista = 1,
    Giant = 2,
    Dragon = 3,
    Archer = 4,
    Mage = 5,
    Barbarian = 6,
    Knight = 7,
    Soldier = 8,
};

inline constexpr int SOLDIER_TYPE_COUNT = 9;

// Soldier::State; declared here so that headers of the meta game can name it too.
enum class SoldierState : std::int32_t {
    Moving = 0,     // walks to its formation slot
    Attacking = 1,  // has a target soldier or building
};

enum class BuildingType : std::int32_t {
    Village = 0,
    Castle = 1,
    MageTower = 2,
    GoldMine = 3,
};

inline constexpr int BUILDING_TYPE_COUNT = 4;
// Levels of every building, 0 to 3: the AI's rules count four (PricesUpgrade has one entry per
// level: three upgrades, then the repair price at the top).
constexpr int BUILDING_LEVELS = 4;

inline constexpr std::array<std::string_view, SOLDIER_TYPE_COUNT> SOLDIER_TYPE_NAMES = {
    "Lord", "Ballista", "Giant", "Dragon", "Archer", "Mage", "Barbarian", "Knight", "Soldier"};

inline constexpr std::array<std::string_view, BUILDING_TYPE_COUNT> BUILDING_TYPE_NAMES = {
    "Village", "Castle", "MageTower", "GoldMine"};

constexpr int ToInt(SoldierType t) {
    return static_cast<int>(t);
}
constexpr int ToInt(BuildingType t) {
    return static_cast<int>(t);
}

constexpr bool IsValidSoldierType(int v) {
    return v >= 0 && v < SOLDIER_TYPE_COUNT;
}
constexpr bool IsValidBuildingType(int v) {
    return v >= 0 && v < BUILDING_TYPE_COUNT;
}

// Name used for object names ("Archer12") and data files.
constexpr std::string_view SoldierTypeName(SoldierType t) {
    return IsValidSoldierType(ToInt(t)) ? SOLDIER_TYPE_NAMES[ToInt(t)] : std::string_view("Unknown");
}
constexpr std::string_view BuildingTypeName(BuildingType t) {
    return IsValidBuildingType(ToInt(t)) ? BUILDING_TYPE_NAMES[ToInt(t)] : std::string_view("Unknown");
}

constexpr std::optional<SoldierType> SoldierTypeFromName(std::string_view name) {
    for (int i = 0; i < SOLDIER_TYPE_COUNT; ++i)
        if (SOLDIER_TYPE_NAMES[i] == name) return static_cast<SoldierType>(i);
    return std::nullopt;
}
constexpr std::optional<BuildingType> BuildingTypeFromName(std::string_view name) {
    for (int i = 0; i < BUILDING_TYPE_COUNT; ++i)
        if (BUILDING_TYPE_NAMES[i] == name) return static_cast<BuildingType>(i);
    return std::nullopt;
}

}  // namespace kravo
