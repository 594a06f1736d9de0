// Late join of a lord: a client that creates a copy asks the owner for the army.
#include <algorithm>
#include <cmath>

#include "army/army_net.h"
#include "army/player.h"
#include "army/profile_link.h"
#include "match/game.h"
#include "online/teams.h"
#include "platform/context.h"
#include "platform/log.h"
#include "units/soldier.h"

namespace kravo {

namespace {
// Groups a "Sync" may name; more than the split limit allows is bad input.
constexpr int MAX_SYNC_GROUPS = 64;
}  // namespace

Player::SyncState Player::MakeSyncState() const {
    SyncState st;
    const double now = Game::RealTime();
    for (const auto& [id, ref] : mSoldiers) {
        const Soldier* s = ref.Get();
        // A removal on its way reaches the asker before this answer: he must not get the soldier back.
        const bool alive = s && !s->IsDestroying() && !mRemovalsInFlight.count(id);
        std::int16_t group = 0;
        if (alive) {
            for (std::size_t g = 0; g < SoldierGroups.size(); ++g)
                for (const auto& list : SoldierGroups[g])
                    for (const auto& r : list)
                        if (r.Get() == s) group = static_cast<std::int16_t>(g);
        }
        st.Ids.push_back(id);
        st.Types.push_back(alive ? static_cast<std::int16_t>(s->TypeInt) : std::int16_t(-1));
        st.Groups.push_back(group);
        st.Hp.push_back(alive ? s->CurrentHP : 0.0f);
    }
    st.GroupCount = static_cast<std::int16_t>(SoldierGroups.size());
    for (int t = 0; t < SOLDIER_TYPE_COUNT; ++t) st.SkinIndices.push_back(profile_link::EquippedSkinIndex(t));
    for (Vec2 p : SplitPositions) st.ShortSplitPositions.push_back(GetShortPosition(p));
    st.SplitDuration = static_cast<float>(now - mLastSplit);
    st.TimeAlive = static_cast<float>(now - mStartTime);
    if (auto* teams = Teams::Get()) {
        st.Team = teams->MyTeam;
        st.IsLeader = teams->IsLeader;
    }
    st.CreatedSoldiersCount = mCreatedSoldiersCount;
    st.FoodFreeUpToId = mFoodFreeUpToId;
    st.HpBoost.assign(mHPBoost.begin(), mHPBoost.end());
    return st;
}

void Player::AskForSyncRPC(std::int16_t playerId, int senderId) {
    if (!IsMine) return;
    if (playerId != senderId || !army_net::IsRoomPlayer(playerId)) return;
    // A capture on its way is applied here only when it comes back, yet reaches the asker before
    // the answer: the answer waits until the captures have settled (UpdateConvergence).
    if (CapturesUnsettled()) {
        if (std::find(mSyncAnswersDue.begin(), mSyncAnswersDue.end(), playerId) == mSyncAnswersDue.end())
            mSyncAnswersDue.push_back(playerId);
        return;
    }
    army_net::SendSync(*this, playerId, MakeSyncState());
}

void Player::SyncRPC(const SyncState& st, int senderId) {
    if (IsMine) return;
    if (senderId != army_net::OwnerPlayerId(*this)) {
        log::Warn("lord {}: Sync from player {} who does not own him, ignored", NetworkId(), senderId);
        return;
    }
    if (!st.Team.empty()) {
        if (auto* teams = Teams::Get()) teams->AddPlayerToTeam(st.Team, this, st.IsLeader);
        Team = st.Team;
    } else if (Team != Teams::DefaultTeamText(OwnerId)) {
        // The owner is in no team: a departure this client missed.
        if (auto* teams = Teams::Get()) teams->LeaveTeam(OwnerId);
        Team = Teams::DefaultTeamText(OwnerId);
    }
    const double now = Game::RealTime();
    // Boosts first: soldiers that "AddSoldiers" brings later get the owner's hit points.
    for (std::size_t t = 0; t < st.HpBoost.size() && t < mHPBoost.size(); ++t)
        if (std::isfinite(st.HpBoost[t]) && st.HpBoost[t] > 0) mHPBoost[t] = st.HpBoost[t];
    mFoodFreeUpToId = std::max<std::int16_t>(0, st.FoodFreeUpToId);
    mLastSplit = now - st.SplitDuration;
    mStartTime = now - st.TimeAlive;
    const int groups = std::clamp<int>(st.GroupCount, 1, MAX_SYNC_GROUPS);
    SplitPositions.assign(groups, Vec2{});
    for (int g = 0; g < groups && g < static_cast<int>(st.ShortSplitPositions.size()); ++g)
        SplitPositions[g] = ReadShortPosition(st.ShortSplitPositions[g]);
    const std::size_t n = std::min({st.Types.size(), st.Ids.size(), st.Groups.size(), st.Hp.size()});
    // Soldiers the owner does not have (a removal or a capture this client got wrong) go, except
    // the lord himself, whose death comes as a removal.
    std::vector<std::int16_t> extra;
    for (const auto& [id, ref] : mSoldiers) {
        if (ref.Get() == mLord.Get()) continue;
        bool owned = false;
        for (std::size_t j = 0; j < n && !owned; ++j) owned = st.Ids[j] == id && IsValidSoldierType(st.Types[j]);
        if (!owned) extra.push_back(id);
    }
    for (std::int16_t id : extra) DropSoldierSilently(id);
    SoldierGroups.assign(groups, SoldierGroup{});
    for (std::size_t j = 0; j < n; ++j) {
        const int type = st.Types[j];
        if (!IsValidSoldierType(type) || st.Ids[j] <= 0) continue;
        const int group = std::clamp<int>(st.Groups[j], 0, groups - 1);
        const std::int16_t skin = type < static_cast<int>(st.SkinIndices.size()) ? st.SkinIndices[type] : 0;
        if (Soldier* existing = FindSoldier(st.Ids[j])) {
            // Already here (a repeated answer, or an "AddSoldiers" that overtook the answer): the
            // soldier stays, in the group the owner names, with the owner's hit points.
            SoldierGroups[group][existing->TypeInt].push_back(existing);
            if (st.Hp[j] > 0) existing->CurrentHP = st.Hp[j];
            continue;
        }
        AddSoldier(type, st.Ids[j], group, skin, st.Hp[j]);
    }
    // Food as the owner counts it: the lord and the card soldiers use none.
    Food = 0;
    for (const auto& [id, ref] : mSoldiers)
        if (const Soldier* s = ref.Get(); s && !s->IsDestroying()) Food += FoodOf(*s);
    mCreatedSoldiersCount = st.CreatedSoldiersCount;
    mNeedToReposition = true;
    mSynced = true;
    mDigestMismatches = 0;
}

void Player::DropSoldierSilently(std::int16_t id) {
    auto it = mSoldiers.find(id);
    if (it == mSoldiers.end()) return;
    Soldier* s = it->second.Get();
    mSoldiers.erase(it);
    if (!s) return;
    Weight -= s->Weight;
    Food -= FoodOf(*s);
    for (auto& group : SoldierGroups)
        for (auto& list : group) std::erase_if(list, [s](const Ref<Soldier>& r) { return r.Get() == s; });
    if (!s->IsDestroying()) CurrentScene().Destroy(s);
}

}  // namespace kravo
