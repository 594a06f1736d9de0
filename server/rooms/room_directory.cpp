/*
 * Keeps one server's entry in Redis up to date and reads the entries of the others into an
 * immutable view. Publish stores a snapshot under the mutex, and the directory thread picks it up:
 * Loop paces the exchanges, and Exchange writes the snapshot, reads the other servers and swaps in
 * a new view. View hands out that pointer without waiting for Redis. The connection and the record
 * of heard beats belong to the directory thread, and Stop touches the connection only after
 * joining it. The free functions check and clamp text that came from outside.
 */
#include "server/rooms/room_directory.h"

#include <hiredis.h>

#include <charconv>
#include <chrono>

#include "platform/log.h"

namespace kravo {

namespace {
constexpr const char* SERVERS_KEY = "kravo:servers";
constexpr const char* LOBBY_FIELD = "lobby:";
using SteadyClock = std::chrono::steady_clock;

// "HOST:PORT" with a port in range.
bool IsServerAddress(const std::string& address) {
    auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || address.size() > 255) return false;
    std::uint64_t port = 0;
    return ParseDirectoryNumber(address.substr(colon + 1), 65535, port) && port > 0;
}

std::string ServerKey(const std::string& address) { return "kravo:server:" + address; }

// Sends each argument with its length, because lobby entries are binary and may hold zero bytes
// that would cut a C string short. The caller frees the reply; null means the connection failed.
redisReply* Command(redisContext* c, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    return static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), lens.data()));
}
}  // namespace

bool ParseDirectoryNumber(const std::string& text, std::uint64_t max, std::uint64_t& out) {
    // 20 digits are enough for the largest 64-bit number; longer text is refused even if it is
    // only leading zeros.
    if (text.empty() || text.size() > 20) return false;
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Twenty nines are digits but do not fit 64 bits, so they count as max, like other values that
    // are too large. A load of 300000 becomes 4095 * 64 = 262080.
    if (ec == std::errc::result_out_of_range) v = max;
    else if (ec != std::errc() || end != text.data() + text.size()) return false;
    out = std::min(v, max);
    return true;
}

// Fills out only on success; on an error the caller's vector stays as it was.
const char* DecodeLobbyEntries(const std::string& bytes, int maxPlayersPerRoom, std::vector<wire::RoomEntry>& out) {
    wire::Reader r(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    wire::RoomList list;
    list.Serialize(r);
    if (!r.Ok()) return "room entries that do not parse";
    if (!r.AtEnd()) return "bytes after the room entries";
    // Clamped before the cast to 16 bits: 70000 would otherwise wrap to 4464.
    const auto cap = static_cast<std::uint16_t>(std::clamp(maxPlayersPerRoom, 1, 0xFFFF));
    for (auto& e : list.Rooms) {
        if (e.Name.empty()) return "a room without a name";
        // Capacity is settled first because the player count is clamped to it. With a cap of 8, an
        // entry of capacity 0 and 12 players becomes 8 of 8.
        e.MaxPlayers = e.MaxPlayers == 0 ? cap : std::min(e.MaxPlayers, cap);
        e.PlayerCount = std::min(e.PlayerCount, e.MaxPlayers);
        // Drops flag bits other than these two, so a remote entry cannot bring in others.
        e.Flags &= wire::FLAG_OPEN | wire::FLAG_VISIBLE;
    }
    out = std::move(list.Rooms);
    return nullptr;
}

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

// The view starts as an empty object, not null, so View can be used before the first exchange and
// Exchange can compare against it.
RoomDirectory::RoomDirectory(std::string url, std::string publicAddress, double heartbeat, int expiryMs)
    : mUrl(std::move(url)), mAddress(std::move(publicAddress)), mHeartbeat(heartbeat), mExpiryMs(expiryMs),
      mView(std::make_shared<DirectoryView>()) {}

RoomDirectory::~RoomDirectory() { Stop(); }

bool RoomDirectory::Start() {
    if (!ParseRedisUrl(mUrl, mHost, mPort)) {
        log::Error("rooms: directory address {} is not redis://HOST:PORT", mUrl);
        return false;
    }
    // Needs no lock, since the directory thread does not exist yet.
    mSelf.Address = mAddress;
    mThread = std::thread([this] { Loop(); });
    return true;
}

void RoomDirectory::Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (!mThread.joinable()) return;
    mStop = true;
    mWake.notify_all();
    // After the join no other thread uses mRedis, so the goodbye below can go over the same
    // connection.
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
    bool changed;
    {
        std::lock_guard lock(mMutex);
        // The beat counts on from the stored snapshot, whatever the caller put in self. It moves
        // even when nothing else changed, which is how the others see that this loop is alive.
        self.Beat = mSelf.Beat + 1;
        changed = self.Lobbies != mSelf.Lobbies;
        // Stays set until an exchange takes the snapshot, so a second Publish with equal lobbies
        // does not cancel the first one's early write. A change of load alone waits for the
        // heartbeat.
        mChanged = mChanged || changed;
        mSelf = std::move(self);
        mSelfAt = SteadyClock::now();
    }
    // A room made, filled or closed reaches the others without waiting for the heartbeat.
    if (changed) mWake.notify_all();
}

