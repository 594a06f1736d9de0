#pragma once
// HTTP calls off the main thread. Requests run on worker threads; their completions wait in a
// queue until Deliver() runs them on the main thread, between frames. Whatever the server does, a
// call ends within its timeout, holds at most MaxResponseBytes of answer, and ends at once when the
// worker goes (the game exiting).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Client;
}

namespace kravo {

// Trust for https:// backends: the system's certificate authorities, and the one in the file
// KRAVO_BACKEND_CA when set (a deployment with its own authority, or a test's).
void ConfigureClientTls(httplib::Client& client);

struct HttpRequest {
    std::string Method = "GET";
    std::string Path;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    int TimeoutSeconds = 10;  // the whole call: connecting, sending and the complete answer
    std::size_t MaxResponseBytes = 4 * 1024 * 1024;
};

struct HttpResponse {
    bool Reached = false;  // an answer came back (any status)
    int Status = 0;
    std::string Body;
    std::string Error;  // why nothing came back
};

class HttpWorker {
public:
    explicit HttpWorker(std::string baseUrl, int threads = 3);
    ~HttpWorker();
    HttpWorker(const HttpWorker&) = delete;
    HttpWorker& operator=(const HttpWorker&) = delete;

    const std::string& BaseUrl() const { return mBaseUrl; }

    // Runs the request on a worker; done runs inside a later Deliver().
    void Send(HttpRequest request, std::function<void(const HttpResponse&)> done);
    // Queues fn for the next Deliver() (threads of long-lived loops hand their results over this way).
    void Post(std::function<void()> fn);
    // Runs the completions that arrived; returns how many. Main thread only.
    std::size_t Deliver();
    // Requests sent and not yet delivered.
    std::size_t Pending() const;

    // One blocking call on the calling thread with client, within request's limits of size;
    // another thread ends it early with client.stop(). Used by the worker threads and long polls.
    static HttpResponse Execute(httplib::Client& client, const HttpRequest& request);

private:
    struct Active {
        httplib::Client* Client = nullptr;
        std::chrono::steady_clock::time_point Deadline;
    };
    void Run(std::size_t slot);
    // Cuts the calls that passed their deadline, and all of them when the worker stops.
    void Watch();

    std::string mBaseUrl;
    mutable std::mutex mMutex;
    std::condition_variable mCv;
    std::condition_variable mWatchCv;
    std::deque<std::pair<HttpRequest, std::function<void(const HttpResponse&)>>> mJobs;
    std::deque<std::function<void()>> mDone;
    std::size_t mInFlight = 0;
    bool mStopping = false;
    std::vector<Active> mActive;  // one per worker thread
    std::vector<std::thread> mThreads;
    std::thread mWatch;
};

}  // namespace kravo
