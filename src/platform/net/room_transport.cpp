// Placeholder until the ENet transport lands: every connection attempt fails cleanly.
#include "platform/net/room_transport.h"

namespace kravo {

struct RoomTransport::Impl {};

RoomTransport::RoomTransport(RoomClient&, ClockSource&) : mImpl(std::make_unique<Impl>()) {}
RoomTransport::~RoomTransport() = default;
bool RoomTransport::Connect(const std::string&, std::uint16_t, const std::string&, const std::string&,
                            const std::string&) {
    return false;
}
void RoomTransport::Close() {}
bool RoomTransport::IsOpen() const { return false; }
void RoomTransport::Service() {}
void RoomTransport::Flush() {}
void RoomTransport::JoinLobby() {}
void RoomTransport::CreateRoom(const std::string&, const RoomOptions&, bool) {}
void RoomTransport::JoinRoom(const std::string&) {}
void RoomTransport::LeaveRoom() {}
void RoomTransport::SetProperties(const NetProps&) {}
void RoomTransport::SetFlags(bool, bool) {}
void RoomTransport::SetMaster(int, int) {}
void RoomTransport::Spawn(const SpawnInfo&) {}
void RoomTransport::Destroy(int) {}
void RoomTransport::Call(int, std::string_view, const RpcTarget&, const NetArgs&, NetDelivery) {}
void RoomTransport::Stream(int, const NetArgs&) {}
int RoomTransport::RoundTripTime() const { return 0; }
double RoomTransport::ServerTime() const { return 0; }
NetStats RoomTransport::Stats() const { return {}; }

}  // namespace kravo
