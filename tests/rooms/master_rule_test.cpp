// The latency rule of the master role: the role moves only from a master over the limit for two
// checks running to a player clearly better, never when everybody is slow.
#include <gtest/gtest.h>

#include "server/rooms/master_rule.h"

using namespace kravo;

TEST(MasterRule, TheRoleMovesOnlyToAClearlyBetterPlayerAfterTwoChecksOver) {
    const MasterLatencyRule rule;  // limit 350 ms, candidates under 262.5 ms and 100 ms better
    struct Case {
        const char* what;
        double master;
        std::vector<MasterCandidate> others;
        std::uint16_t second;  // the answer of the second check in a row
    } cases[] = {
        {"a master under the limit keeps it", 300, {{2, 20}}, 0},
        {"everybody over the limit: nobody is better enough", 600, {{2, 400}, {3, 380}}, 0},
        {"a steady 300 ms room never moves", 360, {{2, 300}, {3, 310}}, 0},
        {"the best is under the limit but barely better", 360, {{2, 261}}, 0},
        {"a clearly better player takes it", 500, {{2, 300}, {3, 120}, {4, 200}}, 3},
        {"alone: nobody to take it", 900, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int over = 0;
        EXPECT_EQ(rule.Check(c.master, c.others, over), 0) << "one check over is not enough";
        EXPECT_EQ(rule.Check(c.master, c.others, over), c.second);
    }
    // A dip under the limit starts the run again.
    int over = 0;
    const std::vector<MasterCandidate> fast = {{2, 50}};
    EXPECT_EQ(rule.Check(500, fast, over), 0);
    EXPECT_EQ(rule.Check(300, fast, over), 0);
    EXPECT_EQ(rule.Check(500, fast, over), 0);
    EXPECT_EQ(rule.Check(500, fast, over), 2);
}
