/*
 * Runs a whole game client without a screen for one command: build it, step it until the account
 * is loaded, act, print JSON. The three commands share Client, whose StepUntil drives the frames
 * that network answers need to arrive, and LogIn, which has to succeed before a command touches
 * the account. Each call into the backend made outside StepUntil opens its own ContextScope.
 * Failures end as a message on err and exit code 1.
 */
#include "backend/backend_tool.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/back_end_setup.h"
#include "backend/cloud.h"
#include "backend/xtra_life_server.h"
#include "platform/context.h"
#include "profile/player_data.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"

namespace kravo::backend_tool {

namespace {

constexpr double TIMEOUT_SECONDS = 15;

// The device folder, made when missing: the session is kept there between commands.
std::filesystem::path Prepared(const std::filesystem::path& home) {
    std::filesystem::create_directories(home);
    return home;
}

// A client with the game's catalogues, profile and backend objects on one device folder.
struct Client {
    // The order matters: the folder is made before the context opens on it, the catalogues exist
    // before the backend and profile, and DataLoaded is subscribed before PlayerData is spawned,
    // since that starts the login. The handler captures this, so a Client must stay where it was
    // built.
    Client(const std::string& url, const std::filesystem::path& home)
        : Ctx(std::make_shared<SystemClock>(), Prepared(home)) {
        ContextScope scope(Ctx);
        Items = std::make_unique<ItemsManager>();
        Ctx.GetScene().Spawn<CardsManager>();
        Backend = SpawnBackEnd(Ctx, url).Server;
        Backend->DataLoaded.Subscribe([this](const std::string& name, const std::string&, int gems,
                                             const CardCounts& cards, int) {
            Loaded = true;
            Name = name;
            GemCount = gems;
            Cards = cards;
        });
        // The profile connects the backend from its start step, as in the game.
        Ctx.GetScene().Spawn<PlayerData>();
    }
    template <class P>
    bool StepUntil(P pred) {
        // Waiting means stepping: callbacks run from Ctx.Step, so a plain sleep would never see an
        // answer. The limit is real time on the steady clock, and the two-millisecond sleep keeps
        // the loop from spinning.
        ContextScope scope(Ctx);
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(TIMEOUT_SECONDS);
        while (std::chrono::steady_clock::now() < end) {
            Ctx.Step();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return pred();
    }
    // False as well while there is no connection yet, so a client that has not begun to connect
    // does not pass for one that has finished.
    bool Idle() { return Backend->Connection() && Backend->Connection()->Pending() == 0; }

    // Declared first so that it is destroyed last, after Items.
    ClientContext Ctx;
    std::unique_ptr<ItemsManager> Items;
    XtraLifeServer* Backend = nullptr;
    bool Loaded = false;
    std::string Name;
    int GemCount = 0;
    CardCounts Cards;
};

bool LogIn(Client& c, std::ostream& err) {
    // Loaded data alone is not enough: requests sent along with the login may still be open, and a
    // command's own wait for Idle should cover just its own request.
    if (c.StepUntil([&] { return c.Loaded && c.Idle(); })) return true;
    err << "backend: no account data within " << TIMEOUT_SECONDS << " s (is the backend running at that address?)\n";
    return false;
}

}  // namespace

int Account(const std::string& url, const std::filesystem::path& home, std::ostream& out, std::ostream& err) {
    // The client is built inside the try because making the device folder can throw.
    try {
        Client c(url, home);
        if (!LogIn(c, err)) return 1;
        nlohmann::json cards = nlohmann::json::object();
        for (auto& [id, n] : c.Cards) cards[id] = n;
        nlohmann::json line = {{"gamer_id", c.Backend->GamerId}, {"display_name", c.Name}, {"gems", c.GemCount},
                               {"cards", cards},                  {"guest", c.Backend->IsGuest()}};
        out << line.dump() << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "backend: " << e.what() << "\n";
        return 1;
    }
}

int Gems(const std::string& url, const std::filesystem::path& home, int amount, std::ostream& out,
         std::ostream& err) {
    try {
        Client c(url, home);
        if (!LogIn(c, err)) return 1;
        long long before = c.GemCount;
        {
            // StepUntil's scope ended when LogIn returned, so the context is made current again
            // for this call.
            ContextScope scope(c.Ctx);
            c.Backend->AddGems(amount);
        }
        if (!c.StepUntil([&] { return c.Idle(); })) {
            err << "backend: the transaction got no answer\n";
            return 1;
        }
        auto& data = c.Backend->PrivateData();
        long long gems = data ? BundleInt((*data).value("balance", Bundle::object()), "Gems") : 0;
        // AddGems reports no result, so success is judged from the balance. With 100 gems and an
        // amount of -30 exactly 70 must be there; if it still reads 100, the change counts as
        // refused.
        if (gems != before + amount) {
            err << "backend: the server refused the change (balance " << gems << ")\n";
            return 1;
        }
        out << nlohmann::json{{"gamer_id", c.Backend->GamerId}, {"gems", gems}}.dump() << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "backend: " << e.what() << "\n";
        return 1;
    }
}

int Chest(const std::string& url, const std::filesystem::path& home, const std::string& rarity,
          const std::string& payment, int count, std::ostream& out, std::ostream& err) {
    try {
        Client c(url, home);
        if (!LogIn(c, err)) return 1;
        int opened = 0;
        for (int i = 0; i < count; ++i) {
            bool answered = false;
            nlohmann::json line = {{"gamer_id", c.Backend->GamerId}, {"chest", i}, {"rarity", rarity},
                                   {"payment", payment}};
            {
                ContextScope scope(c.Ctx);
                // The callback writes into locals of this pass, and the wait below keeps them
                // alive until it has run. A null receipt still counts as answered and is printed
                // with reason NoAnswer and kind -1.
                c.Backend->OpenChest(rarity, payment, [&](const BackEnd::ShopReceipt* r) {
                    answered = true;
                    line["done"] = r && r->Done;
                    line["reason"] = r ? r->Reason : std::string("NoAnswer");
                    line["kind"] = r ? r->Kind : -1;
                    nlohmann::json packs = nlohmann::json::array();
                    if (r)
                        for (auto& [id, n] : r->Packs) packs.push_back({{"id", id}, {"count", n}});
                    line["packs"] = packs;
                    line["gems"] = r ? r->Gems : 0;
                });
            }
            if (!c.StepUntil([&] { return answered; })) {
                err << "backend: the chest got no answer\n";
                return 1;
            }
            // A refused chest does not stop the loop: its line is printed and the next one is
            // tried. With count 3 and one refusal there are three lines and exit code 1. A timeout
            // ends the command at once.
            opened += line.value("done", false) ? 1 : 0;
            out << line.dump() << "\n";
        }
        return opened == count ? 0 : 1;
    } catch (const std::exception& e) {
        err << "backend: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace kravo::backend_tool
