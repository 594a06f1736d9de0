#pragma once
// How hard the AI lords of an offline match play: one set of values the player picks on the offline
// menu (saved with the settings), applied on top of each lord's personality. The brain is the same
// at every level; only these values differ. Normal changes nothing.
#include <array>
#include <string>

#include "units/soldier_type.h"

namespace kravo {

struct AIDifficulty {
    // Key used on the command line and in the settings ("easy"), and the label shown ("Easy").
    std::string Name = "normal";
    std::string Label = "Normal";
    // Seconds between two runs of the brain's sensor: how quickly it sees a threat or a prey.
    float SensorPeriod = 0.5f;
    // Multiplies the army weight above which a brain attacks the human lord (only him): above 1
    // it waits for a bigger army before it picks on the player.
    float HumanAttackWeightFactor = 1;
    // The same for attacks on other AI lords: above 1 the AI lords leave each other alone longer
    // (and grow bigger armies) while they go for the player as HumanAttackWeightFactor says.
    float AIAttackWeightFactor = 1;
    // Added to each personality's AttaquePlayerBeforeIAPercent (clamped to -1..100): how often a
    // raid goes for the human's buildings before the AI lords'.
    int HumanRaidPercentBonus = 0;
    // Added to each personality's army share (percentage points of all spending).
    float ArmySharePoints = 0;
    // Soldiers bought at most per purchase decision.
    int SoldiersPerPurchase = 5;
    // Soldiers a brain buys its army up to (free soldiers taken over may add more); 0: no cap. At
    // the cap the gold goes into buildings.
    int MaxArmy = 0;
    // Once at most this many lords are alive, the heaviest AI lord presses the attack: it hunts
    // the others down wherever they are (the AI lords first, the human last), or the last lords
    // kept out of each other's way for the rest of the match. 0: never.
    int PressWhenLordsLeft = 0;
    // While so few lords are left, an AI lord flees only from a lord holding more than this share
    // of their joint weight (at least its personality's Aggressiveness): a prey that ran from every
    // heavier army, and rebuilt what the press took with a full purse, was never caught.
    float PressFleeShare = 0;
    // The press buys past MaxArmy against AI lords, up to this many
    // soldiers (0: no cap), or equal capped armies wore each other down for the rest of the match.
    int PressMaxArmy = 0;
    // Multiplies each personality's weight of a soldier type in its draws (1: unchanged, 0: never).
    std::array<float, SOLDIER_TYPE_COUNT> SoldierTypeFactors = [] {
        std::array<float, SOLDIER_TYPE_COUNT> a{};
        a.fill(1);
        return a;
    }();
    // Seconds from the match start before any brain attacks the human lord or raids his buildings.
    float HumanGraceSeconds = 0;
    // At most this many brains attack the human lord or raid his buildings at once (0: no limit).
    int MaxHumanHunters = 0;
};

}  // namespace kravo
