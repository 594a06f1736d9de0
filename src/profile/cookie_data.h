#pragma once
// The profile record kept in cookie.dat. A plain record: a new one has every field at its zero value
// (null strings and arrays, 0, false, the minimum date). The field order is the order in the file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/date_time.h"

namespace kravo {

// A string that may be null (left out of the file), and an array of them that may itself be null.
using NullableString = std::optional<std::string>;
using StringArray = std::optional<std::vector<NullableString>>;

struct CookieData {
    static constexpr const char* XML_NAME = "CookieData";

    NullableString Nickname;
    NullableString Region;
    // Skin id per soldier type, indexed by the type's value.
    StringArray EquippedSkins;
    // Owned skin ids, each followed by ';'.
    NullableString OwnedSkins;
    int SkinsPurchased = 0;
    int PreviousMatches = 0;
    DateTime PreviousDay;
    int RewardedAdsWatched = 0;
    int InterstitialAdsWatched = 0;
    int LordsKilled = 0;
    int MaxArmySize = 0;
    bool TutorialDone = false;
    // Local tick counts.
    std::int64_t TicksLastTimeDailyGemsEarned = 0;
    std::int64_t TicksLastTimeDailyChestOpen = 0;
    bool HasRate = false;
    // Card id per card slot; the empty string for an empty slot.
    StringArray Slots;
    bool StopMovingOnReleaseFinger = false;
    int VideoSeenForChest = 0;

    bool operator==(const CookieData&) const = default;

    // The fields in file order, for the XML serialiser and the support tool.
    template <class Self, class Visitor>
    static void Fields(Self& self, Visitor&& v) {
        v("Nickname", self.Nickname);
        v("Region", self.Region);
        v("EquippedSkins", self.EquippedSkins);
        v("OwnedSkins", self.OwnedSkins);
        v("SkinsPurchased", self.SkinsPurchased);
        v("PreviousMatches", self.PreviousMatches);
        v("PreviousDay", self.PreviousDay);
        v("RewardedAdsWatched", self.RewardedAdsWatched);
        v("InterstitialAdsWatched", self.InterstitialAdsWatched);
        v("LordsKilled", self.LordsKilled);
        v("MaxArmySize", self.MaxArmySize);
        v("TutorialDone", self.TutorialDone);
        v("TicksLastTimeDailyGemsEarned", self.TicksLastTimeDailyGemsEarned);
        v("TicksLastTimeDailyChestOpen", self.TicksLastTimeDailyChestOpen);
        v("HasRate", self.HasRate);
        v("Slots", self.Slots);
        v("StopMovingOnReleaseFinger", self.StopMovingOnReleaseFinger);
        v("VideoSeenForChest", self.VideoSeenForChest);
    }
};

}  // namespace kravo
