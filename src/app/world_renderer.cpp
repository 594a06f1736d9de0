/*
 * Draws flat shapes and atlas sprites through SDL, collecting triangles in one vertex list as long
 * as the texture stays the same. Use flushes that list on a texture change, while clears and plain
 * rectangles flush it first and then draw at once, so painting order matches call order. Shapes
 * given in world units go through mView; the Screen variants take pixels directly. Whoever
 * finishes a frame, or draws with SDL in between, has to call Flush or the last batch stays
 * queued.
 */
#include "app/world_renderer.h"

#include <algorithm>
#include <cmath>

namespace kravo::app {

SDL_Color ToSdl(Color c) {
    auto b = [](float v) { return static_cast<Uint8>(std::lround(Clamp01(v) * 255)); };
    return {b(c.r), b(c.g), b(c.b), b(c.a)};
}

// Weights the channels by perceived brightness, so pure green turns a lighter grey (0.587) than
// pure blue (0.114). Alpha is kept.
Color ToGrey(Color c) {
    float l = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    return {l, l, l, c.a};
}

// The shapes here take their colours through this function, so mGrey affects them without a test
// in each method. Vertices already queued keep the colour they were given.
SDL_Color WorldRenderer::Sdl(Color c) const { return ToSdl(mGrey ? ToGrey(c) : c); }

namespace {
SDL_Vertex Vert(Vec2 p, SDL_Color c, float u = 0, float v = 0) { return {{p.x, p.y}, c, {u, v}}; }
}  // namespace

// Submits the queue as plain triangles, three vertices each, with no index list. Clearing keeps
// the vector's storage for the next batch.
void WorldRenderer::Flush() {
    if (mVertices.empty()) return;
    SDL_RenderGeometry(mRenderer, mBatchTexture, mVertices.data(), static_cast<int>(mVertices.size()), nullptr, 0);
    mVertices.clear();
}

// Must run before vertices are added: changing the texture afterwards would draw them with the
// wrong one. Untextured shapes pass null, so alternating them with sprites costs a draw call per
// switch.
void WorldRenderer::Use(SDL_Texture* texture) {
    if (texture != mBatchTexture) {
        Flush();
        mBatchTexture = texture;
    }
}

void WorldRenderer::Clear(Color c) {
    // Without this, shapes queued before the clear would be drawn on top of it.
    Flush();
    SDL_Color s = Sdl(c);
    SDL_SetRenderDrawColor(mRenderer, s.r, s.g, s.b, 255);
    SDL_RenderClear(mRenderer);
}

void WorldRenderer::FillRect(Vec2 min, Vec2 max, Color c) {
    Vec2 a = mView.WorldToScreen(min), b = mView.WorldToScreen(max);
    // World y points up and screen y down, so the lower world corner lands at the larger screen y;
    // sorting gives a rectangle with positive size.
    ScreenRect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), c);
}

void WorldRenderer::ScreenRect(float x0, float y0, float x1, float y1, Color c) {
    // Axis-aligned rectangles take the renderer's fast fill, not the triangle path.
    Flush();
    SDL_Color s = Sdl(c);
    SDL_SetRenderDrawColor(mRenderer, s.r, s.g, s.b, s.a);
    SDL_FRect r{x0, y0, x1 - x0, y1 - y0};
    SDL_RenderFillRectF(mRenderer, &r);
}

// Same area as ScreenRect, but queued as two triangles, so it joins a run of untextured shapes
// without breaking the batch.
void WorldRenderer::ScreenQuad(float x0, float y0, float x1, float y1, Color c) {
    Use(nullptr);
    SDL_Color s = Sdl(c);
    Vec2 p0{x0, y0}, p1{x1, y0}, p2{x1, y1}, p3{x0, y1};
    mVertices.insert(mVertices.end(), {Vert(p0, s), Vert(p1, s), Vert(p2, s), Vert(p0, s), Vert(p2, s), Vert(p3, s)});
}

