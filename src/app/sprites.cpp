// The game's built-in sprites, named as the unit, building, map and shop catalogues name them.
// Units face +x (rotation 0) and come in layers: "<Type>_Body" in its own colours, "<Type>_Colored"
// in white (tinted with the owner colour when drawn) and, for those who carry one, "<Type>_Weapon".
// Skins of the shop catalogue are variants of these, made by DeriveSkin().
#include <algorithm>
#include <cmath>

#include "app/sprite_atlas.h"
#include "platform/math.h"

namespace kravo::app {

namespace {
using Rgba = SpriteCanvas::Rgba;
using Pts = std::vector<std::pair<float, float>>;

// Multiplying a tint by white gives the tint itself, so the parts meant for the owner colour are
// painted in this.
constexpr Rgba WHITE{1, 1, 1, 1};
constexpr Rgba SKIN{0.93f, 0.78f, 0.62f, 1};
// Rims are made by painting a shape slightly too large in this colour and the real shape over it,
// so the outline has to come first.
constexpr Rgba OUTLINE{0.12f, 0.10f, 0.10f, 1};
constexpr Rgba METAL{0.78f, 0.80f, 0.85f, 1};
constexpr Rgba DARK_METAL{0.45f, 0.48f, 0.53f, 1};
constexpr Rgba WOOD{0.55f, 0.36f, 0.18f, 1};
constexpr Rgba GOLD{1.0f, 0.82f, 0.20f, 1};
constexpr Rgba STONE{0.66f, 0.65f, 0.62f, 1};
constexpr Rgba ROOF{0.62f, 0.32f, 0.22f, 1};
constexpr Rgba CLOTH{0.85f, 0.85f, 0.82f, 1};

// Factors below 1 darken and factors above 1 lighten, capped at 1 per channel; alpha is kept. ROOF
// at 1.1 becomes about (0.68, 0.35, 0.24).
Rgba Shade(Rgba c, float k) { return {std::min(1.0f, c.r * k), std::min(1.0f, c.g * k), std::min(1.0f, c.b * k), c.a}; }

// The rim is 0.03 wide whatever the radius, which is about two pixels on a 64 pixel canvas.
void Head(SpriteCanvas& c, float x, float y, float r, Rgba skin = SKIN) {
    c.Circle(x, y, r + 0.03f, OUTLINE);
    c.Circle(x, y, r, skin);
}
// Shoulders seen from above: an outlined oval-ish body in cloth.
void Torso(SpriteCanvas& c, float r, Rgba cloth = CLOTH) {
    c.Circle(0.5f, 0.5f, r + 0.035f, OUTLINE);
    c.Circle(0.5f, 0.5f, r, cloth);
}
// Walks around the centre and switches between the two radii, so five points give ten corners 36
// degrees apart. With phase 0 the first tip faces +x, the way the units look.
Pts Star(float cx, float cy, float outer, float inner, int points, float phase = 0) {
    Pts p;
    for (int i = 0; i < points * 2; ++i) {
        float a = phase + i * PI / points, r = i % 2 ? inner : outer;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}
// Approximates the arc with 18 thick lines; their round caps fill the joints. Angles are in
// radians and run counter-clockwise, as y is up. With a translucent colour the overlapping caps
// are blended twice and come out denser.
void Arc(SpriteCanvas& c, float cx, float cy, float r, float a0, float a1, float width, Rgba col) {
    const int n = 18;
    for (int i = 0; i < n; ++i) {
        // Both ends are computed from a0 and not by adding up steps, so each segment starts
        // exactly where the one before it ended.
        float b0 = a0 + (a1 - a0) * i / n, b1 = a0 + (a1 - a0) * (i + 1) / n;
        c.Line(cx + r * std::cos(b0), cy + r * std::sin(b0), cx + r * std::cos(b1), cy + r * std::sin(b1), width, col);
    }
}

}  // namespace

// Registers recipes only; Build() runs them later, so they may capture nothing that dies with this
// function. Within a recipe the order of calls is the paint order, later shapes covering earlier
// ones. The names are also keys: AddSkinVariants() finds its bases by "<Type>_<Layer>", so
// renaming a layer here drops the skins made from it.
void SpriteAtlas::AddBuiltIns() {
    // --- plain shapes for the renderer and the UI ------------------------------------------
    Add("circle", 64, [](SpriteCanvas& c) { c.Circle(0.5f, 0.5f, 0.48f, WHITE); });
    Add("ring", 128, [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.45f, 0.05f, WHITE); });
    // The glow fades to nothing exactly at the canvas edge, so the square around it doesn't show.
    Add("glow", 64, [](SpriteCanvas& c) { c.Glow(0.5f, 0.5f, 0.5f, WHITE); });
    Add("square", 16, [](SpriteCanvas& c) { c.Rect(0, 0, 1, 1, WHITE); });
    // Black with alpha 0.45 in the centre; through the squared falloff about 0.11 is left at half
    // the radius.
    Add("shadow", 32, [](SpriteCanvas& c) { c.Glow(0.5f, 0.5f, 0.5f, {0, 0, 0, 0.45f}); });
    Add("crown", 32, [](SpriteCanvas& c) {
        c.Polygon({{0.1f, 0.25f}, {0.9f, 0.25f}, {0.95f, 0.8f}, {0.72f, 0.5f}, {0.5f, 0.9f}, {0.28f, 0.5f}, {0.05f, 0.8f}},
                  GOLD);
    });
    // The tip points to +x, like a unit at rotation 0, and the corner at the centre cuts the notch
    // in its back.
    Add("arrow_marker", 64, [](SpriteCanvas& c) {
        c.Polygon({{0.95f, 0.5f}, {0.35f, 0.85f}, {0.5f, 0.5f}, {0.35f, 0.15f}}, WHITE);
    });

