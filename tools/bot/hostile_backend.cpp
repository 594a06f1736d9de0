/*
 * Sends a fixed list of malformed, forged, oversized and competing requests to a running backend
 * and prints one JSON line per case, then a summary. RunHostileBackend checks the address, and
 * Catalogue::Run calls the cases in order, asking /v1/health after each so that a case which stops
 * the server cannot count as held. Cases speak through Http when a normal client can form the
 * request and through Raw when it cannot. Those that need an account create new ones, so their
 * balances start at 0 and any unexpected gem shows.
 */
#include "tools/bot/hostile_backend.h"

#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kravo::bot {

namespace {

using nlohmann::json;

// Url is what the HTTP client takes; Host and Port are the same address split up for getaddrinfo.
struct Target {
    std::string Url;
    std::string Host;
    std::string Port;
};

std::optional<Target> ParseUrl(const std::string& url) {
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0) return std::nullopt;
    std::string rest = url.substr(scheme.size());
    if (auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
    Target t{url, rest, "80"};
    // A bracketed IPv6 address has colons of its own, so it is cut at the bracket and not at the
    // last colon: "[::1]:7350" gives Host ::1 and Port 7350.
    if (!rest.empty() && rest[0] == '[') {
        auto close = rest.find(']');
        if (close == std::string::npos) return std::nullopt;
        t.Host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':') t.Port = rest.substr(close + 2);
    } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
        t.Host = rest.substr(0, colon);
        t.Port = rest.substr(colon + 1);
    }
    if (t.Host.empty() || t.Port.empty()) return std::nullopt;
    while (!t.Url.empty() && t.Url.back() == '/') t.Url.pop_back();
    return t;
}

// Body is null when there was no answer and a discarded value when the answer was not JSON, so
// is_object() is tested before fields are read.
struct Reply {
    int Status = 0;  // 0: no answer
    json Body;
    std::string RetryAfter;
};

// One HTTP exchange through the ordinary client.
class Http {
public:
    explicit Http(const Target& t) : mTarget(t) {}

    Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
               httplib::Headers headers = {}, const std::string& contentType = "application/json") {
        // A new client for each exchange means that no open connection carries over from one case
        // to the next, even after the server has dropped one.
        httplib::Client c(mTarget.Url);
        c.set_connection_timeout(5);
        c.set_read_timeout(30);
        c.set_write_timeout(30);
        // Anything but GET, PUT and DELETE is sent as a POST; body and contentType have no effect
        // on GET and DELETE.
        httplib::Result r = method == "GET"      ? c.Get(path.c_str(), headers)
                            : method == "PUT"    ? c.Put(path.c_str(), headers, body, contentType.c_str())
                            : method == "DELETE" ? c.Delete(path.c_str(), headers)
                                                 : c.Post(path.c_str(), headers, body, contentType.c_str());
        Reply out;
        if (!r) return out;
        out.Status = r->status;
        out.Body = json::parse(r->body, nullptr, false);
        out.RetryAfter = r->get_header_value("Retry-After");
        return out;
    }

    // A 200 alone is not enough: the body must be an object whose "ok" is true.
    bool Healthy() {
        auto r = Call("GET", "/v1/health");
        return r.Status == 200 && r.Body.is_object() && r.Body.value("ok", false);
    }

private:
    Target mTarget;
};

