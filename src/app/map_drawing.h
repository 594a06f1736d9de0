#pragma once
// Pieces of the map look shared by the home backdrop and the match.
#include "app/world_renderer.h"

namespace kravo::app {

// Calm green ground with a faint grid inside the square [-half, half]², darker outside, a clear
// border, and the subtle ring of the centre territory (radius 0 for none).
void DrawGround(WorldRenderer& w, float halfSize, float centreRadius);

// A unit sprite with its owner colour layer, a soft shadow under it.
void DrawUnit(WorldRenderer& w, const std::string& type, Vec2 pos, float size, float rotationDeg, Color owner);

}  // namespace kravo::app
