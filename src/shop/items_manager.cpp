/*
 * Loads the skin catalogue, checks it once and answers lookups by id, position, category and
 * soldier type. Both constructors fill the three lists, let Index validate them and build the id
 * map, and register the object last, so a catalogue that fails a check is never registered.
 * Lookups report a miss with -1 or nullptr, and ItemAt accepts the -1 of GetItemIndex, so the two
 * can be chained. Positions in Items must stay as loaded, because mIndices stores them.
 */
#include "shop/items_manager.h"

#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"

namespace kravo {

namespace {

ShopItemInfo ReadItem(const data::Reader& r, int categoryCount) {
    ShopItemInfo item;
    item.Id = r.Get<std::string>("Id");
    if (item.Id.empty()) r.Fail("Id", "must not be empty");
    item.DisplayName = r.Get<std::string>("DisplayName");
    item.UISprite = r.Get<std::string>("UISprite");
    auto condition = UnlockConditionFromName(r.Get<std::string>("UnlockCondition"));
    // Fail has to throw here, because the optional is dereferenced on the next line.
    if (!condition) r.Fail("UnlockCondition", "unknown unlock condition");
    item.UnlockCondition = *condition;
    item.SubscribeURL = r.Get<std::string>("SubscribeURL", "");
    item.Unavailable = r.Get<bool>("Unavailable", false);
    item.Category = r.Get<int>("Category");
    // Category is a zero-based position in Categories: with 3 categories, 0 to 2 pass and 3 is
    // refused.
    if (item.Category < 0 || item.Category >= categoryCount) r.Fail("Category", "no such category");
    item.ColoredSpriteName = r.Get<std::string>("ColoredSpriteName", "");
    item.WeaponSpriteName = r.Get<std::string>("WeaponSpriteName", "");
    auto type = SoldierTypeFromName(r.Get<std::string>("Type"));
    if (!type) r.Fail("Type", "unknown soldier type");
    item.Type = *type;
    return item;
}

}  // namespace

ItemsManager::ItemsManager() {
    auto json = data::LoadJson(DATA_FILE);
    data::Reader root(json, DATA_FILE);
    // Categories come before the items, since ReadItem checks each item's category against their
    // number.
    Categories = root.Get<std::vector<std::string>>("Categories");
    for (auto& r : root.Array("Items")) Items.push_back(ReadItem(r, static_cast<int>(Categories.size())));
    DefaultSkins = root.Get<std::vector<std::string>>("DefaultSkins");
    Index(DATA_FILE);
    RegisterSelf();
}

ItemsManager::ItemsManager(std::vector<ShopItemInfo> items, std::vector<std::string> categories,
                           std::vector<std::string> defaultSkins)
    : Items(std::move(items)), Categories(std::move(categories)), DefaultSkins(std::move(defaultSkins)) {
    Index("skin catalogue");
    RegisterSelf();
}

void ItemsManager::Index(const std::string& source) {
    for (std::size_t i = 0; i < Items.size(); ++i) {
        // emplace does not overwrite, so a repeated id yields false here and is refused instead of
        // being silently dropped from the map.
        if (!mIndices.emplace(Items[i].Id, static_cast<int>(i)).second)
            throw data::DataError(source + ": field 'Items[" + std::to_string(i) + "].Id': duplicate id '" +
                                  Items[i].Id + "'");
    }
    if (DefaultSkins.size() != SOLDIER_TYPE_COUNT)
        throw data::DataError(source + ": field 'DefaultSkins': expected one skin per soldier type (" +
                              std::to_string(SOLDIER_TYPE_COUNT) + ")");
    for (std::size_t i = 0; i < DefaultSkins.size(); ++i) {
        auto it = mIndices.find(DefaultSkins[i]);
        if (it == mIndices.end())
            throw data::DataError(source + ": field 'DefaultSkins[" + std::to_string(i) + "]': no skin '" +
                                  DefaultSkins[i] + "' in Items");
        // The position in DefaultSkins is the soldier type's value, so the skin at position 2 must
        // have the type whose value is 2.
        if (ToInt(Items[it->second].Type) != static_cast<int>(i))
            throw data::DataError(source + ": field 'DefaultSkins[" + std::to_string(i) + "]': skin '" +
                                  DefaultSkins[i] + "' is not worn by " +
                                  std::string(SoldierTypeName(static_cast<SoldierType>(i))));
    }
}

void ItemsManager::RegisterSelf() {
    if (auto* c = ClientContext::Current()) {
        c->Register<ItemsManager>(this);
        mContext = c;
    }
}

ItemsManager::~ItemsManager() {
    if (mContext) mContext->Unregister<ItemsManager>(this);
}

ItemsManager* ItemsManager::Get() {
    return GetManager<ItemsManager>();
}

int ItemsManager::GetItemIndex(const std::string& itemId) const {
    auto it = mIndices.find(itemId);
    if (it != mIndices.end()) return it->second;
    log::Warn("Could not find ShopItemInfo with id: {}", itemId);
    return -1;
}

std::vector<ShopItemInfo> ItemsManager::GetCategory(int index) const {
    std::vector<ShopItemInfo> out;
    // Unavailable skins are skipped here and not at load time, so they still hold their index in
    // Items.
    for (auto& item : Items)
        if (item.Category == index && !item.Unavailable) out.push_back(item);
    return out;
}

int ItemsManager::GetDefaultSkinIndex(SoldierType soldierType) const {
    int t = ToInt(soldierType);
    if (t < 0 || t >= static_cast<int>(DefaultSkins.size())) return -1;
    return GetItemIndex(DefaultSkins[t]);
}

const ShopItemInfo* ItemsManager::ItemAt(int index) const {
    if (index < 0 || index >= static_cast<int>(Items.size())) return nullptr;
    // The pointer goes into Items and is valid only until that vector changes.
    return &Items[index];
}

}  // namespace kravo
