/*
 * Draws the ground, the border and the units in world coordinates through the renderer. DrawGround
 * has to come first in a frame, as it clears the screen; DrawUnit then stacks its sprites from the
 * shadow up.
 */
#include "app/map_drawing.h"

#include <cmath>

namespace kravo::app {

void DrawGround(WorldRenderer& w, float half, float centreRadius) {
    const View& v = w.GetView();
    Vec2 lo = v.Min(), hi = v.Max();
    // The map square in calm green; outside it a darker green. The screen is cleared to the colour
    // that covers most of it, so only the rest is filled (fill rate matters on software renderers).
    const Color inside{0.36f, 0.58f, 0.30f, 1}, outside{0.14f, 0.26f, 0.15f, 1};
    Vec2 mlo{std::max(lo.x, -half), std::max(lo.y, -half)}, mhi{std::min(hi.x, half), std::min(hi.y, half)};
    const bool anyInside = mlo.x < mhi.x && mlo.y < mhi.y;
    // With half at 30 and a view 80 by 40 around the origin, the square covers 60 by 40 of it, a
    // share of 0.75: the screen is cleared to the inside colour and two side strips are filled.
    const float insideShare = anyInside ? (mhi.x - mlo.x) * (mhi.y - mlo.y) / ((hi.x - lo.x) * (hi.y - lo.y)) : 0;
    if (insideShare >= 0.5f) {
        w.Clear(inside);
        // The side strips take the full height and the lower and upper ones stop at the square's
        // edges, so no corner is filled twice.
        if (mlo.x > lo.x) w.FillRect(lo, {mlo.x, hi.y}, outside);
        if (mhi.x < hi.x) w.FillRect({mhi.x, lo.y}, hi, outside);
        if (mlo.y > lo.y) w.FillRect({mlo.x, lo.y}, {mhi.x, mlo.y}, outside);
        if (mhi.y < hi.y) w.FillRect({mlo.x, mhi.y}, {mhi.x, hi.y}, outside);
    } else {
        w.Clear(outside);
        if (anyInside) w.FillRect(mlo, mhi, inside);
    }
    // Grid every 2 units, faint.
    Color grid{0.30f, 0.50f, 0.25f, 0.55f};
    const float step = 2;
    // Starting at a multiple of the step keeps the lines fixed to the map as the view moves: a
    // left edge of -7.3 starts at -6.
    for (float x = std::ceil(mlo.x / step) * step; x <= mhi.x; x += step) w.Line({x, mlo.y}, {x, mhi.y}, 0.04f, grid);
    for (float y = std::ceil(mlo.y / step) * step; y <= mhi.y; y += step) w.Line({mlo.x, y}, {mhi.x, y}, 0.04f, grid);
    if (centreRadius > 0 && w.GetView().IsVisible({0, 0}, centreRadius)) {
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
    // The weapon layer is optional, so the atlas is asked first. Its offset is rotated too, which
    // keeps it on the same side of the turning unit.
    if (w.Atlas().Has(type + "_Weapon")) w.Sprite(type + "_Weapon", pos + Rotate({0.4f * size, -0.15f * size}, rotationDeg), size, rotationDeg);
}

}  // namespace kravo::app
