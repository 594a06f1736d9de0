// Pictures of the shop: one per card sprite the card catalogue names (an emblem of the card's effect
// on a background of its soldier type), the chests by rarity, the gem, the card back and the lock.
#include <cmath>
#include <map>

#include "app/shop_screens.h"
#include "shop/cards_manager.h"

namespace kravo::app {

namespace {

using Rgba = SpriteCanvas::Rgba;
constexpr Rgba WHITE{1, 1, 1, 1};
constexpr Rgba GOLD{1.0f, 0.8f, 0.2f, 1};
constexpr Rgba DARK{0.1f, 0.1f, 0.12f, 1};
constexpr Rgba METAL{0.78f, 0.8f, 0.85f, 1};
constexpr Rgba WOOD{0.55f, 0.35f, 0.16f, 1};

// Background colour by the numeric value of the soldier type, so the rows must stay in the order
// of the enum and a new type needs its own row. A value outside the table falls back to the first
// row.
Rgba SoldierHue(SoldierType t) {
    static const Rgba hues[SOLDIER_TYPE_COUNT] = {
        {0.55f, 0.35f, 0.75f, 1}, {0.45f, 0.35f, 0.25f, 1}, {0.45f, 0.5f, 0.4f, 1},  {0.7f, 0.25f, 0.2f, 1},
        {0.3f, 0.55f, 0.3f, 1},   {0.3f, 0.35f, 0.75f, 1},  {0.65f, 0.4f, 0.25f, 1}, {0.45f, 0.5f, 0.6f, 1},
        {0.5f, 0.45f, 0.35f, 1}};
    int i = ToInt(t);
    return i >= 0 && i < SOLDIER_TYPE_COUNT ? hues[i] : hues[0];
}

// Painted from back to front: a dark disc, a gold one at 82% of the radius that leaves the rim,
// and a small glint. The canvas has y pointing up, so the glint sits at the upper left.
void CoinAt(SpriteCanvas& c, float x, float y, float r) {
    c.Circle(x, y, r, {0.6f, 0.45f, 0.05f, 1});
    c.Circle(x, y, r * 0.82f, GOLD);
    c.Circle(x - r * 0.3f, y + r * 0.3f, r * 0.2f, {1, 0.98f, 0.8f, 1});
}

// The point (x, y) lies inside the body, not at the feet. The head's lower edge, 0.12 - 0.07 =
// 0.05 above y, meets the top of the body at any scale s.
void Figure(SpriteCanvas& c, float x, float y, float s) {
    c.Circle(x, y + 0.12f * s, 0.07f * s, WHITE);
    c.Polygon({{x - 0.1f * s, y - 0.15f * s}, {x + 0.1f * s, y - 0.15f * s}, {x + 0.06f * s, y + 0.05f * s},
               {x - 0.06f * s, y + 0.05f * s}},
              WHITE);
}

// Coordinates are fractions of the picture, so the art does not depend on its pixel size. The
// background goes first, with the frame at 55% of the hue around a full-hue disc; a type with no
// case below keeps just that background.
void CardArt(SpriteCanvas& c, CardType type, SoldierType soldier) {
    Rgba bg = SoldierHue(soldier);
    c.Rect(0.04f, 0.04f, 0.96f, 0.96f, {bg.r * 0.55f, bg.g * 0.55f, bg.b * 0.55f, 1});
    c.Circle(0.5f, 0.5f, 0.4f, bg);
    switch (type) {
        case CardType::AttackBoost:  // crossed swords
            c.Line(0.25f, 0.25f, 0.75f, 0.78f, 0.07f, METAL);
            c.Line(0.75f, 0.25f, 0.25f, 0.78f, 0.07f, METAL);
            c.Line(0.2f, 0.35f, 0.35f, 0.2f, 0.06f, WOOD);
            c.Line(0.65f, 0.2f, 0.8f, 0.35f, 0.06f, WOOD);
            break;
        case CardType::HPBoost:  // shield with a cross
            c.Polygon({{0.28f, 0.75f}, {0.72f, 0.75f}, {0.72f, 0.45f}, {0.5f, 0.2f}, {0.28f, 0.45f}}, METAL);
            c.Rect(0.46f, 0.3f, 0.54f, 0.68f, {0.8f, 0.15f, 0.15f, 1});
            c.Rect(0.36f, 0.5f, 0.64f, 0.58f, {0.8f, 0.15f, 0.15f, 1});
            break;
        case CardType::StartGold:  // a stack of coins
            // Coin centres climb from 0.28 to 0.67 in steps of 0.13, less than the radius of 0.16,
            // so each coin partly covers the one before. The i % 2 term shifts every second coin
            // by 0.04 for an uneven stack.
            for (int i = 0; i < 4; ++i) CoinAt(c, 0.5f + (i % 2) * 0.04f, 0.28f + i * 0.13f, 0.16f);
            break;
        case CardType::CoinBoost:  // a coin and a plus
            CoinAt(c, 0.42f, 0.45f, 0.22f);
            c.Rect(0.66f, 0.64f, 0.86f, 0.7f, WHITE);
            c.Rect(0.73f, 0.57f, 0.79f, 0.77f, WHITE);
            break;
        case CardType::MineBoost:  // a pickaxe over ore
            c.Circle(0.5f, 0.3f, 0.16f, {0.45f, 0.42f, 0.4f, 1});
            c.Circle(0.45f, 0.32f, 0.05f, GOLD);
            c.Line(0.3f, 0.3f, 0.7f, 0.8f, 0.06f, WOOD);
            c.Line(0.45f, 0.82f, 0.85f, 0.68f, 0.07f, METAL);
            break;
        case CardType::Speed:  // chevrons
            for (int i = 0; i < 3; ++i) {
                float x = 0.28f + i * 0.17f;
                c.Line(x, 0.3f, x + 0.14f, 0.5f, 0.06f, WHITE);
                c.Line(x + 0.14f, 0.5f, x, 0.7f, 0.06f, WHITE);
            }
            break;
        case CardType::AddSoldiers:  // three figures
            Figure(c, 0.3f, 0.45f, 1.2f);
            Figure(c, 0.7f, 0.45f, 1.2f);
            // Drawn last and larger, so the middle figure stands in front of the other two.
            Figure(c, 0.5f, 0.55f, 1.5f);
            break;
    }
}

// Gold stands in when there is no card catalogue. The rarity is used as an index unchecked, so
// callers must keep it within the Colors table; alpha is forced to opaque.
Rgba RarityColour(const CardsManager* cards, int rarity) {
    if (!cards) return GOLD;
    Color k = cards->Colors[rarity];
    return {k.r, k.g, k.b, 1};
}

}  // namespace

// Reads the catalogue at the time of the call, so CardsManager should exist by then. Without it no
// card pictures are added and the chests get gold bands, while the gem, card back and lock are
// added all the same.
void AddShopSprites(SpriteAtlas& atlas) {
    const CardsManager* cards = CardsManager::Get();
    if (cards) {
        // One picture per sprite name; cards sharing a name share the picture.
        std::map<std::string, const CardDesc*> bySprite;
        // emplace keeps the first card for a name, so that card's type and soldier decide the
        // shared picture. Cards without a sprite name are skipped.
        for (const auto& card : cards->Cards)
            if (!card.Sprite.empty()) bySprite.emplace(card.Sprite, &card);
        for (const auto& [name, card] : bySprite) {
            CardType type = card->Type;
            SoldierType soldier = card->Soldier;
            // The painter captures plain values rather than the card pointer, so it does not
            // depend on the catalogue when the atlas runs it. A name the atlas already holds keeps
            // its picture.
            if (!atlas.Has(name)) atlas.Add(name, 96, [type, soldier](SpriteCanvas& c) { CardArt(c, type, soldier); });
        }
    }
    for (int r = 0; r < CARD_RARITY_COUNT; ++r) {
        Rgba band = RarityColour(cards, r);
        // The shop asks for these names when it draws the chest offers, so both sides must build
        // them alike.
        atlas.Add("Chest_" + std::string(CARD_RARITY_NAMES[r]), 96, [band, r](SpriteCanvas& c) {
            c.Rect(0.12f, 0.18f, 0.88f, 0.62f, WOOD);                                   // box
            c.Polygon({{0.12f, 0.62f}, {0.88f, 0.62f}, {0.8f, 0.82f}, {0.2f, 0.82f}}, {0.62f, 0.4f, 0.2f, 1});  // lid
            c.Rect(0.12f, 0.56f, 0.88f, 0.66f, band);                                   // rarity band
            c.Rect(0.44f, 0.42f, 0.56f, 0.6f, METAL);                                   // lock
            // Rarity r gets r + 1 studs: r = 3 puts four at x = 0.25, 0.42, 0.59 and 0.76. The box
            // ends at 0.88, which limits how many fit at this spacing.
            for (int i = 0; i <= r; ++i) c.Circle(0.25f + i * 0.17f, 0.3f, 0.045f, band);  // one stud per rarity
        });
    }
    // The full outline is laid down first, then two lighter facets over it; its point is at the
    // bottom, at y = 0.08.
    atlas.Add("Gem", 48, [](SpriteCanvas& c) {
        c.Polygon({{0.5f, 0.08f}, {0.9f, 0.6f}, {0.72f, 0.85f}, {0.28f, 0.85f}, {0.1f, 0.6f}}, {0.2f, 0.75f, 0.95f, 1});
        c.Polygon({{0.5f, 0.08f}, {0.62f, 0.6f}, {0.38f, 0.6f}}, {0.55f, 0.9f, 1.0f, 1});
        c.Polygon({{0.28f, 0.85f}, {0.38f, 0.6f}, {0.62f, 0.6f}, {0.72f, 0.85f}}, {0.4f, 0.85f, 1.0f, 1});
    });
    atlas.Add("CardBack", 96, [](SpriteCanvas& c) {
        c.Rect(0.04f, 0.04f, 0.96f, 0.96f, {0.18f, 0.2f, 0.32f, 1});
        c.Ring(0.5f, 0.5f, 0.3f, 0.05f, GOLD);
        c.Polygon({{0.5f, 0.3f}, {0.62f, 0.5f}, {0.5f, 0.7f}, {0.38f, 0.5f}}, GOLD);
    });
    atlas.Add("Lock", 48, [](SpriteCanvas& c) {
        // The shackle goes first so that the body, whose top is at 0.55, hides the ring's lower
        // part; the keyhole comes last to stay visible.
        c.Ring(0.5f, 0.62f, 0.18f, 0.07f, METAL);
        c.Rect(0.26f, 0.15f, 0.74f, 0.55f, GOLD);
        c.Circle(0.5f, 0.38f, 0.06f, DARK);
    });
}

}  // namespace kravo::app
