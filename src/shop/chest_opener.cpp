/*
 * Sells chests, asks the backend to open them and plays out the packs of its answer. A click on an
 * offer either pays with gems or counts a rewarded video; both routes, like the free chest, end in
 * ChestOpener::OpenChest, which lets one request run at a time. The answer corrects the gem
 * balance and, when granted, LayOut builds the tiles and PackRoutine shows and then reveals them.
 * Tiles report back through OpenPack, whose count ends the routine and brings up the Close button.
 * Cards enter the local profile when a tile is shown, so Close shows the remaining tiles while
 * Hide drops them.
 */
#include "shop/chest_opener.h"

#include "backend/player_data_profile.h"
#include "engagement/ads_mobile.h"
#include "engagement/analytics_manager.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/scheduler.h"
#include "profile/player_data.h"
#include "shop/cards_manager.h"
#include "shop/rewarded_videos.h"
#include "shop/shop.h"

namespace kravo {

namespace {

// Without a Shop object the device's own reachability decides.
bool ShopConnection() {
    if (auto* shop = Shop::Get()) return shop->CheckConnection();
    return Ctx().GetDevice().IsReachable();
}

}  // namespace

// --- CardContainer ---------------------------------------------------------------------------

void CardContainer::Init(ChestOpener& opener, const CardDesc& card, int amount, int balance) {
    mOpener = &opener;
    Amount = amount;
    mBalance = balance;
    Appeared = Revealed = false;
    CardTile.Init(nullptr, card);
    Tap.Label = "x" + std::to_string(amount);
    Tap.OnClick.Clear();
    // The handler holds this tile's address, which stays put because LayOut keeps the tiles behind
    // unique_ptr.
    Tap.OnClick.Subscribe([this] { OnClickContainer(); });
}

void CardContainer::Show() {
    // The server granted the cards with the chest; the profile takes its count.
    auto* pd = PlayerData::Get();
    const CardDesc* d = CardTile.Desc;
    if (pd && d) {
        auto& count = pd->Cards[d->Id];
        // A positive balance replaces the local count: 2 copies and a balance of 5 give 5,
        // whatever the pack held. Without a balance the pack is added, 2 + 3 = 5, and in that case
        // a second Show would count it twice.
        count = mBalance > 0 ? mBalance : count + Amount;
    }
    if (auto* cards = CardsManager::Get(); cards && d) cards->SetCardOwned(d->Id, true);
    if (d) CardTile.Init(nullptr, *d);
    Appeared = true;
}

void CardContainer::ClickAuto() {
    if (Revealed) return;
    // Set before OpenPack, so a tile counts once whether the timer, the faster button or a tap
    // turns it.
    Revealed = true;
    if (mOpener) mOpener->OpenPack();
}

void CardContainer::OnClickContainer() {
    // A face-down tile that has appeared turns over once.
    if (!Appeared || Revealed) return;
    Revealed = true;
    if (mOpener) mOpener->OpenPack();
}

// --- CardShop --------------------------------------------------------------------------------

void CardShop::Init(CardRarity rarity) {
    Rarity = rarity;
    Title.Value = std::string(CardRarityName(rarity)) + " chest";
    // Cleared first, so a repeated Init does not leave two handlers answering one click.
    BuyButton.OnClick.Clear();
    BuyButton.OnClick.Subscribe([this] { OnClickChest(); });
    LoginToBuy.Value = "Log in to buy";
    auto* cards = CardsManager::Get();
    // A price of 0, or no CardsManager yet, makes this a video offer, the same rule as in
    // IsVideoChest. The label is written from the prices known at this moment.
    const int price = cards ? cards->ChestPrices[static_cast<int>(rarity)] : 0;
    if (price > 0) {
        Price.Value = std::to_string(price);
        BuyButton.Label = "Buy";
    } else {
        Price.Value = "Free for 5 videos";
        BuyButton.Label = "Watch a video";
    }
}

bool CardShop::IsVideoChest() const {
    auto* cards = CardsManager::Get();
    return !cards || cards->ChestPrices[static_cast<int>(Rarity)] <= 0;
}

void CardShop::OnShown() {
    auto* backend = BackEnd::Get();
    const bool in = backend && backend->IsLoggedIn();
    BuyButton.Visible = in;
    LoginToBuy.Visible = !in;
}

void CardShop::OnClickChest() {
    if (!ShopConnection()) return;
    auto* cards = CardsManager::Get();
    auto* pd = PlayerData::Get();
    auto* opener = ChestOpener::Get();
    if (!cards || !pd || !opener) return;
    const int price = cards->ChestPrices[static_cast<int>(Rarity)];
    if (price <= 0) {
        auto* videos = RewardedVideos::Get();
        if (!videos) return;
        // Drops a pair left by an earlier click, so one finished video is not counted twice.
        Unsubscribe();
        mCompletedToken = videos->Completed.Subscribe([this] { OnAdCompletedChest(); });
        mHiddenToken = videos->Hidden.Subscribe([this] { OnAdHiddenChest(); });
        // When no video is shown the subscriptions end here; otherwise a video started by another
        // feature would count for this chest.
        if (!videos->ShowRewardedVideo("FreeChest")) Unsubscribe();
        return;
    }
    // Stops a request the player cannot pay for. Gems are not taken here: the balance changes when
    // OpenChest gets its answer.
    if (pd->Gems < price) return;
    const std::string name = "Chest_" + std::string(CardRarityName(Rarity));
    opener->OpenChest(Rarity, "Gems", [name](const BackEnd::ShopReceipt* r) {
        if (auto* a = AnalyticsManager::Get(); a && r && r->Done) a->LogBuyCardOrChest(name, r->Price);
    });
}

void CardShop::Unsubscribe() {
    auto* videos = RewardedVideos::Get();
    if (videos && mCompletedToken) videos->Completed.Unsubscribe(mCompletedToken);
    if (videos && mHiddenToken) videos->Hidden.Unsubscribe(mHiddenToken);
    // Zero stands for no subscription, so calling this again does nothing.
    mCompletedToken = mHiddenToken = 0;
}

void CardShop::OnAdHiddenChest() {
    // The video is over. Watched to its end, "completed" came first; closed early, nothing is
    // counted, and the next video (of any feature) is not this offer's.
    Unsubscribe();
}

void CardShop::OnAdCompletedChest() {
    Unsubscribe();
    auto* pd = PlayerData::Get();
    if (!pd) return;
    auto& seen = pd->MyCookieData.VideoSeenForChest;
    seen += 1;
    // At least five: a counter left above five (an answer that never came) still opens.
    if (seen >= VIDEOS_PER_CHEST) {
        if (auto* a = AnalyticsManager::Get()) a->LogBuyCardOrChest("Chest_" + std::string(CardRarityName(Rarity)), 0);
        // Reset before the request, because OpenChest calls back at once when there is no backend,
        // and a later reset would wipe the 5 restored there. Example: the fifth video takes 4 to
        // 5, the chest is requested and the counter drops to 0; a refusal puts it back to 5, and
        // the next video makes it 6, which asks again.
        seen = 0;
        if (auto* opener = ChestOpener::Get())
            opener->OpenChest(Rarity, "Videos", [](const BackEnd::ShopReceipt* r) {
                // Refused or unanswered: the videos stay counted and the next one asks again.
                auto* pd = PlayerData::Get();
                if (pd && (!r || !r->Done)) {
                    pd->MyCookieData.VideoSeenForChest = VIDEOS_PER_CHEST;
                    pd->Save();
                }
            });
    }
    pd->Save();
    ShowVideoCount();
}

void CardShop::ShowVideoCount() {
    auto* pd = PlayerData::Get();
    Price.Value = "Watch videos " + std::to_string(pd ? pd->MyCookieData.VideoSeenForChest : 0) + "/5";
}

// --- ChestOpener -----------------------------------------------------------------------------

ChestOpener::ChestOpener() : ChestOpener(ShopTuning::Load()) {}

ChestOpener::ChestOpener(const ShopTuning& tuning) : ChestOpener(tuning.DelayShow, tuning.DelayReveal) {}

ChestOpener::ChestOpener(float delayShow, float delayReveal) : DelayShow(delayShow), DelayReveal(delayReveal) {
    CloseButton.Label = "Close";
    CloseButton.OnClick.Subscribe([this] { Close(); });
    OpenFasterButton.Label = "Open faster";
    OpenFasterButton.OnClick.Subscribe([this] { OnClickToOpenFaster(); });
    FreeChestButton.Label = "Open my free chest";
    FreeChestButton.OnClick.Subscribe([this] { OpenFreeChest(); });
    FreeChestText.Value = "Welcome! Your first chest is free.";
    Notice.Visible = false;
    // Offers are built in rarity order, so Offers[r] is the offer of rarity r. Their click
    // handlers hold the offer's address, which unique_ptr keeps stable while the vector grows.
    for (int r = 0; r < CARD_RARITY_COUNT; ++r) {
        auto offer = std::make_unique<CardShop>();
        offer->Init(static_cast<CardRarity>(r));
        Offers.push_back(std::move(offer));
    }
    if (auto* c = ClientContext::Current()) {
        c->Register<ChestOpener>(this);
        // Remembered so that the destructor unregisters from this same context, even if another
        // has become current.
        mContext = c;
    }
}

ChestOpener::~ChestOpener() {
    if (mContext) mContext->Unregister<ChestOpener>(this);
}

ChestOpener* ChestOpener::Get() { return GetManager<ChestOpener>(); }

void ChestOpener::Start() {
    // An account switch takes the opening screen away (the packs belong to the account left).
    if (auto* p = dynamic_cast<PlayerDataProfile*>(GetManager<BackEndProfile>()))
        p->HideChestScreen = [] {
            if (auto* o = ChestOpener::Get()) o->Hide();
        };
}

void ChestOpener::OnDestroy() {
    StopRoutines();
    if (auto* p = dynamic_cast<PlayerDataProfile*>(GetManager<BackEndProfile>())) p->HideChestScreen = nullptr;
}

void ChestOpener::Hide() {
    // The routine indexes mContainers, so it has to stop before the tiles are destroyed.
    StopRoutines();
    mContainers.clear();
    mOpenedPacks = 0;
    ChestCanvas.Hide();
}

void ChestOpener::OpenChest(CardRarity rarity, const std::string& payment, AnswerCallback after) {
    auto* backend = BackEnd::Get();
    auto* pd = PlayerData::Get();
    if (Pending) return;
    if (auto* ads = AdsMobile::Get()) ads->HideBanner();
    if (!backend) {
        if (after) after(nullptr);
        return;
    }
    Pending = true;
    Notice.Visible = false;
    if (pd) pd->BlockCanvas.Show();
    // The answer may arrive after this object is gone; the weak pointer expires with mAlive and
    // tells the callback so.
    std::weak_ptr<bool> alive = mAlive;
    backend->OpenChest(std::string(CardRarityName(rarity)), payment,
                       [this, alive, rarity, after](const BackEnd::ShopReceipt* r) {
                           auto* pd = PlayerData::Get();
                           // Unblocks the screen before the alive check, so input does not stay
                           // blocked when the opener was destroyed in the meantime.
                           if (pd) pd->BlockCanvas.Hide();
                           if (!alive.lock()) return;
                           Pending = false;
                           // The receipt carries the balance, not the price, so the difference is
                           // applied: 100 local gems and 60 in the receipt add -40. This runs for
                           // refusals too, which corrects a stale local balance.
                           if (pd && r && r->Gems != pd->Gems) pd->AddGems(r->Gems - pd->Gems);
                           if (!r || !r->Done) {
                               Notice.Value = !r ? "The chest needs a connection to the game server."
                                              : r->Reason == "NotEnoughGems" ? "Not enough gems."
                                              : r->Reason == "VideoChestsSpent"
                                                  ? "No more video chests today. Come back tomorrow."
                                                  : "The chest could not be opened (" + r->Reason + ").";
                               Notice.Visible = true;
                           } else {
                               LayOut(rarity, *r);
                           }
                           // Runs once the tiles are laid out or the notice is set, and before the
                           // ChestAnswered listeners.
                           if (after) after(r);
                           ChestAnswered.Raise(r);
                       });
}

void ChestOpener::OpenFreeChest() {
    auto* cards = CardsManager::Get();
    // With no answer, or a refusal for another reason, the offer stays up and can be tried again.
    OpenChest(cards ? cards->FreeChestRarity : CardRarity::Rare, "FreeChest", [](const BackEnd::ShopReceipt* r) {
        // Opened, or taken before on this account: the offer goes.
        if (r && (r->Done || r->Reason == "FreeChestTaken"))
            if (auto* pd = PlayerData::Get()) pd->FreeChestCanvas.Hide();
    });
}

void ChestOpener::LayOut(CardRarity rarity, const BackEnd::ShopReceipt& receipt) {
    // A routine from an earlier chest would go on walking the tiles that are cleared below.
    StopRoutines();
    auto* cards = CardsManager::Get();
    CloseButton.Visible = false;
    OpenFasterButton.Interactable = false;
    mOpenedPacks = 0;
    mContainers.clear();
    Title.Value = std::string(CardRarityName(rarity)) + " chest";
    ChestCanvas.Show();
    for (auto& [id, count] : receipt.Packs) {
        const CardDesc* desc = cards ? cards->GetCard(id) : nullptr;
        if (!desc) {
            // A card this game does not know (an older catalogue): the server holds it all the same.
            log::Warn("chests: the server granted an unknown card {}", id);
            continue;
        }
        auto tile = std::make_unique<CardContainer>();
        auto it = receipt.Balances.find(id);
        // A card missing from the balances gets 0, which makes Show add the pack's amount instead.
        tile->Init(*this, *desc, count, it == receipt.Balances.end() ? 0 : it->second);
        mContainers.push_back(std::move(tile));
    }
    if (mContainers.empty()) {
        // With no tiles OpenPack is never called, so nothing else would bring up the Close button.
        CloseButton.Visible = true;
        return;
    }
    StartRoutine(PackRoutine());
}

// Shows the tiles one by one, then turns one per DelayReveal until all are counted. With 3 packs
// and delays of 0.5 and 0.8 the tiles appear at about 0, 0.5 and 1.0 seconds, the faster button
// wakes at 1.5, and the reveals come at 2.3, 3.1 and 3.9. Tiles turned by hand also raise the
// count, so the loop ends sooner.
Routine ChestOpener::PackRoutine() {
    for (std::size_t i = 0; i < mContainers.size(); ++i) {
        mContainers[i]->Show();
        co_await Wait(DelayShow);
    }
    OpenFasterButton.Interactable = true;
    co_await Wait(DelayReveal);
    while (mOpenedPacks < static_cast<int>(mContainers.size())) {
        if (CardContainer* next = NextFaceDown()) next->ClickAuto();
        co_await Wait(DelayReveal);
    }
}

CardContainer* ChestOpener::NextFaceDown() const {
    for (auto& c : mContainers)
        if (!c->Revealed) return c.get();
    return nullptr;
}

void ChestOpener::OpenPack() {
    mOpenedPacks += 1;
    // The last tile turned swaps the faster button for the Close button.
    if (mOpenedPacks >= static_cast<int>(mContainers.size())) {
        OpenFasterButton.Interactable = false;
        CloseButton.Visible = true;
    }
}

void ChestOpener::OnClickToOpenFaster() {
    // Turns one tile per press. Tiles appear in order, so if the first face-down one has not
    // appeared, no later one has either.
    if (CardContainer* next = NextFaceDown(); next && next->Appeared) next->ClickAuto();
}

void ChestOpener::Close() {
    // Stopped first, so the routine does not go on revealing tiles behind a closed screen.
    StopRoutines();
    // Closing early loses nothing: every pack's cards were granted by the server already.
    for (auto& c : mContainers)
        if (!c->Appeared) c->Show();
    ChestCanvas.Hide();
    // Redraws the card slots after the profile's card counts have changed.
    if (auto* slots = CardsSlots::Get()) slots->Init();
}

}  // namespace kravo
