/*
 * Holds the card and chest catalogue and answers lookups and random draws from it. One constructor
 * reads and checks the data file, throwing on the first bad field; the other takes a finished list
 * of cards. Both build the id index and register the manager last. mCards maps an id to a position
 * in Cards, so Cards must not be reordered or shortened afterwards. The owned and equipped flags
 * are kept in the catalogue entries themselves.
 */
#include "shop/cards_manager.h"

#include <algorithm>
#include <random>

#include "platform/context.h"
#include "platform/data.h"
#include "shop/card_data.h"

namespace kravo {

namespace {

// Fail throws, so the optionals are dereferenced only when they hold a value. The first bad field
// ends the load.
CardDesc ReadCard(const data::Reader& r) {
    CardDesc c;
    c.Id = r.Get<std::string>("Id");
    if (c.Id.empty()) r.Fail("Id", "must not be empty");
    c.Name = r.Get<std::string>("Name");
    auto type = CardTypeFromName(r.Get<std::string>("Type"));
    if (!type) r.Fail("Type", "unknown card type");
    c.Type = *type;
    c.Rarity = ReadCardRarity(r, "Rarity");
    c.Value = r.Get<float>("Value");
    auto soldier = SoldierTypeFromName(r.Get<std::string>("Soldier"));
    if (!soldier) r.Fail("Soldier", "unknown soldier type");
    c.Soldier = *soldier;
    c.Sprite = r.Get<std::string>("Sprite");
    c.Description = r.Get<std::string>("Description");
    return c;
}

}  // namespace

// Seeded from the system's random source, so draws differ from run to run.
CardsManager::CardsManager() : mRandom(static_cast<std::int32_t>(std::random_device{}())) {
    auto json = data::LoadJson(DATA_FILE);
    data::Reader root(json, DATA_FILE);
    TestMode = root.Get<bool>("TestMode", false);
    for (auto& r : root.Array("Cards")) Cards.push_back(ReadCard(r));
    CardPrices = ReadByRarity<int>(root, "CardPrices");
    ChestPrices = ReadByRarity<int>(root, "ChestPrices");
    SlotPrices = root.Get<std::vector<int>>("SlotPrices");
    // The field is optional; without it the member keeps its default.
    if (root.Has("FreeChestRarity")) FreeChestRarity = ReadCardRarity(root, "FreeChestRarity");
    auto colors = root.Get<std::vector<std::vector<float>>>("Colors");
    if (colors.size() != CARD_RARITY_COUNT) root.Fail("Colors", "expected one colour per rarity (4)");
    for (int i = 0; i < CARD_RARITY_COUNT; ++i) {
        auto& c = colors[i];
        if (c.size() != 3 && c.size() != 4) root.Fail("Colors", "a colour is [r, g, b] or [r, g, b, a]");
        // Alpha may be left out and is then opaque: [1, 0.5, 0] becomes (1, 0.5, 0, 1).
        Colors[i] = Color{c[0], c[1], c[2], c.size() == 4 ? c[3] : 1.0f};
    }
    auto chests = root.Array("Chests");
    for (auto& r : chests) {
        ChestDesc chest;
        chest.ChestRarity = ReadCardRarity(r, "ChestRarity");
        chest.Weight = r.Get<int>("Weight");
        // GetChest adds the weights up, and a zero or negative one would break its running sum.
        if (chest.Weight <= 0) r.Fail("Weight", "must be above 0");
        for (auto& p : r.Array("Packs")) {
            CardPack pack;
            pack.Count = p.Get<int>("Count");
            if (pack.Count <= 0) p.Fail("Count", "must be above 0");
            pack.Rarity = ReadCardRarity(p, "Rarity");
            chest.Packs.push_back(pack);
        }
        Chests.push_back(std::move(chest));
    }
    // Has to precede the pack check: duplicate ids would raise the card counts there, although
    // GetRandomCard excludes by id and could not draw both.
    Index(DATA_FILE);
    // Each pack of a chest draws a card not drawn by an earlier pack of the same chest, so a chest
    // needs at least as many cards of a rarity as it has packs of it.
    for (std::size_t i = 0; i < Chests.size(); ++i) {
        std::array<int, CARD_RARITY_COUNT> packs{};
        // Packs of Common, Common and Rare give 2, 1, 0, 0, so the catalogue needs at least two
        // Common cards and one Rare.
        for (auto& p : Chests[i].Packs) ++packs[static_cast<int>(p.Rarity)];
        for (int r = 0; r < CARD_RARITY_COUNT; ++r) {
            auto cards = std::count_if(Cards.begin(), Cards.end(),
                                       [&](const CardDesc& c) { return static_cast<int>(c.Rarity) == r; });
            if (packs[r] > cards)
                throw data::DataError(std::string(DATA_FILE) + ": field 'Chests[" + std::to_string(i) +
                                      "].Packs': more " + std::string(CARD_RARITY_NAMES[r]) + " packs than " +
                                      std::string(CARD_RARITY_NAMES[r]) + " cards");
        }
    }
    // Only a fully checked catalogue is registered. If the constructor throws, the destructor does
    // not run, and an earlier registration would leave a dangling pointer in the context.
    RegisterSelf();
}

CardsManager::CardsManager(std::vector<CardDesc> cards)
    : Cards(std::move(cards)), mRandom(static_cast<std::int32_t>(std::random_device{}())) {
    Index("card catalogue");
    RegisterSelf();
}

void CardsManager::Index(const std::string& source) {
    // emplace keeps the first entry and reports the second, so the error names the position of the
    // later duplicate.
    for (std::size_t i = 0; i < Cards.size(); ++i)
        if (!mCards.emplace(Cards[i].Id, i).second)
            throw data::DataError(source + ": field 'Cards[" + std::to_string(i) + "].Id': duplicate id '" +
                                  Cards[i].Id + "'");
}

void CardsManager::RegisterSelf() {
    if (auto* c = ClientContext::Current()) {
        c->Register<CardsManager>(this);
        mContext = c;
    }
}

CardsManager::~CardsManager() {
    if (mContext) mContext->Unregister<CardsManager>(this);
}

CardsManager* CardsManager::Get() {
    return GetManager<CardsManager>();
}

// Null for an unknown id. The pointer leads into Cards and is valid only until that vector
// reallocates.
CardDesc* CardsManager::GetCard(const std::string& id) {
    auto it = mCards.find(id);
    return it == mCards.end() ? nullptr : &Cards[it->second];
}

const CardDesc* CardsManager::GetCard(const std::string& id) const {
    auto it = mCards.find(id);
    return it == mCards.end() ? nullptr : &Cards[it->second];
}

void CardsManager::SetCardOwned(const std::string& id, bool owned) {
    if (auto* c = GetCard(id)) c->Owned = owned;
}

void CardsManager::SetCardEquipped(const std::string& id, bool equipped) {
    if (auto* c = GetCard(id)) c->Equipped = equipped;
}

// Every remaining card of the rarity is equally likely. Excluded cards are copies, so they are
// matched by id, not by address. Null when all are excluded or the rarity has no cards.
CardDesc* CardsManager::GetRandomCard(CardRarity rarity, const std::vector<CardDesc>& excludedCards) {
    std::vector<CardDesc*> candidates;
    for (auto& c : Cards) {
        if (c.Rarity != rarity) continue;
        bool excluded = std::any_of(excludedCards.begin(), excludedCards.end(),
                                    [&](const CardDesc& e) { return e.Id == c.Id; });
        if (!excluded) candidates.push_back(&c);
    }
    if (candidates.empty()) return nullptr;
    return candidates[mRandom.RangeInt(0, static_cast<int>(candidates.size()))];
}

// Draws a chest kind in proportion to its weight. With weights 1 and 3 the total is 4: a random
// value of 0.2 gives 0.8, within the first sum of 1, so the first kind; 0.5 gives 2, which only
// the second sum of 4 reaches.
const ChestDesc* CardsManager::GetChest(CardRarity rarity) {
    std::vector<const ChestDesc*> kinds;
    double total = 0;
    for (auto& c : Chests)
        if (c.ChestRarity == rarity) {
            kinds.push_back(&c);
            total += c.Weight;
        }
    if (kinds.empty()) return nullptr;
    // A single kind needs no draw, so the random sequence does not advance.
    if (kinds.size() == 1) return kinds[0];
    double r = mRandom.Value01();
    double sum = 0;
    for (auto* k : kinds) {
        sum += k->Weight;
        if (total * r <= sum) return k;
    }
    // Ensures a result even if no running sum reached the target.
    return kinds.back();
}

}  // namespace kravo
