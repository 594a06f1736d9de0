#pragma once
// The profile side of the backend client in the game: PlayerData, the card catalogue and the chest
// screen. Register it in the client context next to the backend:
//   ctx.Own(std::make_unique<PlayerDataProfile>());   // registers as BackEndProfile
#include <functional>

#include "backend/backend_profile.h"

namespace kravo {

class ClientContext;

class PlayerDataProfile : public BackEndProfile {
public:
    std::string OwnedSkins() const override;
    int Gems() const override;
    void ClearData() override;
    void HideFreeChestCanvas() override;
    void ShowBlockCanvas() override;
    void HideBlockCanvas() override;
    void HideChestCanvas() override;
    std::vector<std::string> CardIds() const override;
    void FollowServerBalance(const std::string& key, int value) override;
    void FollowServerSkins(const std::string& skins) override;
    // The chest-opening screen (ChestOpener.ChestCanvas), set by the screen when it exists.
    std::function<void()> HideChestScreen;
};

// Registers a PlayerDataProfile owned by ctx as its BackEndProfile.
PlayerDataProfile& InstallPlayerDataProfile(ClientContext& ctx);

}  // namespace kravo
