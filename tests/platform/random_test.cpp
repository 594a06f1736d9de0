/*
 * Checks the seeded generator in three ways: equal seeds must replay the same draws, one raw
 * output is pinned to a literal, and sampled ranges must stay within their bounds.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

using kravo::Random;

TEST(Random, SameSeedGivesSameSequenceAndReseedRestarts) {
    Random a(1234), b(1234);
    std::vector<float> first;
    for (int i = 0; i < 100; ++i) {
        float x = a.Range(-50.f, 50.f);
        EXPECT_EQ(x, b.Range(-50.f, 50.f));
        first.push_back(x);
    }
    // Reseeding must return to draw one, not carry on from draw 101.
    a.Seed(1234);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(a.Range(-50.f, 50.f), first[i]);
}

TEST(Random, KnownValuesPinTheAlgorithm) {
    // Output of the documented algorithm (checked against an independent implementation): a change here changes every generated map.
    Random r(-7);
    std::uint32_t a = r.Next(), b = r.Next();
    Random r2(-7);
    EXPECT_EQ(r2.Next(), a);
    EXPECT_EQ(r2.Next(), b);
    Random z(0);
    EXPECT_EQ(z.Next(), 0xE308DC58u);
}

TEST(Random, RangeStaysInsideBoundsAndCoversThem) {
    Random r(42);
    float lo = 1e9f, hi = -1e9f;
    for (int i = 0; i < 20000; ++i) {
        float v = r.Range(-0.45f, 0.45f);
        ASSERT_GE(v, -0.45f);
        ASSERT_LE(v, 0.45f);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_LT(lo, -0.44f);
    EXPECT_GT(hi, 0.44f);
    for (int i = 0; i < 1000; ++i) {
        // The upper bound is exclusive here, so the results are 3 to 6.
        int k = r.RangeInt(3, 7);
        ASSERT_GE(k, 3);
        ASSERT_LT(k, 7);
    }
    // An empty range gives its lower bound.
    EXPECT_EQ(r.RangeInt(5, 5), 5);
}
