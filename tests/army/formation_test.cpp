/*
 * Checks the pure calculations that lords rely on: formation slots, packed positions and headings,
 * and colours. The slot tables are filled by Precalculate, so each formation test calls it with
 * enough slots before reading them. No match is started here.
 */
#include "army/formation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "army/player.h"
#include "engagement/utils.h"

using namespace kravo;

namespace {
// Slot coordinates involve sqrt(3)/2, so they are compared with a small tolerance.
void ExpectNear(Vec2 a, Vec2 b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
}
}  // namespace

// Ring c holds 6c slots after the single centre slot: ring 1 is 1 to 6, ring 2 is 7 to 18, and
// ring 3 starts at 19. Each ring starts on the positive x axis, so slot 6, the last of ring 1,
// lies at -60 degrees.
TEST(Formation, SlotsRunRingByRingCounterClockwise) {
    formation::Precalculate(40);
    ExpectNear(formation::POSITIONS[0], {0, 0});
    EXPECT_EQ(formation::CIRCLES[0], 0);
    ExpectNear(formation::POSITIONS[1], {1, 0});
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(formation::CIRCLES[i], 1) << i;
    ExpectNear(formation::POSITIONS[6], {0.5f, -0.8660254f});
    ExpectNear(formation::POSITIONS[7], {2, 0});
    EXPECT_EQ(formation::CIRCLES[7], 2);
    // Halfway between the corners (2, 0) and (1, 1.732) of ring 2.
    ExpectNear(formation::POSITIONS[8], {1.5f, 0.8660254f});
    EXPECT_EQ(formation::CIRCLES[18], 2);
    EXPECT_EQ(formation::CIRCLES[19], 3);
    ExpectNear(formation::POSITIONS[19], {3, 0});
    // Every slot of ring c lies on the hexagon of "radius" c: no two slots share a place.
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(seen.insert({static_cast<int>(std::lround(formation::POSITIONS[i].x * 1000)),
                                 static_cast<int>(std::lround(formation::POSITIONS[i].y * 1000))})
                        .second)
            << i;
}

TEST(Formation, TotalUnitsMatchesRingTable) {
    formation::Precalculate(200);
    EXPECT_EQ(Player::GetTotalUnits(0), 1);
    EXPECT_EQ(Player::GetTotalUnits(1), 7);
    EXPECT_EQ(Player::GetTotalUnits(2), 19);
    // The total through ring c is 1 + 3c(c + 1). As slots count from 0, index total - 1 is the
    // last of ring c and index total the first of the next. The highest index read is 127, within
    // the 200 prepared.
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(formation::CIRCLES[Player::GetTotalUnits(c) - 1], c);
        EXPECT_EQ(formation::CIRCLES[Player::GetTotalUnits(c)], c + 1);
    }
}

TEST(PositionCode, OriginAndRoundTrip) {
    PositionCode code(100);
    // Each axis takes 16 bits. Zero falls at 32767.5 of 65535 and is cut to 32767, or 0x7FFF,
    // which decodes to about -0.0015.
    EXPECT_EQ(static_cast<std::uint32_t>(code.Encode({0, 0})), 0x7FFF7FFFu);
    Vec2 back = code.Decode(code.Encode({0, 0}));
    EXPECT_NEAR(back.x, -0.0015f, 1e-4f);
    EXPECT_NEAR(back.y, -0.0015f, 1e-4f);
    const float step = 2 * 100.0f / 65535;
    for (Vec2 p : {Vec2{12.34f, -56.7f}, Vec2{-99.9f, 99.9f}, Vec2{0.7f, -0.3f}}) {
        Vec2 d = code.Decode(code.Encode(p));
        // Encoding rounds down, so the decoded value lies at or below the original by at most one
        // step, about 0.003 here.
        EXPECT_LE(p.x - d.x, step + 1e-4f);
        EXPECT_GE(p.x - d.x, -1e-4f);
        EXPECT_LE(p.y - d.y, step + 1e-4f);
        EXPECT_GE(p.y - d.y, -1e-4f);
    }
}

TEST(PositionCode, OutOfRangeIsClampedNotWrapped) {
    PositionCode code(100);
    Vec2 far = code.Decode(code.Encode({500, -500}));
    EXPECT_NEAR(far.x, 100, 0.01f);
    EXPECT_NEAR(far.y, -100, 0.01f);
}

TEST(PositionCode, HeadingByte) {
    EXPECT_EQ(PositionCode::EncodeAngle(PI), 255);
    // Zero falls at 127.5 of 255 and becomes 128, so headings round to nearest, unlike positions.
    EXPECT_EQ(PositionCode::EncodeAngle(0), 128);
    EXPECT_EQ(PositionCode::EncodeAngle(-PI), 0);
    EXPECT_NEAR(PositionCode::DecodeAngle(PositionCode::EncodeAngle(1.0f)), 1.0f, 1.0f / 40);
}

TEST(Colours, HsvToRgbEdgeCases) {
    EXPECT_EQ(Utils::HsvToRgb(120, 1, 1), (Color{0, 1, 0, 1}));
    EXPECT_EQ(Utils::HsvToRgb(-60, 1, 1), Utils::HsvToRgb(300, 1, 1));
    EXPECT_EQ(Utils::HsvToRgb(300, 1, 1), (Color{1, 0, 1, 1}));
    Color grey = Utils::HsvToRgb(30, 0, 0.5);
    // 0.5 * 255 is 127.5, and the channel is cut to 127.
    EXPECT_FLOAT_EQ(grey.r, 127.0f / 255);
    EXPECT_FLOAT_EQ(grey.g, 127.0f / 255);
    EXPECT_FLOAT_EQ(grey.b, 127.0f / 255);
    EXPECT_EQ(Utils::HsvToRgb(200, 1, 0), Color::Black());
    EXPECT_EQ(Utils::HsvToRgb(720 + 120, 1, 1), (Color{0, 1, 0, 1}));
}

TEST(Colours, LordColoursRepeatEvery21Ids) {
    std::set<std::tuple<float, float, float>> hues;
    for (int id = 0; id < 21; ++id) {
        Color c = Player::GetColor(id);
        EXPECT_EQ(c, Player::GetColor(id + 21)) << id;
        // Exact float comparison is enough, since equal ids modulo 21 give identical colours.
        hues.insert({c.r, c.g, c.b});
    }
    EXPECT_EQ(hues.size(), 21u);
    // Whole 0..255 steps.
    Color c = Player::GetColor(5);
    EXPECT_FLOAT_EQ(c.r * 255, std::round(c.r * 255));
}