void RoomDirectory::Malformed(const std::string& address, const char* cause) {
    auto& last = mLoggedCauses[address];
    // Only a repeat of the last cause is silent; a server that fails in a new way is logged again.
    if (last == cause) return;
    last = cause;
    if (mLoggedCauses.size() > 1024) mLoggedCauses.clear();  // a flood of fake keys cannot grow this
    log::Warn("rooms: directory entry of {} ignored: {}", address, cause);
}

std::shared_ptr<const DirectoryView> RoomDirectory::View() const {
    std::lock_guard lock(mMutex);
    return mView;
}

void RoomDirectory::Loop() {
    while (!mStop) {
        auto began = SteadyClock::now();
        bool ok = Exchange();
        if (!ok) {
            if (!mWarned) log::Warn("rooms: the room directory at {} cannot be reached; retrying", mUrl);
            mWarned = true;
            std::lock_guard lock(mMutex);
            if (mView->Connected) {
                // Readers may still hold the old view, so a copy is changed and swapped in. The
                // servers last read stay listed and age out through Live.
                auto v = std::make_shared<DirectoryView>(*mView);
                v->Connected = false;
                mView = v;
            }
        } else if (mWarned) {
            log::Info("rooms: the room directory at {} answers again", mUrl);
            mWarned = false;
        }
        // The next beat, or sooner when the rooms change (at most one exchange per 20 ms).
        std::unique_lock lock(mMutex);
        // Only a stop ends this first wait, which keeps bursts of room changes at least 20 ms
        // apart. The second wait runs to the heartbeat and ends early on a change, but not after a
        // failure, so an unreachable Redis is retried at heartbeat pace.
        mWake.wait_until(lock, began + std::chrono::milliseconds(20), [this] { return mStop.load(); });
        mWake.wait_until(lock, began + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(mHeartbeat)),
                         [this, ok] { return mStop.load() || (ok && mChanged); });
    }
}

