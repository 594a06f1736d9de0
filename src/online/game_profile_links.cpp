/*
 * Each profile call is forwarded to a manager looked up at that moment in the current client.
 * Where the manager is absent, actions do nothing and questions answer false, so the profile needs
 * no checks of its own.
 */
#include "online/game_profile_links.h"

#include "engagement/ads_mobile.h"
#include "engagement/analytics_manager.h"
#include "match/game.h"
#include "online/matchmaking.h"

namespace kravo {

bool GameProfileLinks::IsLocalLordInMatch() const {
    Game* game = Game::Get();
    return game && game->MyPlayer != nullptr;
}

void GameProfileLinks::ConnectToMaster(const std::optional<std::string>& region) {
    // A missing region becomes the empty string, which the matchmaker takes as no preference.
    if (auto* mm = Matchmaking::Get()) mm->ConnectToMaster(region.value_or(""));
}

bool GameProfileLinks::IsSandbox() const {
    auto* mm = Matchmaking::Get();
    return mm && mm->IsSandbox;
}

void GameProfileLinks::UpdateUserProperties() {
    if (auto* analytics = AnalyticsManager::Get()) analytics->UpdateUserProperties();
}

void GameProfileLinks::ShowBanner() {
    if (auto* ads = AdsMobile::Get()) ads->ShowBanner();
}

void GameProfileLinks::LogSessionStart() {
    if (auto* analytics = AnalyticsManager::Get()) analytics->LogSessionStart();
}

}  // namespace kravo
