#pragma once
// Chests: the chest offers of the shop's chest page (CardShop), the new account's free chest, and
// the opening screen (ChestOpener) that lays out one pack tile (CardContainer) per pack and reveals
// them one after another. What a chest holds is drawn by the backend ("OpenChest"), which takes the
// price and grants the cards in one transaction; this side shows its answer.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/back_end.h"
#include "platform/object.h"
#include "platform/ui.h"
#include "shop/card_desc.h"
#include "shop/cards_slots.h"
#include "shop/shop.h"

namespace kravo {

class ChestOpener;
class ClientContext;

// One pack tile: face down until revealed.
class CardContainer {
public:
    Card CardTile;
    int Amount = 0;
    // The appear animation has played (the pack's cards are the profile's).
    bool Appeared = false;
    // The reveal animation ("Reveal") has played: the card is face up.
    bool Revealed = false;
    ui::Button Tap;

    void Init(ChestOpener& opener, const CardDesc& card, int amount, int balance);
    // Gives the pack to the profile and plays the appear animation.
    void Show();
    // Fires "Reveal", then counts the pack.
    void ClickAuto();
    // The player tapped the tile.
    void OnClickContainer();

private:
    ChestOpener* mOpener = nullptr;
    int mBalance = 0;  // the server's count of the card after the chest
};

// One chest offer on the chest page.
class CardShop {
public:
    static constexpr int VIDEOS_PER_CHEST = 5;

    CardRarity Rarity = CardRarity::Common;
    ui::Text Title;
    ui::Text Price;
    ui::Button BuyButton;
    ui::Text LoginToBuy;

    void Init(CardRarity rarity);
    // BuyButton while the backend is logged in, LoginToBuy otherwise.
    void OnShown();
    void OnClickChest();
    bool IsVideoChest() const;

private:
    void OnAdCompletedChest();
    void OnAdHiddenChest();
    void Unsubscribe();
    void ShowVideoCount();
    SubscriptionToken mCompletedToken = 0;
    SubscriptionToken mHiddenToken = 0;
};

class ChestOpener : public Object {
public:
    // DelayShow and DelayReveal from the shop's tuning (data/shop/shop.json).
    ChestOpener();
    explicit ChestOpener(const ShopTuning& tuning);
    ChestOpener(float delayShow, float delayReveal);
    ~ChestOpener() override;
    static ChestOpener* Get();

    // The chest page's offers, one per rarity.
    std::vector<std::unique_ptr<CardShop>> Offers;
    // The opening screen.
    ui::Layer ChestCanvas;
    ui::Text Title;
    float DelayShow = 0.5f;
    float DelayReveal = 0.8f;
    ui::Button CloseButton;
    ui::Button OpenFasterButton;
    // The free first chest (on PlayerData::FreeChestCanvas).
    ui::Button FreeChestButton;
    ui::Text FreeChestText;
    // A refused or failed opening.
    ui::Text Notice;
    // Waiting for the server's draw.
    bool Pending = false;

    // Asks the backend to open a chest of the rarity, paid with payment ("Gems", "Videos" or
    // "FreeChest"), and lays out its packs when the answer comes.
    using AnswerCallback = std::function<void(const BackEnd::ShopReceipt*)>;
    void OpenChest(CardRarity rarity, const std::string& payment = "Gems", AnswerCallback after = {});
    void OpenChest(int rarity) { OpenChest(static_cast<CardRarity>(rarity)); }
    void OpenFreeChest();
    void OpenPack();
    void OnClickToOpenFaster();
    void Close();
    // Takes the screen away without giving the profile the packs not shown yet (an account switch).
    void Hide();

    const std::vector<std::unique_ptr<CardContainer>>& Containers() const { return mContainers; }
    int OpenedPacks() const { return mOpenedPacks; }
    // Raised with the answer of each opening (nullptr: no answer); tests and the video count use it.
    Event<const BackEnd::ShopReceipt*> ChestAnswered;

protected:
    void Start() override;
    void OnDestroy() override;

private:
    void LayOut(CardRarity rarity, const BackEnd::ShopReceipt& receipt);
    Routine PackRoutine();
    CardContainer* NextFaceDown() const;
    std::vector<std::unique_ptr<CardContainer>> mContainers;
    int mOpenedPacks = 0;
    ClientContext* mContext = nullptr;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

}  // namespace kravo
