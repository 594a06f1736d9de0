#pragma once
// What the profile asks of parts it cannot link against (the match and the matchmaker) or that are
// built apart from it (analytics, ads). The game registers one implementation in its client context
// (ctx.Register<ProfileLinks>(&links)); without one every call does nothing.
#include <optional>
#include <string>

namespace kravo {

class ProfileLinks {
public:
    virtual ~ProfileLinks() = default;
    // The local lord is in a match (Game.MyPlayer is set).
    virtual bool IsLocalLordInMatch() const { return false; }
    // Matchmaking.ConnectToMaster with the stored region (absent on a fresh profile).
    virtual void ConnectToMaster(const std::optional<std::string>& /*region*/) {}
    // AnalyticsManager.UpdateUserProperties and LogSessionStart.
    virtual void UpdateUserProperties() {}
    virtual void LogSessionStart() {}
    // Matchmaking.IsSandbox: the current room is a private sandbox room (analytics' game mode).
    virtual bool IsSandbox() const { return false; }
    // AdsMobile.ShowBanner.
    virtual void ShowBanner() {}
};

}  // namespace kravo
