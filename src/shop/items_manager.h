#pragma once
// The skin catalogue. A skin's index in Items is what the army protocol sends, so every client holds
// the same catalogue in the same order (data/shop/skins.json).
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/object.h"
#include "shop/shop_item_info.h"
#include "units/soldier_type.h"

namespace kravo {

class ClientContext;

class ItemsManager : public Object {
public:
    static constexpr const char* DATA_FILE = "shop/skins.json";

    // Loads the catalogue from DATA_FILE (throws data::DataError naming the file and field) and
    // registers in the current client context.
    ItemsManager();
    // A given catalogue (tests). Checked like the data file.
    ItemsManager(std::vector<ShopItemInfo> items, std::vector<std::string> categories,
                 std::vector<std::string> defaultSkins);
    ~ItemsManager() override;

    static ItemsManager* Get();

    std::vector<ShopItemInfo> Items;
    std::vector<std::string> Categories;
    // Skin id per soldier type value: what a type wears when the profile has none.
    std::vector<std::string> DefaultSkins;

    // Catalogue index of the id, or -1 after the warning "Could not find ShopItemInfo with id: <id>".
    int GetItemIndex(const std::string& itemId) const;
    // Items of the category that are not Unavailable, in catalogue order.
    std::vector<ShopItemInfo> GetCategory(int index) const;
    int GetDefaultSkinIndex(SoldierType soldierType) const;
    // The item at a catalogue index, or nullptr when out of range (a bad index from the network).
    const ShopItemInfo* ItemAt(int index) const;

private:
    void Index(const std::string& source);
    void RegisterSelf();
    ClientContext* mContext = nullptr;
    std::unordered_map<std::string, int> mIndices;
};

}  // namespace kravo
