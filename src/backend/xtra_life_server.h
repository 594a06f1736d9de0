#pragma once
// The game's backend client on kravo-backend: connection, automatic login (resumed session or a
// new anonymous account), account links, a cached copy of the gamer's stored data, and the
// facade's operations as batches, currency transactions and game-wide values.
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "backend/back_end.h"
#include "backend/cloud.h"
#include "platform/random.h"

namespace kravo {

class BackEndProfile;

class XtraLifeServer : public BackEnd {
public:
    static constexpr int HTTP_REQUEST_RETRY_DELAY = 1000;  // milliseconds
    static constexpr const char* GAMER_ID_PREF_KEY = "GamerID_prod_mobile";
    static constexpr const char* GAMER_SECRET_PREF_KEY = "GamerSecret_prod_mobile";
    static constexpr const char* RETRY_MARK = "retried";
    // Names this installation to the backend's event stream (a setting made once).
    static constexpr const char* DEVICE_ID_PREF_KEY = "DeviceId";

    XtraLifeServer();
    ~XtraLifeServer() override;

    Event<Cloud*> CloudInitialized;
    Event<const Gamer&> LoggedIn;
    Event<> LoggedOut;

    bool IsCloudInitialized() const { return mCloud != nullptr; }
    bool IsLoggedIn() const override { return mCloud && mGamer; }
    bool IsGuest() const override;
    bool IsConnecting() const override { return mConnecting; }

    void ConnectToBackEnd() override;
    void LogOut() override;
    void BuyItem(const std::string& itemId, std::uint32_t price, std::function<void(bool)> callback = {}) override;
    void AddGems(int amount) override;
    void AddCards(const std::string& id, int amount, std::function<void(bool)> callback = {}) override;
    void BuyCard(const std::string& cardId, ShopCallback done) override;
    void BuySlot(int slot, ShopCallback done) override;
    void OpenChest(const std::string& rarity, const std::string& payment, ShopCallback done) override;
    void OnFacebookLogin(const std::string& firstName, const std::string& token, const std::string& network) override;
    void OnCustomLogin(const std::string& firstName, const std::string& customId, const std::string& network) override;

    // The steps of the login roads, in the order the roads run them.
    void AutoLogin();
    void ResumeSession(const std::string& id, const std::string& secret);
    void LoginAnonymously();
    void OnGamerLoggedIn(const Gamer& newGamer);
    // fresh: the server refused the device's values as the opening of the account; the account
    // starts empty instead.
    void NewLogin(bool fresh = false);
    // After a refused change: the cache and the profile take the server's value of key.
    void FollowRefusal(const CloudError& error, const std::string& key);
    void DoLoadData();
    void LoadData(const std::string& firstName);
    void ConvertAccount(const std::string& network, const std::string& accountId, const std::string& accountSecret,
                        const std::string& firstName);
    void DoLogin(const std::string& network, const std::string& accountId, const std::string& accountSecret,
                 const std::string& firstName);
    void OnGamerLoggedOut();
    // Renews the session before it ends (the server answered when at login): a new secret,
    // stored, with the gamer and everything else unchanged.
    void RenewSession();
    void GetCatalogItems();
    void GetFeaturedYoutuber();
    void GetLastVersion();
    void RetryFailedRequestOnce(FailedRequest& request);
    void OnEventReceived(const Bundle& message);
    void LogUnhandledException(const CloudError& error);
    void LogVeskException(const CloudError& error);

    // Read access for the screens and tests.
    Cloud* Connection() const { return mCloud; }
    const std::optional<Gamer>& CurrentGamer() const { return mGamer; }
    const std::optional<Bundle>& PrivateData() const { return mGamerPrivateData; }
    bool HasEventLoop() const { return mEventLoop != nullptr; }
    // Names are drawn from this generator (tests reseed it).
    Random& GetRng() { return mRandom; }
    void SetLogging(bool on) { mLog = on; }

    // A resume that failed for a reason other than unknown credentials is tried again later, the
    // wait doubling from RESUME_RETRY_FIRST_SECONDS up to RESUME_RETRY_MAX_SECONDS.
    static constexpr double RESUME_RETRY_FIRST_SECONDS = 5;
    static constexpr double RESUME_RETRY_MAX_SECONDS = 120;

protected:
    void Start() override;
    void OnDestroy() override;

private:
    template <class F>
    auto Guard(F fn);
    void Info(const std::string& line) const;
    bool RequireLoggedIn(const char* operation) const;
    bool RequireCloud(const char* operation) const;
    BackEndProfile* Profile() const;
    CloudHost* FindHost();
    // Currency changes reach the server one after the other, in the order the game made them, so
    // a card copy paid by a spend arrives after that spend.
    void PostTransaction(Bundle tx, std::string description, CloudCallback<Bundle> done);
    void SendNextTransaction();
    struct QueuedTransaction {
        Bundle Tx;
        std::string Description;
        CloudCallback<Bundle> Done;
    };
    std::deque<QueuedTransaction> mTransactions;
    bool mTransactionInFlight = false;
    Bundle LoginOptions() const { return {{"noBusinessManager", true}}; }
    std::string DeviceId();
    void CancelRenewal();
    void StartEventLoop();
    // Whether an answer that arrived is still for the gamer who asked (nobody else logged in since).
    bool StillFor(const std::string& gamerId, const char* operation) const;
    // The card-shop batches (xtra_life_shop.cpp): runs one and caches the balances it answers.
    void ShopBatch(const char* name, const Bundle& params, ShopCallback done);

    ClientContext* mContext = nullptr;
    Cloud* mCloud = nullptr;
    std::optional<Gamer> mGamer;
    std::unique_ptr<EventLoop> mEventLoop;
    std::optional<Bundle> mGamerPrivateData;
    Ref<CloudHost> mHost;  // owns the connection mCloud points to
    SubscriptionToken mUnhandledToken = 0;
    bool mStarted = false;
    bool mConnecting = false;
    // Bumped by every login that starts; an answer to an older one is dropped.
    std::uint64_t mLoginSeq = 0;
    InvokeId mRenewInvoke = 0;
    double mResumeRetrySeconds = RESUME_RETRY_FIRST_SECONDS;
    InvokeId mResumeRetryInvoke = 0;
    // Stores the login (gamer id setting and secret credential) as one pair: when either cannot be
    // written the stored pair stays as it was. Returns whether the new pair is kept.
    bool StoreLogin(const Gamer& gamer, const char* operation);
    Random mRandom;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

}  // namespace kravo
