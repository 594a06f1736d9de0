#pragma once
// Child processes for fleet tests: a real redis-server and kravo-rooms processes on free
// loopback ports, stopped and removed when the fixture goes.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kravo::test {

// A port nothing holds now (TCP for Redis, UDP for the servers), below the kernel's ephemeral
// range (32768 and up) so that no outgoing connection can take it before the child binds it, and
// away from the 10000-19000 the embedded-service tests draw from.
inline int FreePort(int type) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int port = 20000 + static_cast<int>(rd() % 10000);
        int fd = socket(AF_INET, type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free) return port;
    }
    return 0;
}

inline pid_t SpawnProcess(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        setenv("KRAVO_LOG", "warn", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

inline std::string Which(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin"}) {
        auto candidate = std::filesystem::path(dir) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

inline void Reap(pid_t& pid, int signal = SIGTERM) {
    if (pid <= 0) return;
    kill(pid, SIGCONT);  // a stopped child cannot act on SIGTERM
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// A throwaway redis-server (no persistence) that can be killed and started again on its port.
struct RedisProcess {
    std::string Binary = Which("redis-server");
    std::filesystem::path Dir;
    int Port = 0;
    pid_t Pid = -1;

    RedisProcess() {
        Dir = std::filesystem::temp_directory_path() /
              ("kravo-redis-" + std::to_string(getpid()) + "-" + std::to_string(FreePort(SOCK_STREAM)));
        std::filesystem::create_directories(Dir);
        Port = FreePort(SOCK_STREAM);
    }
    ~RedisProcess() {
        Reap(Pid);
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    bool Available() const { return !Binary.empty(); }
    std::string Url() const { return "redis://127.0.0.1:" + std::to_string(Port); }
    void Start() {
        Pid = SpawnProcess({Binary, "--port", std::to_string(Port), "--bind", "127.0.0.1", "--save", "",
                            "--appendonly", "no", "--dir", Dir.string()});
    }
    void Kill() { Reap(Pid, SIGKILL); }
};

}  // namespace kravo::test
