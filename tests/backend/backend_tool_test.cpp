// kravo-bot's account and gems commands against a real backend.
#include <sstream>

#include <gtest/gtest.h>

#include "backend/backend_tool.h"
#include "client_fixture.h"

namespace kravo::testing {
namespace {

TEST(BackendTool, AccountThenGemsThenTheSameAccountAgain) {
    ServerFixture server;
    LogCapture log;  // the commands' log lines stay out of the test output
    auto base = FreshFolder("bot-home");
    auto home = base / "not-yet-there";  // made by the command
    std::ostringstream out, err;
    ASSERT_EQ(backend_tool::Account(server.Url(), home, out, err), 0) << err.str();
    auto first = nlohmann::json::parse(out.str());
    EXPECT_EQ(out.str().find('\n'), out.str().size() - 1);  // one line
    EXPECT_EQ(first["guest"], true);
    EXPECT_EQ(first["gems"], 0);
    EXPECT_TRUE(first["cards"].is_object());
    EXPECT_EQ(first["display_name"].get<std::string>().rfind("Guest", 0), 0u);

    std::ostringstream out2;
    ASSERT_EQ(backend_tool::Gems(server.Url(), home, 30, out2, err), 0) << err.str();
    auto gems = nlohmann::json::parse(out2.str());
    EXPECT_EQ(gems["gems"], 30);
    EXPECT_EQ(gems["gamer_id"], first["gamer_id"]);

    std::ostringstream out3, err3;
    EXPECT_EQ(backend_tool::Gems(server.Url(), home, -31, out3, err3), 1);  // would go negative
    EXPECT_NE(err3.str().find("refused"), std::string::npos);

    std::ostringstream out4;
    ASSERT_EQ(backend_tool::Account(server.Url(), home, out4, err), 0);
    auto again = nlohmann::json::parse(out4.str());
    EXPECT_EQ(again["gamer_id"], first["gamer_id"]);  // resumed
    EXPECT_EQ(again["gems"], 30);
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

}  // namespace
}  // namespace kravo::testing
