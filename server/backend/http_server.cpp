/*
 * Serves HTTP or HTTPS on Boost.Asio with one coroutine per connection, while handlers run on a
 * separate work pool unless their route is inline. AcceptLoop counts a client against its address
 * and starts Connection; Serve then reads one request at a time, has Dispatch find and run the
 * route, and writes the answer. A waiting call holds no thread: Dispatch sleeps until an answer or
 * a hang-up reaches the connection's strand. Connections share the route tables, address counts
 * and waiting count in Impl. Routes must be added before Start, since the tables are read without
 * a lock.
 */
#include "server/backend/http_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <sys/resource.h>
#include <sys/socket.h>

#include "platform/log.h"
#include "server/backend/route_pattern.h"

namespace kravo::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Orders text without regard to letter case, so "Host" and "HOST" are one key. The casts are
// needed because std::tolower is undefined for negative values, which bytes above 127 become where
// char is signed.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// Keeps the callback for Fire, or runs it at once on the caller's thread when the signal has
// already fired. Test and push happen under the lock Fire takes, so no callback can slip in
// between and be forgotten.
void HangupSignal::OnHangup(std::function<void()> fn) {
    {
        std::lock_guard lock(mMutex);
        if (!mFired) {
            mFns.push_back(std::move(fn));
            return;
        }
    }
    fn();
}

// Only the first call does anything. The list is swapped out and run after the lock is released,
// so a callback may call Fired or OnHangup on the same signal without blocking itself.
void HangupSignal::Fire() {
    std::vector<std::function<void()>> fns;
    {
        std::lock_guard lock(mMutex);
        if (mFired) return;
        mFired = true;
        fns.swap(mFns);
    }
    for (auto& fn : fns) fn();
}

bool HangupSignal::Fired() const {
    std::lock_guard lock(mMutex);
    return mFired;
}

// An absent header and one with an empty value look the same to the caller: both give an empty
// string.
std::string HttpRequest::get_header_value(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::string HttpRequest::get_param_value(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

namespace {

// The limits are fractional seconds but the clock counts whole ticks, hence the cast: 0.25 becomes
// 250 ms, and anything below one tick is dropped.
std::chrono::steady_clock::duration Seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes decoded; with plusIsSpace (queries) '+' is a space.
std::string Decode(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two more characters. "%2F" gives 2 * 16 + 15 = 47, a '/'; a broken "%G1"
        // or a cut "%4" at the end is copied as it stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += plusIsSpace && s[i] == '+' ? ' ' : s[i];
    }
    return out;
}

// Splits at '&' and at the first '=' before decoding, so an escaped %26 or %3D stays part of its
// name or value. "a=1&&b=c=d&e" gives a "1", b "c=d" and e an empty value; the empty part is
// skipped. Repeated names are all kept.
void ParseQuery(std::string_view q, std::multimap<std::string, std::string>& out) {
    while (!q.empty()) {
        auto amp = q.find('&');
        auto part = q.substr(0, amp);
        if (!part.empty()) {
            auto eq = part.find('=');
            out.emplace(Decode(part.substr(0, eq), true),
                        eq == std::string_view::npos ? std::string() : Decode(part.substr(eq + 1), true));
        }
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
}

// Codes and messages here are fixed texts without characters that need escaping.
std::string ErrorJson(const std::string& code, const std::string& message) {
    return R"({"error":")" + code + R"(","message":")" + message + R"("})";
}

// Works on the address as text. The last form is an IPv4 loopback address as an IPv6 socket shows
// it; "?", used when the peer's address cannot be read, is not loopback.
bool IsLoopback(const std::string& a) {
    return a == "::1" || a.rfind("127.", 0) == 0 || a.rfind("::ffff:127.", 0) == 0;
}

}  // namespace

// The Route methods set either Sync or Async and leave the other empty. Dispatch looks at Sync
// first, and Inline matters only together with it.
struct RouteEntry {
    std::string Method;
    RoutePattern Pattern;
    HttpServer::Handler Sync;
    HttpServer::AsyncHandler Async;
    bool Inline = false;
};

// The pending wait holds a shared_ptr to the timer, so it lives until it has run even when the
// caller drops its own; the server's list holds weak pointers only.
class TimerImpl final : public HttpServer::Timer, public std::enable_shared_from_this<TimerImpl> {
public:
    TimerImpl(asio::any_io_executor ex, asio::thread_pool& pool, std::function<void()> fn)
        : mTimer(ex), mPool(pool), mFn(std::move(fn)) {}
    void Arm(double seconds) {
        mTimer.expires_after(Seconds(seconds));
        // The error code is not looked at: a cancelled wait runs the callback just as an expired
        // one does, and this is how Fire brings it forward.
        mTimer.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->Run(); });
    }
    void Fire() override {
        // An Asio timer must not be used from two threads at once, so the cancel is posted to the
        // timer's own strand.
        asio::post(mTimer.get_executor(), [self = shared_from_this()] { self->mTimer.cancel(); });
    }
    // Runs the callback on the work pool, once, whoever comes first.
    void Run() {
        // Expiry, Fire and Stop can meet here; the exchange lets one of them through, which also
        // keeps mFn from being moved out twice.
        if (mFired.exchange(true)) return;
        asio::post(mPool, std::move(mFn));
    }
    bool Fired() const { return mFired; }

private:
    asio::steady_timer mTimer;
    asio::thread_pool& mPool;
    std::function<void()> mFn;
    std::atomic<bool> mFired{false};
};

