/*
 * Settles where the game's room service and backend come from, then runs what has to run in this
 * process. FromEnvironment builds the config, Start works through rooms first and backend second,
 * and Stop ends whatever Start left in mRooms and mBackend. A failed start is not reported to the
 * caller: the pointer stays null, and the accessors tell what to use instead.
 */
#include "server/embedded/embedded_services.h"

#include <cstdlib>

#include "platform/data.h"
#include "platform/log.h"
#include "server/backend/embedded.h"
#include "server/rooms/embedded_server.h"

namespace kravo {

namespace {
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable reads the same as an empty one; building a std::string from null would be
    // undefined.
    return v ? v : "";
}

int EnvPort(const char* name, int fallback) {
    std::string v = Env(name);
    if (v.empty()) return fallback;
    // "abc" makes stoi throw and "70000" fails the range check; both end at the warning and the
    // fallback.
    try {
        int p = std::stoi(v);
        if (p > 0 && p < 65536) return p;
    } catch (...) {
    }
    log::Warn("{} is not a port number ({}); using {}", name, v, fallback);
    return fallback;
}
}  // namespace

EmbeddedServicesConfig EmbeddedServicesConfig::FromEnvironment(const std::filesystem::path& dataFolder) {
    EmbeddedServicesConfig c;
    c.DataFolder = dataFolder;
    c.BackendUrl = Env("KRAVO_BACKEND_URL");
    c.ExternalRooms = !Env("KRAVO_ROOMS_EXTERNAL").empty() && Env("KRAVO_ROOMS_EXTERNAL") != "0";
    c.RoomsPort = static_cast<std::uint16_t>(EnvPort("KRAVO_ROOMS_PORT", c.RoomsPort));
    c.BackendPort = EnvPort("KRAVO_BACKEND_PORT", c.BackendPort);
    return c;
}

EmbeddedServices::EmbeddedServices() = default;

EmbeddedServices::~EmbeddedServices() { Stop(); }

void EmbeddedServices::Start(const EmbeddedServicesConfig& config) {
    if (!config.ExternalRooms && !mRooms) {
        auto rooms = std::make_unique<EmbeddedRoomServer>();
        // Kept in a local until it has started, so a non-null mRooms means that this process
        // serves the rooms.
        if (rooms->Start(config.Bind, config.RoomsPort)) {
            log::Info("embedded room service on {}:{}", config.Bind, rooms->Port());
            mRooms = std::move(rooms);
        } else {
            // Most likely another kravo holds the port: its service serves us too.
            log::Info("room service port {} is taken; joining the service already running there",
                      config.RoomsPort);
        }
        mRoomsPort = config.RoomsPort;
    }

    if (!config.BackendUrl.empty()) {
        mBackendUrl = config.BackendUrl;
        return;
    }
    if (mBackend) return;
    auto embedded = backend::StartEmbeddedBackend(config.DataFolder, config.BackendPort);
    // A null Service with a Url means the backend already on that port is used; with neither,
    // BackendUrl() is empty.
    mBackend = std::move(embedded.Service);
    mBackendUrl = embedded.Url;
    if (mBackend)
        log::Info("embedded backend on {}", mBackendUrl);
    else if (!mBackendUrl.empty())
        log::Info("backend port {} is taken; using the backend running at {}", config.BackendPort, mBackendUrl);
    else
        log::Error("no backend: {}", embedded.Error);
}

void EmbeddedServices::Stop() {
    if (mRooms) {
        mRooms->Stop();
        mRooms.reset();
    }
    if (mBackend) {
        mBackend->Stop();
        mBackend.reset();
    }
}

}  // namespace kravo
