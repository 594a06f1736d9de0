#include "server/embedded/embedded_services.h"

#include <cstdlib>

#include "platform/data.h"
#include "platform/log.h"
#include "server/backend/service.h"
#include "server/rooms/room_server.h"

namespace kravo {

namespace {
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

int EnvPort(const char* name, int fallback) {
    std::string v = Env(name);
    if (v.empty()) return fallback;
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
        RoomServerConfig rc;
        try {
            rc = RoomServerConfig::Load();
        } catch (const std::exception& e) {
            log::Error("embedded room service: {}; using its defaults", e.what());
        }
        auto server = std::make_unique<RoomServer>(rc);
        if (server->Start(config.Bind, config.RoomsPort)) {
            mRoomsPort = server->Port();
            mRooms = std::move(server);
            mStopRooms = false;
            mRoomsThread = std::thread([this] { mRooms->Run(mStopRooms); });
            log::Info("embedded room service on {}:{}", config.Bind, mRoomsPort);
        } else {
            // Most likely another kravo holds the port: its service serves us too.
            mRoomsPort = config.RoomsPort;
            log::Info("room service port {} is taken; joining the service already running there",
                      config.RoomsPort);
        }
    }

    if (!config.BackendUrl.empty()) {
        mBackendUrl = config.BackendUrl;
        return;
    }
    if (mBackend) return;
    backend::BackendConfig bc;
    bc.Bind = config.Bind;
    bc.Port = config.BackendPort;
    bc.DbPath = (config.DataFolder / "backend.db").string();
    bc.SeedFolder = data::Root() / "backend";
    bc.Threads = 8;
    auto service = std::make_unique<backend::BackendService>(bc);
    std::string error;
    if (service->Start(&error)) {
        mBackendUrl = service->BaseUrl();
        mBackend = std::move(service);
        log::Info("embedded backend on {}", mBackendUrl);
    } else {
        mBackendUrl = "http://" + config.Bind + ":" + std::to_string(config.BackendPort);
        log::Info("embedded backend not started ({}); using {}", error, mBackendUrl);
    }
}

void EmbeddedServices::Stop() {
    if (mRooms) {
        mStopRooms = true;
        if (mRoomsThread.joinable()) mRoomsThread.join();
        mRooms.reset();
    }
    if (mBackend) {
        mBackend->Stop();
        mBackend.reset();
    }
}

}  // namespace kravo
