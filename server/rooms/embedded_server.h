#pragma once
// A room server on a background thread of the game's own process, for the embedded default: the
// game with no service address configured serves its own rooms on loopback. A second instance
// finds the port taken (Start returns false) and uses the first one's server instead.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "server/rooms/room_server.h"

namespace kravo {

class EmbeddedRoomServer {
public:
    EmbeddedRoomServer() = default;
    ~EmbeddedRoomServer() { Stop(); }
    EmbeddedRoomServer(const EmbeddedRoomServer&) = delete;
    EmbeddedRoomServer& operator=(const EmbeddedRoomServer&) = delete;

    // Binds and starts serving; false when the address is taken or the settings are broken.
    bool Start(const std::string& bindAddress = "127.0.0.1", std::uint16_t port = 5055);
    void Stop();
    bool Running() const { return mThread.joinable(); }
    std::uint16_t Port() const { return mServer ? mServer->Port() : 0; }

private:
    std::unique_ptr<RoomServer> mServer;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

}  // namespace kravo
