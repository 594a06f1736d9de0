/*
 * Carries a lord's remote calls between the army code and the room service. Outgoing helpers send
 * through his NetView once it is bound; most orders and batches are otherwise applied to the lord
 * directly, so he also works without a room. Bind registers one handler per call name, which
 * forwards to a Player method after checking the sender or hands the sender's id on to it. Call
 * names, argument order and argument types must agree between a helper and its handler. The room
 * queries give fixed fallbacks when there is no client.
 */
#include "army/army_net.h"

#include "army/player.h"
#include "match/game.h"
#include "platform/log.h"
#include "platform/net/room_client.h"

namespace kravo::army_net {

namespace {
using S = std::int16_t;
using I = std::int32_t;
using B = std::uint8_t;
using SA = std::vector<std::int16_t>;
using IA = std::vector<std::int32_t>;

// Null covers both a lord without a view and a view that is not bound yet, so the send helpers
// need only one test.
NetView* View(Player& p) {
    return p.MyNetView && p.MyNetView->IsBound() ? p.MyNetView : nullptr;
}

// Calls that only the lord's own client decides (purchases, orders, removals, his attacks).
// The giant's owner is a room object whose decider moves with the master role, so it is not checked.
bool FromOwner(const Player& p, const NetCallInfo& info) {
    // The sender is not compared in offline play, for a lord without a view, or for a room object;
    // in other cases only the owner's id passes.
    if (!IsOnline() || !p.MyNetView || p.MyNetView->IsRoomObject()) return true;
    if (info.Sender == p.MyNetView->OwnerId()) return true;
    log::Warn("lord {}: call from player {} who does not own him, ignored", p.MyNetView->ViewId(), info.Sender);
    return false;
}

// A hit on this lord's soldiers is reported by the attacker's client (the killer), by the victims'
// owner (shots of buildings and neutral units are decided there) or by the master client (the giant).
bool MayReportHit(const Player& p, std::int16_t killer, const NetCallInfo& info) {
    if (!IsOnline() || !p.MyNetView) return true;
    auto* c = Client();
    // One match is enough. A hit naming killer 3 is accepted from player 3, from the controller of
    // the victims' view, or from the master client; the same hit sent by some other player is
    // logged and dropped.
    if (info.Sender == killer || info.Sender == p.MyNetView->ControllerId() ||
        (c && info.Sender == c->MasterClientId()))
        return true;
    log::Warn("lord {}: hit for killer {} sent by player {}, ignored", p.MyNetView->ViewId(), killer, info.Sender);
    return false;
}
}  // namespace

RoomClient* Client() {
    return RoomClient::Get();
}

// Offline mode is not tested here, so the offline room's player id is returned too, unlike the
// stricter test in IsOnline.
int LocalPlayerId() {
    auto* c = Client();
    return c && c->InRoom() ? c->LocalPlayerId() : 0;
}

bool IsMasterClient() {
    auto* c = Client();
    return c && c->IsMasterClient();
}

// The sender checks above are skipped while this is false, and army digests are sent only while it
// is true.
bool IsOnline() {
    auto* c = Client();
    return c && c->InRoom() && !c->OfflineMode();
}

// Callers divide by this rate to get a sending interval, so a missing client or a rate of 0 or
// less yields 10 instead of a division by zero.
float SerializationRate() {
    auto* c = Client();
    return c && c->SerializationRate > 0 ? static_cast<float>(c->SerializationRate) : 10.0f;
}

// Without a client the game's local clock stands in. The two clocks need not agree, so compare
// only times taken from the same source.
double NetworkTime() {
    auto* c = Client();
    return c ? c->ServerTime() : Game::RealTime();
}

// The client reports milliseconds: 80 becomes 0.08 seconds.
double RoundTripSeconds() {
    auto* c = Client();
    return c ? c->RoundTripTime() / 1000.0 : 0.0;
}

std::vector<int> OtherRoomPlayers() {
    std::vector<int> out;
    auto* c = Client();
    if (!c || !c->InRoom()) return out;
    for (const auto& pl : c->Players())
        if (pl.Id != c->LocalPlayerId()) out.push_back(pl.Id);
    return out;
}

int OwnerPlayerId(const Player& p) {
    return p.MyNetView ? p.MyNetView->OwnerId() : 0;
}

// The 0 for a missing view makes Player::NetworkId fall back to the id given at creation.
int NetworkId(const Player& p) {
    return p.MyNetView ? p.MyNetView->ViewId() : 0;
}

// The handlers capture a raw pointer to the lord, so Unbind has to run before he goes away;
// Player::OnDestroy does that. The types in each On<...> must match the arguments of the sending
// helper in order and width, and each name added here also belongs in Unbind's list.
void Bind(Player& p) {
    NetView* v = p.MyNetView;
    if (!v) return;
    Player* self = &p;
    using Info = const NetCallInfo&;
    v->On<S, S, SA, S>("AddSoldiers", [self](S type, S count, const SA& ids, S skin, Info info) {
        if (FromOwner(*self, info)) self->AddSoldiersRPC(type, count, ids, skin);
    });
    v->On<I, I>("AddSplitPosition", [self](I dir, I pos, Info info) {
        if (FromOwner(*self, info)) self->AddSplitPosition(dir, pos);
    });
    v->On<I, I>("StartCapture", [self](I id, I pos, Info info) {
        if (FromOwner(*self, info)) self->StartCapture(id, pos);
    });
    v->On<>("StopCapture", [self](Info info) {
        if (FromOwner(*self, info)) self->StopCapture();
    });
    v->On<S, S, I>("StartAttackAllRPC", [self](S view, S target, I pos, Info info) {
        if (FromOwner(*self, info)) self->StartAttackAllRPC(view, target, pos);
    });
    v->On<S, SA, SA>("GroupStartAttackRPC", [self](S target, const SA& a, const SA& b, Info info) {
        if (FromOwner(*self, info)) self->GroupStartAttackRPC(target, a, b);
    });
    v->On<IA, IA, SA>("GroupCaptureSoldierRPC", [self](const IA& ids, const IA& pos, const SA& newIds, Info info) {
        if (FromOwner(*self, info)) self->GroupCaptureSoldierRPC(ids, pos, newIds);
    });
    // The owner check is left to ArmyDigestRPC, which ignores digests from anyone but the owner
    // and those that reach the owning client.
    v->On<I, S, S, S>("ArmyDigest", [self](I hash, S soldiers, S created, S food, Info info) {
        self->ArmyDigestRPC({hash, soldiers, created, food}, info.Sender);
    });
    // The call arrives on the victims' lord but is usually sent by the attacker, so the owner
    // check used for orders would refuse it.
    v->On<S, SA, S>("GroupHitSoldiersRPC", [self](S dmg, const SA& ids, S killer, Info info) {
        if (MayReportHit(*self, killer, info)) self->GroupHitSoldiersRPC(dmg, ids, killer);
    });
    v->On<IA, SA>("GroupHitBuildingsRPC", [self](const IA& ids, const SA& dmg, Info info) {
        if (FromOwner(*self, info)) self->GroupHitBuildingsRPC(ids, dmg);
    });
    v->On<SA, SA>("GroupRemoveSoldiersRPC", [self](const SA& ids, const SA& killers, Info info) {
        if (FromOwner(*self, info)) self->GroupRemoveSoldiersRPC(ids, killers);
    });
    v->On<I, B>("ReceivePosition", [self](I pos, B heading, Info info) {
        if (FromOwner(*self, info)) self->ReceivePosition(pos, heading);
    });
    v->On<S, I, S, I>("BuildByMasterClient",
                      [self](S type, I pos, S player, I view, const NetCallInfo& info) {
                          self->BuildByMasterClient(type, pos, player, view, info.Sender);
                      });
    v->On<S>("AskForSync",
             [self](S asking, const NetCallInfo& info) { self->AskForSyncRPC(asking, info.Sender); });
    using FA = std::vector<float>;
    v->On<SA, SA, SA, S, SA, IA, float, float, std::string, bool, FA, S, S, FA>(
        "Sync", [self](const SA& types, const SA& ids, const SA& groups, S groupCount, const SA& skins,
                       const IA& splits, float splitDuration, float timeAlive, const std::string& team,
                       bool isLeader, const FA& hp, S created, S foodFreeUpTo, const FA& hpBoost,
                       const NetCallInfo& info) {
            // Filled by position: the handler's parameters, these values, the fields of SyncState
            // and the arguments in SendSync all share one order. A new field has to be added in
            // the same place in each of them.
            Player::SyncState st{types,         ids,       groups, groupCount, skins,   splits,
                                 splitDuration, timeAlive, team,   isLeader,   hp,      created,
                                 foodFreeUpTo,  hpBoost};
            self->SyncRPC(st, info.Sender);
        });
    v->On<S, S, I>("RefundBuilding", [self](S price, S player, I view, const NetCallInfo& info) {
        self->RefundBuilding(price, player, view, info.Sender);
    });
}

// Works on the view itself, bound or not. A name missing from this list would leave a handler
// holding a pointer to a destroyed lord.
void Unbind(Player& p) {
    NetView* v = p.MyNetView;
    if (!v) return;
    for (const char* n :
         {"AddSoldiers", "AddSplitPosition", "StartCapture", "StopCapture", "StartAttackAllRPC",
          "GroupStartAttackRPC", "GroupCaptureSoldierRPC", "GroupHitSoldiersRPC", "GroupHitBuildingsRPC",
          "GroupRemoveSoldiersRPC", "ReceivePosition", "BuildByMasterClient", "RefundBuilding", "AskForSync",
          "Sync", "ArmyDigest"})
        v->Off(n);
}

void DestroyPlayer(Player& p) {
    if (NetView* v = View(p)) {
        v->NetworkDestroy();
        return;
    }
    // Not networked (tests without a room): destroy here.
    if (auto* scene = p.GetScene()) scene->Destroy(&p);
}

// Goes to the others only, because the caller has already added the soldiers and got their ids
// that way; hence there is no local fallback. The count sent is the length of ids, including zeros
// for soldiers the cap kept out.
void SendAddSoldiers(Player& p, S type, const SA& ids, S skin) {
    if (NetView* v = View(p))
        v->Rpc("AddSoldiers", RpcTarget::Others, type, static_cast<S>(ids.size()), ids, skin);
}

// Sent to all, this client included, so the split is carried out by the same handler with the same
// rounded values everywhere.
void SendAddSplitPosition(Player& p, I shortDir, I shortPos) {
    if (NetView* v = View(p))
        v->Rpc("AddSplitPosition", RpcTarget::All, shortDir, shortPos);
    else
        p.AddSplitPosition(shortDir, shortPos);
}

void SendPosition(Player& p, const std::vector<int>& receivers, I shortPos, B heading) {
    if (NetView* v = View(p)) v->Rpc("ReceivePosition", RpcTarget::PlayerList(receivers), shortPos, heading);
}

// Without a room (unit tests of one lord) the batches are applied here, as the offline room
// would apply them next frame.
void SendGroupHitSoldiers(Player& p, S damage, const SA& ids, S killer) {
    if (NetView* v = View(p))
        v->Rpc("GroupHitSoldiersRPC", RpcTarget::All, damage, ids, killer);
    else
        p.GroupHitSoldiersRPC(damage, ids, killer);
}

void SendGroupCaptureSoldier(Player& p, const IA& ids, const IA& pos, const SA& newIds) {
    if (NetView* v = View(p))
        v->Rpc("GroupCaptureSoldierRPC", RpcTarget::All, ids, pos, newIds);
    else
        p.GroupCaptureSoldierRPC(ids, pos, newIds);
}

// A bound view is not enough here: the offline room has no other client's copy to compare with.
void SendArmyDigest(Player& p, const Player::Digest& d) {
    if (NetView* v = View(p); v && IsOnline())
        v->Rpc("ArmyDigest", RpcTarget::Others, d.Hash, d.Soldiers, d.Created, d.FoodValue);
}

void SendGroupStartAttack(Player& p, S target, const SA& soldiers, const SA& targets) {
    if (NetView* v = View(p))
        v->Rpc("GroupStartAttackRPC", RpcTarget::All, target, soldiers, targets);
    else
        p.GroupStartAttackRPC(target, soldiers, targets);
}

void SendGroupHitBuildings(Player& p, const IA& ids, const SA& sums) {
    if (NetView* v = View(p))
        v->Rpc("GroupHitBuildingsRPC", RpcTarget::All, ids, sums);
    else
        p.GroupHitBuildingsRPC(ids, sums);
}

void SendGroupRemoveSoldiers(Player& p, const SA& ids, const SA& killers) {
    if (NetView* v = View(p))
        v->Rpc("GroupRemoveSoldiersRPC", RpcTarget::All, ids, killers);
    else
        p.GroupRemoveSoldiersRPC(ids, killers);
}

void SendStartCapture(Player& p, I buildingViewId, I shortPos) {
    if (NetView* v = View(p))
        v->Rpc("StartCapture", RpcTarget::All, buildingViewId, shortPos);
    else
        p.StartCapture(buildingViewId, shortPos);
}

void SendStopCapture(Player& p) {
    if (NetView* v = View(p))
        v->Rpc("StopCapture", RpcTarget::All);
    else
        p.StopCapture();
}

// Only the master client gets the request. Without a bound view nothing is sent and nothing is
// built locally.
void SendBuildByMasterClient(Player& p, S type, I shortPos, S playerId, I viewId) {
    if (NetView* v = View(p))
        v->Rpc("BuildByMasterClient", RpcTarget::MasterClient, type, shortPos, playerId, viewId);
}

void SendRefundBuilding(Player& p, int toPlayer, S price, S playerId, I viewId) {
    if (NetView* v = View(p)) v->Rpc("RefundBuilding", RpcTarget::Player(toPlayer), price, playerId, viewId);
}

// An owner id of 0 names nobody, so the question is dropped. The asking client's own id travels
// along as the address for the answer.
void AskForSync(Player& p) {
    if (NetView* v = View(p))
        if (v->OwnerId() != 0)
            v->Rpc("AskForSync", RpcTarget::Player(v->OwnerId()), static_cast<S>(LocalPlayerId()));
}

void SendSync(Player& p, int toPlayer, const Player::SyncState& st) {
    if (NetView* v = View(p))
        v->Rpc("Sync", RpcTarget::Player(toPlayer), st.Types, st.Ids, st.Groups, st.GroupCount,
               st.SkinIndices, st.ShortSplitPositions, st.SplitDuration, st.TimeAlive, st.Team, st.IsLeader,
               st.Hp, st.CreatedSoldiersCount, st.FoodFreeUpToId, st.HpBoost);
}

// UpdateConvergence asks this before it answers, so a player who left while waiting gets no
// "Sync".
bool IsRoomPlayer(int id) {
    auto* c = Client();
    return c && c->InRoom() && c->IsInRoom(id);
}

void NotifyBuildingAttacked(Building& b, Player& attacker) {
    if (auto* g = Game::Get()) g->BuildingAttacked.Raise(&b, &attacker);
}

}  // namespace kravo::army_net
