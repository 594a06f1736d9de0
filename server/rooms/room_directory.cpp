/*
 * Keeps one server's entry in Redis fresh and reads the entries of the others, on a background
 * thread. Loop calls Exchange once per heartbeat; Publish and View meet that thread only under
 * mMutex, by replacing mSelf and by handing out the shared mView. A published view is not changed
 * afterwards but replaced, so readers can keep theirs without a lock. Start must come before Stop
 * has anything to do, and Stop joins the thread before it uses the connection itself.
 */
#include "server/rooms/room_directory.h"

#include <hiredis.h>

#include <chrono>

#include "platform/log.h"

namespace kravo {

namespace {
constexpr const char* SERVERS_KEY = "kravo:servers";
constexpr const char* LOBBY_FIELD = "lobby:";

std::string ServerKey(const std::string& address) { return "kravo:server:" + address; }

// The reply belongs to the caller, who must free it. Null means the connection itself failed, and
// hiredis wants a new context after that.
redisReply* Command(redisContext* c, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    // Lengths go along with the pointers because lobby entries are binary and may hold zero bytes,
    // which would cut a plain C string short.
    return static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), lens.data()));
}
}  // namespace

// After the scheme, "cache:7000/2" gives host "cache" and port 7000, the path being ignored;
// "cache" alone gives port 6379. The outputs may already be changed when it returns false.
bool ParseRedisUrl(const std::string& url, std::string& host, int& port) {
    const std::string scheme = "redis://";
    if (url.rfind(scheme, 0) != 0) return false;
    std::string rest = url.substr(scheme.size());
    if (auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
    auto colon = rest.rfind(':');
    host = colon == std::string::npos ? rest : rest.substr(0, colon);
    port = 6379;
    if (colon != std::string::npos) {
        try {
            port = std::stoi(rest.substr(colon + 1));
        } catch (const std::exception&) {
            return false;
        }
    }
    return !host.empty() && port > 0 && port < 65536;
}

RoomDirectory::RoomDirectory(std::string url, std::string publicAddress, double heartbeat, int expiryMs)
    : mUrl(std::move(url)), mAddress(std::move(publicAddress)), mHeartbeat(heartbeat), mExpiryMs(expiryMs),
      mView(std::make_shared<DirectoryView>()) {}

RoomDirectory::~RoomDirectory() { Stop(); }

bool RoomDirectory::Start() {
    if (!ParseRedisUrl(mUrl, mHost, mPort)) {
        log::Error("rooms: directory address {} is not redis://HOST:PORT", mUrl);
        return false;
    }
    // Set before the thread exists, so no lock is needed here.
    mSelf.Address = mAddress;
    mThread = std::thread([this] { Loop(); });
    return true;
}

void RoomDirectory::Stop() {
    // Makes a second call harmless, as when the destructor follows an explicit Stop, and covers a
    // directory that was never started.
    if (!mThread.joinable()) return;
    mStop = true;
    mWake.notify_all();
    // mRedis has no lock; it may be touched here only because the thread that used it has ended.
    mThread.join();
    // A clean stop leaves the directory at once; a crash leaves it by expiry.
    if (mRedis) {
        auto* c = static_cast<redisContext*>(mRedis);
        if (auto* r = Command(c, {"DEL", ServerKey(mAddress)})) freeReplyObject(r);
        if (auto* r = Command(c, {"SREM", SERVERS_KEY, mAddress})) freeReplyObject(r);
        redisFree(c);
        mRedis = nullptr;
    }
}

void RoomDirectory::Publish(DirectoryServer self) {
    self.Address = mAddress;
    std::lock_guard lock(mMutex);
    mSelf = std::move(self);
}

std::shared_ptr<const DirectoryView> RoomDirectory::View() const {
    std::lock_guard lock(mMutex);
    return mView;
}

void RoomDirectory::Loop() {
    while (!mStop) {
        bool ok = Exchange();
        if (!ok) {
            if (!mWarned) log::Warn("rooms: the room directory at {} cannot be reached; retrying", mUrl);
            mWarned = true;
            std::lock_guard lock(mMutex);
            // The old servers and the old Version are kept, so a serving loop that compares
            // versions goes on listing the last known rooms during an outage.
            if (mView->Connected) {
                auto v = std::make_shared<DirectoryView>(*mView);
                v->Connected = false;
                mView = v;
            }
        } else if (mWarned) {
            log::Info("rooms: the room directory at {} answers again", mUrl);
            mWarned = false;
        }
        std::unique_lock lock(mMutex);
        // Waiting on the condition instead of sleeping lets Stop cut the heartbeat short.
        mWake.wait_for(lock, std::chrono::duration<double>(mHeartbeat), [this] { return mStop.load(); });
    }
}

// One heartbeat: write this server's key, read the others'. False when Redis failed.
bool RoomDirectory::Exchange() {
    auto* c = static_cast<redisContext*>(mRedis);
    if (!c) {
        // One second bounds the connect and, through redisSetTimeout, each later command, so a
        // silent Redis cannot hold this thread forever.
        timeval timeout{1, 0};
        c = redisConnectWithTimeout(mHost.c_str(), mPort, timeout);
        if (!c || c->err) {
            if (c) redisFree(c);
            return false;
        }
        redisSetTimeout(c, timeout);
        mRedis = c;
    }
    // Drops the connection, so the next heartbeat starts with a fresh one instead of reading
    // replies left over from a broken exchange.
    auto fail = [this, &c] {
        redisFree(c);
        mRedis = nullptr;
        return false;
    };
    DirectoryServer self;
    {
        // Copied under the lock and used outside it, so Publish and View never wait for the
        // network.
        std::lock_guard lock(mMutex);
        self = mSelf;
    }
    // Replace the key whole, so that lobbies gone since the last beat go with it.
    std::vector<std::string> hset = {"HSET", ServerKey(mAddress), "load", std::to_string(self.Load)};
    for (auto& [lobby, entries] : self.Lobbies) {
        hset.push_back(LOBBY_FIELD + lobby);
        hset.push_back(entries);
    }
    // The transaction hides the moment between DEL and HSET, when another server would find no key
    // and take this one for dead. PEXPIRE has to follow HSET, since DEL removed the old expiry
    // with the key.
    std::vector<std::vector<std::string>> writes = {{"MULTI"},
                                                    {"DEL", ServerKey(mAddress)},
                                                    hset,
                                                    {"PEXPIRE", ServerKey(mAddress), std::to_string(mExpiryMs)},
                                                    {"SADD", SERVERS_KEY, mAddress},
                                                    {"EXEC"}};
    for (auto& w : writes) {
        redisReply* r = Command(c, w);
        if (!r) return fail();
        bool error = r->type == REDIS_REPLY_ERROR;
        freeReplyObject(r);
        if (error) return fail();
    }

    redisReply* members = Command(c, {"SMEMBERS", SERVERS_KEY});
    if (!members || members->type != REDIS_REPLY_ARRAY) {
        if (members) freeReplyObject(members);
        return fail();
    }
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < members->elements; ++i)
        addresses.emplace_back(members->element[i]->str, members->element[i]->len);
    freeReplyObject(members);

    auto view = std::make_shared<DirectoryView>();
    view->Connected = true;
    for (auto& address : addresses) {
        if (address == mAddress) continue;
        redisReply* h = Command(c, {"HGETALL", ServerKey(address)});
        if (!h) return fail();
        if (h->type == REDIS_REPLY_ARRAY && h->elements == 0) {
            // Expired: the server stopped beating.
            freeReplyObject(h);
            if (auto* r = Command(c, {"SREM", SERVERS_KEY, address})) freeReplyObject(r);
            continue;
        }
        DirectoryServer s;
        s.Address = address;
        // HGETALL answers with a flat array of field, value, field, value, hence the step of two.
        if (h->type == REDIS_REPLY_ARRAY)
            for (std::size_t i = 0; i + 1 < h->elements; i += 2) {
                std::string field(h->element[i]->str, h->element[i]->len);
                std::string value(h->element[i + 1]->str, h->element[i + 1]->len);
                if (field == "load")
                    s.Load = std::atoi(value.c_str());
                else if (field.rfind(LOBBY_FIELD, 0) == 0)
                    s.Lobbies[field.substr(std::char_traits<char>::length(LOBBY_FIELD))] = std::move(value);
            }
        freeReplyObject(h);
        view->Others.push_back(std::move(s));
    }

    std::lock_guard lock(mMutex);
    // Position matters in this comparison: the same servers in another order count as a change,
    // which costs a needless refresh but loses nothing.
    bool same = mView->Connected && mView->Others.size() == view->Others.size();
    for (std::size_t i = 0; same && i < view->Others.size(); ++i)
        same = mView->Others[i].Address == view->Others[i].Address && mView->Others[i].Load == view->Others[i].Load &&
               mView->Others[i].Lobbies == view->Others[i].Lobbies;
    // An unchanged read keeps the number, so serving loops skip rebuilding their lists. The first
    // read after an outage gets a new one, because Connected was false.
    view->Version = same ? mView->Version : mView->Version + 1;
    mView = view;
    return true;
}

}  // namespace kravo
