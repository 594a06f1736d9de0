/*
 * Keeps a list of pending asks for each watcher and decides which are sent when. Add and AskFor
 * enter asks through Queue, TakeDue hands out those whose time has come and schedules their
 * repeat, and Answered or Forget strikes a view from every list. The caller supplies the time in
 * seconds, so all calls must use the same clock.
 */
#include "server/rooms/spectators.h"

#include <algorithm>

#include "platform/net/wire.h"

namespace kravo {

namespace {
// Negative, so TakeDue neither counts it down nor erases it at zero.
constexpr int UNTIL_ANSWERED = -1;
}

std::uint16_t RoomSpectators::Add(void* connection, double now) {
    // A negative limit is raised to 0 first; cast directly to size_t it would become a huge one.
    if (mWatchers.size() >= static_cast<std::size_t>(std::max(mConfig->MaxPerRoom, 0))) return 0;
    if (!mStarted) {
        mStarted = true;
        mNextId = wire::FIRST_SPECTATOR_ID;
    }
    // Restarts the resync clock for the first watcher; a time left from before the room emptied
    // would trigger a resync at once.
    if (mWatchers.empty()) mNextResync = now + mConfig->ResyncSeconds;
    // Ids count down and wrap round, skipping those in use: a room watched for months never runs out.
    std::uint16_t id = 0;
    // One full pass over the id range at most; id stays 0 if every candidate is in use.
    for (int tries = 0; tries <= wire::FIRST_SPECTATOR_ID - wire::LAST_SPECTATOR_ID && id == 0; ++tries) {
        std::uint16_t candidate = mNextId;
        mNextId = mNextId == wire::LAST_SPECTATOR_ID ? wire::FIRST_SPECTATOR_ID : static_cast<std::uint16_t>(mNextId - 1);
        if (!Find(candidate)) id = candidate;
    }
    if (id == 0) return 0;
    Watcher w;
    w.Id = id;
    w.Connection = connection;
    Queue(w, MATCH_VIEW_ID, now, true);
    mWatchers.push_back(std::move(w));
    return id;
}

void RoomSpectators::Remove(std::uint16_t id) {
    std::erase_if(mWatchers, [id](const Watcher& w) { return w.Id == id; });
}

// The pointer refers into mWatchers, so it must not be kept across Add or Remove.
RoomSpectators::Watcher* RoomSpectators::Find(std::uint16_t id) {
    for (auto& w : mWatchers)
        if (w.Id == id) return &w;
    return nullptr;
}

void RoomSpectators::Queue(Watcher& w, std::uint32_t viewId, double now, bool untilAnswered) {
    for (auto& p : w.Asks)
        if (p.ViewId == viewId) {
            // A view already pending is brought forward, not duplicated, and keeps its remaining
            // tries.
            p.NextAt = std::min(p.NextAt, now);
            return;
        }
    w.Asks.push_back({viewId, now, untilAnswered ? UNTIL_ANSWERED : std::max(mConfig->AskTries, 1)});
}

void RoomSpectators::AskFor(std::uint16_t id, std::uint32_t viewId, double now) {
    for (auto& w : mWatchers)
        if (id == 0 || w.Id == id) Queue(w, viewId, now, false);
}

void RoomSpectators::Forget(std::uint32_t viewId) {
    for (auto& w : mWatchers) std::erase_if(w.Asks, [viewId](const auto& p) { return p.ViewId == viewId; });
}

void RoomSpectators::Answered(std::uint32_t viewId) {
    for (auto& w : mWatchers) std::erase_if(w.Asks, [viewId](const auto& p) { return p.ViewId == viewId; });
}

std::vector<RoomSpectators::Ask> RoomSpectators::TakeDue(double now, const std::vector<std::uint32_t>& liveViews) {
    std::vector<Ask> due;
    const bool resync = !mWatchers.empty() && now >= mNextResync;
    if (resync) mNextResync = now + mConfig->ResyncSeconds;
    for (auto& w : mWatchers) {
        if (resync) {
            // Queued with now as their time, these fall due in the loop just below.
            for (std::uint32_t v : liveViews) Queue(w, v, now, false);
            // The free soldiers have no object of their own: the master answers for them.
            Queue(w, ROOM_OBJECTS_VIEW_ID, now, false);
        }
        for (auto& p : w.Asks) {
            if (now < p.NextAt) continue;
            // One ask per object: its answer reaches every spectator.
            const bool asked = std::any_of(due.begin(), due.end(), [&](const Ask& a) { return a.ViewId == p.ViewId; });
            if (!asked) due.push_back({w.Id, p.ViewId});
            // Rescheduled even when another watcher's ask covered it. With a 1 s retry and 5
            // tries, an unanswered object falls due at about 0, 1, 2, 3 and 4 s, then is dropped.
            p.NextAt = now + mConfig->AskRetrySeconds;
            if (p.TriesLeft > 0) --p.TriesLeft;
        }
        std::erase_if(w.Asks, [](const auto& p) { return p.TriesLeft == 0; });
    }
    return due;
}

}  // namespace kravo
