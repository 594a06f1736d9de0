// Convergence of a lord's copies: the owner publishes a digest of what the copies must match; a
// copy that differs asks for a "Sync" and repairs itself from it (player_sync.cpp).
#include <algorithm>

#include "army/army_net.h"
#include "army/player.h"
#include "match/game.h"
#include "platform/log.h"
#include "units/soldier.h"

namespace kravo {

namespace {
// FNV-1a, 32 bits: the same on every client, cheap for a few hundred soldiers.
struct Fnv {
    std::uint32_t h = 2166136261u;
    void Byte(std::uint8_t b) {
        h ^= b;
        h *= 16777619u;
    }
    void Short(std::int16_t v) {
        Byte(static_cast<std::uint8_t>(v & 0xFF));
        Byte(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
};
}  // namespace

Player::Digest Player::MakeDigest(const std::vector<std::pair<std::int16_t, std::int16_t>>& idsAndTypes,
                                  std::int16_t created, int food, const std::string& team) {
    Fnv f;
    for (auto [id, type] : idsAndTypes) {  // by increasing id (the registry's order)
        f.Short(id);
        f.Short(type);
    }
    f.Short(created);
    f.Short(static_cast<std::int16_t>(food));
    for (char c : team) f.Byte(static_cast<std::uint8_t>(c));
    Digest d;
    d.Hash = static_cast<std::int32_t>(f.h);
    d.Soldiers = static_cast<std::int16_t>(idsAndTypes.size());
    d.Created = created;
    d.FoodValue = static_cast<std::int16_t>(food);
    return d;
}

Player::Digest Player::OwnerDigest() const {
    std::vector<std::pair<std::int16_t, std::int16_t>> soldiers;
    int food = 0;
    for (const auto& [id, ref] : mSoldiers) {
        const Soldier* s = ref.Get();
        if (!s || s->IsDestroying() || mRemovalsInFlight.count(id)) continue;
        soldiers.emplace_back(id, static_cast<std::int16_t>(s->TypeInt));
        food += FoodOf(*s);
    }
    return MakeDigest(soldiers, mCreatedSoldiersCount, food, Team);
}

Player::Digest Player::CopyDigest() const {
    std::vector<std::pair<std::int16_t, std::int16_t>> soldiers;
    for (const auto& [id, ref] : mSoldiers)
        if (const Soldier* s = ref.Get(); s && !s->IsDestroying())
            soldiers.emplace_back(id, static_cast<std::int16_t>(s->TypeInt));
    return MakeDigest(soldiers, mCreatedSoldiersCount, Food, Team);
}

void Player::UpdateConvergence() {
    if (!IsMine || !mCreated || !army_net::IsOnline()) return;
    // While a capture is on its way the copies that already have it would read a false difference.
    if (CapturesUnsettled()) return;
    for (int asker : mSyncAnswersDue)
        if (army_net::IsRoomPlayer(asker)) army_net::SendSync(*this, asker, MakeSyncState());
    mSyncAnswersDue.clear();
    const double now = Game::RealTime();
    if (now - mLastDigestSent < DIGEST_PERIOD || !mLord) return;
    mLastDigestSent = now;
    army_net::SendArmyDigest(*this, OwnerDigest());
}

void Player::ArmyDigestRPC(const Digest& d, int senderId) {
    if (IsMine || senderId != army_net::OwnerPlayerId(*this)) return;
    const double now = Game::RealTime();
    // Before the first answer the copy is still being built; a lost question is asked again.
    const bool differs = !mSynced || !(CopyDigest() == d);
    if (!differs) {
        mDigestMismatches = 0;
        return;
    }
    // Once is a call crossing the digest on the way; twice running is a view gone wrong.
    if (++mDigestMismatches < 2 || now - mLastRepairAsk < REPAIR_ASK_PERIOD) return;
    const Digest mine = CopyDigest();
    log::Info("lord {}: view differs from the owner's ({} soldiers, created {}, food {} here; {}, {}, {} there): "
              "asking for a repair",
              NetworkId(), mine.Soldiers, mine.Created, mine.FoodValue, d.Soldiers, d.Created, d.FoodValue);
    mLastRepairAsk = now;
    mDigestMismatches = 0;
    ++mRepairsAsked;
    army_net::AskForSync(*this);
}

}  // namespace kravo
