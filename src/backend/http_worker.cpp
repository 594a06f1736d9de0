/*
 * Carries out blocking HTTP calls on a pool of threads and hands the results back to the thread
 * that calls Deliver(). Send() puts a job in mJobs; a thread in Run() takes it, performs it
 * through Execute() and leaves a closure with the completion and its response in mDone, which
 * Deliver() empties. One mutex guards both queues, the in-flight count and the stop flag, and it
 * is released during network calls and completions.
 */
#include "backend/http_worker.h"

#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <mutex>

namespace kravo {

HttpWorker::HttpWorker(std::string baseUrl, int threads) : mBaseUrl(std::move(baseUrl)) {
    for (int i = 0; i < threads; ++i) mThreads.emplace_back([this] { Run(); });
}

HttpWorker::~HttpWorker() {
    {
        // Jobs still queued are dropped and their completions never run. A call already under way
        // is finished first, so the joins below can last as long as its timeouts.
        std::lock_guard lock(mMutex);
        mStopping = true;
        mJobs.clear();
    }
    mCv.notify_all();
    for (auto& t : mThreads) t.join();
}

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

std::size_t HttpWorker::Deliver() {
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard lock(mMutex);
        // Swapping the queue out lets the completions run unlocked, so they may call Send() or
        // Post() without a deadlock. What is posted meanwhile waits for the next Deliver().
        ready.swap(mDone);
    }
    for (auto& fn : ready) fn();
    return ready.size();
}

std::size_t HttpWorker::Pending() const {
    std::lock_guard lock(mMutex);
    // Run() moves a request from the count to mDone under one lock, so it is neither missed nor
    // counted twice here.
    return mInFlight + mDone.size();
}

void ConfigureClientTls(httplib::Client& client) {
    // A TLS write to a peer that went away raises SIGPIPE, which would end the game: the write
    // fails with an error instead.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    if (const char* ca = std::getenv("KRAVO_BACKEND_CA"); ca && *ca) client.set_ca_cert_path(ca);
}

HttpResponse HttpWorker::Execute(const std::string& baseUrl, const HttpRequest& request) {
    httplib::Client client(baseUrl);
    ConfigureClientTls(client);
    client.set_connection_timeout(3);
    client.set_tcp_nodelay(true);
    client.set_read_timeout(request.TimeoutSeconds);
    client.set_write_timeout(request.TimeoutSeconds);
    httplib::Headers headers;
    for (auto& [k, v] : request.Headers) headers.emplace(k, v);
    httplib::Result r = request.Method == "GET"    ? client.Get(request.Path, headers)
                        : request.Method == "PUT"  ? client.Put(request.Path, headers, request.Body, "application/json")
                        : request.Method == "DELETE" ? client.Delete(request.Path, headers)
                                                     : client.Post(request.Path, headers, request.Body, "application/json");
    HttpResponse out;
    if (!r) {
        out.Error = httplib::to_string(r.error());
        return out;
    }
    out.Reached = true;
    out.Status = r->status;
    out.Body = r->body;
    return out;
}

void HttpWorker::Run() {
    while (true) {
        std::pair<HttpRequest, std::function<void(const HttpResponse&)>> job;
        {
            std::unique_lock lock(mMutex);
            mCv.wait(lock, [&] { return mStopping || !mJobs.empty(); });
            if (mStopping) return;
            job = std::move(mJobs.front());
            mJobs.pop_front();
        }
        HttpResponse response = Execute(mBaseUrl, job.first);
        std::lock_guard lock(mMutex);
        --mInFlight;
        mDone.push_back([done = std::move(job.second), response = std::move(response)] {
            if (done) done(response);
        });
    }
}

}  // namespace kravo
