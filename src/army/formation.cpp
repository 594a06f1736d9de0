/*
 * Computes hexagon slot offsets for soldiers and packs map positions and headings into small
 * integers. Precalculate fills both tables from GetCircle and GetDesiredPos, and encoding and
 * decoding agree only when both sides use the same map size.
 */
#include "army/formation.h"

#include <cmath>

namespace kravo {

namespace formation {

std::vector<Vec2> POSITIONS;
std::vector<int> CIRCLES;

int GetCircle(int i) {
    if (i <= 0) return 0;
    double v = (std::sqrt(static_cast<double>(4 * i / 3 + 1)) - 1.0) / 2.0;
    return static_cast<int>(std::ceil(v));
}

Vec2 GetDesiredPos(int i) {
    int c = GetCircle(i);
    if (c == 0) return {};
    // k counts along the ring. Slot 8 is on ring 2, so k = 1, side 0, step 1: (2, 0) moves one
    // unit along the edge to (1.5, 0.866).
    int k = i - 3 * c * (c - 1) - 1;
    int side = k / c;
    int step = k % c;
    Vec2 a = HEXAGON_POS[side];
    Vec2 b = HEXAGON_POS[(side + 1) % 6];
    return a * static_cast<float>(c) + (b - a) * static_cast<float>(step);
}

void Precalculate(int maxSoldier) {
    if (maxSoldier <= static_cast<int>(POSITIONS.size())) return;
    POSITIONS.resize(maxSoldier);
    CIRCLES.resize(maxSoldier);
    for (int i = 0; i < maxSoldier; ++i) {
        CIRCLES[i] = GetCircle(i);
        POSITIONS[i] = GetDesiredPos(i);
    }
}

}  // namespace formation

PositionCode::PositionCode(float mapSize)
    : mRatio(65535.0f / (2.0f * mapSize)), mHalf(static_cast<int>(mapSize)) {}

std::int32_t PositionCode::Encode(Vec2 p) const {
    auto axis = [this](float v) -> std::uint32_t {
        float f = mRatio * (v + static_cast<float>(mHalf));
        if (!(f > 0)) return 0;  // also NaN
        if (f >= 65535.0f) return 65535;
        // Truncates: with map size 100, x = 0 gives 32767 and decodes to about -0.0015.
        return static_cast<std::uint32_t>(f);
    };
    std::uint32_t code = axis(p.x) | (axis(p.y) << 16);
    return static_cast<std::int32_t>(code);
}

Vec2 PositionCode::Decode(std::int32_t code) const {
    std::uint32_t u = static_cast<std::uint32_t>(code);
    float x = static_cast<float>(u & 0xFFFFu) / mRatio - static_cast<float>(mHalf);
    float y = static_cast<float>(u >> 16) / mRatio - static_cast<float>(mHalf);
    return {x, y};
}

std::uint8_t PositionCode::EncodeAngle(float angle) {
    // An angle of 0 becomes 128; pi would give 255.5 and is held at 255.
    float b = angle * BYTE_ANGLE_RATIO + 128.0f;
    if (!(b > 0)) return 0;
    if (b >= 255.0f) return 255;
    return static_cast<std::uint8_t>(b);
}

float PositionCode::DecodeAngle(std::uint8_t b) {
    return (static_cast<float>(b) - 128.0f) / BYTE_ANGLE_RATIO;
}

}  // namespace kravo
