#pragma once
// The backend's HTTP/1.1 server, event-driven on Boost.Asio/Beast: a few I/O threads carry every
// connection as a coroutine, so an open long poll or a slow client costs a socket and a little
// memory, never a thread. Route handlers run on a bounded work pool (sized to the storage), never
// on the I/O threads. Guarantees:
//  - a body over the limit gets 413, chunked or not, before more than the limit is buffered;
//  - a client that sends nothing for IdleSeconds, takes longer than HeaderSeconds for its header or
//    BodySeconds for its body is dropped (408 when the header was complete);
//  - one address holds at most MaxConnectionsPerAddress connections (loopback exempt unless
//    CapLoopback); later ones get 429 and are closed;
//  - a path that no route knows gets 404, a known path with another method 405 with Allow;
//  - a waiting call (an asynchronous route) whose client closes the connection is let go at once
//    (its hang-up hook runs), so its descriptor is free again; at most MaxWaiting calls wait, and
//    later ones get 503 with Retry-After, so waiting calls never take the last descriptors.
// Use:
//   HttpServer server(limits);
//   server.Route("GET", "/v1/health", [](const HttpRequest&, HttpResponse& res) { ... });
//   server.Start("127.0.0.1", 0, nullptr);   // then server.Port()
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kravo::backend {

// Header names compare without case, as HTTP says.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// One request as the handlers see it. The accessor names follow the usual HTTP library spelling so
// that handlers read the same whatever serves them.
// Raised once when the client of a waiting call closes its connection before the answer.
class HangupSignal {
public:
    // Runs fn when the client hangs up (at once when it has already).
    void OnHangup(std::function<void()> fn);
    void Fire();
    bool Fired() const;

private:
    mutable std::mutex mMutex;
    bool mFired = false;
    std::vector<std::function<void()>> mFns;
};

struct HttpRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // as sent
    std::string body;
    std::string remote_addr;
    std::vector<std::string> matches;  // [0] the path, then the route pattern's groups
    std::multimap<std::string, std::string, CaseInsensitiveLess> headers;
    std::multimap<std::string, std::string> params;  // the query, decoded
    // Set for the calls of asynchronous routes.
    std::shared_ptr<HangupSignal> hangup;

    std::string get_header_value(const std::string& name) const;
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
    bool has_param(const std::string& name) const { return params.count(name) > 0; }
    std::string get_param_value(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    void set_header(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
    void set_content(std::string text, const std::string& type) {
        body = std::move(text);
        content_type = type;
    }
};

struct HttpLimits {
    std::size_t MaxBodyBytes = 256 * 1024;
    std::size_t MaxHeaderBytes = 16 * 1024;
    double IdleSeconds = 30;    // waiting for the first byte of a request
    double HeaderSeconds = 10;  // from its first byte to the end of its header
    double BodySeconds = 10;    // from the end of the header to the end of the body
    double WriteSeconds = 10;   // sending one answer
    int MaxConnectionsPerAddress = 256;
    bool CapLoopback = false;
    int IoThreads = 2;
    int WorkThreads = 16;
    // Calls of asynchronous routes waiting at once; 0: the descriptor limit less a reserve for
    // everything else (read when the server starts).
    int MaxWaiting = 0;
};

struct TlsFiles {
    std::string CertFile;  // PEM certificate chain
    std::string KeyFile;   // PEM private key
};

class HttpServer {
public:
    // Runs on a work thread; fills the answer.
    using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
    // Runs on a work thread and answers later, from any thread, through done (exactly once); for
    // calls that wait (long polls) without holding a thread.
    using Done = std::function<void(HttpResponse)>;
    using AsyncHandler = std::function<void(std::shared_ptr<const HttpRequest>, Done done)>;
    // A pending call of After(); Fire() makes it run now (from any thread), once.
    class Timer {
    public:
        virtual ~Timer() = default;
        virtual void Fire() = 0;
    };

    explicit HttpServer(HttpLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // pattern is matched against the whole path (server/backend/route_pattern.h); its groups
    // become matches.
    void Route(const std::string& method, const std::string& pattern, Handler handler);
    void RouteAsync(const std::string& method, const std::string& pattern, AsyncHandler handler);
    // For handlers that never block (a health check): run on the I/O thread, so they answer at
    // once even while every work thread is busy.
    void RouteInline(const std::string& method, const std::string& pattern, Handler handler);

    // Binds (port 0: a free one) and starts the threads. With tls, every connection speaks TLS.
    bool Start(const std::string& bind, int port, const TlsFiles* tls, std::string* error);
    // Closes the listener and every connection, and waits for the threads.
    void Stop();
    int Port() const { return mPort; }
    bool UsesTls() const;

    // Calls fn once on a work thread after seconds, or earlier when the returned timer is fired.
    // Stop() runs every timer still pending.
    std::shared_ptr<Timer> After(double seconds, std::function<void()> fn);

    // Connections open now, and calls waiting for their answer (for measurements and tests).
    std::size_t OpenConnections() const;
    std::size_t WaitingCalls() const;
    int MaxWaiting() const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
    int mPort = 0;
};

}  // namespace kravo::backend
