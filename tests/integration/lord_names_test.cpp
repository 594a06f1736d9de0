// The lords of an offline match carry ten different names, none of them the player's, match after
// match in one process (as kravo-bot --offline reports them in its "lords" array).
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "tools/bot/offline_match.h"

using namespace kravo;

TEST(LordNames, EveryOfflineMatchHasTenDifferentNamesNeverThePlayers) {
    for (std::int32_t seed : {1, 2, 3, 4, 5, 6}) {
        bot::OfflineMatch match({.Seed = seed, .Seconds = 0.5});
        while (match.Step()) {
        }
        const auto line = nlohmann::json::parse(bot::ToJson(match.Result()));
        ASSERT_TRUE(line.contains("lords")) << line.dump();
        std::set<std::string> names;
        std::string local;
        for (const auto& lord : line["lords"]) {
            names.insert(lord.value("name", ""));
            if (lord.value("local", false)) local = lord.value("name", "");
        }
        EXPECT_EQ(line["lords"].size(), 10u);
        EXPECT_EQ(names.size(), 10u) << "seed " << seed << ": " << line["lords"].dump();
        EXPECT_FALSE(local.empty());
        EXPECT_EQ(names.count(local), 1u) << "the player's name is his alone";
    }
}
