/*
 * Mixes a seed into four state words; each draw reads them, then advances them. Float and integer
 * ranges scale a single draw, so the number of earlier calls decides every later value.
 */
#include "platform/random.h"

namespace kravo {

namespace {
std::uint32_t Rotl(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

std::uint32_t SplitMix32(std::uint32_t& s) {
    std::uint32_t z = (s += 0x9E3779B9u);
    z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
    z = (z ^ (z >> 13)) * 0xC2B2AE35u;
    return z ^ (z >> 16);
}
}  // namespace

void Random::Seed(std::int32_t seed) {
    std::uint32_t s = static_cast<std::uint32_t>(seed);
    for (auto& w : mState) w = SplitMix32(s);
}

std::uint32_t Random::Next() {
    const std::uint32_t result = Rotl(mState[1] * 5, 7) * 9;
    const std::uint32_t t = mState[1] << 9;
    mState[2] ^= mState[0];
    mState[3] ^= mState[1];
    mState[1] ^= mState[2];
    mState[0] ^= mState[3];
    mState[2] ^= t;
    mState[3] = Rotl(mState[3], 11);
    return result;
}

double Random::Value01() { return static_cast<double>(Next() >> 8) / 16777215.0; }

float Random::Range(float min, float max) {
    double v = static_cast<double>(min) + (static_cast<double>(max) - min) * Value01();
    return static_cast<float>(v);
}

int Random::RangeInt(int minInclusive, int maxExclusive) {
    // An empty or reversed range returns here without using up a draw.
    if (maxExclusive <= minInclusive) return minInclusive;
    // The 64-bit subtraction keeps wide ranges from overflowing int. For 0 to 10, a draw of
    // 0x80000000 gives 5.
    std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(maxExclusive) - minInclusive);
    return static_cast<int>(minInclusive + static_cast<std::int64_t>((Next() * span) >> 32));
}

}  // namespace kravo
