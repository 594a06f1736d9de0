/*
 * Loads the rules for value from JSON files and judges balance changes, purchases and account
 * openings by them. Gems spent in ApplyTransaction become purchase credit, and cards or slots
 * gained use that credit up. Credit and the day's gem grants are kept per gamer as a JSON setting,
 * written through the same transaction as the balances. Refusals are returned, not thrown, so
 * callers must look at the result.
 */
#include "server/backend/economy.h"

#include <chrono>
#include <limits>

#include "platform/data.h"

namespace kravo::backend {

using nlohmann::json;

namespace {

constexpr const char* GEMS = "Gems";
constexpr const char* SLOTS = "additionalSlots";
// The position here is the index into the catalogue's CardPrices, so the order must match that
// list.
constexpr const char* RARITIES[] = {"Common", "Rare", "Epic", "Legendary"};

json LoadFile(const std::filesystem::path& file) {
    // LoadJson reads relative to the data root; an absolute path stands for itself.
    return data::LoadJson(std::filesystem::absolute(file).string());
}

std::int64_t NonNegative(const data::Reader& r, const std::string& field) {
    auto v = r.Get<std::int64_t>(field);
    if (v < 0) r.Fail(field, "must not be negative");
    return v;
}

// The ';'-terminated ids of a skin list, in order.
std::vector<std::string> SkinIds(const std::string& skins) {
    // Empty ids are dropped and a last id without its ';' still counts: "a;;b" gives a and b.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < skins.size()) {
        auto end = skins.find(';', start);
        if (end == std::string::npos) end = skins.size();
        if (end > start) out.push_back(skins.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

EconomyRefusal Refuse(StorageTx& tx, const std::string& gamerId, int status, const std::string& code,
                      const std::string& message, const std::string& key) {
    return {status, {{"error", code}, {"message", message}, {"key", key}, {"balance", BalancesJson(tx, gamerId)}}};
}

}  // namespace

// Starting from an object makes an account without balances answer {} and not null.
json BalancesJson(StorageTx& tx, const std::string& gamerId) {
    json b = json::object();
    for (auto& [k, v] : tx.Balances(gamerId)) b[k] = v;
    return b;
}

// The economy file names the card catalogue, and optionally the skin catalogue, relative to
// dataRoot. Each file gets its own Reader, so a failure is reported against the file that holds
// the bad field.
EconomyRules EconomyRules::Load(const std::filesystem::path& economyFile, const std::filesystem::path& dataRoot) {
    const auto j = LoadFile(economyFile);
    const std::string name = economyFile.filename().string();
    data::Reader r(j, name);
    EconomyRules e;
    e.MaxBalance = NonNegative(r, "MaxBalance");
    if (e.MaxBalance > std::numeric_limits<std::int32_t>::max())
        r.Fail("MaxBalance", "must fit the game's 32-bit balance (at most 2147483647)");
    e.OpeningValueCap = NonNegative(r, "OpeningValueCap");
    e.GemGrantMax = NonNegative(r, "GemGrantMax");
    e.DailyGemGrantBudget = NonNegative(r, "DailyGemGrantBudget");
    for (auto& id : r.Get<std::vector<std::string>>("SocialUnlocks")) e.SocialUnlocks.insert(id);
    for (auto& key : r.Get<std::vector<std::string>>("ProtectedFsKeys")) e.ProtectedFsKeys.insert(key);

    const auto cardsFile = r.Get<std::string>("CardCatalog");
    const auto cardsJson = LoadFile(dataRoot / cardsFile);
    data::Reader cards(cardsJson, cardsFile);
    auto prices = cards.Get<std::vector<std::int64_t>>("CardPrices");
    // Must come before the card loop, which indexes prices by rarity without a further check.
    if (prices.size() != std::size(RARITIES)) cards.Fail("CardPrices", "expected one price per rarity (4)");
    for (auto& c : cards.Array("Cards")) {
        auto rarity = c.Get<std::string>("Rarity");
        std::size_t i = 0;
        while (i < std::size(RARITIES) && rarity != RARITIES[i]) ++i;
        if (i == std::size(RARITIES)) c.Fail("Rarity", "unknown rarity '" + rarity + "'");
        // The rarity's price is stored under the card's id: an "Epic" card gets prices[2]. If an
        // id is repeated, the last entry wins.
        e.CardPrices[c.Get<std::string>("Id")] = prices[i];
    }
    e.SlotPrices = cards.Get<std::vector<std::int64_t>>("SlotPrices");

    const auto skinsFile = r.Has("SkinCatalog") ? r.Get<std::string>("SkinCatalog") : std::string("shop/skins.json");
    const auto skinsJson = LoadFile(dataRoot / skinsFile);
    data::Reader skins(skinsJson, skinsFile);
    for (auto& skin : skins.Array("Items"))
        if (skin.Get<bool>("Unavailable", false)) e.Unavailable.insert(skin.Get<std::string>("Id"));
    return e;
}

Economy::Economy(EconomyRules rules) : mRules(std::move(rules)) {
    // Today divides what this returns, so replacing Now also moves the day of the gem budget.
    Now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
}

std::optional<std::int64_t> Economy::ReadAmount(const json& v) {
    // Unsigned values are handled first because is_number_integer is true for them too, and
    // reading one above the signed 64-bit range as signed would change its value.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    // Fractions, strings and null give no amount; nothing is rounded or converted.
    if (!v.is_number_integer()) return std::nullopt;
    auto s = v.get<std::int64_t>();
    if (s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return s;
}

// Card ids are balance keys themselves: the balance under an id is the number of copies owned.
bool Economy::IsCurrency(const std::string& key) const {
    return key == GEMS || key == SLOTS || mRules.CardPrices.count(key);
}

// Whole days since the epoch, so the day changes at 00:00 UTC: 86399 is day 0 and 86400 is day 1.
std::int64_t Economy::Today() const { return Now() / 86400; }

// A missing or unreadable setting gives fresh counters for today. Credit carries over from day to
// day, while the granted sum is taken only if it was stored today.
EconomyCounters Economy::Counters(StorageTx& tx, const std::string& gamerId) const {
    EconomyCounters c;
    c.Day = Today();
    auto stored = tx.GetSetting("economy:" + gamerId);
    if (!stored) return c;
    auto j = json::parse(*stored, nullptr, false);
    if (!j.is_object()) return c;
    c.PurchaseCredit = j.value("credit", std::int64_t(0));
    if (j.value("day", std::int64_t(0)) == c.Day) c.GrantedToday = j.value("granted", std::int64_t(0));
    return c;
}

void Economy::SaveCounters(StorageTx& tx, const std::string& gamerId, const EconomyCounters& c) const {
    tx.SetSetting("economy:" + gamerId,
                  json{{"day", c.Day}, {"granted", c.GrantedToday}, {"credit", c.PurchaseCredit}}.dump());
}

// Applies the changes one by one and stops at the first refusal. Changes before it have already
// been written through tx, so the caller must roll the transaction back to leave the account as it
// was. On success the result is empty.
std::optional<EconomyRefusal> Economy::ApplyTransaction(
    StorageTx& tx, const std::string& gamerId, const std::vector<std::pair<std::string, std::int64_t>>& changes,
    const std::string& description, const std::string& idempotencyKey) {
    auto counters = Counters(tx, gamerId);
    auto balances = tx.Balances(gamerId);
    auto balanceOf = [&](const std::string& k) {
        auto it = balances.find(k);
        return it == balances.end() ? std::int64_t(0) : it->second;
    };
    // Spends first: the gems a transaction takes may pay for the copies it gives.
    auto ordered = changes;
    // The partition is stable, so the other changes keep their order: {card +1, Gems -50} runs as
    // {Gems -50, card +1}. Gem grants are not moved forward.
    std::stable_partition(ordered.begin(), ordered.end(), [](auto& c) { return c.first == GEMS && c.second < 0; });
    for (auto& [key, amount] : ordered) {
        if (!IsCurrency(key))
            return Refuse(tx, gamerId, 400, "UnknownCurrency", "'" + key + "' is not a currency of the game", key);
        // Comes from the local map, which is updated after each change, so a key listed twice is
        // checked against the running balance.
        const std::int64_t before = balanceOf(key);
        if (before + amount < 0)
            return Refuse(tx, gamerId, 400, "InsufficientBalance", "the balance of '" + key + "' cannot go below zero",
                          key);
        if (before + amount > mRules.MaxBalance)
            return Refuse(tx, gamerId, 400, "BalanceLimit",
                          "the balance of '" + key + "' cannot go above " + std::to_string(mRules.MaxBalance), key);
        // Spent gems become credit that later transactions can use too: spending 100 and taking a
        // card priced 60 leaves 40. A negative amount of a card or slot enters none of these
        // branches, so it gives no credit back.
        if (key == GEMS && amount < 0) {
            counters.PurchaseCredit += -amount;
        } else if (key == GEMS && amount > 0) {
            if (amount > mRules.GemGrantMax)
                return Refuse(tx, gamerId, 400, "GrantTooLarge",
                              "no rule of the game gives " + std::to_string(amount) + " gems at once", key);
            // A grant is given whole or not at all: with 90 given today and a budget of 100, a
            // grant of 20 is refused.
            if (counters.GrantedToday + amount > mRules.DailyGemGrantBudget)
                return Refuse(tx, gamerId, 400, "DailyBudgetSpent",
                              "the gems a gamer may earn today are all given", key);
            counters.GrantedToday += amount;
        } else if (amount > 0) {
            // A card copy or a slot is bought: its price must have been spent already.
            std::int64_t price = 0;
            if (key == SLOTS) {
                // The number of slots owned is the index of the next price. With prices 100, 200,
                // 300 and one slot owned, two more cost 200 + 300 = 500.
                for (std::int64_t n = before; n < before + amount; ++n) {
                    if (n >= static_cast<std::int64_t>(mRules.SlotPrices.size()))
                        return Refuse(tx, gamerId, 400, "NoMoreSlots", "every extra slot is bought already", key);
                    price += mRules.SlotPrices[n];
                }
            } else {
                // at() finds the key because IsCurrency accepted it and it is neither gems nor
                // slots.
                price = mRules.CardPrices.at(key) * amount;
            }
            if (counters.PurchaseCredit < price)
                return Refuse(tx, gamerId, 400, "NotPaid",
                              "'" + key + "' costs " + std::to_string(price) + " gems that were not spent", key);
            counters.PurchaseCredit -= price;
        }
        if (!tx.AddBalance(gamerId, key, amount, description, idempotencyKey))
            return Refuse(tx, gamerId, 400, "InsufficientBalance", "the balance of '" + key + "' is out of range", key);
        balances[key] = before + amount;
    }
    // Reached only when every change was accepted; saving earlier would record credit for a list
    // that may still be refused.
    SaveCounters(tx, gamerId, counters);
    return std::nullopt;
}

// Empty when the catalogue is absent or malformed, the item is not listed, or its entry has no
// integer gem price. The first entry with the id decides, even if a later one has a price.
std::optional<std::int64_t> Economy::CatalogPrice(StorageTx& tx, const std::string& itemId) const {
    auto stored = tx.GetValue("Catalog");
    if (!stored) return std::nullopt;
    auto catalog = json::parse(*stored, nullptr, false);
    if (!catalog.is_array()) return std::nullopt;
    for (auto& entry : catalog) {
        if (!entry.is_object() || entry.value("ItemId", "") != itemId) continue;
        auto price = entry.find("Price");
        if (price == entry.end() || !price->is_object()) return std::nullopt;
        auto gems = price->find("Gems");
        if (gems == price->end() || !gems->is_number_integer()) return std::nullopt;
        return gems->get<std::int64_t>();
    }
    return std::nullopt;
}

// Returns an error code, so an empty result means the purchase may go on. Unavailable is tested
// first and wins over a correct price; a catalogue price wins over a social unlock, which must
// cost 0.
std::optional<std::string> Economy::CheckPurchase(StorageTx& tx, const std::string& itemId, std::int64_t price) const {
    if (mRules.Unavailable.count(itemId)) return "Unavailable";
    if (auto listed = CatalogPrice(tx, itemId)) {
        if (price != *listed) return "PriceMismatch";
        return std::nullopt;
    }
    if (mRules.SocialUnlocks.count(itemId)) {
        if (price != 0) return "PriceMismatch";
        return std::nullopt;
    }
    return "UnknownItem";
}

// Adds the catalogue prices of the skins to the gems; a social unlock without a price adds
// nothing. 100 gems, a skin at 50 and such an unlock make 150. An id listed twice counts twice,
// and a value equal to the cap passes.
std::optional<std::string> Economy::CheckOpening(StorageTx& tx, std::int64_t gems, const std::string& skins) const {
    std::int64_t value = gems;
    for (auto& id : SkinIds(skins)) {
        if (auto price = CatalogPrice(tx, id))
            value += *price;
        else if (!mRules.SocialUnlocks.count(id))
            return "UnknownItem";
    }
    if (value > mRules.OpeningValueCap) return "OpeningValueOverCap";
    return std::nullopt;
}

}  // namespace kravo::backend
