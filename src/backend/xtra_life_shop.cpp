// The card shop's calls: batches that the server prices and applies in one transaction. The
// client never sends a price here; it shows what the server answers.
#include <utility>

#include "backend/xtra_life_server.h"
#include "platform/log.h"

namespace kravo {

namespace {

BackEnd::ShopReceipt ReadReceipt(const Bundle& answer) {
    BackEnd::ShopReceipt r;
    r.Done = BundleBool(answer, "done");
    r.Reason = BundleString(answer, "reason");
    r.Gems = static_cast<int>(BundleInt(answer, "gems"));
    r.Price = static_cast<int>(BundleInt(answer, "price"));
    // A kind of 0 stays distinct from an answer that names no kind, which gives -1.
    r.Kind = answer.contains("kind") ? static_cast<int>(BundleInt(answer, "kind")) : -1;
    // Counts that aren't integers are skipped: {"a": 3, "b": "x"} leaves one entry, a = 3.
    if (answer.contains("cards") && answer["cards"].is_object())
        for (auto& [id, v] : answer["cards"].items())
            if (v.is_number_integer()) r.Balances[id] = v.get<int>();
    if (answer.contains("packs") && answer["packs"].is_array())
        for (auto& p : answer["packs"])
            if (p.is_object()) r.Packs.emplace_back(BundleString(p, "id"), static_cast<int>(BundleInt(p, "count")));
    return r;
}

}  // namespace

// The callback gets null when nobody is logged in or the call fails. A refusal by the server still
// delivers a receipt, with Done false and the Reason filled in.
void XtraLifeServer::ShopBatch(const char* name, const Bundle& params, ShopCallback done) {
    if (!RequireLoggedIn(name)) {
        if (done) done(nullptr);
        return;
    }
    // The answer can arrive after this object is destroyed. The lock then fails, and the handler
    // returns without touching members or calling done.
    std::weak_ptr<bool> alive = mAlive;
    std::string op = name;
    mCloud->Batch(*mGamer, name, params, [this, alive, op, done](const Bundle* answer, const CloudError* error) {
        if (!alive.lock()) return;
        if (error) {
            LogVeskException(*error);
            if (done) done(nullptr);
            return;
        }
        Info("[XtraLife:" + op + "] Batch success ›› Done: " + answer->dump());
        ShopReceipt receipt = ReadReceipt(*answer);
        if (!receipt.Done) log::Warn("[XtraLife:{}] Batch refused ›› {}", op, receipt.Reason);
        if (mGamerPrivateData) {
            // The answer carries totals, not changes: a cached count of 5 answered with 7 becomes
            // 7, not 12. Cards the answer doesn't name keep their cached count.
            auto& balance = BundleObjectMember(*mGamerPrivateData, "balance");
            balance["Gems"] = receipt.Gems;
            for (auto& [id, count] : receipt.Balances) balance[id] = count;
            if (mGamer) {
                auto& d = PrivateDomainOf(mGamer->Data);
                // This replaces the whole private domain, so its "domain" tag has to be written
                // again afterwards.
                d = *mGamerPrivateData;
                d["domain"] = "private";
            }
        }
        // The caches are updated first, so done can read the new balances. The receipt is a local:
        // callers must copy what they keep.
        if (done) done(&receipt);
    });
}

void XtraLifeServer::BuyCard(const std::string& cardId, ShopCallback done) {
    ShopBatch("BuyCard", {{"cardId", cardId}}, std::move(done));
}

void XtraLifeServer::BuySlot(int slot, ShopCallback done) {
    ShopBatch("BuySlot", {{"slot", slot}}, std::move(done));
}

void XtraLifeServer::OpenChest(const std::string& rarity, const std::string& payment, ShopCallback done) {
    ShopBatch("OpenChest", {{"rarity", rarity}, {"payment", payment}}, std::move(done));
}

}  // namespace kravo