    // --- units: bodies ---------------------------------------------------------------------
    Add("Soldier_Body", 64, [](SpriteCanvas& c) {
        Torso(c, 0.30f);
        // The head sits 0.03 forward of the torso's centre, which helps show the facing.
        Head(c, 0.53f, 0.5f, 0.16f);
    });
    // The band runs from 0.205 to 0.295 and so stays just inside the torso's 0.30, leaving the
    // dark outline visible under the owner colour. The other ring-shaped colour layers keep to
    // their torso in the same way, so change the two radii together.
    Add("Soldier_Colored", 64, [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.25f, 0.09f, WHITE); });
    Add("Soldier_Weapon", 64, [](SpriteCanvas& c) {  // spear
        // The shaft runs on under the metal tip, which starts at 0.78, so no gap shows between
        // them.
        c.Line(0.05f, 0.5f, 0.82f, 0.5f, 0.07f, WOOD);
        c.Polygon({{0.78f, 0.4f}, {1.0f, 0.5f}, {0.78f, 0.6f}}, METAL);
    });
    Add("Knight_Body", 64, [](SpriteCanvas& c) {
        Torso(c, 0.31f, DARK_METAL);
        c.Circle(0.54f, 0.5f, 0.19f, OUTLINE);
        c.Circle(0.54f, 0.5f, 0.16f, METAL);  // helmet
        // A short dark slit towards +x marks the front of an otherwise round helmet.
        c.Line(0.62f, 0.5f, 0.70f, 0.5f, 0.04f, OUTLINE);
        // shield on the left arm
        c.Polygon({{0.55f, 0.70f}, {0.80f, 0.76f}, {0.80f, 0.96f}, {0.55f, 1.0f}, {0.42f, 0.86f}}, OUTLINE);
        // The same five corners pulled inwards, which leaves the dark polygon below as a rim.
        c.Polygon({{0.57f, 0.73f}, {0.77f, 0.78f}, {0.77f, 0.93f}, {0.57f, 0.97f}, {0.46f, 0.86f}}, METAL);
    });
    Add("Knight_Colored", 64, [](SpriteCanvas& c) {
        c.Ring(0.5f, 0.5f, 0.26f, 0.08f, WHITE);
        // Smaller again than the metal shield in the body layer, so a metal edge remains around
        // the owner's colour.
        c.Polygon({{0.60f, 0.78f}, {0.74f, 0.81f}, {0.74f, 0.91f}, {0.60f, 0.94f}, {0.52f, 0.86f}}, WHITE);
    });
    Add("Knight_Weapon", 64, [](SpriteCanvas& c) {  // sword
        c.Line(0.15f, 0.5f, 0.9f, 0.5f, 0.09f, METAL);
        c.Line(0.28f, 0.35f, 0.28f, 0.65f, 0.07f, GOLD);
        c.Circle(0.12f, 0.5f, 0.06f, GOLD);
    });
    Add("Archer_Body", 64, [](SpriteCanvas& c) {
        Torso(c, 0.27f, {0.45f, 0.62f, 0.35f, 1});
        c.Circle(0.5f, 0.5f, 0.17f, OUTLINE);
        c.Circle(0.5f, 0.5f, 0.14f, {0.25f, 0.45f, 0.2f, 1});  // hood
        c.Line(0.25f, 0.3f, 0.42f, 0.2f, 0.06f, WOOD);          // quiver
    });
    // The band from 0.185 to 0.265 fits between the hood's outline at 0.17 and the torso's edge at
    // 0.27.
    Add("Archer_Colored", 64, [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.225f, 0.08f, WHITE); });
    Add("Archer_Weapon", 64, [](SpriteCanvas& c) {  // bow and nocked arrow
        Arc(c, 0.3f, 0.5f, 0.42f, -1.1f, 1.1f, 0.07f, WOOD);
        // The string joins the two ends of the bow, at about (0.49, 0.13) and (0.49, 0.87).
        // Centre, radius and angle repeat those of the arc above and have to change with them.
        c.Line(0.3f + 0.42f * std::cos(-1.1f), 0.5f + 0.42f * std::sin(-1.1f), 0.3f + 0.42f * std::cos(1.1f),
               0.5f + 0.42f * std::sin(1.1f), 0.02f, WHITE);
        c.Line(0.35f, 0.5f, 0.95f, 0.5f, 0.03f, WOOD);
    });
    Add("Mage_Body", 64, [](SpriteCanvas& c) {
        Torso(c, 0.29f, {0.36f, 0.28f, 0.62f, 1});
        // Both stars share the phase, so the larger dark one shows as a rim around each point of
        // the hat.
        c.Polygon(Star(0.5f, 0.5f, 0.21f, 0.12f, 5, 0), OUTLINE);
        c.Polygon(Star(0.5f, 0.5f, 0.18f, 0.10f, 5, 0), {0.30f, 0.22f, 0.55f, 1});  // pointed hat from above
        c.Circle(0.5f, 0.5f, 0.05f, GOLD);
    });
    Add("Mage_Colored", 64, [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.25f, 0.08f, WHITE); });
    Add("Mage_Weapon", 64, [](SpriteCanvas& c) {  // staff with a glowing stone
        c.Line(0.05f, 0.5f, 0.72f, 0.5f, 0.06f, WOOD);
        // The glow goes under the stone, and its radius of 0.2 around 0.8 ends right at the canvas
        // edge instead of being cut off.
        c.Glow(0.8f, 0.5f, 0.2f, {0.5f, 0.8f, 1, 1});
        c.Circle(0.8f, 0.5f, 0.08f, {0.75f, 0.92f, 1, 1});
    });
    Add("Barbarian_Body", 64, [](SpriteCanvas& c) {
        Torso(c, 0.32f, {0.75f, 0.55f, 0.35f, 1});
        Head(c, 0.53f, 0.5f, 0.17f);
        // horned helmet
        c.Circle(0.52f, 0.5f, 0.11f, DARK_METAL);
        c.Polygon({{0.50f, 0.62f}, {0.40f, 0.86f}, {0.58f, 0.64f}}, {0.95f, 0.92f, 0.85f, 1});
        // The second horn mirrors the first about y 0.5: 0.62 becomes 0.38 and 0.86 becomes 0.14.
        c.Polygon({{0.50f, 0.38f}, {0.40f, 0.14f}, {0.58f, 0.36f}}, {0.95f, 0.92f, 0.85f, 1});
    });
    Add("Barbarian_Colored", 64, [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.27f, 0.09f, WHITE); });
    Add("Barbarian_Weapon", 64, [](SpriteCanvas& c) {  // double axe
        c.Line(0.05f, 0.5f, 0.85f, 0.5f, 0.07f, WOOD);
        // Each blade starts on the shaft's centre line and is painted over it, so the two halves
        // read as one axe head.
        c.Polygon({{0.62f, 0.5f}, {0.78f, 0.92f}, {0.92f, 0.82f}, {0.86f, 0.5f}}, METAL);
        c.Polygon({{0.62f, 0.5f}, {0.78f, 0.08f}, {0.92f, 0.18f}, {0.86f, 0.5f}}, METAL);
    });
    // The bow is part of the body and no "Ballista_Weapon" is registered here, so the icon recipe
    // finds no weapon to add.
    Add("Ballista_Body", 64, [](SpriteCanvas& c) {
        for (auto [x, y] : Pts{{0.22f, 0.2f}, {0.22f, 0.8f}, {0.62f, 0.2f}, {0.62f, 0.8f}}) {
            c.Rect(x - 0.08f, y - 0.05f, x + 0.08f, y + 0.05f, OUTLINE);  // wheels
        }
        c.Rect(0.12f, 0.26f, 0.74f, 0.74f, OUTLINE);
        c.Rect(0.15f, 0.29f, 0.71f, 0.71f, WOOD);  // frame
        c.Line(0.15f, 0.5f, 0.71f, 0.5f, 0.04f, Shade(WOOD, 0.7f));
        // bow arms, string and the bolt
        Arc(c, 0.45f, 0.5f, 0.45f, -1.0f, 1.0f, 0.06f, Shade(WOOD, 0.6f));
        // The string runs from each arm's end, near x 0.69, back to (0.55, 0.5), which makes the
        // bow look drawn. The bolt follows last and covers the point where the halves meet.
        c.Line(0.45f + 0.45f * std::cos(-1.0f), 0.5f + 0.45f * std::sin(-1.0f), 0.55f, 0.5f, 0.015f, WHITE);
        c.Line(0.45f + 0.45f * std::cos(1.0f), 0.5f + 0.45f * std::sin(1.0f), 0.55f, 0.5f, 0.015f, WHITE);
        c.Line(0.35f, 0.5f, 0.97f, 0.5f, 0.05f, METAL);
    });
    Add("Ballista_Colored", 64, [](SpriteCanvas& c) {
        c.Rect(0.2f, 0.34f, 0.4f, 0.66f, WHITE);  // the crew's banner cloth
    });
    // The larger canvas only adds detail: coordinates stay within 0..1, and an icon repaints the
    // same recipe at 64 pixels.
    Add("Dragon_Body", 128, [](SpriteCanvas& c) {
        // wings
        c.Polygon({{0.58f, 0.55f}, {0.32f, 0.99f}, {0.12f, 0.82f}, {0.30f, 0.55f}}, OUTLINE);
        c.Polygon({{0.58f, 0.45f}, {0.32f, 0.01f}, {0.12f, 0.18f}, {0.30f, 0.45f}}, OUTLINE);
        // tail, body, neck and head
        c.Line(0.02f, 0.5f, 0.4f, 0.5f, 0.06f, {0.30f, 0.45f, 0.28f, 1});
        c.Polygon({{0.0f, 0.5f}, {0.08f, 0.44f}, {0.08f, 0.56f}}, {0.30f, 0.45f, 0.28f, 1});
        c.Circle(0.45f, 0.5f, 0.15f, OUTLINE);
        c.Circle(0.45f, 0.5f, 0.13f, {0.35f, 0.55f, 0.32f, 1});
        // Starts at 0.56, inside the body circle that reaches 0.58, so the neck grows out of the
        // body without a gap.
        c.Polygon({{0.56f, 0.44f}, {0.86f, 0.46f}, {0.94f, 0.5f}, {0.86f, 0.54f}, {0.56f, 0.56f}}, {0.40f, 0.62f, 0.36f, 1});
        c.Circle(0.84f, 0.47f, 0.015f, {1, 0.9f, 0.2f, 1});
        c.Circle(0.84f, 0.53f, 0.015f, {1, 0.9f, 0.2f, 1});
        for (float x : {0.38f, 0.45f, 0.52f}) c.Circle(x, 0.5f, 0.025f, {0.9f, 0.85f, 0.6f, 1});  // back spikes
    });
    Add("Dragon_Colored", 128, [](SpriteCanvas& c) {
        // In the body layer the wings are plain outline colour. These slightly smaller polygons
        // give them their surface, and the dark parts left around them become the rim.
        c.Polygon({{0.55f, 0.56f}, {0.33f, 0.94f}, {0.17f, 0.81f}, {0.32f, 0.57f}}, WHITE);
        c.Polygon({{0.55f, 0.44f}, {0.33f, 0.06f}, {0.17f, 0.19f}, {0.32f, 0.43f}}, WHITE);
    });
    Add("Giant_Body", 128, [](SpriteCanvas& c) {
        // Painted first, so the body's outline covers the inner end of the handle and the club
        // seems to be held beside the giant.
        c.Line(0.55f, 0.12f, 0.93f, 0.12f, 0.09f, Shade(WOOD, 0.8f));  // club
        c.Circle(0.92f, 0.12f, 0.07f, Shade(WOOD, 0.8f));
        c.Circle(0.5f, 0.5f, 0.40f, OUTLINE);
        c.Circle(0.5f, 0.5f, 0.37f, {0.62f, 0.52f, 0.40f, 1});  // hide tunic
        c.Circle(0.36f, 0.22f, 0.1f, OUTLINE);
        c.Circle(0.36f, 0.22f, 0.08f, SKIN);  // fists
        c.Circle(0.36f, 0.78f, 0.1f, OUTLINE);
        c.Circle(0.36f, 0.78f, 0.08f, SKIN);
        Head(c, 0.56f, 0.5f, 0.16f);
        // Set back from the head's centre at 0.56, so the face stays free on the side the giant
        // looks to.
        c.Circle(0.50f, 0.5f, 0.10f, {0.45f, 0.30f, 0.2f, 1});  // hair
    });
    Add("Giant_Colored", 128, [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.30f, 0.08f, WHITE); });
    Add("Lord_Body", 64, [](SpriteCanvas& c) {
        Torso(c, 0.32f, {0.55f, 0.15f, 0.2f, 1});
        Head(c, 0.53f, 0.5f, 0.17f);
        // Dark star, gold star, then a skin-coloured disc: the disc opens the middle, so the gold
        // reads as a crown worn around the head.
        c.Polygon(Star(0.53f, 0.5f, 0.17f, 0.11f, 5), OUTLINE);
        c.Polygon(Star(0.53f, 0.5f, 0.15f, 0.10f, 5), GOLD);  // crown
        c.Circle(0.53f, 0.5f, 0.07f, SKIN);
        c.Circle(0.53f, 0.5f, 0.03f, {0.85f, 0.1f, 0.2f, 1});
    });
    Add("Lord_Colored", 64, [](SpriteCanvas& c) {
        // The cape trails towards -x. This layer is drawn over the body, so it hides the torso's
        // back up to x 0.45.
        c.Polygon({{0.45f, 0.14f}, {0.04f, 0.22f}, {0.02f, 0.78f}, {0.45f, 0.86f}}, WHITE);  // cape
        c.Ring(0.5f, 0.5f, 0.27f, 0.08f, WHITE);
    });
    Add("Lord_Weapon", 64, [](SpriteCanvas& c) {  // sceptre sword
        c.Line(0.1f, 0.5f, 0.92f, 0.5f, 0.08f, METAL);
        c.Line(0.26f, 0.34f, 0.26f, 0.66f, 0.08f, GOLD);
        c.Circle(0.08f, 0.5f, 0.07f, {0.85f, 0.1f, 0.2f, 1});
    });

    // --- buildings: four levels, each fuller than the last ---------------------------------
    for (int level = 0; level < 4; ++level) {
        // Levels 0 to 3 give 0.76, 0.84, 0.92 and 1.00, so the top level fills the layout as
        // written and the lower ones shrink from it.
        const float k = 0.76f + 0.08f * level;  // share of the canvas the building covers
        // Scales a coordinate about the canvas centre: 0.88 becomes about 0.79 at level 0 and
        // stays 0.88 at level 3. It holds k by value, and the recipes copy it, because they run
        // after this loop has ended.
        auto in = [k](float v) { return 0.5f + (v - 0.5f) * k; };
        Add("Village_" + std::to_string(level), 128, [in, level](SpriteCanvas& c) {
            c.Rect(in(0.12f), in(0.12f), in(0.88f), in(0.88f), OUTLINE);
            c.Rect(in(0.15f), in(0.15f), in(0.85f), in(0.85f), ROOF);
            // The darker left and lighter right triangle meet in the centre over the plain roof,
            // which gives four slopes lit from one side.
            c.Polygon({{in(0.15f), in(0.15f)}, {in(0.5f), in(0.5f)}, {in(0.15f), in(0.85f)}}, Shade(ROOF, 0.85f));
            c.Polygon({{in(0.85f), in(0.15f)}, {in(0.5f), in(0.5f)}, {in(0.85f), in(0.85f)}}, Shade(ROOF, 1.1f));
            c.Rect(in(0.62f), in(0.64f), in(0.74f), in(0.78f), STONE);  // chimney
            for (int i = 0; i < level; ++i) {  // extra cottages
                float x = i == 0 ? 0.12f : 0.88f, y = i == 0 ? 0.12f : 0.88f;
                // Cottages don't go through in(), so they keep their size and corner while the
                // main house grows; the first spans 0.02 to 0.22.
                c.Rect(x - 0.1f, y - 0.1f, x + 0.1f, y + 0.1f, OUTLINE);
                c.Rect(x - 0.08f, y - 0.08f, x + 0.08f, y + 0.08f, Shade(ROOF, 0.9f));
            }
        });
        Add("Castle_" + std::to_string(level), 128, [in, level](SpriteCanvas& c) {
            c.Rect(in(0.10f), in(0.10f), in(0.90f), in(0.90f), OUTLINE);
            c.Rect(in(0.13f), in(0.13f), in(0.87f), in(0.87f), STONE);
            c.Rect(in(0.30f), in(0.30f), in(0.70f), in(0.70f), OUTLINE);
            c.Rect(in(0.32f), in(0.32f), in(0.68f), in(0.68f), Shade(STONE, 0.8f));  // keep
            for (auto [x, y] : Pts{{0.15f, 0.15f}, {0.85f, 0.15f}, {0.15f, 0.85f}, {0.85f, 0.85f}}) {
                // The towers' positions scale with the building but their radius grows on its own,
                // from 0.11 to 0.155. At level 3 a tower reaches 0.85 + 0.155, just past the
                // canvas edge, so there is no room for a larger one.
                float r = 0.11f + 0.015f * level;
                c.Circle(in(x), in(y), r, OUTLINE);
                c.Circle(in(x), in(y), r - 0.025f, Shade(STONE, 1.12f));  // towers
            }
            // Seven marks per side, at 0.2 to 0.8. The limit of 0.81 leaves room for the rounding
            // that builds up in t, so the last one isn't lost.
            if (level >= 1)
                for (float t = 0.2f; t < 0.81f; t += 0.1f) {  // battlements
                    c.Rect(in(t) - 0.015f, in(0.11f), in(t) + 0.015f, in(0.14f), OUTLINE);
                    c.Rect(in(t) - 0.015f, in(0.86f), in(t) + 0.015f, in(0.89f), OUTLINE);
                }
            if (level >= 2) c.Circle(0.5f, 0.5f, 0.08f, GOLD);
        });
        Add("MageTower_" + std::to_string(level), 128, [in, level](SpriteCanvas& c) {
            // Subtracting 0.5 turns a scaled edge position into a radius: 0.304 at level 0 and
            // 0.40 at level 3.
            c.Circle(0.5f, 0.5f, in(0.90f) - 0.5f, OUTLINE);
            c.Circle(0.5f, 0.5f, in(0.87f) - 0.5f, {0.58f, 0.55f, 0.68f, 1});
            // The star gains two points per level, from 8 to 14.
            c.Polygon(Star(0.5f, 0.5f, in(0.80f) - 0.5f, in(0.70f) - 0.5f, 8 + 2 * level), {0.35f, 0.28f, 0.55f, 1});
            c.Circle(0.5f, 0.5f, 0.12f + 0.02f * level, {0.25f, 0.2f, 0.42f, 1});
            c.Glow(0.5f, 0.5f, 0.2f + 0.04f * level, {0.6f, 0.85f, 1, 1});
        });
        Add("GoldMine_" + std::to_string(level), 128, [in, level](SpriteCanvas& c) {
            Pts outer{{0.12f, 0.2f}, {0.5f, 0.1f}, {0.88f, 0.22f}, {0.9f, 0.75f}, {0.5f, 0.9f}, {0.1f, 0.78f}};
            // Replaces each corner by its scaled position, so the outline and the rock inside
            // shrink together. The shaft and its props below keep their size.
            for (auto& p : outer) p = {in(p.first), in(p.second)};
            c.Polygon(outer, OUTLINE);
            Pts inner{{0.15f, 0.23f}, {0.5f, 0.14f}, {0.85f, 0.25f}, {0.86f, 0.73f}, {0.5f, 0.86f}, {0.14f, 0.75f}};
            for (auto& p : inner) p = {in(p.first), in(p.second)};
            c.Polygon(inner, Shade(STONE, 0.75f));
            c.Rect(0.38f, 0.35f, 0.62f, 0.62f, {0.15f, 0.12f, 0.1f, 1});  // shaft
            c.Line(0.36f, 0.35f, 0.36f, 0.64f, 0.03f, WOOD);
            c.Line(0.64f, 0.35f, 0.64f, 0.64f, 0.03f, WOOD);
            c.Line(0.36f, 0.64f, 0.64f, 0.64f, 0.03f, WOOD);
            int nuggets = 3 + 2 * level;
            for (int i = 0; i < nuggets; ++i) {
                // Spreads 3, 5, 7 or 9 nuggets evenly around the shaft; at level 0 they are 120
                // degrees apart. The 0.4 turns the whole circle so that the first one isn't
                // straight to the right.
                float a = i * 2 * PI / nuggets + 0.4f;
                c.Circle(0.5f + 0.27f * std::cos(a), 0.5f + 0.27f * std::sin(a), 0.04f, GOLD);
            }
            if (level >= 1) c.Rect(0.16f, 0.44f, 0.3f, 0.56f, Shade(WOOD, 0.8f));  // cart
        });
    }
    Add("Castle_Archer", 32, [](SpriteCanvas& c) {
        c.Circle(0.5f, 0.5f, 0.3f, OUTLINE);
        c.Circle(0.5f, 0.5f, 0.26f, {0.45f, 0.62f, 0.35f, 1});
        c.Circle(0.52f, 0.5f, 0.15f, SKIN);
        // The bow is painted in here, as this archer is one sprite and not a stack of layers.
        Arc(c, 0.5f, 0.5f, 0.38f, -1.0f, 1.0f, 0.08f, WOOD);
    });
    Add("Castle_Feather", 32, [](SpriteCanvas& c) {  // the tower's pennant beside its archer, owner colour
        c.Line(0.82f, 0.45f, 0.82f, 0.98f, 0.06f, WOOD);
        c.Polygon({{0.84f, 0.98f}, {1.0f, 0.9f}, {0.84f, 0.8f}}, WHITE);
    });
    Add("MageTower_Orb", 32, [](SpriteCanvas& c) {
        c.Glow(0.5f, 0.5f, 0.5f, {0.5f, 0.8f, 1, 1});
        c.Circle(0.5f, 0.5f, 0.2f, {0.8f, 0.95f, 1, 1});
    });
    Add("MageTower_Flag", 32, [](SpriteCanvas& c) { c.Ring(0.5f, 0.5f, 0.36f, 0.12f, WHITE); });
    Add("Banner", 32, [](SpriteCanvas& c) {  // owner banner on buildings without shooters
        c.Line(0.2f, 0.05f, 0.2f, 0.95f, 0.08f, WOOD);
        c.Rect(0.24f, 0.45f, 0.9f, 0.92f, WHITE);
        // The triangle shares the cloth's lower edge and its full width, so both read as one
        // pointed banner.
        c.Polygon({{0.24f, 0.45f}, {0.9f, 0.45f}, {0.57f, 0.3f}}, WHITE);
    });

    // --- map -------------------------------------------------------------------------------
    Add("Tree", 128, [](SpriteCanvas& c) {
        c.Circle(0.5f, 0.5f, 0.47f, {0.09f, 0.28f, 0.11f, 1});
        for (int i = 0; i < 7; ++i) {
            // Seven leaf clumps in a circle reach 0.25 + 0.2 = 0.45 from the centre, which leaves
            // a thin dark edge of the 0.47 base. The two lighter discs after them are shifted to
            // the upper left, where the coins have their glint too.
            float a = i * 2 * PI / 7;
            c.Circle(0.5f + 0.25f * std::cos(a), 0.5f + 0.25f * std::sin(a), 0.2f, {0.14f, 0.40f, 0.16f, 1});
        }
        c.Circle(0.45f, 0.56f, 0.24f, {0.2f, 0.5f, 0.2f, 1});
        c.Circle(0.4f, 0.62f, 0.12f, {0.3f, 0.6f, 0.27f, 1});
    });
    Add("Rock", 64, [](SpriteCanvas& c) {
        c.Polygon({{0.1f, 0.35f}, {0.35f, 0.08f}, {0.75f, 0.13f}, {0.94f, 0.5f}, {0.7f, 0.9f}, {0.26f, 0.86f}},
                  Shade(STONE, 0.55f));
        c.Polygon({{0.2f, 0.4f}, {0.4f, 0.2f}, {0.7f, 0.25f}, {0.82f, 0.5f}, {0.6f, 0.77f}, {0.3f, 0.72f}}, STONE);
        c.Polygon({{0.35f, 0.55f}, {0.45f, 0.35f}, {0.6f, 0.4f}, {0.55f, 0.6f}}, Shade(STONE, 1.15f));
    });
    Add("Bush", 64, [](SpriteCanvas& c) {
        for (auto [x, y] : Pts{{0.32f, 0.4f}, {0.64f, 0.38f}, {0.5f, 0.66f}}) c.Circle(x, y, 0.27f, {0.2f, 0.42f, 0.16f, 1});
        // A second pass after all the dark circles; done in one loop, a later dark circle would
        // cover the light part of its neighbour.
        for (auto [x, y] : Pts{{0.30f, 0.45f}, {0.62f, 0.43f}, {0.48f, 0.68f}}) c.Circle(x, y, 0.16f, {0.32f, 0.56f, 0.22f, 1});
        c.Circle(0.6f, 0.5f, 0.04f, {0.85f, 0.2f, 0.25f, 1});  // berries
        c.Circle(0.4f, 0.6f, 0.04f, {0.85f, 0.2f, 0.25f, 1});
    });
    Add("Slab", 64, [](SpriteCanvas& c) {
        c.Rect(0.08f, 0.2f, 0.92f, 0.8f, Shade(STONE, 0.65f));
        c.Rect(0.11f, 0.23f, 0.89f, 0.77f, {0.80f, 0.78f, 0.72f, 1});
        c.Line(0.5f, 0.23f, 0.45f, 0.77f, 0.015f, Shade(STONE, 0.65f));
        // Ends at 0.47 because the slanted joint is at x 0.475 at this height, so the two cracks
        // meet.
        c.Line(0.11f, 0.5f, 0.47f, 0.5f, 0.015f, Shade(STONE, 0.65f));
    });
    Add("E_Mine", 128, [](SpriteCanvas& c) {
        c.Polygon({{0.08f, 0.4f}, {0.3f, 0.1f}, {0.7f, 0.08f}, {0.93f, 0.42f}, {0.8f, 0.86f}, {0.35f, 0.92f}},
                  {0.33f, 0.30f, 0.28f, 1});
        c.Polygon({{0.18f, 0.42f}, {0.35f, 0.2f}, {0.66f, 0.18f}, {0.82f, 0.45f}, {0.7f, 0.78f}, {0.38f, 0.8f}},
                  {0.50f, 0.46f, 0.42f, 1});
        c.Line(0.25f, 0.35f, 0.55f, 0.55f, 0.045f, GOLD);  // veins
        c.Line(0.55f, 0.55f, 0.75f, 0.45f, 0.035f, GOLD);
        c.Line(0.4f, 0.72f, 0.6f, 0.62f, 0.035f, GOLD);
        // Sits on the point where the first two veins meet and hides the joint.
        c.Circle(0.55f, 0.55f, 0.04f, {1, 0.95f, 0.6f, 1});
    });
    Add("Coin", 32, [](SpriteCanvas& c) {
        c.Circle(0.5f, 0.5f, 0.46f, {0.6f, 0.45f, 0.05f, 1});
        c.Circle(0.5f, 0.5f, 0.38f, GOLD);
        // An engraved line between 0.235 and 0.285, well inside the gold face; the glint is
        // painted over it last.
        c.Ring(0.5f, 0.5f, 0.26f, 0.05f, {0.85f, 0.65f, 0.1f, 1});
        c.Circle(0.38f, 0.62f, 0.1f, {1, 0.98f, 0.8f, 1});  // glint
    });

    // --- projectiles and effects -----------------------------------------------------------
    Add("Arrow", 32, [](SpriteCanvas& c) {
        c.Line(0.05f, 0.5f, 0.9f, 0.5f, 0.05f, WOOD);
        c.Polygon({{0.78f, 0.4f}, {1.0f, 0.5f}, {0.78f, 0.6f}}, METAL);
        // The two feathers run together on the shaft at 0.18, slanting backwards from the
        // direction of flight.
        c.Line(0.04f, 0.4f, 0.18f, 0.5f, 0.04f, WHITE);
        c.Line(0.04f, 0.6f, 0.18f, 0.5f, 0.04f, WHITE);
    });
    Add("Bolt", 32, [](SpriteCanvas& c) {
        // At 32 pixels this shaft is almost 4 pixels thick against 1.6 for the arrow, which tells
        // the two apart in flight.
        c.Line(0.02f, 0.5f, 0.85f, 0.5f, 0.12f, Shade(WOOD, 0.7f));
        c.Polygon({{0.7f, 0.32f}, {1.0f, 0.5f}, {0.7f, 0.68f}}, METAL);
    });
    Add("EnergyBall", 64, [](SpriteCanvas& c) {
        c.Glow(0.5f, 0.5f, 0.5f, {0.55f, 0.8f, 1, 1});
        c.Circle(0.5f, 0.5f, 0.2f, {0.85f, 0.95f, 1, 1});
    });
    Add("Explosion", 64, [](SpriteCanvas& c) {
        c.Glow(0.5f, 0.5f, 0.5f, {0.6f, 0.8f, 1, 1});
        // The ring ends at 0.41, inside the glow's radius of 0.5, so the light fades out beyond
        // it.
        c.Ring(0.5f, 0.5f, 0.38f, 0.06f, {0.85f, 0.95f, 1, 0.9f});
    });
    Add("FireBreath", 128, [](SpriteCanvas& c) {
        // a cone from the left edge (the mouth) widening to the right
        c.Polygon({{0.0f, 0.5f}, {1.0f, 0.12f}, {1.0f, 0.88f}}, {1, 0.45f, 0.1f, 0.55f});
        // The hotter core lies over the outer cone and the alphas add up by blending: 0.6 + 0.55 *
        // 0.4 = 0.82. Both cones start at (0, 0.5), so that point is the one to place at the
        // mouth.
        c.Polygon({{0.0f, 0.5f}, {0.9f, 0.3f}, {0.9f, 0.7f}}, {1, 0.75f, 0.2f, 0.6f});
        c.Glow(0.55f, 0.5f, 0.3f, {1, 0.95f, 0.5f, 0.8f});
    });
    Add("Shockwave", 128, [](SpriteCanvas& c) {
        c.Ring(0.5f, 0.5f, 0.44f, 0.06f, {0.95f, 0.9f, 0.8f, 0.9f});
        // A thinner, fainter ring behind the front; it ends at 0.375 and the main one begins at
        // 0.41, so a gap stays between them.
        c.Ring(0.5f, 0.5f, 0.36f, 0.03f, {0.95f, 0.9f, 0.8f, 0.5f});
    });
    Add("Whirl", 128, [](SpriteCanvas& c) {
        for (int i = 0; i < 3; ++i) {
            float a = i * 2 * PI / 3;
            // Each arc covers 1.4 of the 2.09 radians between two starts, so about a third of the
            // circle stays open and a rotation can be seen.
            Arc(c, 0.5f, 0.5f, 0.42f, a, a + 1.4f, 0.05f, {1, 1, 1, 0.8f});
        }
    });

    // --- UI icons --------------------------------------------------------------------------
    Add("Icon_Gold", 32, [](SpriteCanvas& c) {
        c.Circle(0.5f, 0.5f, 0.45f, {0.6f, 0.45f, 0.05f, 1});
        c.Circle(0.5f, 0.5f, 0.36f, GOLD);
        c.Circle(0.4f, 0.6f, 0.09f, {1, 0.97f, 0.8f, 1});
    });
    Add("Icon_Food", 32, [](SpriteCanvas& c) {
        c.Circle(0.45f, 0.42f, 0.36f, {0.85f, 0.2f, 0.15f, 1});  // apple
        c.Line(0.5f, 0.75f, 0.56f, 0.95f, 0.06f, WOOD);
        c.Circle(0.35f, 0.52f, 0.08f, {1, 0.7f, 0.6f, 1});
    });
    Add("Icon_Damage", 32, [](SpriteCanvas& c) {
        c.Line(0.15f, 0.15f, 0.85f, 0.85f, 0.1f, METAL);
        c.Line(0.15f, 0.85f, 0.85f, 0.15f, 0.1f, METAL);
        // The guards cross their blades at right angles: this one is centred on (0.275, 0.275),
        // which lies on the first blade's diagonal.
        c.Line(0.2f, 0.35f, 0.35f, 0.2f, 0.08f, GOLD);
        c.Line(0.65f, 0.2f, 0.8f, 0.35f, 0.08f, GOLD);
    });
    Add("Icon_Split", 32, [](SpriteCanvas& c) {
        c.Circle(0.28f, 0.5f, 0.2f, WHITE);
        c.Circle(0.72f, 0.5f, 0.2f, WHITE);
        // The circles end at 0.48 and 0.52, so the dark line goes last to bridge the gap and tie
        // them together.
        c.Line(0.35f, 0.5f, 0.65f, 0.5f, 0.06f, OUTLINE);
    });
    Add("vignette", 128, [](SpriteCanvas& c) {
        // red at the edges, clear in the middle (stretched over the whole screen)
        const float n = static_cast<float>(c.Size());
        for (int y = 0; y < c.Size(); ++y)
            for (int x = 0; x < c.Size(); ++x) {
                float dx = (x + 0.5f) / n - 0.5f, dy = (y + 0.5f) / n - 0.5f;
                // The larger of the two distances gives square contours, so the red follows all
                // four screen edges; it is 0 in the centre and close to 1 at the border.
                float d = std::max(std::fabs(dx), std::fabs(dy)) * 2;
                // Clear up to 0.6, then rising to 1. At d 0.8 k is 0.5, and squared below it gives
                // an alpha of 0.25.
                float k = d < 0.6f ? 0 : (d - 0.6f) / 0.4f;
                // The rectangle matches one pixel exactly, so neighbours don't blend into each
                // other. Where k is 0 the alpha is 0 too and the pixel stays empty.
                c.Rect(x / n, y / n, (x + 1) / n, (y + 1) / n, {0.95f, 0.05f, 0.05f, k * k});
            }
    });
}

}  // namespace kravo::app