void WorldRenderer::ScreenCircle(Vec2 center, float radius, Color c) {
    Use(nullptr);
    SDL_Color s = Sdl(c);
    // Detail follows the size in pixels: radius 40 gives 32 segments, while radius 10 would give 8
    // and is raised to 12.
    int n = std::clamp(static_cast<int>(radius * 0.8f), 12, 64);
    for (int i = 0; i < n; ++i) {
        float a0 = 2 * PI * i / n, a1 = 2 * PI * (i + 1) / n;
        mVertices.push_back(Vert(center, s));
        mVertices.push_back(Vert(center + Vec2{std::cos(a0), std::sin(a0)} * radius, s));
        mVertices.push_back(Vert(center + Vec2{std::cos(a1), std::sin(a1)} * radius, s));
    }
}

void WorldRenderer::FillCircle(Vec2 center, float radius, Color c, int segments) {
    float px = radius * mView.PixelsPerUnit;
    // Zero or less asks for an automatic count based on the radius on screen, so zooming in adds
    // segments up to 96.
    if (segments <= 0) segments = std::clamp(static_cast<int>(px * 0.8f), 12, 96);
    Use(nullptr);
    SDL_Color s = Sdl(c);
    Vec2 sc = mView.WorldToScreen(center);
    for (int i = 0; i < segments; ++i) {
        float a0 = 2 * PI * i / segments, a1 = 2 * PI * (i + 1) / segments;
        mVertices.push_back(Vert(sc, s));
        mVertices.push_back(Vert(sc + Vec2{std::cos(a0), -std::sin(a0)} * px, s));
        mVertices.push_back(Vert(sc + Vec2{std::cos(a1), -std::sin(a1)} * px, s));
    }
}

void WorldRenderer::Ring(Vec2 center, float radius, float width, Color c, float fill, float startDeg) {
    fill = Clamp01(fill);
    if (fill <= 0) return;
    // w is half the band's width, so the ring straddles the radius, half inside and half outside.
    float px = radius * mView.PixelsPerUnit, w = width * mView.PixelsPerUnit * 0.5f;
    // Segments scale with the fill to keep their length steady: a 100 pixel radius gives 80 for a
    // full ring and 20 for a quarter.
    int segments = std::max(3, static_cast<int>(std::clamp(px * 0.8f, 16.0f, 128.0f) * fill));
    Use(nullptr);
    SDL_Color s = Sdl(c);
    Vec2 sc = mView.WorldToScreen(center);
    // Clockwise from startDeg, as a radial fill reads.
    float start = startDeg * DEG2RAD, span = -2 * PI * fill;
    // Neighbouring steps compute their shared edge from the same angle, so the quads meet without
    // gaps.
    for (int i = 0; i < segments; ++i) {
        float a0 = start + span * i / segments, a1 = start + span * (i + 1) / segments;
        Vec2 d0{std::cos(a0), -std::sin(a0)}, d1{std::cos(a1), -std::sin(a1)};
        Vec2 i0 = sc + d0 * (px - w), o0 = sc + d0 * (px + w), i1 = sc + d1 * (px - w), o1 = sc + d1 * (px + w);
        mVertices.insert(mVertices.end(), {Vert(i0, s), Vert(o0, s), Vert(o1, s), Vert(i0, s), Vert(o1, s), Vert(i1, s)});
    }
}

