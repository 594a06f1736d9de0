// How the backend serves: long polls that hold no thread, timeouts for slow clients, the
// per-address connection cap, rate limits, strict requests, expiring sessions and events per device.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data.h"
#include "server/backend/limits.h"
#include "server_fixture.h"

namespace kravo::testing {
namespace {

using nlohmann::json;

// Reads the limits afresh on each call, so a test can tighten one or two fields of its own copy
// and keep the values from the data file for the rest.
backend::BackendLimits DataLimits() { return backend::LoadBackendLimits(data::Root() / "backend" / "limits.json"); }

// Clients here connect over loopback, so the tests of address caps and sign-in buckets keep
// capLoopback true. The session and event tests pass false, because they call the server in tight
// loops and are not about those limits.
backend::BackendConfig WithLimits(const backend::BackendLimits& l, bool capLoopback = true) {
    backend::BackendConfig c;
    c.Limits = l;
    c.RateLimitLoopback = capLoopback;
    return c;
}

// A raw connection to the server, for clients that misbehave on purpose.
class Socket {
public:
    // Connects before it returns. A failed connect leaves mFd at -1, which Ok() reports, so check
    // Ok() before reading a silence as the server's doing.
    explicit Socket(int port) {
        mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(mFd);
            // The descriptor is closed already. Without the -1 the destructor would close the same
            // number again, and by then it could belong to another connection in this process.
            mFd = -1;
        }
    }
    // Destroying a Socket is how the tests hang up on the server, as with held.pop_back() and
    // polls.clear(). Connections that must stay open are kept in unique_ptrs, so a growing vector
    // moves pointers and never closes a descriptor.
    ~Socket() {
        if (mFd >= 0) ::close(mFd);
    }
    bool Ok() const { return mFd >= 0; }
    // MSG_NOSIGNAL matters because some tests write to a connection the server has already
    // dropped. Without it the SIGPIPE would end the whole test process; with it the send fails and
    // this returns false. A short write counts as failure too.
    bool Send(const std::string& s) { return ::send(mFd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
    // Reads until the server closes or the time is up; what came, and whether it closed.
    std::pair<std::string, bool> ReadUntilClosed(double seconds) {
        std::string in;
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{mFd, POLLIN, 0};
            // Waits in slices of 20 ms, so the deadline in the loop condition is looked at even
            // when nothing arrives.
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(mFd, buf, sizeof buf, 0);
            // Zero is an orderly close and a negative result an error such as a reset. Both count
            // as closed, since a server that drops a client with unread input may cause either.
            if (n <= 0) return {in, true};
            in.append(buf, static_cast<std::size_t>(n));
        }
        return {in, false};
    }
    // Reads until one whole answer with a Content-Length body is there.
    std::string ReadAnswer(double seconds) {
        std::string in;
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            // The search starts again over all the text so far, because the blank line or the
            // length may be split between two reads.
            auto head = in.find("\r\n\r\n");
            if (head != std::string::npos) {
                auto cl = in.find("Content-Length: ");
                // The text "Content-Length: " is 16 characters long, so cl + 16 is the first
                // digit, and stoul stops at the line end. With the blank line found at 80 and a
                // length of 20, the answer is whole at 80 + 4 + 20 = 104 bytes.
                if (cl != std::string::npos && in.size() >= head + 4 + std::stoul(in.substr(cl + 16))) return in;
            }
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(mFd, buf, sizeof buf, 0);
            // The server closed early: the caller gets what had come by then, which may be half an
            // answer or nothing, and its own checks must notice.
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
        }
        return in;
    }

private:
    int mFd = -1;
};

// The caller picks timeout, device and cursor through the query. The empty line at the end
// completes the header; without it the server would go on waiting for more of the request and the
// poll would not be parked.
std::string PollRequest(const TestGamer& g, const std::string& query) {
    return "GET /v1/gamer/events/private?" + query + " HTTP/1.1\r\nHost: x\r\nX-Gamer-Id: " + g.Id +
           "\r\nX-Gamer-Secret: " + g.Secret + "\r\n\r\n";
}

// Parses without exceptions. An answer with no end of header gives a null value and broken JSON a
// discarded one; neither is an object, so an is_object() check catches both.
json BodyOf(const std::string& answer) {
    auto head = answer.find("\r\n\r\n");
    return head == std::string::npos ? json() : json::parse(answer.substr(head + 4), nullptr, false);
}

// Parks forty polls on a server with two work threads, then shows that ordinary calls still go
// through and that each poll is woken by its own gamer's event.
TEST(BackendServing, LongPollsBeyondEveryThreadDoNotDelayOtherRequests) {
    backend::BackendConfig config;
    config.Threads = 2;
    config.IoThreads = 1;
    constexpr int POLLS = 40;  // twenty times the work threads
    config.MaxParkedPolls = 2 * POLLS;  // not the default, which follows the machine's descriptor limit
    ServerFixture s(config);
    std::vector<TestGamer> gamers;
    std::vector<std::unique_ptr<Socket>> polls;
    for (int i = 0; i < POLLS; ++i) {
        gamers.push_back(NewGamer(s));
        polls.push_back(std::make_unique<Socket>(s.Service().Port()));
        ASSERT_TRUE(polls.back()->Ok());
        ASSERT_TRUE(polls.back()->Send(PollRequest(gamers.back(), "timeout=25&device=d")));
    }
    // With every poll parked, other calls are served (a thread per poll would hold them 25 s).
    httplib::Client c(s.Url());
    // Shorter than the polls' 25 s, so a server whose threads are all held fails the test here,
    // and does not pass late once the polls run out.
    c.set_read_timeout(10);
    for (int i = 0; i < 5; ++i) {
        auto r = c.Get("/v1/health");
        ASSERT_TRUE(r) << "health did not answer";
        EXPECT_EQ(r->status, 200);
        // A write by a new gamer takes the path through sign-in and storage, which the health call
        // alone would not show to be free.
        EXPECT_EQ(s.Call("POST", "/v1/gamer/tx", R"({"tx":{"Gems":1}})", NewGamer(s).Auth()).Status, 200);
    }
    // An event wakes exactly its gamer's poll, with the event.
    for (int i = 0; i < POLLS; ++i) s.Service().PushEvent(gamers[i].Id, "private", {{"n", i}});
    for (int i = 0; i < POLLS; ++i) {
        auto body = BodyOf(polls[i]->ReadAnswer(20));
        ASSERT_TRUE(body.is_object()) << i;
        ASSERT_EQ(body["events"].size(), 1u) << body.dump();
        // The event carries the loop index, so an event delivered to another gamer's poll would
        // show a different number.
        EXPECT_EQ(body["events"][0]["message"]["n"], i);
    }
}

TEST(BackendServing, SlowOrSilentClientsAreDroppedAfterTheirTimeout) {
    auto l = DataLimits();
    // The limits are cut to a second or less to keep the test short. The 30 s given to
    // ReadUntilClosed is only an upper bound for a slow machine.
    l.IdleSeconds = 1;
    l.HeaderSeconds = 0.5;
    l.BodySeconds = 0.5;
    ServerFixture s(WithLimits(l));
    struct Case {
        const char* What;
        std::string Sent;
    } cases[] = {
        {"silent", ""},
        {"header never ends", "GET /v1/health HTTP/1.1\r\nHost: x\r\n"},
        {"body never ends", "POST /v1/analytics HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                            "Content-Length: 100\r\n\r\n{\"events\":"},
    };
    // The silent client sends nothing, the second stops before the blank line, and the third sends
    // 10 of the 100 body bytes it announced. Each gets a new connection, so one case's timer
    // cannot end another.
    for (auto& c : cases) {
        Socket sock(s.Service().Port());
        ASSERT_TRUE(sock.Ok());
        if (!c.Sent.empty()) sock.Send(c.Sent);
        auto [text, closed] = sock.ReadUntilClosed(30);
        EXPECT_TRUE(closed) << c.What;
        // The server may send an error text before it closes, so only a successful answer is ruled
        // out.
        EXPECT_EQ(text.find("200 OK"), std::string::npos) << c.What;
    }
    // A client that trickles its header byte by byte is cut off too.
    Socket trickle(s.Service().Port());
    // The header is 441 bytes and has no final blank line. At about 0.05 s a byte, sending it all
    // would take some 22 s, far past HeaderSeconds. Each byte comes well within IdleSeconds, so a
    // timer that restarts on every byte would not cut this client off.
    std::string header = "GET /v1/health HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(400, 'a');
    bool closed = false;
    for (std::size_t i = 0; i < header.size() && !closed; ++i) {
        // Either sign of a close ends the loop: a send that fails, or an end of stream seen during
        // the short read that also paces the bytes.
        closed = !trickle.Send(header.substr(i, 1)) || trickle.ReadUntilClosed(0.05).second;
    }
    if (!closed) closed = trickle.ReadUntilClosed(30).second;
    EXPECT_TRUE(closed);
    EXPECT_EQ(s.Call("GET", "/v1/health").Status, 200);
}

TEST(BackendServing, OneAddressHoldsAtMostItsConnections) {
    auto l = DataLimits();
    l.ConnectionsPerAddress = 3;
    ServerFixture s(WithLimits(l));
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Socket>(s.Service().Port()));
        ASSERT_TRUE(held.back()->Ok());
        // Each one is known to the server once it answered on it.
        held.back()->Send("GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_NE(held.back()->ReadAnswer(20).find("200 OK"), std::string::npos);
    }
    // This client sends nothing and still expects a 429, so the refusal has to come on connecting,
    // not in answer to a request.
    Socket over(s.Service().Port());
    auto [text, closed] = over.ReadUntilClosed(20);
    EXPECT_TRUE(closed);
    EXPECT_NE(text.find("429"), std::string::npos) << text;
    // Once one goes, a new one is taken.
    held.pop_back();
    bool served = false;
    // The server notices the hang-up a little later, so the first tries may still be refused. Each
    // try's socket is closed at the end of its pass and so does not keep the slot it is testing
    // for.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!served && std::chrono::steady_clock::now() < end) {
        Socket again(s.Service().Port());
        again.Send("GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
        served = again.ReadAnswer(5).find("200 OK") != std::string::npos;
    }
    EXPECT_TRUE(served);
}

TEST(BackendServing, WritesAndSignInsAreRateLimitedWith429AndRecover) {
    auto l = DataLimits();
    // The second number is what goes through in one burst: three writes succeed and the fourth
    // gets 429.
    l.WritesPerGamer = {4, 3};
    // All calls share one address, so its bucket is made large enough that only the gamer's own
    // can run out.
    l.WritesPerAddress = {1000, 1000};
    l.SignInsPerAddress = {4, 2};
    ServerFixture s(WithLimits(l));
    auto g = NewGamer(s);
    int status = 0;
    for (int i = 0; i < 3; ++i) {
        s.Call("POST", "/v1/gamer/tx", R"({"tx":{"Gems":1}})", g.Auth());
    }
    // A plain client is used here because the Retry-After header is checked as well as status and
    // body.
    httplib::Client c(s.Url());
    auto r = c.Post("/v1/gamer/tx", g.Auth(), R"({"tx":{"Gems":1}})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 429);
    EXPECT_FALSE(r->get_header_value("Retry-After").empty());
    EXPECT_EQ(json::parse(r->body).value("error", ""), "TooManyRequests");
    // Reads are not limited; the refused change was not applied.
    EXPECT_EQ(s.Call("GET", "/v1/gamer/balance", "", g.Auth()).Body["balance"]["Gems"], 3);
    // The bucket refills.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Tries again until one more write is applied. The balance decides, not the write's own
    // answer: it stays at 3 while writes are refused and reads 4 after the first accepted one,
    // which ends the loop. Here status is just a flag, with 200 for done and 0 for not yet.
    do {
        s.Call("POST", "/v1/gamer/tx", R"({"tx":{"Gems":1}})", g.Auth());
        status = s.Call("GET", "/v1/gamer/balance", "", g.Auth()).Body["balance"]["Gems"] == 4 ? 200 : 0;
        if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (!status && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(status, 200);
    // Sign-ins have their own bucket per address.
    json resume = {{"gamer_id", g.Id}, {"gamer_secret", std::string(32, '0')}};
    std::vector<int> statuses;
    // Failed sign-ins use up the bucket too. Only the first and last answers are checked, as the
    // ones between depend on how much has refilled meanwhile.
    for (int i = 0; i < 4; ++i) statuses.push_back(s.Call("POST", "/v1/login/resume", resume.dump()).Status);
    EXPECT_EQ(statuses.front(), 401);
    EXPECT_EQ(statuses.back(), 429);
}

TEST(BackendServing, StrictRequests) {
    ServerFixture s;
    auto g = NewGamer(s);
    httplib::Client c(s.Url());
    // Type is null in rows that send no body, and Error is null where the call must succeed. Each
    // POST row has to set Type, because it is passed on to the client.
    struct Case {
        const char* Method;
        const char* Path;
        const char* Type;
        int Status;
        const char* Error;
    } cases[] = {
        {"POST", "/v1/gamer/tx", "text/plain", 415, "UnsupportedMediaType"},
        {"POST", "/v1/gamer/tx", "application/x-www-form-urlencoded", 415, "UnsupportedMediaType"},
        {"POST", "/v1/gamer/tx", "application/json; charset=utf-8", 200, nullptr},
        {"GET", "/v1/gamer/ledger?limit=2abc", nullptr, 400, "BadRequest"},
        {"GET", "/v1/gamer/ledger?limit=", nullptr, 400, "BadRequest"},
        {"GET", "/v1/gamer/ledger?limit=2", nullptr, 200, nullptr},
        {"GET", "/v1/gamer/events/private?timeout=1x", nullptr, 400, "BadRequest"},
        {"DELETE", "/v1/gamer/tx", nullptr, 405, "MethodNotAllowed"},
        {"GET", "/v1/login/anonymous", nullptr, 405, "MethodNotAllowed"},
        {"PUT", "/v1/health", nullptr, 405, "MethodNotAllowed"},
        {"GET", "/v1/nothing/here", nullptr, 404, "NotFound"},
    };
    for (auto& k : cases) {
        auto h = g.Auth();
        // Only POST uses the row's Type; PUT sends a fixed empty object, which is enough to reach
        // the method check.
        httplib::Result r = std::string(k.Method) == "GET"    ? c.Get(k.Path, h)
                            : std::string(k.Method) == "PUT"  ? c.Put(k.Path, h, "{}", "application/json")
                            : std::string(k.Method) == "DELETE" ? c.Delete(k.Path, h)
                                                              : c.Post(k.Path, h, R"({"tx":{"Gems":1}})", k.Type);
        ASSERT_TRUE(r) << k.Path;
        EXPECT_EQ(r->status, k.Status) << k.Method << " " << k.Path << " " << (k.Type ? k.Type : "");
        if (k.Error) {
            EXPECT_EQ(json::parse(r->body, nullptr, false).value("error", ""), k.Error) << r->body;
        }
        // HTTP requires a 405 to name the methods the path does take, in the Allow header.
        if (k.Status == 405) {
            EXPECT_FALSE(r->get_header_value("Allow").empty());
        }
    }
}

TEST(BackendServing, ABodyOverTheLimitIsRefusedChunkedOrNot) {
    ServerFixture s;
    auto g = NewGamer(s);
    for (bool chunked : {false, true}) {
        Socket sock(s.Service().Port());
        // 1 << 20 is 1,048,576 bytes. The chunked form below adds up to the same: chunk sizes are
        // hexadecimal, so 10000 means 65,536 bytes, and 16 of them make 1,048,576.
        std::string body(1 << 20, ' ');
        std::string head = "POST /v1/analytics HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nX-Gamer-Id: " +
                           g.Id + "\r\nX-Gamer-Secret: " + g.Secret + "\r\n";
        if (chunked) {
            std::string chunks;
            for (int i = 0; i < 16; ++i) chunks += "10000\r\n" + std::string(65536, ' ') + "\r\n";
            sock.Send(head + "Transfer-Encoding: chunked\r\n\r\n");
            // The results of these sends are ignored on purpose: the server may refuse and close
            // before it has taken the whole body, and only its answer counts.
            sock.Send(chunks + "0\r\n\r\n");
        } else {
            sock.Send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
            sock.Send(body);
        }
        auto answer = sock.ReadAnswer(20);
        // rfind with position 0 tries only the start of the text, so the status line itself must
        // say 413.
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << (chunked ? "chunked: " : "") << answer.substr(0, 80);
    }
    // A chunked body within the limit is taken.
    Socket sock(s.Service().Port());
    // From here to the end of the test this string hides the json type of the same name.
    std::string json = R"({"events":[{"name":"chunked"}]})";
    char size[16];
    // The chunk size goes out in hexadecimal: the 31 bytes of this body are announced as 1f.
    std::snprintf(size, sizeof size, "%zx", json.size());
    sock.Send("POST /v1/analytics HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nX-Gamer-Id: " + g.Id +
              "\r\nX-Gamer-Secret: " + g.Secret + "\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + json +
              "\r\n0\r\n\r\n");
    EXPECT_EQ(BodyOf(sock.ReadAnswer(20)).value("accepted", 0), 1);
}

TEST(BackendServing, AnEndedSessionIsRefusedAndAResumeRenewsIt) {
    auto l = DataLimits();
    // Sessions end after 2 s and a replaced secret gets no grace time. The steps up to the check
    // that the fresh secret works therefore have to finish within the life of one session.
    l.SessionSeconds = 2;
    l.RotationGraceSeconds = 0;
    ServerFixture s(WithLimits(l, false));
    auto g = NewGamer(s);
    ASSERT_EQ(s.Call("GET", "/v1/gamer", "", g.Auth()).Status, 200);
    // A resume gives a new secret; the old one is done with.
    auto renewed = s.Call("POST", "/v1/login/resume", json{{"gamer_id", g.Id}, {"gamer_secret", g.Secret}}.dump());
    ASSERT_EQ(renewed.Status, 200) << renewed.Body.dump();
    TestGamer fresh{g.Id, renewed.Body.value("gamer_secret", "")};
    ASSERT_FALSE(fresh.Secret.empty());
    EXPECT_NE(fresh.Secret, g.Secret);
    EXPECT_GT(renewed.Body.value("session_renew_in", 0.0), 0.0);
    // Calls until the secret is refused and returns that answer. After 20 s without a 401 it
    // returns an empty Reply, which cannot meet the checks on the error text.
    auto waitRefused = [&](const TestGamer& who) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            auto r = s.Call("GET", "/v1/gamer", "", who.Auth());
            if (r.Status == 401) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Reply{};
    };
    EXPECT_EQ(waitRefused(g).Body.value("error", ""), "InvalidSession");
    EXPECT_EQ(s.Call("GET", "/v1/gamer", "", fresh.Auth()).Status, 200);
    // Left alone, the new one ends too, and then it cannot be renewed.
    auto ended = waitRefused(fresh);
    // Using a session must not prolong it: waitRefused calls every 50 ms and still expects this
    // one to end. The word in the message tells expiry from a secret that was simply wrong.
    EXPECT_NE(ended.Body.value("message", "").find("ended"), std::string::npos) << ended.Body.dump();
    EXPECT_EQ(s.Call("POST", "/v1/login/resume", json{{"gamer_id", g.Id}, {"gamer_secret", fresh.Secret}}.dump()).Status,
              401);
}

TEST(BackendServing, EveryDeviceOfAGamerGetsEachEventAndOldEventsArePruned) {
    auto l = DataLimits();
    l.EventMaxAgeSeconds = 2;
    l.PruneEverySeconds = 0.2;
    ServerFixture s(WithLimits(l, false));
    auto g = NewGamer(s);
    // With timeout=0 the server answers at once with what it has, and no call is parked.
    auto poll = [&](const std::string& query) {
        return s.Call("GET", "/v1/gamer/events/private?timeout=0&" + query, "", g.Auth()).Body;
    };
    // The returned id is what a device sends back as "after" to acknowledge the event.
    auto id = s.Service().PushEvent(g.Id, "private", "hello");
    for (const char* device : {"phone", "tablet"}) {
        auto b = poll(std::string("device=") + device);
        ASSERT_EQ(b["events"].size(), 1u) << device << b.dump();
        EXPECT_EQ(b["events"][0]["message"], "hello");
    }
    // The phone acknowledges; the tablet, which did not, still gets the event; the phone's cursor
    // is kept, so it does not see it again even without naming it.
    EXPECT_TRUE(poll("device=phone&after=" + std::to_string(id))["events"].empty());
    EXPECT_TRUE(poll("device=phone")["events"].empty());
    // Reading alone acknowledges nothing: the tablet got the event once already and gets it again.
    // This has to run before the event is 2 s old, or pruning would have taken it.
    EXPECT_EQ(poll("device=tablet")["events"].size(), 1u);
    // Nobody reads it any more: it goes once it is old.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The laptop never sends a cursor, so an empty answer can only mean that the event was pruned.
    // The tablet has not acknowledged it either, so pruning does not wait for slow devices.
    while (!poll("device=laptop")["events"].empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(poll("device=laptop")["events"].empty());
}

}  // namespace
}  // namespace kravo::testing

namespace kravo::testing {
namespace {

// Calls pred about every 10 ms, so it should only look at state and not change it.
template <class P>
bool AwaitTrue(P pred, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, for a condition that came true during the final sleep.
    return pred();
}

TEST(BackendServing, AClientThatHangsUpLetsGoOfItsPollAtOnce) {
    constexpr int POLLS = 20;
    // The default cap follows the machine's descriptor limit, which can be below POLLS.
    backend::BackendConfig config;
    config.MaxParkedPolls = 4 * POLLS;
    ServerFixture s(config);
    auto g = NewGamer(s);
    std::vector<std::unique_ptr<Socket>> polls;
    for (int i = 0; i < POLLS; ++i) {
        polls.push_back(std::make_unique<Socket>(s.Service().Port()));
        ASSERT_TRUE(polls.back()->Send(PollRequest(g, "timeout=25")));
    }
    // All polls must be parked before the hang-up. Otherwise some connections could close before
    // their request was taken up, and the counts would reach zero without testing the release.
    ASSERT_TRUE(AwaitTrue([&] { return s.Service().WaitingCalls() == POLLS; }, 10))
        << s.Service().WaitingCalls() << " of " << POLLS << " parked, " << s.Service().OpenConnections() << " open";
    polls.clear();
    // Well before the polls' 25 s: their descriptors are free again.
    EXPECT_TRUE(AwaitTrue([&] { return s.Service().WaitingCalls() == 0 && s.Service().OpenConnections() == 0; }, 5))
        << s.Service().WaitingCalls() << " waiting, " << s.Service().OpenConnections() << " open";
    // The gamer's next poll is parked and woken as before.
    Socket again(s.Service().Port());
    ASSERT_TRUE(again.Send(PollRequest(g, "timeout=25")));
    // Waits until the poll is parked, so that the event has to wake it and is not simply found
    // waiting when the request arrives.
    ASSERT_TRUE(AwaitTrue([&] { return s.Service().WaitingCalls() == 1; }, 10));
    s.Service().PushEvent(g.Id, "private", {{"n", 1}});
    EXPECT_EQ(BodyOf(again.ReadAnswer(10))["events"].size(), 1u);
}

TEST(BackendServing, PollsPastTheCapAreRefusedWithAClearAnswer) {
    backend::BackendConfig config;
    config.MaxParkedPolls = 3;
    ServerFixture s(config);
    auto g = NewGamer(s);
    std::vector<std::unique_ptr<Socket>> polls;
    for (int i = 0; i < 3; ++i) {
        polls.push_back(std::make_unique<Socket>(s.Service().Port()));
        ASSERT_TRUE(polls.back()->Send(PollRequest(g, "timeout=25")));
    }
    // The three must hold their places first, or the fourth request could overtake one of them and
    // be parked in its stead.
    ASSERT_TRUE(AwaitTrue([&] { return s.Service().WaitingCalls() == 3; }, 10));
    Socket over(s.Service().Port());
    ASSERT_TRUE(over.Send(PollRequest(g, "timeout=25")));
    auto answer = over.ReadAnswer(10);
    EXPECT_NE(answer.find("503"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Retry-After"), std::string::npos) << answer;
    EXPECT_EQ(BodyOf(answer).value("error", ""), "TooManyWaiting");
    EXPECT_EQ(s.Call("GET", "/v1/health").Status, 200);  // everything else is served
    // One parked poll leaves: there is room for the next.
    polls.pop_back();
    // The freed place must be counted before the next poll is sent, or that one could be refused
    // as well.
    ASSERT_TRUE(AwaitTrue([&] { return s.Service().WaitingCalls() == 2; }, 5));
    Socket next(s.Service().Port());
    ASSERT_TRUE(next.Send(PollRequest(g, "timeout=25")));
    EXPECT_TRUE(AwaitTrue([&] { return s.Service().WaitingCalls() == 3; }, 10));
}

}  // namespace
}  // namespace kravo::testing
