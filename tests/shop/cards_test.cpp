/*
 * Plays the card slots and their inventory through button clicks and checks what ends up in the
 * profile, in the card catalogue and on the labels. Tests put copies and ownership straight into
 * Profile and Cards, then click a slot, select a tile and press one of the inventory's buttons.
 * Purchases go to a fake Backend: a test fills in its Receipt before the click, and Calls records
 * what was asked. The profile holds the lasting state, while the slots only draw it, so the two
 * are checked separately. The last test covers the effect texts and card families without any
 * panel.
 */
#include <gtest/gtest.h>

#include "army/profile_link.h"
#include "shop/cards_slots.h"
#include "shop_fixture.h"

namespace kravo::testing {
namespace {

class CardsTest : public ShopClientTest {
protected:
    void SetUp() override {
        ShopClientTest::SetUp();
        // Gold1 and Gold2 differ only in their last character and so form the one family with two
        // members; the equip test relies on that.
        Install({}, {"Basic"},
                {MakeCard("Gold1", CardRarity::Common), MakeCard("Gold2", CardRarity::Rare),
                 MakeCard("KnightAtk1", CardRarity::Common, CardType::AttackBoost, SoldierType::Knight, 25),
                 MakeCard("DragonHp3", CardRarity::Epic, CardType::HPBoost, SoldierType::Dragon, 12.5f),
                 MakeCard("Coin1", CardRarity::Common, CardType::CoinBoost)});
        Slots = Context->GetScene().Spawn<CardsSlots>();
        Step();
    }

    // Copies and ownership are set separately: Own(id, 0) gives a card that was found but has no
    // copy left, which the inventory treats differently from one never found.
    void Own(const std::string& id, int copies) {
        Profile->Cards[id] = copies;
        Cards->SetCardOwned(id, true);
    }
    // Opens the slot's inventory and selects the card's tile.
    Card& Select(int slot, const std::string& id) {
        Slots->Slots[slot].Button.Click();
        for (auto& t : Slots->Inventory.Cards)
            if (t->Desc && t->Desc->Id == id) {
                t->Selected.Set(true);
                return *t;
            }
        // ADD_FAILURE does not end the test, so the function still has to return some tile after
        // it.
        ADD_FAILURE() << "no tile for " << id;
        return *Slots->Inventory.Cards.front();
    }
    // Reads the card stored in the profile, not the one drawn; the two differ when a slot's card
    // has no copies.
    std::string SlotId(int i) { return SlotCardId(*Profile, i); }

