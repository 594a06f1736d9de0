/*
 * Makes sure the background room service and backend are up, starting kravo-services when the room
 * port is free. EnsureBackgroundServices leaves externally configured services alone, probes the
 * port, spawns the program detached and polls until both services respond or the time is up. In
 * the result, Started says that this call launched the program and Running that both ports
 * responded, so either can be true without the other.
 */
#include "app/service_launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "server/embedded/embedded_services.h"

namespace kravo::app {

namespace {

// Takes dotted IPv4 text only; a host name gives false.
bool ToAddress(const std::string& address, int port, sockaddr_in& out) {
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<std::uint16_t>(port));
    return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

// The link names the running binary, so the lookup doesn't depend on the working directory. An
// unreadable link gives an empty path, which the caller treats as no program.
std::filesystem::path ServicesProgram() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path() / "kravo-services";
}

// Double fork: the service is nobody's child, in a session of its own, with no terminal and none
// of the game's open files, so it lives on when the game (or its terminal, or a test harness
// waiting on the game's output) goes.
bool SpawnDetached(const std::vector<std::string>& args, const std::filesystem::path& logFile) {
    // Built before the fork, so the child needn't allocate memory. The pointers borrow from args,
    // and execv requires the closing null.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setsid();
        // The middle process exits at once, which orphans the service and lets the waitpid below
        // return quickly.
        if (fork() != 0) _exit(0);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in >= 0) dup2(in, STDIN_FILENO);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        // Also closes in and out, whose duplicates on the standard streams remain.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and buffered output copied
        // from the game.
        _exit(127);
    }
    int status = 0;
    // Reaps the middle process so no zombie stays. Its status says nothing about execv in the
    // grandchild; only the later polling shows whether the program came up.
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

double ServicesIdleSeconds() {
    if (const char* v = std::getenv("KRAVO_SERVICES_IDLE_SECONDS"); v && *v) {
        char* end = nullptr;
        const double s = std::strtod(v, &end);
        // The whole text must be a number above zero: "60s" and "0" warn and give 300, while an
        // unset or empty variable gives 300 silently.
        if (end && *end == '\0' && s > 0) return s;
        log::Warn("KRAVO_SERVICES_IDLE_SECONDS is not a positive number ({}); using 300", v);
    }
    return 300;
}

bool UdpPortTaken(const std::string& address, std::uint16_t port) {
    sockaddr_in a;
    if (!ToAddress(address, port, a)) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    // UDP has no handshake to test, so a trial bind shows whether someone holds the port. Closing
    // the socket frees it again for the service.
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    close(fd);
    return taken;
}

bool TcpPortAnswers(const std::string& address, int port) {
    sockaddr_in a;
    if (!ToAddress(address, port, a)) return false;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // A completed connection proves that something listens; no request is sent.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

LaunchResult EnsureBackgroundServices(const EmbeddedServicesConfig& config, std::chrono::milliseconds wait) {
    LaunchResult r;
    if (config.ExternalRooms || !config.BackendUrl.empty()) {
        r.Note = "services configured elsewhere";
        return r;
    }
    auto ready = [&] { return UdpPortTaken(config.Bind, config.RoomsPort) && TcpPortAnswers(config.Bind, config.BackendPort); };
    // The room port alone decides whether to launch; the backend is checked only in the wait
    // below.
    if (UdpPortTaken(config.Bind, config.RoomsPort)) {
        r.Note = "the room service already runs";
    } else {
        const auto program = ServicesProgram();
        std::error_code ec;
        if (program.empty() || !std::filesystem::exists(program, ec)) {
            r.Note = "no kravo-services program next to the game";
            return r;
        }
        // The log is opened inside this folder, so it has to exist before the spawn.
        std::filesystem::create_directories(config.DataFolder, ec);
        const std::vector<std::string> args{program.string(),
                                            "--bind", config.Bind,
                                            "--rooms-port", std::to_string(config.RoomsPort),
                                            "--backend-port", std::to_string(config.BackendPort),
                                            "--data-folder", config.DataFolder.string(),
                                            "--idle-seconds", std::to_string(ServicesIdleSeconds())};
        if (!SpawnDetached(args, config.DataFolder / "services.log")) {
            r.Note = "kravo-services could not be started";
            return r;
        }
        r.Started = true;
        r.Note = "started the background services (kravo-services, log in " + (config.DataFolder / "services.log").string() + ")";
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Probes before looking at the clock, so even a zero wait checks once. The steady clock keeps
    // the deadline unaffected by changes to the system time.
    while (!(r.Running = ready()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!r.Running) r.Note += "; they did not answer in time";
    return r;
}

}  // namespace kravo::app
