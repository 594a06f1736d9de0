/*
 * Accepts loopback connections on one thread and serves each of them on a thread of its own, which
 * cuts the incoming bytes into requests and hands them to a callback that writes the raw answer.
 * The callback's result decides whether the connection is read further. Descriptors, threads and
 * the log of requests are shared under one mutex. The destructor wakes the blocked threads by
 * shutting their sockets down, joins them and only then closes the connections.
 */
#pragma once
// A loopback HTTP server whose answers the test writes itself, byte by byte if it likes: for
// backends that fail, lie or stall in ways a real one never does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kravo::testing {

struct ScriptedRequest {
    std::string Method, Path, Body;
};

class ScriptedServer {
public:
    // Writes the answer to fd; returns whether the connection may carry another request.
    using Answer = std::function<bool(int fd, const ScriptedRequest& request, const std::atomic<bool>& stopping)>;

    explicit ScriptedServer(Answer answer) : mAnswer(std::move(answer)) {
        mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname
        // then reads it back for Url().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(mListen, 64);
        socklen_t len = sizeof a;
        ::getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &len);
        mPort = ntohs(a.sin_port);
        // Started last, because the loop uses the listening socket and the other members at once.
        mAccept = std::thread([this] { AcceptLoop(); });
    }
    ~ScriptedServer() {
        mStopping = true;
        ::shutdown(mListen, SHUT_RDWR);
        ::close(mListen);
        // AcceptLoop is what adds to mFds and mThreads, so once it has ended neither list can grow
        // during the steps below.
        mAccept.join();
        {
            std::lock_guard lock(mMutex);
            for (int fd : mFds) ::shutdown(fd, SHUT_RDWR);
        }
        // Joined without the lock: Serve takes mMutex to log a request, and holding it here could
        // deadlock.
        for (auto& t : mThreads) t.join();
        for (int fd : mFds) ::close(fd);
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(mPort); }
    // Requests seen whose "METHOD /path" starts with prefix.
    int Count(const std::string& prefix) const {
        std::lock_guard lock(mMutex);
        int n = 0;
        // rfind with position 0 matches only at the start, so "GET /a" also counts "GET /ab".
        for (auto& r : mSeen) n += r.rfind(prefix, 0) == 0;
        return n;
    }

    static bool WriteAll(int fd, const std::string& s) {
        std::size_t off = 0;
        while (off < s.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE
            // would end the whole test process. A send may also take only part of the data, hence
            // the loop.
            ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    static bool Reply(int fd, int status, const std::string& body) {
        return WriteAll(fd, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

private:
    void AcceptLoop() {
        while (!mStopping) {
            int fd = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard lock(mMutex);
            mFds.push_back(fd);
            mThreads.emplace_back([this, fd] { Serve(fd); });
        }
    }
    void Serve(int fd) {
        // Bytes left over after one request stay here as the start of the next, so requests sent
        // back to back are not lost.
        std::string in;
        char buf[4096];
        while (!mStopping) {
            auto end = in.find("\r\n\r\n");
            if (end == std::string::npos) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                in.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            std::string head = in.substr(0, end);
            std::size_t length = 0;
            // The name is matched in exactly this spelling, and 16 is its length with the colon
            // and space. Without the header the body counts as empty.
            if (auto p = head.find("Content-Length: "); p != std::string::npos) length = std::stoul(head.substr(p + 16));
            while (in.size() < end + 4 + length) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return Close(fd);
                in.append(buf, static_cast<std::size_t>(n));
            }
            ScriptedRequest r;
            // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the method is "GET" and the path
            // is the 2 characters from 4, "/a".
            auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
            r.Method = head.substr(0, sp1);
            r.Path = head.substr(sp1 + 1, sp2 - sp1 - 1);
            r.Body = in.substr(end + 4, length);
            in.erase(0, end + 4 + length);
            {
                std::lock_guard lock(mMutex);
                // Logged before the answer is written, so a client that has its answer can rely on
                // Count including the request.
                mSeen.push_back(r.Method + " " + r.Path);
            }
            if (!mAnswer(fd, r, mStopping)) break;
        }
        Close(fd);
    }
    // The descriptor is closed by the destructor, so its number is not reused under it.
    static void Close(int fd) { ::shutdown(fd, SHUT_RDWR); }

private:
    Answer mAnswer;
    int mListen = -1;
    int mPort = 0;
    // Also passed to the callback: an answer that stalls has to watch it, since the destructor
    // waits for its thread.
    std::atomic<bool> mStopping{false};
    mutable std::mutex mMutex;
    std::vector<int> mFds;
    std::vector<std::string> mSeen;
    std::vector<std::thread> mThreads;
    std::thread mAccept;
};

}  // namespace kravo::testing
