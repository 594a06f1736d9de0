#include "tools/bot/backend_load.h"

#include <httplib.h>
#include <netdb.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "server/backend/service.h"

namespace kravo::bot {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Address {
    std::string Host, Port;
};

std::optional<Address> HostPort(const std::string& url) {
    auto p = url.find("://");
    if (p == std::string::npos || url.compare(0, p, "http") != 0) return std::nullopt;
    std::string rest = url.substr(p + 3);
    if (auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
    auto colon = rest.rfind(':');
    if (colon == std::string::npos) return Address{rest, "80"};
    return Address{rest.substr(0, colon), rest.substr(colon + 1)};
}

// Tries each resolved address in turn, for example IPv6 and then IPv4, and returns the first
// socket that connects, or -1. The caller owns the descriptor and must close it.
int Connect(const Address& a) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(a.Host.c_str(), a.Port.c_str(), &hints, &res) != 0) return -1;
    int fd = -1;
    for (auto* r = res; r; r = r->ai_next) {
        fd = ::socket(r->ai_family, r->ai_socktype | SOCK_CLOEXEC, r->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, r->ai_addr, r->ai_addrlen) == 0) break;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(res);
    return fd;
}

// Linux reports VmRSS in kB, so a line with 2048 kB gives 2097152 bytes. The 6 skips the label,
// and atol skips the blanks after it. Gives 0 when the line cannot be found.
long RssBytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
    return 0;
}

// Takes the vector by value because it sorts it. The index is p times the size, rounded down and
// capped at the last element: with 50 samples, 0.99 gives 49.5 and so index 49, the largest.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Gamer {
    std::string Id, Secret;
};

std::optional<Gamer> NewGamer(const std::string& url) {
    httplib::Client c(url);
    auto r = c.Post("/v1/login/anonymous", "{}", "application/json");
    if (!r || r->status != 200) return std::nullopt;
    auto j = json::parse(r->body, nullptr, false);
    return Gamer{j.value("gamer_id", ""), j.value("gamer_secret", "")};
}

// Long polls kept parked: each answered poll (its timeout passed) is asked again at once.
class ParkedPolls {
public:
    ParkedPolls(const Address& a, const std::vector<Gamer>& gamers, int count) : mAddress(a) {
        mEpoll = ::epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < count; ++i) {
            int fd = Connect(a);
            if (fd < 0) break;
            // Accounts are shared in turn: with 100 accounts, polls 0, 100 and 200 use the same
            // one and differ only in their device name.
            auto& g = gamers[static_cast<std::size_t>(i) % gamers.size()];
            mRequests.push_back("GET /v1/gamer/events/private?timeout=25&device=load" + std::to_string(i) +
                                " HTTP/1.1\r\nHost: load\r\nX-Gamer-Id: " + g.Id + "\r\nX-Gamer-Secret: " + g.Secret +
                                "\r\n\r\n");
            mFds.push_back(fd);
            ::send(fd, mRequests.back().data(), mRequests.back().size(), MSG_NOSIGNAL);
            epoll_event ev{};
            ev.events = EPOLLIN;
            // The event carries the index rather than the descriptor, so Loop can find both the
            // socket and its request. mFds and mRequests must therefore grow in step.
            ev.data.u32 = static_cast<std::uint32_t>(mFds.size() - 1);
            ::epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &ev);
        }
        // Started last: from here on neither vector changes, so Loop reads them without a lock.
        mThread = std::thread([this] { Loop(); });
    }
    ~ParkedPolls() {
        mStop = true;
        // Join before closing, or Loop could still use a closed descriptor. The wait is short
        // because epoll_wait returns at least every 100 ms and mStop is then checked.
        mThread.join();
        for (int fd : mFds) ::close(fd);
        ::close(mEpoll);
    }
    int Count() const { return static_cast<int>(mFds.size()); }

private:
    void Loop() {
        epoll_event events[256];
        char buf[8192];
        while (!mStop) {
            int n = ::epoll_wait(mEpoll, events, 256, 100);
            for (int i = 0; i < n; ++i) {
                auto k = events[i].data.u32;
                ssize_t got = ::recv(mFds[k], buf, sizeof buf, 0);
                if (got > 0) {
                    // The answer of a poll whose time was up: ask again on the same connection.
                    ::send(mFds[k], mRequests[k].data(), mRequests[k].size(), MSG_NOSIGNAL);
                }
            }
        }
    }
    Address mAddress;
    int mEpoll = -1;
    std::vector<int> mFds;
    std::vector<std::string> mRequests;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// Connections that start a request and never finish it; one that the server drops is replaced.
