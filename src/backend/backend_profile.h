#pragma once
// What the cloud backend client asks of the profile and the screens around it: the local values
// carried into a new account, wiping the profile before a network sign-in, the overlays it hides
// and the card catalogue's ids. The game registers one implementation in its client context
// (PlayerDataProfile); without one the client carries nothing over and hides nothing.
#include <string>
#include <vector>

namespace kravo {

class BackEndProfile {
public:
    virtual ~BackEndProfile() = default;
    // PlayerData.MyCookieData.OwnedSkins and PlayerData.Gems.
    virtual std::string OwnedSkins() const { return {}; }
    virtual int Gems() const { return 0; }
    // PlayerData.ClearData().
    virtual void ClearData() {}
    virtual void HideFreeChestCanvas() {}
    virtual void ShowBlockCanvas() {}
    virtual void HideBlockCanvas() {}
    // ChestOpener.ChestCanvas.
    virtual void HideChestCanvas() {}
    // The ids of CardsManager.Cards in catalogue order.
    virtual std::vector<std::string> CardIds() const { return {}; }
    // The server refused a change: the local value of "Gems", "additionalSlots" or a card id takes
    // the server's.
    virtual void FollowServerBalance(const std::string& /*key*/, int /*value*/) {}
    // The server holds these skins for the account (ids each followed by ';'): the local list
    // takes the catalogue's skins it lacks, so a skin owned on the server shows as owned at once.
    virtual void FollowServerSkins(const std::string& /*skins*/) {}
};

}  // namespace kravo
