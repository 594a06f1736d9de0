#pragma once
// The backend inside the game's own process, for a working game on a fresh machine: it serves on
// loopback with its database in the game's data folder. When the port is taken by a running
// backend (a second game instance, or the background kravo-services), that one is joined instead,
// once it proved itself: any local user may hold a loopback port, so the running service must show
// that it knows the key kept in this player's data folder (readable by the player alone) before the
// game sends it the player's login.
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

// The key of this player's local services: dataFolder/"services.key", mode 0600, created when
// missing. Empty (error set) when it cannot be made, or when the file is not the player's own or
// others may read it.
std::string LocalServiceKey(const std::filesystem::path& dataFolder, std::string* error = nullptr);
// The answer to a nonce that proves knowledge of key.
std::string LocalServiceProof(const std::string& key, const std::string& nonce);
// Whether the backend at url answers a fresh nonce with the proof of key.
bool ProvesLocalService(const std::string& url, const std::string& key);

}  // namespace kravo::backend
