// The match level of late joining (seed, focus table, giant, free soldiers) and the master-client
// heartbeat. The room's first client builds the map from a clock seed; a joiner asks the master
// client until the answer arrives, moving the master role on when it stays silent.
#include <chrono>
#include <random>

#include "army/player.h"
#include "match/game.h"
#include "online/chat.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/net/net_view.h"
#include "platform/net/room_client.h"
#include "units/soldier.h"

namespace kravo {

namespace {
constexpr double SYNC_RETRY_PERIOD = 0.5;
// Init's own request is not counted, so the role is first moved on the third timeout, three
// periods after Init.
constexpr int SYNC_TRIES_BEFORE_MASTER_MOVE = 3;

// Runs for as long as the routine lives and leaves it to Heartbeat to skip frames without a room
// or a synced map, so it can be started before either exists.
Routine HeartbeatLoop(Game* game) {
    for (;;) {
        game->Heartbeat();
        co_await NextFrame();
    }
}

// Local draws (successor choice): not the shared map generator, whose sequence must stay the same
// on every client.
std::mt19937& LocalRandom() {
    static thread_local std::mt19937 rng{std::random_device{}()};
    return rng;
}
}  // namespace

void Game::AttachSyncHandlers() {
    // Init comes through here on each call. The flag keeps a second call from registering the
    // handlers again and from starting a second heartbeat loop beside the first.
    if (mSyncHandlersAttached) return;
    mSyncHandlersAttached = true;
    MyNetView->On<std::int16_t>(
        "AskForSync", [this](std::int16_t id, const NetCallInfo& info) { AskForSync(id, info.Sender); });
    MyNetView->On<std::int16_t, std::vector<std::int16_t>, std::vector<bool>, bool, float,
                  std::vector<std::int32_t>, std::vector<std::int16_t>, std::vector<std::int32_t>,
                  std::vector<float>>(
        "Sync",
        [this](std::int16_t seed, const std::vector<std::int16_t>& keys, const std::vector<bool>& values,
               bool hasGiant, float timeDead, const std::vector<std::int32_t>& ids,
               const std::vector<std::int16_t>& types, const std::vector<std::int32_t>& pos,
               const std::vector<float>& hp, const NetCallInfo& info) {
            // The sender is compared with the master known at arrival. If the role has moved since
            // the request, a late answer from the former master is dropped, and the retry timer
            // asks the new one.
            RoomClient* client = RoomClient::Get();
            // Only the master client answers; a "Sync" from anybody else would rebuild our map.
            if (client && info.Sender != client->MasterClientId()) {
                log::Warn("Sync from player {} who is not the master client: ignored", info.Sender);
                return;
            }
            Sync(seed, keys, values, hasGiant, timeDead, ids, types, pos, hp);
        });
    MyNetView->On<std::int16_t, bool>("UpdatePlayerFocus",
                                      [this](std::int16_t id, bool focus, const NetCallInfo& info) {
                                          UpdatePlayerFocusRPC(id, focus, info.Sender);
                                      });
    MyNetView->On<std::int16_t>(
        "PingAll", [this](std::int16_t next, const NetCallInfo& info) { PingAll(next, info.Sender); });
    StartRoutine(HeartbeatLoop(this));
}

// ---- chat: the receiving ends hand over to the chat -----------------------------------------

void Game::AttachChatHandlers() {
    MyNetView->On<std::string, std::string, std::string, std::string, bool>(
        "SendChatMessage", [this](const std::string& text, const std::string& nick, const std::string& color,
                                  const std::string& team, bool teamOnly, const NetCallInfo& info) {
            SendChatMessage(text, nick, color, team, teamOnly, info.Sender);
        });
    MyNetView->On<std::int16_t, std::int32_t, std::int32_t>(
        "SendSmiley", [this](std::int16_t index, std::int32_t pos, std::int32_t owner, const NetCallInfo& info) {
            SendSmiley(index, pos, owner, info.Sender);
        });
}

void Game::SendChatMessage(const std::string& text, const std::string& nickName, const std::string& color,
                           const std::string& team, bool teamOnly, int senderId) {
    if (auto* chat = Chat::Get()) chat->ReceiveChatMessage(text, nickName, color, team, teamOnly, senderId);
}

void Game::SendSmiley(std::int16_t index, std::int32_t pos, std::int32_t ownerId, int senderId) {
    if (auto* chat = Chat::Get()) chat->ReceiveSmiley(index, pos, ownerId, senderId);
}

// ---- entering a room ------------------------------------------------------------------------

void Game::Init() {
    // Handlers are attached and the view is bound before any request goes out, so that an answer
    // finds both in place.
    AttachSyncHandlers();
    RoomClient* client = RoomClient::Get();
    if (client && client->InRoom() && !MyNetView->IsBound())
        client->RegisterSceneView(*MyNetView, MATCH_VIEW_ID);
    // A retry timer left from an earlier Init would otherwise run on beside the new one and count
    // extra tries.
    Ctx().GetScheduler().Cancel(mSyncTimeout);
    mSyncTimeout = 0;
    // Without a room (headless tools) or as the room's master client: a fresh map.
    if (!client || !client->InRoom() || client->IsMasterClient()) {
        // Counts the time since the clock's epoch in units of a ten-millionth of a second, that is
        // 100 nanoseconds.
        const auto ticks =
            std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
        mSeed = SeedFromClock(ticks);
        MinePos.clear();
        GenerateMap();
        // Starts the ping clock, so the first heartbeat as master goes out only after a full
        // PingFrequency.
        mLastPing = RealTime();
        return;
    }
    mSynced = false;
    mSyncTries = 0;
    // A spectator asks nothing: the server asks the master for it, and the answer comes.
    if (client->IsSpectator()) return;
    mSyncTimeout = Invoke([this]() { AskForSyncTimeOut(); }, SYNC_RETRY_PERIOD);
    MyNetView->Rpc("AskForSync", RpcTarget::MasterClient, static_cast<std::int16_t>(client->LocalPlayerId()));
}

void Game::AskForSyncTimeOut() {
    RoomClient* client = RoomClient::Get();
    // Ends the retry chain once the map has arrived or the room is left. Zeroing the handle marks
    // that no timer is pending.
    if (mSynced || !client || !client->InRoom()) {
        mSyncTimeout = 0;
        return;
    }
    ++mSyncTries;
    // Re-armed before anything else can happen, so the requests go on after the role has moved and
    // then reach the new master client.
    mSyncTimeout = Invoke([this]() { AskForSyncTimeOut(); }, SYNC_RETRY_PERIOD);
    MyNetView->Rpc("AskForSync", RpcTarget::MasterClient, static_cast<std::int16_t>(client->LocalPlayerId()));
    if (mSyncTries >= SYNC_TRIES_BEFORE_MASTER_MOVE) {
        // The count starts again, which gives the next master client its own three tries before
        // the role moves on.
        mSyncTries = 0;
        const int master = client->MasterClientId();
        const NetPlayer* next = master != 0 ? client->NextPlayerAfter(master) : nullptr;
        // The role is not moved to the local player: a client still waiting for its map could not
        // answer others, as AskForSync returns while mSynced is false.
        if (next && next->Id != client->LocalPlayerId()) {
            log::Warn("master client {} does not answer the sync request: moving the role to {}", master,
                      next->Id);
            client->SetMasterClient(next->Id);
        }
    }
}

void Game::AskForSync(std::int16_t playerId, int senderId) {
    RoomClient* client = RoomClient::Get();
    // An unsynced master client stays silent instead of sending half a state; the asker's retry
    // timer brings the request again.
    if (!client || !client->IsMasterClient() || !mSynced) return;
    if (playerId != senderId) {
        log::Warn("AskForSync for player {} sent by player {}: ignored", playerId, senderId);
        return;
    }
    // A spectator is asked for by the server in its own name.
    if (!client->IsInRoom(playerId)) return;
    std::vector<std::int16_t> keys;
    std::vector<bool> values;
    // Keys and values travel as two parallel arrays, matched by index on the other side. The four
    // free-soldier arrays below work the same way.
    for (auto& [id, focus] : PlayersFocus) {
        keys.push_back(static_cast<std::int16_t>(id));
        values.push_back(focus);
    }
    std::vector<std::int32_t> ids, positions;
    std::vector<std::int16_t> types;
    std::vector<float> hp;
    for (auto& [id, ref] : NeutralSoldiers) {
        Soldier* s = ref.Get();
        // A soldier who is gone or being destroyed still fills a slot in all four arrays, which
        // keeps the indices aligned. His type of -1 tells Sync to skip him.
        const bool alive = s && !s->IsDestroying();
        ids.push_back(id);
        types.push_back(alive ? static_cast<std::int16_t>(ToInt(s->Type)) : std::int16_t(-1));
        positions.push_back(alive ? Player::GetShortPosition(s->Position) : 0);
        hp.push_back(alive ? s->CurrentHP : 0.0f);
    }
    // Sends the time elapsed, not a time stamp, because the receiver subtracts it from its own
    // clock. A death at 100 seen at 130 is sent as 30; a joiner whose clock reads 12 stores -18,
    // which is equally long ago.
    const float timeDead = static_cast<float>(RealTime() - mGiantLastDeathTime);
    MyNetView->Rpc("Sync", RpcTarget::Player(playerId), mSeed, std::move(keys), std::move(values), HasGiant,
                   timeDead, std::move(ids), std::move(types), std::move(positions), std::move(hp));
}

void Game::Sync(std::int16_t seed, const std::vector<std::int16_t>& keys, const std::vector<bool>& values,
                bool hasGiant, float timeDead, const std::vector<std::int32_t>& keysNeutralSoldiers,
                const std::vector<std::int16_t>& typesNeutralSoldier,
                const std::vector<std::int32_t>& shortNeutralSoldiersPos,
                const std::vector<float>& hpNeutralSoldier) {
    // Retried requests can bring several answers. Once mSynced is set, later ones are dropped, so
    // the map is not rebuilt under a running match.
    if (mSynced) return;
    Ctx().GetScheduler().Cancel(mSyncTimeout);
    mSyncTimeout = 0;
    const double now = RealTime();
    mLastPing = now;
    HasGiant = hasGiant;
    mGiantLastDeathTime = now - timeDead;
    mSyncTries = 0;
    // Stops at the shorter array. Entries are added or overwritten, and ids the message does not
    // name keep their value.
    for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) PlayersFocus[keys[i]] = values[i];
    // The seed has to be in place before GenerateMap, since the joiner gets the same map as the
    // master client by generating it from the same seed.
    mSeed = seed;
    MinePos.clear();
    // GenerateMap resets the giant's timer for a fresh map; the joiner keeps the master's.
    GenerateMap();
    mGiantLastDeathTime = now - timeDead;
    // Only indices present in all four arrays are used: lengths 5, 5, 4 and 5 give n = 4, and the
    // comparison with the key count below then logs the mismatch.
    const std::size_t n = std::min({keysNeutralSoldiers.size(), typesNeutralSoldier.size(),
                                    shortNeutralSoldiersPos.size(), hpNeutralSoldier.size()});
    if (n != keysNeutralSoldiers.size() || n != typesNeutralSoldier.size())
        log::Warn("Sync: free-soldier arrays of unequal length, {} used", n);
    for (std::size_t i = 0; i < n; ++i) {
        const int type = typesNeutralSoldier[i];
        if (type == -1) continue;
        // The type is used as an index into SoldierTemplates, so it is checked against the range
        // first. A bad entry costs only that one soldier, and the loop goes on with the rest.
        if (type < 0 || type >= static_cast<int>(SoldierTemplates.size())) {
            log::Warn("Sync: free soldier {} of unknown type {}", keysNeutralSoldiers[i], type);
            continue;
        }
        // An id already in the table keeps its soldier; a second one would take over the entry and
        // leave the first on the map without one.
        if (NeutralSoldiers.contains(keysNeutralSoldiers[i])) continue;
        Soldier* s = Soldier::Create(SoldierTemplates[type], NeutralSoldiersTransform,
                                     Player::ReadShortPosition(shortNeutralSoldiersPos[i]));
        // The id must be set before the name and the table key, which are both built from it.
        // Health is overwritten after Create so that a wounded soldier arrives wounded.
        s->Id = keysNeutralSoldiers[i];
        s->CurrentHP = hpNeutralSoldier[i];
        s->Name = std::string(SoldierTypeName(s->Type)) + std::to_string(s->Id);
        NeutralSoldiers[s->Id] = Ref<Soldier>(s);
    }
}

