#pragma once
// The custom-event outlet: events for the backend's analytics intake (POST /v1/analytics). Events
// are queued, sent in batches between frames (the client context's late hook) by the HTTP worker,
// kept on disk while they cannot be delivered and sent after the next start or reconnection. A
// frame never waits: Add only appends, Pump only starts a request when none is in flight.
//
//   AnalyticsUplink up(device.DataFolder() / AnalyticsUplink::QUEUE_FILE, BackendSender());
//   up.Add(name, paramsJson, epochSeconds);   // then Pump() once per frame
//
// Delivery is at least once: an answer lost after the server stored a batch (or a game killed
// before it saved the queue) sends it again; every event carries an id of its own, kept in the
// file, by which the intake stores it once.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace kravo {

class AnalyticsUplink {
public:
    static constexpr const char* QUEUE_FILE = "analytics_queue.json";
    // At most this many events per request (the intake's limit).
    static constexpr std::size_t BATCH_SIZE = 100;
    // A batch goes out when it is full or when the oldest event waited this long (seconds).
    static constexpr double FLUSH_PERIOD = 2.0;
    // After a failed request the next try waits this long (seconds).
    static constexpr double RETRY_PERIOD = 5.0;
    // Beyond this many waiting events the oldest are dropped (and the drop logged), so a client
    // that never reaches a backend does not grow its file without end.
    static constexpr std::size_t MAX_QUEUED = 20000;

    // What became of a batch: stored by the intake, not delivered (no answer, 5xx, 429, a lost
    // session: tried again later), or refused as malformed (4xx: dropped, or it would block the
    // queue for good).
    enum class Outcome { Delivered, Failed, Refused };
    // Sends one batch (a JSON array of events) and calls done with the outcome. Returns false (and
    // never calls done) when there is no connection to send on.
    using Sender = std::function<bool(const nlohmann::json& events, std::function<void(Outcome)> done)>;

    // Loads the waiting events of an earlier run from file (a broken file is logged and set aside).
    AnalyticsUplink(std::filesystem::path file, Sender sender);
    // Writes what is still waiting to the file.
    ~AnalyticsUplink();
    AnalyticsUplink(const AnalyticsUplink&) = delete;
    AnalyticsUplink& operator=(const AnalyticsUplink&) = delete;

    void Add(const std::string& name, nlohmann::json params, double time);
    // One frame's share of the work at real time now: maybe send a batch, maybe save the queue.
    void Pump(double now);
    // Writes the queue to its file now.
    void Save();

    std::size_t Waiting() const { return mQueue.size(); }
    bool InFlight() const { return mInFlight > 0; }
    std::size_t Delivered() const { return mDelivered; }
    std::size_t Failures() const { return mFailures; }
    std::size_t Refused() const { return mRefused; }
    const std::filesystem::path& File() const { return mFile; }

    // The sender over the game's backend client (the logged-in gamer of XtraLifeServer); it
    // reports no connection while nobody is logged in.
    static Sender BackendSender();

private:
    void Load();
    std::string NewEventId();
    std::mt19937_64 mIds{std::random_device{}()};
    std::filesystem::path mFile;
    Sender mSender;
    std::deque<nlohmann::json> mQueue;
    std::size_t mInFlight = 0;  // events of the queue's front that are being sent
    double mOldestSince = -1;   // real time the oldest waiting event was seen by Pump
    double mNextTry = 0;
    bool mDirty = false;
    double mLastSave = -1e9;
    std::size_t mDelivered = 0;
    std::size_t mFailures = 0;
    std::size_t mRefused = 0;
    // Cleared when the uplink dies, so a late answer finds nothing to touch.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

}  // namespace kravo
