#pragma once
// What the army reads from the profile and the catalogues: nickname, equipped skins, default skins
// and the equipped cards of the local player. One place, so the lord does not reach into the meta
// game's classes all over.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kravo {

struct CardDesc;
class Player;

namespace profile_link {

std::string Nickname();
std::string RandomNickname();
// count distinct random nicknames for AI lords, none of them the local player's nickname.
std::vector<std::string> RandomNicknames(std::size_t count);
// Counts a started match in the profile.
void CountMatch();
// Catalogue index of the profile's equipped skin for a soldier type.
std::int16_t EquippedSkinIndex(int soldierType);
// Catalogue index of the default skin of a soldier type.
std::int16_t DefaultSkinIndex(int soldierType);
// The cards in the profile's slots that the profile holds at least one copy of, in slot order.
std::vector<CardDesc> EquippedCards();
// Applies the lord's equipped cards: extra soldiers, start gold, attack and hit-point boosts.
void ApplyCardEffects(Player& lord, std::array<float, 9>& attackBoost, std::array<float, 9>& hpBoost);
// Hides the profile's blocking overlay.
void HideBlockCanvas();

}  // namespace profile_link
}  // namespace kravo
