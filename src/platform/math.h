/*
 * Provides 2D vector arithmetic, scalar clamping and interpolation, degree-based direction helpers
 * and a colour value. Vec2 operations return new values, except the compound assignments, which
 * change the vector in place. Angles are passed and returned in degrees and converted to radians
 * only around the trigonometric calls.
 */
#pragma once
// 2D vector and the few helpers the game needs.
#include <algorithm>
#include <cmath>

namespace kravo {

struct Vec2 {
    float x = 0, y = 0;
    constexpr Vec2() = default;
    constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}

    constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2 operator-() const { return {-x, -y}; }
    constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
    constexpr Vec2 operator/(float s) const { return {x / s, y / s}; }
    constexpr Vec2& operator+=(Vec2 o) { x += o.x; y += o.y; return *this; }
    constexpr Vec2& operator-=(Vec2 o) { x -= o.x; y -= o.y; return *this; }
    constexpr Vec2& operator*=(float s) { x *= s; y *= s; return *this; }
    // Compares components exactly, with no tolerance for rounding.
    constexpr bool operator==(const Vec2&) const = default;

    constexpr float SqrMagnitude() const { return x * x + y * y; }
    float Magnitude() const { return std::sqrt(SqrMagnitude()); }
    Vec2 Normalized() const {
        float m = Magnitude();
        // Vectors this short have no reliable direction; zero is returned instead of dividing by
        // almost nothing.
        return m > 1e-5f ? Vec2{x / m, y / m} : Vec2{};
    }
    static constexpr float Dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
    static float Distance(Vec2 a, Vec2 b) { return (a - b).Magnitude(); }
    static constexpr float SqrDistance(Vec2 a, Vec2 b) { return (a - b).SqrMagnitude(); }
    // t is not limited: from (0, 0) to (2, 0), t = 1.5 gives (3, 0).
    static constexpr Vec2 Lerp(Vec2 a, Vec2 b, float t) { return a + (b - a) * t; }
    // Moves a towards b by at most maxDelta.
    static Vec2 MoveTowards(Vec2 a, Vec2 b, float maxDelta) {
        Vec2 d = b - a;
        float m = d.Magnitude();
        // Returning b itself lands exactly on the target without overshooting. Otherwise, (0, 0)
        // towards (3, 4) by 2 has m = 5 and gives (1.2, 1.6).
        if (m <= maxDelta || m < 1e-6f) return b;
        return a + d / m * maxDelta;
    }
    Vec2 ClampMagnitude(float maxLength) const {
        float m2 = SqrMagnitude();
        // Comparing squares saves a square root when nothing changes; (6, 8) limited to 5 has 100
        // > 25 and becomes (3, 4).
        if (m2 <= maxLength * maxLength) return *this;
        return Normalized() * maxLength;
    }
};

constexpr Vec2 operator*(float s, Vec2 v) { return v * s; }

constexpr float PI = 3.14159265358979323846f;
constexpr float DEG2RAD = PI / 180.0f;
constexpr float RAD2DEG = 180.0f / PI;

// Expects lo <= hi; with the bounds swapped the result is hi.
inline float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
inline float Clamp01(float v) { return Clamp(v, 0.0f, 1.0f); }
inline float Lerp(float a, float b, float t) { return a + (b - a) * t; }
// Angle in degrees of a direction, counter-clockwise from +x.
inline float AngleDeg(Vec2 d) { return std::atan2(d.y, d.x) * RAD2DEG; }
inline Vec2 FromAngleDeg(float deg) { return {std::cos(deg * DEG2RAD), std::sin(deg * DEG2RAD)}; }
// Positive angles turn counter-clockwise: (1, 0) by 90 degrees gives about (0, 1).
inline Vec2 Rotate(Vec2 v, float deg) {
    float c = std::cos(deg * DEG2RAD), s = std::sin(deg * DEG2RAD);
    return {v.x * c - v.y * s, v.x * s + v.y * c};
}

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    constexpr bool operator==(const Color&) const = default;
    static constexpr Color White() { return {1, 1, 1, 1}; }
    static constexpr Color Black() { return {0, 0, 0, 1}; }
    static constexpr Color Red() { return {1, 0, 0, 1}; }
    static constexpr Color Grey() { return {0.5f, 0.5f, 0.5f, 1}; }
};

}  // namespace kravo
