/*
 * Checks the two shop catalogues, skins in ItemsManager and cards in CardsManager, both as loaded
 * from the game's data files and as built from small lists in the tests. Loading must refuse
 * inconsistent data with a DataError that names the file and field, because lookups and draws
 * later rely on unique ids, one default skin per soldier type and enough cards per rarity. The
 * remaining tests cover lookups that miss, the flags on cards, and random draws, which use fixed
 * seeds so that a run can be repeated.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/context.h"
#include "platform/data.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"

namespace kravo {
namespace {

// The defaults give a shown item in the first category, so a test spells out just what it varies.
ShopItemInfo Skin(const std::string& id, SoldierType type, int category = 0, bool unavailable = false) {
    ShopItemInfo s;
    s.Id = id;
    s.Type = type;
    s.Category = category;
    s.Unavailable = unavailable;
    return s;
}

// One skin per soldier type, in enum order, so an item's index equals its type's value. The index
// checks below count on that.
std::vector<ShopItemInfo> DefaultSkinItems() {
    std::vector<ShopItemInfo> out;
    for (int t = 0; t < SOLDIER_TYPE_COUNT; ++t) {
        auto type = static_cast<SoldierType>(t);
        out.push_back(Skin(std::string(SoldierTypeName(type)) + "_Body", type));
    }
    return out;
}

// Position matters in this list: the entry at index t must name a skin of soldier type t.
std::vector<std::string> DefaultIds() {
    std::vector<std::string> out;
    for (auto& s : DefaultSkinItems()) out.push_back(s.Id);
    return out;
}

// Scope makes Context the current one for the test. It is declared after Context and so is
// destroyed before it. TearDown puts the data root back, since a test here points it at a
// temporary folder and the setting would outlast that test.
class CatalogueTest : public ::testing::Test {
protected:
    void TearDown() override { data::SetRoot({}); }
    ClientContext Context{std::make_shared<ManualClock>(), std::filesystem::temp_directory_path()};
    ContextScope Scope{Context};
};

TEST_F(CatalogueTest, SkinCatalogueFromData) {
    ItemsManager items;
    EXPECT_EQ(ItemsManager::Get(), &items);
    ASSERT_EQ(items.DefaultSkins.size(), static_cast<std::size_t>(SOLDIER_TYPE_COUNT));
    std::set<std::string> ids;
    for (int i = 0; i < static_cast<int>(items.Items.size()); ++i) {
        // insert reports false for an id already in the set, so this fails on a duplicate.
        EXPECT_TRUE(ids.insert(items.Items[i].Id).second);
        EXPECT_EQ(items.GetItemIndex(items.Items[i].Id), i);
    }
    for (int t = 0; t < SOLDIER_TYPE_COUNT; ++t) {
        int index = items.GetDefaultSkinIndex(static_cast<SoldierType>(t));
        ASSERT_GE(index, 0);
        // Follows the index back to the item: the default for type t must itself be a skin of type
        // t, and free, so that a player can wear it without buying anything.
        EXPECT_EQ(ToInt(items.Items[index].Type), t);
        EXPECT_EQ(items.Items[index].UnlockCondition, UnlockCondition::Free);
    }
    // Every category with a shown item gets a tab; hidden items never show.
    for (int c = 0; c < static_cast<int>(items.Categories.size()); ++c)
        for (auto& item : items.GetCategory(c)) {
            EXPECT_EQ(item.Category, c);
            EXPECT_FALSE(item.Unavailable);
        }
}

TEST_F(CatalogueTest, LookupsAndCategories) {
    auto list = DefaultSkinItems();
    list.push_back(Skin("Knight_Gold_Body", SoldierType::Knight, 1));
    list.push_back(Skin("Knight_Hidden_Body", SoldierType::Knight, 1, true));
    list.push_back(Skin("Mage_Fire_Body", SoldierType::Mage, 1));
    ItemsManager items(list, {"Basic", "Fancy", "Empty"}, DefaultIds());
    // Nine default skins take indices 0 to 8, then Knight_Gold_Body is 9, the hidden one 10 and
    // this one 11. Hidden items keep their index and are left out of GetCategory alone.
    EXPECT_EQ(items.GetItemIndex("Mage_Fire_Body"), 11);
    EXPECT_EQ(items.GetItemIndex("Nope"), -1);
    EXPECT_EQ(items.GetItemIndex(""), -1);
    auto fancy = items.GetCategory(1);
    ASSERT_EQ(fancy.size(), 2u);
    EXPECT_EQ(fancy[0].Id, "Knight_Gold_Body");
    EXPECT_EQ(fancy[1].Id, "Mage_Fire_Body");
    EXPECT_TRUE(items.GetCategory(2).empty());
    EXPECT_EQ(items.GetDefaultSkinIndex(SoldierType::Soldier), 8);
    EXPECT_EQ(items.ItemAt(11)->Id, "Mage_Fire_Body");
    EXPECT_EQ(items.ItemAt(-1), nullptr);
    // With twelve items the last valid index is 11, so 12 is the first one past the end. Like -1,
    // it gives null.
    EXPECT_EQ(items.ItemAt(12), nullptr);
}

TEST_F(CatalogueTest, BrokenSkinCataloguesAreRefused) {
    auto duplicate = DefaultSkinItems();
    // Lord_Body is already among the default skins, so this id occurs twice.
    duplicate.push_back(Skin("Lord_Body", SoldierType::Lord));
    EXPECT_THROW(ItemsManager(duplicate, {"A"}, DefaultIds()), data::DataError);

    auto shortDefaults = DefaultIds();
    // Leaves eight defaults for nine soldier types.
    shortDefaults.pop_back();
    EXPECT_THROW(ItemsManager(DefaultSkinItems(), {"A"}, shortDefaults), data::DataError);

    auto unknownDefault = DefaultIds();
    unknownDefault[3] = "Missing_Body";
    EXPECT_THROW(ItemsManager(DefaultSkinItems(), {"A"}, unknownDefault), data::DataError);

    auto wrongType = DefaultIds();
    // Both ids still name existing skins, but each now stands at the other's type, so a check of
    // existence alone would let this pass.
    std::swap(wrongType[1], wrongType[2]);
    EXPECT_THROW(ItemsManager(DefaultSkinItems(), {"A"}, wrongType), data::DataError);
}

TEST_F(CatalogueTest, ABadDataFileNamesTheFileAndField) {
    // The process id in the name keeps test processes running side by side out of each other's
    // files.
    auto root = std::filesystem::temp_directory_path() / ("kravo-shop-data-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "shop");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(root / "shop/skins.json")
        << R"({"Categories": ["A"], "DefaultSkins": [], "Items": [{"Id": "X", "DisplayName": "X", "UISprite": "x",
              "UnlockCondition": "Bought", "Category": 0, "Type": "Lord"}]})";
    std::ofstream(root / "shop/cards.json") << R"({"Cards": [{"Id": "A1"}]})";
    data::SetRoot(root);
    try {
        ItemsManager items;
        // Reached when the constructor didn't throw, which would otherwise let the test pass
        // without checking anything.
        ADD_FAILURE() << "loaded a broken catalogue";
    } catch (const data::DataError& e) {
        EXPECT_NE(std::string(e.what()).find("shop/skins.json"), std::string::npos) << e.what();
        // The message must give the index as well as the field, so that someone editing the data
        // can find the entry. "Bought" is the value refused here.
        EXPECT_NE(std::string(e.what()).find("Items[0].UnlockCondition"), std::string::npos) << e.what();
    }
    try {
        CardsManager cards;
        ADD_FAILURE() << "loaded a broken catalogue";
    } catch (const data::DataError& e) {
        EXPECT_NE(std::string(e.what()).find("shop/cards.json"), std::string::npos) << e.what();
        // The card has an Id and nothing else, and Name is the field reported.
        EXPECT_NE(std::string(e.what()).find("Cards[0].Name"), std::string::npos) << e.what();
    }
    // A chest with more packs of a rarity than there are cards of it could not draw distinct cards.
    std::ofstream(root / "shop/cards.json", std::ios::trunc) << R"({"CardPrices": [1, 2, 3, 4],
        "ChestPrices": [0, 1, 2, 3], "SlotPrices": [5, 6], "Colors": [[1,1,1], [1,1,1], [1,1,1], [1,1,1]],
        "Cards": [{"Id": "E1", "Name": "E", "Type": "StartGold", "Rarity": "Epic", "Value": 1, "Soldier": "Lord",
                   "Sprite": "e", "Description": "{0}"}],
        "Chests": [{"ChestRarity": "Epic", "Weight": 1, "Packs": [{"Count": 1, "Rarity": "Epic"},
                                                                  {"Count": 2, "Rarity": "Epic"}]}]})";
    try {
        CardsManager cards;
        ADD_FAILURE() << "loaded a chest that cannot be opened";
    } catch (const data::DataError& e) {
        // The file is complete this time, but its one chest has two Epic packs and the catalogue a
        // single Epic card.
        EXPECT_NE(std::string(e.what()).find("Chests[0].Packs"), std::string::npos) << e.what();
    }
    std::filesystem::remove_all(root);
}

TEST_F(CatalogueTest, CardCatalogueFromData) {
    CardsManager cards;
    EXPECT_EQ(CardsManager::Get(), &cards);
    EXPECT_EQ(cards.SlotPrices.size(), 2u);
    // Every rarity has cards, so that chests and GetRandomCard can always draw.
    for (int r = 0; r < CARD_RARITY_COUNT; ++r)
        EXPECT_NE(cards.GetRandomCard(static_cast<CardRarity>(r), {}), nullptr) << r;
    for (auto& c : cards.Cards) {
        // Compares addresses: GetCard points into Cards itself, so a flag set through the manager
        // is seen by whoever holds the pointer.
        EXPECT_EQ(cards.GetCard(c.Id), &c);
        EXPECT_FALSE(c.Owned);
        EXPECT_FALSE(c.Equipped);
    }
}

CardDesc Card(const std::string& id, CardRarity rarity) {
    CardDesc c;
    c.Id = id;
    c.Rarity = rarity;
    return c;
}

TEST_F(CatalogueTest, CardFlagsIgnoreUnknownIds) {
    CardsManager cards({Card("Gold1", CardRarity::Common), Card("Gold2", CardRarity::Rare)});
    cards.SetCardOwned("Gold1", true);
    cards.SetCardEquipped("Gold2", true);
    // An empty id, as an empty slot has, is ignored just like an unknown one.
    cards.SetCardEquipped("", true);
    cards.SetCardOwned("Nope", true);
    EXPECT_TRUE(cards.GetCard("Gold1")->Owned);
    EXPECT_FALSE(cards.GetCard("Gold1")->Equipped);
    EXPECT_TRUE(cards.GetCard("Gold2")->Equipped);
    EXPECT_FALSE(cards.GetCard("Gold2")->Owned);
    EXPECT_EQ(cards.GetCard("Nope"), nullptr);
    cards.SetCardEquipped("Gold2", false);
    EXPECT_FALSE(cards.GetCard("Gold2")->Equipped);
    // The rarities differ, but the id alone has to be unique.
    EXPECT_THROW(CardsManager({Card("A", CardRarity::Common), Card("A", CardRarity::Rare)}), data::DataError);
}

TEST_F(CatalogueTest, RandomCardSkipsExcludedCards) {
    CardsManager cards(
        {Card("A", CardRarity::Common), Card("B", CardRarity::Common), Card("C", CardRarity::Rare)});
    cards.GetRng().Seed(7);
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        // The excluded card is a fresh object, not the catalogue's own, so the exclusion has to
        // compare contents and not addresses.
        auto* c = cards.GetRandomCard(CardRarity::Common, {Card("B", CardRarity::Common)});
        ASSERT_NE(c, nullptr);
        seen.insert(c->Id);
    }
    EXPECT_EQ(seen, std::set<std::string>{"A"});
    // The set still holds A from the first loop. 200 draws between two cards make missing B
    // practically impossible.
    for (int i = 0; i < 200; ++i) seen.insert(cards.GetRandomCard(CardRarity::Common, {})->Id);
    EXPECT_EQ(seen, (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(cards.GetRandomCard(CardRarity::Common,
                                  {Card("A", CardRarity::Common), Card("B", CardRarity::Common)}),
              nullptr);
    // No Epic card exists in this catalogue, and the draw answers null instead of falling back to
    // another rarity.
    EXPECT_EQ(cards.GetRandomCard(CardRarity::Epic, {}), nullptr);
}

TEST_F(CatalogueTest, ChestDrawFollowsTheWeights) {
    CardsManager cards({Card("A", CardRarity::Common)});
    // The Rare chest's weight of 5 must not count in a Common draw. The Common weights are 1 and
    // 3, so the last chest is due 3 / 4 = 0.75 of the draws; with the 5 counted in it would be 3 /
    // 9.
    cards.Chests = {ChestDesc{CardRarity::Common, 1, {}}, ChestDesc{CardRarity::Rare, 5, {}},
                    ChestDesc{CardRarity::Common, 3, {}}};
    cards.GetRng().Seed(11);
    int second = 0;
    const int draws = 8000;
    for (int i = 0; i < draws; ++i) {
        auto* chest = cards.GetChest(CardRarity::Common);
        ASSERT_NE(chest, nullptr);
        ASSERT_EQ(chest->ChestRarity, CardRarity::Common);
        second += chest == &cards.Chests[2];
    }
    // The standard deviation of the share over 8000 draws is about 0.005, so 0.02 allows roughly
    // four of them.
    EXPECT_NEAR(second / double(draws), 0.75, 0.02);
    EXPECT_EQ(cards.GetChest(CardRarity::Rare), &cards.Chests[1]);
    EXPECT_EQ(cards.GetChest(CardRarity::Epic), nullptr);
}

}  // namespace
}  // namespace kravo
