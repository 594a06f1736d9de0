#pragma once
// The skin shop: the catalogue one category at a time, a page of tiles at a time; equip an owned
// skin, buy one with gems (through the backend's "BuyItem"), or unlock one by a social action; and
// the free-gem offers (gems for a rewarded video, the daily gem chest). The shop keeps no ownership
// of its own: every tile reads the profile each time it is drawn. Widgets are the UI model; the
// front end draws them and clicks them.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"
#include "platform/ui.h"
#include "shop/custom_toggle.h"
#include "shop/shop_item_info.h"

namespace kravo {

class AdsMobile;
class ClientContext;
class Shop;

// Tuning of the shop screens (data/shop/shop.json).
struct ShopTuning {
    static constexpr const char* DATA_FILE = "shop/shop.json";
    int PageSize = 4;
    std::string LikeUrl, ShareUrl, ShareOnFBUrl, FollowUrl, JoinUrl, SubscribeUrl;
    int SecondsBetweenVideoGems = 4 * 3600;
    int VideoGems = 10;
    int DailyGemsInChest = 15;
    // The gem chest opens again this long after a claim.
    int SecondsBetweenGemChests = 24 * 3600;
    // Chest opening: seconds between two packs appearing, before and between automatic reveals.
    float DelayShow = 0.5f;
    float DelayReveal = 0.8f;

    // Throws data::DataError naming the file and field.
    static ShopTuning Load();
};

// One tile of a page.
class ShopItem {
public:
    // Buttons[k]: the action of UnlockCondition k (index 0: equip).
    static constexpr int BUTTON_COUNT = 8;

    ShopItemInfo ItemInfo;
    Shop* ShopMenu = nullptr;
    std::uint32_t ItemPrice = 0;
    bool Visible = false;
    ui::Image Equipped;
    ui::Button EquippedButton;
    ui::Text SkinName;
    ui::Image SkinImage;
    ui::Text Price;
    std::array<ui::Button, BUTTON_COUNT> Buttons;
    ui::Text LoginToBuy;

    ShopItem();
    ShopItem(const ShopItem&) = delete;
    ShopItem& operator=(const ShopItem&) = delete;

    void Init(Shop& shop, const ShopItemInfo& info, std::uint32_t price);
    void UpdateButtons();
    bool IsOwned() const;
    bool IsEquipped() const;

    void OnClickSelect();
    void OnClickBuy();
    void OnClickLike() { SocialUnlock(UnlockCondition::Like); }
    void OnClickShare() { SocialUnlock(UnlockCondition::Share); }
    void OnClickFollow() { SocialUnlock(UnlockCondition::Follow); }
    void OnClickJoin() { SocialUnlock(UnlockCondition::Join); }
    void OnClickSubscribe() { SocialUnlock(UnlockCondition::Subscribe); }
    void OnClickShareOnFB() { SocialUnlock(UnlockCondition::ShareOnFb); }

private:
    void SocialUnlock(UnlockCondition action);
    void OnPurchase(bool success, const std::string& id, std::uint32_t price);
    void AddSkin(const ShopItemInfo& item, std::uint32_t price);
    // Answers of the backend that arrive after the tile is gone are dropped.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

// One category tab.
class ShopCategory {
public:
    ui::Text CategoryName;
    ui::Toggle Toggle;
    // The tab's highlight, easing in and out with the toggle.
    CustomToggle Animated{Toggle};
};

class Shop : public Object {
public:
    // Reads ShopTuning from data/ and registers in the current client context.
    Shop();
    explicit Shop(ShopTuning tuning);
    ~Shop() override;

    static Shop* Get();

    ShopTuning Tuning;
    ui::Text HardCurrency;
    // The tabs in tab order (built at the first opening).
    std::vector<std::unique_ptr<ShopCategory>> Tabs;
    // The tiles of one page; its length is the page size.
    std::vector<std::unique_ptr<ShopItem>> Items;
    ui::Button LeftArrow, RightArrow;
    ui::Layer PanelNoConnection;
    ui::Layer PanelChests, PanelGems, PanelMainShop;
    // The gems-for-video offer.
    ui::Layer DailyGemsPanel;
    ui::Button VideoGemsButton;
    ui::Text VideoGemsText;
    // The daily gem chest.
    ui::Button ChestGemsButton;
    ui::Text TextChestGems;
    ui::Image FillToOpenChest;
    bool IsShopBuilt = false;
    // The local time as a tick count (tests replace it).
    std::function<std::int64_t()> Now;

    void OpenShop();
    void CloseShop();
    void OpenPanelGems();
    void OpenPanelChest();
    void OpenPanelSkins();
    // True when the device reports network reachability; shows PanelNoConnection exactly when false.
    bool CheckConnection();
    void UpdateGems();
    void UpdateCategory();
    void UpdateItems();
    void OnCategoryChanged(int tab, bool on);
    void OnLeftArrowClick();
    void OnRightArrowClick();
    void OnEarnVideoGemsClick();
    void UpdatePanelVideoGems();
    void EarnedDailyGems();
    // Whether the gem chest can be claimed, from the time of the last claim; sets its button, text
    // and fill.
    void UpdateGemChest();

    int CategoryIndex() const { return mCategoryIndex; }
    int StartIndex() const { return mStartIndex; }

protected:
    void Start() override;
    void OnDestroy() override;

private:
    void Build();
    void EarnVideoGems();
    void AdHidden();
    void DetachFromEvent();
    void Unsubscribe();
    ClientContext* mContext = nullptr;
    int mCategoryIndex = 0;
    int mStartIndex = 0;
    bool mChestReady = true;
    std::int64_t mTicksBetweenChest = 0;
    SubscriptionToken mGemsToken = 0;
    Ref<AdsMobile> mAds;
    SubscriptionToken mFetchedToken = 0;
    SubscriptionToken mCompletedToken = 0;
    SubscriptionToken mHiddenToken = 0;
};

}  // namespace kravo
