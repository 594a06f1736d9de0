#pragma once
// Visual parts of units, buildings and projectiles as plain data: the front end draws them, the game
// tints, scales, turns and hides them, tests read them.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/math.h"

namespace kravo {

struct SpritePart {
    std::string Sprite;  // atlas sprite name
    Color Colour = Color::White();
    float Scale = 1;
    float Rotation = 0;  // degrees about the view axis, relative to the owning object
    Vec2 Offset;         // relative to the owning object
    int Order = 0;       // drawing order, higher in front
    bool Visible = true;
};

// Piecewise linear curve over its keys (input, value); flat outside them.
struct AnimationCurve {
    std::vector<std::pair<float, float>> Keys;

    float Evaluate(float t) const {
        if (Keys.empty()) return 1;
        if (t <= Keys.front().first) return Keys.front().second;
        if (t >= Keys.back().first) return Keys.back().second;
        auto it = std::upper_bound(Keys.begin(), Keys.end(), t,
                                   [](float v, const std::pair<float, float>& k) { return v < k.first; });
        const auto& b = *it;
        const auto& a = *(it - 1);
        float span = b.first - a.first;
        return span <= 0 ? b.second : a.second + (b.second - a.second) * (t - a.first) / span;
    }
};

// A short-lived effect (breath, blow, explosion): a picture shown for a while.
struct EffectTemplate {
    SpritePart Sprite;
    float Duration = 0.5f;  // seconds a spawned copy lives
    bool IsSet() const { return !Sprite.Sprite.empty(); }
};

}  // namespace kravo
