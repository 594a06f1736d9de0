#pragma once
// The latency rule of the master role, decided by the server (which measures every client's round
// trip): a master far above the limit gives the role to a player clearly better, and only then.
// Hysteresis keeps the role still when everybody is slow, or when the best candidate is barely
// better: every move hands the room's objects over again.
#include <cstdint>
#include <vector>

namespace kravo {

struct MasterCandidate {
    std::uint16_t PlayerId = 0;
    double RoundTripMs = 0;
};

struct MasterLatencyRule {
    double LimitMs = 350;
    // A candidate must be under this share of the limit and this many milliseconds better.
    double CandidateShare = 0.75;
    double MinGainMs = 100;
    // Checks in a row the master must be over the limit before the role moves.
    int ChecksOver = 2;

    // The player to hand the role to after this check, or 0. overCount is the master's run of
    // checks over the limit, kept by the caller between checks.
    std::uint16_t Check(double masterRttMs, const std::vector<MasterCandidate>& others, int& overCount) const {
        if (masterRttMs <= LimitMs) {
            overCount = 0;
            return 0;
        }
        if (++overCount < ChecksOver) return 0;
        const MasterCandidate* best = nullptr;
        for (const auto& c : others)
            if (!best || c.RoundTripMs < best->RoundTripMs) best = &c;
        if (!best || best->RoundTripMs > LimitMs * CandidateShare || best->RoundTripMs + MinGainMs > masterRttMs)
            return 0;
        overCount = 0;
        return best->PlayerId;
    }
};

}  // namespace kravo
