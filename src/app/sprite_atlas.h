#pragma once
// Every sprite of the game is drawn by code into one RGBA image at start, packed into one texture
// and looked up by name. Sprites are drawn in white and greys so that a tint colours them (the
// owner colour layer is its own sprite, drawn over the body).
#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kravo::app {

// A square RGBA canvas with a few anti-aliased drawing primitives in normalised coordinates
// (0..1, y up), so sprite recipes are independent of their pixel size.
class SpriteCanvas {
public:
    explicit SpriteCanvas(int size);
    int Size() const { return mSize; }
    const std::vector<uint32_t>& Pixels() const { return mPixels; }

    struct Rgba {
        float r = 1, g = 1, b = 1, a = 1;
    };
    void Circle(float cx, float cy, float radius, Rgba c);
    void Ring(float cx, float cy, float radius, float width, Rgba c);
    void Rect(float x0, float y0, float x1, float y1, Rgba c);
    // Convex or concave polygon (even-odd fill).
    void Polygon(const std::vector<std::pair<float, float>>& points, Rgba c);
    // A thick line with round caps.
    void Line(float x0, float y0, float x1, float y1, float width, Rgba c);
    // Soft radial glow from centre alpha a to 0 at radius.
    void Glow(float cx, float cy, float radius, Rgba c);
    // Rewrites every pixel's colour (alpha kept).
    void Recolour(const std::function<Rgba(Rgba)>& f);

private:
    // Blends colour c with coverage in [0,1] over pixel (x, y).
    void Blend(int x, int y, Rgba c, float coverage);
    template <class F>
    void Shade(float x0, float y0, float x1, float y1, F&& coverage, Rgba c);
    int mSize;
    std::vector<uint32_t> mPixels;  // RGBA8888 in memory order r, g, b, a
};

struct SpriteRect {
    int X = 0, Y = 0, W = 0, H = 0;
};

class SpriteAtlas {
public:
    using Recipe = std::function<void(SpriteCanvas&)>;

    // Registers a sprite; Build() draws and packs every registered sprite.
    void Add(const std::string& name, int size, Recipe recipe);
    // Adds the game's built-in sprites (units, buildings, props, coins, effects, icons).
    void AddBuiltIns();
    // Adds the catalogue's skin pictures "<Type>_<Skin>_<Layer>" as variants of "<Type>_<Layer>"
    // (own palette and an emblem on the body) and "<Type>_Icon" button pictures. Names that
    // already exist or have no base are skipped.
    void AddSkinVariants(const std::vector<std::string>& names);
    // Packs into a CPU image; returns false when the sprites do not fit the atlas size.
    bool Build(int atlasSize = 2048);
    // Uploads the packed image as one texture.
    bool Upload(SDL_Renderer* renderer);
    void Release();
    ~SpriteAtlas() { Release(); }

    bool Has(const std::string& name) const { return mRects.count(name) > 0; }
    // The sprite's rectangle; the fallback sprite "missing" when the name is unknown.
    const SpriteRect& Find(const std::string& name) const;
    int AtlasSize() const { return mAtlasSize; }
    SDL_Texture* Texture() const { return mTexture; }
    // The same sprites in grey (for the death and out-of-map look).
    SDL_Texture* GreyTexture() const { return mGreyTexture; }
    const std::vector<uint32_t>& Image() const { return mImage; }
    std::size_t Count() const { return mRects.size(); }

private:
    struct Pending {
        std::string Name;
        int Size;
        Recipe Draw;
    };
    const Pending* FindPending(const std::string& name) const;
    std::vector<Pending> mPending;
    std::unordered_map<std::string, SpriteRect> mRects;
    std::vector<uint32_t> mImage;
    int mAtlasSize = 0;
    SDL_Texture* mTexture = nullptr;
    SDL_Texture* mGreyTexture = nullptr;
    SpriteRect mMissing;
};

}  // namespace kravo::app
