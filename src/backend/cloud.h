#pragma once
// The client library of the game backend (kravo-backend): accounts by network, profile, per-gamer
// storage, currency transactions, server batches, game-wide values and the gamer's event stream.
// Every operation is asynchronous; its callback runs on the main thread between frames.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/http_worker.h"
#include "platform/event.h"
#include "platform/object.h"
#include "platform/scheduler.h"

namespace kravo {

class ClientContext;

// The service's dynamic value; missing members read as empty values.
using Bundle = nlohmann::json;

// Member name of obj read as a text / int / float / bool, or the empty value when missing or of
// another type.
std::string BundleString(const Bundle& obj, const std::string& name);
long long BundleInt(const Bundle& obj, const std::string& name);
double BundleDouble(const Bundle& obj, const std::string& name);
bool BundleBool(const Bundle& obj, const std::string& name);
// Member name of obj as an object, made one when missing or of another type.
Bundle& BundleObjectMember(Bundle& obj, const char* name);
// The gamer data's "private" domain entry, added when missing.
Bundle& PrivateDomainOf(Bundle& gamerData);

struct CloudError {
    // A backend error (an HTTP answer, or no answer at all: status 0) or another failure.
    bool IsBackendError = true;
    int HttpStatus = 0;
    std::string Code;
    std::string Text;
    Bundle ServerData;  // the server's error body, null when none
    // The server answered that this gamer id and secret are unknown (or their session ended); any
    // other failure (no answer, a 5xx, a refusal for another reason) says nothing about them.
    bool RejectsCredentials() const;
    // One-line description with type and message.
    std::string Describe() const;
};

struct Gamer {
    std::string GamerId;
    std::string GamerSecret;
    Bundle Data;  // network, profile, domains as the server sent them, without the secret

    std::string Network() const { return BundleString(Data, "network"); }
    // The JSON text of the gamer, the secret left out.
    std::string ToString() const;
};

// A request that found no server or an answer of 5xx or 429: the handler chooses.
struct FailedRequest {
    std::string Url;
    std::string UserMark;  // kept across the retries of one request
    void RetryIn(int milliseconds) {
        Retry = true;
        DelayMs = milliseconds;
    }
    void Abort() { Retry = false; }
    bool Retry = false;
    int DelayMs = 0;
};

template <class T>
using CloudCallback = std::function<void(const T* result, const CloudError* error)>;

// The gamer's event listener on one domain: a long poll on its own thread.
class Cloud;

class EventLoop {
public:
    // device names this installation: the server keeps how far it has read, for it alone.
    EventLoop(Cloud& cloud, HttpWorker& worker, const Gamer& gamer, std::string domain, std::string device = "");
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Raised on the main thread with each event's message.
    Event<const Bundle&> Received;
    void Stop();
    const std::string& Domain() const { return mDomain; }

private:
    friend class Cloud;
    struct Shared;
    Cloud* mCloud;
    std::shared_ptr<Shared> mShared;
    std::string mDomain;
    std::thread mThread;
};

class Cloud {
public:
    Cloud(std::string baseUrl, Scheduler& scheduler);
    ~Cloud();
    Cloud(const Cloud&) = delete;
    Cloud& operator=(const Cloud&) = delete;

    const std::string& BaseUrl() const { return mWorker.BaseUrl(); }
    void SetFailedRequestHandler(std::function<void(FailedRequest&)> handler) { mFailedHandler = std::move(handler); }
    // Errors that no caller handled (no callback, or a callback that threw).
    Event<const CloudError&> UnhandledError;

    void Ping(CloudCallback<Bundle> done);
    void LoginAnonymously(CloudCallback<Gamer> done);
    // rotate: the server answers a new secret (and keeps the old one for a short grace); without,
    // the session goes on with the stored secret (for a device that cannot store a new one).
    void ResumeSession(const std::string& gamerId, const std::string& gamerSecret, CloudCallback<Gamer> done,
                       bool rotate = true);
    void Login(const std::string& network, const std::string& accountId, const std::string& accountSecret,
               const Bundle& options, CloudCallback<Gamer> done);
    void Convert(const Gamer& gamer, const std::string& network, const std::string& accountId,
                 const std::string& accountSecret, const Bundle& options, CloudCallback<Bundle> done);
    void Logout(const Gamer& gamer, CloudCallback<bool> done);
    void SetProfile(const Gamer& gamer, const Bundle& fields, CloudCallback<Bundle> done);
    void Batch(const Gamer& gamer, const std::string& name, const Bundle& params, CloudCallback<Bundle> done);
    void Transaction(const Gamer& gamer, const Bundle& tx, const std::string& description,
                     CloudCallback<Bundle> done);
    void GetValue(const Gamer& gamer, const std::string& key, CloudCallback<Bundle> done);
    void PostAnalytics(const Gamer& gamer, const Bundle& events, CloudCallback<Bundle> done);
    // Signs in to the backend's local identity provider of a network; the answer holds the token.
    void IdentitySignIn(const std::string& network, const std::string& account, const std::string& password,
                        const std::string& name, CloudCallback<Bundle> done);
    std::unique_ptr<EventLoop> StartEventLoop(const Gamer& gamer, const std::string& domain,
                                              const std::string& device = "");

    // Runs arrived completions; the host calls it every frame.
    std::size_t Deliver() { return mWorker.Deliver(); }
    std::size_t Pending() const { return mWorker.Pending() + mRetriesWaiting; }

private:
    struct Call;
    void Send(const std::string& method, const std::string& path, const Bundle* body, const Gamer* gamer,
              bool idempotent, std::function<void(const Bundle*, const CloudError*)> done);
    void Submit(std::shared_ptr<Call> call);
    void OnAnswer(std::shared_ptr<Call> call, const HttpResponse& r);
    void Finish(Call& call, const Bundle* result, const CloudError* error);

    HttpWorker mWorker;
    Scheduler* mScheduler;
    std::function<void(FailedRequest&)> mFailedHandler;
    std::size_t mRetriesWaiting = 0;
    friend class EventLoop;
    std::vector<EventLoop*> mLoops;  // stopped before the worker they hand events to goes
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

// The service library's host component in the scene: knows the service address, hands out the
// connection and delivers its completions at the start of every frame.
class CloudHost : public Object {
public:
    explicit CloudHost(std::string baseUrl);
    ~CloudHost() override;

    const std::string& BaseUrl() const { return mBaseUrl; }
    // Obtains the connection: answers the connection once the service answered a ping.
    void GetCloud(CloudCallback<Cloud*> done);
    Cloud* Connection() { return mCloud.get(); }

protected:
    void OnDestroy() override;

private:
    std::string mBaseUrl;
    std::unique_ptr<Cloud> mCloud;
    ClientContext* mContext = nullptr;
    SubscriptionToken mFrameToken = 0;
};

}  // namespace kravo
