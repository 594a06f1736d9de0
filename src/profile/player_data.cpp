/*
 * Keeps the running player's profile: loads the stored record, repairs it, applies changes and
 * hands it back to be saved. The constructor does the loading and repair through Create and
 * Normalise, and attaches the menu handlers only afterwards. Start connects to the backend, whose
 * answer reaches OnDataLoaded and replaces gems, cards, extra slots and owned skins. Gems and
 * cards live outside the record, so Save does not write them; they are known only once the backend
 * has answered.
 */
#include "profile/player_data.h"

#include <algorithm>
#include <random>

#include "backend/back_end.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"
#include "profile/data_access.h"
#include "profile/profile_links.h"
#include "profile/random_names.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"
#include "platform/text.h"

namespace kravo {

namespace {

constexpr std::size_t CARD_SLOT_COUNT = 3;

// A text ending with a line feed yields a final empty entry, and an empty text yields one empty
// entry, so callers must filter: "a\nb\n" gives "a", "b" and "".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

ProfileLinks* Links() {
    return GetManager<ProfileLinks>();
}

}  // namespace

PlayerData::PlayerData() : PlayerData(data::LoadText(BANNED_NAMES_FILE), data::LoadText(RANDOM_NAMES_FILE)) {}

PlayerData::PlayerData(std::string blockNames, std::string randomNames)
    : BlockNames(std::move(blockNames)),
      RandomNames(std::move(randomNames)),
      mRandom(static_cast<std::int32_t>(std::random_device{}())) {
    Create();
}

PlayerData::~PlayerData() {
    // Uses the remembered context, so the object leaves the one it registered in even if another
    // is current by now.
    if (mContext) mContext->Unregister<PlayerData>(this);
}

PlayerData* PlayerData::Get() {
    return GetManager<PlayerData>();
}

void PlayerData::Create() {
    mContext = &Ctx();
    mContext->Register<PlayerData>(this);
    Gems = 0;
    Cards.clear();

    // Empty entries are skipped: an empty banned word would match, and so reject, every nickname
    // (a list file ending with a line feed has one).
    BannedWords.clear();
    for (auto& line : SplitLines(BlockNames))
        if (auto w = Trim(line); !w.empty()) BannedWords.push_back(w);
    // Names are used as written, but a Windows line end or an empty line is no name.
    RandomNicknames.clear();
    for (auto& line : SplitLines(RandomNames)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) RandomNicknames.push_back(line);
    }
    if (RandomNicknames.empty())
        throw data::DataError(std::string(RANDOM_NAMES_FILE) + ": the list must hold at least one name");

    auto loaded = DataAccess::LoadCookie();
    // Normalise reads this flag to decide between repairing the loaded record and building a fresh
    // one.
    mHasRecord = loaded.has_value();
    if (loaded) MyCookieData = std::move(*loaded);
    Normalise();
    ControlToggle.SetWithoutNotify(MyCookieData.StopMovingOnReleaseFinger);

    // Attached after the loaded values are in place, because both handlers save. Capturing this is
    // sound as the two fields are members of the same object.
    Nickname.OnEndEdit.Subscribe([this](const std::string&) { UpdateNickname(); });
    ControlToggle.OnValueChanged.Subscribe([this](bool) { UpdateControlMove(); });
}

// Works in memory only. After a normal start the repaired record reaches the file with the next
// Save; ClearData saves it itself.
void PlayerData::Normalise() {
    CookieData& c = MyCookieData;
    if (!mHasRecord) {
        c = CookieData{};
        c.PreviousDay = DateTime::Today();
        c.StopMovingOnReleaseFinger = true;
        c.VideoSeenForChest = 0;
        mHasRecord = true;
    }
    // A date that was never set is tick 0, in year 1, and so also becomes today.
    if (c.PreviousDay.Year() <= 2016) c.PreviousDay = DateTime::Today();

    // A random name goes into the field but not into the record, so a player who never enters a
    // name gets a new draw at each start.
    if (c.Nickname && !c.Nickname->empty())
        Nickname.Value = *c.Nickname;
    else
        Nickname.Value = GetRandomNickname();

    // A list that is too short is dropped whole. Its null entries are filled with default skins at
    // the end of this method.
    if (!c.EquippedSkins || c.EquippedSkins->size() < SOLDIER_TYPE_COUNT)
        c.EquippedSkins = std::vector<NullableString>(SOLDIER_TYPE_COUNT);
    // Entries beyond the soldier types mean nothing and have no default to fall back on.
    c.EquippedSkins->resize(SOLDIER_TYPE_COUNT);

    auto* cards = CardsManager::Get();
    if (c.Slots) {
        for (auto& slot : *c.Slots) {
            // A null slot becomes an empty string, so that later code finds text in every slot;
            // cards in the other slots are marked as equipped in the catalogue.
            if (!slot)
                slot = "";
            else if (cards)
                cards->SetCardEquipped(*slot, true);
        }
        // The card screens address three slots.
        if (c.Slots->size() < CARD_SLOT_COUNT) c.Slots->resize(CARD_SLOT_COUNT, std::string());
    } else {
        c.Slots = std::vector<NullableString>(CARD_SLOT_COUNT, std::string());
    }

    // Each owned id is followed by a semicolon, as UpdateSkinsList writes it, so "a;b;" counts as
    // 2. The recount overrides the stored number.
    if (c.OwnedSkins)
        c.SkinsPurchased = static_cast<int>(std::count(c.OwnedSkins->begin(), c.OwnedSkins->end(), ';'));
    else
        c.OwnedSkins = "";

    auto* items = ItemsManager::Get();
    if (!items) {
        log::Error("PlayerData: no skin catalogue; equipped skins left as stored");
        // Only the check against the catalogue is skipped, because it is the last step; anything
        // added below would be skipped too.
        return;
    }
    for (std::size_t i = 0; i < c.EquippedSkins->size(); ++i) {
        auto& skin = (*c.EquippedSkins)[i];
        // A null or unknown id is replaced by the default of the same soldier type, so
        // DefaultSkins needs an entry for each type. The null test has to come first, since the
        // lookup dereferences the id.
        if (!skin || items->GetItemIndex(*skin) == -1) skin = items->DefaultSkins[i];
    }
}

