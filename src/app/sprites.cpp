// The game's built-in sprites. Units face +x (rotation 0) and come in two layers: the body in its
// own colours and "<name>.team", white, tinted with the owner colour when drawn.
#include <algorithm>
#include <cmath>

#include "app/sprite_atlas.h"
#include "platform/math.h"

namespace kravo::app {

namespace {
using Rgba = SpriteCanvas::Rgba;
using Pts = std::vector<std::pair<float, float>>;

constexpr Rgba WHITE{1, 1, 1, 1};
constexpr Rgba SKIN{0.93f, 0.78f, 0.62f, 1};
constexpr Rgba OUTLINE{0.12f, 0.10f, 0.10f, 1};
constexpr Rgba METAL{0.72f, 0.75f, 0.80f, 1};
constexpr Rgba DARK_METAL{0.45f, 0.48f, 0.53f, 1};
constexpr Rgba WOOD{0.55f, 0.36f, 0.18f, 1};
constexpr Rgba GOLD{1.0f, 0.82f, 0.20f, 1};
constexpr Rgba STONE{0.62f, 0.62f, 0.60f, 1};
constexpr Rgba ROOF{0.55f, 0.30f, 0.22f, 1};

Rgba Shade(Rgba c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

// Head with an outline: the common core of every foot unit.
void Head(SpriteCanvas& c, float x, float y, float r) {
    c.Circle(x, y, r + 0.03f, OUTLINE);
    c.Circle(x, y, r, SKIN);
}
void Torso(SpriteCanvas& c, float r) {
    c.Circle(0.5f, 0.5f, r + 0.035f, OUTLINE);
    c.Circle(0.5f, 0.5f, r, WHITE);
}

void Unit(SpriteAtlas& a, const std::string& name, std::function<void(SpriteCanvas&)> body,
          std::function<void(SpriteCanvas&)> team) {
    a.Add("unit." + name, 64, std::move(body));
    a.Add("unit." + name + ".team", 64, std::move(team));
}

}  // namespace

void SpriteAtlas::AddBuiltIns() {
    // Plain shapes for the world renderer and the UI.
    Add("circle", 64, [](SpriteCanvas& c) { c.Circle(0.5f, 0.5f, 0.48f, WHITE); });
    Add("ring", 128, [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.45f, 0.05f, WHITE); });
    Add("glow", 64, [](SpriteCanvas& c) { c.Glow(0.5f, 0.5f, 0.5f, WHITE); });
    Add("square", 16, [](SpriteCanvas& c) { c.Rect(0, 0, 1, 1, WHITE); });
    Add("shadow", 32, [](SpriteCanvas& c) { c.Glow(0.5f, 0.5f, 0.5f, {0, 0, 0, 0.45f}); });