struct HttpServer::Impl {
    explicit Impl(HttpLimits l) : L(l), Pool(static_cast<std::size_t>(std::max(1, l.WorkThreads))) {}
    // The listener goes before the context it belongs to; the context is destroyed first of all
    // the members (it is declared last), so the connections it still holds release their address
    // counts into a table that is still there.
    ~Impl() {
        Acceptor.reset();
        Work.reset();
    }

    HttpLimits L;
    asio::thread_pool Pool;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work;
    std::vector<std::thread> Threads;
    std::optional<tcp::acceptor> Acceptor;
    std::optional<asio::ssl::context> Ssl;
    std::vector<RouteEntry> Routes;
    // Plain paths by their text; the routes with groups are tried in turn.
    std::unordered_map<std::string, std::vector<std::size_t>> LiteralRoutes;
    std::vector<std::size_t> PatternRoutes;
    void AddRoute(RouteEntry entry) {
        // The index is taken before the push, so it is the place the entry will get. The tables
        // hold indexes because Routes may move its entries as it grows.
        std::size_t i = Routes.size();
        if (entry.Pattern.IsLiteral())
            LiteralRoutes[entry.Pattern.Literal()].push_back(i);
        else
            PatternRoutes.push_back(i);
        Routes.push_back(std::move(entry));
    }
    std::atomic<std::size_t> Waiting{0};
    int MaxWaiting = 0;
    std::atomic<bool> Stopping{false};
    std::atomic<std::size_t> Open{0};

    std::mutex AddressMutex;
    std::map<std::string, int> PerAddress;

    std::mutex TimerMutex;
    std::vector<std::weak_ptr<TimerImpl>> Timers;

    asio::io_context Io;

    // Counts a connection of addr for as long as it lives; false when addr is at its cap.
    bool Admit(const std::string& addr) {
        std::lock_guard lock(AddressMutex);
        // Loopback clients are exempt from the cap unless CapLoopback is set, but they are counted
        // all the same, so Release can treat every address alike.
        bool capped = L.MaxConnectionsPerAddress > 0 && (L.CapLoopback || !IsLoopback(addr));
        int& n = PerAddress[addr];
        // With a cap of 2 the third connection is refused. A refusal leaves no stray entry behind:
        // the count is then at least the cap, so the address was in the table already.
        if (capped && n >= L.MaxConnectionsPerAddress) return false;
        ++n;
        ++Open;
        return true;
    }
    // Must be called once for each successful Admit. The entry is erased at zero, so the table
    // holds only addresses with open connections.
    void Release(const std::string& addr) {
        std::lock_guard lock(AddressMutex);
        auto it = PerAddress.find(addr);
        if (it != PerAddress.end() && --it->second <= 0) PerAddress.erase(it);
        --Open;
    }