// Create refuses an empty list, so there is always a name to draw.
std::string PlayerData::GetRandomNickname() {
    return RANDOM_NICKNAME_PREFIX +
           RandomNicknames[mRandom.RangeInt(0, static_cast<int>(RandomNicknames.size()))];
}

std::vector<std::string> PlayerData::DrawRandomNicknames(std::size_t count, const std::string& exclude) {
    return DrawDistinctNames(RandomNicknames, RANDOM_NICKNAME_PREFIX, count, exclude, mRandom);
}

bool PlayerData::Save() {
    return DataAccess::SaveCookie(MyCookieData);
}

void PlayerData::GemsChangedStep() {
    if (GemsChanged.Count() > 0) GemsChanged.Raise();
    if (auto* l = Links()) l->UpdateUserProperties();
}

// The new total is neither clamped nor saved, and the next OnDataLoaded overwrites it with the
// backend's figure.
void PlayerData::AddGems(int gems) {
    Gems += gems;
    GemsChangedStep();
}

// An empty or banned name changes only the field, which then shows a random name; the nickname
// stored earlier stays. Only an accepted name is written to the record.
void PlayerData::UpdateNickname() {
    std::string s = Trim(Nickname.Value);
    std::replace(s.begin(), s.end(), '<', ' ');
    std::replace(s.begin(), s.end(), '>', ' ');
    if (s.empty()) {
        Nickname.Value = GetRandomNickname();
        return;
    }
    std::string lower = s;
    // The cast is needed because tolower is undefined for negative values, which bytes above 127
    // are where char is signed.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The lower-cased name is searched for each word as listed, so the list must be in lower case.
    // A match anywhere inside the name rejects it.
    for (const auto& w : BannedWords) {
        if (lower.find(w) != std::string::npos) {
            log::Warn("{}", w);
            Nickname.Value = GetRandomNickname();
            return;
        }
    }
    MyCookieData.Nickname = s;
    Save();
}

void PlayerData::UpdatePreviousMatches() {
    MyCookieData.PreviousMatches += 1;
    Save();
}

void PlayerData::UpdateVideoGemsEarned(std::int64_t ticks) {
    MyCookieData.TicksLastTimeDailyGemsEarned = ticks;
    Save();
}

void PlayerData::UpdateDailyGemsEarned(std::int64_t ticks) {
    MyCookieData.TicksLastTimeDailyChestOpen = ticks;
    Save();
}

void PlayerData::UpdateRegion(const std::string& region) {
    MyCookieData.Region = region;
    Save();
}

// The army size is a best value, the kills a running total: with 40 and 12 stored, a match with 35
// and 3 leaves 40 and 15.
void PlayerData::UpdateStats(int maxPop, int lordsKilled) {
    MyCookieData.MaxArmySize = std::max(MyCookieData.MaxArmySize, maxPop);
    MyCookieData.LordsKilled += lordsKilled;
    Save();
    if (auto* l = Links()) l->UpdateUserProperties();
}

void PlayerData::UpdateSkinsList(const std::string& newSkinName) {
    // The closing semicolon is what Normalise counts. An id that is already in the list is added
    // and counted again.
    MyCookieData.OwnedSkins = MyCookieData.OwnedSkins.value_or("") + newSkinName + ";";
    MyCookieData.SkinsPurchased += 1;
    Save();
    if (auto* l = Links()) l->UpdateUserProperties();
}

