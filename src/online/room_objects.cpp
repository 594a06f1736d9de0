/*
 * Keeps the free soldiers and building levels of an online room alike on every client, with the
 * master client's view as the reference. The master regularly sends a hash of its state; a client
 * whose own hash differs on two digests running asks for a repair, and the master answers that
 * client alone with full lists. Keys that appeared or vanished recently are remembered and left
 * out of repairs, since a message may still be under way for them. Update drives all this and must
 * run first: it binds the network view and sets the time that the message handlers use.
 */
#include "online/room_objects.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "army/player.h"
#include "match/game.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/net/net_view.h"
#include "platform/net/room_client.h"
#include "units/building.h"
#include "units/soldier.h"

namespace kravo {

namespace {
// Seconds between two looks at the set of free soldiers, so that the key lists aren't rebuilt each
// frame.
constexpr double TRACK_PERIOD = 0.25;

// An entry can outlast its soldier, so both a null reference and one already being destroyed count
// as gone.
bool Live(const Ref<Soldier>& r) {
    return r.Get() && !r.Get()->IsDestroying();
}

// The live networked buildings by increasing network id, with their levels.
std::vector<std::pair<std::int32_t, std::int16_t>> BuildingLevels(const Game& game) {
    std::vector<std::pair<std::int32_t, std::int16_t>> out;
    for (const Building* b : game.Buildings)
        if (b && !b->IsDestroying() && b->ViewId() != 0) out.emplace_back(b->ViewId(), static_cast<std::int16_t>(b->GetLevel()));
    // The order of game.Buildings may differ between clients; sorting by id makes the hash
    // independent of it.
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

RoomObjects::RoomObjects() : mView(std::make_unique<NetView>()) {}
RoomObjects::~RoomObjects() = default;

// FNV-1a over keys, types and building levels. Positions and hit points are left out, so a
// difference in those alone never leads to a repair. Without a game the result is 0; a game with
// nothing to hash gives the starting value instead.
std::int32_t RoomObjects::Hash() {
    std::uint32_t h = 2166136261u;
    auto byte = [&h](std::uint32_t b) {
        h ^= b & 0xFF;
        h *= 16777619u;
    };
    Game* game = Game::Get();
    if (!game) return 0;
    for (const auto& [key, ref] : game->NeutralSoldiers) {  // by increasing key
        if (!Live(ref)) continue;
        const auto k = static_cast<std::uint32_t>(key);
        // Fed byte by byte, lowest first, so the result doesn't depend on the machine's byte
        // order: key 258 gives 2, 1, 0, 0.
        for (int s = 0; s < 32; s += 8) byte(k >> s);
        const auto t = static_cast<std::uint32_t>(ref->TypeInt);
        // Two bytes are enough, as the repair message carries the type as 16 bits too.
        byte(t);
        byte(t >> 8);
    }
    for (auto [view, level] : BuildingLevels(*game)) {
        for (int s = 0; s < 32; s += 8) byte(static_cast<std::uint32_t>(view) >> s);
        byte(static_cast<std::uint32_t>(level));
        byte(static_cast<std::uint32_t>(level) >> 8);
    }
    return static_cast<std::int32_t>(h);
}

void RoomObjects::Bind(RoomClient& client) {
    // mBound is set only once the registration succeeds, so after a failure a later Update tries
    // again.
    if (!client.RegisterSceneView(*mView, VIEW_ID)) return;
    mBound = &client;
    using S = std::int16_t;
    using I = std::int32_t;
    using Info = const NetCallInfo&;
    mView->On<I, S>("RoomObjectsDigest", [this](I hash, S count, Info i) { OnDigest(hash, count, i.Sender); });
    mView->On<S>("AskRoomObjects", [this](S player, Info i) { OnAsk(player, i.Sender); });
    mView->On<std::vector<I>, std::vector<S>, std::vector<I>, std::vector<float>, std::vector<I>, std::vector<S>>(
        "RoomObjects", [this](const std::vector<I>& k, const std::vector<S>& t, const std::vector<I>& p,
                              const std::vector<float>& hp, const std::vector<I>& views, const std::vector<S>& levels,
                              Info i) {
            OnState(k, t, p, hp, i.Sender);
            OnLevels(views, levels, i.Sender);
        });
}

void RoomObjects::Update(double now) {
    mNow = now;
    RoomClient* client = RoomClient::Get();
    if (!client || client->OfflineMode()) return;
    // A new room client, or a view that lost its binding, needs registering again, which waits
    // until the client is in a room.
    if (client != mBound || !mView->IsBound()) {
        if (!client->InRoom()) return;
        Bind(*client);
    }
    Game* game = Game::Get();
    if (!client->InRoom() || !game || !game->Synced()) {
        // Keys remembered from one match mean nothing in the next, and a mismatch counted there
        // must not add to one here.
        mKnown.clear();
        mChanged.clear();
        mMismatches = 0;
        return;
    }
    Track(now);
    if (client->IsMasterClient() && now - mLastDigest >= DIGEST_PERIOD) {
        mLastDigest = now;
        std::int16_t count = 0;
        // The count only feeds the receiver's log line; the comparison rests on the hash.
        for (const auto& [key, ref] : game->NeutralSoldiers) count += Live(ref) ? 1 : 0;
        mView->Rpc("RoomObjectsDigest", RpcTarget::Others, Hash(), count);
    }
}

void RoomObjects::Track(double now) {
    if (now - mLastTrack < TRACK_PERIOD) return;
    mLastTrack = now;
    std::vector<std::int32_t> keys;
    for (const auto& [key, ref] : Game::Get()->NeutralSoldiers)
        if (Live(ref)) keys.push_back(key);
    std::vector<std::int32_t> changed;
    // Both lists are sorted, the keys by the map's order, as this algorithm requires. Known 1, 2,
    // 3 against live 2, 3, 4 gives 1 and 4: one gone, one new. After a reset the known list is
    // empty, so every live key counts as changed.
    std::set_symmetric_difference(keys.begin(), keys.end(), mKnown.begin(), mKnown.end(), std::back_inserter(changed));
    for (std::int32_t k : changed) mChanged[k] = now;
    mKnown = std::move(keys);
    std::erase_if(mChanged, [now](const auto& e) { return now - e.second > CHANGE_MEMORY; });
}

bool RoomObjects::RecentlyChanged(std::int32_t key, double now) const {
    auto it = mChanged.find(key);
    return it != mChanged.end() && now - it->second <= CHANGE_MEMORY;
}

void RoomObjects::OnDigest(std::int32_t hash, std::int16_t count, int sender) {
    RoomClient* client = RoomClient::Get();
    Game* game = Game::Get();
    // Only the current master's digest counts, and the master never compares against itself.
    if (!client || sender != client->MasterClientId() || client->IsMasterClient() || !game || !game->Synced()) return;
    if (hash == Hash()) {
        mMismatches = 0;
        return;
    }
    // Once is a capture or a death crossing the digest; twice running is a view gone wrong.
    if (++mMismatches < 2 || mNow - mLastAsk < REPAIR_ASK_PERIOD) return;
    log::Info("free soldiers differ from the master's ({} there): asking for a repair", count);
    // Starting over means the next request needs two fresh mismatches as well as the ask period.
    mMismatches = 0;
    mLastAsk = mNow;
    ++mRepairsAsked;
    mView->Rpc("AskRoomObjects", RpcTarget::MasterClient, static_cast<std::int16_t>(client->LocalPlayerId()));
}

void RoomObjects::OnAsk(std::int16_t player, int sender) {
    RoomClient* client = RoomClient::Get();
    Game* game = Game::Get();
    if (!client || !client->IsMasterClient() || !game || !game->Synced()) return;
    // The number in the message must be the real sender's, so nobody can have the lists sent to
    // another player.
    if (player != sender || !client->IsInRoom(player)) return;
    // One answer per player and ask period: an asker that floods gets no more than an honest one.
    auto [it, fresh] = mAnswered.try_emplace(player, mNow);
    if (!fresh) {
        // Half the period leaves room for honest requests that arrive closer together than they
        // were sent. A refused request doesn't move the stored time, so it can't postpone the next
        // answer.
        if (mNow - it->second < REPAIR_ASK_PERIOD / 2) return;
        it->second = mNow;
    }
    // Drops players who have left, which keeps the map no larger than the room. The asker was
    // found in the room above, so its entry stays.
    std::erase_if(mAnswered, [client](const auto& e) { return !client->IsInRoom(e.first); });
    std::vector<std::int32_t> keys, positions;
    std::vector<std::int16_t> types;
    std::vector<float> hp;
    for (const auto& [key, ref] : game->NeutralSoldiers) {
        if (!Live(ref)) continue;
        keys.push_back(key);
        types.push_back(static_cast<std::int16_t>(ref->TypeInt));
        positions.push_back(Player::GetShortPosition(ref->Position));
        hp.push_back(ref->CurrentHP);
    }
    std::vector<std::int32_t> views;
    std::vector<std::int16_t> levels;
    for (auto [view, level] : BuildingLevels(*game)) {
        views.push_back(view);
        levels.push_back(level);
    }
    mView->Rpc("RoomObjects", RpcTarget::Player(player), keys, types, positions, hp, views, levels);
}

// Levels are only ever raised: a building higher here than at the master stays as it is, and an id
// with no building here is skipped.
void RoomObjects::OnLevels(const std::vector<std::int32_t>& views, const std::vector<std::int16_t>& levels, int sender) {
    RoomClient* client = RoomClient::Get();
    Game* game = Game::Get();
    if (!client || sender != client->MasterClientId() || client->IsMasterClient() || !game || !game->Synced()) return;
    const std::size_t n = std::min(views.size(), levels.size());
    for (std::size_t i = 0; i < n; ++i)
        for (Building* b : game->Buildings) {
            if (!b || b->IsDestroying() || b->ViewId() != views[i]) continue;
            // An upgrade this client missed: raised to the master's level (the price was paid
            // on the owner's client).
            for (int guard = 0; b->GetLevel() < levels[i] && b->CanUpgrade() && guard < 16; ++guard)
                b->UpgradeBuilding(static_cast<std::int16_t>(b->OwnerId));
            break;
        }
}

// Works in two passes: first removes soldiers the master doesn't have, then makes those missing
// here. A soldier live on both sides is left untouched, even if its position or hit points differ.
void RoomObjects::OnState(const std::vector<std::int32_t>& keys, const std::vector<std::int16_t>& types,
                          const std::vector<std::int32_t>& positions, const std::vector<float>& hp, int sender) {
    RoomClient* client = RoomClient::Get();
    Game* game = Game::Get();
    if (!client || sender != client->MasterClientId() || client->IsMasterClient() || !game || !game->Synced()) return;
    // The lists run in parallel; cutting to the shortest keeps every index valid if their lengths
    // differ.
    const std::size_t n = std::min({keys.size(), types.size(), positions.size(), hp.size()});
    std::map<std::int32_t, std::size_t> theirs;
    // A key listed twice keeps its last entry.
    for (std::size_t i = 0; i < n; ++i) theirs[keys[i]] = i;
    int added = 0, removed = 0;
    for (auto it = game->NeutralSoldiers.begin(); it != game->NeutralSoldiers.end();) {
        const std::int32_t key = it->first;
        if (Live(it->second) && !theirs.count(key) && !RecentlyChanged(key, mNow)) {
            CurrentScene().Destroy(it->second.Get());
            it = game->NeutralSoldiers.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    for (const auto& [key, i] : theirs) {
        const int type = types[i];
        // The type is used as an index into the templates below, so it is checked first; an entry
        // with a NaN, infinite, zero or negative hit point value is skipped too.
        if (type < 0 || type >= static_cast<int>(game->SoldierTemplates.size()) || !std::isfinite(hp[i]) || hp[i] <= 0)
            continue;
        if (auto it = game->NeutralSoldiers.find(key); it != game->NeutralSoldiers.end() && Live(it->second)) continue;
        // A soldier captured here a moment ago may still be in the master's list; making it again
        // would bring it back.
        if (RecentlyChanged(key, mNow)) continue;
        Soldier* s = Soldier::Create(game->SoldierTemplates[type], game->NeutralSoldiersTransform,
                                     Player::ReadShortPosition(positions[i]));
        s->Id = key;
        s->CurrentHP = hp[i];
        s->Name = std::string(SoldierTypeName(s->Type)) + std::to_string(s->Id);
        // Assigning by key also replaces a leftover entry whose soldier is no longer live.
        game->NeutralSoldiers[key] = Ref<Soldier>(s);
        ++added;
    }
    if (added || removed) log::Info("free soldiers repaired from the master's: {} made, {} removed", added, removed);
    // The repair is not a change of this client's own: the next look starts from here.
    mKnown.clear();
    for (const auto& [key, ref] : game->NeutralSoldiers)
        if (Live(ref)) mKnown.push_back(key);
}

}  // namespace kravo