    asio::awaitable<void> AcceptLoop();
    asio::awaitable<void> Connection(tcp::socket socket, std::string addr);
    template <class Stream>
    asio::awaitable<void> Serve(Stream& stream, tcp::socket& raw, const std::string& addr);
    template <class Stream>
    asio::awaitable<void> Refuse(Stream& stream, tcp::socket& raw, int status, const std::string& code,
                                 const std::string& message);
    asio::awaitable<HttpResponse> Dispatch(std::shared_ptr<HttpRequest> req, tcp::socket& raw);
};

HttpServer::HttpServer(HttpLimits limits) : mImpl(std::make_unique<Impl>(limits)) {}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Route(const std::string& method, const std::string& pattern, Handler handler) {
    mImpl->AddRoute({method, RoutePattern(pattern), std::move(handler), nullptr});
}

void HttpServer::RouteAsync(const std::string& method, const std::string& pattern, AsyncHandler handler) {
    mImpl->AddRoute({method, RoutePattern(pattern), nullptr, std::move(handler)});
}

// The handler runs on an I/O thread, inside the connection's coroutine. It must be short and must
// not block, since other connections are served by the same threads.
void HttpServer::RouteInline(const std::string& method, const std::string& pattern, Handler handler) {
    mImpl->AddRoute({method, RoutePattern(pattern), std::move(handler), nullptr, true});
}

bool HttpServer::UsesTls() const { return mImpl->Ssl.has_value(); }

std::size_t HttpServer::OpenConnections() const { return mImpl->Open; }
std::size_t HttpServer::WaitingCalls() const { return mImpl->Waiting; }
int HttpServer::MaxWaiting() const { return mImpl->MaxWaiting; }

// Runs fn on the work pool after the given time, or earlier when the returned timer is fired or
// the server stops.
std::shared_ptr<HttpServer::Timer> HttpServer::After(double seconds, std::function<void()> fn) {
    auto t = std::make_shared<TimerImpl>(asio::make_strand(mImpl->Io), mImpl->Pool, std::move(fn));
    {
        std::lock_guard lock(mImpl->TimerMutex);
        // Stop sets Stopping before it takes this lock. A timer is therefore either in the list in
        // time for Stop to run it, or sees the flag and runs here; none is left waiting.
        if (mImpl->Stopping) {
            t->Run();
            return t;
        }
        // Now and then forget the ones that are done, so the list is as long as what waits.
        if (mImpl->Timers.size() >= 1024 && mImpl->Timers.size() % 1024 == 0)
            std::erase_if(mImpl->Timers, [](auto& w) {
                auto s = w.lock();
                return !s || s->Fired();
            });
        mImpl->Timers.push_back(t);
    }
    t->Arm(seconds);
    return t;
}

bool HttpServer::Start(const std::string& bind, int port, const TlsFiles* tls, std::string* error) {
    auto fail = [&](const std::string& e) {
        if (error) *error = e;
        return false;
    };
    auto& m = *mImpl;
    try {
        if (tls) {
            m.Ssl.emplace(asio::ssl::context::tls_server);
            m.Ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                               asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                               asio::ssl::context::no_tlsv1_1);
            m.Ssl->use_certificate_chain_file(tls->CertFile);
            m.Ssl->use_private_key_file(tls->KeyFile, asio::ssl::context::pem);
        }
    } catch (const std::exception& e) {
        m.Ssl.reset();
        return fail("cannot load the TLS certificate or key: " + std::string(e.what()));
    }
    boost::system::error_code ec;
    // Only a numeric address is accepted; a host name is not looked up.
    auto address = asio::ip::make_address(bind, ec);
    if (ec) return fail("not an address: " + bind);
    tcp::endpoint ep(address, static_cast<unsigned short>(port));
    m.Acceptor.emplace(m.Io);
    m.Acceptor->open(ep.protocol(), ec);
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT. Each
    // step runs only if the one before succeeded, so ec keeps the first error.
    if (!ec) m.Acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) m.Acceptor->bind(ep, ec);
    // A deep backlog, so that a crowd of clients connecting at once is not turned away.
    if (!ec) m.Acceptor->listen(4096, ec);
    if (ec) {
        m.Acceptor.reset();
        return fail("cannot listen on " + bind + ":" + std::to_string(port) + ": " + ec.message());
    }
    // Read back from the socket because port 0 lets the system choose one.
    mPort = m.Acceptor->local_endpoint().port();
    m.MaxWaiting = m.L.MaxWaiting;
    if (m.MaxWaiting <= 0) {
        // Each waiting call holds a descriptor; the rest are kept for the database, the other
        // connections and the files of the process.
        rlimit lim{};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        auto limit = lim.rlim_cur == RLIM_INFINITY ? 1 << 20 : static_cast<long>(lim.rlim_cur);
        // An eighth of the descriptors, but at least 256, is held back. A limit of 1024 gives 1024
        // - 256 = 768 waiting calls, 65536 gives 65536 - 8192 = 57344, and 256 would give 0 and is
        // raised to 16.
        m.MaxWaiting = static_cast<int>(std::max<long>(16, limit - std::max<long>(256, limit / 8)));
    }
    // The guard keeps Io.run from returning in a moment when no operation is pending, which would
    // end the I/O threads.
    m.Work.emplace(m.Io.get_executor());
    asio::co_spawn(m.Io, m.AcceptLoop(), asio::detached);
    for (int i = 0; i < std::max(1, m.L.IoThreads); ++i) m.Threads.emplace_back([&m] { m.Io.run(); });
    return true;
}

