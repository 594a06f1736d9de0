#pragma once
// The server's rules for everything of value: what a gamer may be given, what he must pay and what
// he may not write himself. Clients keep their wire shapes; these rules decide whether a request
// changes the account. Every check runs inside the request's database transaction, so a refusal
// leaves the account as it was.
//
//   Economy e(EconomyRules::Load(seedFolder));
//   if (auto refusal = e.ApplyTransaction(tx, gamer, changes, "Gems gain", key)) answer(*refusal);
//
// Values come from data/backend/Economy.json (limits, social unlocks, protected keys) and the card
// catalogue it names (card prices by rarity, slot prices). Catalogue prices of skins are the
// stored game value "Catalog", so an operator who changes a price changes what the server charges.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/backend/storage.h"

namespace kravo::backend {

struct EconomyRules {
    // The game's balances are 32-bit signed: no balance goes above this.
    std::int64_t MaxBalance = 2147483647;
    // A new account's opening value (gems plus the catalogue price of its paid skins).
    std::int64_t OpeningValueCap = 0;
    // The largest single gem grant, and the sum of grants a gamer may receive per UTC day.
    std::int64_t GemGrantMax = 0;
    std::int64_t DailyGemGrantBudget = 0;
    // Items a social action unlocks for free (BuyItem with price 0).
    std::set<std::string> SocialUnlocks;
    // Skins the skin catalogue marks unavailable: not for sale whatever the price list says.
    std::set<std::string> Unavailable;
    // fs keys only server code writes.
    std::set<std::string> ProtectedFsKeys;
    // Card id to the gem price of one copy; the price of the n-th extra slot (n from 0).
    std::map<std::string, std::int64_t> CardPrices;
    std::vector<std::int64_t> SlotPrices;

    // Reads economyFile and the card catalogue it names (relative to dataRoot). Throws
    // data::DataError naming the file and field.
    static EconomyRules Load(const std::filesystem::path& economyFile, const std::filesystem::path& dataRoot);
};

// A refused request: the HTTP status and the answer's body ({"error", "message", "balance", ...}).
struct EconomyRefusal {
    int Status = 400;
    nlohmann::json Body;
};

// Per-gamer counters the rules keep: gems granted today and gems spent that no card or slot has
// taken yet.
struct EconomyCounters {
    std::int64_t Day = 0;  // days since 1970-01-01 (UTC)
    std::int64_t GrantedToday = 0;
    std::int64_t PurchaseCredit = 0;
};

class Economy {
public:
    explicit Economy(EconomyRules rules);

    const EconomyRules& Rules() const { return mRules; }
    // Seconds since the epoch; tests move the day on.
    std::function<std::int64_t()> Now;

    // A whole amount inside 32-bit signed range (an unsigned 64-bit value is never read as negative).
    static std::optional<std::int64_t> ReadAmount(const nlohmann::json& v);

    bool IsWritableFsKey(const std::string& key) const { return !mRules.ProtectedFsKeys.count(key); }
    bool IsCurrency(const std::string& key) const;

    // Applies one transaction under the rules, writing a ledger row per change; nothing when done.
    // Gems: spends are checked against the balance and become purchase credit; grants must fit the
    // single-grant limit and the day's budget. Cards and "additionalSlots": a copy given must have
    // been paid by gems spent before (its catalogue price); using copies up is free. No balance
    // goes below zero or past MaxBalance.
    std::optional<EconomyRefusal> ApplyTransaction(StorageTx& tx, const std::string& gamerId,
                                                   const std::vector<std::pair<std::string, std::int64_t>>& changes,
                                                   const std::string& description, const std::string& idempotencyKey);

    // "BuyItem": the reason the purchase is refused ("UnknownItem", "PriceMismatch"), or nothing.
    std::optional<std::string> CheckPurchase(StorageTx& tx, const std::string& itemId, std::int64_t price) const;
    // "NewLogin": the reason the opening value is refused ("UnknownItem", "OpeningValueOverCap").
    std::optional<std::string> CheckOpening(StorageTx& tx, std::int64_t gems, const std::string& skins) const;
    // The skin's price in the stored catalogue, or nothing when the catalogue does not sell it.
    std::optional<std::int64_t> CatalogPrice(StorageTx& tx, const std::string& itemId) const;

    EconomyCounters Counters(StorageTx& tx, const std::string& gamerId) const;
    void SaveCounters(StorageTx& tx, const std::string& gamerId, const EconomyCounters& c) const;

private:
    std::int64_t Today() const;
    EconomyRules mRules;
};

// Every balance of the gamer as a JSON object (what refusals and answers carry).
nlohmann::json BalancesJson(StorageTx& tx, const std::string& gamerId);

}  // namespace kravo::backend
