#pragma once
// The backend inside the game's own process, for a working game on a fresh machine: it serves on
// loopback with its database in the game's data folder. When the port is taken by a running
// backend (a second game instance), that one is joined instead.
#include <filesystem>
#include <memory>
#include <string>

#include "server/backend/service.h"

namespace kravo::backend {

struct EmbeddedBackend {
    std::unique_ptr<BackendService> Service;  // empty when an already running backend was joined
    std::string Url;                          // empty when neither worked
    std::string Error;
};

constexpr int EMBEDDED_BACKEND_PORT = 7350;

EmbeddedBackend StartEmbeddedBackend(const std::filesystem::path& dataFolder, int port = EMBEDDED_BACKEND_PORT);

}  // namespace kravo::backend
