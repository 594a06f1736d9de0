#pragma once
// Draws the map in world units through a view transform (world y up, screen y down) with
// SDL_RenderGeometry: filled shapes and rotated, tinted sprites from the atlas.
#include <SDL.h>

#include <string>
#include <vector>

#include "app/sprite_atlas.h"
#include "platform/math.h"

namespace kravo::app {

// World units to screen pixels: the centre of the view lands in the middle of the screen.
struct View {
    Vec2 Center;
    float PixelsPerUnit = 40;
    int ScreenWidth = 1280;
    int ScreenHeight = 720;

    Vec2 WorldToScreen(Vec2 w) const {
        return {(w.x - Center.x) * PixelsPerUnit + ScreenWidth * 0.5f,
                ScreenHeight * 0.5f - (w.y - Center.y) * PixelsPerUnit};
    }
    Vec2 ScreenToWorld(Vec2 s) const {
        return {(s.x - ScreenWidth * 0.5f) / PixelsPerUnit + Center.x,
                (ScreenHeight * 0.5f - s.y) / PixelsPerUnit + Center.y};
    }
    // World rectangle that is visible (min corner, max corner).
    Vec2 Min() const { return ScreenToWorld({0, static_cast<float>(ScreenHeight)}); }
    Vec2 Max() const { return ScreenToWorld({static_cast<float>(ScreenWidth), 0}); }
    bool IsVisible(Vec2 w, float radius) const {
        Vec2 lo = Min(), hi = Max();
        return w.x + radius >= lo.x && w.x - radius <= hi.x && w.y + radius >= lo.y && w.y - radius <= hi.y;
    }
};

class WorldRenderer {
public:
    WorldRenderer(SDL_Renderer* renderer, const SpriteAtlas& atlas) : mRenderer(renderer), mAtlas(&atlas) {}
    ~WorldRenderer() { Flush(); }
    WorldRenderer(const WorldRenderer&) = delete;
    WorldRenderer& operator=(const WorldRenderer&) = delete;
    // Draws what is batched. Shapes and sprites are collected per texture and sent in as few
    // calls as possible; call before switching render targets.
    void Flush();

    View& GetView() { return mView; }
    const SpriteAtlas& Atlas() const { return *mAtlas; }
    // Greyscale: sprites from the grey copy of the atlas, shape colours turned to grey.
    void SetGreyscale(bool on) { mGrey = on; }
    bool Greyscale() const { return mGrey; }
    const View& GetView() const { return mView; }
    void SetView(const View& v) { mView = v; }

    // Fills the whole target.
    void Clear(Color c);
    // Shapes in world units.
    void FillRect(Vec2 min, Vec2 max, Color c);
    void FillCircle(Vec2 center, float radius, Color c, int segments = 0);
    void Ring(Vec2 center, float radius, float width, Color c, float fill = 1.0f, float startDeg = 90);
    void Line(Vec2 a, Vec2 b, float width, Color c);
    void FillPolygon(const std::vector<Vec2>& convex, Color c);
    // A sprite centred at pos, size world units across, rotated by deg counter-clockwise.
    void Sprite(const std::string& name, Vec2 pos, float size, float rotationDeg = 0, Color tint = Color::White());

    // Screen-space helpers (pixels, y down), used by overlays such as the minimap.
    void ScreenRect(float x0, float y0, float x1, float y1, Color c);
    void ScreenQuad(float x0, float y0, float x1, float y1, Color c);
    void ScreenSprite(const std::string& name, float x0, float y0, float x1, float y1, Color tint = Color::White());
    void ScreenCircle(Vec2 center, float radius, Color c);

private:
    // Starts or continues a batch with this texture (nullptr: untextured shapes).
    void Use(SDL_Texture* texture);
    SDL_Renderer* mRenderer;
    const SpriteAtlas* mAtlas;
    SDL_Texture* SpriteTexture() const { return mGrey && mAtlas->GreyTexture() ? mAtlas->GreyTexture() : mAtlas->Texture(); }
    SDL_Color Sdl(Color c) const;
    View mView;
    bool mGrey = false;
    std::vector<SDL_Vertex> mVertices;
    SDL_Texture* mBatchTexture = nullptr;
};

SDL_Color ToSdl(Color c);
Color ToGrey(Color c);

}  // namespace kravo::app
