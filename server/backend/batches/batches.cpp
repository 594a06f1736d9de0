/*
 * Runs the account setup and item purchase that the game calls by name, and gathers them with the
 * card shop's batches in one table. A handler reads its parameters first, then asks the economy
 * rules, and only then writes through the transaction. Refusals are returned while nothing has
 * been written; once a write has happened, a failure throws BatchError instead. Owned skins are
 * kept as one ';'-terminated text under the key "Skins", which both handlers write.
 */
#include "server/backend/batches/batches.h"

#include "server/backend/batches/card_shop.h"

namespace kravo::backend {

namespace {

constexpr std::size_t MAX_NAME = 64;
constexpr std::size_t MAX_SKINS = 16 * 1024;

// The limit is in bytes, not characters, so non-ASCII names reach it sooner.
std::string StringParam(const nlohmann::json& p, const char* name, std::size_t maxLen) {
    auto it = p.find(name);
    if (it == p.end() || !it->is_string()) throw BatchError(std::string("parameter '") + name + "' must be a text");
    auto s = it->get<std::string>();
    if (s.size() > maxLen) throw BatchError(std::string("parameter '") + name + "' is too long");
    return s;
}

// A JSON 5.0 is refused, since it is stored as a floating-point number. Negative amounts are
// refused as well, which lets BuyItem negate the price without ever crediting gems.
std::int64_t AmountParam(const nlohmann::json& p, const char* name) {
    auto it = p.find(name);
    if (it == p.end() || !it->is_number_integer())
        throw BatchError(std::string("parameter '") + name + "' must be a whole number");
    auto v = Economy::ReadAmount(*it);
    if (!v || *v < 0) throw BatchError(std::string("parameter '") + name + "' is out of range");
    return *v;
}

std::int64_t BalanceOf(StorageTx& tx, const std::string& gamer, const std::string& key) {
    auto b = tx.Balances(gamer);
    auto it = b.find(key);
    return it == b.end() ? 0 : it->second;
}

// Sets up a new account with the values the device had before it had an account. It runs once per
// account: a second call answers done=false, so the call cannot be used to reset a balance.
nlohmann::json NewLogin(BatchCall& c) {
    auto name = StringParam(c.Params, "displayName", MAX_NAME);
    auto skins = StringParam(c.Params, "skins", MAX_SKINS);
    auto gems = AmountParam(c.Params, "gems");
    auto gamer = c.Tx.FindGamer(c.GamerId);
    if (!gamer) throw BatchError("no such gamer");
    if (gamer->NewLoginDone) return {{"done", false}, {"reason", "AlreadySetUp"}};
    if (auto refused = c.Rules.CheckOpening(c.Tx, gems, skins))
        return {{"done", false}, {"reason", *refused}, {"cap", c.Rules.Rules().OpeningValueCap}};

    // A profile that does not parse to an object is replaced by an empty one; otherwise its other
    // fields survive the new display name.
    auto profile = nlohmann::json::parse(gamer->Profile, nullptr, false);
    if (!profile.is_object()) profile = nlohmann::json::object();
    profile["displayName"] = name;
    c.Tx.SetProfile(c.GamerId, profile.dump());
    c.Tx.SetFs(c.GamerId, "Skins", skins);
    // The ledger takes differences, not totals: with 20 gems held and 50 asked for, 30 are added;
    // with 50 held and 20 asked for, the delta is -30.
    std::int64_t delta = gems - BalanceOf(c.Tx, c.GamerId, "Gems");
    // The profile and skins are already written here, so this has to throw: a plain refusal
    // promises an unchanged account.
    if (!c.Tx.AddBalance(c.GamerId, "Gems", delta, "New login", c.IdempotencyKey))
        throw BatchError("gem balance out of range");
    c.Tx.SetNewLoginDone(c.GamerId);
    return {{"done", true}, {"displayName", name}, {"skins", skins}, {"gems", gems}};
}

nlohmann::json BuyItem(BatchCall& c) {
    auto item = StringParam(c.Params, "itemId", MAX_NAME);
    auto price = AmountParam(c.Params, "price");
    // A ';' inside an id would split it into two entries of the skin list.
    if (item.empty() || item.find(';') != std::string::npos)
        throw BatchError("parameter 'itemId' must be a non-empty id without ';'");
    auto skins = c.Tx.GetFs(c.GamerId, "Skins").value_or("");
    auto gems = BalanceOf(c.Tx, c.GamerId, "Gems");
    if (auto refused = c.Rules.CheckPurchase(c.Tx, item, price))
        return {{"done", false}, {"reason", *refused}, {"skins", skins}, {"gems", gems}};
    // Ownership is tested before the charge, so a repeated request for the same item costs
    // nothing.
    if (SkinListHas(skins, item))
        return {{"done", false}, {"reason", "AlreadyOwned"}, {"skins", skins}, {"gems", gems}};
    // A free item skips the ledger and leaves the gem balance as read above.
    if (price > 0) {
        auto after = c.Tx.AddBalance(c.GamerId, "Gems", -price, "Buy item " + item, c.IdempotencyKey);
        if (!after) return {{"done", false}, {"reason", "NotEnoughGems"}, {"skins", skins}, {"gems", gems}};
        gems = *after;
    }
    skins += item + ";";
    // The gems may be spent by now, so a list that grew too long throws rather than refuses.
    if (skins.size() > MAX_SKINS) throw BatchError("too many items");
    c.Tx.SetFs(c.GamerId, "Skins", skins);
    return {{"done", true}, {"skins", skins}, {"gems", gems}};
}

}  // namespace

// Compares whole entries, so "red" is not found in "redcape;". In "red;blue;" the search for
// "blue" first takes bytes 0 to 2, then restarts at 4, just past the separator. A last entry
// without ';' is still compared.
bool SkinListHas(const std::string& skins, const std::string& id) {
    std::size_t start = 0;
    while (start < skins.size()) {
        auto end = skins.find(';', start);
        if (end == std::string::npos) end = skins.size();
        if (skins.compare(start, end - start, id) == 0 && end - start == id.size()) return true;
        start = end + 1;
    }
    return false;
}

const std::map<std::string, Batch>& Batches() {
    static const std::map<std::string, Batch> sBatches = [] {
        std::map<std::string, Batch> all = {{"NewLogin", NewLogin}, {"BuyItem", BuyItem}};
        // insert keeps existing keys, so a card shop batch with one of the two names above would
        // be dropped silently.
        all.insert(CardShopBatches().begin(), CardShopBatches().end());
        return all;
    }();
    return sBatches;
}

}  // namespace kravo::backend
