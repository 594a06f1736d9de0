#pragma once
// Convergence of the room's own objects: the free soldiers and the buildings' levels every client
// must see alike. The
// master client publishes a digest of them ("RoomObjectsDigest") at a low rate; a client whose
// own view differs from two digests running asks the master ("AskRoomObjects") and repairs from
// the answer ("RoomObjects"): free soldiers it lacks are made, those the master has not are
// removed, without any effect of a capture or a death, and a building below the master's level is
// raised to it. A free soldier that left or came on this
// client moments ago is left as it is: the answer may be older than that change.
//
// Owned by the matchmaker, which steps it every frame; its endpoint is a scene view (VIEW_ID).
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kravo {

class NetView;
class RoomClient;

class RoomObjects {
public:
    static constexpr int VIEW_ID = 7;
    static constexpr double DIGEST_PERIOD = 2.0;
    static constexpr double REPAIR_ASK_PERIOD = 4.0;
    // Seconds a free soldier that appeared or vanished here is kept out of a repair.
    static constexpr double CHANGE_MEMORY = 3.0;

    RoomObjects();
    ~RoomObjects();
    void Update(double now);
    int RepairsAsked() const { return mRepairsAsked; }
    // The digest of this client's free soldiers.
    static std::int32_t Hash();

private:
    void Bind(RoomClient& client);
    void Track(double now);
    void OnDigest(std::int32_t hash, std::int16_t count, int sender);
    void OnAsk(std::int16_t player, int sender);
    void OnState(const std::vector<std::int32_t>& keys, const std::vector<std::int16_t>& types,
                 const std::vector<std::int32_t>& positions, const std::vector<float>& hp, int sender);
    void OnLevels(const std::vector<std::int32_t>& views, const std::vector<std::int16_t>& levels, int sender);
    bool RecentlyChanged(std::int32_t key, double now) const;

    std::unique_ptr<NetView> mView;
    RoomClient* mBound = nullptr;
    double mLastDigest = -1e9, mLastAsk = -1e9, mLastTrack = -1e9, mNow = 0;
    int mMismatches = 0;
    int mRepairsAsked = 0;
    std::vector<std::int32_t> mKnown;          // live free-soldier keys at the last look, sorted
    std::map<std::int32_t, double> mChanged;   // key → when it came or went here
    std::map<int, double> mAnswered;           // master side: player → when last answered
};

}  // namespace kravo
