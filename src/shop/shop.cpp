/*
 * Fills the shop's widgets from the profile, the item catalogue and the backend, and writes
 * purchases and gem claims back. Opening the shop builds the tabs once; after that a tab change or
 * an arrow click sets a start index, and UpdateCategory hands the items from there on to a fixed
 * set of reused tiles. Tiles hold no ownership state, so a change of owned or equipped skins must
 * be followed by UpdateItems or the page shows old buttons. A purchase waits for the backend's
 * answer, while a social unlock grants at once. The free-gem offers compare a tick stamp in the
 * profile with Now(), and a subscription token of 0 means not subscribed.
 */
#include "shop/shop.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "backend/back_end.h"
#include "engagement/ads_mobile.h"
#include "engagement/analytics_manager.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"
#include "profile/date_time.h"
#include "profile/player_data.h"
#include "shop/items_manager.h"
#include "shop/owned_skins.h"
#include "shop/rewarded_videos.h"

namespace kravo {

namespace {

// Not ready: when it will be, to the second ("Come back later: your chest opens in 23:59:59").
std::string ChestNotReady(std::int64_t ticksLeft) {
    // Rounds up to whole seconds, so a single tick left still shows 00:00:01 and the clock does
    // not reach zero while the chest is closed. A negative remainder counts as 0.
    const std::int64_t s = std::max<std::int64_t>(0, (ticksLeft + DateTime::TICKS_PER_SECOND - 1) / DateTime::TICKS_PER_SECOND);
    char clock[32];
    // Hours are not wrapped into days: 90000 seconds print as 25:00:00.
    std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return std::string("Come back later: your chest opens in ") + clock;
}
constexpr const char* CHEST_READY = "Open your daily gem chest";
// The completed notification of a closed video may still arrive a moment later.
constexpr double DETACH_DELAY = 3.0;

// The order must follow the numbers of UnlockCondition, because UpdateButtons shows Buttons[k] by
// comparing k with the item's condition. The constructor wires the click handlers in the same
// order.
const std::array<const char*, ShopItem::BUTTON_COUNT> BUTTON_LABELS = {
    "Equip", "Buy", "Like", "Share", "Follow", "Join", "Subscribe", "Share"};

}  // namespace

ShopTuning ShopTuning::Load() {
    auto json = data::LoadJson(DATA_FILE);
    data::Reader r(json, DATA_FILE);
    ShopTuning t;
    t.PageSize = r.Get<int>("PageSize");
    if (t.PageSize < 1 || t.PageSize > 12) r.Fail("PageSize", "must be between 1 and 12");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: an address with the scheme further inside is refused.
    auto url = [&](const char* field) {
        auto u = r.Get<std::string>(field);
        if (u.rfind("https://", 0) != 0 && u.rfind("http://", 0) != 0) r.Fail(field, "must be an http(s) address");
        return u;
    };
    t.LikeUrl = url("LikeUrl");
    t.ShareUrl = url("ShareUrl");
    t.ShareOnFBUrl = url("ShareOnFBUrl");
    t.FollowUrl = url("FollowUrl");
    t.JoinUrl = url("JoinUrl");
    t.SubscribeUrl = url("SubscribeUrl");
    auto positive = [&](const char* field) {
        int v = r.Get<int>(field);
        if (v <= 0) r.Fail(field, "must be above 0");
        return v;
    };
    t.SecondsBetweenVideoGems = positive("SecondsBetweenVideoGems");
    t.VideoGems = positive("VideoGems");
    t.DailyGemsInChest = positive("DailyGemsInChest");
    t.SecondsBetweenGemChests = positive("SecondsBetweenGemChests");
    t.DelayShow = r.Get<float>("DelayShow");
    t.DelayReveal = r.Get<float>("DelayReveal");
    if (t.DelayShow < 0 || t.DelayShow > 5) r.Fail("DelayShow", "must be between 0 and 5 seconds");
    if (t.DelayReveal < 0 || t.DelayReveal > 5) r.Fail("DelayReveal", "must be between 0 and 5 seconds");
    return t;
}

// --- ShopItem --------------------------------------------------------------------------------

ShopItem::ShopItem() {
    for (int k = 0; k < BUTTON_COUNT; ++k) Buttons[k].Label = BUTTON_LABELS[k];
    EquippedButton.Label = "Equipped";
    // The equipped button is only a sign: it has no click handler and cannot be pressed.
    EquippedButton.Interactable = false;
    LoginToBuy.Value = "Log in to buy";
    // The handlers capture this, so a tile must stay at its address. That is why it cannot be
    // copied and Shop holds each one by unique_ptr.
    Buttons[0].OnClick.Subscribe([this] { OnClickSelect(); });
    Buttons[1].OnClick.Subscribe([this] { OnClickBuy(); });
    Buttons[2].OnClick.Subscribe([this] { OnClickLike(); });
    Buttons[3].OnClick.Subscribe([this] { OnClickShare(); });
    Buttons[4].OnClick.Subscribe([this] { OnClickFollow(); });
    Buttons[5].OnClick.Subscribe([this] { OnClickJoin(); });
    Buttons[6].OnClick.Subscribe([this] { OnClickSubscribe(); });
    Buttons[7].OnClick.Subscribe([this] { OnClickShareOnFB(); });
}

// Gives the tile an item, replacing the one it showed before. Tiles are reused on each page
// change, so anything that outlives the call must keep its own copy of the id and price.
void ShopItem::Init(Shop& shop, const ShopItemInfo& info, std::uint32_t price) {
    ItemInfo = info;
    ShopMenu = &shop;
    ItemPrice = price;
    SkinName.Value = info.DisplayName;
    SkinImage.Sprite = info.UISprite;
    Price.Value = std::to_string(price);
    UpdateButtons();
}

bool ShopItem::IsOwned() const {
    // Free skins count as owned even with no profile loaded; for the others a missing profile or a
    // missing list means not owned.
    if (ItemInfo.UnlockCondition == UnlockCondition::Free) return true;
    auto* pd = PlayerData::Get();
    return pd && SkinListHolds(pd->MyCookieData.OwnedSkins.value_or(""), ItemInfo.Id);
}

bool ShopItem::IsEquipped() const {
    auto* pd = PlayerData::Get();
    return pd && pd->EquippedSkin(ItemInfo.Type) == ItemInfo.Id;
}

// Redraws from the profile and the login state alone. An owned skin offers at most the equip
// button; a skin not owned offers the one action that matches its unlock condition.
void ShopItem::UpdateButtons() {
    const bool equipped = IsEquipped(), owned = IsOwned();
    LoginToBuy.Visible = false;
    Equipped.Visible = equipped;
    EquippedButton.Visible = equipped;
    Buttons[0].Visible = owned && !equipped;
    for (int k = 1; k < BUTTON_COUNT; ++k)
        Buttons[k].Visible = !owned && k == static_cast<int>(ItemInfo.UnlockCondition);
    // Only what is for sale shows a price.
    Price.Visible = !owned && ItemInfo.UnlockCondition == UnlockCondition::Buy;
    auto* backend = BackEnd::Get();
    // A skin for sale needs a logged-in backend. Without one the buy button gives way to the login
    // notice, while the price set above stays visible.
    if (ItemInfo.UnlockCondition == UnlockCondition::Buy && !owned && !(backend && backend->IsLoggedIn())) {
        LoginToBuy.Visible = true;
        Buttons[1].Visible = false;
    }
}

void ShopItem::OnClickSelect() {
    auto* pd = PlayerData::Get();
    if (!pd || !pd->MyCookieData.EquippedSkins) return;
    // The type is the index into the profile's equipped list, so it is checked against the list's
    // size before the write.
    int type = ToInt(ItemInfo.Type);
    if (type < 0 || type >= static_cast<int>(pd->MyCookieData.EquippedSkins->size())) return;
    (*pd->MyCookieData.EquippedSkins)[type] = ItemInfo.Id;
    // The whole page is redrawn, not just this tile, because the skin worn until now must get its
    // equip button back.
    if (ShopMenu) ShopMenu->UpdateItems();
    pd->Save();
}

void ShopItem::OnClickBuy() {
    if (!ShopMenu || !ShopMenu->CheckConnection()) return;
    auto* pd = PlayerData::Get();
    auto* backend = BackEnd::Get();
    if (!pd || !backend) return;
    // The sign is tested first: cast to unsigned, -1 gem would become 4294967295 and pass as
    // enough.
    if (pd->Gems < 0 || static_cast<std::uint32_t>(pd->Gems) < ItemPrice) return;
    // Covers the screen while the answer is awaited; OnPurchase takes it away after a success and
    // after a refusal alike.
    pd->BlockCanvas.Show();
    // The answer may come after this tile shows another item: it carries what was bought.
    std::string id = ItemInfo.Id;
    std::uint32_t price = ItemPrice;
    std::weak_ptr<bool> alive = mAlive;
    backend->BuyItem(id, price, [this, alive, id, price](bool success) {
        // The raw this may be used only after the lock succeeds, since the tile can be destroyed
        // before the backend answers.
        if (alive.lock()) OnPurchase(success, id, price);
    });
}

// Works from the id and price captured at the click, not from ItemInfo and ItemPrice, which may by
// now belong to another item. Gems leave the local balance only on success.
void ShopItem::OnPurchase(bool success, const std::string& id, std::uint32_t price) {
    auto* pd = PlayerData::Get();
    if (success && pd) {
        if (auto* a = AnalyticsManager::Get()) a->LogSpendGems(static_cast<int>(price), "buySkin");
        pd->AddGems(-static_cast<int>(price));
        if (ShopMenu) ShopMenu->UpdateGems();
        if (auto* items = ItemsManager::Get()) {
            // The item is looked up again by id; a null from ItemAt means there is nothing to add
            // or equip.
            int index = items->GetItemIndex(id);
            if (const ShopItemInfo* item = items->ItemAt(index)) AddSkin(*item, price);
        }
    } else if (pd && SkinListHolds(pd->MyCookieData.OwnedSkins.value_or(""), id)) {
        // Refused because the account holds it already (the profile took the server's list): it
        // is worn as a purchase would be, and nothing was paid.
        if (auto* items = ItemsManager::Get())
            if (const ShopItemInfo* item = items->ItemAt(items->GetItemIndex(id)); item && pd->MyCookieData.EquippedSkins &&
                                                                                 ToInt(item->Type) < static_cast<int>(pd->MyCookieData.EquippedSkins->size())) {
                (*pd->MyCookieData.EquippedSkins)[ToInt(item->Type)] = item->Id;
                pd->Save();
            }
        if (ShopMenu) ShopMenu->UpdateItems();
    }
    if (pd) pd->BlockCanvas.Hide();
}

// Shared by the six social buttons. The backend is told with a price of 0 and an empty callback,
// so its answer is not waited for.
void ShopItem::SocialUnlock(UnlockCondition action) {
    if (!ShopMenu || !ShopMenu->CheckConnection()) return;
    if (auto* backend = BackEnd::Get()) backend->BuyItem(ItemInfo.Id, 0, {});
    const ShopTuning& t = ShopMenu->Tuning;
    std::string url;
    switch (action) {
        case UnlockCondition::Like: url = t.LikeUrl; break;
        case UnlockCondition::Share: url = t.ShareUrl; break;
        case UnlockCondition::Follow: url = t.FollowUrl; break;
        case UnlockCondition::Join: url = t.JoinUrl; break;
        // Subscribe takes its address from the item itself; the other actions share one address
        // each from the tuning.
        case UnlockCondition::Subscribe: url = ItemInfo.SubscribeURL; break;
        case UnlockCondition::ShareOnFb: url = t.ShareOnFBUrl; break;
        default: break;
    }
    // The action itself is not verified: the skin is granted whether the page opens or not.
    if (!url.empty() && !Ctx().GetDevice().OpenAddress(url)) log::Warn("shop: could not open {}", url);
    // AddSkin takes a reference, so it gets a copy that stays the same even if this tile is given
    // another item during the call.
    ShopItemInfo item = ItemInfo;
    AddSkin(item, ItemPrice);
}

// Common end of purchases and social unlocks. Ownership and the equipped slot are written first,
// then the tiles are redrawn from them, then the profile is saved with both changes.
void ShopItem::AddSkin(const ShopItemInfo& item, std::uint32_t price) {
    auto* pd = PlayerData::Get();
    if (!pd) return;
    // The check keeps an id from being listed twice when the skin is already owned.
    if (!SkinListHolds(pd->MyCookieData.OwnedSkins.value_or(""), item.Id)) pd->UpdateSkinsList(item.Id);
    if (auto* a = AnalyticsManager::Get())
        a->LogPurchaseSkin(item.Id, static_cast<int>(price), std::string(UnlockConditionName(item.UnlockCondition)));
    // Equip it, as the equip button would (on whichever tile shows it now).
    if (pd->MyCookieData.EquippedSkins && ToInt(item.Type) < static_cast<int>(pd->MyCookieData.EquippedSkins->size()))
        (*pd->MyCookieData.EquippedSkins)[ToInt(item.Type)] = item.Id;
    if (ShopMenu) ShopMenu->UpdateItems();
    pd->Save();
}

// --- Shop ------------------------------------------------------------------------------------

Shop::Shop() : Shop(ShopTuning::Load()) {}

// The parameter has been moved from once the body runs, so the body reads the member Tuning
// instead.
Shop::Shop(ShopTuning tuning) : Tuning(std::move(tuning)), Now(LocalNowTicks) {
    // The number of tiles is fixed here for the life of the shop. They start hidden, until
    // UpdateCategory gives them items.
    for (int i = 0; i < Tuning.PageSize; ++i) Items.push_back(std::make_unique<ShopItem>());
    LeftArrow.Label = "<";
    RightArrow.Label = ">";
    LeftArrow.OnClick.Subscribe([this] { OnLeftArrowClick(); });
    RightArrow.OnClick.Subscribe([this] { OnRightArrowClick(); });
    VideoGemsButton.Label = "Watch a video";
    VideoGemsText.Value = "+" + std::to_string(Tuning.VideoGems) + " gems for a video";
    VideoGemsButton.OnClick.Subscribe([this] { OnEarnVideoGemsClick(); });
    ChestGemsButton.Label = "Open";
    ChestGemsButton.OnClick.Subscribe([this] { EarnedDailyGems(); });
    TextChestGems.Value = CHEST_READY;
    PanelMainShop.Show();
    // Without a current context the shop still works but is not registered, and mContext stays
    // null.
    if (auto* c = ClientContext::Current()) {
        c->Register<Shop>(this);
        mContext = c;
    }
}

Shop::~Shop() {
    // Uses the context remembered at construction, as another one may be current by now.
    if (mContext) mContext->Unregister<Shop>(this);
}

Shop* Shop::Get() { return GetManager<Shop>(); }

void Shop::Start() {
    if (auto* pd = PlayerData::Get()) mGemsToken = pd->GemsChanged.Subscribe([this] { UpdateGems(); });
    // A video became ready: the video-gems offer may show again.
    if (auto* ads = AdsMobile::Get()) {
        // The ads object is remembered so that OnDestroy hands the token back to the same object
        // that issued it.
        mAds = ads;
        mFetchedToken = ads->VideoFetched.Subscribe([this] { UpdatePanelVideoGems(); });
    }
    UpdateGems();
    UpdateGemChest();
}

void Shop::OnDestroy() {
    if (auto* pd = PlayerData::Get(); pd && mGemsToken) pd->GemsChanged.Unsubscribe(mGemsToken);
    mGemsToken = 0;
    if (auto* ads = mAds.Get(); ads && mFetchedToken) ads->VideoFetched.Unsubscribe(mFetchedToken);
    mFetchedToken = 0;
    // Drops the video handlers too, since they capture this.
    Unsubscribe();
}

void Shop::Build() {
    auto* items = ItemsManager::Get();
    // IsShopBuilt stays false here, so the next OpenShop tries again.
    if (!items) return;
    Tabs.clear();
    for (std::size_t i = 0; i < items->Categories.size(); ++i) {
        auto tab = std::make_unique<ShopCategory>();
        tab->CategoryName.Value = items->Categories[i];
        tab->Toggle.Label = items->Categories[i];
        // An empty category is hidden but keeps its place in Tabs, so a tab's index is always its
        // category's index.
        tab->Toggle.Visible = !items->GetCategory(static_cast<int>(i)).empty();
        const int index = static_cast<int>(i);
        tab->Toggle.OnValueChanged.Subscribe([this, index](bool on) { OnCategoryChanged(index, on); });
        Tabs.push_back(std::move(tab));
    }
    IsShopBuilt = true;
    // The first tab on selects category 0.
    if (!Tabs.empty()) Tabs[0]->Toggle.Set(true);
}

void Shop::OpenShop() {
    if (auto* ads = AdsMobile::Get()) ads->HideBanner();
    if (!IsShopBuilt) Build();
    for (auto& tab : Tabs) tab->Animated.OnShown();
    OpenPanelSkins();
    if (auto* a = AnalyticsManager::Get()) a->LogOpenShop("MainMenu");
    UpdateGems();
    UpdatePanelVideoGems();
    UpdateGemChest();
    // The start index is kept between visits, so the shop reopens on the same tab and position,
    // with fresh prices and ownership.
    UpdateCategory();
}

void Shop::CloseShop() {
    if (auto* a = AnalyticsManager::Get()) a->LogShowMainMenu("Shop");
    if (auto* ads = AdsMobile::Get()) ads->ShowBanner();
}

void Shop::OpenPanelGems() {
    PanelGems.Show();
    PanelChests.Hide();
    PanelMainShop.Hide();
    UpdatePanelVideoGems();
    UpdateGemChest();
}

void Shop::OpenPanelChest() {
    PanelChests.Show();
    PanelGems.Hide();
    PanelMainShop.Hide();
}

void Shop::OpenPanelSkins() {
    PanelMainShop.Show();
    PanelGems.Hide();
    PanelChests.Hide();
}

bool Shop::CheckConnection() {
    bool reachable = Ctx().GetDevice().IsReachable();
    PanelNoConnection.SetShown(!reachable);
    return reachable;
}

void Shop::UpdateGems() {
    auto* pd = PlayerData::Get();
    HardCurrency.Value = std::to_string(pd ? pd->Gems : 0);
}

void Shop::OnCategoryChanged(int tab, bool on) {
    // Switching the other tabs off below calls back into this method for each one that was on;
    // returning here keeps those calls from changing the selection.
    if (!on) return;
    // One tab of the group is on at a time (the others hear it, so their light goes out).
    for (std::size_t i = 0; i < Tabs.size(); ++i)
        if (static_cast<int>(i) != tab) Tabs[i]->Toggle.Set(false);
    mStartIndex = 0;
    mCategoryIndex = tab;
    UpdateCategory();
}

void Shop::UpdateCategory() {
    auto* items = ItemsManager::Get();
    std::vector<ShopItemInfo> list = items ? items->GetCategory(mCategoryIndex) : std::vector<ShopItemInfo>{};
    const int n = static_cast<int>(Items.size());
    const int count = static_cast<int>(list.size());
    LeftArrow.Visible = mStartIndex > 0;
    // With 6 items and 4 tiles the right arrow shows at start 0 and 1 and goes at 2, where tiles
    // hold items 2 to 5. With 3 items the limit is -1, so it never shows.
    RightArrow.Visible = mStartIndex < count - n;
    auto* backend = BackEnd::Get();
    for (int i = 0; i < n; ++i) {
        ShopItem& tile = *Items[i];
        const int p = mStartIndex + i;
        if (p < 0 || p >= count) {
            // A tile past the end keeps its former item, so Visible is what tells whether its
            // contents count.
            tile.Visible = false;
            continue;
        }
        // Only skins for sale get a price from the backend; for the rest it stays 0 and
        // UpdateButtons hides it.
        std::uint32_t price = 0;
        if (list[p].UnlockCondition == UnlockCondition::Buy && backend)
            if (auto entry = backend->GetItem(list[p].Id)) price = entry->Price;
        tile.Visible = true;
        tile.Init(*this, list[p], price);
    }
}

void Shop::UpdateItems() {
    for (auto& tile : Items)
        if (tile->Visible) tile->UpdateButtons();
}

void Shop::OnLeftArrowClick() {
    // Moves by one tile, not by a page. The range is kept by UpdateCategory, which shows an arrow
    // only where a step is possible.
    --mStartIndex;
    UpdateCategory();
}

void Shop::OnRightArrowClick() {
    ++mStartIndex;
    UpdateCategory();
}

void Shop::OnEarnVideoGemsClick() {
    if (!CheckConnection()) return;
    // Clears what an earlier click left subscribed, so that one finished video cannot pay twice.
    Unsubscribe();
    auto* videos = RewardedVideos::Get();
    if (videos) {
        // Subscribed before the video is started, so a notification raised during that call is not
        // missed.
        mCompletedToken = videos->Completed.Subscribe([this] { EarnVideoGems(); });
        mHiddenToken = videos->Hidden.Subscribe([this] { AdHidden(); });
    }
    // No video to show: the gems are given at once.
    if (!videos || !videos->ShowRewardedVideo("VideoDailyGems")) EarnVideoGems();
}

// Pays for one video. The Completed handler is removed first, so a repeated notification finds
// nobody listening.
void Shop::EarnVideoGems() {
    if (auto* videos = RewardedVideos::Get(); videos && mCompletedToken) videos->Completed.Unsubscribe(mCompletedToken);
    mCompletedToken = 0;
    auto* pd = PlayerData::Get();
    if (!pd) return;
    pd->UpdateVideoGemsEarned(Now());
    DailyGemsPanel.Hide();
    pd->AddGems(Tuning.VideoGems);
    if (auto* a = AnalyticsManager::Get()) a->LogEarnGems(Tuning.VideoGems, "VideoEarnDailyGem");
    if (auto* backend = BackEnd::Get()) backend->AddGems(Tuning.VideoGems);
}

void Shop::AdHidden() {
    if (auto* videos = RewardedVideos::Get(); videos && mHiddenToken) videos->Hidden.Unsubscribe(mHiddenToken);
    mHiddenToken = 0;
    // If Completed came before Hidden, its token is already 0 and the delayed detach does nothing.
    // If the video was closed early, the detach ends the wait for a reward.
    Invoke([this] { DetachFromEvent(); }, DETACH_DELAY);
}

void Shop::DetachFromEvent() {
    if (auto* videos = RewardedVideos::Get(); videos && mCompletedToken) videos->Completed.Unsubscribe(mCompletedToken);
    mCompletedToken = 0;
}

void Shop::Unsubscribe() {
    auto* videos = RewardedVideos::Get();
    if (videos && mCompletedToken) videos->Completed.Unsubscribe(mCompletedToken);
    if (videos && mHiddenToken) videos->Hidden.Unsubscribe(mHiddenToken);
    // The tokens are cleared even when the provider is gone, so they are not used later on another
    // one.
    mCompletedToken = mHiddenToken = 0;
}

void Shop::UpdatePanelVideoGems() {
    auto* pd = PlayerData::Get();
    if (!pd) return;
    std::int64_t next = pd->MyCookieData.TicksLastTimeDailyGemsEarned +
                        static_cast<std::int64_t>(Tuning.SecondsBetweenVideoGems) * DateTime::TICKS_PER_SECOND;
    // This only ever shows the panel; EarnVideoGems hides it. At exactly the due tick the offer is
    // still withheld.
    if (next < Now()) DailyGemsPanel.Show();
}

void Shop::UpdateGemChest() {
    auto* pd = PlayerData::Get();
    if (!pd) return;
    mTicksBetweenChest = static_cast<std::int64_t>(Tuning.SecondsBetweenGemChests) * DateTime::TICKS_PER_SECOND;
    std::int64_t elapsed = Now() - pd->MyCookieData.TicksLastTimeDailyChestOpen;
    // A claim stamped in the future (a clock set back) waits no longer than one period.
    if (elapsed < 0) elapsed = 0;
    // A stamp of 0 means no claim yet, so a new profile can open the chest at once.
    mChestReady = pd->MyCookieData.TicksLastTimeDailyChestOpen == 0 || elapsed >= mTicksBetweenChest;
    ChestGemsButton.Interactable = mChestReady;
    TextChestGems.Value = mChestReady ? std::string(CHEST_READY) : ChestNotReady(mTicksBetweenChest - elapsed);
    // With a 24-hour period and 6 hours elapsed, the fill is 0.25 and the text counts from
    // 18:00:00. Dividing as double keeps large tick counts from losing precision before the result
    // is narrowed.
    FillToOpenChest.Fill = mChestReady ? 1.0f
                                       : static_cast<float>(static_cast<double>(elapsed) / static_cast<double>(mTicksBetweenChest));
}

void Shop::EarnedDailyGems() {
    auto* pd = PlayerData::Get();
    // Relies on the readiness found by the last UpdateGemChest, which must run again before
    // another claim is accepted.
    if (!pd || !mChestReady) return;
    pd->UpdateDailyGemsEarned(Now());
    pd->AddGems(Tuning.DailyGemsInChest);
    if (auto* a = AnalyticsManager::Get()) a->LogEarnGems(Tuning.DailyGemsInChest, "ChestEarnDailyGem");
    if (auto* backend = BackEnd::Get()) backend->AddGems(Tuning.DailyGemsInChest);
    // From here on the widgets get the state UpdateGemChest would give with no time elapsed:
    // button off, fill at 0 and the full period on the clock, 24:00:00 for a period of 86400
    // seconds.
    ChestGemsButton.Interactable = false;
    mTicksBetweenChest = static_cast<std::int64_t>(Tuning.SecondsBetweenGemChests) * DateTime::TICKS_PER_SECOND;
    TextChestGems.Value = ChestNotReady(mTicksBetweenChest);
    mChestReady = false;
    FillToOpenChest.Fill = 0;
}

}  // namespace kravo
