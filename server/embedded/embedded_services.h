#pragma once
// The game's embedded default: with no service addresses configured, kravo runs the room service
// and the backend inside its own process on loopback, so one command gives online rooms and a
// persistent account. A second instance finds the ports taken and uses the first one's services.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kravo {

class EmbeddedRoomServer;
namespace backend {
class BackendService;
}

struct EmbeddedServicesConfig {
    std::string Bind = "127.0.0.1";
    std::uint16_t RoomsPort = 5055;  // the port the region table points at
    int BackendPort = 7350;
    // Where the embedded backend keeps its database (the player's data folder).
    std::filesystem::path DataFolder;
    // A backend address from the environment or settings (KRAVO_BACKEND_URL): nothing is embedded
    // for the backend and this is used instead.
    std::string BackendUrl;
    // Region table already points elsewhere (KRAVO_ROOMS_EXTERNAL=1): no embedded room service.
    bool ExternalRooms = false;

    // Defaults with the environment applied: KRAVO_BACKEND_URL, KRAVO_ROOMS_EXTERNAL,
    // KRAVO_ROOMS_PORT, KRAVO_BACKEND_PORT.
    static EmbeddedServicesConfig FromEnvironment(const std::filesystem::path& dataFolder);
};

class EmbeddedServices {
public:
    EmbeddedServices();
    ~EmbeddedServices();
    EmbeddedServices(const EmbeddedServices&) = delete;
    EmbeddedServices& operator=(const EmbeddedServices&) = delete;

    // Starts what is not running yet. Never fails the game: a service that cannot start is
    // logged, and the game then plays offline or against whoever holds the port.
    void Start(const EmbeddedServicesConfig& config);
    // Stops the services this process runs (waits for their threads).
    void Stop();

    bool RunsRooms() const { return mRooms != nullptr; }
    bool RunsBackend() const { return mBackend != nullptr; }
    std::uint16_t RoomsPort() const { return mRoomsPort; }
    // The backend address the game should use (embedded, another instance's, or configured).
    const std::string& BackendUrl() const { return mBackendUrl; }

private:
    std::unique_ptr<EmbeddedRoomServer> mRooms;
    std::uint16_t mRoomsPort = 0;
    std::unique_ptr<backend::BackendService> mBackend;
    std::string mBackendUrl;
};

}  // namespace kravo
