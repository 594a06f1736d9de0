/*
 * Runs HTTP requests on a fixed set of threads and brings their results back to the thread that
 * calls Deliver. Send queues a job, Run takes it and makes the blocking call through Execute, and
 * the completion waits in mDone until Deliver runs it. A separate Watch thread cuts calls that
 * pass their deadline. One mutex guards the queues, the counter and the active slots, and it is
 * never held during a network call or a completion.
 */
#include "backend/http_worker.h"

#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <mutex>

namespace kravo {

// The slots are sized before any thread starts, since each Run writes to its own index and Watch
// walks them all.
HttpWorker::HttpWorker(std::string baseUrl, int threads) : mBaseUrl(std::move(baseUrl)) {
    mActive.resize(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) mThreads.emplace_back([this, i] { Run(static_cast<std::size_t>(i)); });
    mWatch = std::thread([this] { Watch(); });
}

// Jobs still queued are dropped and their completions never run. The lock is released before the
// joins because the threads need it to notice mStopping.
HttpWorker::~HttpWorker() {
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
        mJobs.clear();
        // A call under way ends now, whatever its server does, so the game can exit.
        for (auto& a : mActive)
            if (a.Client) a.Client->stop();
    }
    mCv.notify_all();
    mWatchCv.notify_all();
    for (auto& t : mThreads) t.join();
    mWatch.join();
}

// The job and its count change under one lock, so Pending never sees one without the other.
void HttpWorker::Send(HttpRequest request, std::function<void(const HttpResponse&)> done) {
    {
        std::lock_guard lock(mMutex);
        mJobs.emplace_back(std::move(request), std::move(done));
        ++mInFlight;
    }
    mCv.notify_one();
}

void HttpWorker::Post(std::function<void()> fn) {
    std::lock_guard lock(mMutex);
    mDone.push_back(std::move(fn));
}

// Swapping the queue out lets completions call Send or Post without deadlock; whatever they post
// waits for the next Deliver.
std::size_t HttpWorker::Deliver() {
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard lock(mMutex);
        ready.swap(mDone);
    }
    for (auto& fn : ready) fn();
    return ready.size();
}

// Functions queued by Post count too until they are delivered.
std::size_t HttpWorker::Pending() const {
    std::lock_guard lock(mMutex);
    return mInFlight + mDone.size();
}

void ConfigureClientTls(httplib::Client& client) {
    // A TLS write to a peer that went away raises SIGPIPE, which would end the game: the write
    // fails with an error instead.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    // An empty variable is treated like an unset one.
    if (const char* ca = std::getenv("KRAVO_BACKEND_CA"); ca && *ca) client.set_ca_cert_path(ca);
}

HttpResponse HttpWorker::Execute(httplib::Client& client, const HttpRequest& request) {
    client.set_tcp_nodelay(true);
    httplib::Request req;
    req.method = request.Method;
    req.path = request.Path;
    for (auto& [k, v] : request.Headers) req.headers.emplace(k, v);
    if (request.Method == "POST" || request.Method == "PUT") {
        req.body = request.Body;
        req.headers.emplace("Content-Type", "application/json");
    }
    // The answer is kept here rather than by the library, so that an endless or oversized body
    // ends the call at the limit instead of filling the memory.
    std::string body;
    bool tooLarge = false;
    req.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
        // An answer of exactly MaxResponseBytes passes; one byte more returns false, which makes
        // the library end the call.
        if (body.size() + n > request.MaxResponseBytes) {
            tooLarge = true;
            return false;
        }
        body.append(data, n);
        return true;
    };
    httplib::Result r = client.send(req);
    HttpResponse out;
    // Checked before the result, because the aborted call also reports an error, and a less
    // telling one. Reached stays false.
    if (tooLarge) {
        out.Error = "the answer is larger than " + std::to_string(request.MaxResponseBytes) + " bytes";
        return out;
    }
    if (!r) {
        out.Error = httplib::to_string(r.error());
        return out;
    }
    out.Reached = true;
    out.Status = r->status;
    out.Body = std::move(body);
    return out;
}

// Read timeouts apply to each wait for data, so a server that trickles bytes could outlast them;
// this bounds the whole call. The wait releases the mutex and ends after 100 ms at the latest, so
// a 10 s call is cut at roughly 10.0 to 10.1 s.
void HttpWorker::Watch() {
    std::unique_lock lock(mMutex);
    while (!mStopping) {
        auto now = std::chrono::steady_clock::now();
        for (auto& a : mActive)
            if (a.Client && now >= a.Deadline) {
                a.Client->stop();
                // The maximum also serves as a mark: Run reads it to tell that the call was cut.
                a.Deadline = std::chrono::steady_clock::time_point::max();  // once
            }
        mWatchCv.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void HttpWorker::Run(std::size_t slot) {
    while (true) {
        std::pair<HttpRequest, std::function<void(const HttpResponse&)>> job;
        {
            std::unique_lock lock(mMutex);
            mCv.wait(lock, [&] { return mStopping || !mJobs.empty(); });
            if (mStopping) return;
            job = std::move(mJobs.front());
            mJobs.pop_front();
        }
        const auto& request = job.first;
        httplib::Client client(mBaseUrl);
        ConfigureClientTls(client);
        auto limit = std::chrono::seconds(std::max(1, request.TimeoutSeconds));
        // Connecting gets at most 3 s and at least 1: a timeout of 10 gives 3, 2 gives 2, and 0
        // gives 1.
        client.set_connection_timeout(std::min<int>(3, std::max(1, request.TimeoutSeconds)));
        client.set_read_timeout(limit.count());
        client.set_write_timeout(limit.count());
        auto start = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mMutex);
            // The destructor may have cut the active calls before this one was registered; without
            // this check it would wait for the whole call.
            if (mStopping) return;
            mActive[slot] = {&client, start + limit};
        }
        HttpResponse response = Execute(client, request);
        std::lock_guard lock(mMutex);
        bool cut = mActive[slot].Deadline == std::chrono::steady_clock::time_point::max();
        // Cleared while client still exists, so neither Watch nor the destructor can stop a
        // destroyed client.
        mActive[slot] = {};
        if (mStopping) return;
        // An answer that was complete despite the cut is kept.
        if (cut && !response.Reached)
            response.Error = "no complete answer within " + std::to_string(limit.count()) + " s";
        // The request leaves the count and enters mDone under the same lock, so Pending counts it
        // once throughout.
        --mInFlight;
        mDone.push_back([done = std::move(job.second), response = std::move(response)] {
            if (done) done(response);
        });
    }
}

}  // namespace kravo
