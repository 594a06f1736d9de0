#pragma once
// Reading the card catalogue's per-rarity fields: the game's catalogue and the server's card shop
// read the same file.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/data.h"
#include "shop/card_desc.h"

namespace kravo {

inline CardRarity ReadCardRarity(const data::Reader& r, const std::string& field) {
    auto rarity = CardRarityFromName(r.Get<std::string>(field));
    if (!rarity) r.Fail(field, "unknown rarity (Common, Rare, Epic or Legendary)");
    return *rarity;
}

// A list with one value per rarity, in rarity order.
template <class T>
std::array<T, CARD_RARITY_COUNT> ReadByRarity(const data::Reader& r, const std::string& field) {
    auto v = r.Get<std::vector<T>>(field);
    if (v.size() != CARD_RARITY_COUNT) r.Fail(field, "expected one value per rarity (4)");
    std::array<T, CARD_RARITY_COUNT> out{};
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}

}  // namespace kravo
