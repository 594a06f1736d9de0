#pragma once
// The game's sound effects, all synthesised at start from a few oscillators and noise: nothing is
// loaded from disk.
#include <array>
#include <string_view>
#include <vector>

namespace kravo::audio {

enum class Sound : int {
    Click,          // a UI button
    SwordHit,       // lord and foot soldier blows
    MaceHit,        // knight blows
    Thump,          // barbarian spin, giant blow
    ArrowShot,      // archers and castles
    BoltShot,       // ballistas
    EnergyBall,     // mages and mage towers
    Fire,           // dragon breath
    Death,          // a soldier falls
    LordDeath,      // a lord falls (not by the local player's hand)
    LordKilled,     // the local player killed a lord
    Defeat,         // the local lord died
    Coin,           // a coin picked up by the local army
    Purchase,       // a soldier bought
    BuildingPlaced,
    BuildingDestroyed,
    BuildingCaptured,  // the local player destroyed an enemy building
    LowHealth,      // heartbeat while the local lord is badly hurt
    Count
};
constexpr int SOUND_COUNT = static_cast<int>(Sound::Count);

inline constexpr std::array<std::string_view, SOUND_COUNT> SOUND_NAMES = {
    "click", "sword_hit", "mace_hit", "thump", "arrow_shot", "bolt_shot", "energy_ball", "fire", "death",
    "lord_death", "lord_killed", "defeat", "coin", "purchase", "building_placed", "building_destroyed",
    "building_captured", "low_health"};

constexpr std::string_view SoundName(Sound s) {
    const int i = static_cast<int>(s);
    return i >= 0 && i < SOUND_COUNT ? SOUND_NAMES[static_cast<std::size_t>(i)] : std::string_view("unknown");
}

// Mono samples in -1 .. 1 at sampleRate for every sound, indexed by Sound. Deterministic.
std::vector<std::vector<float>> SynthesizeBank(int sampleRate);

}  // namespace kravo::audio
