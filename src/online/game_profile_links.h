#pragma once
// The profile's calls into the match and the matchmaker. Register one per client context:
//   ctx.Own<ProfileLinks>(std::make_unique<GameProfileLinks>());
// Analytics and ads may derive from it and add their parts.
#include "profile/profile_links.h"

namespace kravo {

class GameProfileLinks : public ProfileLinks {
public:
    bool IsLocalLordInMatch() const override;
    // The first connection: the stored region, or the service's own choice on a fresh profile.
    void ConnectToMaster(const std::optional<std::string>& region) override;
    bool IsSandbox() const override;
    void UpdateUserProperties() override;
    void LogSessionStart() override;
    void ShowBanner() override;
};

}  // namespace kravo