void WorldRenderer::Line(Vec2 a, Vec2 b, float width, Color c) {
    Vec2 sa = mView.WorldToScreen(a), sb = mView.WorldToScreen(b);
    // At least half a pixel to either side, so a thin line stays about one pixel wide when zoomed
    // out.
    float hw0 = std::max(0.5f, width * mView.PixelsPerUnit * 0.5f);
    // Straight lines use the fast fill, extended by half the width at both ends. Equal end points
    // land here too and give a small square, so Normalized below does not get a zero vector from
    // them.
    if (sa.x == sb.x || sa.y == sb.y) {
        ScreenRect(std::min(sa.x, sb.x) - hw0, std::min(sa.y, sb.y) - hw0, std::max(sa.x, sb.x) + hw0,
                   std::max(sa.y, sb.y) + hw0, c);
        return;
    }
    Use(nullptr);
    Vec2 d = (sb - sa).Normalized();
    float hw = std::max(0.5f, width * mView.PixelsPerUnit * 0.5f);
    // Perpendicular to the line and half its width long; adding and subtracting it gives the four
    // corners.
    Vec2 n{-d.y * hw, d.x * hw};
    SDL_Color s = Sdl(c);
    mVertices.insert(mVertices.end(),
                     {Vert(sa + n, s), Vert(sb + n, s), Vert(sb - n, s), Vert(sa + n, s), Vert(sb - n, s), Vert(sa - n, s)});
}

// Builds a fan from the first point, so the outline has to be convex; five points give three
// triangles. Fewer than three draw nothing.
void WorldRenderer::FillPolygon(const std::vector<Vec2>& convex, Color c) {
    if (convex.size() < 3) return;
    Use(nullptr);
    SDL_Color s = Sdl(c);
    Vec2 p0 = mView.WorldToScreen(convex[0]);
    for (std::size_t i = 1; i + 1 < convex.size(); ++i) {
        mVertices.push_back(Vert(p0, s));
        mVertices.push_back(Vert(mView.WorldToScreen(convex[i]), s));
        mVertices.push_back(Vert(mView.WorldToScreen(convex[i + 1]), s));
    }
}

void WorldRenderer::Sprite(const std::string& name, Vec2 pos, float size, float rotationDeg, Color tint) {
    // With no atlas texture the sprite is skipped, and the current batch is left undisturbed.
    if (!mAtlas->Texture()) return;
    Use(SpriteTexture());
    const SpriteRect& r = mAtlas->Find(name);
    float inv = 1.0f / mAtlas->AtlasSize();
    float u0 = r.X * inv, v0 = r.Y * inv, u1 = (r.X + r.W) * inv, v1 = (r.Y + r.H) * inv;
    Vec2 c = mView.WorldToScreen(pos);
    float h = size * 0.5f * mView.PixelsPerUnit;
    // Screen y is down, so a counter-clockwise world rotation is clockwise on screen.
    float a = -rotationDeg * DEG2RAD, ca = std::cos(a), sa = std::sin(a);
    // Rotates a corner of the -1..1 square, then scales by the half side h, so the sprite turns
    // about its centre.
    auto corner = [&](float x, float y) { return c + Vec2{x * ca - y * sa, x * sa + y * ca} * h; };
    SDL_Color s = Sdl(tint);
    SDL_Vertex tl = Vert(corner(-1, -1), s, u0, v0), tr = Vert(corner(1, -1), s, u1, v0);
    SDL_Vertex br = Vert(corner(1, 1), s, u1, v1), bl = Vert(corner(-1, 1), s, u0, v1);
    mVertices.insert(mVertices.end(), {tl, tr, br, tl, br, bl});
}

// The unrotated pixel version: the rectangle's sides may differ, in which case the sprite is
// stretched to fit.
void WorldRenderer::ScreenSprite(const std::string& name, float x0, float y0, float x1, float y1, Color tint) {
    if (!mAtlas->Texture()) return;
    Use(SpriteTexture());
    const SpriteRect& r = mAtlas->Find(name);
    float inv = 1.0f / mAtlas->AtlasSize();
    float u0 = r.X * inv, v0 = r.Y * inv, u1 = (r.X + r.W) * inv, v1 = (r.Y + r.H) * inv;
    SDL_Color s = Sdl(tint);
    SDL_Vertex tl = Vert({x0, y0}, s, u0, v0), tr = Vert({x1, y0}, s, u1, v0);
    SDL_Vertex br = Vert({x1, y1}, s, u1, v1), bl = Vert({x0, y1}, s, u0, v1);
    mVertices.insert(mVertices.end(), {tl, tr, br, tl, br, bl});
}

}  // namespace kravo::app
