/*
 * Paints sprites on the CPU from stored recipes, packs them into one square image and uploads it
 * as a coloured and a grey SDL texture. The drawing primitives compute a coverage per pixel, which
 * is blended over what the canvas already holds. The calls have an order: register the base
 * sprites, derive the skin variants from them, Build(), then Upload(). Registration only stores a
 * recipe, so a variant can wrap its base's recipe and repaint it in another palette when Build()
 * runs.
 */
#include "app/sprite_atlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/log.h"

namespace kravo::app {

namespace {
using Rgba = SpriteCanvas::Rgba;
constexpr float Clamp01f(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
}  // namespace

SpriteCanvas::SpriteCanvas(int size) : mSize(size), mPixels(static_cast<std::size_t>(size * size), 0u) {}

// Source-over blending with straight alpha: the mixed colour is divided by the resulting alpha oa.
// White at coverage 0.5 over opaque black stores 128; over an empty pixel it stores full white
// with alpha 128, so soft edges get no dark fringe.
void SpriteCanvas::Blend(int x, int y, Rgba c, float coverage) {
    if (x < 0 || y < 0 || x >= mSize || y >= mSize || coverage <= 0) return;
    // Canvas y is up; image rows go down.
    uint32_t& p = mPixels[static_cast<std::size_t>((mSize - 1 - y) * mSize + x)];
    auto* d = reinterpret_cast<uint8_t*>(&p);
    float sa = Clamp01f(c.a * coverage);
    float da = d[3] / 255.0f;
    float oa = sa + da * (1 - sa);
    // A transparent colour on an empty pixel; going on would divide by zero in mix.
    if (oa <= 0) return;
    auto mix = [&](float s, uint8_t dst) {
        return static_cast<uint8_t>(std::lround(Clamp01f((s * sa + dst / 255.0f * da * (1 - sa)) / oa) * 255));
    };
    d[0] = mix(c.r, d[0]);
    d[1] = mix(c.g, d[1]);
    d[2] = mix(c.b, d[2]);
    d[3] = static_cast<uint8_t>(std::lround(oa * 255));
}

template <class F>
void SpriteCanvas::Shade(float x0, float y0, float x1, float y1, F&& coverage, Rgba c) {
    // One pixel of margin catches the soft edge, then the box is cut to the canvas. The "circle"
    // sprite (radius 0.48, 64 pixels) spans 1.28 to 62.72, so columns 0 to 63 are visited.
    int ix0 = std::max(0, static_cast<int>(std::floor(x0 * mSize)) - 1);
    int iy0 = std::max(0, static_cast<int>(std::floor(y0 * mSize)) - 1);
    int ix1 = std::min(mSize - 1, static_cast<int>(std::ceil(x1 * mSize)) + 1);
    int iy1 = std::min(mSize - 1, static_cast<int>(std::ceil(y1 * mSize)) + 1);
    for (int y = iy0; y <= iy1; ++y)
        for (int x = ix0; x <= ix1; ++x) Blend(x, y, c, coverage((x + 0.5f), (y + 0.5f)));
}

void SpriteCanvas::Circle(float cx, float cy, float radius, Rgba c) {
    float s = static_cast<float>(mSize);
    Shade(cx - radius, cy - radius, cx + radius, cy + radius,
          [&](float px, float py) {
              float d = std::hypot(px - cx * s, py - cy * s);
              // A pixel centre right on the radius gets 0.5, half a pixel inside gets 1 and half a
              // pixel outside gets 0: a one-pixel soft edge at any canvas size.
              return Clamp01f(radius * s - d + 0.5f);
          },
          c);
}

void SpriteCanvas::Ring(float cx, float cy, float radius, float width, Rgba c) {
    float s = static_cast<float>(mSize);
    Shade(cx - radius - width, cy - radius - width, cx + radius + width, cy + radius + width,
          [&](float px, float py) {
              float d = std::fabs(std::hypot(px - cx * s, py - cy * s) - radius * s);
              // The band is centred on the radius, half the width to each side: radius 0.45 and
              // width 0.05 at 128 pixels cover 54.4 to 60.8.
              return Clamp01f(width * s * 0.5f - d + 0.5f);
          },
          c);
}

void SpriteCanvas::Rect(float x0, float y0, float x1, float y1, Rgba c) {
    float s = static_cast<float>(mSize);
    Shade(x0, y0, x1, y1,
          [&](float px, float py) {
              // An edge on a pixel border gives 1 to the pixel inside and 0 to the one outside.
              // The icon recipes and the vignette rely on this to paint single pixels.
              float cx = Clamp01f(std::min(px - x0 * s, x1 * s - px) + 0.5f);
              float cy = Clamp01f(std::min(py - y0 * s, y1 * s - py) + 0.5f);
              return cx * cy;
          },
          c);
}

void SpriteCanvas::Polygon(const std::vector<std::pair<float, float>>& pts, Rgba c) {
    if (pts.size() < 3) return;
    float s = static_cast<float>(mSize);
    float x0 = 1, y0 = 1, x1 = 0, y1 = 0;
    for (auto [x, y] : pts) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    auto inside = [&](float px, float py) {
        bool in = false;
        for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            float xi = pts[i].first * s, yi = pts[i].second * s, xj = pts[j].first * s, yj = pts[j].second * s;
            // Each edge crossed to the right of the point flips the result. Horizontal edges fail
            // the first test, so the division never sees yj equal to yi.
            if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
        }
        return in;
    };
    // 4x4 supersampling gives smooth edges at sprite sizes.
    Shade(x0, y0, x1, y1,
          [&](float px, float py) {
              int n = 0;
              for (int sy = 0; sy < 4; ++sy)
                  for (int sx = 0; sx < 4; ++sx)
                      n += inside(px - 0.5f + (sx + 0.5f) / 4, py - 0.5f + (sy + 0.5f) / 4);
              return n / 16.0f;
          },
          c);
}

void SpriteCanvas::Line(float ax, float ay, float bx, float by, float width, Rgba c) {
    float s = static_cast<float>(mSize);
    float hw = width * 0.5f;
    Shade(std::min(ax, bx) - hw, std::min(ay, by) - hw, std::max(ax, bx) + hw, std::max(ay, by) + hw,
          [&](float px, float py) {
              float qx = px / s, qy = py / s;
              float dx = bx - ax, dy = by - ay;
              float len2 = dx * dx + dy * dy;
              // Clamping t to the segment's ends is what makes the caps round; a segment of zero
              // length keeps t at 0 and becomes a dot.
              float t = len2 > 0 ? Clamp01f(((qx - ax) * dx + (qy - ay) * dy) / len2) : 0;
              float d = std::hypot(qx - (ax + t * dx), qy - (ay + t * dy)) * s;
              return Clamp01f(hw * s - d + 0.5f);
          },
          c);
}

void SpriteCanvas::Glow(float cx, float cy, float radius, Rgba c) {
    float s = static_cast<float>(mSize);
    Shade(cx - radius, cy - radius, cx + radius, cy + radius,
          [&](float px, float py) {
              float d = std::hypot(px - cx * s, py - cy * s) / (radius * s);
              // The square makes the falloff soft: halfway to the radius k is 0.5 and the coverage
              // 0.25.
              float k = Clamp01f(1 - d);
              return k * k;
          },
          c);
}

void SpriteCanvas::Recolour(const std::function<Rgba(Rgba)>& f) {
    for (auto& p : mPixels) {
        auto* d = reinterpret_cast<uint8_t*>(&p);
        if (d[3] == 0) continue;
        // The callback sees alpha 1 and the alpha it returns is dropped, so a recoloured sprite
        // keeps its shape and soft edges.
        Rgba c = f({d[0] / 255.0f, d[1] / 255.0f, d[2] / 255.0f, 1});
        d[0] = static_cast<uint8_t>(std::lround(Clamp01f(c.r) * 255));
        d[1] = static_cast<uint8_t>(std::lround(Clamp01f(c.g) * 255));
        d[2] = static_cast<uint8_t>(std::lround(Clamp01f(c.b) * 255));
    }
}

// The pointer goes into mPending, so the next Add() may invalidate it. Copy what is needed from it
// first.
const SpriteAtlas::Pending* SpriteAtlas::FindPending(const std::string& name) const {
    for (const auto& p : mPending)
        if (p.Name == name) return &p;
    return nullptr;
}

void SpriteAtlas::Add(const std::string& name, int size, Recipe recipe) {
    mPending.push_back({name, size, std::move(recipe)});
}

// On failure the image and the rectangles hold just the sprites packed so far, so the result has
// to be checked before Upload().
bool SpriteAtlas::Build(int atlasSize) {
    mAtlasSize = atlasSize;
    mImage.assign(static_cast<std::size_t>(atlasSize * atlasSize), 0u);
    mRects.clear();
    // Sorting a copy leaves mPending in registration order, so Build() can be run again with
    // another size.
    std::vector<Pending> items = mPending;
    if (std::none_of(items.begin(), items.end(), [](const Pending& p) { return p.Name == "missing"; }))
        items.push_back({"missing", 16, [](SpriteCanvas& c) {
                             c.Rect(0, 0, 1, 1, {1, 0, 1, 1});
                         }});
    std::stable_sort(items.begin(), items.end(), [](const Pending& a, const Pending& b) { return a.Size > b.Size; });
    // Shelf packing, tallest first; a pixel of padding keeps filtering from bleeding neighbours.
    const int pad = 2;
    int x = 0, y = 0, shelf = 0;
    for (auto& it : items) {
        // The padding counts at the right edge too: a 128 pixel sprite takes 130, so 15 fit on a
        // 2048 shelf and the sixteenth opens a new one.
        if (x + it.Size + pad > atlasSize) {
            x = 0;
            y += shelf;
            shelf = 0;
        }
        // Sprites are square, so this also catches one that is too wide for the atlas.
        if (y + it.Size + pad > atlasSize) {
            log::Error("sprite atlas: {} does not fit a {} atlas", it.Name, atlasSize);
            return false;
        }
        SpriteCanvas canvas(it.Size);
        it.Draw(canvas);
        const auto& px = canvas.Pixels();
        for (int row = 0; row < it.Size; ++row)
            std::copy_n(px.begin() + row * it.Size, it.Size,
                        mImage.begin() + static_cast<std::ptrdiff_t>((y + row) * atlasSize + x));
        mRects[it.Name] = {x, y, it.Size, it.Size};
        x += it.Size + pad;
        shelf = std::max(shelf, it.Size + pad);
    }
    mMissing = mRects["missing"];
    return true;
}

// The reference may point into mRects, which Build() clears, so don't hold it across a rebuild.
const SpriteRect& SpriteAtlas::Find(const std::string& name) const {
    auto it = mRects.find(name);
    return it == mRects.end() ? mMissing : it->second;
}

bool SpriteAtlas::Upload(SDL_Renderer* renderer) {
    Release();
    mTexture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, mAtlasSize,
                                 mAtlasSize);
    if (!mTexture) {
        log::Error("sprite atlas: cannot create texture: {}", SDL_GetError());
        return false;
    }
    SDL_SetTextureBlendMode(mTexture, SDL_BLENDMODE_BLEND);
    SDL_UpdateTexture(mTexture, nullptr, mImage.data(), mAtlasSize * 4);
    std::vector<uint32_t> grey(mImage);
    for (auto& px : grey) {
        auto* d = reinterpret_cast<uint8_t*>(&px);
        // The weights add up to 1000, so white stays 255 and the sum can't overflow a byte. Gold
        // (255, 209, 51) becomes 204.
        auto l = static_cast<uint8_t>((299 * d[0] + 587 * d[1] + 114 * d[2]) / 1000);
        d[0] = d[1] = d[2] = l;
    }
    mGreyTexture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, mAtlasSize, mAtlasSize);
    // Without the grey copy the upload still succeeds and GreyTexture() stays null.
    if (mGreyTexture) {
        SDL_SetTextureBlendMode(mGreyTexture, SDL_BLENDMODE_BLEND);
        SDL_UpdateTexture(mGreyTexture, nullptr, grey.data(), mAtlasSize * 4);
    }
    return true;
}

