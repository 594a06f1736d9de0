/*
 * Keeps a client's settings and secrets on disk, tells listeners about focus and pause, and opens
 * addresses. Both stores read their JSON file into a map of strings once, when built; getters
 * answer from that map alone, and a change updates the map, then rewrites the whole file through
 * Save and WriteFileAtomically. The map keeps the new value even when that write fails, so the
 * running client goes on with it.
 */
#include "platform/device.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/log.h"

extern char** environ;

namespace kravo {

// A variable that is set but empty counts as unset. With HOME missing too, the folder falls under
// the working directory.
std::filesystem::path PersistentDataFolder() {
    std::filesystem::path folder;
    if (const char* k = std::getenv("KRAVO_HOME"); k && *k) {
        folder = k;
    } else if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
        folder = std::filesystem::path(x) / "kravo";
    } else {
        const char* home = std::getenv("HOME");
        folder = std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "kravo";
    }
    std::error_code ec;
    // The error code overload keeps a failure from throwing: it is logged and the path is still
    // returned, so later writes there report their own errors.
    std::filesystem::create_directories(folder, ec);
    if (ec) log::Error("cannot create the data folder {}: {}", folder.string(), ec.message());
    return folder;
}

bool WriteFileAtomically(const std::filesystem::path& path, const std::string& data, unsigned mode) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode ? mode : 0644);
    if (fd < 0) {
        log::Error("cannot write {}: {}", tmp.string(), std::strerror(errno));
        return false;
    }
    // open applies its mode only to a file it creates, and the umask can cut it; fchmod sets
    // exactly the wanted bits, also on a leftover temporary file, before any data goes in.
    if (mode) ::fchmod(fd, mode);
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            log::Error("cannot write {}: {}", tmp.string(), std::strerror(errno));
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        // write may take fewer bytes than asked: with 10 left and 4 taken, p moves on by 4 and the
        // loop tries the remaining 6.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        log::Error("cannot replace {}: {}", path.string(), std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

namespace {
std::map<std::string, std::string> ReadJsonMap(const std::filesystem::path& file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    if (!in) return out;
    try {
        auto j = nlohmann::json::parse(in);
        // Values that are not strings are kept as their JSON text, so a bare 5 in the file becomes
        // "5", which GetInt can parse.
        for (auto& [k, v] : j.items()) out[k] = v.is_string() ? v.get<std::string>() : v.dump();
    } catch (const std::exception& e) {
        log::Warn("{} is unreadable ({}); starting with empty values", file.string(), e.what());
    }
    return out;
}

std::string DumpJsonMap(const std::map<std::string, std::string>& m) {
    nlohmann::json j = nlohmann::json::object();
    for (auto& [k, v] : m) j[k] = v;
    return j.dump(2) + "\n";
}
}  // namespace

Settings::Settings(std::filesystem::path file) : mFile(std::move(file)), mValues(ReadJsonMap(mFile)) {}

std::string Settings::GetString(const std::string& key, const std::string& fallback) const {
    auto it = mValues.find(key);
    return it == mValues.end() ? fallback : it->second;
}

int Settings::GetInt(const std::string& key, int fallback) const {
    auto it = mValues.find(key);
    if (it == mValues.end()) return fallback;
    try {
        // stoi throws on text that does not start with a number or is out of int range, which
        // yields the fallback; trailing text is ignored, so "12abc" gives 12.
        return std::stoi(it->second);
    } catch (...) {
        return fallback;
    }
}

float Settings::GetFloat(const std::string& key, float fallback) const {
    auto it = mValues.find(key);
    if (it == mValues.end()) return fallback;
    try {
        return std::stof(it->second);
    } catch (...) {
        return fallback;
    }
}

void Settings::SetString(const std::string& key, const std::string& value) {
    mValues[key] = value;
    Save();
}
void Settings::SetInt(const std::string& key, int value) { SetString(key, std::to_string(value)); }
void Settings::SetFloat(const std::string& key, float value) {
    std::ostringstream ss;
    // The stream's default precision is six significant digits: 0.1234567 is stored as 0.123457.
    ss << value;
    SetString(key, ss.str());
}
void Settings::DeleteKey(const std::string& key) {
    if (mValues.erase(key)) Save();
}
bool Settings::Save() const { return WriteFileAtomically(mFile, DumpJsonMap(mValues)); }

CredentialStore::CredentialStore(std::filesystem::path file)
    : mFile(std::move(file)), mValues(ReadJsonMap(mFile)) {}

std::optional<std::string> CredentialStore::Get(const std::string& key) const {
    auto it = mValues.find(key);
    if (it == mValues.end()) return std::nullopt;
    return it->second;
}
bool CredentialStore::Set(const std::string& key, const std::string& value) {
    mValues[key] = value;
    return Save();
}
void CredentialStore::Delete(const std::string& key) {
    if (mValues.erase(key)) Save();
}
bool CredentialStore::Save() const { return WriteFileAtomically(mFile, DumpJsonMap(mValues), 0600); }

Device::Device(std::filesystem::path folder)
    : mFolder(std::move(folder)), mSettings(mFolder / "settings.json"), mCredentials(mFolder / "credentials") {}

void Device::SetFocus(bool focused) {
    // Repeating the current state raises nothing; the field changes before the event, so handlers
    // that ask HasFocus see the new value.
    if (mFocused == focused) return;
    mFocused = focused;
    OnFocusChanged.Raise(focused);
}

void Device::SetPaused(bool paused) {
    if (mPaused == paused) return;
    mPaused = paused;
    OnPauseChanged.Raise(paused);
}

bool Device::OpenAddress(const std::string& url) {
    auto starts = [&](const char* p) { return url.rfind(p, 0) == 0; };
    if (!(starts("http://") || starts("https://") || starts("mailto:"))) {
        log::Warn("refusing to open an address that is not http, https or mailto: {}", url);
        return false;
    }
    if (Opener) return Opener(url);
    pid_t pid;
    char prog[] = "xdg-open";
    std::string arg = url;
    // posix_spawnp takes non-const char pointers, hence the local copies; the address travels as
    // one argument.
    char* argv[] = {prog, arg.data(), nullptr};
    if (posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) != 0) {
        log::Warn("cannot start xdg-open for {}", url);
        return false;
    }
    return true;
}

}  // namespace kravo
