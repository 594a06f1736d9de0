#pragma once
// The backend facade: the game's one door to its account service. This base does nothing; the cloud
// client (XtraLifeServer) derives from it. The first backend created in a client is the one Get()
// returns.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/event.h"
#include "platform/object.h"

namespace kravo {

// Card id (or "additionalSlots") to number of copies.
using CardCounts = std::map<std::string, int>;

class BackEnd : public Object {
public:
    // A shop item's price in gems, as the backend's catalogue gives it.
    struct StoreItem {
        StoreItem() = default;
        StoreItem(std::string id, std::uint32_t price) : Id(std::move(id)), Price(price) {}
        std::string Id;
        std::uint32_t Price = 0;
    };

    BackEnd();
    ~BackEnd() override;
    BackEnd(const BackEnd&) = delete;
    BackEnd& operator=(const BackEnd&) = delete;

    static BackEnd* Get() { return GetManager<BackEnd>(); }

    std::string GamerId;
    // What the player should know about the account when something keeps it from working (shown
    // on the main menu); empty when all is well.
    std::string AccountNotice;
    std::string YoutuberName;
    std::string YoutuberChannel;
    float NumVersion = 0;

    Event<> VersionReceived;
    Event<> YoutuberReceived;
    Event<> StoreItemReceived;
    Event<> LoginDone;
    // firstName, skins (ids each followed by ';'), currency, cards, additionalSlots.
    Event<const std::string&, const std::string&, int, const CardCounts&, int> DataLoaded;

    virtual bool IsLoggedIn() const { return false; }
    virtual bool IsGuest() const { return true; }
    // A connection (login) request was sent and has not been answered yet; the profile sends no
    // second one meanwhile.
    virtual bool IsConnecting() const { return false; }
    virtual void AddGems(int /*amount*/) {}
    virtual void AddCards(const std::string& /*id*/, int /*amount*/, std::function<void(bool)> /*callback*/ = {}) {}
    virtual void LogOut() {}
    // The callback is called once, false when nothing was bought (also without a server).
    virtual void BuyItem(const std::string& /*itemId*/, std::uint32_t /*price*/,
                         std::function<void(bool)> callback = {}) {
        if (callback) callback(false);
    }
    // The account's values after a card-shop batch (a card copy, an extra slot, a chest), which the
    // profile follows. Refused: Done false with the server's Reason, nothing changed.
    struct ShopReceipt {
        bool Done = false;
        std::string Reason;
        int Gems = 0;
        int Price = 0;
        // A chest: the drawn kind's index in the catalogue's chest list.
        int Kind = -1;
        // The balances the batch changed, after it: card ids, or "additionalSlots".
        CardCounts Balances;
        // A chest: card id and copies per pack, in opening order.
        std::vector<std::pair<std::string, int>> Packs;
    };
    // Called once; nullptr when the server did not answer (or there is no server).
    using ShopCallback = std::function<void(const ShopReceipt*)>;
    // One copy of a card found before, at the server's price.
    virtual void BuyCard(const std::string& /*cardId*/, ShopCallback done) { if (done) done(nullptr); }
    // Extra card slot number slot (1 or 2); slots are bought in order.
    virtual void BuySlot(int /*slot*/, ShopCallback done) { if (done) done(nullptr); }
    // Opens a chest of a rarity, drawn by the server; payment "Gems", "Videos" or "FreeChest".
    virtual void OpenChest(const std::string& /*rarity*/, const std::string& /*payment*/, ShopCallback done) {
        if (done) done(nullptr);
    }
    virtual void ConnectToBackEnd() {}
    virtual void OnFacebookLogin(const std::string& /*firstName*/, const std::string& /*token*/,
                                 const std::string& /*network*/) {}
    virtual void OnCustomLogin(const std::string& /*firstName*/, const std::string& /*customId*/,
                               const std::string& /*network*/) {}
    virtual void OnDataLoaded(const std::string& firstName, const std::string& skins, int currency,
                              const CardCounts& cards, int additionalSlots);

    // The first catalogue entry with this id, in the order received.
    std::optional<StoreItem> GetItem(const std::string& itemId) const;
    const std::vector<StoreItem>& StoreItems() const { return mStoreItems; }

    void OnLogin();
    void OnStoreItemReceived();
    void OnYoutuberReceived();
    void OnVersionReceived();

protected:
    // Links the games-service and social sign-in events to OnCustomLogin and OnFacebookLogin.
    void Start() override;
    void OnDestroy() override;

    bool mLog = true;
    std::vector<StoreItem> mStoreItems;

private:
    void UnsubscribeSignIn();
    ClientContext* mContext = nullptr;
    SubscriptionToken mGoogleToken = 0;
    SubscriptionToken mFacebookToken = 0;
    bool mSignInLinked = false;
};

}  // namespace kravo
