/*
 * Queues analytics events in memory, sends them in batches through a pluggable sender and mirrors
 * the queue to a JSON file. Add appends at the back, Pump sends a copy of the front, and the
 * sender's answer decides whether that front is erased or stays for another try. The count of
 * events in flight ties these together: while it is nonzero no second request starts, and Add
 * leaves that many front entries alone. Load and Save carry undelivered events, with their ids,
 * from one run to the next.
 */
#include "engagement/analytics_uplink.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "backend/xtra_life_server.h"
#include "platform/device.h"
#include "platform/log.h"

namespace kravo {

using nlohmann::json;

AnalyticsUplink::AnalyticsUplink(std::filesystem::path file, Sender sender)
    : mFile(std::move(file)), mSender(std::move(sender)) {
    Load();
}

// The flag falls before the save, so an answer arriving from here on leaves the queue alone.
// Events still in flight are written too and go out again next run under the same ids.
AnalyticsUplink::~AnalyticsUplink() {
    *mAlive = false;
    if (mDirty) Save();
}

void AnalyticsUplink::Load() {
    std::error_code ec;
    if (mFile.empty() || !std::filesystem::exists(mFile, ec)) return;
    std::ifstream in(mFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions turned off, unparsable text gives a discarded value, which is not an array
    // and so takes the same path as valid JSON of the wrong shape.
    json stored = json::parse(text.str(), nullptr, false);
    if (!stored.is_array()) {
        // Kept beside for a look by hand; the queue starts empty rather than failing to start.
        auto aside = mFile;
        aside += ".broken";
        std::filesystem::rename(mFile, aside, ec);
        log::Warn("analytics queue {} is not a JSON array; moved to {}", mFile.string(), aside.string());
        return;
    }
    for (auto& e : stored)
        if (e.is_object() && e.contains("name") && e["name"].is_string()) {
            if (!e.contains("id") || !e["id"].is_string()) e["id"] = NewEventId();  // a file of an older version
            mQueue.push_back(std::move(e));
        }
    if (!mQueue.empty()) log::Info("analytics: {} events of an earlier run are waiting", mQueue.size());
}

void AnalyticsUplink::Save() {
    if (mFile.empty()) return;
    std::error_code ec;
    // An empty queue removes the file, so delivered events are not loaded again at the next start.
    if (mQueue.empty()) {
        std::filesystem::remove(mFile, ec);
    } else {
        json all = json::array();
        for (auto& e : mQueue) all.push_back(e);
        if (!WriteFileAtomically(mFile, all.dump())) log::Warn("analytics: could not write {}", mFile.string());
    }
    mDirty = false;
}

std::string AnalyticsUplink::NewEventId() {
    // Two 64-bit numbers at 16 hex digits each, plus the terminating zero, make 33.
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(mIds()),
                  static_cast<unsigned long long>(mIds()));
    return buf;
}

void AnalyticsUplink::Add(const std::string& name, json params, double time) {
    mQueue.push_back({{"id", NewEventId()}, {"name", name}, {"params", std::move(params)}, {"time", time}});
    mDirty = true;
    if (mQueue.size() > MAX_QUEUED) {
        // The batch being sent stays: its answer removes it from the front.
        mQueue.erase(mQueue.begin() + static_cast<std::ptrdiff_t>(mInFlight));
        log::Warn("analytics: more than {} events waiting, the oldest was dropped", MAX_QUEUED);
    }
}

void AnalyticsUplink::Pump(double now) {
    if (mInFlight == 0 && !mQueue.empty()) {
        if (mOldestSince < 0) mOldestSince = now;
        bool due = mQueue.size() >= BATCH_SIZE || now - mOldestSince >= FLUSH_PERIOD;
        if (due && now >= mNextTry && mSender) {
            std::size_t n = std::min(BATCH_SIZE, mQueue.size());
            json events = json::array();
            for (std::size_t i = 0; i < n; ++i) events.push_back(mQueue[i]);
            // Set before the sender runs, because the answer resets it and might come during the
            // call.
            mInFlight = n;
            std::weak_ptr<bool> alive = mAlive;
            bool sent = mSender(events, [this, alive, n, now](Outcome outcome) {
                auto a = alive.lock();
                if (!a || !*a) return;
                mInFlight = 0;
                if (outcome != Outcome::Failed) {
                    // The first n entries are still the ones sent, since Add only appends or
                    // erases behind them.
                    mQueue.erase(mQueue.begin(), mQueue.begin() + static_cast<std::ptrdiff_t>(n));
                    if (outcome == Outcome::Delivered) {
                        mDelivered += n;
                    } else {
                        mRefused += n;
                        log::Error("analytics: the intake refused a batch of {} events; they are dropped", n);
                    }
                    mDirty = true;
                    // Leftover events keep the old start time: first seen at 10 and answered at
                    // 13, they are due at once, as 3 exceeds FLUSH_PERIOD.
                    if (mQueue.empty()) mOldestSince = -1;
                } else {
                    ++mFailures;
                    // Counted from the sending, not the answer: a batch sent at 10 may be retried
                    // from 15.
                    mNextTry = now + RETRY_PERIOD;
                    // Not delivered: make sure it survives a closed game.
                    Save();
                }
            });
            if (!sent) {
                // No connection yet: look again in a second, the events stay queued.
                mInFlight = 0;
                mNextTry = now + 1.0;
            }
        }
    }
    // Limits routine writes to one per RETRY_PERIOD, however many events arrive.
    if (mDirty && now - mLastSave >= RETRY_PERIOD) {
        Save();
        mLastSave = now;
    }
}

AnalyticsUplink::Sender AnalyticsUplink::BackendSender() {
    return [](const json& events, std::function<void(Outcome)> done) {
        // Looked up for each batch, so the sender can be created before anyone has logged in.
        auto* server = dynamic_cast<XtraLifeServer*>(BackEnd::Get());
        if (!server || !server->IsLoggedIn() || !server->CurrentGamer()) return false;
        server->Connection()->PostAnalytics(
            *server->CurrentGamer(), events, [done = std::move(done)](const Bundle* result, const CloudError* error) {
                if (!error && result) return done(Outcome::Delivered);
                if (error) log::Warn("analytics: sending failed: {}", error->Describe());
                // Without an HTTP error the status is 0, which counts as Failed and keeps the
                // events; 400 is refused, 429 or 503 is retried.
                const int status = error ? error->HttpStatus : 0;
                // A request the intake calls malformed stays malformed; anything else may pass later.
                const bool refused = status >= 400 && status < 500 && status != 401 && status != 403 &&
                                     status != 408 && status != 429;
                done(refused ? Outcome::Refused : Outcome::Failed);
            });
        return true;
    };
}

}  // namespace kravo
