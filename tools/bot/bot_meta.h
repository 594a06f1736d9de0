#pragma once
// The meta game of a headless client that plays online with a backend: catalogues, the profile
// on the backend, the ads (no fill: a bot watches no video) and the result screen, so that a life
// pays its gems as in the game. After the run, Settle() ends the life and waits for the backend,
// and Report() reads back what the game, the account and the ledger say.
//
//   BotMeta meta(ctx, "http://127.0.0.1:7350");   ...   meta.Settle(step);  meta.Report();
#include <functional>
#include <string>

namespace kravo {
class ClientContext;
class XtraLifeServer;
}  // namespace kravo

namespace kravo::bot {

struct GemsReport {
    bool LoggedIn = false;
    int Game = 0;     // the profile's balance
    long long Account = -1;  // the account's balance on the server
    long long Ledger = -1;   // the sum of the account's "Gems" ledger rows
    int Lives = 0;    // results shown
};

class BotMeta {
public:
    // Spawns the objects in ctx's scene (the caller's context must be current).
    BotMeta(ClientContext& ctx, std::string url);
    // The backend has logged in and holds no request.
    bool Ready() const;
    // Ends the life in play (a quit, as the match's leave button does), then steps the client with
    // step() until the backend is idle or timeout seconds have passed.
    void Settle(const std::function<void()>& step, double timeoutSeconds = 10);
    GemsReport Report() const;

private:
    ClientContext* mCtx;
    std::string mUrl;
    XtraLifeServer* mServer = nullptr;
    bool mLoaded = false;
};

}  // namespace kravo::bot