    // --- units -----------------------------------------------------------------------------
    Unit(*this, "Soldier",
         [](SpriteCanvas& c) {
             c.Line(0.35f, 0.30f, 0.98f, 0.30f, 0.05f, WOOD);  // spear
             c.Polygon({{0.98f, 0.25f}, {0.98f, 0.35f}, {1.0f, 0.30f}}, METAL);
             c.Polygon({{0.86f, 0.24f}, {0.99f, 0.30f}, {0.86f, 0.36f}}, METAL);
             Torso(c, 0.24f);
             Head(c, 0.52f, 0.5f, 0.13f);
         },
         [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.20f, 0.08f, WHITE); });
    Unit(*this, "Knight",
         [](SpriteCanvas& c) {
             c.Line(0.5f, 0.28f, 0.92f, 0.28f, 0.06f, METAL);  // sword
             c.Line(0.5f, 0.22f, 0.5f, 0.34f, 0.05f, GOLD);
             Torso(c, 0.25f);
             c.Circle(0.53f, 0.5f, 0.15f, OUTLINE);
             c.Circle(0.53f, 0.5f, 0.125f, DARK_METAL);  // helmet
             c.Line(0.58f, 0.5f, 0.66f, 0.5f, 0.03f, OUTLINE);
             // shield on the left arm
             c.Polygon({{0.62f, 0.60f}, {0.80f, 0.66f}, {0.80f, 0.86f}, {0.62f, 0.92f}, {0.52f, 0.80f}}, OUTLINE);
         },
         [](SpriteCanvas& c) {
             c.Ring(0.5f, 0.5f, 0.21f, 0.07f, WHITE);
             c.Polygon({{0.64f, 0.63f}, {0.77f, 0.68f}, {0.77f, 0.84f}, {0.64f, 0.89f}, {0.56f, 0.79f}}, WHITE);
         });
    Unit(*this, "Archer",
         [](SpriteCanvas& c) {
             // bow arc in front, string behind it
             for (int i = 0; i < 16; ++i) {
                 float a0 = -1.1f + i * 2.2f / 16, a1 = -1.1f + (i + 1) * 2.2f / 16;
                 c.Line(0.5f + 0.36f * std::cos(a0), 0.5f + 0.36f * std::sin(a0), 0.5f + 0.36f * std::cos(a1),
                        0.5f + 0.36f * std::sin(a1), 0.045f, WOOD);
             }
             c.Line(0.5f + 0.36f * std::cos(-1.1f), 0.5f + 0.36f * std::sin(-1.1f), 0.5f + 0.36f * std::cos(1.1f),
                    0.5f + 0.36f * std::sin(1.1f), 0.012f, WHITE);
             c.Line(0.45f, 0.5f, 0.9f, 0.5f, 0.02f, WOOD);  // arrow
             Torso(c, 0.21f);
             c.Circle(0.5f, 0.5f, 0.13f, OUTLINE);
             c.Circle(0.5f, 0.5f, 0.105f, {0.25f, 0.45f, 0.2f, 1});  // green hood
         },
         [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.175f, 0.07f, WHITE); });
    Unit(*this, "Mage",
         [](SpriteCanvas& c) {
             c.Line(0.38f, 0.25f, 0.88f, 0.25f, 0.04f, WOOD);  // staff
             c.Glow(0.9f, 0.25f, 0.1f, {0.5f, 0.8f, 1, 1});
             c.Circle(0.9f, 0.25f, 0.04f, {0.7f, 0.9f, 1, 1});
             Torso(c, 0.23f);
             // pointed hat seen from above: a star
             Pts hat;
             for (int i = 0; i < 10; ++i) {
                 float a = i * PI / 5, r = i % 2 ? 0.09f : 0.16f;
                 hat.push_back({0.5f + r * std::cos(a), 0.5f + r * std::sin(a)});
             }
             c.Polygon(hat, {0.30f, 0.22f, 0.55f, 1});
             c.Circle(0.5f, 0.5f, 0.04f, GOLD);
         },
         [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.195f, 0.07f, WHITE); });
    Unit(*this, "Barbarian",
         [](SpriteCanvas& c) {
             c.Line(0.45f, 0.24f, 0.85f, 0.24f, 0.05f, WOOD);  // axe haft
             c.Polygon({{0.74f, 0.10f}, {0.90f, 0.14f}, {0.90f, 0.34f}, {0.74f, 0.38f}, {0.80f, 0.24f}}, METAL);
             Torso(c, 0.26f);
             Head(c, 0.52f, 0.5f, 0.14f);
             // horned helmet
             c.Polygon({{0.50f, 0.62f}, {0.44f, 0.80f}, {0.56f, 0.64f}}, {0.95f, 0.92f, 0.85f, 1});
             c.Polygon({{0.50f, 0.38f}, {0.44f, 0.20f}, {0.56f, 0.36f}}, {0.95f, 0.92f, 0.85f, 1});
             c.Circle(0.5f, 0.5f, 0.08f, {0.6f, 0.35f, 0.15f, 1});
         },
         [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.22f, 0.08f, WHITE); });
    Unit(*this, "Ballista",
         [](SpriteCanvas& c) {
             c.Rect(0.18f, 0.30f, 0.72f, 0.70f, OUTLINE);
             c.Rect(0.21f, 0.33f, 0.69f, 0.67f, WOOD);  // frame
             c.Circle(0.25f, 0.28f, 0.07f, OUTLINE);
             c.Circle(0.25f, 0.72f, 0.07f, OUTLINE);
             c.Circle(0.65f, 0.28f, 0.07f, OUTLINE);
             c.Circle(0.65f, 0.72f, 0.07f, OUTLINE);
             // bow arms and the bolt
             c.Line(0.72f, 0.5f, 0.62f, 0.08f, 0.05f, Shade(WOOD, 0.7f));
             c.Line(0.72f, 0.5f, 0.62f, 0.92f, 0.05f, Shade(WOOD, 0.7f));
             c.Line(0.30f, 0.5f, 0.97f, 0.5f, 0.04f, METAL);
         },
         [](SpriteCanvas& c) { c.Rect(0.30f, 0.40f, 0.60f, 0.60f, WHITE); });
    Unit(*this, "Dragon",
         [](SpriteCanvas& c) {
             // wings
             c.Polygon({{0.55f, 0.55f}, {0.30f, 0.98f}, {0.18f, 0.80f}, {0.35f, 0.55f}}, OUTLINE);
             c.Polygon({{0.55f, 0.45f}, {0.30f, 0.02f}, {0.18f, 0.20f}, {0.35f, 0.45f}}, OUTLINE);
             // body, tail and head
             c.Line(0.05f, 0.5f, 0.4f, 0.5f, 0.07f, {0.35f, 0.5f, 0.3f, 1});
             c.Circle(0.45f, 0.5f, 0.15f, {0.35f, 0.5f, 0.3f, 1});
             c.Polygon({{0.58f, 0.42f}, {0.88f, 0.47f}, {0.92f, 0.5f}, {0.88f, 0.53f}, {0.58f, 0.58f}},
                       {0.40f, 0.58f, 0.35f, 1});
             c.Circle(0.80f, 0.46f, 0.02f, {1, 0.9f, 0.2f, 1});
             c.Circle(0.80f, 0.54f, 0.02f, {1, 0.9f, 0.2f, 1});
         },
         [](SpriteCanvas& c) {
             c.Polygon({{0.52f, 0.57f}, {0.31f, 0.93f}, {0.22f, 0.80f}, {0.36f, 0.58f}}, WHITE);
             c.Polygon({{0.52f, 0.43f}, {0.31f, 0.07f}, {0.22f, 0.20f}, {0.36f, 0.42f}}, WHITE);
         });
    Unit(*this, "Giant",
         [](SpriteCanvas& c) {
             c.Line(0.55f, 0.16f, 0.95f, 0.16f, 0.09f, Shade(WOOD, 0.8f));  // club
             c.Circle(0.93f, 0.16f, 0.07f, Shade(WOOD, 0.8f));
             c.Circle(0.5f, 0.5f, 0.40f, OUTLINE);
             c.Circle(0.5f, 0.5f, 0.365f, WHITE);
             Head(c, 0.56f, 0.5f, 0.16f);
             c.Circle(0.50f, 0.5f, 0.10f, {0.45f, 0.30f, 0.2f, 1});  // hair
         },
         [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.32f, 0.09f, WHITE); });
    Unit(*this, "Lord",
         [](SpriteCanvas& c) {
             Torso(c, 0.27f);
             Head(c, 0.53f, 0.5f, 0.15f);
             // crown: a ring of points
             Pts crown;
             for (int i = 0; i < 10; ++i) {
                 float a = i * PI / 5, r = i % 2 ? 0.10f : 0.155f;
                 crown.push_back({0.53f + r * std::cos(a), 0.5f + r * std::sin(a)});
             }
             c.Polygon(crown, GOLD);
             c.Circle(0.53f, 0.5f, 0.07f, SKIN);
             c.Circle(0.53f, 0.5f, 0.03f, {0.85f, 0.1f, 0.2f, 1});
         },
         [](SpriteCanvas& c) {
             // cape behind the lord
             c.Polygon({{0.45f, 0.20f}, {0.10f, 0.26f}, {0.08f, 0.74f}, {0.45f, 0.80f}}, WHITE);
             c.Ring(0.5f, 0.5f, 0.225f, 0.07f, WHITE);
         });

    // --- buildings (seen from above, drawn bigger per level by the renderer) ------------------
    Add("building.Village", 128, [](SpriteCanvas& c) {
        c.Rect(0.12f, 0.12f, 0.88f, 0.88f, OUTLINE);
        c.Rect(0.15f, 0.15f, 0.85f, 0.85f, ROOF);
        c.Line(0.15f, 0.5f, 0.85f, 0.5f, 0.03f, Shade(ROOF, 0.7f));  // roof ridge
        c.Rect(0.6f, 0.62f, 0.72f, 0.78f, STONE);                  // chimney
    });
    Add("building.Village.team", 128, [](SpriteCanvas& c) {
        c.Line(0.25f, 0.22f, 0.25f, 0.40f, 0.025f, WOOD);
        c.Polygon({{0.26f, 0.40f}, {0.42f, 0.36f}, {0.26f, 0.31f}}, WHITE);  // banner
    });
    Add("building.Castle", 128, [](SpriteCanvas& c) {
        c.Rect(0.10f, 0.10f, 0.90f, 0.90f, OUTLINE);
        c.Rect(0.13f, 0.13f, 0.87f, 0.87f, STONE);
        c.Rect(0.30f, 0.30f, 0.70f, 0.70f, Shade(STONE, 0.75f));  // keep
        for (auto [x, y] : Pts{{0.15f, 0.15f}, {0.85f, 0.15f}, {0.15f, 0.85f}, {0.85f, 0.85f}}) {
            c.Circle(x, y, 0.11f, OUTLINE);
            c.Circle(x, y, 0.09f, Shade(STONE, 1.1f));  // towers
        }
    });
    Add("building.Castle.team", 128, [](SpriteCanvas& c) {
        c.Rect(0.38f, 0.38f, 0.62f, 0.62f, WHITE);
        for (auto [x, y] : Pts{{0.15f, 0.15f}, {0.85f, 0.15f}, {0.15f, 0.85f}, {0.85f, 0.85f}})
            c.Circle(x, y, 0.04f, WHITE);
    });
    Add("building.MageTower", 128, [](SpriteCanvas& c) {
        c.Circle(0.5f, 0.5f, 0.40f, OUTLINE);
        c.Circle(0.5f, 0.5f, 0.37f, {0.55f, 0.52f, 0.65f, 1});
        c.Circle(0.5f, 0.5f, 0.26f, {0.35f, 0.28f, 0.55f, 1});  // conical roof
        c.Glow(0.5f, 0.5f, 0.18f, {0.6f, 0.85f, 1, 1});
        c.Circle(0.5f, 0.5f, 0.05f, {0.8f, 0.95f, 1, 1});
    });
    Add("building.MageTower.team", 128, [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.33f, 0.05f, WHITE); });
    Add("building.GoldMine", 128, [](SpriteCanvas& c) {
        c.Polygon({{0.12f, 0.2f}, {0.5f, 0.1f}, {0.88f, 0.22f}, {0.9f, 0.75f}, {0.5f, 0.9f}, {0.1f, 0.78f}}, OUTLINE);
        c.Polygon({{0.15f, 0.23f}, {0.5f, 0.14f}, {0.85f, 0.25f}, {0.86f, 0.73f}, {0.5f, 0.86f}, {0.14f, 0.75f}},
                  Shade(STONE, 0.8f));
        c.Rect(0.38f, 0.35f, 0.62f, 0.62f, {0.15f, 0.12f, 0.1f, 1});  // shaft
        c.Line(0.36f, 0.35f, 0.36f, 0.64f, 0.03f, WOOD);
        c.Line(0.64f, 0.35f, 0.64f, 0.64f, 0.03f, WOOD);
        c.Line(0.36f, 0.64f, 0.64f, 0.64f, 0.03f, WOOD);
        for (auto [x, y] : Pts{{0.25f, 0.3f}, {0.75f, 0.7f}, {0.72f, 0.3f}, {0.28f, 0.68f}}) c.Circle(x, y, 0.04f, GOLD);
    });
    Add("building.GoldMine.team", 128, [](SpriteCanvas& c) {
        c.Line(0.5f, 0.7f, 0.5f, 0.92f, 0.025f, WOOD);
        c.Polygon({{0.51f, 0.92f}, {0.68f, 0.88f}, {0.51f, 0.83f}}, WHITE);
    });

    // --- map props, coins, projectiles -----------------------------------------------------
    Add("tree", 128, [](SpriteCanvas& c) {
        c.Circle(0.5f, 0.5f, 0.46f, {0.10f, 0.30f, 0.12f, 1});
        c.Circle(0.42f, 0.56f, 0.33f, {0.16f, 0.45f, 0.18f, 1});
        c.Circle(0.38f, 0.62f, 0.18f, {0.24f, 0.56f, 0.24f, 1});
    });
    Add("rock", 64, [](SpriteCanvas& c) {
        c.Polygon({{0.1f, 0.35f}, {0.35f, 0.1f}, {0.75f, 0.15f}, {0.92f, 0.5f}, {0.7f, 0.88f}, {0.28f, 0.85f}},
                  Shade(STONE, 0.6f));
        c.Polygon({{0.2f, 0.4f}, {0.4f, 0.2f}, {0.7f, 0.25f}, {0.8f, 0.5f}, {0.6f, 0.75f}, {0.3f, 0.72f}}, STONE);
    });
    Add("bush", 64, [](SpriteCanvas& c) {
        for (auto [x, y] : Pts{{0.35f, 0.4f}, {0.62f, 0.38f}, {0.5f, 0.64f}}) c.Circle(x, y, 0.26f, {0.2f, 0.42f, 0.16f, 1});
        for (auto [x, y] : Pts{{0.33f, 0.45f}, {0.6f, 0.43f}, {0.48f, 0.66f}}) c.Circle(x, y, 0.16f, {0.32f, 0.56f, 0.22f, 1});
    });
    Add("slab", 64, [](SpriteCanvas& c) {
        c.Rect(0.08f, 0.2f, 0.92f, 0.8f, Shade(STONE, 0.7f));
        c.Rect(0.12f, 0.24f, 0.88f, 0.76f, {0.78f, 0.76f, 0.70f, 1});
        c.Line(0.5f, 0.24f, 0.45f, 0.76f, 0.015f, Shade(STONE, 0.7f));
    });
    Add("deposit", 128, [](SpriteCanvas& c) {
        c.Polygon({{0.08f, 0.4f}, {0.3f, 0.1f}, {0.7f, 0.08f}, {0.93f, 0.42f}, {0.8f, 0.86f}, {0.35f, 0.92f}},
                  {0.35f, 0.32f, 0.30f, 1});
        c.Polygon({{0.18f, 0.42f}, {0.35f, 0.2f}, {0.66f, 0.18f}, {0.82f, 0.45f}, {0.7f, 0.78f}, {0.38f, 0.8f}},
                  {0.50f, 0.46f, 0.42f, 1});
        c.Line(0.25f, 0.35f, 0.55f, 0.55f, 0.04f, GOLD);  // veins
        c.Line(0.55f, 0.55f, 0.75f, 0.45f, 0.03f, GOLD);
        c.Line(0.4f, 0.72f, 0.6f, 0.62f, 0.03f, GOLD);
    });
    Add("coin", 32, [](SpriteCanvas& c) {
        c.Circle(0.5f, 0.5f, 0.46f, {0.6f, 0.45f, 0.05f, 1});
        c.Circle(0.5f, 0.5f, 0.38f, GOLD);
        c.Circle(0.40f, 0.60f, 0.10f, {1, 0.97f, 0.75f, 1});  // glint
    });
    Add("arrow", 32, [](SpriteCanvas& c) {
        c.Line(0.05f, 0.5f, 0.9f, 0.5f, 0.06f, WOOD);
        c.Polygon({{0.78f, 0.4f}, {1.0f, 0.5f}, {0.78f, 0.6f}}, METAL);
        c.Line(0.05f, 0.42f, 0.18f, 0.5f, 0.04f, WHITE);
        c.Line(0.05f, 0.58f, 0.18f, 0.5f, 0.04f, WHITE);
    });
    Add("bolt", 32, [](SpriteCanvas& c) {
        c.Line(0.02f, 0.5f, 0.85f, 0.5f, 0.12f, Shade(WOOD, 0.7f));
        c.Polygon({{0.7f, 0.35f}, {1.0f, 0.5f}, {0.7f, 0.65f}}, METAL);
    });
    Add("energy_ball", 64, [](SpriteCanvas& c) {
        c.Glow(0.5f, 0.5f, 0.5f, WHITE);
        c.Circle(0.5f, 0.5f, 0.18f, WHITE);
    });
    Add("flame", 64, [](SpriteCanvas& c) {
        c.Glow(0.5f, 0.5f, 0.5f, {1, 0.55f, 0.1f, 1});
        c.Glow(0.5f, 0.5f, 0.3f, {1, 0.9f, 0.4f, 1});
    });

    // --- UI icons --------------------------------------------------------------------------
    Add("icon.gold", 32, [](SpriteCanvas& c) {
        c.Circle(0.5f, 0.5f, 0.45f, {0.6f, 0.45f, 0.05f, 1});
        c.Circle(0.5f, 0.5f, 0.36f, GOLD);
    });
    Add("icon.food", 32, [](SpriteCanvas& c) {
        c.Circle(0.45f, 0.42f, 0.36f, {0.85f, 0.2f, 0.15f, 1});  // apple
        c.Line(0.5f, 0.75f, 0.56f, 0.95f, 0.06f, WOOD);
        c.Circle(0.35f, 0.52f, 0.08f, {1, 0.7f, 0.6f, 1});
    });
    Add("vignette", 128, [](SpriteCanvas& c) {
        // red at the edges, clear in the middle (stretched over the whole screen)
        for (int y = 0; y < c.Size(); ++y)
            for (int x = 0; x < c.Size(); ++x) {
                float dx = (x + 0.5f) / c.Size() - 0.5f, dy = (y + 0.5f) / c.Size() - 0.5f;
                float d = std::max(std::fabs(dx), std::fabs(dy)) * 2;
                float k = d < 0.7f ? 0 : (d - 0.7f) / 0.3f;
                c.Rect(x / float(c.Size()), y / float(c.Size()), (x + 1) / float(c.Size()), (y + 1) / float(c.Size()),
                       {0.9f, 0.05f, 0.05f, k * k * 0.8f});
            }
    });
}

}  // namespace kravo::app