// Joins the I/O threads and the pool, so it must not be called from a handler or a timer callback:
// that thread would wait for itself. A second call returns at once, which lets the destructor
// follow an explicit Stop.
void HttpServer::Stop() {
    auto& m = *mImpl;
    if (m.Stopping.exchange(true)) return;
    if (m.Acceptor)
        asio::post(m.Io, [&m] {
            boost::system::error_code ec;
            m.Acceptor->close(ec);
        });
    // Whatever waits is let go now (its callbacks run on the pool, which is joined below).
    std::vector<std::shared_ptr<TimerImpl>> pending;
    {
        std::lock_guard lock(m.TimerMutex);
        for (auto& w : m.Timers)
            if (auto t = w.lock()) pending.push_back(t);
        m.Timers.clear();
    }
    // Run outside the lock and before the pool is joined, so the callbacks are queued in time and
    // the join waits for them.
    for (auto& t : pending) t->Run();
    m.Work.reset();
    // Connections still suspended are not resumed after this; their coroutines are destroyed
    // together with the context.
    m.Io.stop();
    for (auto& t : m.Threads)
        if (t.joinable()) t.join();
    m.Threads.clear();
    m.Pool.join();
}

asio::awaitable<void> HttpServer::Impl::AcceptLoop() {
    static const std::string refusal = [] {
        std::string body = ErrorJson("TooManyConnections", "too many connections from this address");
        return "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\nRetry-After: 1\r\n"
               "Connection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    while (!Stopping) {
        // Each connection gets a strand of its own. Its coroutine and the handlers posted to it
        // never run at the same time, though several threads serve the context.
        auto [ec, socket] =
            co_await Acceptor->async_accept(asio::make_strand(Io), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (Stopping || ec == asio::error::operation_aborted) co_return;
            // Out of descriptors, or a reset before the accept: wait a moment rather than spin.
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        boost::system::error_code aec;
        auto remote = socket.remote_endpoint(aec);
        std::string addr = aec ? std::string("?") : remote.address().to_string();
        socket.set_option(tcp::no_delay(true), aec);  // small answers must not wait for a delayed ack
        if (!Admit(addr)) {
            // A fresh socket takes these few bytes at once; nothing waits on a client over its cap.
            socket.non_blocking(true, aec);
            asio::write(socket, asio::buffer(refusal), aec);
            socket.close(aec);
            continue;
        }
        auto ex = socket.get_executor();
        // Admit has counted the address by now; the guard in Connection gives the count back.
        asio::co_spawn(ex, Connection(std::move(socket), std::move(addr)), asio::detached);
    }
}

asio::awaitable<void> HttpServer::Impl::Connection(tcp::socket socket, std::string addr) {
    // Declared ahead of the stream, so the count is released after the socket is closed, on each
    // way out, exceptions included.
    struct Guard {
        Impl& I;
        std::string A;
        ~Guard() { I.Release(A); }
    } guard{*this, addr};
    try {
        if (Ssl) {
            beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *Ssl);
            // The handshake has to finish within the time allowed for a header, so a client that
            // connects and stays silent does not hold its place.
            beast::get_lowest_layer(stream).expires_after(Seconds(L.HeaderSeconds));
            auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                        asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            co_await Serve(stream, beast::get_lowest_layer(stream).socket(), addr);
        } else {
            beast::tcp_stream stream(std::move(socket));
            co_await Serve(stream, stream.socket(), addr);
        }
    } catch (const std::exception& e) {
        log::Warn("backend: connection from {} ended: {}", addr, e.what());
    }
}