class HalfOpen {
public:
    HalfOpen(const Address& a, int count) : mAddress(a) {
        for (int i = 0; i < count; ++i) mFds.push_back(Open());
        mThread = std::thread([this] {
            while (!mStop) {
                for (auto& fd : mFds) {
                    char c;
                    // A non-blocking recv gives 0 once the peer has closed and -1 while the
                    // connection is open with nothing to read. A slot left at -1 by a failed
                    // Connect is tried again on each pass, and each try counts in mReplaced.
                    if (fd < 0 || ::recv(fd, &c, 1, MSG_DONTWAIT) == 0) {
                        if (fd >= 0) ::close(fd);
                        fd = Open();
                        ++mReplaced;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~HalfOpen() {
        mStop = true;
        mThread.join();
        for (int fd : mFds)
            if (fd >= 0) ::close(fd);
    }
    int Count() const {
        return static_cast<int>(std::count_if(mFds.begin(), mFds.end(), [](int fd) { return fd >= 0; }));
    }
    int Replaced() const { return mReplaced; }

private:
    int Open() {
        int fd = Connect(mAddress);
        if (fd >= 0) {
            // The blank line that ends the headers is left out, so the server keeps waiting for
            // the rest of the request.
            static const std::string part = "GET /v1/health HTTP/1.1\r\nHost: load\r\n";
            ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        }
        return fd;
    }
    Address mAddress;
    std::vector<int> mFds;
    std::atomic<bool> mStop{false};
    std::atomic<int> mReplaced{0};
    std::thread mThread;
};

}  // namespace

void AddBackendLoadOptions(CLI::App& app, BackendLoadOptions& o) {
    app.add_option("--polls", o.Polls, "with --backend-load: long polls kept parked");
    app.add_option("--half-open", o.HalfOpen, "with --backend-load: connections that never finish a request");
    app.add_option("--clients", o.Clients, "with --backend-load: clients running transactions");
    app.add_option("--postgres", o.Postgres, "with --backend-load and no --backend: store in this PostgreSQL");
    app.add_option("--load-seconds", o.Seconds, "with --backend-load: measured seconds");
    app.add_option("--tx-rate", o.TxPerSecond,
                   "with --backend-load: transactions per second of all clients together (0: back to back)");
}

int RunBackendLoad(const BackendLoadOptions& o) {
    // Every parked poll and half-open connection is a descriptor, twice when the server runs here.
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);

    std::unique_ptr<backend::BackendService> local;
    std::filesystem::path folder;
    std::string url = o.Url;
    std::string storage = "external";
    if (url.empty()) {
        folder = std::filesystem::temp_directory_path() / ("kravo-load-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        backend::BackendConfig config;
        config.Port = 0;
        config.DbPath = (folder / "load.db").string();
        config.PostgresUrl = o.Postgres;
        local = std::make_unique<backend::BackendService>(config);
        std::string error;
        if (!local->Start(&error)) {
            std::cerr << "kravo-bot: the backend did not start: " << error << "\n";
            return 1;
        }
        url = local->BaseUrl();
        storage = o.Postgres.empty() ? "sqlite" : "postgres";
    }
    auto address = HostPort(url);
    if (!address) {
        std::cerr << "kravo-bot: the backend address must look like http://host:port\n";
        return 2;
    }
    std::vector<Gamer> pollers;
    for (int i = 0; i < 100; ++i)
        if (auto g = NewGamer(url)) pollers.push_back(*g);
    std::vector<Gamer> clients;
    for (int i = 0; i < o.Clients; ++i)
        if (auto g = NewGamer(url)) clients.push_back(*g);
    if (pollers.empty() || static_cast<int>(clients.size()) < o.Clients) {
        std::cerr << "kravo-bot: could not create the load's accounts at " << url << "\n";
        return 1;
    }

    long rssBefore = RssBytes();
    ParkedPolls polls(*address, pollers, o.Polls);
    HalfOpen halfOpen(*address, o.HalfOpen);
    // Let the server take them all in before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long rssParked = RssBytes();

    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> latencies(clients.size());
    std::vector<int> errors(clients.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < clients.size(); ++i)
        threads.emplace_back([&, i] {
            httplib::Client c(url);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            httplib::Headers h = {{"X-Gamer-Id", clients[i].Id}, {"X-Gamer-Secret", clients[i].Secret}};
            // With a set rate each client keeps its share of it, on a fixed timetable.
            auto every = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(o.TxPerSecond > 0 ? clients.size() / o.TxPerSecond : 0));
            auto next = Clock::now();
            while (!stop) {
                if (o.TxPerSecond > 0) {
                    next += every;
                    std::this_thread::sleep_until(next);
                }
                auto t0 = Clock::now();
                auto r = c.Post("/v1/gamer/tx", h, R"({"tx":{"Gems":1},"description":"load"})", "application/json");
                latencies[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (!r || r->status != 200) ++errors[i];
            }
        });
    std::vector<double> health;
    std::thread healthThread([&] {
        httplib::Client c(url);
        c.set_keep_alive(true);
        while (!stop) {
            auto t0 = Clock::now();
            c.Get("/v1/health");
            health.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(o.Seconds));
    stop = true;
    for (auto& t : threads) t.join();
    healthThread.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> all;
    int errorCount = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        all.insert(all.end(), latencies[i].begin(), latencies[i].end());
        errorCount += errors[i];
    }
    json out = {{"storage", storage},
                {"polls_parked", polls.Count()},
                {"half_open", halfOpen.Count()},
                {"half_open_replaced", halfOpen.Replaced()},
                {"clients", clients.size()},
                {"seconds", elapsed},
                {"tx", all.size()},
                {"tx_per_s", static_cast<double>(all.size()) / elapsed},
                {"tx_p50_ms", Percentile(all, 0.5)},
                {"tx_p99_ms", Percentile(all, 0.99)},
                {"tx_errors", errorCount},
                {"health_p99_ms", Percentile(health, 0.99)},
                {"health_max_ms", health.empty() ? 0.0 : *std::max_element(health.begin(), health.end())}};
    if (local && polls.Count() > 0)
        out["rss_per_parked_poll_bytes"] = static_cast<double>(rssParked - rssBefore) / (polls.Count() + halfOpen.Count());
    std::cout << out.dump() << std::endl;
    if (local) local->Stop();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    return 0;
}

}  // namespace kravo::bot
