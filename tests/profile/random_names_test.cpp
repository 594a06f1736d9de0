// Names for the lords of one match: all different, never the player's own.
#include "profile/random_names.h"

#include <gtest/gtest.h>

#include <set>

using namespace kravo;

namespace {

const std::vector<std::string> POOL{"Ann", "Bob", "Cid", "Dora", "Emma", "Finn", "Gus", "Hal", "Ivy", "Jo", "Kit", "Lu"};

}  // namespace

// Eleven of the twelve pool names are left once Emma is barred, enough for nine lords without a
// repeat. The own name comes with stray spaces and mixed case, so a plain string comparison would
// let "Sir Emma" through.
TEST(RandomNames, NineLordsOverManySeedsAreDistinctAndNeverTheOwnName) {
    for (int seed = 1; seed <= 200; ++seed) {
        Random rng(seed);
        auto names = DrawDistinctNames(POOL, "Sir ", 9, "  sir EMMA ", rng);
        ASSERT_EQ(names.size(), 9u);
        std::set<std::string> unique(names.begin(), names.end());
        EXPECT_EQ(unique.size(), 9u) << "seed " << seed;
        EXPECT_EQ(unique.count("Sir Emma"), 0u) << "seed " << seed;
        for (const auto& n : names) EXPECT_EQ(n.rfind("Sir ", 0), 0u) << n;
    }
}

TEST(RandomNames, DrawsAreSpreadAndFollowTheSeed) {
    std::set<std::string> firsts;
    for (int seed = 1; seed <= 200; ++seed) {
        Random rng(seed);
        firsts.insert(DrawDistinctNames(POOL, "Sir ", 1, "", rng).at(0));
    }
    // With an even draw a given name would miss all 200 seeds with a chance of (11/12)^200, about
    // 3 in 100 million; the seeds are fixed, so the outcome repeats.
    EXPECT_EQ(firsts.size(), POOL.size()) << "every name comes first for some seed";
    Random a(42), b(42);
    EXPECT_EQ(DrawDistinctNames(POOL, "Sir ", 9, "", a), DrawDistinctNames(POOL, "Sir ", 9, "", b));
}

TEST(RandomNames, MoreLordsThanNamesAreNumberedAndListDuplicatesCountOnce) {
    Random rng(3);
    // The second Ann and the empty entry drop out and Bob is barred, which leaves one name for
    // five lords.
    auto names = DrawDistinctNames({"Ann", "Bob", "Ann", ""}, "Sir ", 5, "Sir Bob", rng);
    ASSERT_EQ(names.size(), 5u);
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), 5u);
    EXPECT_EQ(names[0], "Sir Ann");  // the only plain name left
    EXPECT_TRUE(unique.count("Sir Ann 2") && unique.count("Sir Ann 3")) << names[1];
    EXPECT_EQ(unique.count("Sir Bob"), 0u);
    Random empty(1);
    auto fallback = DrawDistinctNames({}, "Sir ", 2, "", empty);
    // With no pool the word Lord stands in, and its numbers start at 2 even for the first lord.
    EXPECT_EQ(fallback, (std::vector<std::string>{"Sir Lord 2", "Sir Lord 3"}));
}
