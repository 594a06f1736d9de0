// The hostile-client catalogue of kravo-bot against a backend on loopback: every case must hold.
#include <gtest/gtest.h>

#include <sstream>

#include "server_fixture.h"
#include "tools/bot/hostile_backend.h"

namespace kravo::testing {
namespace {

TEST(HostileBackend, EveryCaseOfTheCatalogueHolds) {
    ServerFixture server;
    std::ostringstream out;
    int code = bot::RunHostileBackend(server.Url(), out);
    std::istringstream lines(out.str());
    std::string line;
    int cases = 0;
    nlohmann::json summary;
    while (std::getline(lines, line)) {
        auto j = nlohmann::json::parse(line);
        // The run prints one JSON object per line; the one holding "summary" is set aside, so only
        // case lines are counted.
        if (j.contains("summary")) {
            summary = j;
            continue;
        }
        ++cases;
        // A line without a "held" field counts as not held, and is printed in full.
        EXPECT_TRUE(j.value("held", false)) << line;
    }
    EXPECT_EQ(code, 0) << out.str();
    ASSERT_TRUE(summary.is_object()) << out.str();
    // The run's own total must match the lines counted here; a missing field reads as -1, which
    // neither check accepts.
    EXPECT_EQ(summary.value("cases", -1), cases);
    EXPECT_EQ(summary.value("not_held", -1), 0);
    EXPECT_EQ(server.Call("GET", "/v1/health").Status, 200);
}

TEST(HostileBackend, ABadAddressIsRefused) {
    std::ostringstream out;
    // An address with the wrong scheme returns 2 rather than 0, with the expected form written to
    // the output.
    EXPECT_EQ(bot::RunHostileBackend("ftp://nowhere", out), 2);
    EXPECT_NE(out.str().find("http://host:port"), std::string::npos);
}

}  // namespace
}  // namespace kravo::testing
