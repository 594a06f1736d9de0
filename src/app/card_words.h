#pragma once
// A card's effect in words for its tile: the short effect ("+3", "+10% ATK") with what it applies
// to ("+3 archers at spawn", "+10% archer attack").
#include <string>

#include "shop/card_desc.h"

namespace kravo::app {

std::string CardEffectWords(const CardDesc& card);

}  // namespace kravo::app
