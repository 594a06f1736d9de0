#pragma once
// The profile of the running game: the stored record, the values the backend owns (gems, cards,
// extra slots, owned skins) and the nickname. Every change of the record is saved at once.
//
// Created after the skin and card catalogues (ItemsManager, CardsManager), which the normalisation
// of the loaded record uses.
#include <map>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/object.h"
#include "platform/random.h"
#include "platform/ui.h"
#include "profile/cookie_data.h"
#include "units/soldier_type.h"

namespace kravo {

class ClientContext;

// The card-slot panel of the main menu; the card screens implement it.
class CardsSlotsView {
public:
    virtual ~CardsSlotsView() = default;
    // Redraws the slots.
    virtual void Init() = 0;
};

class PlayerData : public Object {
public:
    static constexpr const char* BANNED_NAMES_FILE = "profile/banned_names.txt";
    static constexpr const char* RANDOM_NAMES_FILE = "profile/random_names.txt";
    static constexpr const char* RANDOM_NICKNAME_PREFIX = "Sir ";

    // Reads the name lists from data/ (throws data::DataError when a list is missing or the random
    // list is empty), loads cookie.dat and normalises it; registers in the current client context.
    PlayerData();
    // The same with the lists' texts given (tests).
    PlayerData(std::string blockNames, std::string randomNames);
    ~PlayerData() override;

    static PlayerData* Get();

    // Readable by all; replaced only by this class. Others change fields in place and then save.
    CookieData MyCookieData;
    int Gems = 0;
    // Card id to copies held.
    std::map<std::string, int> Cards;
    int AdditionalSlots = 0;
    ui::Layer FreeChestCanvas;
    // Blocks input while a room connection, a sign-in or a purchase is pending.
    ui::Layer BlockCanvas;
    // The nickname as shown and edited on the main menu. Its end of edit is bound to UpdateNickname
    // here; menus draw this field and must not call UpdateNickname again (a second call would store
    // the random name that replaced a rejected one).
    ui::InputField Nickname;
    // Texts of the name lists, one entry per line.
    std::string BlockNames;
    std::string RandomNames;
    CardsSlotsView* SlotsPanel = nullptr;
    // Stop the lord when the finger is released; a change is stored (UpdateControlMove).
    ui::Toggle ControlToggle;
    std::vector<std::string> BannedWords;
    std::vector<std::string> RandomNicknames;
    Event<> GemsChanged;

    void AddGems(int gems);
    void UpdateNickname();
    std::string GetRandomNickname();
    // count distinct random nicknames for the lords of one match, none equal to exclude.
    std::vector<std::string> DrawRandomNicknames(std::size_t count, const std::string& exclude);
    void UpdatePreviousMatches();
    void UpdateVideoGemsEarned(std::int64_t ticks);
    void UpdateDailyGemsEarned(std::int64_t ticks);
    void UpdateRegion(const std::string& region);
    void UpdateStats(int maxPop, int lordsKilled);
    void UpdateSkinsList(const std::string& newSkinName);
    void UpdateRewardedAdsWatched();
    void UpdateInterstitialAdsWatched();
    void UpdateControlMove();
    // Wipes the local profile (log-out, before a network sign-in) and saves the fresh record.
    void ClearData();
    // Backend data after every sign-in.
    void OnDataLoaded(const std::string& firstName, const std::string& skins, int currency,
                      const std::map<std::string, int>& cards, int additionalSlots);

    // Saves MyCookieData; false when the file could not be written (logged).
    bool Save();
    // The stored nickname, or the one shown in the field when none is stored.
    std::string DisplayNickname() const;
    // The equipped skin id of a soldier type (the default after normalisation).
    std::string EquippedSkin(SoldierType type) const;

    // Names are drawn from this generator (seeded from the system; tests reseed it).
    Random& GetRng() { return mRandom; }

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    void Create();
    // Builds a fresh record when mHasRecord is false, then fixes up the record in memory.
    void Normalise();
    void GemsChangedStep();
    ClientContext* mContext = nullptr;
    Random mRandom;
    bool mHasRecord = false;
    bool mOnline = false;
    SubscriptionToken mDataLoadedToken = 0;
    bool mSubscribedToBackEnd = false;
};

}  // namespace kravo
