#pragma once
// A client context with its own empty data folder, in a fixed time zone (+02:30, no daylight saving)
// so that the local offsets written into cookie.dat are known.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/spdlog.h>

#include "log_capture.h"
#include "platform/context.h"

namespace kravo::testing {

inline void UseTimeZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::filesystem::path Fixture(const std::string& name) {
    return std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
}

// Today's local date as YYYY-MM-DD, computed with the C library (not with the code under test).
inline std::string TodayText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTimeZone("KRV-02:30");
        char tmpl[] = "/tmp/kravo-profile-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        Folder = tmpl;
        Clock = std::make_shared<ManualClock>();
        Context = std::make_unique<ClientContext>(Clock, Folder);
        Scope = std::make_unique<ContextScope>(*Context);
    }
    void TearDown() override {
        Scope.reset();
        Context.reset();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    std::filesystem::path CookieFile() const { return Folder / "cookie.dat"; }

    std::filesystem::path Folder;
    std::shared_ptr<ManualClock> Clock;
    std::unique_ptr<ClientContext> Context;
    std::unique_ptr<ContextScope> Scope;
};

}  // namespace kravo::testing
