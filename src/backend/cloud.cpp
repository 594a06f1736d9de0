/*
 * Turns each backend operation into a JSON request and hands its answer to a callback. A public
 * method builds a body and calls Send, which makes a Call; Submit queues it on the HttpWorker, and
 * OnAnswer, run from Deliver, either schedules a retry or ends it through Finish. An EventLoop
 * polls on its own thread but posts its messages to the same worker queue, so they too arrive
 * through Deliver. CloudHost creates the Cloud on first demand and delivers on each early frame;
 * without those frames no callback runs.
 */
#include "backend/cloud.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>

#include "platform/context.h"
#include "platform/json_depth.h"

namespace kravo {

// Uses find rather than operator[], so a lookup never adds a member. With {"a": 5}, asking for "a"
// gives "" because the number is not converted.
std::string BundleString(const Bundle& obj, const std::string& name) {
    if (!obj.is_object()) return {};
    auto it = obj.find(name);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// A missing member is first inserted as null by operator[], then replaced by {}. Any existing
// value of another type is lost. The reference points into obj, so writes through it change obj.
Bundle& BundleObjectMember(Bundle& obj, const char* name) {
    auto& m = obj[name];
    if (!m.is_object()) m = Bundle::object();
    return m;
}

// Repairs the structure on the way down: gamerData of another type becomes {}, and a "domains" of
// another type becomes []. The result refers to an element of that array, so adding further
// domains may invalidate it.
Bundle& PrivateDomainOf(Bundle& gamerData) {
    if (!gamerData.is_object()) gamerData = Bundle::object();
    auto& domains = gamerData["domains"];
    if (!domains.is_array()) domains = Bundle::array();
    for (auto& d : domains)
        if (d.is_object() && BundleString(d, "domain") == "private") return d;
    // The nested braces make the library build the object {"domain":"private"}, not an array of
    // two strings.
    domains.push_back({{"domain", "private"}});
    return domains.back();
}

// Accepts floating-point numbers too and cuts the fraction: 3.7 reads as 3. A number in quotes
// reads as 0.
long long BundleInt(const Bundle& obj, const std::string& name) {
    if (!obj.is_object()) return 0;
    auto it = obj.find(name);
    return it != obj.end() && it->is_number() ? it->get<long long>() : 0;
}
double BundleDouble(const Bundle& obj, const std::string& name) {
    if (!obj.is_object()) return 0;
    auto it = obj.find(name);
    return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}
// Only a JSON true gives true; 1 and "true" both read as false.
bool BundleBool(const Bundle& obj, const std::string& name) {
    if (!obj.is_object()) return false;
    auto it = obj.find(name);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// The status alone is not enough: a 401 without a JSON error code gets the code "HttpError" in
// OnAnswer and gives false here.
bool CloudError::RejectsCredentials() const {
    return IsBackendError && HttpStatus == 401 && Code == "InvalidSession";
}

// An unanswered request reads like "CloudError(0 NetworkError): ...", since its HttpStatus stays
// 0.
std::string CloudError::Describe() const {
    if (!IsBackendError) return "Error: " + Text;
    return "CloudError(" + std::to_string(HttpStatus) + " " + Code + "): " + Text;
}

// Works on a copy, so Data keeps its content. GamerFrom already strips the secret, but Data is a
// public member, so it is erased again before printing. The GamerId field wins over a gamer_id in
// Data.
std::string Gamer::ToString() const {
    Bundle j = Data.is_object() ? Data : Bundle::object();
    j.erase("gamer_secret");
    j["gamer_id"] = GamerId;
    return j.dump();
}

namespace {

// Gives 16 random bytes as 32 hex digits, high half first: byte 0xAF becomes "af".
std::string NewIdempotencyKey() {
    unsigned char b[16];
    // Without random bytes the key is built from clock and counter; the counter keeps two keys of
    // the same clock tick apart. The leading "k" is no hex digit, so such a key cannot equal a
    // random one.
    if (RAND_bytes(b, sizeof b) != 1) {
        static std::atomic<unsigned long long> counter{0};
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return "k" + std::to_string(now) + "-" + std::to_string(++counter);
    }
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

std::vector<std::pair<std::string, std::string>> AuthHeaders(const Gamer& g) {
    return {{"X-Gamer-Id", g.GamerId}, {"X-Gamer-Secret", g.GamerSecret}};
}

// An answer that brings no secret keeps knownSecret, which is how a resumed session goes on with
// its stored one. The secret is removed from Data so that it lives in GamerSecret alone.
Gamer GamerFrom(const Bundle& body, const std::string& knownSecret) {
    Gamer g;
    g.GamerId = BundleString(body, "gamer_id");
    g.GamerSecret = body.contains("gamer_secret") ? BundleString(body, "gamer_secret") : knownSecret;
    g.Data = body;
    g.Data.erase("gamer_secret");
    return g;
}

}  // namespace

// One operation across all its attempts. It is shared by the queued completion and a waiting
// retry, so the same Request is sent again and UserMark survives.
struct Cloud::Call {
    HttpRequest Request;
    std::string UserMark;
    std::function<void(const Bundle*, const CloudError*)> Done;
};

// The scheduler is kept as a bare pointer and used again in the destructor, so it must outlive the
// Cloud.
Cloud::Cloud(std::string baseUrl, Scheduler& scheduler) : mWorker(std::move(baseUrl)), mScheduler(&scheduler) {}

Cloud::~Cloud() {
    *mAlive = false;
    // The loops' threads hold a reference to mWorker, and Stop joins them, so this must happen
    // before the members are destroyed. Clearing mCloud keeps a loop that outlives the Cloud from
    // touching mLoops in its own destructor.
    for (auto* loop : mLoops) {
        loop->Stop();
        loop->mCloud = nullptr;
    }
    // Waiting retries capture a bare this and must not fire after this point; they were scheduled
    // with this as their owner.
    mScheduler->CancelAll(this);
}

// body and gamer may be null and need to live only during this call: the body is turned into text
// and the headers are copied at once.
void Cloud::Send(const std::string& method, const std::string& path, const Bundle* body, const Gamer* gamer,
                 bool idempotent, std::function<void(const Bundle*, const CloudError*)> done) {
    auto call = std::make_shared<Call>();
    call->Request.Method = method;
    call->Request.Path = path;
    if (body) call->Request.Body = body->dump();
    if (gamer) call->Request.Headers = AuthHeaders(*gamer);
    // One key per call, kept by its retries: the server applies the call once however often it
    // arrives.
    if (idempotent) call->Request.Headers.emplace_back("Idempotency-Key", NewIdempotencyKey());
    call->Done = std::move(done);
    Submit(std::move(call));
}

void Cloud::Submit(std::shared_ptr<Call> call) {
    std::weak_ptr<bool> alive = mAlive;
    // The request is copied, which leaves the Call intact for a retry. The weak pointer expires
    // with the Cloud, so a completion that runs later does nothing.
    mWorker.Send(call->Request, [this, alive, call](const HttpResponse& r) {
        if (alive.lock()) OnAnswer(call, r);
    });
}

// Runs on the main thread for every attempt. Only unreached calls, 5xx and 429 go to the failure
// handler; a 404, for example, goes straight to the caller as an error.
void Cloud::OnAnswer(std::shared_ptr<Call> call, const HttpResponse& r) {
    bool failed = !r.Reached || r.Status >= 500 || r.Status == 429;
    // Retry starts out false, so a handler that does nothing lets the failure through. No limit on
    // attempts is kept here: the handler has to stop by itself and can count in UserMark, which is
    // stored back before the next attempt.
    if (failed && mFailedHandler) {
        FailedRequest f;
        f.Url = BaseUrl() + call->Request.Path;
        f.UserMark = call->UserMark;
        mFailedHandler(f);
        call->UserMark = f.UserMark;
        if (f.Retry) {
            // During the delay the worker knows nothing of the request, so this counter keeps it
            // in Pending(). A DelayMs of 1500 is passed to the scheduler as 1.5.
            ++mRetriesWaiting;
            mScheduler->Invoke(
                [this, call] {
                    --mRetriesWaiting;
                    Submit(call);
                },
                f.DelayMs / 1000.0, this);
            // The caller hears nothing of this attempt; Done runs only for the last one.
            return;
        }
    }
    CloudError error;
    // The answer's nesting is checked before a value is built: a hostile or intercepted server
    // must not be able to exhaust the stack with a deeply nested body.
    bool tooDeep = CheckJsonShape(r.Body, MAX_ANSWER_JSON_DEPTH) == JsonShape::TooDeep;
    // Passing false turns off parse exceptions: malformed or empty text gives a discarded value,
    // the same as a body that is too deep. The is_object checks below then fail for all of them.
    Bundle body = tooDeep ? Bundle(Bundle::value_t::discarded) : Bundle::parse(r.Body, nullptr, false);
    if (!r.Reached) {
        error.Code = "NetworkError";
        error.Text = r.Error.empty() ? "no answer from the backend" : r.Error;
        Finish(*call, nullptr, &error);
        return;
    }
    if (r.Status >= 400) {
        error.HttpStatus = r.Status;
        // A 502 with an HTML page gets the code "HttpError" and the first 200 bytes of the page as
        // its text. A JSON object without an "error" text gets the same code on the next line.
        error.Code = body.is_object() ? BundleString(body, "error") : "HttpError";
        if (error.Code.empty()) error.Code = "HttpError";
        error.Text = body.is_object() ? BundleString(body, "message") : r.Body.substr(0, 200);
        if (tooDeep) error.Text = "the backend's answer nests too deeply";
        if (body.is_object()) error.ServerData = body;
        Finish(*call, nullptr, &error);
        return;
    }
    // Reached for statuses below 400 only. A success with an empty body also ends here, as
    // BadAnswer with its own status.
    if (body.is_discarded()) {
        error.HttpStatus = r.Status;
        error.Code = "BadAnswer";
        error.Text = tooDeep ? "the backend's answer nests too deeply" : "the backend's answer is not JSON";
        Finish(*call, nullptr, &error);
        return;
    }
    Finish(*call, &body, nullptr);
}

// Exactly one of result and error is non-null. Without a callback a success is dropped silently,
// while an error is raised as unhandled.
void Cloud::Finish(Call& call, const Bundle* result, const CloudError* error) {
    if (!call.Done) {
        if (error) UnhandledError.Raise(*error);
        return;
    }
    // The callback runs inside the worker's Deliver loop; an exception leaving it would drop the
    // completions still waiting in that batch.
    try {
        call.Done(result, error);
    } catch (const std::exception& e) {
        CloudError unhandled;
        unhandled.IsBackendError = false;
        unhandled.Text = e.what();
        UnhandledError.Raise(unhandled);
    }
}

// Sends no gamer headers, so it works before any login.
void Cloud::Ping(CloudCallback<Bundle> done) {
    Send("GET", "/v1/health", nullptr, nullptr, false, std::move(done));
}

namespace {
// Adapts a Gamer callback to the raw form Send expects. The Gamer is a local, so the callback must
// copy it to keep it. secret is the fallback for an answer without one.
std::function<void(const Bundle*, const CloudError*)> AsGamer(CloudCallback<Gamer> done, std::string secret = "") {
    return [done = std::move(done), secret](const Bundle* b, const CloudError* e) {
        if (!done) return;
        if (e) return done(nullptr, e);
        Gamer g = GamerFrom(*b, secret);
        done(&g, nullptr);
    };
}
}  // namespace

void Cloud::LoginAnonymously(CloudCallback<Gamer> done) {
    Bundle body = Bundle::object();
    Send("POST", "/v1/login/anonymous", &body, nullptr, false, AsGamer(std::move(done)));
}

void Cloud::ResumeSession(const std::string& gamerId, const std::string& gamerSecret, CloudCallback<Gamer> done,
                          bool rotate) {
    Bundle body = {{"gamer_id", gamerId}, {"gamer_secret", gamerSecret}};
    // rotate is sent only when it is false; otherwise the server's own default applies.
    if (!rotate) body["rotate"] = false;
    // The stored secret goes along to AsGamer because an answer without rotation need not repeat
    // it.
    Send("POST", "/v1/login/resume", &body, nullptr, false, AsGamer(std::move(done), gamerSecret));
}

void Cloud::Login(const std::string& network, const std::string& accountId, const std::string& accountSecret,
                  const Bundle& options, CloudCallback<Gamer> done) {
    Bundle body = {{"network", network}, {"id", accountId}, {"secret", accountSecret}, {"options", options}};
    Send("POST", "/v1/login/network", &body, nullptr, false, AsGamer(std::move(done)));
}

// Sends the same body as Login, but with the gamer's headers, and hands back the raw answer
// instead of a new Gamer.
void Cloud::Convert(const Gamer& gamer, const std::string& network, const std::string& accountId,
                    const std::string& accountSecret, const Bundle& options, CloudCallback<Bundle> done) {
    Bundle body = {{"network", network}, {"id", accountId}, {"secret", accountSecret}, {"options", options}};
    Send("POST", "/v1/gamer/link", &body, &gamer, false, std::move(done));
}

// A missing or non-boolean "done" gives false with a null error, so callers must look at the value
// as well as at the error.
void Cloud::Logout(const Gamer& gamer, CloudCallback<bool> done) {
    Bundle body = Bundle::object();
    Send("POST", "/v1/gamer/logout", &body, &gamer, false,
         [done = std::move(done)](const Bundle* b, const CloudError* e) {
             if (!done) return;
             if (e) return done(nullptr, e);
             bool ok = BundleBool(*b, "done");
             done(&ok, nullptr);
         });
}

// fields is the whole request body, with no wrapping member.
void Cloud::SetProfile(const Gamer& gamer, const Bundle& fields, CloudCallback<Bundle> done) {
    Send("POST", "/v1/gamer/profile", &fields, &gamer, false, std::move(done));
}

// Sent with an idempotency key, because a retry after a lost answer would otherwise look like a
// second run of the batch.
void Cloud::Batch(const Gamer& gamer, const std::string& name, const Bundle& params, CloudCallback<Bundle> done) {
    Bundle body = {{"params", params}};
    Send("POST", "/v1/gamer/batch/" + name, &body, &gamer, true, std::move(done));
}

// Carries a key for the same reason as Batch: a repeated send must not move the currency twice.
void Cloud::Transaction(const Gamer& gamer, const Bundle& tx, const std::string& description,
                        CloudCallback<Bundle> done) {
    Bundle body = {{"tx", tx}, {"description", description}};
    Send("POST", "/v1/gamer/tx", &body, &gamer, true, std::move(done));
}

void Cloud::GetValue(const Gamer& gamer, const std::string& key, CloudCallback<Bundle> done) {
    Send("GET", "/v1/values/" + key, nullptr, &gamer, false, std::move(done));
}

void Cloud::PostAnalytics(const Gamer& gamer, const Bundle& events, CloudCallback<Bundle> done) {
    Bundle body = {{"events", events}};
    Send("POST", "/v1/analytics", &body, &gamer, false, std::move(done));
}

void Cloud::IdentitySignIn(const std::string& network, const std::string& account, const std::string& password,
                           const std::string& name, CloudCallback<Bundle> done) {
    Bundle body = {{"account", account}, {"password", password}, {"name", name}};
    Send("POST", "/v1/idp/" + network + "/signin", &body, nullptr, false, std::move(done));
}

// The caller owns the loop; mLoops only holds a bare pointer, which the loop's destructor removes.
// The list has no lock, so loops must be started and destroyed on one thread.
std::unique_ptr<EventLoop> Cloud::StartEventLoop(const Gamer& gamer, const std::string& domain,
                                                 const std::string& device) {
    auto loop = std::make_unique<EventLoop>(*this, mWorker, gamer, domain, device);
    mLoops.push_back(loop.get());
    return loop;
}

// --- event loop -------------------------------------------------------------------------------

struct EventLoop::Shared {
    // Guards Stopped and the registration of Client between the polling thread and Stop.
    std::mutex Mutex;
    std::condition_variable Cv;
    bool Stopped = false;
    httplib::Client* Client = nullptr;
    // Cleared by the loop's owner; the handed-over events check it on the main thread.
    std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
};

// The thread gets copies of the address, headers and domain, so gamer may go away afterwards. The
// worker is held by reference and must outlive the thread.
EventLoop::EventLoop(Cloud& cloud, HttpWorker& worker, const Gamer& gamer, std::string domain, std::string device)
    : mCloud(&cloud), mShared(std::make_shared<Shared>()), mDomain(std::move(domain)) {
    std::string deviceParam = device.empty() ? std::string() : "&device=" + device;
    std::string base = worker.BaseUrl();
    auto headers = AuthHeaders(gamer);
    mThread = std::thread([this, shared = mShared, &worker, base, headers, domain = mDomain, deviceParam] {
        httplib::Client client(base);
        ConfigureClientTls(client);
        client.set_connection_timeout(3);
        // Longer than the timeout=20 asked for in the poll, so a quiet poll can be answered before
        // the read gives up.
        client.set_read_timeout(40);
        {
            // Stop may run before the client is registered and then has nothing to cut. Since both
            // sides use this lock, the thread sees Stopped here instead of starting a poll.
            std::lock_guard lock(shared->Mutex);
            if (shared->Stopped) return;
            shared->Client = &client;
        }
        long long after = 0;
        while (true) {
            HttpRequest poll;
            poll.Path = "/v1/gamer/events/" + domain + "?timeout=20&after=" + std::to_string(after) + deviceParam;
            poll.Headers = headers;
            // Runs without the lock: Stop needs it to cut this blocking call.
            auto r = HttpWorker::Execute(client, poll);
            std::unique_lock lock(shared->Mutex);
            // Checked before the answer is used, so a poll that ends during a stop posts nothing
            // more.
            if (shared->Stopped) break;
            if (r.Reached && r.Status == 200 && CheckJsonShape(r.Body, MAX_ANSWER_JSON_DEPTH) == JsonShape::Ok) {
                auto body = Bundle::parse(r.Body, nullptr, false);
                if (body.is_object() && body.contains("events") && body["events"].is_array()) {
                    // Moves the reading position: an answer with last 42 makes the next poll ask
                    // for after=42.
                    after = BundleInt(body, "last");
                    std::weak_ptr<bool> alive = shared->Alive;
                    for (auto& e : body["events"]) {
                        Bundle message = e.contains("message") ? e["message"] : Bundle();
                        // Handed to the main thread through the worker's queue. The weak pointer
                        // expires once the loop is destroyed, so messages still queued then are
                        // skipped.
                        worker.Post([this, alive, message] {
                            if (alive.lock()) Received.Raise(message);
                        });
                    }
                    // Polls again at once, even after an empty list; only failed or unusable
                    // answers reach the pause below.
                    continue;
                }
            }
            // No server or a refusal: wait a little before asking again.
            shared->Cv.wait_for(lock, std::chrono::seconds(2), [&] { return shared->Stopped; });
            if (shared->Stopped) break;
        }
        shared->Client = nullptr;
    });
}

// The thread must have ended before the members it uses go. mCloud is null if the Cloud was
// destroyed first.
EventLoop::~EventLoop() {
    Stop();
    if (mCloud) std::erase(mCloud->mLoops, this);
}

// Can be called repeatedly, as the join is skipped once done. It must not run on the polling
// thread, which it waits for.
void EventLoop::Stop() {
    {
        std::lock_guard lock(mShared->Mutex);
        mShared->Stopped = true;
        *mShared->Alive = false;
        if (mShared->Client) mShared->Client->stop();
    }
    // The lock is released by now: the thread needs it to see Stopped, so joining while holding it
    // would deadlock.
    mShared->Cv.notify_all();
    if (mThread.joinable()) mThread.join();
}

// --- host -------------------------------------------------------------------------------------

CloudHost::CloudHost(std::string baseUrl) : mBaseUrl(std::move(baseUrl)) {
    mContext = ClientContext::Current();
    if (mContext) mContext->Register<CloudHost>(this);
}

// The frame handler captures this, so it is unsubscribed before the connection is destroyed. A
// zero token means there is no subscription left to remove.
CloudHost::~CloudHost() {
    if (mContext) {
        if (mFrameToken) mContext->OnEarlyFrame.Unsubscribe(mFrameToken);
        mContext->Unregister<CloudHost>(this);
    }
    mCloud.reset();
}

void CloudHost::OnDestroy() {
    if (mContext && mFrameToken) mContext->OnEarlyFrame.Unsubscribe(mFrameToken);
    mFrameToken = 0;
}

// Creates the connection on the first call and pings on every call. After a failed ping the
// connection stays, so calling again just pings again.
void CloudHost::GetCloud(CloudCallback<Cloud*> done) {
    if (!mCloud) {
        auto* ctx = mContext ? mContext : ClientContext::Current();
        // Here the callback runs before GetCloud returns, unlike the ping answer, which comes in a
        // later frame.
        if (!ctx) {
            CloudError e;
            e.IsBackendError = false;
            e.Text = "no client context for the backend connection";
            if (done) done(nullptr, &e);
            return;
        }
        mContext = ctx;
        mCloud = std::make_unique<Cloud>(mBaseUrl, ctx->GetScheduler());
        // Subscribed before the ping, whose answer arrives only through this Deliver.
        mFrameToken = ctx->OnEarlyFrame.Subscribe([this] {
            if (mCloud) mCloud->Deliver();
        });
    }
    mCloud->Ping([this, done = std::move(done)](const Bundle*, const CloudError* e) {
        if (!done) return;
        if (e) return done(nullptr, e);
        // The callback receives the address of this local; it may keep the Cloud* inside, which
        // the host still owns, but not the outer pointer.
        Cloud* c = mCloud.get();
        done(&c, nullptr);
    });
}

}  // namespace kravo
