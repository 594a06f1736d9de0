/*
 * Builds the phrase a card shows for its effect: CardEffectText supplies the formatted number, and
 * the card's type picks the words that follow. Soldier names pass through Unit, which lower-cases
 * them and adds the plural.
 */
#include "app/card_words.h"

#include <cctype>

#include "shop/cards_slots.h"

namespace kravo::app {

namespace {
// "Archer" -> "archer"; "MageTower" stays a soldier name here, so no spaces are needed.
std::string Lower(std::string_view name) {
    std::string s(name);
    // The unsigned char cast keeps tolower defined for negative char values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Unit(SoldierType t, bool plural) {
    if (t == SoldierType::Soldier) return plural ? "foot soldiers" : "foot soldier";
    std::string s = Lower(SoldierTypeName(t));
    return plural ? s + "s" : s;
}
}  // namespace

std::string CardEffectWords(const CardDesc& card) {
    const std::string shown = CardEffectText(card);
    const int whole = static_cast<int>(card.Value);
    switch (card.Type) {
        // Cuts after the first percent sign: "+10% ATK" gives "+10%", then " archer attack".
        case CardType::AttackBoost: return shown.substr(0, shown.find('%') + 1) + " " + Unit(card.Soldier, false) + " attack";
        case CardType::HPBoost: return shown.substr(0, shown.find('%') + 1) + " " + Unit(card.Soldier, false) + " hit points";
        case CardType::StartGold: return shown + " gold at the start of a life";
        case CardType::Speed: return shown + " speed (not in play yet)";
        case CardType::CoinBoost: return shown + " gold from every coin";
        case CardType::MineBoost: return shown + " gold per payout of each building";
        // Only exactly 1 takes the singular; the fraction of Value was dropped above.
        case CardType::AddSoldiers: return shown + " " + Unit(card.Soldier, whole != 1) + " at the start of a life";
    }
    return shown;
}

}  // namespace kravo::app
