#pragma once
// Server code that the game calls by name. A batch runs inside one database transaction; it
// answers a JSON object. Bad parameters throw BatchError (a 400 for the caller); a refusal is an
// answer with "done": false and leaves the account unchanged.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "server/backend/economy.h"
#include "server/backend/storage.h"

namespace kravo::backend {

class BatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BatchCall {
    StorageTx& Tx;
    const std::string& GamerId;
    const nlohmann::json& Params;
    const std::string& IdempotencyKey;
    // The server's rules for value: prices, caps and budgets.
    Economy& Rules;
};

using Batch = std::function<nlohmann::json(BatchCall&)>;

// The batches by name: "NewLogin", "BuyItem", and the card shop's "BuyCard", "BuySlot", "OpenChest".
const std::map<std::string, Batch>& Batches();

// Whether the ';'-terminated id list holds id.
bool SkinListHas(const std::string& skins, const std::string& id);

}  // namespace kravo::backend
