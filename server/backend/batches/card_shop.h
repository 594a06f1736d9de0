#pragma once
// The server's side of cards and chests: the prices and chest kinds it trusts (read from the card
// catalogue data/shop/cards.json, the same file the game shows), the chest draw, and the batches
// "BuyCard", "BuySlot" and "OpenChest". Every batch takes its price from these rules, never from
// the caller, and changes gems and cards in the one transaction of the batch, so a retried call
// (same idempotency key) is charged once and a refused one changes nothing.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/random.h"
#include "server/backend/batches/batches.h"
#include "shop/card_desc.h"

namespace kravo::backend {

struct CardShopRules {
    static constexpr const char* DATA_FILE = "shop/cards.json";

    struct Card {
        std::string Id;
        CardRarity Rarity = CardRarity::Common;
    };
    std::vector<Card> Cards;
    std::array<int, CARD_RARITY_COUNT> CardPrices{};
    // 0 or less: a chest earned by rewarded videos, not sold.
    std::array<int, CARD_RARITY_COUNT> ChestPrices{};
    // Price of extra slot k at index k-1; extra slots are bought in order.
    std::vector<int> SlotPrices;
    std::vector<ChestDesc> Chests;
    // The chest a new account opens once for free.
    CardRarity FreeChestRarity = CardRarity::Common;
    // Video chests one account may open in 24 hours: the server cannot see the videos, so it caps
    // what they can earn.
    int VideoChestsPerDay = 0;

    // Reads the catalogue's JSON (throws data::DataError naming file and field).
    static CardShopRules FromJson(const nlohmann::json& json, const std::string& file);
    // DATA_FILE under the data folder, read once per process.
    static const CardShopRules& Current();

    const Card* FindCard(const std::string& id) const;
};

struct ChestDraw {
    int Kind = -1;  // index into Chests
    // Card id and copies, one per pack in opening order; no card twice.
    std::vector<std::pair<std::string, int>> Packs;
};

// A weighted draw among the kinds of the rarity, then one uniformly drawn card per pack among the
// cards of the pack's rarity not drawn before in this chest. Kind -1 when the rarity has no kind.
ChestDraw DrawChest(const CardShopRules& rules, CardRarity rarity, Random& random);

// "BuyCard", "BuySlot", "OpenChest".
const std::map<std::string, Batch>& CardShopBatches();
// The generator of the server's chest draws (seeded from the system; tests fix it).
void SeedChestDraws(std::int32_t seed);

}  // namespace kravo::backend