// One heartbeat: write this server's key, read the others'. False when Redis failed.
bool RoomDirectory::Exchange() {
    auto* c = static_cast<redisContext*>(mRedis);
    if (!c) {
        timeval timeout{1, 0};
        c = redisConnectWithTimeout(mHost.c_str(), mPort, timeout);
        if (!c || c->err) {
            if (c) redisFree(c);
            return false;
        }
        // The connect timeout covers only connecting; this one bounds each command, so a silent
        // Redis cannot block the thread, and a Stop waiting for it, without end.
        redisSetTimeout(c, timeout);
        mRedis = c;
    }
    // hiredis cannot reuse a context after an error, so the connection is dropped and the next
    // exchange makes a new one. That also abandons a transaction left half sent.
    auto fail = [this, &c] {
        redisFree(c);
        mRedis = nullptr;
        return false;
    };
    DirectoryServer self;
    bool fresh;
    const auto now = SteadyClock::now();
    const auto expiry = std::chrono::milliseconds(mExpiryMs);
    {
        std::lock_guard lock(mMutex);
        self = mSelf;
        // Cleared under the same lock that copies the snapshot: a Publish after this point sets it
        // again and brings another exchange.
        mChanged = false;
        // A snapshot the serving loop has not renewed for half the expiry is not written: that
        // loop stalled, and its rooms and players may be gone by the time it serves again.
        fresh = mSelfAt != SteadyClock::time_point{} && now - mSelfAt < expiry / 2;
    }
    std::vector<std::vector<std::string>> writes;
    if (fresh) {
        // Replace the key whole, so that lobbies gone since the last beat go with it.
        std::vector<std::string> hset = {"HSET", ServerKey(mAddress), "load", std::to_string(self.Load), "beat",
                                         std::to_string(self.Beat)};
        for (auto& [lobby, entries] : self.Lobbies) {
            hset.push_back(LOBBY_FIELD + lobby);
            hset.push_back(entries);
        }
        // One transaction, so no reader finds the key missing between DEL and HSET, and the key is
        // not left without an expiry if this server dies halfway.
        writes = {{"MULTI"},
                  {"DEL", ServerKey(mAddress)},
                  hset,
                  {"PEXPIRE", ServerKey(mAddress), std::to_string(mExpiryMs)},
                  {"SADD", SERVERS_KEY, mAddress},
                  {"EXEC"}};
    } else if (mSelfAt != SteadyClock::time_point{}) {
        // A stalled server takes its own key away. Its address stays in the set until a reader
        // finds the key gone, and the next fresh write adds it again.
        writes = {{"DEL", ServerKey(mAddress)}};
    }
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
    view->Expiry = expiry;
    // Built anew in each exchange, so servers that are gone drop out of it. It replaces mHeard
    // only at the end: a failure halfway leaves the known beats and the view untouched.
    std::map<std::string, Heard> heard;
    for (auto& address : addresses) {
        if (address == mAddress) continue;
        if (!IsServerAddress(address)) {
            Malformed(address, "not a HOST:PORT address");
            continue;
        }
        redisReply* h = Command(c, {"HGETALL", ServerKey(address)});
        if (!h) return fail();
        // HGETALL answers a missing key with an empty array, not an error.
        if (h->type == REDIS_REPLY_ARRAY && h->elements == 0) {
            // Expired: the server stopped beating.
            freeReplyObject(h);
            // If that server comes back at this moment, its next write puts the address back with
            // SADD.
            if (auto* r = Command(c, {"SREM", SERVERS_KEY, address})) freeReplyObject(r);
            continue;
        }
        DirectoryServer s;
        s.Address = address;
        const char* bad = h->type == REDIS_REPLY_ARRAY ? nullptr : "not a hash";
        bool haveLoad = false, haveBeat = false;
        if (!bad)
            for (std::size_t i = 0; i + 1 < h->elements && !bad; i += 2) {
                std::string field(h->element[i]->str, h->element[i]->len);
                std::string value(h->element[i + 1]->str, h->element[i + 1]->len);
                std::uint64_t n = 0;
                if (field == "load") {
                    haveLoad = ParseDirectoryNumber(value, MAX_DIRECTORY_LOAD, n);
                    if (!haveLoad) bad = "a load that is not a count of clients";
                    s.Load = static_cast<int>(n);
                } else if (field == "beat") {
                    haveBeat = ParseDirectoryNumber(value, UINT64_MAX, n);
                    if (!haveBeat) bad = "a beat that is not a number";
                    s.Beat = n;
                } else if (field.rfind(LOBBY_FIELD, 0) == 0) {
                    // Kept encoded here, so the comparison below works on plain bytes.
                    s.Lobbies[field.substr(std::char_traits<char>::length(LOBBY_FIELD))] = std::move(value);
                }
            }
        freeReplyObject(h);
        if (!bad && !haveLoad) bad = "no load";
        if (bad) {
            Malformed(address, bad);
            continue;
        }
        // The beat's age on this server's clock; an entry of a build without beats lives while
        // Redis keeps it.
        auto known = mHeard.find(address);
        // Say beat 41 is first read at 10.0 s. If it is still 41 at 10.25 s, the time stays 10.0,
        // and with an expiry of 3 s the server is dead from 13.0 on. Any other number counts as
        // movement, even a lower one after a restart.
        Heard seen{s.Beat, now};
        if (haveBeat && known != mHeard.end() && known->second.Beat == s.Beat) seen.At = known->second.At;
        heard[address] = seen;
        s.HeardAt = seen.At;
        view->Others.push_back(std::move(s));
    }
    mHeard = std::move(heard);

    std::lock_guard lock(mMutex);
    // A view that follows a failed exchange counts as changed even with equal servers. HeardAt is
    // compared too, so a beat that moved also raises the version.
    bool same = mView->Connected && mView->Others.size() == view->Others.size();
    for (std::size_t i = 0; same && i < view->Others.size(); ++i)
        same = mView->Others[i].Address == view->Others[i].Address && mView->Others[i].Load == view->Others[i].Load &&
               mView->Others[i].Lobbies == view->Others[i].Lobbies && mView->Others[i].HeardAt == view->Others[i].HeardAt;
    view->Version = same ? mView->Version : mView->Version + 1;
    mView = view;
    return true;
}

}  // namespace kravo
