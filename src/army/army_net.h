#pragma once
// The wire side of a lord: his remote calls over the room service (online or its offline room),
// the handler bindings on his NetView and the room facts the army needs (player ids, time).
#include <cstdint>
#include <vector>

#include "army/player.h"

namespace kravo {

class Building;
class RoomClient;

namespace army_net {

RoomClient* Client();
// The room's player id of this client; 0 outside a room.
int LocalPlayerId();
bool IsMasterClient();
// In a room of the online service (not the offline room).
bool IsOnline();
float SerializationRate();
double NetworkTime();
double RoundTripSeconds();
// Every player of the room but this client.
std::vector<int> OtherRoomPlayers();
// The room player who owns the lord's object.
int OwnerPlayerId(const Player& p);
int NetworkId(const Player& p);

// Registers the lord's call handlers on his NetView.
void Bind(Player& p);
void Unbind(Player& p);
void DestroyPlayer(Player& p);

void SendAddSoldiers(Player& p, std::int16_t type, const std::vector<std::int16_t>& ids, std::int16_t skin);
void SendAddSplitPosition(Player& p, std::int32_t shortDir, std::int32_t shortPos);
void SendPosition(Player& p, const std::vector<int>& receivers, std::int32_t shortPos, std::uint8_t heading);
void SendGroupHitSoldiers(Player& p, std::int16_t damage, const std::vector<std::int16_t>& ids,
                          std::int16_t killer);
void SendGroupCaptureSoldier(Player& p, const std::vector<std::int32_t>& ids,
                             const std::vector<std::int32_t>& pos, const std::vector<std::int16_t>& newIds);
// The owner's digest of the army to the other clients (online only).
void SendArmyDigest(Player& p, const Player::Digest& d);
void SendGroupStartAttack(Player& p, std::int16_t target, const std::vector<std::int16_t>& soldiers,
                          const std::vector<std::int16_t>& targets);
void SendGroupHitBuildings(Player& p, const std::vector<std::int32_t>& ids,
                           const std::vector<std::int16_t>& sums);
void SendGroupRemoveSoldiers(Player& p, const std::vector<std::int16_t>& ids,
                             const std::vector<std::int16_t>& killers);
void SendStartCapture(Player& p, std::int32_t buildingViewId, std::int32_t shortPos);
void SendStopCapture(Player& p);
void SendBuildByMasterClient(Player& p, std::int16_t type, std::int32_t shortPos, std::int16_t playerId,
                             std::int32_t viewId);
void SendRefundBuilding(Player& p, int toPlayer, std::int16_t price, std::int16_t playerId,
                        std::int32_t viewId);
// Late join: a copy asks the lord's owner for the army (answered by the late-join code).
void AskForSync(Player& p);
void SendSync(Player& p, int toPlayer, const Player::SyncState& state);
bool IsRoomPlayer(int playerId);
// Tells the AI brains that a building is under attack by this lord.
void NotifyBuildingAttacked(Building& b, Player& attacker);

}  // namespace army_net
}  // namespace kravo
