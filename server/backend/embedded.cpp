/*
 * Gives the game a backend on loopback: its own service when the port can be bound, otherwise the
 * one already running there. StartEmbeddedBackend first gets the key from LocalServiceKey, then
 * tries to serve with it, and only when that fails asks ProvesLocalService about the holder of the
 * port. Both sides have to read the same key file, since the proof is an HMAC that the caller
 * computes for itself and compares.
 */
#include "server/backend/embedded.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "server/backend/crypto.h"

namespace kravo::backend {

namespace {

// Reads the key when the file is the player's own, a regular file and closed to others.
std::string ReadKey(const std::filesystem::path& file, std::string* error) {
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, so a link cannot
    // lead to some other file.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "cannot read " + file.string() + ": " + std::strerror(errno);
        return {};
    }
    struct stat st {};
    std::string key;
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read. Mode 0600 & 077 gives 0 and passes; 0640 & 077 gives 040 and is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        if (error) *error = file.string() + " is not a file of this user closed to others (mode 0600)";
    } else {
        char buf[129];
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        // Exactly 64 characters count as a key. The buffer has room for more, so a longer file,
        // even one with just a newline added, is refused rather than cut.
        if (n == 64) key.assign(buf, 64);
        else if (error) *error = file.string() + " does not hold a key";
    }
    ::close(fd);
    return key;
}

}  // namespace

std::string LocalServiceKey(const std::filesystem::path& dataFolder, std::string* error) {
    auto file = dataFolder / "services.key";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        std::filesystem::create_directories(dataFolder, ec);
        // Written aside and linked into place: a reader never sees half a key, and when two
        // processes make one at once the first link wins and both use it.
        auto tmp = dataFolder / ("services.key." + RandomHex(6));
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            std::string key = RandomHex(32);
            bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
            ::fsync(fd);
            ::close(fd);
            if (written) (void)::link(tmp.c_str(), file.c_str());
            ::unlink(tmp.c_str());
        }
    }
    // Whoever made the file, the key is read back from it, so a process that lost the race returns
    // the winner's key and not its own.
    return ReadKey(file, error);
}

std::string LocalServiceProof(const std::string& key, const std::string& nonce) {
    return HmacSha256Hex(key, "kravo-local-service:" + nonce);
}

bool ProvesLocalService(const std::string& url, const std::string& key) {
    if (key.empty()) return false;
    httplib::Client probe(url);
    probe.set_connection_timeout(1);
    probe.set_read_timeout(2);
    std::string nonce = RandomHex(16);
    std::string body;
    httplib::Request req;
    req.method = "GET";
    req.path = "/v1/local/proof?nonce=" + nonce;
    req.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
        // Returning false aborts the request, so an unknown process cannot feed the game an
        // endless answer.
        if (body.size() + n > 4096) return false;
        body.append(data, n);
        return true;
    };
    auto r = probe.send(req);
    if (!r || r->status != 200) return false;
    // With exceptions off, bad JSON gives a discarded value, which fails the is_object test below.
    auto answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object() || !answer.contains("proof") || !answer["proof"].is_string()) return false;
    return ConstantTimeEquals(answer["proof"].get<std::string>(), LocalServiceProof(key, nonce));
}

EmbeddedBackend StartEmbeddedBackend(const std::filesystem::path& dataFolder, int port) {
    EmbeddedBackend out;
    std::string keyError;
    std::string key = LocalServiceKey(dataFolder, &keyError);
    if (key.empty()) {
        out.Error = "no key for the local services: " + keyError;
        return out;
    }
    BackendConfig config;
    config.Bind = "127.0.0.1";
    config.Port = port;
    std::error_code ec;
    std::filesystem::create_directories(dataFolder, ec);
    config.DbPath = (dataFolder / "backend.db").string();
    config.Threads = 16;
    config.LocalProofKey = key;
    auto service = std::make_unique<BackendService>(config);
    std::string error;
    // From here on the caller owns the service; when another one is joined, Service stays null and
    // only Url is set.
    if (service->Start(&error)) {
        out.Url = service->BaseUrl();
        out.Service = std::move(service);
        return out;
    }
    // Taken: join the backend there once it proved it is this player's.
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    if (ProvesLocalService(url, key)) {
        out.Url = url;
        return out;
    }
    out.Error = "port " + std::to_string(port) + " is held by a process that is not this player's service (" +
                error + ")";
    return out;
}

}  // namespace kravo::backend