// ---- focus and heartbeat --------------------------------------------------------------------

void Game::UpdatePlayerFocus(std::int16_t id, bool hasFocus) {
    PlayersFocus[id] = hasFocus;
}

void Game::UpdatePlayerFocusRPC(std::int16_t id, bool hasFocus, int senderId) {
    // A client may report only its own focus. The check matters because the table decides who can
    // be named as the next master client.
    if (id != senderId) {
        log::Warn("UpdatePlayerFocus for player {} sent by player {}: ignored", id, senderId);
        return;
    }
    UpdatePlayerFocus(id, hasFocus);
}

void Game::PingAll(std::int16_t nextMasterClientId, int senderId) {
    RoomClient* client = RoomClient::Get();
    if (!client || senderId != client->MasterClientId()) {
        log::Warn("PingAll from player {} who is not the master client: ignored", senderId);
        return;
    }
    // Each ping carries the successor, or 0 for none. It is stored now because it is needed
    // exactly when the pings have stopped and nobody can be asked.
    mNextMasterClientId = nextMasterClientId;
    mLastPing = RealTime();
}

int Game::GetNextMasterClient() const {
    RoomClient* client = RoomClient::Get();
    if (!client) return 0;
    const int me = client->LocalPlayerId();
    std::vector<int> focused;
    // Only players other than this one whose last known focus is true are candidates; with none,
    // the result is 0, meaning no successor.
    for (auto& [id, focus] : PlayersFocus)
        if (focus && id != me) focused.push_back(id);
    if (focused.empty()) return 0;
    std::uniform_int_distribution<std::size_t> pick(0, focused.size() - 1);
    const int id = focused[pick(LocalRandom())];
    // The focus table may still hold a player who has left the room. Such a pick gives 0 without a
    // second draw, and the next ping draws afresh.
    return client->FindPlayer(id) ? id : 0;
}

void Game::Heartbeat() {
    RoomClient* client = RoomClient::Get();
    if (!mSynced || !client || !client->InRoom()) return;
    const double now = RealTime();
    if (client->IsMasterClient()) {
        if (now - mLastPing > PingFrequency) {
            // The ping reaches us too and resets mLastPing; until then do not send another.
            mLastPing = now;
            MyNetView->Rpc("PingAll", RpcTarget::All, static_cast<std::int16_t>(GetNextMasterClient()));
        }
    } else if (now - mLastPing > PingLimit) {
        const int me = client->LocalPlayerId();
        // Only the named successor steps in, which keeps the other clients from claiming the role
        // at the same moment. If the last ping named nobody, each client that has waited out
        // PingLimit tries for itself.
        if (mNextMasterClientId == 0 || mNextMasterClientId == me) {
            // Restarting the clock spaces out the attempts: without it, this branch would ask for
            // the role again each frame until the change took effect.
            mLastPing = now;
            log::Warn("master client {} silent for {:.1f} s: taking the role", client->MasterClientId(),
                      PingLimit);
            client->SetMasterClient(me);
        }
    }
}

}  // namespace kravo