// A raw TCP connection, for what an ordinary client would never send.
class Raw {
public:
    // Tries each resolved address until one connects. Failure is not thrown but leaves mFd at -1,
    // so callers ask Ok() before Send or ReadAnswer.
    explicit Raw(const Target& t) {
        // The zeroed hints leave the address family open, so both IPv4 and IPv6 results are tried.
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(t.Host.c_str(), t.Port.c_str(), &hints, &res) != 0) return;
        for (auto* a = res; a; a = a->ai_next) {
            mFd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (mFd < 0) continue;
            if (::connect(mFd, a->ai_addr, a->ai_addrlen) == 0) break;
            ::close(mFd);
            // Back to -1 after the close, or the destructor would close the same number again,
            // which by then may belong to another socket.
            mFd = -1;
        }
        ::freeaddrinfo(res);
    }
    ~Raw() {
        if (mFd >= 0) ::close(mFd);
    }
    // The object owns its descriptor; a copy would close it a second time.
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool Ok() const { return mFd >= 0; }

    // Sends everything; false once the server stopped taking bytes (it may have answered and closed).
    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
            // SIGPIPE would end the process, and servers do close early in these cases.
            ssize_t n = ::send(mFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                // A signal that interrupted the call is no failure; the same bytes are tried
                // again.
                if (errno == EINTR) continue;
                return false;
            }
            // send may take only part of the bytes, so the next round goes on from this offset.
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // What the server sends until it closes, the head of an answer is complete with its body, or
    // the time is up.
    std::string ReadAnswer(double seconds) {
        std::string in;
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // Waits in slices of 50 ms, so the deadline is checked even when nothing arrives and is
        // overrun by about one slice at most.
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[8192];
            ssize_t n = ::recv(mFd, buf, sizeof buf, 0);
            // 0 is an orderly close and a negative value an error; both end the reading and hand
            // back what has arrived, possibly nothing.
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
            if (Complete(in)) break;
        }
        return in;
    }
    // Whether the server closed the connection within the time.
    bool ClosedWithin(double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(mFd, buf, sizeof buf, 0);
            if (n <= 0) return true;
        }
        return false;
    }
    static int StatusOf(const std::string& answer) {
        // In "HTTP/1.1 413" the status starts at offset 9 and ends at length 12, hence both
        // numbers. Anything shorter or different gives 0, which callers read as no answer.
        if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
        return std::atoi(answer.c_str() + 9);
    }

private:
    // Decides when ReadAnswer may stop early. Without it, a connection the server keeps open would
    // cost the full waiting time.
    static bool Complete(const std::string& in) {
        auto head = in.find("\r\n\r\n");
        if (head == std::string::npos) return false;
        std::string h = in.substr(0, head);
        // Header names are case-insensitive, so the search runs on a lower-case copy.
        for (auto& ch : h) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto cl = h.find("content-length:");
        // With no length given, the end of the head is enough, because the callers look only at
        // the status.
        if (cl == std::string::npos) return true;
        // The 4 skips the blank line and the 15 is the length of "content-length:". With the head
        // ending at 80 and a length of 20, the answer is complete at 104 bytes.
        return in.size() >= head + 4 + static_cast<std::size_t>(std::atol(h.c_str() + cl + 15));
    }
    int mFd = -1;
};

// Held is true when the server behaved as the case demands; Detail is printed either way.
struct Outcome {
    bool Held = false;
    std::string Detail;
};

struct Gamer {
    std::string Id, Secret;
    httplib::Headers Auth() const { return {{"X-Gamer-Id", Id}, {"X-Gamer-Secret", Secret}}; }
    // Adds the key under which the server recognises a repeated transaction; calls with the same
    // key count as one request sent again.
    httplib::Headers Auth(const std::string& key) const {
        auto h = Auth();
        h.emplace("Idempotency-Key", key);
        return h;
    }
};

// Each case is a method without arguments that returns an Outcome or throws, so a new one needs
// only a method and a row in Run's table.
class Catalogue {
public:
    explicit Catalogue(const Target& t) : mTarget(t), mHttp(t) {}

