#include "profile/data_access.h"

#include <ctime>

#include "platform/context.h"
#include "platform/log.h"
#include "profile/serialization.h"

namespace kravo {

namespace {

std::string LocalStamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Renames an unreadable profile so that it is neither read again nor overwritten.
void KeepAside(const std::filesystem::path& path, const std::string& why) {
    std::filesystem::path aside = path;
    aside += ".unreadable-" + LocalStamp();
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(aside, ec); ++n) {
        aside = path;
        aside += ".unreadable-" + LocalStamp() + "-" + std::to_string(n);
    }
    std::filesystem::rename(path, aside, ec);
    if (ec) {
        log::Error("{} could not be read ({}) nor kept aside ({}); starting from a fresh profile",
                   path.string(), why, ec.message());
        return;
    }
    log::Warn("{} could not be read ({}); kept as {} and starting from a fresh profile", path.string(), why,
              aside.filename().string());
}

}  // namespace

std::filesystem::path DataAccess::CookiePath() {
    return Ctx().GetDevice().DataFolder() / FILE_NAME;
}

std::optional<CookieData> DataAccess::LoadCookie() {
    return LoadCookieFrom(Ctx().GetDevice().DataFolder());
}

bool DataAccess::SaveCookie(const CookieData& data) {
    return SaveCookieTo(Ctx().GetDevice().DataFolder(), data);
}

void DataAccess::DeleteCookie() {
    std::error_code ec;
    std::filesystem::remove(CookiePath(), ec);
    if (ec) log::Error("cannot delete {}: {}", CookiePath().string(), ec.message());
}

std::optional<CookieData> DataAccess::LoadCookieFrom(const std::filesystem::path& folder) {
    auto path = folder / FILE_NAME;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    try {
        return Serialization::FromFile<CookieData>(path);
    } catch (const std::exception& e) {
        // Any failure (a folder, a device, a pipe in the file's place, a read error) is an
        // unreadable profile: the game starts from a fresh one and leaves the file for a look by hand.
        KeepAside(path, e.what());
        return std::nullopt;
    }
}

bool DataAccess::SaveCookieTo(const std::filesystem::path& folder, const CookieData& data) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return Serialization::ToFile(data, folder / FILE_NAME);
}

std::string DataAccess::Md5Sum(const std::string& strToEncrypt) {
    return Serialization::Md5Hex(strToEncrypt, false);
}

}  // namespace kravo
