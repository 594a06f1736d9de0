#include "server/backend/embedded.h"

#include <httplib.h>

namespace kravo::backend {

EmbeddedBackend StartEmbeddedBackend(const std::filesystem::path& dataFolder, int port) {
    EmbeddedBackend out;
    BackendConfig config;
    config.Bind = "127.0.0.1";
    config.Port = port;
    std::error_code ec;
    std::filesystem::create_directories(dataFolder, ec);
    config.DbPath = (dataFolder / "backend.db").string();
    config.Threads = 16;
    auto service = std::make_unique<BackendService>(config);
    std::string error;
    if (service->Start(&error)) {
        out.Url = service->BaseUrl();
        out.Service = std::move(service);
        return out;
    }
    // Taken: join the backend that answers there.
    httplib::Client probe("127.0.0.1", port);
    probe.set_connection_timeout(1);
    if (auto r = probe.Get("/v1/health"); r && r->status == 200) {
        out.Url = "http://127.0.0.1:" + std::to_string(port);
        return out;
    }
    // Neither way worked, so the caller gets the reason Start gave, not that of the probe.
    out.Error = error;
    return out;
}

}  // namespace kravo::backend
