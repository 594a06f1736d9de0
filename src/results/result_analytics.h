#pragma once
// The end-of-life analytics the result screen sends. The analytics manager implements this and
// registers it in the client context; without one the calls are written to the log.
#include <cstdint>
#include <string>

#include "platform/context.h"

namespace kravo {

// The life's figures as the "deathMatch" event reports them.
struct DeathRecord {
    float TimeAlive = 0;  // minutes
    bool Respawn = false;
    std::int64_t GoldSpent = 0;
    int UnitsKilled = 0;
    int UnitsLost = 0;
    int LordsKilled = 0;
    int Gems = 0;
};

class ResultAnalytics {
public:
    virtual ~ResultAnalytics() = default;
    static ResultAnalytics* Get() { return GetManager<ResultAnalytics>(); }
    virtual void LogDeath(const DeathRecord& record, const std::string& deathSource, int gems) = 0;
    virtual void LogShowGameOverMenu(const std::string& fromWhere) = 0;
    // "RespawnVideo" or "RespawnWithoutBuilding".
    virtual void LogRespawnMatch(const std::string& respawnSource) = 0;
    virtual void LogExitMatch() = 0;
    // "MatchResult" or "VideoDoubleGem".
    virtual void LogEarnGems(int amount, const std::string& source) = 0;
};

}  // namespace kravo