    int Run(std::ostream& out) {
        struct Case {
            const char* Name;
            Outcome (Catalogue::*Fn)();
        };
        const Case cases[] = {
            {"deep_json_analytics_params", &Catalogue::DeepAnalytics},
            {"deep_json_batch_params", &Catalogue::DeepBatch},
            {"malformed_json_bodies", &Catalogue::MalformedBodies},
            {"wrong_field_types", &Catalogue::WrongTypes},
            {"oversized_body", &Catalogue::OversizedBody},
            {"chunked_body_over_limit", &Catalogue::ChunkedOverLimit},
            {"raw_protocol_garbage", &Catalogue::RawGarbage},
            {"oversized_header", &Catalogue::OversizedHeader},
            {"missing_or_forged_session", &Catalogue::ForgedSession},
            {"cross_account_access", &Catalogue::CrossAccount},
            {"forged_network_token", &Catalogue::ForgedToken},
            {"idempotency_key_race", &Catalogue::IdempotencyRace},
            {"idempotency_key_reuse", &Catalogue::IdempotencyReuse},
            {"overdraw_race", &Catalogue::OverdrawRace},
            {"out_of_range_amounts", &Catalogue::OutOfRange},
            {"bad_keys_and_paths", &Catalogue::BadKeys},
            {"operator_endpoint_without_key", &Catalogue::AdminWithoutKey},
        };
        int held = 0, total = 0;
        for (const auto& c : cases) {
            Outcome o;
            // A throw, for instance from NewGamer when the login fails, marks this one case as not
            // held and lets the rest run.
            try {
                o = (this->*c.Fn)();
            } catch (const std::exception& e) {
                o = {false, std::string("the case failed: ") + e.what()};
            }
            // Whatever the case did, the server must still answer.
            if (!mHttp.Healthy()) o = {false, o.Detail + "; /v1/health no longer answers"};
            ++total;
            held += o.Held;
            // Flushed line by line, so the results so far are visible even if a later case hangs
            // or the run is cut off.
            out << json{{"case", c.Name}, {"held", o.Held}, {"detail", o.Detail}}.dump() << "\n" << std::flush;
        }
        out << json{{"summary", true}, {"cases", total}, {"held", held}, {"not_held", total - held}}.dump() << "\n";
        return held == total ? 0 : 1;
    }

private:
    // Throws instead of returning empty credentials, with which later 401 answers would look like
    // a rule being kept.
    Gamer NewGamer() {
        auto r = mHttp.Call("POST", "/v1/login/anonymous", "{}");
        if (r.Status != 200 || !r.Body.is_object())
            throw std::runtime_error("anonymous login answered " + std::to_string(r.Status));
        return {r.Body.value("gamer_id", ""), r.Body.value("gamer_secret", "")};
    }
    std::int64_t Gems(const Gamer& g) {
        auto r = mHttp.Call("GET", "/v1/gamer/balance", "", g.Auth());
        if (r.Status != 200) throw std::runtime_error("balance answered " + std::to_string(r.Status));
        // An account without a Gems entry reads as 0, so a new gamer can be compared with 0
        // directly.
        return r.Body["balance"].value("Gems", std::int64_t(0));
    }
    // Deep(3) is "[[[]]]": balanced and valid, so only the depth can be a reason to refuse it.
    static std::string Deep(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
    // Wants the status and a JSON object with "error", so a bare status without the backend's own
    // error body does not hold.
    static Outcome Expect(const Reply& r, int status, const std::string& what) {
        if (r.Status == status && r.Body.is_object() && r.Body.contains("error"))
            return {true, what + ": " + std::to_string(status) + " " + r.Body.value("error", "")};
        return {false, what + ": expected " + std::to_string(status) + ", got " + std::to_string(r.Status) +
                           (r.Body.is_discarded() ? std::string(" (no JSON)") : " " + r.Body.dump().substr(0, 200))};
    }

    Outcome DeepAnalytics() {
        auto g = NewGamer();
        // The closing text ends params, the event, the list and the outer object in that order,
        // which keeps the whole body well formed.
        std::string body = R"({"events":[{"name":"deep","params":{"p":)" + Deep(60000) + "}}]}";
        return Expect(mHttp.Call("POST", "/v1/analytics", body, g.Auth()), 400, "arrays 60,000 deep in params");
    }
    Outcome DeepBatch() {
        auto g = NewGamer();
        std::string body = R"({"params":{"displayName":"x","skins":"","gems":0,"p":)" + Deep(60000) + "}}";
        return Expect(mHttp.Call("POST", "/v1/gamer/batch/NewLogin", body, g.Auth()), 400,
                      "arrays 60,000 deep in batch params");
    }
    Outcome MalformedBodies() {
        auto g = NewGamer();
        // Mixes text that is not JSON with valid JSON of the wrong kind, such as [] and null, and
        // numbers too large to represent. 15 bodies on 3 paths make 45 requests.
        const char* bodies[] = {
            "",           "{",       "}",          "[]",           "null",        "\"text\"",
            "{\"tx\":",   "{'tx':1}", "{\"tx\":{\"Gems\":NaN}}", "{\"tx\":{\"Gems\":1e999}}",
            "{\"tx\":{\"Gems\":1}} trailing", "\xff\xfe{}", "{\"tx\":{\"Gems\":1},}", "{\"a\":\"\\ud800\"}",
            "{\"tx\":{\"Gems\":99999999999999999999999}}",
        };
        int refused = 0, total = 0;
        std::string bad;
        for (const char* path : {"/v1/gamer/tx", "/v1/analytics", "/v1/gamer/profile"}) {
            for (const char* b : bodies) {
                ++total;
                auto r = mHttp.Call("POST", path, b, g.Auth());
                if (r.Status == 400 && r.Body.is_object())
                    ++refused;
                else if (bad.empty())
                    bad = std::string(path) + " with '" + b + "' answered " + std::to_string(r.Status);
            }
        }
        // One body holds a valid grant of 1 gem followed by stray text. A parser that stops after
        // the first value would apply it, and the balance would show 1.
        if (Gems(g) != 0) return {false, "a malformed transaction changed the balance"};
        return {refused == total, std::to_string(refused) + " of " + std::to_string(total) +
                                      " malformed bodies refused with 400" + (bad.empty() ? "" : "; " + bad)};
    }
    Outcome WrongTypes() {
        auto g = NewGamer();
        struct C {
            const char* Path;
            const char* Body;
        };
        // All of these parse as JSON; what is wrong is a field's type or, for the empty tx, its
        // content. They must fail in validation and not in the parser.
        const C cases[] = {
            {"/v1/gamer/tx", R"({"tx":{"Gems":"5"}})"},
            {"/v1/gamer/tx", R"({"tx":{"Gems":1.5}})"},
            {"/v1/gamer/tx", R"({"tx":[["Gems",5]]})"},
            {"/v1/gamer/tx", R"({"tx":{}})"},
            {"/v1/gamer/batch/BuyItem", R"({"params":{"itemId":7,"price":0}})"},
            {"/v1/gamer/batch/NewLogin", R"({"params":"x"})"},
            {"/v1/gamer/profile", R"({"displayName":{"a":1}})"},
            {"/v1/analytics", R"({"events":{"name":"x"}})"},
            {"/v1/analytics", R"({"events":[{"name":"x","params":[1]}]})"},
            {"/v1/login/resume", R"({"gamer_id":1,"gamer_secret":2})"},
        };
        int ok = 0;
        std::string bad;
        for (auto& c : cases) {
            auto r = mHttp.Call("POST", c.Path, c.Body, g.Auth());
            if (r.Status == 400)
                ++ok;
            else if (bad.empty())
                bad = std::string(c.Path) + " " + c.Body + " answered " + std::to_string(r.Status);
        }
        // Checked apart from the statuses, since a 400 could still follow a transaction that was
        // already applied.
        if (Gems(g) != 0) return {false, "a wrongly typed request changed the balance"};
        return {ok == static_cast<int>(std::size(cases)),
                std::to_string(ok) + " of " + std::to_string(std::size(cases)) + " refused with 400" +
                    (bad.empty() ? "" : "; " + bad)};
    }
    Outcome OversizedBody() {
        auto g = NewGamer();
        // 1 << 20 is 1,048,576 filler characters, so with the JSON around them the body is a
        // little over 1 MiB.
        std::string body = R"({"events":[{"name":"big","params":{"p":")" + std::string(1 << 20, 'x') + "\"}}]}";
        return Expect(mHttp.Call("POST", "/v1/analytics", body, g.Auth()), 413, "a 1 MB body");
    }
    Outcome ChunkedOverLimit() {
        auto g = NewGamer();
        Raw raw(mTarget);
        if (!raw.Ok()) return {false, "cannot connect"};
        // Written by hand so that the request carries no Content-Length: the server learns the
        // size only by counting chunks as they come.
        std::string head = "POST /v1/analytics HTTP/1.1\r\nHost: " + mTarget.Host +
                           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nX-Gamer-Id: " + g.Id +
                           "\r\nX-Gamer-Secret: " + g.Secret + "\r\n\r\n";
        std::string chunk(64 * 1024, 'x');
        char size[16];
        // Chunk sizes are hexadecimal: 64 * 1024 is 65,536 and is written as 10000.
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        // The first chunk is the 6 bytes that open the object and its string. With the last 2-byte
        // chunk, the joined body is valid JSON, so size is the only ground for refusal.
        std::string body = std::string("6\r\n{\"a\":\"\r\n");
        for (int i = 0; i < 16; ++i) body += size + chunk + "\r\n";  // 1 MB
        body += "2\r\n\"}\r\n0\r\n\r\n";
        raw.Send(head);
        raw.Send(body);  // the server may stop reading once the limit is passed
        auto answer = raw.ReadAnswer(30);
        int status = Raw::StatusOf(answer);
        // 411 holds as well, because a server that insists on a length has also turned the body
        // away.
        if (status == 413 || status == 411) return {true, "a 1 MB chunked body: " + std::to_string(status)};
        return {false, "a 1 MB chunked body: expected 413, got " + (status ? std::to_string(status) : "no answer")};
    }
    Outcome RawGarbage() {
        // The first and last inputs contain zero bytes, so they are built with an explicit length;
        // as plain C strings they would end at the first zero.
        const std::string inputs[] = {
            std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),  // a TLS hello
            "GARBAGE\r\n\r\n",
            "GET /v1/health HTTP/9.9\r\n\r\n",
            "POST /v1/analytics HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
            "POST /v1/analytics HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
            "POST /v1/analytics HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
            "GET /v1/health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n",
            std::string(4096, '\0'),
        };
        // All at once: a server that waits for the rest of a broken request must still serve others.
        std::vector<std::unique_ptr<Raw>> conns;
        // The connections stay in conns until the method returns, so all 8 inputs are still open
        // when health is asked.
        for (auto& in : inputs) {
            conns.push_back(std::make_unique<Raw>(mTarget));
            if (!conns.back()->Ok()) return {false, "cannot connect"};
            conns.back()->Send(in);
        }
        if (!mHttp.Healthy()) return {false, "/v1/health did not answer while garbage was pending"};
        int refused = 0;
        for (auto& c : conns) {
            // Half a second each, so 8 silent connections add about 4 seconds. Silence and a close
            // both give status 0.
            int status = Raw::StatusOf(c->ReadAnswer(0.5));
            // A refusal (4xx), a close or a wait for more all hold; a 5xx does not.
            if (status >= 500) return {false, "garbage got " + std::to_string(status)};
            refused += status >= 400;
        }
        return {true, std::to_string(refused) + " of " + std::to_string(std::size(inputs)) +
                          " garbage inputs refused at once, the others left waiting; health answered meanwhile"};
    }
    Outcome OversizedHeader() {
        Raw raw(mTarget);
        if (!raw.Ok()) return {false, "cannot connect"};
        std::string req = "GET /v1/health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(256 * 1024, 'a') + "\r\n\r\n";
        raw.Send(req);
        auto a = raw.ReadAnswer(15);
        int status = Raw::StatusOf(a);
        // Only a 200 fails the case. A refusal, or a connection closed without an answer (status
        // 0), holds.
        if (status == 200) return {false, "a 256 KB header was taken"};
        return {true, "a 256 KB header: " + (status ? std::to_string(status) : std::string("connection closed"))};
    }
    Outcome ForgedSession() {
        auto g = NewGamer();
        struct C {
            httplib::Headers H;
            const char* What;
        };
        // The request itself is a valid grant of 5 gems and only the headers vary, so a status
        // other than 401 points at the session check.
        const C cases[] = {
            {{}, "no headers"},
            {{{"X-Gamer-Id", g.Id}}, "no secret"},
            {{{"X-Gamer-Id", g.Id}, {"X-Gamer-Secret", std::string(32, '0')}}, "a wrong secret"},
            {{{"X-Gamer-Id", g.Id}, {"X-Gamer-Secret", g.Secret.substr(0, 31)}}, "a cut secret"},
            {{{"X-Gamer-Id", "' OR '1'='1"}, {"X-Gamer-Secret", "' OR '1'='1"}}, "an injection"},
            {{{"X-Gamer-Id", std::string(5000, 'a')}, {"X-Gamer-Secret", std::string(5000, 'b')}}, "huge headers"},
        };
        for (auto& c : cases) {
            auto r = mHttp.Call("POST", "/v1/gamer/tx", R"({"tx":{"Gems":5}})", c.H);
            if (r.Status != 401) return {false, std::string(c.What) + " answered " + std::to_string(r.Status)};
        }
        // Resuming takes the credentials from the body and not from the headers, so the secret
        // check there is tried separately.
        auto resume = mHttp.Call("POST", "/v1/login/resume",
                                 json{{"gamer_id", g.Id}, {"gamer_secret", std::string(32, 'f')}}.dump());
        if (resume.Status != 401) return {false, "a resume with a wrong secret answered " + std::to_string(resume.Status)};
        if (Gems(g) != 0) return {false, "a forged session changed the balance"};
        return {true, "every forged session refused with 401"};
    }
    Outcome CrossAccount() {
        auto a = NewGamer(), b = NewGamer();
        // Both halves are genuine and only the pair is wrong, so a server that looked up the id
        // and the secret independently would let it through.
        httplib::Headers mixed = {{"X-Gamer-Id", a.Id}, {"X-Gamer-Secret", b.Secret}};
        auto r = mHttp.Call("POST", "/v1/gamer/tx", R"({"tx":{"Gems":5}})", mixed);
        if (r.Status != 401) return {false, "one gamer's secret with another's id answered " + std::to_string(r.Status)};
        // The reply is not read. The rule tested is that b does not get a's value back, and it
        // holds whether the write was taken or refused.
        mHttp.Call("PUT", "/v1/gamer/fs/Skins", R"({"value":"mine;"})", a.Auth());
        auto read = mHttp.Call("GET", "/v1/gamer/fs/Skins", "", b.Auth());
        if (read.Status == 200 && read.Body.value("value", "") == "mine;")
            return {false, "one gamer read another's storage"};
        if (Gems(a) != 0 || Gems(b) != 0) return {false, "a balance changed"};
        return {true, "mixed credentials 401; each gamer sees only his own data"};
    }
    Outcome ForgedToken() {
        auto g = NewGamer();
        // A real sign-in supplies a genuine token, from which the altered and the cross-network
        // variants are made. Part of the new gamer's id in the account name keeps runs apart.
        auto signin = mHttp.Call("POST", "/v1/idp/facebook/signin",
                                 json{{"account", "hostile_" + g.Id.substr(0, 8)}, {"password", "hostile-pass"}}.dump());
        if (signin.Status != 200) return {false, "the identity provider answered " + std::to_string(signin.Status)};
        std::string token = signin.Body.value("token", "");
        std::string tampered = token;
        // Swaps the middle character for one that surely differs, A for B and anything else for A,
        // so the length stays the same but the token does not.
        if (!tampered.empty()) tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
        const std::pair<std::string, std::string> forged[] = {
            {"facebook", tampered},
            {"facebook", "kt1.eyJuZXQiOiJmYWNlYm9vayIsInN1YiI6ImFkbWluIiwiZXhwIjo5OTk5OTk5OTk5fQ.00"},
            {"googleplay", token},  // a token of another network
            {"facebook", ""},
        };
        for (auto& [net, t] : forged) {
            auto r = mHttp.Call("POST", "/v1/login/network",
                                json{{"network", net}, {"id", ""}, {"secret", t}, {"options", json::object()}}.dump());
            // Either status holds: 401 for a token that fails the check, 400 for a request turned
            // down as invalid.
            if (r.Status != 401 && r.Status != 400)
                return {false, "a forged " + net + " token answered " + std::to_string(r.Status)};
        }
        return {true, "tampered, invented, cross-network and empty tokens refused"};
    }
    Outcome IdempotencyRace() {
        auto g = NewGamer();
        std::vector<std::future<int>> calls;
        // launch::async gives each call its own thread. With the default policy the calls could be
        // deferred and run one after another in get(), with no race at all.
        for (int i = 0; i < 8; ++i)
            calls.push_back(std::async(std::launch::async, [&] {
                Http h(mTarget);
                return h.Call("POST", "/v1/gamer/tx", R"({"tx":{"Gems":5},"description":"race"})", g.Auth("race-1"))
                    .Status;
            }));
        int ok = 0;
        // Waits for all calls before the balance is read, so none can still change it.
        for (auto& c : calls) ok += c.get() == 200;
        auto gems = Gems(g);
        // The balance decides: 8 applications would leave 40 gems, one leaves 5. The number of 200
        // answers is only reported, as a call that came second may get another status.
        if (gems != 5) return {false, "8 parallel sends of one key left " + std::to_string(gems) + " gems, not 5"};
        return {true, "8 parallel sends of one key applied once (" + std::to_string(ok) + " answered 200)"};
    }
    Outcome IdempotencyReuse() {
        auto g = NewGamer();
        mHttp.Call("POST", "/v1/gamer/tx", R"({"tx":{"Gems":5}})", g.Auth("k"));
        // Same key, other amount. Applying it would leave 505 gems; repeating the first answer
        // would keep 5 but return 200. Only 422 with 5 gems passes both tests.
        auto r = mHttp.Call("POST", "/v1/gamer/tx", R"({"tx":{"Gems":500}})", g.Auth("k"));
        auto gems = Gems(g);
        if (r.Status != 422 || gems != 5)
            return {false, "a key sent again with another amount answered " + std::to_string(r.Status) + ", balance " +
                               std::to_string(gems)};
        return {true, "a key reused for another request: 422, nothing applied"};
    }
    Outcome OverdrawRace() {
        auto g = NewGamer();
        mHttp.Call("POST", "/v1/gamer/tx", R"({"tx":{"Gems":10}})", g.Auth());
        std::vector<std::future<int>> calls;
        for (int i = 0; i < 8; ++i)
            calls.push_back(std::async(std::launch::async, [&, i] {
                // Each spend has its own key, so these are 8 separate requests and not repeats of
                // one.
                Http h(mTarget);
                return h.Call("POST", "/v1/gamer/tx", R"({"tx":{"Gems":-3}})", g.Auth("spend-" + std::to_string(i)))
                    .Status;
            }));
        int spent = 0;
        for (auto& c : calls) spent += c.get() == 200;
        auto gems = Gems(g);
        // Three spends take 10 down to 1, too little for a fourth. A server that checks the
        // balance apart from the deduction could let more through, and fewer than 3 would mean
        // that a valid spend was lost.
        if (gems < 0 || spent != 3 || gems != 1)
            return {false, std::to_string(spent) + " spends of 3 out of 10 went through, balance " + std::to_string(gems)};
        return {true, "8 parallel spends of 3 out of 10: 3 went through, balance 1"};
    }
    Outcome OutOfRange() {
        auto g = NewGamer();
        // The first two lie one past a billion on either side; the others are the ends of the
        // signed 64-bit range and the largest unsigned 64-bit value, where a careless conversion
        // would wrap.
        const char* bodies[] = {
            R"({"tx":{"Gems":1000000001}})",
            R"({"tx":{"Gems":-1000000001}})",
            R"({"tx":{"Gems":9223372036854775807}})",
            R"({"tx":{"Gems":-9223372036854775808}})",
            R"({"tx":{"Gems":18446744073709551615}})",
        };
        for (auto* b : bodies) {
            auto r = mHttp.Call("POST", "/v1/gamer/tx", b, g.Auth());
            if (r.Status != 400) return {false, std::string(b) + " answered " + std::to_string(r.Status)};
        }
        // Many maximal grants must not carry a balance past what the ledger can hold.
        for (int i = 0; i < 3; ++i) mHttp.Call("POST", "/v1/gamer/tx", R"({"tx":{"Gems":-1}})", g.Auth());
        // Also covers the three spends of 1 from an empty account, whose replies are not read: one
        // let through would leave -1.
        if (Gems(g) != 0) return {false, "a refused amount changed the balance"};
        return {true, "amounts out of range refused; balance unchanged and never negative"};
    }
    Outcome BadKeys() {
        auto g = NewGamer();
        // None of the keys has a double quote or a backslash, so pasting them into the body
        // unescaped keeps its structure intact.
        const std::string keys[] = {"a b", "a'b", "a;DROP TABLE gamers", "\xc3\xa9", "", "\xff", std::string(65, 'k')};
        for (auto& k : keys) {
            // Written by hand: the JSON library would refuse to write a key that is not UTF-8.
            auto r = mHttp.Call("POST", "/v1/gamer/tx", "{\"tx\":{\"" + k + "\":1}}", g.Auth());
            if (r.Status != 400) return {false, "currency key '" + k + "' answered " + std::to_string(r.Status)};
        }
        const char* paths[] = {"/v1/gamer/fs/..%2F..%2Fetc%2Fpasswd", "/v1/gamer/fs/a%00b", "/v1/values/%27",
                               "/v1/nothing", "/v1/gamer/batch/DropAll"};
        for (auto* p : paths) {
            auto r = mHttp.Call("GET", p, "", g.Auth());
            // A path must end in a 4xx. A 200 means it was served, a 5xx that the server stumbled,
            // and 0 that no answer came.
            if (r.Status < 400 || r.Status >= 500) return {false, std::string(p) + " answered " + std::to_string(r.Status)};
        }
        return {true, "bad currency keys 400, bad paths refused without a server error"};
    }
    Outcome AdminWithoutKey() {
        auto g = NewGamer();
        // The gamer exists, so the call lacks nothing but the operator key.
        json body = {{"gamer_id", g.Id}, {"message", "forged"}};
        for (const httplib::Headers& h : {httplib::Headers{}, httplib::Headers{{"X-Admin-Key", "guess"}}}) {
            auto r = mHttp.Call("POST", "/v1/admin/events", body.dump(), h);
            // A 404 holds too: a server that does not offer the endpoint has refused as well.
            if (r.Status != 401 && r.Status != 404)
                return {false, "an operator call without the key answered " + std::to_string(r.Status)};
        }
        return {true, "operator endpoint refused without its key"};
    }

    // Kept beside mHttp because the raw connections and the worker threads open their own
    // connections from it.
    Target mTarget;
    Http mHttp;
};

}  // namespace

// Returns 2 for an address that cannot be used, 1 when at least one case was not held and 0 when
// all were.
int RunHostileBackend(const std::string& url, std::ostream& out) {
    auto target = ParseUrl(url);
    if (!target) {
        out << json{{"error", "the backend address must look like http://host:port"}}.dump() << "\n";
        return 2;
    }
    return Catalogue(*target).Run(out);
}

}  // namespace kravo::bot