// Resetting the pointers lets Upload(), the owner and the destructor all call this. It has to run
// while the renderer still exists, because SDL frees a renderer's textures with it.
void SpriteAtlas::Release() {
    if (mTexture) SDL_DestroyTexture(mTexture);
    if (mGreyTexture) SDL_DestroyTexture(mGreyTexture);
    mTexture = mGreyTexture = nullptr;
}

}  // namespace kravo::app

namespace kravo::app {

namespace {
// A skin's palette: a tint mixed into the body's colours, chosen by the skin's word.
SpriteCanvas::Rgba SkinTint(const std::string& word) {
    static const std::pair<const char*, SpriteCanvas::Rgba> known[] = {
        {"Golden", {1.0f, 0.80f, 0.25f, 1}}, {"Shadow", {0.25f, 0.2f, 0.35f, 1}}, {"Legion", {0.8f, 0.15f, 0.12f, 1}},
        {"Templar", {0.95f, 0.95f, 0.92f, 1}}, {"Viking", {0.55f, 0.38f, 0.2f, 1}}, {"Elven", {0.55f, 0.9f, 0.45f, 1}},
        {"Fire", {1.0f, 0.4f, 0.1f, 1}}, {"Siege", {0.35f, 0.35f, 0.4f, 1}}, {"Frost", {0.6f, 0.85f, 1.0f, 1}},
        {"Stone", {0.6f, 0.6f, 0.58f, 1}}, {"Winter", {0.85f, 0.92f, 1.0f, 1}}};
    for (const auto& [name, c] : known)
        if (word == name) return c;
    // Unknown skins still look their own: a hue from the name.
    unsigned h = 2166136261u;
    // FNV-1a hash, relying on unsigned wrap-around; the same word gets the same hue on every
    // start.
    for (char ch : word) h = (h ^ static_cast<unsigned char>(ch)) * 16777619u;
    float hue = (h % 360) / 60.0f;
    // Hue to RGB at full saturation. A remainder of 90 gives hue 1.5, sector 1 and x 0.5, so the
    // tint is (0.5, 1, 0).
    float x = 1 - std::fabs(std::fmod(hue, 2.0f) - 1);
    SpriteCanvas::Rgba c{0, 0, 0, 1};
    int sector = static_cast<int>(hue);
    float rgb[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
    c.r = rgb[sector % 6][0], c.g = rgb[sector % 6][1], c.b = rgb[sector % 6][2];
    return c;
}
}  // namespace

// The base sprites must be registered before this call, since a name without a base is dropped
// here and not retried in Build().
void SpriteAtlas::AddSkinVariants(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.empty() || FindPending(name)) continue;
        // "<Type>_Icon": the body and its colour layer in a neutral blue, for buttons.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, "_Icon") == 0) {
            std::string type = name.substr(0, name.size() - 5);
            const Pending* body = FindPending(type + "_Body");
            const Pending* col = FindPending(type + "_Colored");
            const Pending* weapon = FindPending(type + "_Weapon");
            if (!body) continue;
            // The recipes are copied because they run later, in Build(), and because Add() may
            // move the entries the pointers refer to. A missing layer stays an empty function,
            // which the icon recipe skips.
            Recipe b = body->Draw, c = col ? col->Draw : Recipe{}, w = weapon ? weapon->Draw : Recipe{};
            Add(name, 64, [b, c, w](SpriteCanvas& canvas) {
                b(canvas);
                if (c) {
                    // The colour layer gets its own canvas so that Recolour() turns it blue
                    // without touching the body already painted.
                    SpriteCanvas layer(canvas.Size());
                    c(layer);
                    layer.Recolour([](SpriteCanvas::Rgba p) { return SpriteCanvas::Rgba{p.r * 0.3f, p.g * 0.55f, p.b * 0.95f, 1}; });
                    const auto& src = layer.Pixels();
                    for (int y = 0; y < canvas.Size(); ++y)
                        for (int x = 0; x < canvas.Size(); ++x) {
                            auto px = src[static_cast<std::size_t>(y * canvas.Size() + x)];
                            const auto* d = reinterpret_cast<const uint8_t*>(&px);
                            // Copies one pixel as a pixel-sized rectangle. Image rows go down
                            // while Rect() has y up, so row 0 of 64 lands between 63/64 and 1.
                            if (d[3])
                                canvas.Rect(x / float(canvas.Size()), 1 - (y + 1) / float(canvas.Size()),
                                            (x + 1) / float(canvas.Size()), 1 - y / float(canvas.Size()),
                                            {d[0] / 255.0f, d[1] / 255.0f, d[2] / 255.0f, d[3] / 255.0f});
                        }
                }
                if (w) {
                    SpriteCanvas weapon(canvas.Size());
                    w(weapon);
                    const auto& src = weapon.Pixels();
                    // The weapon sits in front of the body, at a smaller scale.
                    for (int y = 0; y < canvas.Size(); ++y)
                        for (int x = 0; x < canvas.Size(); ++x) {
                            auto px = src[static_cast<std::size_t>(y * canvas.Size() + x)];
                            const auto* d = reinterpret_cast<const uint8_t*>(&px);
                            if (!d[3]) continue;
                            float u = x / float(canvas.Size()), v = 1 - (y + 1) / float(canvas.Size());
                            // The weapon shrinks to 0.6 and moves by (0.35, 0.15), so a spear tip
                            // at (1.0, 0.5) ends up at (0.95, 0.45). Each source pixel becomes a
                            // square 0.6 pixels wide.
                            float step = 0.6f / canvas.Size();
                            canvas.Rect(0.35f + u * 0.6f, 0.15f + v * 0.6f, 0.35f + u * 0.6f + step, 0.15f + v * 0.6f + step,
                                        {d[0] / 255.0f, d[1] / 255.0f, d[2] / 255.0f, d[3] / 255.0f});
                        }
                }
            });
            continue;
        }
        // "<Type>_<Skin>_<Layer>"
        auto first = name.find('_');
        auto last = name.rfind('_');
        if (first == std::string::npos || last == first) continue;
        // "Knight_Golden_Body" splits into Knight, Golden and Body. Further underscores stay in
        // the skin: "Knight_Dark_Red_Body" has the skin Dark_Red.
        std::string type = name.substr(0, first), skin = name.substr(first + 1, last - first - 1),
                    layer = name.substr(last + 1);
        const Pending* base = FindPending(type + "_" + layer);
        if (!base) continue;
        Recipe draw = base->Draw;
        SpriteCanvas::Rgba tint = SkinTint(skin);
        const bool body = layer == "Body";
        const bool recolour = layer != "Colored";
        Add(name, base->Size, [draw, tint, body, recolour](SpriteCanvas& c) {
            draw(c);
            if (recolour) {
                // Body and weapon take the skin's palette; the white owner layer stays white.
                c.Recolour([tint](SpriteCanvas::Rgba p) {
                    // Brightness carries the shading over into the tint. Mid grey 0.5 with the
                    // Golden tint becomes about (0.63, 0.54, 0.29); sums above 1 are clamped in
                    // Recolour().
                    float l = 0.3f * p.r + 0.59f * p.g + 0.11f * p.b;
                    return SpriteCanvas::Rgba{p.r * 0.35f + tint.r * l * 0.9f, p.g * 0.35f + tint.g * l * 0.9f,
                                              p.b * 0.35f + tint.b * l * 0.9f, 1};
                });
            }
            // Painted after the recolouring, so the emblem shows the pure tint.
            if (body) {
                // The skin's emblem: a small diamond on the shoulders.
                c.Polygon({{0.30f, 0.5f}, {0.36f, 0.58f}, {0.42f, 0.5f}, {0.36f, 0.42f}}, {0.1f, 0.1f, 0.1f, 1});
                c.Polygon({{0.315f, 0.5f}, {0.36f, 0.56f}, {0.405f, 0.5f}, {0.36f, 0.44f}}, tint);
            }
        });
    }
}

}  // namespace kravo::app
