#pragma once
// The card catalogue and its prices (data/shop/cards.json). Which cards the player holds lives in the
// profile; the catalogue only carries the run-time Owned and Equipped flags.
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/math.h"
#include "platform/object.h"
#include "platform/random.h"
#include "shop/card_desc.h"

namespace kravo {

class ClientContext;

class CardsManager : public Object {
public:
    static constexpr const char* DATA_FILE = "shop/cards.json";

    // Loads DATA_FILE (throws data::DataError naming the file and field) and registers in the current
    // client context.
    CardsManager();
    // A given catalogue (tests); prices and chests are left empty.
    explicit CardsManager(std::vector<CardDesc> cards);
    ~CardsManager() override;

    static CardsManager* Get();

    // Every card counts as found in the inventory view.
    bool TestMode = false;
    std::vector<CardDesc> Cards;
    // By rarity.
    std::array<int, CARD_RARITY_COUNT> CardPrices{};
    // By rarity; 0 or less: a free chest earned by videos.
    std::array<int, CARD_RARITY_COUNT> ChestPrices{};
    // Price of extra slot k at index k-1.
    std::vector<int> SlotPrices;
    std::array<Color, CARD_RARITY_COUNT> Colors{};
    std::vector<ChestDesc> Chests;
    // The chest a new account is offered for free.
    CardRarity FreeChestRarity = CardRarity::Rare;

    // nullptr for an unknown id.
    CardDesc* GetCard(const std::string& id);
    const CardDesc* GetCard(const std::string& id) const;
    // Set the flag of a known card; an unknown or empty id is ignored.
    void SetCardOwned(const std::string& id, bool owned);
    void SetCardEquipped(const std::string& id, bool equipped);
    // A uniformly drawn card of the rarity that is not in excludedCards (by id); nullptr when every
    // card of the rarity is excluded.
    CardDesc* GetRandomCard(CardRarity rarity, const std::vector<CardDesc>& excludedCards);
    // A weighted draw among the chest kinds of the rarity; nullptr when there is none.
    const ChestDesc* GetChest(CardRarity rarity);

    // Draws for GetRandomCard and GetChest (seeded from the system; tests reseed it).
    Random& GetRng() { return mRandom; }

private:
    void Index(const std::string& source);
    void RegisterSelf();
    ClientContext* mContext = nullptr;
    std::unordered_map<std::string, std::size_t> mCards;
    Random mRandom;
};

}  // namespace kravo
