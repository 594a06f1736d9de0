/*
 * Runs the backend service inside the test process, with its own temporary folder and a port the
 * system picks, and turns the outcome of an HTTP request into a status and parsed JSON. The folder
 * and configuration outlive the service object, so a restart opens the same database on the same
 * port. Tests log a gamer in and pass the credentials as headers with later calls.
 */
#pragma once
// A real backend on loopback in a temporary folder, and a small HTTP helper for tests.
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/backend/service.h"

namespace kravo::testing {

// Status 0 means no HTTP answer came; Body then holds the client's error text.
struct Reply {
    int Status = 0;
    nlohmann::json Body;
};

inline std::filesystem::path FreshFolder(const std::string& name) {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() /
               ("kravo-" + name + "-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    return dir;
}

class ServerFixture {
public:
    explicit ServerFixture(backend::BackendConfig config = {}) : mFolder(FreshFolder("backend")) {
        config.DbPath = (mFolder / "backend.db").string();
        config.Port = 0;
        if (config.Threads > 96) config.Threads = 96;
        mConfig = config;
        Restart();
    }
    ~ServerFixture() {
        mService.reset();
        std::error_code ec;
        std::filesystem::remove_all(mFolder, ec);
    }

    void Restart() {
        // The old service must be gone first, since the new one opens the same database and, after
        // the first start, binds the same port.
        mService.reset();
        mService = std::make_unique<backend::BackendService>(mConfig);
        std::string error;
        if (!mService->Start(&error)) ADD_FAILURE() << "backend did not start: " << error;
        mConfig.Port = mService->Port();  // a restart comes back on the same address
    }
    void Stop() { mService.reset(); }

    backend::BackendService& Service() { return *mService; }
    std::string Url() const { return mService->BaseUrl(); }
    const std::filesystem::path& Folder() const { return mFolder; }

    Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
               httplib::Headers headers = {}) {
        httplib::Client c(Url());
        c.set_read_timeout(30);
        httplib::Result r = method == "GET"      ? c.Get(path, headers)
                            : method == "PUT"    ? c.Put(path, headers, body, "application/json")
                            : method == "DELETE" ? c.Delete(path, headers)
                                                 : c.Post(path, headers, body, "application/json");
        Reply out;
        if (!r) {
            out.Body = {{"client_error", httplib::to_string(r.error())}};
            return out;
        }
        out.Status = r->status;
        // With exceptions off, a body that is not JSON gives a discarded value instead of a throw,
        // and the status is still reported.
        out.Body = nlohmann::json::parse(r->body, nullptr, false);
        return out;
    }

private:
    std::filesystem::path mFolder;
    backend::BackendConfig mConfig;
    std::unique_ptr<backend::BackendService> mService;
};

// A gamer created by anonymous login, with his credentials as headers.
struct TestGamer {
    std::string Id;
    std::string Secret;
    httplib::Headers Auth() const { return {{"X-Gamer-Id", Id}, {"X-Gamer-Secret", Secret}}; }
    httplib::Headers Auth(const std::string& idempotencyKey) const {
        auto h = Auth();
        h.emplace("Idempotency-Key", idempotencyKey);
        return h;
    }
};

// A failed login is recorded as a test failure but does not stop the test; fields missing from the
// answer become empty strings.
inline TestGamer NewGamer(ServerFixture& s) {
    auto r = s.Call("POST", "/v1/login/anonymous", "{}");
    EXPECT_EQ(r.Status, 200) << r.Body.dump();
    return {r.Body.value("gamer_id", ""), r.Body.value("gamer_secret", "")};
}

}  // namespace kravo::testing
