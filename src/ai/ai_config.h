#pragma once
// The tuning record of one AI personality. Records are shared: every AI lord that takes a record
// reads (and, for DefenseBuildingByBase, grows) the same object for the life of the application.
#include <array>
#include <cstdint>
#include <string>

#include "units/soldier_type.h"

namespace kravo {

struct AIConfig {
    // Short name of the personality ("rusher"), shown in the bot's statistics.
    std::string Name;
    // Free description of the personality; not read by the game.
    std::string BehaviourDescription;
    // Flee from a nearby lord whose weight / (its weight + own weight) exceeds this (+0.2 while
    // defending).
    float Aggressiveness = 0;
    // Food is short when MaxFood - Food falls below this (and MaxFood < 1000).
    float FoodAvailableMin = 0;
    // Starting half side of the square around the base in which new buildings are placed.
    float RadiusToBuild = 0;
    // Target share (%) of all spending that goes to soldiers; at 100 or more no new gold mines.
    float GoldSpentInArmyPercent = 0;
    // Castle share (%) of the defence points.
    std::int32_t RatioCastleMageTower = 0;
    // Defence points required per gold-mine point before a new mine; grows by 2 when no mine can be
    // built or upgraded.
    std::int32_t DefenseBuildingByBase = 0;
    // Own army weight above which an enemy lord may be attacked.
    float WeightMinToAttack = 0;
    // Own army weight above which buildings are raided while saving gold.
    float WeightMinToAttackBase = 0;
    // After a loss, an army weight at or below this triggers the danger alert.
    float WeightToFlee = 0;
    // Chance (%) to look for a building to repair before anything else.
    std::int32_t RepairFirstPercent = 0;
    // A draw r in 0..99 above this raids only AI-owned buildings, otherwise only human ones.
    std::int32_t AttaquePlayerBeforeIAPercent = 0;
    // Chance (%) to upgrade an existing building of the chosen type instead of building anew.
    std::int32_t RatioUpgradeBuildPercent = 0;

    // ---- beyond the original record (optional in the data) ----
    // Radius of the idle walk's coin search (free soldiers are looked for at twice it).
    float RangeToCollectCoins = 8;
    // Least gold the army share is measured against: with nothing spent yet one soldier already
    // filled any share, and a new brain bought a single soldier before saving for its first mine.
    float ArmyShareFloor = 0;
    // Distance within which a lord still without an army worth fighting with (weight at most
    // AIController::LOOKOUT_WEIGHT_FACTOR x WeightMinToAttack) notices stronger lords and flees from
    // them before the armies meet; 0 looks only at the lords near the army.
    float LookoutDistance = 0;
    // Relative chance of each soldier type (by SoldierType value) in the brain's draws; all zero
    // (the default) draws the buyable types uniformly. A personality buys the units of its way of
    // fighting: a uniform draw spent a rich brain's purse on a dragon or on ballistas, which never
    // engage soldiers, as often as on foot soldiers.
    std::array<float, SOLDIER_TYPE_COUNT> SoldierTypeWeights{};
    // Once a mine of the lord is taken, the next one waits for the defence of one mine
    // (DefenseBuildingByBase points), raised around the lost deposit: without it the lord rebuilt
    // the mine on the same deposit for the raid that took it, over and over.
    bool WallInLostMine = false;
};

}  // namespace kravo
