/*
 * Sells cards and card slots, opens chests, and loads the catalogue these depend on. FromJson
 * checks the catalogue once, and the handlers then read it through Current() without repeating
 * those checks. Gems, card copies and the slot count are all balances changed through AddBalance,
 * while limits on free and video chests are kept as marks in the gamer's profile. DrawChest only
 * picks the contents; OpenChest takes payment and credits the cards. Chest draws share one random
 * generator guarded by a mutex.
 */
#include "server/backend/batches/card_shop.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <random>

#include "platform/data.h"
#include "server/backend/economy.h"
#include "shop/card_data.h"

namespace kravo::backend {

namespace {

constexpr const char* SLOTS_KEY = "additionalSlots";
constexpr std::int64_t DAY_SECONDS = 24 * 60 * 60;

// Guards the generator that ServerRandom() returns. That function takes no lock itself, so callers
// hold this one for as long as they use the reference.
std::mutex sRandomMutex;
Random& ServerRandom() {
    // The mask clears the top bit, so the seed is never negative after the cast.
    static Random r(static_cast<std::int32_t>(std::random_device{}() & 0x7fffffff));
    return r;
}

// A missing balance reads as 0. BuyCard looks at the balances directly because it must tell a
// missing card from one with a count of zero.
std::int64_t BalanceOf(StorageTx& tx, const std::string& gamer, const std::string& key) {
    auto b = tx.Balances(gamer);
    auto it = b.find(key);
    return it == b.end() ? 0 : it->second;
}

std::string TextParam(const nlohmann::json& p, const char* name) {
    auto it = p.find(name);
    if (it == p.end() || !it->is_string() || it->get_ref<const std::string&>().size() > 64)
        throw BatchError(std::string("parameter '") + name + "' must be a text of at most 64 bytes");
    return it->get<std::string>();
}

// For use before anything is written. It carries the gem balance so that the caller learns the
// current figure even from a refusal.
nlohmann::json Refused(const std::string& reason, std::int64_t gems) {
    return {{"done", false}, {"reason", reason}, {"gems", gems}};
}

// Server-only markers live in the gamer's profile, which the game may change only in its three
// display fields.
nlohmann::json ChestMarks(StorageTx& tx, const std::string& gamer, nlohmann::json* profileOut) {
    auto g = tx.FindGamer(gamer);
    if (!g) throw BatchError("no such gamer");
    auto profile = nlohmann::json::parse(g->Profile, nullptr, false);
    if (!profile.is_object()) profile = nlohmann::json::object();
    *profileOut = profile;
    // The whole profile goes out beside the marks, so OpenChest can put changed marks back without
    // losing other fields. Marks of the wrong type count as none.
    auto marks = profile.value("chests", nlohmann::json::object());
    return marks.is_object() ? marks : nlohmann::json::object();
}

nlohmann::json BuyCard(BatchCall& c) {
    const auto& rules = CardShopRules::Current();
    auto id = TextParam(c.Params, "cardId");
    const auto* card = rules.FindCard(id);
    if (!card) throw BatchError("parameter 'cardId' names no card of the catalogue");
    // One read serves both the gem balance and the found test. An entry with count 0 still counts
    // as found; only a missing key is refused.
    auto balances = c.Tx.Balances(c.GamerId);
    auto gems = balances.count("Gems") ? balances["Gems"] : 0;
    // Only a card found before (in a chest) is sold, as the inventory shows it.
    if (!balances.count(id)) return Refused("NotFound", gems);
    // The economy's price of a copy (the same catalogue); the rarity's price otherwise.
    const auto& prices = c.Rules.Rules().CardPrices;
    auto known = prices.find(id);
    std::int64_t price = known != prices.end() ? known->second : rules.CardPrices[static_cast<int>(card->Rarity)];
    // The charge comes first, because its failure can still be a plain refusal. After it the gems
    // are spent, so a problem with the card's balance has to throw.
    auto after = c.Tx.AddBalance(c.GamerId, "Gems", -price, "Buy card " + id, c.IdempotencyKey);
    if (!after) return Refused("NotEnoughGems", gems);
    auto count = c.Tx.AddBalance(c.GamerId, id, 1, "Buy card " + id, c.IdempotencyKey);
    if (!count || *count > c.Rules.Rules().MaxBalance) throw BatchError("card balance out of range");
    return {{"done", true}, {"gems", *after}, {"price", price}, {"cards", {{id, *count}}}};
}

nlohmann::json BuySlot(BatchCall& c) {
    const auto& rules = CardShopRules::Current();
    auto it = c.Params.find("slot");
    if (it == c.Params.end() || !it->is_number_integer())
        throw BatchError("parameter 'slot' must be a whole number");
    auto slot = it->get<std::int64_t>();
    auto gems = BalanceOf(c.Tx, c.GamerId, "Gems");
    auto owned = BalanceOf(c.Tx, c.GamerId, SLOTS_KEY);
    // The economy's slot prices (the same catalogue); the card rules' otherwise.
    std::vector<std::int64_t> slotPrices = c.Rules.Rules().SlotPrices;
    // The fallback applies to the list as a whole: a single price set in the economy replaces all
    // slot prices of the card rules.
    if (slotPrices.empty()) slotPrices.assign(rules.SlotPrices.begin(), rules.SlotPrices.end());
    // The range is tested before the order. With three prices and three slots owned, asking for
    // slot 4 gives NoSuchSlot although it is the next number.
    if (slot < 1 || slot > static_cast<std::int64_t>(slotPrices.size())) return Refused("NoSuchSlot", gems);
    // Slots open in order; asking for another than the next one is a stale or repeated tap.
    if (slot != owned + 1) return Refused(slot <= owned ? "AlreadyOwned" : "WrongSlot", gems);
    // Slots count from 1 and the list from 0: a gamer with two slots buys slot 3 at slotPrices[2].
    std::int64_t price = slotPrices[static_cast<std::size_t>(slot - 1)];
    auto after = c.Tx.AddBalance(c.GamerId, "Gems", -price, "Buy card slot " + std::to_string(slot),
                                 c.IdempotencyKey);
    if (!after) return Refused("NotEnoughGems", gems);
    auto slots = c.Tx.AddBalance(c.GamerId, SLOTS_KEY, 1, "Buy card slot " + std::to_string(slot), c.IdempotencyKey);
    // The stored count is what the next purchase compares against, so exactly one is added.
    // Throwing is needed here since the gems are already taken.
    if (!slots || *slots > c.Rules.Rules().MaxBalance) throw BatchError("slot count out of range");
    return {{"done", true}, {"gems", *after}, {"price", price}, {"cards", {{SLOTS_KEY, *slots}}}};
}

nlohmann::json OpenChest(BatchCall& c) {
    const auto& rules = CardShopRules::Current();
    auto rarity = CardRarityFromName(TextParam(c.Params, "rarity"));
    if (!rarity) throw BatchError("parameter 'rarity' must be Common, Rare, Epic or Legendary");
    auto payment = TextParam(c.Params, "payment");
    auto gems = BalanceOf(c.Tx, c.GamerId, "Gems");
    // The price also decides how a chest can be had: above 0 it is sold for gems, otherwise it can
    // be opened with videos. The free chest depends on its rarity alone.
    const int price = rules.ChestPrices[static_cast<int>(*rarity)];
    const std::string what = "Chest " + std::string(CardRarityName(*rarity));

    nlohmann::json profile;
    auto marks = ChestMarks(c.Tx, c.GamerId, &profile);
    bool marksChanged = false;
    // Stays 0 for video and free chests, and is the "price" in the answer, whatever the catalogue
    // says.
    std::int64_t paid = 0;
    if (payment == "Gems") {
        if (price <= 0) return Refused("NotForSale", gems);
        paid = price;
    } else if (payment == "Videos") {
        if (price > 0) return Refused("NotForVideos", gems);
        std::int64_t now = std::time(nullptr);
        // The limit works on a sliding 24 hours, not on calendar days. With a limit of 3 and
        // chests opened 25, 10 and 1 hours ago, two stamps remain and one more chest is allowed.
        // Dropping the old stamps also keeps the stored list short.
        nlohmann::json recent = nlohmann::json::array();
        for (auto& t : marks.value("videoChests", nlohmann::json::array()))
            if (t.is_number_integer() && now - t.get<std::int64_t>() < DAY_SECONDS) recent.push_back(t);
        if (static_cast<int>(recent.size()) >= rules.VideoChestsPerDay) return Refused("VideoChestsSpent", gems);
        recent.push_back(now);
        // Changes only the copy in memory. The profile is saved near the end, so a refusal on the
        // way there does not use up the allowance.
        marks["videoChests"] = recent;
        marksChanged = true;
    } else if (payment == "FreeChest") {
        if (*rarity != rules.FreeChestRarity) return Refused("NotTheFreeChest", gems);
        if (marks.value("freeChest", false)) return Refused("FreeChestTaken", gems);
        marks["freeChest"] = true;
        marksChanged = true;
    } else {
        throw BatchError("parameter 'payment' must be Gems, Videos or FreeChest");
    }

    // The draw precedes the payment, so a missing chest kind is refused before gems move. If the
    // payment then fails, the draw is discarded, but the generator has already advanced.
    ChestDraw draw;
    {
        // The lock covers just the draw, so storage calls of one request do not hold up draws of
        // another.
        std::lock_guard lock(sRandomMutex);
        draw = DrawChest(rules, *rarity, ServerRandom());
    }
    if (draw.Kind < 0) return Refused("NoSuchChest", gems);
    if (paid > 0) {
        auto after = c.Tx.AddBalance(c.GamerId, "Gems", -paid, what, c.IdempotencyKey);
        if (!after) return Refused("NotEnoughGems", gems);
        gems = *after;
    }
    nlohmann::json packs = nlohmann::json::array();
    nlohmann::json cards = nlohmann::json::object();
    // "packs" reports the copies added by this chest, "cards" the resulting balances: two copies
    // on top of five give count 2 and balance 7. Earlier packs and the payment are already booked,
    // so a balance out of range throws.
    for (auto& [id, count] : draw.Packs) {
        auto after = c.Tx.AddBalance(c.GamerId, id, count, what, c.IdempotencyKey);
        if (!after || *after > c.Rules.Rules().MaxBalance) throw BatchError("card balance out of range");
        packs.push_back({{"id", id}, {"count", count}});
        cards[id] = *after;
    }
    // Gem purchases leave the marks alone and skip the profile write.
    if (marksChanged) {
        profile["chests"] = marks;
        c.Tx.SetProfile(c.GamerId, profile.dump());
    }
    return {{"done", true}, {"rarity", CardRarityName(*rarity)}, {"kind", draw.Kind}, {"price", paid},
            {"packs", packs}, {"gems", gems}, {"cards", cards}};
}

}  // namespace

// The reading order matters: cards come first because the pack check counts them by rarity, and
// chests must be complete before the final check that each rarity has one.
CardShopRules CardShopRules::FromJson(const nlohmann::json& json, const std::string& file) {
    data::Reader root(json, file);
    CardShopRules rules;
    for (auto& r : root.Array("Cards")) {
        Card card{r.Get<std::string>("Id"), ReadCardRarity(r, "Rarity")};
        if (card.Id.empty()) r.Fail("Id", "must not be empty");
        // Searches the cards read so far; the current one is added only afterwards, so it cannot
        // match itself.
        if (rules.FindCard(card.Id)) r.Fail("Id", "duplicate id '" + card.Id + "'");
        rules.Cards.push_back(std::move(card));
    }
    rules.CardPrices = ReadByRarity<int>(root, "CardPrices");
    rules.ChestPrices = ReadByRarity<int>(root, "ChestPrices");
    // BuyCard negates the price for the charge, so a negative price would hand out gems. Chest
    // prices have no such test, since 0 or less marks a chest that is not sold for gems.
    for (int p : rules.CardPrices)
        if (p <= 0) root.Fail("CardPrices", "a card price must be above 0");
    rules.SlotPrices = root.Get<std::vector<int>>("SlotPrices");
    for (int p : rules.SlotPrices)
        if (p <= 0) root.Fail("SlotPrices", "a slot price must be above 0");
    for (auto& r : root.Array("Chests")) {
        ChestDesc chest;
        chest.ChestRarity = ReadCardRarity(r, "ChestRarity");
        chest.Weight = r.Get<int>("Weight");
        if (chest.Weight <= 0) r.Fail("Weight", "must be above 0");
        // Counts packs, not copies: a pack of 20 Common copies needs just one Common card.
        std::array<int, CARD_RARITY_COUNT> perRarity{};
        for (auto& p : r.Array("Packs")) {
            CardPack pack{p.Get<int>("Count"), ReadCardRarity(p, "Rarity")};
            if (pack.Count <= 0) p.Fail("Count", "must be above 0");
            ++perRarity[static_cast<int>(pack.Rarity)];
            chest.Packs.push_back(pack);
        }
        for (int k = 0; k < CARD_RARITY_COUNT; ++k) {
            auto have = std::count_if(rules.Cards.begin(), rules.Cards.end(),
                                      [&](const Card& card) { return static_cast<int>(card.Rarity) == k; });
            // A chest never draws the same card twice, so three Rare packs need at least three
            // Rare cards in the catalogue.
            if (perRarity[k] > have) r.Fail("Packs", "more packs of one rarity than cards of it");
        }
        rules.Chests.push_back(std::move(chest));
    }
    rules.FreeChestRarity = ReadCardRarity(root, "FreeChestRarity");
    rules.VideoChestsPerDay = root.Get<int>("VideoChestsPerDay");
    if (rules.VideoChestsPerDay < 0) root.Fail("VideoChestsPerDay", "must not be negative");
    // OpenChest accepts any rarity by name, so each must have a chest kind for DrawChest to find.
    for (int k = 0; k < CARD_RARITY_COUNT; ++k) {
        bool offered = std::any_of(rules.Chests.begin(), rules.Chests.end(),
                                   [&](const ChestDesc& chest) { return static_cast<int>(chest.ChestRarity) == k; });
        if (!offered) root.Fail("Chests", "no chest kind of rarity " + std::string(CARD_RARITY_NAMES[k]));
    }
    return rules;
}

// Loaded on first use and kept until the process ends, so later edits of the data file have no
// effect. If loading throws, the next call tries again.
const CardShopRules& CardShopRules::Current() {
    static const CardShopRules rules = FromJson(data::LoadJson(DATA_FILE), DATA_FILE);
    return rules;
}

// The pointer leads into Cards and is invalid once that vector grows, as it does during loading.
// An unknown id gives nullptr.
const CardShopRules::Card* CardShopRules::FindCard(const std::string& id) const {
    for (auto& c : Cards)
        if (c.Id == id) return &c;
    return nullptr;
}

// Picks a chest kind of the rarity by weight, then one distinct card per pack. Kind is an index
// into rules.Chests, not into the filtered list. With no matching chest the result is returned
// untouched.
ChestDraw DrawChest(const CardShopRules& rules, CardRarity rarity, Random& random) {
    ChestDraw out;
    std::vector<int> kinds;
    double total = 0;
    for (std::size_t i = 0; i < rules.Chests.size(); ++i)
        if (rules.Chests[i].ChestRarity == rarity) {
            kinds.push_back(static_cast<int>(i));
            total += rules.Chests[i].Weight;
        }
    if (kinds.empty()) return out;
    // The last kind is the fallback in case rounding keeps the running sum below the drawn value.
    out.Kind = kinds.back();
    // A single kind uses up no random number, which matters for seeded draws: adding a second kind
    // shifts the results that follow.
    if (kinds.size() == 1) {
        out.Kind = kinds[0];
    } else {
        // With weights 70 and 30, a draw of 0.65 gives 65 and takes the first kind; 0.8 gives 80,
        // passes the 70 and stops at the sum of 100.
        double r = random.Value01(), sum = 0;
        for (int k : kinds) {
            sum += rules.Chests[k].Weight;
            if (total * r <= sum) {
                out.Kind = k;
                break;
            }
        }
    }
    // Shared by all packs of the chest, so that a later pack of the same rarity cannot repeat a
    // card.
    std::vector<std::string> drawn;
    for (const CardPack& pack : rules.Chests[out.Kind].Packs) {
        std::vector<const std::string*> candidates;
        for (auto& card : rules.Cards)
            if (card.Rarity == pack.Rarity && std::find(drawn.begin(), drawn.end(), card.Id) == drawn.end())
                candidates.push_back(&card.Id);
        // The loader refuses chests with more packs of a rarity than cards of it.
        if (candidates.empty()) continue;
        // Cards of one rarity are equally likely. The pack's whole count goes to the one card
        // chosen.
        const std::string& id = *candidates[random.RangeInt(0, static_cast<int>(candidates.size()))];
        drawn.push_back(id);
        out.Packs.emplace_back(id, pack.Count);
    }
    return out;
}

// Returns a reference to one static map, so the begin() and end() that Batches() takes from two
// calls belong to the same container.
const std::map<std::string, Batch>& CardShopBatches() {
    static const std::map<std::string, Batch> sBatches = {
        {"BuyCard", BuyCard}, {"BuySlot", BuySlot}, {"OpenChest", OpenChest}};
    return sBatches;
}

// Makes the following chest draws repeatable. The sequence is shared by all gamers, so concurrent
// requests still affect who gets which draw.
void SeedChestDraws(std::int32_t seed) {
    std::lock_guard lock(sRandomMutex);
    ServerRandom().Seed(seed);
}

}  // namespace kravo::backend