// Answers with one error and closes; the client's unread bytes are drained for a moment first, so
// that it reads the answer rather than a reset.
template <class Stream>
asio::awaitable<void> HttpServer::Impl::Refuse(Stream& stream, tcp::socket& raw, int status, const std::string& code,
                                               const std::string& message) {
    auto& lowest = beast::get_lowest_layer(stream);
    http::response<http::string_body> out{static_cast<http::status>(status), 11};
    out.set(http::field::content_type, "application/json");
    out.set(http::field::connection, "close");
    out.body() = ErrorJson(code, message);
    out.prepare_payload();
    lowest.expires_after(Seconds(L.WriteSeconds));
    auto [wec, wn] = co_await http::async_write(stream, out, asio::as_tuple(asio::use_awaitable));
    if (wec) co_return;
    boost::system::error_code ec;
    // Only the sending side is closed: the client sees the end of the answer while its remaining
    // bytes are still read. Closing with unread data would make TCP send a reset, which can
    // destroy the answer on its way.
    raw.shutdown(tcp::socket::shutdown_send, ec);
    lowest.expires_after(std::chrono::seconds(2));
    std::size_t drained = 0;
    static thread_local char sink[16384];
    // Two bounds hold here: the bytes drained, and the two seconds, which are set once before the
    // loop and so cover all the reads together. What is read is thrown away, so over TLS it is
    // taken below the encryption.
    while (drained < 64 * L.MaxBodyBytes) {
        auto [rec, n] = co_await lowest.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
        if (rec) break;
        drained += n;
    }
}

