#pragma once
// Device services: the persistent data folder, stored key-value settings, a credential store,
// network reachability, application focus and pause, opening addresses.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/event.h"

namespace kravo {

// $KRAVO_HOME, else $XDG_DATA_HOME/kravo, else ~/.local/share/kravo. Created on first use.
std::filesystem::path PersistentDataFolder();

// Key-value settings kept as JSON in one file; every Set saves (atomically: temp file + rename).
class Settings {
public:
    explicit Settings(std::filesystem::path file);
    bool HasKey(const std::string& key) const { return mValues.count(key) > 0; }
    std::string GetString(const std::string& key, const std::string& fallback = "") const;
    int GetInt(const std::string& key, int fallback = 0) const;
    float GetFloat(const std::string& key, float fallback = 0) const;
    void SetString(const std::string& key, const std::string& value);
    void SetInt(const std::string& key, int value);
    void SetFloat(const std::string& key, float value);
    void DeleteKey(const std::string& key);
    const std::filesystem::path& File() const { return mFile; }
    // Whether the file can be written now (it is rewritten with what it holds); false is logged.
    bool CanSave() const { return Save(); }

private:
    bool Save() const;
    std::filesystem::path mFile;
    std::map<std::string, std::string> mValues;
};

// Secrets (the backend gamer secret) in a file readable by the owner only (mode 0600).
class CredentialStore {
public:
    explicit CredentialStore(std::filesystem::path file);
    std::optional<std::string> Get(const std::string& key) const;
    // False (logged) when the file could not be written: the value is then not kept across starts.
    bool Set(const std::string& key, const std::string& value);
    void Delete(const std::string& key);
    // Whether the file can be written now (it is rewritten with what it holds); false is logged.
    bool CanSave() const { return Save(); }

private:
    bool Save() const;
    std::filesystem::path mFile;
    std::map<std::string, std::string> mValues;
};

// Writes data to path through a temporary file in the same folder, flushed and renamed over the
// old one, so an interrupted write never leaves a half file. mode 0 keeps the default mode.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& data, unsigned mode = 0);

class Device {
public:
    explicit Device(std::filesystem::path folder = PersistentDataFolder());

    const std::filesystem::path& DataFolder() const { return mFolder; }
    Settings& GetSettings() { return mSettings; }
    CredentialStore& Credentials() { return mCredentials; }
    // Whether a login (the gamer id setting and its secret) can be stored in the data folder now.
    bool CanKeepLogin() const { return mSettings.CanSave() && mCredentials.CanSave(); }

    // Reachability: tests and the front end set it; the game only reads it.
    bool IsReachable() const { return mReachable; }
    void SetReachable(bool r) { mReachable = r; }

    // Application focus and pause, raised by the front end (window focus and minimise).
    Event<bool> OnFocusChanged;
    Event<bool> OnPauseChanged;
    void SetFocus(bool focused);
    void SetPaused(bool paused);
    bool HasFocus() const { return mFocused; }
    bool IsPaused() const { return mPaused; }

    // Opens an http(s) or mailto address in the user's program (xdg-open, no shell involved).
    // Other schemes are refused and logged. Returns whether the opener was started.
    bool OpenAddress(const std::string& url);
    // Tests replace the opener to see what would be opened.
    std::function<bool(const std::string&)> Opener;

private:
    std::filesystem::path mFolder;
    Settings mSettings;
    CredentialStore mCredentials;
    bool mReachable = true;
    bool mFocused = true;
    bool mPaused = false;
};

}  // namespace kravo
