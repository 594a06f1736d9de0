#pragma once
// Starts the machine's room service and backend as a background process of their own
// (kravo-services, next to the kravo program), so they outlive the window that started them: a
// second window keeps playing when the first quits. Nothing is started when they already run.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kravo {
struct EmbeddedServicesConfig;
}

namespace kravo::app {

struct LaunchResult {
    bool Running = false;  // the services listen now (started here or found running)
    bool Started = false;  // this call launched them
    std::string Note;      // what happened, for the log
};

// The idle time after which the background services exit: KRAVO_SERVICES_IDLE_SECONDS or 300 s.
double ServicesIdleSeconds();

// Launches kravo-services for the embedded configuration unless its room port is taken already,
// then waits (up to wait) until both of its ports answer. Not for external services.
LaunchResult EnsureBackgroundServices(const EmbeddedServicesConfig& config,
                                      std::chrono::milliseconds wait = std::chrono::seconds(15));

// True when something holds the UDP port on that address.
bool UdpPortTaken(const std::string& address, std::uint16_t port);
// True when a TCP connection to that address and port is accepted.
bool TcpPortAnswers(const std::string& address, int port);

}  // namespace kravo::app
