#pragma once
// The seedable pseudo-random generator. Every client must draw the same sequence from the same
// seed, so the algorithm and the float formula are fixed here and use no standard distribution:
//
//   state: four 32-bit words of xoshiro128**, filled from the seed by splitmix32;
//   Next():            xoshiro128** output (32 bits);
//   Value01():         (Next() >> 8) / 16777215, computed in double: uniform over [0, 1], both ends;
//   Range(min, max):   float(min + (max - min) * Value01()) in double, then rounded to float;
//   RangeInt(min, max): min + (Next() * (max - min)) >> 32 over [min, max) (max exclusive).
#include <array>
#include <cstdint>

namespace kravo {

class Random {
public:
    explicit Random(std::int32_t seed = 0) { Seed(seed); }

    void Seed(std::int32_t seed);
    std::uint32_t Next();
    double Value01();
    float Range(float min, float max);
    int RangeInt(int minInclusive, int maxExclusive);

    using State = std::array<std::uint32_t, 4>;
    State GetState() const { return mState; }
    void SetState(const State& s) { mState = s; }

private:
    State mState{};
};

}  // namespace kravo
