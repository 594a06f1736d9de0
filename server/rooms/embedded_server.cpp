/*
 * Runs a RoomServer on a background thread; settings and binding are handled on the caller's
 * thread, so their failure is Start's result.
 */
#include "server/rooms/embedded_server.h"

#include "platform/data.h"
#include "platform/log.h"

namespace kravo {

bool EmbeddedRoomServer::Start(const std::string& bindAddress, std::uint16_t port) {
    if (Running()) return true;
    RoomServerConfig config;
    try {
        config = RoomServerConfig::Load();
    } catch (const std::exception& e) {
        log::Error("embedded room server: {}", e.what());
        return false;
    }
    auto server = std::make_unique<RoomServer>(config);
    if (!server->Start(bindAddress, port)) return false;
    mServer = std::move(server);
    mStop = false;
    mThread = std::thread([this] { mServer->Run(mStop); });
    return true;
}

void EmbeddedRoomServer::Stop() {
    if (!mThread.joinable()) return;
    mStop = true;
    mThread.join();
    // Freed only after the join, because the thread is inside mServer->Run until then.
    mServer.reset();
}

}  // namespace kravo