    CardsSlots* Slots = nullptr;
};

TEST_F(CardsTest, ProfileRedrawsThroughTheSlotPanel) {
    EXPECT_EQ(Profile->SlotsPanel, Slots);
    EXPECT_FALSE(Slots->Slots[0].Locked.Visible);
    EXPECT_TRUE(Slots->Slots[1].Locked.Visible);
    EXPECT_EQ(Slots->Slots[1].Price.Value, "100");
    EXPECT_EQ(Slots->Slots[2].Price.Value, "250");
    // The last argument is the number of extra slots: 2 unlocks slots 1 and 2. The test makes no
    // call on the panel itself, so the redraw has to come from the profile through SlotsPanel.
    Backend->OnDataLoaded("Ann", "", 40, {{"Gold1", 2}}, 2);
    EXPECT_FALSE(Slots->Slots[2].Locked.Visible);
    EXPECT_TRUE(Cards->GetCard("Gold1")->Owned);
}

TEST_F(CardsTest, TapOnSlotTwoWhileSlotOneIsLockedBuysSlotOneAtItsPrice) {
    Profile->AddGems(300);
    Backend->Receipt.Done = true;
    // Receipt.Gems is the balance left after the purchase, here 300 - 100 = 200, and the profile
    // takes it over.
    Backend->Receipt.Gems = 200;
    Backend->Receipt.Price = 100;
    Backend->Receipt.Balances = {{"additionalSlots", 1}};
    // 300 gems would also pay the 250 of slot 2, so it is the order of the slots, not a lack of
    // gems, that turns this tap into a purchase of slot 1.
    ASSERT_TRUE(Slots->Slots[2].Button.Click());
    EXPECT_EQ(Backend->Calls, std::vector<std::string>{"BuySlot 1"});
    EXPECT_EQ(Profile->Gems, 200);
    EXPECT_EQ(Profile->AdditionalSlots, 1);
    EXPECT_FALSE(Slots->Slots[1].Locked.Visible);
    EXPECT_TRUE(Slots->Slots[1].Empty.Visible);
    EXPECT_TRUE(Slots->Slots[2].Locked.Visible);
    EXPECT_FALSE(Profile->BlockCanvas.Shown);
}

TEST_F(CardsTest, SlotPurchaseThatIsShortOfGemsOrRefusedChangesNothing) {
    // One gem short of the price of 100: the tap is stopped before the backend is asked. The gem
    // added below makes it exactly 100, which is enough to ask.
    Profile->AddGems(99);
    Slots->Slots[1].Button.Click();
    EXPECT_TRUE(Backend->Calls.empty());
    Profile->AddGems(1);
    Backend->Receipt = {};
    Backend->Receipt.Reason = "NotEnoughGems";
    Backend->Receipt.Gems = 40;  // the server knows better
    Slots->Slots[1].Button.Click();
    EXPECT_EQ(Profile->AdditionalSlots, 0);
    EXPECT_EQ(Profile->Gems, 40);
    EXPECT_TRUE(Slots->Notice.Visible);
    // The request goes out but gets no answer. The receipt still says 40 gems, so a balance of 40
    // + 100 = 140 shows that nothing of it was applied.
    Backend->Answers = false;
    Profile->AddGems(100);
    Slots->Slots[1].Button.Click();
    EXPECT_EQ(Profile->AdditionalSlots, 0);
    EXPECT_EQ(Profile->Gems, 140);
    // No network: nothing is asked.
    Context->GetDevice().SetReachable(false);
    Slots->Slots[1].Button.Click();
    // The two calls are the refused one and the unanswered one; the tap with 99 gems and the
    // offline tap add none.
    EXPECT_EQ(Backend->Calls.size(), 2u);
    EXPECT_TRUE(Slots->PanelNoConnection.Shown);
}

TEST_F(CardsTest, EquipKeepsOneCardOfAFamilyInAllSlots) {
    Profile->AdditionalSlots = 2;
    Own("Gold1", 3);
    Own("Gold2", 1);
    Own("KnightAtk1", 1);
    // The slots and cards were changed behind the panel's back, so it is drawn anew before slots 1
    // and 2 are used.
    Slots->Init();
    Select(0, "Gold1");
    ASSERT_TRUE(Slots->Inventory.Equip.Visible);
    Slots->Inventory.Equip.Click();
    EXPECT_FALSE(Slots->Inventory.Panel.Shown);
    EXPECT_EQ(SlotId(0), "Gold1");
    EXPECT_TRUE(Slots->Slots[0].Active.Visible);
    Select(1, "KnightAtk1");
    Slots->Inventory.Equip.Click();
    // Gold2 differs from Gold1 only in its last character: same family, slot 0 is emptied.
    Select(2, "Gold2");
    Slots->Inventory.Equip.Click();
    EXPECT_EQ(SlotId(0), "");
    EXPECT_EQ(SlotId(1), "KnightAtk1");
    EXPECT_EQ(SlotId(2), "Gold2");
    EXPECT_FALSE(Cards->GetCard("Gold1")->Equipped);
    EXPECT_TRUE(Cards->GetCard("Gold2")->Equipped);
    EXPECT_TRUE(Slots->Slots[0].Empty.Visible);
    // The next lord carries what the slots hold, in slot order.
    std::vector<std::string> carried;
    for (const CardDesc& c : profile_link::EquippedCards()) carried.push_back(c.Id);
    EXPECT_EQ(carried, (std::vector<std::string>{"KnightAtk1", "Gold2"}));

    // A card sitting in another slot shows the marker and no equip button.
    Card& knight = Select(0, "KnightAtk1");
    EXPECT_TRUE(knight.AlreadyEquipped);
    EXPECT_TRUE(knight.Activated.Visible);
    EXPECT_TRUE(Slots->Inventory.AlreadyEquipped.Visible);
    EXPECT_FALSE(Slots->Inventory.Equip.Visible);
    // In its own slot it can be taken out.
    Select(1, "KnightAtk1");
    ASSERT_TRUE(Slots->Inventory.UnEquip.Visible);
    Slots->Inventory.UnEquip.Click();
    EXPECT_EQ(SlotId(1), "");
    EXPECT_FALSE(Cards->GetCard("KnightAtk1")->Equipped);
}

TEST_F(CardsTest, SlotWithoutCopiesIsDrawnEmptyButKeepsItsCard) {
    Own("Coin1", 0);
    (*Profile->MyCookieData.Slots)[0] = "Coin1";
    Slots->Init();
    EXPECT_TRUE(Slots->Slots[0].Empty.Visible);
    EXPECT_FALSE(Slots->Slots[0].Active.Visible);
    // Only the drawn slot loses its id. The profile keeps Coin1, so drawing a slot must not write
    // the emptiness back.
    EXPECT_EQ(Slots->Slots[0].Id, "");
    EXPECT_EQ(SlotId(0), "Coin1");
}

TEST_F(CardsTest, InventoryOrderMarkersAndButtons) {
    Own("Coin1", 0);
    Own("KnightAtk1", 2);
    Own("DragonHp3", 1);
    // Sets the equipped mark without putting the card in a slot, which is enough to sort DragonHp3
    // first although it is Epic.
    Cards->SetCardEquipped("DragonHp3", true);
    Slots->Slots[0].Button.Click();
    std::vector<std::string> order;
    for (auto& t : Slots->Inventory.Cards) order.push_back(t->Desc->Id);
    // Equipped, then owned (by rarity, then soldier type descending: knight 7 before lord 0), then
    // the rest by rarity in catalogue order.
    EXPECT_EQ(order, (std::vector<std::string>{"DragonHp3", "KnightAtk1", "Coin1", "Gold1", "Gold2"}));
    // An empty slot selects the first tile.
    EXPECT_EQ(Slots->Inventory.CurrentCard(), Slots->Inventory.Cards[0].get());

    // (card, found, amount, equip, buy, unknown)
    struct Row {
        const char* Id;
        bool Found;
        int Amount;
        bool Equip, Buy, Unknown;
    };
    // Equip needs a copy in hand. Coin1 was found but has 0 copies, so it offers Buy; Gold2 was
    // never found, so it shows neither button, only the unknown mark.
    const Row rows[] = {{"KnightAtk1", true, 2, true, false, false},
                        {"Coin1", true, 0, false, true, false},
                        {"Gold2", false, 0, false, false, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Id);
        Card& tile = Select(0, r.Id);
        EXPECT_EQ(tile.AlreadyFound, r.Found);
        EXPECT_EQ(tile.Owned.Visible, r.Found);
        EXPECT_EQ(tile.Amount, r.Amount);
        EXPECT_EQ(Slots->Inventory.Equip.Visible, r.Equip);
        EXPECT_EQ(Slots->Inventory.Buy.Visible, r.Buy);
        EXPECT_EQ(Slots->Inventory.UnknownCard.Visible, r.Unknown);
    }
    Card& knight = Select(0, "KnightAtk1");
    // The value is written without needless decimals: 25 gives "+25%", while 12.5 below keeps its
    // fraction.
    EXPECT_EQ(knight.Effect.Value, "+25% ATK");
    EXPECT_EQ(Slots->Inventory.InfoDescription.Value, "Gives 25.");
    EXPECT_EQ(Select(0, "DragonHp3").Effect.Value, "+12.5% HP");
    EXPECT_EQ(Select(0, "Coin1").AmountZero.Visible, true);
}

TEST_F(CardsTest, BuyingACopyFollowsTheServersAnswer) {
    Own("Coin1", 0);
    Profile->AddGems(25);
    Backend->Receipt.Done = true;
    // 25 gems less the price of 20 leaves 5, and Balances takes Coin1 from 0 copies to 1.
    Backend->Receipt.Gems = 5;
    Backend->Receipt.Price = 20;
    Backend->Receipt.Balances = {{"Coin1", 1}};
    Select(0, "Coin1");
    ASSERT_TRUE(Slots->Inventory.Buy.Visible);
    EXPECT_EQ(Slots->Inventory.InfoPrice.Value, "20");
    Slots->Inventory.Buy.Click();
    EXPECT_EQ(Backend->Calls, std::vector<std::string>{"BuyCard Coin1"});
    EXPECT_EQ(Profile->Gems, 5);
    EXPECT_EQ(Profile->Cards["Coin1"], 1);
    // Redrawn and selected again: now it can be equipped.
    EXPECT_EQ(Slots->Inventory.CurrentCard()->Amount, 1);
    EXPECT_TRUE(Slots->Inventory.Equip.Visible);
    EXPECT_FALSE(Slots->Inventory.Buy.Visible);
}

TEST_F(CardsTest, ASecondTapOnBuyBeforeTheAnswerBuysNothingMore) {
    Own("Coin1", 0);
    Profile->AddGems(100);
    // Holds the answer back until AnswerNow, so the second tap falls while the first purchase is
    // still open.
    Backend->Deferred = true;
    Backend->Receipt.Done = true;
    Backend->Receipt.Gems = 80;
    Backend->Receipt.Price = 20;
    Backend->Receipt.Balances = {{"Coin1", 1}};
    Select(0, "Coin1");
    Slots->Inventory.Buy.Click();
    // The 100 gems would pay for five copies at 20, so this tap is dropped because of the open
    // request, not for want of gems.
    Slots->Inventory.Buy.Click();
    EXPECT_EQ(Backend->Calls, std::vector<std::string>{"BuyCard Coin1"});
    Backend->AnswerNow();
    EXPECT_EQ(Profile->Cards["Coin1"], 1);
    EXPECT_EQ(Profile->Gems, 80);
    // The same for an extra slot (100 gems).
    Profile->AddGems(20);
    // 80 + 20 gives exactly the 100 needed. The answer is still held back, so no gems are taken
    // between the two taps, and again only the open request can stop the second.
    Slots->Slots[1].Button.Click();
    Slots->Slots[1].Button.Click();
    EXPECT_EQ(Backend->Calls, (std::vector<std::string>{"BuyCard Coin1", "BuySlot 1"}));
}

TEST_F(CardsTest, ASlotWhoseCardHasNoCopyLeftGivesTheNextLordNothing) {
    Own("Gold1", 0);
    Own("KnightAtk1", 2);
    Profile->AdditionalSlots = 1;
    (*Profile->MyCookieData.Slots)[0] = "Gold1";
    (*Profile->MyCookieData.Slots)[1] = "KnightAtk1";
    // Slot 0 names Gold1 with 0 copies and is skipped, leaving only the card of slot 1. The panel
    // is not redrawn after the slots are written, so the result must not depend on what it shows.
    std::vector<std::string> carried;
    for (const CardDesc& c : profile_link::EquippedCards()) carried.push_back(c.Id);
    EXPECT_EQ(carried, std::vector<std::string>{"KnightAtk1"});
}

TEST(CardEffects, TextsByType) {
    struct Row {
        CardType Type;
        float Value;
        const char* Text;
    };
    // Attack, HP and speed boosts read as percentages; the other types are plain amounts. Speed
    // has no stat name after its percent sign.
    const Row rows[] = {{CardType::AttackBoost, 25, "+25% ATK"}, {CardType::HPBoost, 7.5f, "+7.5% HP"},
                        {CardType::StartGold, 100, "+100"},      {CardType::Speed, 5, "+5%"},
                        {CardType::CoinBoost, 1, "+1"},          {CardType::MineBoost, 3, "+3"},
                        {CardType::AddSoldiers, 2, "+2"}};
    for (const Row& r : rows) {
        CardDesc d;
        d.Type = r.Type;
        d.Value = r.Value;
        EXPECT_EQ(CardEffectText(d), r.Text);
    }
    // Exactly one character is cut, whatever the number: "Gold12" belongs to "Gold1", while
    // "Gold1" itself belongs to "Gold". An empty id has nothing to cut and stays empty.
    EXPECT_EQ(CardFamily("Gold12"), "Gold1");
    EXPECT_EQ(CardFamily(""), "");
}

}  // namespace
}  // namespace kravo::testing
