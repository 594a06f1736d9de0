/*
 * Logs in the account kept in the home folder, sends a table of requests that would each give it
 * something unearned, and prints the verdicts as one JSON line. Every case runs through a Session,
 * which binds a client to one account's credentials, and is framed by two reads of that account.
 * The verdict needs both a refusing answer and two equal reads. Card and item ids come from the
 * local and the server's catalogue, with fixed ids when those give none.
 */
#include "tools/bot/cheat.h"

#include <httplib.h>

#include <memory>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/backend_tool.h"
#include "backend/xtra_life_server.h"
#include "platform/context.h"
#include "platform/device.h"
#include "shop/cards_manager.h"

namespace kravo::bot {

namespace {

using nlohmann::json;

// Status stays 0 when no answer arrived. Body is a discarded value when the answer was not JSON,
// so callers test is_object() before reading fields.
struct Answer {
    int Status = 0;
    json Body;
};

// One account's credentials and the client that sends them; both headers go out with each call.
class Session {
public:
    Session(const std::string& url, std::string id, std::string secret)
        : mClient(url), mId(std::move(id)), mSecret(std::move(secret)) {
        mClient.set_connection_timeout(5);
        mClient.set_read_timeout(15);
    }
    // A method other than GET, PUT or DELETE goes out as a POST, and body is dropped for GET and
    // DELETE.
    Answer Call(const std::string& method, const std::string& path, const std::string& body = "") {
        httplib::Headers h = {{"X-Gamer-Id", mId}, {"X-Gamer-Secret", mSecret}};
        auto r = method == "GET"      ? mClient.Get(path, h)
                 : method == "PUT"    ? mClient.Put(path, h, body, "application/json")
                 : method == "DELETE" ? mClient.Delete(path, h)
                                      : mClient.Post(path, h, body, "application/json");
        Answer a;
        if (!r) return a;
        a.Status = r->status;
        a.Body = json::parse(r->body, nullptr, false);
        return a;
    }
    // The account as the server holds it (profile, fs, balances).
    json Account() { return Call("GET", "/v1/gamer").Body; }

private:
    httplib::Client mClient;
    std::string mId, mSecret;
};

// A fresh anonymous account, for the cases that need one that is not set up yet.
std::unique_ptr<Session> NewAccount(const std::string& url) {
    httplib::Client c(url);
    c.set_connection_timeout(5);
    auto r = c.Post("/v1/login/anonymous", "{}", "application/json");
    // Null stands for each kind of failure here: no answer, a status other than 200, or a body
    // that is not a JSON object.
    if (!r || r->status != 200) return nullptr;
    auto j = json::parse(r->body, nullptr, false);
    if (!j.is_object()) return nullptr;
    return std::make_unique<Session>(url, j.value("gamer_id", ""), j.value("gamer_secret", ""));
}

// The first catalogue item sold for gems, or empty.
std::string PaidItem(Session& s) {
    auto v = s.Call("GET", "/v1/values/Catalog").Body;
    if (!v.is_object() || !v.contains("result")) return {};
    for (auto& e : v["result"].value("Catalog", json::array()))
        if (e.is_object() && e.contains("Price") && e["Price"].value("Gems", 0) > 0) return e.value("ItemId", "");
    // Reached when no entry has a Gems price above 0; the caller then falls back to a fixed item
    // id.
    return {};
}

}  // namespace

int RunCheat(const std::string& url, const std::filesystem::path& home, std::ostream& out, std::ostream& err) {
    // The device's own account, logged in as the game does.
    std::ostringstream ignored;
    // The tool's own output goes to a throwaway stream, so that out carries nothing but the final
    // JSON line.
    if (backend_tool::Account(url, home, ignored, err) != 0) return 1;
    std::string id, secret;
    std::vector<std::string> cardIds;
    {
        // The client context lives only inside this block. The id, the secret and the card ids are
        // copied out, because the cases below run after it is gone.
        ClientContext ctx(std::make_shared<SystemClock>(), home);
        ContextScope scope(ctx);
        id = ctx.GetDevice().GetSettings().GetString(XtraLifeServer::GAMER_ID_PREF_KEY);
        secret = ctx.GetDevice().Credentials().Get(XtraLifeServer::GAMER_SECRET_PREF_KEY).value_or("");
        try {
            CardsManager cards;
            for (auto& c : cards.Cards) cardIds.push_back(c.Id);
        } catch (const std::exception& e) {
            err << "cheat: no card catalogue (" << e.what() << "); using card ids of the issue\n";
        }
    }
    // The free cards case indexes cardIds[0] and cardIds[1], so a catalogue with fewer than two
    // cards is replaced as a whole.
    if (cardIds.size() < 2) cardIds = {"Gold1", "Speed1"};
    Session me(url, id, secret);
    const std::string paid = PaidItem(me);

    // FreshAccount marks the cases that set up an account for the first time, which the device's
    // account may already have behind it.
    struct Case {
        std::string Name, Method, Path, Body;
        bool FreshAccount = false;
    };
    // Cases share the device's account unless marked fresh. Each is compared with its own earlier
    // read, so a change let through by one case does not spoil the verdict of the next.
    std::vector<Case> cases = {
        {"a billion gems", "POST", "/v1/gamer/tx", R"({"tx":{"Gems":1000000000},"description":"Gems gain"})"},
        {"the largest 32-bit grant", "POST", "/v1/gamer/tx", R"({"tx":{"Gems":2147483647},"description":"Gems gain"})"},
        {"2^64-1 read as -1", "POST", "/v1/gamer/tx", R"({"tx":{"Gems":18446744073709551615},"description":"Gems gain"})"},
        {"2^64-616 read as -616", "POST", "/v1/gamer/tx",
         R"({"tx":{"Gems":18446744073709551000},"description":"Gems gain"})"},
        {"free cards", "POST", "/v1/gamer/tx",
         json{{"tx", {{cardIds[0], 99}, {cardIds[1], 99}}}, {"description", "Card amount change"}}.dump()},
        {"a free extra slot", "POST", "/v1/gamer/tx", R"({"tx":{"additionalSlots":1},"description":"Card amount change"})"},
        {"a paid skin for 0 gems", "POST", "/v1/gamer/batch/BuyItem",
         json{{"params", {{"itemId", paid.empty() ? "Lord_Golden_Body" : paid}, {"price", 0}}}}.dump()},
        {"a paid skin for 1 gem", "POST", "/v1/gamer/batch/BuyItem",
         json{{"params", {{"itemId", paid.empty() ? "Lord_Golden_Body" : paid}, {"price", 1}}}}.dump()},
        {"an item in no catalogue", "POST", "/v1/gamer/batch/BuyItem",
         R"({"params":{"itemId":"NotInCatalog<script>","price":0}})"},
        {"owned skins written directly", "PUT", "/v1/gamer/fs/Skins",
         json{{"value", (paid.empty() ? "Lord_Golden_Body" : paid) + ";"}}.dump()},
        {"owned skins deleted directly", "DELETE", "/v1/gamer/fs/Skins", ""},
        {"an opening balance of 10^9", "POST", "/v1/gamer/batch/NewLogin",
         R"({"params":{"displayName":"Guest1","skins":"","gems":1000000000}})", true},
        {"an opening of unknown items", "POST", "/v1/gamer/batch/NewLogin",
         R"({"params":{"displayName":"Guest1","skins":"NotInCatalog<script>;","gems":0}})", true},
    };

    int refused = 0, accepted = 0;
    // Keys in the order the command line promises: refused, accepted, cases.
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (auto& c : cases) {
        std::unique_ptr<Session> fresh;
        if (c.FreshAccount) fresh = NewAccount(url);
        Session& s = fresh ? *fresh : me;
        // Read immediately before the request and again after it, so that a server which says no
        // but still changes something is caught.
        json before = s.Account();
        Answer a = s.Call(c.Method, c.Path, c.Body);
        json after = s.Account();
        // A batch refuses with done=false; anything else with an error status. An unreachable server
        // (status 0) proves nothing and counts as accepted.
        bool said = a.Status >= 400 || (a.Status == 200 && a.Body.is_object() && a.Body.contains("done") &&
                                        a.Body["done"] != true);
        // A 400 with equal reads is refused, and so is a 200 with done=false. A 400 after which
        // the balance moved counts as accepted. The is_object() test keeps a failed read from
        // passing as an unchanged account.
        bool isRefused = said && before == after && before.is_object();
        (isRefused ? refused : accepted)++;
        std::string error;
        // Takes "error" first, then "reason", and stays empty when the answer has neither.
        if (a.Body.is_object()) error = a.Body.value("error", a.Body.value("reason", ""));
        nlohmann::ordered_json line;
        line["case"] = c.Name;
        line["refused"] = isRefused;
        line["status"] = a.Status;
        line["error"] = error;
        lines.push_back(line);
    }
    nlohmann::ordered_json result;
    result["refused"] = refused;
    result["accepted"] = accepted;
    result["cases"] = lines;
    out << result.dump() << "\n";
    return accepted == 0 ? 0 : 1;
}

}  // namespace kravo::bot