void PlayerData::UpdateRewardedAdsWatched() {
    MyCookieData.RewardedAdsWatched += 1;
    Save();
    if (auto* l = Links()) l->UpdateUserProperties();
}

void PlayerData::UpdateInterstitialAdsWatched() {
    MyCookieData.InterstitialAdsWatched += 1;
    Save();
    if (auto* l = Links()) l->UpdateUserProperties();
}

void PlayerData::UpdateControlMove() {
    MyCookieData.StopMovingOnReleaseFinger = ControlToggle.IsOn;
    Save();
}

// The order matters: the equipped marks are removed while Cards and Slots still hold the ids, and
// only then are both replaced.
void PlayerData::ClearData() {
    Gems = 0;
    GemsChangedStep();
    if (auto* cards = CardsManager::Get()) {
        for (auto& [id, count] : Cards) cards->SetCardEquipped(id, false);
        // Slot cards the backend never confirmed would otherwise stay marked equipped in the
        // catalogue while no slot holds them any more.
        if (MyCookieData.Slots)
            for (auto& slot : *MyCookieData.Slots)
                if (slot) cards->SetCardEquipped(*slot, false);
    }
    Cards.clear();
    // Makes Normalise discard the old record and start from defaults.
    mHasRecord = false;
    Normalise();
    ControlToggle.SetWithoutNotify(MyCookieData.StopMovingOnReleaseFinger);
    Save();
}

// The backend's values replace the local ones rather than being merged. Nothing is saved here, so
// the new skin list reaches the file with the next Save.
void PlayerData::OnDataLoaded(const std::string& /*firstName*/, const std::string& skins, int currency,
                              const std::map<std::string, int>& cards, int additionalSlots) {
    Cards.clear();
    MyCookieData.OwnedSkins = skins;
    auto* catalogue = CardsManager::Get();
    for (auto& [id, amount] : cards) {
        Cards[id] = amount;
        if (catalogue) catalogue->SetCardOwned(id, true);
    }
    if (cards.empty()) FreeChestCanvas.Show();
    AdditionalSlots = additionalSlots;
    Gems = currency;
    ControlToggle.SetWithoutNotify(MyCookieData.StopMovingOnReleaseFinger);
    auto* links = Links();
    if (links && !links->IsLocalLordInMatch()) links->ShowBanner();
    GemsChangedStep();
    BlockCanvas.Hide();
    // Drawn only after Cards and AdditionalSlots hold the new values.
    if (SlotsPanel) SlotsPanel->Init();
    if (links) links->LogSessionStart();
}

// The stored name wins over the field, so after a rejected edit this still returns the old
// nickname while the field shows a random one.
std::string PlayerData::DisplayNickname() const {
    if (MyCookieData.Nickname && !MyCookieData.Nickname->empty()) return *MyCookieData.Nickname;
    return Nickname.Value;
}

// Returns an empty string when the type has no entry or the entry is null.
std::string PlayerData::EquippedSkin(SoldierType type) const {
    int i = ToInt(type);
    if (!MyCookieData.EquippedSkins || i < 0 || i >= static_cast<int>(MyCookieData.EquippedSkins->size()))
        return {};
    return (*MyCookieData.EquippedSkins)[i].value_or("");
}

void PlayerData::Start() {
    auto* backend = BackEnd::Get();
    if (backend) {
        backend->ConnectToBackEnd();
        mDataLoadedToken =
            backend->DataLoaded.Subscribe([this](const std::string& firstName, const std::string& skins,
                                                 int currency, const CardCounts& cards, int additionalSlots) {
                OnDataLoaded(firstName, skins, currency, cards, additionalSlots);
            });
        mSubscribedToBackEnd = true;
    }
    if (auto* l = Links()) l->ConnectToMaster(MyCookieData.Region);
    // The start-up request is pending now: seen as online already, the first frame does not send a
    // second one.
    mOnline = mContext->GetDevice().IsReachable();
}

void PlayerData::Update() {
    bool reachable = mContext->GetDevice().IsReachable();
    // Acts only on the change from offline to online. A sign-in that fails while the network stays
    // up is not repeated here until the connection drops and returns.
    if (reachable && !mOnline) {
        auto* backend = BackEnd::Get();
        if (backend && !backend->IsLoggedIn() && !backend->IsConnecting()) {
            log::Warn("ConnectToBackEnd");
            backend->ConnectToBackEnd();
        }
    }
    mOnline = reachable;
}

void PlayerData::OnDestroy() {
    // The handler holds this object, so it must not outlive it. The backend may already be gone,
    // and clearing the flag makes a second call harmless.
    if (mSubscribedToBackEnd)
        if (auto* backend = BackEnd::Get()) backend->DataLoaded.Unsubscribe(mDataLoadedToken);
    mSubscribedToBackEnd = false;
}

}  // namespace kravo
