/*
 * Draws the card slots and the inventory panel and carries out equipping, unequipping and
 * purchases. A tapped slot first checks the connection, then opens the inventory for that slot or,
 * if locked, buys the next extra slot. The profile's Slots, Cards and AdditionalSlots are the
 * state behind the widgets: handlers change them first and then call Init to redraw. Purchases are
 * settled by the backend, whose receipt sets the local gems and counts. Its answer may arrive
 * late, so the callbacks check mAlive before touching the panel.
 */
#include "shop/cards_slots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "backend/back_end.h"
#include "engagement/ads_mobile.h"
#include "engagement/analytics_manager.h"
#include "platform/context.h"
#include "platform/log.h"
#include "shop/cards_manager.h"

namespace kravo {

namespace {

// The entry of a receipt's Balances that holds the number of extra slots.
constexpr const char* SLOTS_KEY = "additionalSlots";

// %g drops trailing zeros: 10 gives "10" and 2.5 gives "2.5".
std::string ShortDecimal(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

std::string FormatDescription(const CardDesc& desc) {
    std::string out = desc.Description;
    const std::string value = ShortDecimal(desc.Value);
    // Replaces every placeholder; the search goes on behind the inserted value, so inserted text
    // isn't scanned again.
    for (auto p = out.find("{0}"); p != std::string::npos; p = out.find("{0}", p + value.size()))
        out.replace(p, 3, value);
    return out;
}

// What the player sees when the server refused or did not answer.
std::string RefusalText(const BackEnd::ShopReceipt* r) {
    if (!r) return "The purchase needs a connection to the game server.";
    if (r->Reason == "NotEnoughGems") return "Not enough gems.";
    return "The purchase was refused (" + r->Reason + ").";
}

// The local gem balance follows the server's.
void FollowGems(PlayerData& pd, int serverGems) {
    // AddGems takes a change, not a balance: with 120 local and 70 on the server, it gets -50.
    if (serverGems != pd.Gems) pd.AddGems(serverGems - pd.Gems);
}

}  // namespace

// Ids that differ just in their last character form a family: "abc1" and "abc2" both give "abc".
// The empty id is returned as it is, since size() - 1 would wrap around.
std::string CardFamily(const std::string& id) { return id.empty() ? id : id.substr(0, id.size() - 1); }

// Boosts and speed are percentages, the other types plain amounts: a value of 5 reads "+5% ATK"
// for AttackBoost and "+5" for StartGold.
std::string CardEffectText(const CardDesc& desc) {
    std::string s = "+" + ShortDecimal(desc.Value);
    switch (desc.Type) {
        case CardType::AttackBoost: return s + "% ATK";
        case CardType::HPBoost: return s + "% HP";
        case CardType::Speed: return s + "%";
        default: return s;
    }
}

// An index out of range, a missing slot list and an unset slot all give the empty id, so callers
// need a single test.
std::string SlotCardId(const PlayerData& pd, int index) {
    const auto& slots = pd.MyCookieData.Slots;
    if (!slots || index < 0 || index >= static_cast<int>(slots->size())) return {};
    return (*slots)[index].value_or("");
}

// --- Card ------------------------------------------------------------------------------------

void Card::Init(CardsInventory* inventory, const CardDesc& desc) {
    mInventory = inventory;
    // Points into the catalogue without owning it: the CardDesc must outlive the tile and stay at
    // its address.
    Desc = &desc;
    auto* cards = CardsManager::Get();
    auto* pd = PlayerData::Get();
    Picture.Sprite = desc.Sprite;
    Name.Value = desc.Name;
    const Color rarity = cards ? cards->Colors[static_cast<int>(desc.Rarity)] : Color::White();
    Frame.Colour = rarity;
    Name.Colour = rarity;
    // The presence of an entry counts, not its number: a card used up to 0 copies is still found,
    // and so can be bought again.
    AlreadyFound = (cards && cards->TestMode) || (pd && pd->Cards.count(desc.Id) > 0);
    Owned.Visible = AlreadyFound;
    // Sort gives the same tile another card, so what the last one left must be reset before the
    // early return.
    Amount = 0;
    Activated.Visible = false;
    AlreadyEquipped = false;
    Count.Visible = Effect.Visible = AmountZero.Visible = AlreadyFound;
    // Not found: the tile shows an unknown card.
    if (!AlreadyFound) return;
    // Activated marks a card held in any slot, AlreadyEquipped one held in a slot other than the
    // edited one. A CardSlot passes no inventory and skips both.
    if (inventory && pd)
        for (int i = 0; i < CardsSlots::SLOT_COUNT; ++i)
            if (SlotCardId(*pd, i) == desc.Id) {
                Activated.Visible = true;
                if (i != inventory->CurrentSlotIndex) AlreadyEquipped = true;
            }
    if (pd) {
        auto it = pd->Cards.find(desc.Id);
        Amount = it == pd->Cards.end() ? 0 : it->second;
    }
    Count.Value = std::to_string(Amount);
    Effect.Value = GetCardEffect();
    AmountZero.Visible = Amount == 0;
}

void Card::OnClickCard() {
    if (mInventory) mInventory->SelectCard(*this);
}

// --- CardsInventory --------------------------------------------------------------------------

CardsInventory::CardsInventory(CardsSlots& slots) : mSlots(&slots) {
    Equip.Label = "Equip";
    UnEquip.Label = "Unequip";
    Buy.Label = "Buy";
    Close.Label = "Close";
    AlreadyEquipped.Value = "Already equipped in another slot";
    UnknownCard.Value = "Find this card in a chest first";
    Equip.OnClick.Subscribe([this] { OnClickEquip(); });
    UnEquip.OnClick.Subscribe([this] { OnClickUnequip(); });
    Buy.OnClick.Subscribe([this] { OnClickBuy(); });
    Close.OnClick.Subscribe([this] { Panel.Hide(); });
}

// Makes one blank tile per catalogue card, and does nothing once tiles exist; Sort gives them
// their cards.
void CardsInventory::CreateTiles() {
    auto* cards = CardsManager::Get();
    if (!cards || !Cards.empty()) return;
    for (std::size_t i = 0; i < cards->Cards.size(); ++i) {
        auto tile = std::make_unique<Card>();
        // The unique_ptr is moved into Cards, but the Card itself stays where it is, so the
        // handler can keep this pointer.
        Card* raw = tile.get();
        tile->Selected.OnValueChanged.Subscribe([raw](bool on) {
            if (on) raw->OnClickCard();
        });
        Cards.push_back(std::move(tile));
    }
}

// Orders pointers and leaves the catalogue as it is, because the tiles' Desc pointers refer to its
// elements. Equipped cards come first, then owned ones, then lower rarity, then the higher soldier
// value; ties keep the catalogue's order. The tiles keep their places and take the card of the
// same position.
void CardsInventory::Sort() {
    auto* cards = CardsManager::Get();
    if (!cards) return;
    std::vector<const CardDesc*> order;
    for (auto& c : cards->Cards) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(), [](const CardDesc* a, const CardDesc* b) {
        if (a->Equipped != b->Equipped) return a->Equipped;
        if (a->Owned != b->Owned) return a->Owned;
        if (a->Rarity != b->Rarity) return a->Rarity < b->Rarity;
        return ToInt(a->Soldier) > ToInt(b->Soldier);
    });
    for (std::size_t i = 0; i < Cards.size() && i < order.size(); ++i) Cards[i]->Init(this, *order[i]);
}

void CardsInventory::Open(int index, const std::string& id) {
    if (auto* ads = AdsMobile::Get()) ads->HideBanner();
    CreateTiles();
    Panel.Show();
    // Must be set before Sort, since Card::Init compares each slot with it.
    CurrentSlotIndex = index;
    mCurrentId = id;
    CardInfo.Hide();
    // Until a tile is selected, the equip, unequip and buy handlers have no card and do nothing.
    mCurrentCard = nullptr;
    Sort();
    Card* select = nullptr;
    for (auto& tile : Cards) {
        // Without notification, as a change event could run SelectCard in the middle of the loop.
        tile->Selected.SetWithoutNotify(false);
        if (!id.empty() && tile->Desc && tile->Desc->Id == id) select = tile.get();
    }
    // An empty slot opens on the first card in sorted order. An id that no tile shows selects
    // nothing, and the info stays hidden.
    if (!select && id.empty() && !Cards.empty()) select = Cards.front().get();
    if (select) {
        select->Selected.SetWithoutNotify(true);
        SelectCard(*select);
    }
}

void CardsInventory::SelectCard(Card& tile) {
    if (!tile.Desc) return;
    // Makes the tiles exclusive: setting the others silently keeps their handlers from calling
    // back into this method.
    for (auto& t : Cards) t->Selected.SetWithoutNotify(t.get() == &tile);
    mCurrentCard = &tile;
    const CardDesc& d = *tile.Desc;
    auto* cards = CardsManager::Get();
    CardInfo.Show();
    InfoPicture.Sprite = d.Sprite;
    InfoName.Value = d.Name;
    InfoDescription.Value = FormatDescription(d);
    InfoPrice.Value = cards ? std::to_string(cards->CardPrices[static_cast<int>(d.Rarity)]) : "0";
    InfoEffect.Value = tile.GetCardEffect();
    if (cards) InfoName.Colour = cards->Colors[static_cast<int>(d.Rarity)];
    const bool e = tile.AlreadyEquipped, f = tile.AlreadyFound;
    const int a = tile.Amount;
    const bool inEditedSlot = d.Id == mCurrentId;
    AlreadyEquipped.Visible = e;
    // A found card with copies gets Equip, one without copies gets Buy and its price, and the card
    // of the edited slot gets Unequip. A card held in another slot gets none of them, just the
    // note.
    Equip.Visible = !e && f && a > 0 && !inEditedSlot;
    UnEquip.Visible = !e && inEditedSlot;
    // Only a card found before can be bought.
    Buy.Visible = !e && f && a == 0;
    InfoPrice.Visible = Buy.Visible;
    UnknownCard.Visible = !e && !f;
}

void CardsInventory::OnClickEquip() {
    auto* pd = PlayerData::Get();
    auto* cards = CardsManager::Get();
    if (!pd || !cards || !mCurrentCard || !mCurrentCard->Desc || !pd->MyCookieData.Slots) return;
    auto& slots = *pd->MyCookieData.Slots;
    if (CurrentSlotIndex < 0 || CurrentSlotIndex >= static_cast<int>(slots.size())) return;
    const std::string id = mCurrentCard->Desc->Id;
    // Equipping "abc2" empties whichever slot holds "abc1", and also a slot that already holds
    // "abc2".
    const std::string family = CardFamily(id);
    // One card of a family in all slots.
    for (auto& slot : slots) {
        std::string held = slot.value_or("");
        if (!held.empty() && CardFamily(held) == family) {
            cards->SetCardEquipped(held, false);
            slot = std::string();
        }
    }
    // The old card's flag is cleared before the new one is set; in the other order, equipping the
    // same card again would leave it unflagged.
    cards->SetCardEquipped(mCurrentId, false);
    cards->SetCardEquipped(id, true);
    mCurrentId = id;
    // Written after the loop, which may have just emptied this very slot.
    slots[CurrentSlotIndex] = id;
    pd->Save();
    mSlots->Init();
    Panel.Hide();
    if (auto* a = AnalyticsManager::Get()) a->LogEquipCard(id);
}

void CardsInventory::OnClickUnequip() {
    auto* pd = PlayerData::Get();
    auto* cards = CardsManager::Get();
    if (!pd || !cards || !mCurrentCard || !mCurrentCard->Desc || !pd->MyCookieData.Slots) return;
    auto& slots = *pd->MyCookieData.Slots;
    if (CurrentSlotIndex < 0 || CurrentSlotIndex >= static_cast<int>(slots.size())) return;
    // UnEquip is shown for the card of the edited slot, so the selected card is the one whose flag
    // has to go.
    cards->SetCardEquipped(mCurrentCard->Desc->Id, false);
    mCurrentId.clear();
    slots[CurrentSlotIndex] = std::string();
    pd->Save();
    mSlots->Init();
    Panel.Hide();
}

// Local checks just save a pointless request; the card and the gems change when the receipt
// arrives, not before.
void CardsInventory::OnClickBuy() {
    auto* pd = PlayerData::Get();
    auto* cards = CardsManager::Get();
    auto* backend = BackEnd::Get();
    if (!pd || !cards || !backend || !mCurrentCard || !mCurrentCard->Desc) return;
    const CardDesc& d = *mCurrentCard->Desc;
    const int price = cards->CardPrices[static_cast<int>(d.Rarity)];
    // One purchase at a time: a second tap before the answer would buy a second copy.
    if (mBuying) return;
    if (pd->Gems < price) return;
    if (!mSlots->CheckConnection()) return;
    pd->BlockCanvas.Show();
    mBuying = true;
    // The callback holds this weakly: once the inventory is gone, lock() fails and no member is
    // touched.
    std::weak_ptr<bool> alive = mAlive;
    // A copy for the callback, as the selection may have changed by the time the answer comes.
    const std::string id = d.Id;
    backend->BuyCard(id, [this, alive, id](const BackEnd::ShopReceipt* r) {
        auto* pd = PlayerData::Get();
        // The canvas belongs to the profile, so it is released even when the inventory no longer
        // exists.
        if (pd) pd->BlockCanvas.Hide();
        if (!alive.lock()) return;
        mBuying = false;
        if (!pd) return;
        if (!r || !r->Done) {
            mSlots->Notice.Value = RefusalText(r);
            mSlots->Notice.Visible = true;
            // A refusal also carries the server's gem balance, which corrects a stale local one.
            if (r) FollowGems(*pd, r->Gems);
            return;
        }
        mSlots->Notice.Visible = false;
        FollowGems(*pd, r->Gems);
        auto it = r->Balances.find(id);
        // The server's count wins; without one the purchase adds a single copy, so 0 becomes 1.
        pd->Cards[id] = it != r->Balances.end() ? it->second : pd->Cards[id] + 1;
        if (auto* cards = CardsManager::Get()) cards->SetCardOwned(id, true);
        if (auto* a = AnalyticsManager::Get()) a->LogBuyCardOrChest("Card_" + id, r->Price);
        for (auto& tile : Cards)
            if (tile->Desc && tile->Desc->Id == id) {
                // Init must run before SelectCard, which reads the tile's new Amount to swap Buy
                // for Equip.
                tile->Init(this, *tile->Desc);
                SelectCard(*tile);
            }
    });
}

// --- CardSlot --------------------------------------------------------------------------------

void CardSlot::Init(CardsSlots& slots, int index) {
    mCardsSlots = &slots;
    Index = index;
    // Cleared first so that a locked or empty slot hands no old card to the inventory.
    Id.clear();
    auto* pd = PlayerData::Get();
    auto* cards = CardsManager::Get();
    const int extra = pd ? pd->AdditionalSlots : 0;
    // AdditionalSlots is also the highest open index: with 1, slots 0 and 1 are open and slot 2 is
    // locked. Slot 0 is open even without a profile.
    Locked.Visible = extra < index;
    Price.Visible = Locked.Visible;
    if (Locked.Visible) {
        Active.Visible = false;
        Empty.Visible = false;
        // Slot 0 has no price, so slot 2 reads SlotPrices[1]; a slot beyond the list shows 0.
        mPrice = cards && index - 1 < static_cast<int>(cards->SlotPrices.size()) ? cards->SlotPrices[index - 1] : 0;
        Price.Value = std::to_string(mPrice);
        Button.Label = "Unlock";
        return;
    }
    Empty.Visible = true;
    Active.Visible = false;
    Button.Label = "Choose a card";
    if (!pd || !cards) return;
    const std::string id = SlotCardId(*pd, index);
    auto it = pd->Cards.find(id);
    // A slot whose card has no copy left is drawn empty (and keeps the id until changed).
    if (id.empty() || it == pd->Cards.end() || it->second <= 0) return;
    const CardDesc* desc = cards->GetCard(id);
    if (!desc) return;
    Empty.Visible = false;
    Active.Visible = true;
    // With no inventory given, the tile leaves out the equipped marks.
    CurrentCard.Init(nullptr, *desc);
    Id = id;
    Button.Label = "Change";
}

void CardSlot::OnClickSlot() {
    if (!mCardsSlots || !mCardsSlots->CheckConnection()) return;
    if (!Locked.Visible) {
        mCardsSlots->OnClickSlot(Index);
        return;
    }
    mCardsSlots->BuyNextSlot();
}

// --- CardsSlots ------------------------------------------------------------------------------

CardsSlots::CardsSlots() : Inventory(*this) {
    for (int i = 0; i < SLOT_COUNT; ++i) {
        Slots[i].Index = i;
        Slots[i].Button.OnClick.Subscribe([this, i] { Slots[i].OnClickSlot(); });
    }
    Notice.Visible = false;
    if (auto* c = ClientContext::Current()) {
        c->Register<CardsSlots>(this);
        mContext = c;
    }
}

CardsSlots::~CardsSlots() {
    if (mContext) mContext->Unregister<CardsSlots>(this);
}

CardsSlots* CardsSlots::Get() { return GetManager<CardsSlots>(); }

void CardsSlots::Start() {
    // Lets others redraw the slots through the profile, as the result screen does after using up
    // cards.
    if (auto* pd = PlayerData::Get()) pd->SlotsPanel = this;
    Inventory.CreateTiles();
    Init();
}

void CardsSlots::OnDestroy() {
    // A panel started later may have taken the place; its pointer is left alone.
    if (auto* pd = PlayerData::Get(); pd && pd->SlotsPanel == this) pd->SlotsPanel = nullptr;
}

void CardsSlots::Init() {
    for (int i = 0; i < SLOT_COUNT; ++i) Slots[i].Init(*this, i);
}

void CardsSlots::OnClickSlot(int index) {
    if (index < 0 || index >= SLOT_COUNT) return;
    if (auto* ads = AdsMobile::Get()) ads->HideBanner();
    Inventory.Open(index, Slots[index].Id);
}

bool CardsSlots::CheckConnection() {
    bool reachable = Ctx().GetDevice().IsReachable();
    // Also updates the notice panel, so a later successful check hides it again.
    PanelNoConnection.SetShown(!reachable);
    return reachable;
}

// Extra slots open in order whatever locked slot was tapped, each at its own price.
void CardsSlots::BuyNextSlot() {
    auto* pd = PlayerData::Get();
    auto* cards = CardsManager::Get();
    auto* backend = BackEnd::Get();
    if (!pd || !cards || !backend) return;
    // With one extra slot bought, next is 2 and its price is SlotPrices[1].
    const int next = pd->AdditionalSlots + 1;
    // Stops when either the prices or the slots run out; slot 0 is not for sale, hence SLOT_COUNT
    // - 1.
    if (next > static_cast<int>(cards->SlotPrices.size()) || next > SLOT_COUNT - 1) return;
    const int price = cards->SlotPrices[next - 1];
    // mBuyingSlot stays set until the answer, so a second tap can't order the same slot twice.
    if (mBuyingSlot || pd->Gems < price) return;
    pd->BlockCanvas.Show();
    mBuyingSlot = true;
    std::weak_ptr<bool> alive = mAlive;
    backend->BuySlot(next, [this, alive](const BackEnd::ShopReceipt* r) {
        auto* pd = PlayerData::Get();
        if (pd) pd->BlockCanvas.Hide();
        if (!alive.lock()) return;
        mBuyingSlot = false;
        if (!pd) return;
        // Taken before the refusal check, so a refused purchase also brings the balance up to
        // date.
        if (r) FollowGems(*pd, r->Gems);
        if (!r || !r->Done) {
            Notice.Value = RefusalText(r);
            Notice.Visible = true;
            return;
        }
        Notice.Visible = false;
        auto it = r->Balances.find(SLOTS_KEY);
        // The count comes from the server rather than from adding one; without the entry it stays
        // as it was.
        if (it != r->Balances.end()) pd->AdditionalSlots = it->second;
        log::Info("cards: bought card slot {} for {} gems", pd->AdditionalSlots, r->Price);
        Init();
    });
}

}  // namespace kravo
