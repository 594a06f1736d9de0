#pragma once
// The online side of the room client: one ENet connection to a kravo-rooms server. It turns the
// client's requests into protocol messages and the server's messages into the client's Handle*
// calls. Only the room client uses it.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/net_view.h"
#include "platform/net/room_client.h"

namespace kravo {

class RoomTransport {
public:
    RoomTransport(RoomClient& client, ClockSource& clock);
    ~RoomTransport();
    RoomTransport(const RoomTransport&) = delete;
    RoomTransport& operator=(const RoomTransport&) = delete;

    // Starts connecting; the outcome arrives through Service().
    bool Connect(const std::string& host, std::uint16_t port, const std::string& region,
                 const std::string& appVersion, const std::string& nickname);
    // Closes the connection; no event is raised by the transport.
    void Close();
    bool IsOpen() const;

    // Receives and handles everything that arrived.
    void Service();
    // Sends the outgoing queue.
    void Flush();

    void JoinLobby();
    void CreateRoom(const std::string& name, const RoomOptions& options, bool orJoin);
    void JoinRoom(const std::string& name);
    void WatchRoom(const std::string& name);
    void RequestRoomList();
    void LeaveRoom();
    void SetProperties(const NetProps& props);
    void SetFlags(bool open, bool visible);
    void SetMaster(int believedMaster, int newMaster);
    void Spawn(const SpawnInfo& info);
    void Destroy(int viewId);
    void Call(int viewId, std::string_view name, const RpcTarget& target, NetArgs args, NetDelivery delivery);
    void Stream(int viewId, NetArgs args);

    int RoundTripTime() const;
    std::string ServerAddress() const;  // "HOST:PORT" of the peer, empty when closed
    // Seconds since the last packet from the server (0 before the link is up).
    double SecondsSinceHeard() const;
    int SocketHandle() const;
    double ServerTime() const;
    NetStats Stats() const;

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

}  // namespace kravo
