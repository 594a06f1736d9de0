#include "app/map_drawing.h"

#include <cmath>

namespace kravo::app {

void DrawGround(WorldRenderer& w, float half, float centreRadius) {
    const View& v = w.GetView();
    Vec2 lo = v.Min(), hi = v.Max();
    // Outside: a darker green fills the screen, then the map square on top.
    w.FillRect(lo, hi, {0.14f, 0.26f, 0.15f, 1});
    Vec2 mlo{std::max(lo.x, -half), std::max(lo.y, -half)}, mhi{std::min(hi.x, half), std::min(hi.y, half)};
    if (mlo.x < mhi.x && mlo.y < mhi.y) w.FillRect(mlo, mhi, {0.36f, 0.58f, 0.30f, 1});
    // Grid every 2 units, faint.
    Color grid{0.30f, 0.50f, 0.25f, 0.55f};
    const float step = 2;
    for (float x = std::ceil(mlo.x / step) * step; x <= mhi.x; x += step) w.Line({x, mlo.y}, {x, mhi.y}, 0.04f, grid);
    for (float y = std::ceil(mlo.y / step) * step; y <= mhi.y; y += step) w.Line({mlo.x, y}, {mhi.x, y}, 0.04f, grid);
    if (centreRadius > 0) {
        w.FillCircle({0, 0}, centreRadius, {0.40f, 0.55f, 0.28f, 0.35f});
        w.Ring({0, 0}, centreRadius, 0.12f, {0.55f, 0.45f, 0.25f, 0.45f});
    }
    // The border.
    Color edge{0.92f, 0.88f, 0.70f, 0.85f};
    float t = 0.15f;
    w.Line({-half, -half}, {half, -half}, t, edge);
    w.Line({half, -half}, {half, half}, t, edge);
    w.Line({half, half}, {-half, half}, t, edge);
    w.Line({-half, half}, {-half, -half}, t, edge);
}

void DrawUnit(WorldRenderer& w, const std::string& type, Vec2 pos, float size, float rotationDeg, Color owner) {
    w.Sprite("shadow", pos + Vec2{0.05f, -0.08f} * size, size * 0.9f, 0, {1, 1, 1, 0.8f});
    w.Sprite(type + "_Body", pos, size, rotationDeg);
    w.Sprite(type + "_Colored", pos, size, rotationDeg, owner);
    if (w.Atlas().Has(type + "_Weapon")) w.Sprite(type + "_Weapon", pos + Rotate({0.4f * size, -0.15f * size}, rotationDeg), size, rotationDeg);
}

}  // namespace kravo::app
