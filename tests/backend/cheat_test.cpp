// kravo-bot's attack check against a real backend: every case refused, the account unchanged.
#include <gtest/gtest.h>

#include <sstream>

#include "backend/backend_tool.h"
#include "server_fixture.h"
#include "tools/bot/cheat.h"

namespace kravo::testing {
namespace {

TEST(Cheat, EveryAttackOfTheCheckIsRefused) {
    ServerFixture s;
    auto device = FreshFolder("cheat-device");
    std::ostringstream out, err;
    EXPECT_EQ(bot::RunCheat(s.Url(), device, out, err), 0) << out.str() << err.str();
    EXPECT_EQ(out.str().rfind(R"({"refused":13,"accepted":0,"cases":[{"case":)", 0), 0u) << out.str();
    auto line = nlohmann::json::parse(out.str());
    EXPECT_EQ(line["accepted"], 0) << line.dump();
    EXPECT_EQ(line["refused"], 13);
    ASSERT_EQ(line["cases"].size(), 13u);
    for (auto& c : line["cases"]) {
        EXPECT_EQ(c["refused"], true) << c.dump();
        EXPECT_FALSE(c["error"].get<std::string>().empty()) << c.dump();
    }
    // The device's account is as an honest first start left it.
    out.str("");
    ASSERT_EQ(backend_tool::Account(s.Url(), device, out, err), 0);
    EXPECT_EQ(nlohmann::json::parse(out.str())["gems"], 0);
    std::error_code ec;
    std::filesystem::remove_all(device, ec);
}

}  // namespace
}  // namespace kravo::testing
