#pragma once
// The shot a ranged unit or a building's shooter holds: copied into a flying projectile when fired
// and hidden while reloading.
#include "units/sprite_part.h"

namespace kravo {

enum class ProjectileKind {
    None = 0,
    Arrow = 1,       // follows one soldier or building and hurts only it
    EnergyBall = 2,  // flies to a fixed point and hurts everything hostile around it
};

struct ProjectileTemplate {
    ProjectileKind Kind = ProjectileKind::None;
    SpritePart Sprite;           // offset and rotation relative to the holder; Visible = held shot shown
    float Radius = 0;            // energy ball: radius of the blast
    EffectTemplate ExplosionFX;  // energy ball: effect spawned on arrival
    bool IsSet() const { return Kind != ProjectileKind::None; }
};

}  // namespace kravo
