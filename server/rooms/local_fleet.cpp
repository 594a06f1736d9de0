/*
 * Keeps one table of servers and one of claimed room names for several room servers in a process,
 * all under one mutex. Each server holds a Member, which forwards its calls with its own address
 * added. Publish and Leave raise mVersion when the server table changes, and ViewFor compares that
 * number to decide whether a server's last view still holds. Claims are not part of the views, so
 * they leave the version alone.
 */
#include "server/rooms/local_fleet.h"

namespace kravo {

class LocalFleet::Member final : public FleetDirectory {
public:
    Member(LocalFleet& fleet, std::string address) : mFleet(fleet), mAddress(std::move(address)) {}
    ~Member() override { Stop(); }

    const std::string& PublicAddress() const override { return mAddress; }
    void Publish(DirectoryServer self) override {
        self.Address = mAddress;
        mFleet.Publish(mAddress, std::move(self));
    }
    // From its server's thread only, like Publish.
    std::shared_ptr<const DirectoryView> View() const override {
        mView = mFleet.ViewFor(mAddress, mView);
        return mView;
    }
    std::string Claim(const std::string& lobby, const std::string& room, const std::string& server) override {
        return mFleet.Claim(lobby, room, server, mAddress);
    }
    std::string Holder(const std::string& lobby, const std::string& room) const override {
        return mFleet.Holder(lobby, room);
    }
    void Release(const std::string& lobby, const std::string& room) override { mFleet.Release(lobby, room, mAddress); }
    void Stop() override {
        // The destructor calls Stop again; without the flag, that second Leave could remove a
        // later member with the same address.
        if (mStopped) return;
        mStopped = true;
        mFleet.Leave(mAddress);
    }

private:
    LocalFleet& mFleet;
    std::string mAddress;
    mutable std::shared_ptr<const DirectoryView> mView;  // the last view, reused while nothing changed
    bool mStopped = false;
};

std::unique_ptr<FleetDirectory> LocalFleet::Join(std::string publicAddress) {
    return std::make_unique<Member>(*this, std::move(publicAddress));
}

void LocalFleet::Publish(const std::string& address, DirectoryServer self) {
    std::lock_guard lock(mMutex);
    auto& slot = mServers[address];
    // An unchanged report keeps the version, so the other servers go on reusing their views.
    if (slot.Load == self.Load && slot.Lobbies == self.Lobbies && slot.Address == self.Address) return;
    slot = std::move(self);
    ++mVersion;
}

void LocalFleet::Leave(const std::string& address) {
    std::lock_guard lock(mMutex);
    if (mServers.erase(address)) ++mVersion;
    std::erase_if(mClaims, [&](const auto& claim) { return claim.second.Server == address; });
}

// The caller holds mMutex. Between two sweeps outdated claims stay in the map, which is why Claim
// and Holder also check HeldUntil themselves.
void LocalFleet::ExpireClaims(SteadyClock::time_point now) {
    if (now < mNextExpiry) return;
    mNextExpiry = now + std::chrono::seconds(1);
    std::erase_if(mClaims, [&](const auto& claim) { return claim.second.HeldUntil < now; });
}

std::string LocalFleet::Claim(const std::string& lobby, const std::string& room, const std::string& server,
                              const std::string& claimant) {
    std::lock_guard lock(mMutex);
    auto now = SteadyClock::now();
    ExpireClaims(now);
    auto [it, fresh] = mClaims.try_emplace({lobby, room});
    NameClaim& claim = it->second;
    // A new entry starts with HeldUntil at its maximum, so the time alone would make it look
    // taken.
    if (fresh || claim.HeldUntil < now) {
        claim.Server = server;
        // With the default 10 seconds, a name A claims for B at 0 s is B's until 10 s. If B claims
        // it at 4 s, it stays B's until released; if B never does, C can take it at 12 s.
        claim.HeldUntil = server == claimant ? SteadyClock::time_point::max() : now + mProvisional;
    } else if (claim.Server == claimant) {
        // The holder itself asks: it makes the room now (the client sent there arrived, or
        // another one came first), so the name is held until the room closes.
        claim.HeldUntil = SteadyClock::time_point::max();
    }
    // This may differ from the server asked for, so the caller has to go by the answer.
    return claim.Server;
}

std::string LocalFleet::Holder(const std::string& lobby, const std::string& room) const {
    std::lock_guard lock(mMutex);
    auto it = mClaims.find({lobby, room});
    if (it == mClaims.end() || it->second.HeldUntil < SteadyClock::now()) return {};
    return it->second.Server;
}

void LocalFleet::Release(const std::string& lobby, const std::string& room, const std::string& server) {
    std::lock_guard lock(mMutex);
    auto it = mClaims.find({lobby, room});
    // Only the holder's release counts: a late one from a former holder must not free a name that
    // has passed to another server.
    if (it != mClaims.end() && it->second.Server == server) mClaims.erase(it);
}

std::shared_ptr<const DirectoryView> LocalFleet::ViewFor(const std::string& address,
                                                         std::shared_ptr<const DirectoryView> seen) const {
    std::lock_guard lock(mMutex);
    if (seen && seen->Version == mVersion) return seen;
    // A new object each time, so views handed out earlier never change and can be read without the
    // lock.
    auto view = std::make_shared<DirectoryView>();
    view->Version = mVersion;
    view->Connected = true;
    for (auto& [a, server] : mServers)
        if (a != address) view->Others.push_back(server);
    return view;
}

}  // namespace kravo
