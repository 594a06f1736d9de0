#pragma once
// Hexagonal formation tables and the network encodings of positions and headings.
//
// Slot i of a group sits on hexagonal ring CIRCLES[i] (ring 0 is the centre, ring c >= 1 holds 6c
// slots) at the unit-lattice offset POSITIONS[i]; each ring starts at its corner (c, 0) and runs
// counter-clockwise. The tables are computed once for Game.MaxSoldier slots.
#include <cstdint>
#include <vector>

#include "platform/math.h"

namespace kravo {

namespace formation {

inline constexpr float SQRT3ON2 = 0.8660254f;
// Corners of the unit hexagon, counter-clockwise from +x.
inline constexpr Vec2 HEXAGON_POS[6] = {{1, 0},  {0.5f, SQRT3ON2},   {-0.5f, SQRT3ON2},
                                        {-1, 0}, {-0.5f, -SQRT3ON2}, {0.5f, -SQRT3ON2}};

// Ring of slot i: ceil((sqrt(floor(4i/3) + 1) - 1) / 2).
int GetCircle(int i);
// Offset of slot i on the unit lattice.
Vec2 GetDesiredPos(int i);
// Slots of rings 0 .. c: 3c(c + 1) + 1.
constexpr int GetTotalUnits(int c) {
    return 3 * c * (c + 1) + 1;
}

// The tables; computed by Precalculate(maxSoldier) (again only when more slots are asked for).
extern std::vector<Vec2> POSITIONS;
extern std::vector<int> CIRCLES;
void Precalculate(int maxSoldier);
// Ring of slot i, also past the table's end.
inline int CircleOf(int i) {
    return i >= 0 && i < static_cast<int>(CIRCLES.size()) ? CIRCLES[i] : GetCircle(i);
}

}  // namespace formation

// Position code: a map position packed into 32 bits (16 bits per axis), and the heading byte.
// Coordinates in [-H, +H] with H = trunc(MapSize) are representable; values beyond are clamped to
// the edge rather than wrapped to the far side of the map.
class PositionCode {
public:
    explicit PositionCode(float mapSize);
    std::int32_t Encode(Vec2 p) const;
    Vec2 Decode(std::int32_t code) const;
    float Ratio() const { return mRatio; }
    int HalfMapSize() const { return mHalf; }

    static constexpr float BYTE_ANGLE_RATIO = 40.58451f;  // 255 / 2 pi
    // angle in radians in [-pi, pi].
    static std::uint8_t EncodeAngle(float angle);
    static float DecodeAngle(std::uint8_t b);

private:
    float mRatio;
    int mHalf;
};

}  // namespace kravo
