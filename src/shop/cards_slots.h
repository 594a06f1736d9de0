#pragma once
// The card screen: three card slots (CardsSlots, CardSlot) and the inventory of every catalogue
// card (CardsInventory with one Card tile per card). Slot 0 is always open; extra slots are bought
// in order. Equipping puts a card into the slot being edited, one card of a family in all slots.
// Copies and slots are bought through the backend, which prices them; the profile follows its
// answer. Widgets are the UI model, drawn by the front end.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"
#include "platform/ui.h"
#include "profile/player_data.h"
#include "shop/card_desc.h"

namespace kravo {

class ClientContext;
class CardsInventory;
class CardsSlots;

// A card's family: its id without the last character (levels of one card share it).
std::string CardFamily(const std::string& id);
// "+" and the value in its shortest decimal form, then the type's suffix ("% ATK", "% HP", "%").
std::string CardEffectText(const CardDesc& desc);

// One card tile, in the inventory, in a slot or in a chest pack.
class Card {
public:
    const CardDesc* Desc = nullptr;
    ui::Image Picture;
    ui::Image Frame;  // rarity frame, in the rarity's colour
    ui::Text Name;
    ui::Text Count;
    ui::Text Effect;
    ui::Image Owned;      // the card was found
    ui::Image Activated;  // the card sits in a slot
    ui::Image AmountZero;
    ui::Toggle Selected;
    bool AlreadyFound = false;
    bool AlreadyEquipped = false;
    int Amount = 0;

    // Draws the tile; with an inventory it also marks the slots holding the card.
    void Init(CardsInventory* inventory, const CardDesc& desc);
    std::string GetCardEffect() const { return Desc ? CardEffectText(*Desc) : std::string(); }
    void OnClickCard();

private:
    CardsInventory* mInventory = nullptr;
};

class CardsInventory {
public:
    explicit CardsInventory(CardsSlots& slots);

    int CurrentSlotIndex = 0;
    // The inventory panel.
    ui::Layer Panel;
    std::vector<std::unique_ptr<Card>> Cards;
    // The selected card's details.
    ui::Layer CardInfo;
    ui::Image InfoPicture;
    ui::Text InfoName, InfoDescription, InfoPrice, InfoEffect;
    ui::Text AlreadyEquipped;
    ui::Text UnknownCard;
    ui::Button Equip, UnEquip, Buy, Close;

    // One tile per catalogue card (called once, when the catalogue is there).
    void CreateTiles();
    void Open(int index, const std::string& id);
    void SelectCard(Card& tile);
    void OnClickEquip();
    void OnClickUnequip();
    void OnClickBuy();
    Card* CurrentCard() const { return mCurrentCard; }
    const std::string& CurrentId() const { return mCurrentId; }

private:
    void Sort();
    CardsSlots* mSlots;
    Card* mCurrentCard = nullptr;
    std::string mCurrentId;
    // A copy is being bought (waiting for the server's answer).
    bool mBuying = false;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

class CardSlot {
public:
    std::string Id;
    int Index = 0;
    ui::Image Empty, Locked, Active;
    Card CurrentCard;
    ui::Text Price;
    ui::Button Button;

    void Init(CardsSlots& slots, int index);
    void OnClickSlot();
    int SlotPrice() const { return mPrice; }

private:
    CardsSlots* mCardsSlots = nullptr;
    int mPrice = 0;
};

class CardsSlots : public Object, public CardsSlotsView {
public:
    static constexpr int SLOT_COUNT = 3;

    CardsSlots();
    ~CardsSlots() override;
    static CardsSlots* Get();

    // The card screen.
    ui::Layer Panel;
    ui::Layer PanelNoConnection;
    std::array<CardSlot, SLOT_COUNT> Slots;
    CardsInventory Inventory;
    // Shown briefly after a refused or failed purchase.
    ui::Text Notice;

    // Redraws the three slots (after backend data, used-up cards, every equip or unequip).
    void Init() override;
    void OnClickSlot(int index);
    // True when the device reports network reachability; shows PanelNoConnection otherwise.
    bool CheckConnection();

protected:
    void Start() override;
    void OnDestroy() override;

private:
    friend class CardSlot;
    friend class CardsInventory;
    void BuyNextSlot();
    ClientContext* mContext = nullptr;
    bool mBuyingSlot = false;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

// The slot ids of the profile, read safely ("" for a slot out of range).
std::string SlotCardId(const PlayerData& pd, int index);

}  // namespace kravo
