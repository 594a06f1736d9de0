#pragma once
// Loading, saving and deleting the profile file cookie.dat in the device's data folder.
#include <filesystem>
#include <optional>
#include <string>

#include "profile/cookie_data.h"

namespace kravo {

class DataAccess {
public:
    static constexpr const char* FILE_NAME = "cookie.dat";

    // <data folder of the current client>/cookie.dat.
    static std::filesystem::path CookiePath();

    // The stored record, or nothing when there is no file. A file that cannot be read is renamed to
    // "cookie.dat.unreadable-<local time stamp>" with a warning and treated as missing, so the next
    // save cannot overwrite what may still be recovered by hand.
    static std::optional<CookieData> LoadCookie();
    // Rewrites the whole file atomically; false (error logged) when it cannot.
    static bool SaveCookie(const CookieData& data);
    static void DeleteCookie();

    // MD5 of the UTF-8 bytes, 32 lower-case hex digits.
    static std::string Md5Sum(const std::string& strToEncrypt);

    // Loading and saving from an explicit folder (the support tool works on any home folder).
    static std::optional<CookieData> LoadCookieFrom(const std::filesystem::path& folder);
    static bool SaveCookieTo(const std::filesystem::path& folder, const CookieData& data);
};

}  // namespace kravo
