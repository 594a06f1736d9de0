#pragma once
// The spectators of one room: connections that watch without a seat, and the room's recorder.
// A spectator sends nothing but its presence, so the server asks the players for the state a late
// joiner would ask for on its behalf: the match ("AskForSync" on the match endpoint, to the master
// client) and every live object ("AskForSync" to its controller), again until the answer ("Sync"
// to the spectator) passes through, and every ResyncSeconds the whole state once more, in place of
// the repairs a spectator cannot ask for. An answer is a whole state, good for every spectator:
// it reaches them all, so an object is asked once however many watch (the players' upload does
// not grow with the spectators, beyond each one's join).
#include <cstdint>
#include <vector>

namespace kravo {

struct SpectatorConfig {
    int MaxPerRoom = 32;          // spectators of one room (the recorder included)
    double AskRetrySeconds = 1;   // an unanswered ask is repeated this often
    int AskTries = 5;             // ... so many times for an object (the match: until answered)
    double ResyncSeconds = 10;    // every live object and the free soldiers asked for again
};

class RoomSpectators {
public:
    static constexpr std::uint32_t MATCH_VIEW_ID = 1;
    static constexpr std::uint32_t ROOM_OBJECTS_VIEW_ID = 7;

    struct Ask {
        std::uint16_t Spectator = 0;
        std::uint32_t ViewId = 0;  // the match endpoint, an object, or the room objects' endpoint
    };
    struct Watcher {
        std::uint16_t Id = 0;
        void* Connection = nullptr;  // nullptr: the room's recorder
        struct Pending {
            std::uint32_t ViewId = 0;
            double NextAt = 0;
            int TriesLeft = 0;
        };
        std::vector<Pending> Asks;
    };

    explicit RoomSpectators(const SpectatorConfig* config) : mConfig(config) {}

    // A new spectator (its id), or 0 when the room has as many as it may. The match is asked for at
    // once; the caller names the live objects with AskFor.
    std::uint16_t Add(void* connection, double now);
    void Remove(std::uint16_t id);
    Watcher* Find(std::uint16_t id);
    const std::vector<Watcher>& All() const { return mWatchers; }
    bool Empty() const { return mWatchers.empty(); }
    std::size_t Size() const { return mWatchers.size(); }

    // A live object whose state spectator id must be sent (each spectator when id is 0).
    void AskFor(std::uint16_t id, std::uint32_t viewId, double now);
    // An object is gone: nobody asks for it any more.
    void Forget(std::uint32_t viewId);
    // The answer for viewId ("Sync", or "RoomObjects" on their endpoint) went through to the
    // spectators: none of them waits for it any more.
    void Answered(std::uint32_t viewId);

    // The asks due now, in order, one per object; liveViews are the room's live objects, asked
    // for again at each resync.
    std::vector<Ask> TakeDue(double now, const std::vector<std::uint32_t>& liveViews);

private:
    void Queue(Watcher& w, std::uint32_t viewId, double now, bool untilAnswered);
    const SpectatorConfig* mConfig;
    std::vector<Watcher> mWatchers;
    std::uint16_t mNextId = 0;  // set in Add: counts down from the first spectator id
    bool mStarted = false;
    double mNextResync = 0;
};

}  // namespace kravo