template <class Stream>
asio::awaitable<void> HttpServer::Impl::Serve(Stream& stream, tcp::socket& raw, const std::string& addr) {
    auto& lowest = beast::get_lowest_layer(stream);
    beast::flat_buffer buffer;
    while (!Stopping) {
        // Idle: waiting for the first byte of the next request.
        if (buffer.size() == 0) {
            lowest.expires_after(Seconds(L.IdleSeconds));
            auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            buffer.commit(n);
        }
        // A parser reads one message, so each turn needs a new one. The buffer outlives it and
        // keeps bytes that came after the request; when some are left, the idle wait above is
        // skipped.
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(L.MaxHeaderBytes));
        parser.body_limit(L.MaxBodyBytes);
        // Set once for the whole header, so a client that sends a byte now and then gains no time
        // by it.
        lowest.expires_after(Seconds(L.HeaderSeconds));
        auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        // The body limit can be hit this early when the Content-Length already exceeds it; the
        // client is then refused before it is told to continue.
        if (hec == http::error::body_limit) {
            co_await Refuse(stream, raw, 413, "BodyTooLarge", "the body is larger than the limit");
            co_return;
        }
        if (hec == http::error::header_limit) {
            co_await Refuse(stream, raw, 431, "HeaderTooLarge", "the request header is larger than the limit");
            co_return;
        }
        if (hec == beast::error::timeout) co_return;  // a slow header: the socket is closed already
        if (hec) {
            // When the client is gone or the operation was cancelled there is nobody to tell;
            // other errors are answered with 400.
            if (hec != asio::error::eof && hec != asio::error::connection_reset && hec != http::error::end_of_stream &&
                hec != asio::error::operation_aborted)
                co_await Refuse(stream, raw, 400, "BadRequest", "malformed HTTP request");
            co_return;
        }
        // Such a client holds its body back until it gets this interim answer, and would otherwise
        // wait while the body's time runs.
        if (parser.get()[http::field::expect] == "100-continue") {
            http::response<http::empty_body> cont{http::status::continue_, 11};
            lowest.expires_after(Seconds(L.WriteSeconds));
            auto [cec, cn] = co_await http::async_write(stream, cont, asio::as_tuple(asio::use_awaitable));
            if (cec) co_return;
        }
        lowest.expires_after(Seconds(L.BodySeconds));
        auto [bec, bn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (bec == http::error::body_limit) {
            co_await Refuse(stream, raw, 413, "BodyTooLarge", "the body is larger than the limit");
            co_return;
        }
        if (bec == beast::error::timeout) co_return;  // a slow body: the socket is closed already
        if (bec) {
            if (bec != asio::error::eof && bec != asio::error::connection_reset && bec != http::error::end_of_stream &&
                bec != http::error::partial_message)
                co_await Refuse(stream, raw, 400, "BadRequest", "malformed HTTP request");
            co_return;
        }

        auto& in = parser.get();
        auto req = std::make_shared<HttpRequest>();
        req->method = std::string(in.method_string());
        req->target = std::string(in.target());
        auto q = req->target.find('?');
        // The query is cut off before decoding, so an escaped %3F stays in the path. A '+' is kept
        // here, as it means a space only in the query.
        req->path = Decode(std::string_view(req->target).substr(0, q), false);
        if (q != std::string::npos) ParseQuery(std::string_view(req->target).substr(q + 1), req->params);
        for (auto& f : in) req->headers.emplace(std::string(f.name_string()), std::string(f.value()));
        req->remote_addr = addr;
        req->body = std::move(in.body());
        bool keepAlive = in.keep_alive();
        unsigned version = in.version();

        HttpResponse res = co_await Dispatch(req, raw);
        // Only a waiting route sets hangup; for the others it is null and the answer is always
        // written.
        if (req->hangup && req->hangup->Fired()) co_return;  // nobody to answer

        http::response<http::string_body> out{static_cast<http::status>(res.status), version};
        out.set(http::field::content_type, res.content_type);
        bool closeAfter = false;
        for (auto& [k, v] : res.headers) {
            // A handler's Connection header is not copied. Its "close" is carried into keep_alive
            // below, which sets the header to suit the HTTP version.
            if (beast::iequals(k, "Connection")) {
                closeAfter = beast::iequals(v, "close");
                continue;
            }
            out.insert(k, v);
        }
        // Staying open needs all three: the client wants it, the handler did not say close, and
        // the server is not stopping.
        out.keep_alive(keepAlive && !closeAfter && !Stopping);
        out.body() = std::move(res.body);
        out.prepare_payload();
        lowest.expires_after(Seconds(L.WriteSeconds));
        auto [wec, wn] = co_await http::async_write(stream, out, asio::as_tuple(asio::use_awaitable));
        if (wec || !out.keep_alive()) {
            boost::system::error_code ec;
            raw.shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
    }
}

asio::awaitable<HttpResponse> HttpServer::Impl::Dispatch(std::shared_ptr<HttpRequest> req, tcp::socket& raw) {
    const RouteEntry* route = nullptr;
    std::string allow;
    std::vector<std::string> groups;
    // The first route that fits both path and method wins, and later ones are passed over. A route
    // that fits the path alone adds its method to allow, which turns a 404 into a 405 that lists
    // what the path accepts.
    auto consider = [&](const RouteEntry& r) {
        if (route || !r.Pattern.Match(req->path, groups)) return;
        if (r.Method == req->method) {
            route = &r;
            req->matches = std::move(groups);
            return;
        }
        if (allow.find(r.Method) == std::string::npos) allow += (allow.empty() ? "" : ", ") + r.Method;
    };
    // Plain paths come first, so a literal route beats a pattern that also matches, whatever order
    // they were added in.
    if (auto it = LiteralRoutes.find(req->path); it != LiteralRoutes.end())
        for (auto i : it->second) consider(Routes[i]);
    for (auto i : PatternRoutes) consider(Routes[i]);
    HttpResponse res;
    if (!route) {
        if (allow.empty()) {
            res.status = 404;
            res.body = ErrorJson("NotFound", "no such endpoint");
        } else {
            res.status = 405;
            res.body = ErrorJson("MethodNotAllowed", "method not allowed here");
            res.set_header("Allow", allow);
        }
        co_return res;
    }
    // The exception's text goes to the log only; the client gets a fixed message.
    auto internalError = [](const HttpRequest& r, const std::exception& e) {
        log::Error("backend: {} {}: {}", r.method, r.path, e.what());
        HttpResponse out;
        out.status = 500;
        out.body = ErrorJson("InternalError", "the server could not complete the request");
        return out;
    };
    if (route->Sync && route->Inline) {
        try {
            route->Sync(*req, res);
        } catch (const std::exception& e) {
            res = internalError(*req, e);
        }
        co_return res;
    }
    if (route->Sync) {
        // The coroutine is suspended while the handler runs on the pool and resumes on its own
        // strand. The captures by reference hold because this frame stays alive until the handler
        // is done.
        co_return co_await asio::co_spawn(
            Pool,
            [&]() -> asio::awaitable<HttpResponse> {
                HttpResponse r;
                try {
                    route->Sync(*req, r);
                } catch (const std::exception& e) {
                    r = internalError(*req, e);
                }
                co_return r;
            },
            asio::use_awaitable);
    }
    // A waiting handler: this coroutine sleeps on a timer of its own until the answer is posted to it.
    struct Wait {
        explicit Wait(asio::any_io_executor ex) : T(ex, asio::steady_timer::time_point::max()) {}
        asio::steady_timer T;
        HttpResponse R;
        bool Ready = false;
    };
    // Refused before anything is set up, so a call over the limit costs no pool work.
    if (Waiting.load() >= static_cast<std::size_t>(MaxWaiting)) {
        res.status = 503;
        res.body = ErrorJson("TooManyWaiting", "the server holds as many waiting calls as it can; try again shortly");
        res.set_header("Retry-After", "5");
        co_return res;
    }
    ++Waiting;
    // Takes the call off the count however this coroutine ends, also when it is destroyed while
    // suspended.
    struct Count {
        std::atomic<std::size_t>& N;
        ~Count() { --N; }
    } counted{Waiting};
    auto wait = std::make_shared<Wait>(co_await asio::this_coro::executor);
    auto hangup = std::make_shared<HangupSignal>();
    // Set before the handler is posted, so the handler can register with OnHangup as soon as it
    // starts.
    req->hangup = hangup;
    // A client that closes its connection while it waits: the call is let go now, not when its
    // answer would have come. Readiness alone proves nothing (a wake-up can be left over from the
    // request's own bytes), so the socket is peeked: end of stream or an error is a hang-up,
    // nothing to read is watched again, data means the client is still there.
    auto watch = std::make_shared<std::function<void()>>();
    *watch = [wait, hangup, &raw, again = std::weak_ptr<std::function<void()>>(watch)] {
        raw.async_wait(tcp::socket::wait_read, [wait, hangup, &raw, again](const boost::system::error_code& ec) {
            // Checked before raw is touched: after a cancel, or once the answer is in, the
            // connection has moved on.
            if (ec || wait->Ready) return;
            char c;
            const ssize_t n = ::recv(raw.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) return;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (auto w = again.lock()) (*w)();
                return;
            }
            // Fire runs the callbacks right here on the connection's strand. The cancel then wakes
            // the sleeping coroutine, which finds the signal fired.
            hangup->Fire();
            wait->T.cancel();
        });
    };
    (*watch)();
    auto handler = route->Async;
    asio::post(Pool, [handler, req, wait, internalError] {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Done done = [wait, answered](HttpResponse r) {
            // The handler may call done more than once, or call it and then throw; the first
            // answer counts and the others are dropped.
            if (answered->exchange(true)) return;
            // Done may be called from any thread, so the answer is handed over on the connection's
            // strand, the only place where R, Ready and the timer are touched. Ready is set before
            // the cancel, so the coroutine finds it on waking.
            asio::post(wait->T.get_executor(), [wait, r = std::move(r)]() mutable {
                wait->R = std::move(r);
                wait->Ready = true;
                wait->T.cancel();
            });
        };
        try {
            handler(req, done);
        } catch (const std::exception& e) {
            done(internalError(*req, e));
        }
    });
    while (!wait->Ready && !hangup->Fired()) co_await wait->T.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!hangup->Fired()) {
        // The watch on the socket is done with; the connection reads on as usual.
        boost::system::error_code ec;
        raw.cancel(ec);
    }
    co_return std::move(wait->R);
}

}  // namespace kravo::backend
