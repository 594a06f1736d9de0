/*
 * Draws a running match in three steps: the world through a WorldRenderer, then name labels and a
 * minimap through ImGui's background draw list. DrawWorld paints back to front, so the order of
 * its loops decides what covers what, and it collects labels as it goes. DrawLabels later turns
 * those labels into screen text, using the camera pointer DrawWorld kept, so DrawWorld has to run
 * first and its camera must still exist. Hit flashes and life bars depend on a per-soldier memo
 * carried from one DrawWorld call to the next. DrawMinimap uses none of that state and returns how
 * many marks it drew.
 */
#include "app/match_view.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/map_drawing.h"
#include "army/player.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "match/map_objects.h"
#include "platform/context.h"
#include "units/building.h"
#include "units/neutral_player.h"
#include "units/projectile.h"
#include "units/soldier.h"

namespace kravo::app {

namespace {

// Accepts null, so callers can pass the result of a lookup straight in and dereference the object
// once this returns true.
bool Alive(const Object* o) { return o && !o->IsDestroying() && o->ActiveInHierarchy(); }

// A sprite part of an object: offset and rotation relative to it, size in world units.
void DrawPart(WorldRenderer& w, const SpritePart& part, const Object& o, float size, float alpha = 1) {
    if (!part.Visible || part.Sprite.empty() || part.Colour.a * alpha <= 0) return;
    // The offset grows with the object's scale before it is rotated, so parts stay attached at any
    // size: an offset of {1, 0} on an object of scale 2 lands 2 units from its centre.
    Vec2 pos = o.Position + Rotate(part.Offset * o.Scale, o.Rotation);
    float s = size * part.Scale * o.Scale;
    if (!w.GetView().IsVisible(pos, s)) return;
    Color c = part.Colour;
    c.a *= alpha;
    w.Sprite(part.Sprite, pos, s, o.Rotation + part.Rotation, c);
}

void DrawSoldier(WorldRenderer& w, const Soldier& s, float alpha = 1) {
    const float size = 1.0f;
    Vec2 p = s.Position;
    // The 0.5 floor keeps a usable radius when the body sprite is tiny or unset; the shadow and
    // the view test both depend on it.
    float r = std::max(s.BodySprite.Scale, 0.5f) * s.Scale;
    // Tested at twice the radius, so a soldier just past the edge still draws the parts that reach
    // into view.
    if (!w.GetView().IsVisible(p, r * 2)) return;
    // Drawn before the body so that it lies beneath it, and faded by the same alpha.
    w.Sprite("shadow", p + Vec2{0.06f, -0.1f} * r, r * 1.05f, 0, {1, 1, 1, 0.7f * alpha});
    DrawPart(w, s.BodySprite, s, size, alpha);
    DrawPart(w, s.ColoredSprite, s, size, alpha);
    if (s.WeaponSprite) DrawPart(w, *s.WeaponSprite, s, size, alpha);
    if (s.BreathOn && s.FireBreath.IsSet()) {
        // See-through flames: the units inside the cone stay visible.
        SpritePart fire = s.FireBreath.Sprite;
        // Halves the opacity on a local copy, so the soldier's own sprite is untouched and the
        // effect does not build up from frame to frame. The flames do not take the soldier's
        // alpha.
        fire.Colour.a *= 0.5f;
        DrawPart(w, fire, s, size);
    }
}

}  // namespace

void MatchView::DrawWorld(WorldRenderer& w, Game& game, const GameCamera& cam, double time) {
    // Labels are rebuilt from nothing on each call; without this, old names would pile up.
    mLabels.clear();
    // Only the address is kept, for DrawLabels, so the camera must outlive that call.
    mCam = &cam;
    w.SetGreyscale(cam.GrayscaleEffect);
    View& v = w.GetView();
    v.Center = cam.Position;
    // OrthographicSize is half the visible height in world units: a 1080 pixel screen at size 10
    // gives 1080 / 20 = 54 pixels per unit. The floor of 1 prevents a division by zero.
    v.PixelsPerUnit = v.ScreenHeight / (2 * std::max(1.0f, cam.OrthographicSize));
    DrawGround(w, game.MapSize * 0.5f, game.GiantTerritoryRadius);

    Scene& scene = CurrentScene();
    // Flat props (deposits, slabs, bushes), then trees and rocks, coins, buildings, units, shots and
    // effects: scenery never hides a unit.
    std::vector<Prop*> props = scene.FindAll<Prop>();
    // A prop is drawn as wide as its collider's diameter, or 1 unit wide when it has no collider.
    auto propSize = [](const Prop& p) {
        const Collider* c = p.GetCollider();
        return c ? c->Radius() * 2 : 1.0f;
    };
    for (int pass = 0; pass < 2; ++pass)
        for (Prop* p : props) {
            if (!Alive(p)) continue;
            // The rfind call is a prefix test, so any name starting with E_Mine counts as flat,
            // while the other two names must match exactly.
            const bool flat = p->Name.rfind("E_Mine", 0) == 0 || p->Name == "Slab" || p->Name == "Bush";
            // Pass 0 draws the flat props and pass 1 the rest, so each living prop is drawn in
            // exactly one pass.
            if (flat == (pass == 0)) DrawPart(w, p->Sprite, *p, propSize(*p));
        }
    for (Coin* c : scene.FindAll<Coin>()) {
        if (!Alive(c) || !c->IsShown()) continue;
        // A slow pulse makes coins glint.
        float pulse = 1 + 0.08f * std::sin(static_cast<float>(time) * 4 + c->Position.x * 1.7f + c->Position.y);
        // The pulse runs between 0.92 and 1.08, about 1.6 seconds a cycle; the position terms put
        // neighbouring coins out of step.
        DrawPart(w, c->Sprite, *c, pulse);
    }

    for (Building* b : scene.FindAll<Building>()) {
        if (!Alive(b)) continue;
        DrawPart(w, b->BuildingSprite, *b, 1.0f);
        // The shooters wear their owner's colour (a light grey for a building nobody holds).
        const bool owned = !b->Team.empty() && b->CaptureFill.Colour.a > 0;
        for (const auto& a : b->Archers) {
            SpritePart shooter = a;
            const Color c = owned ? b->CaptureFill.Colour : Color{0.8f, 0.8f, 0.8f, 1};
            // Mixes the owner's colour towards white so dark teams stay readable: a channel of 0
            // becomes 0.35, 0.8 becomes 0.87 and 1 stays 1. The shooter's own alpha is kept.
            shooter.Colour = {0.35f + 0.65f * c.r, 0.35f + 0.65f * c.g, 0.35f + 0.65f * c.b, a.Colour.a};
            DrawPart(w, shooter, *b, 1.0f);
        }
        for (const auto& f : b->Feathers) DrawPart(w, f, *b, 1.0f);
        // A preview gets its pictures only: no visibility report, banner, capture ring or name.
        if (b->IsPreview()) continue;
        const float radius = std::max(b->Width, b->BuildingSprite.Scale * 0.5f) * b->Scale;
        // Reported whether the building is in view or not, so the receiver also learns when it
        // leaves the screen.
        b->PictureVisibility.ReportOnScreen(v.IsVisible(b->Position, radius));
        if (b->Feathers.empty() && b->CaptureFill.Colour.a > 0 && !b->Team.empty())
            w.Sprite("Banner", b->Position + Vec2{radius * 0.62f, radius * 0.62f}, radius * 0.5f, 0, b->CaptureFill.Colour);
        if (b->CaptureFill.Visible) {
            // The wider dark ring goes first to edge the coloured one, which is drawn only as far
            // round as the capture Fill.
            w.Ring(b->Position, radius + 0.25f, 0.3f, {0, 0, 0, 0.45f});
            w.Ring(b->Position, radius + 0.25f, 0.2f, b->CaptureFill.Colour, b->CaptureFill.Fill);
        }
        // The view test reaches 2 units further than the building because the name sits above it
        // and can be on screen when the building is not.
        if (!b->OwnerName.Value.empty() && b->OwnerName.Visible && v.IsVisible(b->Position, radius + 2))
            mLabels.push_back({.Position = b->Position + Vec2{0, radius + 0.9f}, .Text = b->OwnerName.Value,
                               .Colour = b->CaptureFill.Colour});
    }

    // Lords in their invincibility blink fade their picture on even sixths of a second: faint,
    // never gone, so a slow frame rate cannot hide a new lord for whole seconds.
    std::unordered_set<const Soldier*> hidden;
    // Soldiers in this set are still drawn, at 0.35 alpha.
    for (Player* p : game.Players)
        if (Alive(p) && !p->LordPictureShown)
            if (Soldier* lord = p->Lord()) hidden.insert(lord);
    std::vector<Soldier*> soldiers = scene.FindAll<Soldier>();
    // Giants under the foot units around them, dragons above everything that walks.
    std::stable_sort(soldiers.begin(), soldiers.end(), [](const Soldier* a, const Soldier* b) {
        // Lower ranks are painted first. The sort is stable, so soldiers of equal rank keep the
        // order in which the scene returned them.
        auto rank = [](const Soldier* s) {
            return s->Type == SoldierType::Dragon ? 2 : (s->Type == SoldierType::Giant ? 0 : 1);
        };
        return rank(a) < rank(b);
    });
    // Must advance before the soldier loop: DrawSoldierFeedback stamps memos with this number and
    // takes a stamp of one less to mean "seen in the previous frame".
    ++mDrawn;
    mBarsShown = 0;
    mMyLordDrawn = false;
    const Soldier* myLord = game.MyPlayer ? game.MyPlayer->Lord() : nullptr;
    for (Soldier* s : soldiers)
        if (Alive(s)) {
            DrawSoldier(w, *s, hidden.count(s) ? 0.35f : 1.0f);
            DrawSoldierFeedback(w, *s, time);
            // Set for a living lord even when the view test in DrawSoldier skipped its sprites.
            if (s == myLord) mMyLordDrawn = true;
        }
    // Drops the memos of soldiers not handled in this frame, so the map does not keep entries for
    // units that are gone.
    std::erase_if(mHits, [&](const auto& kv) { return kv.second.Seen != mDrawn; });

    for (Projectile* p : scene.FindAll<Projectile>())
        if (Alive(p)) DrawPart(w, p->Sprite, *p, 1.0f);
    for (Effect* e : scene.FindAll<Effect>())
        if (Alive(e)) DrawPart(w, e->Sprite, *e, 1.0f);

    // The giant's life bar, wider than a lord's, over its bulk.
    for (Player* n : game.NeutralPlayers) {
        if (!Alive(n) || !n->LifeBar.Visible || n->AllSoldiers().empty()) continue;
        Vec2 at = n->CanvasPosition;
        if (!v.IsVisible(at, 6)) continue;
        Vec2 lo = at + Vec2{-1.6f, 2.4f}, hi = at + Vec2{1.6f, 2.65f};
        w.FillRect(lo - Vec2{0.05f, 0.05f}, hi + Vec2{0.05f, 0.05f}, {0, 0, 0, 0.6f});
        // The bar is 3.2 units wide and shrinks towards its left end: a Fill of 0.5 leaves 1.6
        // units. The clamp keeps it inside the dark frame.
        w.FillRect(lo, {lo.x + (hi.x - lo.x) * Clamp01(n->LifeBar.Fill), hi.y}, n->LifeBar.Colour);
    }
    // Over each lord: life bar, name, the team-leader badge and the direction arrow.
    for (Player* p : game.Players) {
        if (!Alive(p) || !p->CanvasShown) continue;
        Vec2 at = p->CanvasPosition;
        if (!v.IsVisible(at, 4)) continue;
        // Name and life bar travel together as one label, so they can step aside in a melee.
        if (p->NicknameText.Visible && !p->NicknameText.Value.empty()) {
            WorldLabel l{.Position = at + Vec2{0, 1.55f}, .Text = p->NicknameText.Value, .Colour = p->Color,
                         .Crown = p->TeamLeaderShown};
            // Bar is set only when the life bar is visible; DrawLabels treats a negative Bar as
            // "name without bar".
            if (p->LifeBar.Visible) {
                l.Bar = Clamp01(p->LifeBar.Fill);
                l.BarColour = p->LifeBar.Colour;
            }
            l.Avoid = true;
            mLabels.push_back(std::move(l));
        }
        if (p->DirectionArrow.Visible) {
            Vec2 d = FromAngleDeg(p->DirectionArrowAngle);
            w.Sprite("arrow_marker", at + d * 1.6f, 0.8f, p->DirectionArrowAngle, {1, 1, 1, 0.85f});
        }
    }
    // The roaming giant: his name and his life.
    for (Player* n : game.NeutralPlayers) {
        // Other kinds of neutral player fail the cast, which leaves giant null, and Alive then
        // rejects it.
        auto* owner = dynamic_cast<NeutralPlayer*>(n);
        Soldier* giant = owner && Alive(owner) ? owner->Giant() : nullptr;
        if (!Alive(giant) || giant->Type != SoldierType::Giant) continue;
        const float r = std::max(giant->BodySprite.Scale, 0.5f) * giant->Scale;
        if (!v.IsVisible(giant->Position, r + 3)) continue;
        WorldLabel l{.Position = giant->Position + Vec2{0, r * 0.6f + 0.9f}, .Text = "Giant", .Colour = {0.85f, 0.7f, 0.5f, 1}};
        // A giant with no maximum HP shows an empty bar instead of dividing by zero; 50 of 200
        // gives 0.25.
        l.Bar = giant->HP > 0 ? Clamp01(giant->CurrentHP / giant->HP) : 0;
        l.BarColour = {0.9f, 0.35f, 0.25f, 1};
        l.Avoid = true;
        mLabels.push_back(std::move(l));
    }
}

// Detects hits by comparing the soldier's HP with the value remembered from the previous frame,
// then draws a short flash and, for some, a small life bar. Call it once per soldier per frame,
// after mDrawn has advanced: a second call would find a current stamp and reset the memo.
void MatchView::DrawSoldierFeedback(WorldRenderer& w, const Soldier& s, double time) {
    HitMemo& m = mHits[&s];
    // A hit time of -1e9 lies so far back that neither flash nor bar appears, so a soldier who
    // arrives already wounded does not look freshly struck.
    if (m.Seen != mDrawn - 1) m = HitMemo{s.CurrentHP, -1e9, 0};  // new to the view: no hit yet
    // Only a loss of more than 0.001 within one frame counts, so rounding noise and healing do not
    // trigger a flash.
    if (s.CurrentHP < m.Hp - 1e-3f) m.HitAt = time;
    m.Hp = s.CurrentHP;
    m.Seen = mDrawn;
    const double since = time - m.HitAt;
    const float r = std::max(s.BodySprite.Scale, 0.5f) * s.Scale;
    // Opacity falls in a straight line from 0.55 at the hit to 0 at FLASH_SECONDS, passing 0.275
    // halfway.
    if (since < FLASH_SECONDS)
        w.FillCircle(s.Position, r * 0.5f, {1, 1, 1, static_cast<float>(0.55 * (1 - since / FLASH_SECONDS))});
    // Lords carry their bar with their name; everyone else shows one for a while after a hit.
    if (s.Type == SoldierType::Lord || s.HP <= 0 || s.CurrentHP >= s.HP || since >= BAR_SECONDS) return;
    // Fully opaque until the last second, then fading: with 0.25 seconds left, alpha is 0.25.
    const float alpha = static_cast<float>(std::min(1.0, BAR_SECONDS - since));
    ++mBarsShown;
    const float half = std::max(0.45f, r * 0.5f), y = s.Position.y + r * 0.55f + 0.15f;
    const float fill = Clamp01(s.CurrentHP / s.HP);
    w.FillRect({s.Position.x - half - 0.04f, y - 0.04f}, {s.Position.x + half + 0.04f, y + 0.14f}, {0, 0, 0, 0.6f * alpha});
    // The limits are strict: exactly half health is already yellow and exactly a quarter is
    // already red.
    const Color c = fill > 0.5f ? Color{0.35f, 0.9f, 0.3f, alpha} : fill > 0.25f ? Color{0.95f, 0.8f, 0.2f, alpha}
                                                                                  : Color{0.95f, 0.3f, 0.25f, alpha};
    w.FillRect({s.Position.x - half, y}, {s.Position.x - half + 2 * half * fill, y + 0.1f}, c);
}

void MatchView::DrawLabels(float windowWidth, float windowHeight) const {
    // Nothing to place until DrawWorld has run once.
    if (!mCam) return;
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    // Labels of lords and the giant that would cover one another step upwards until they do not.
    const float barH = 6;
    std::vector<ImVec4> placed;  // x0, y0, x1, y1
    // Indices are sorted instead of the labels, since this method is const and must leave mLabels
    // as it is.
    std::vector<std::size_t> order(mLabels.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto screenY = [&](const WorldLabel& l) { return (1 - mCam->WorldToViewport(l.Position).y) * windowHeight; };
    // Works from the bottom of the screen upwards, so the lowest label keeps its place and those
    // above it move away.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return screenY(mLabels[a]) > screenY(mLabels[b]); });
    for (std::size_t i : order) {
        const WorldLabel& l = mLabels[i];
        Vec2 vp = mCam->WorldToViewport(l.Position);
        ImVec2 p{vp.x * windowWidth, (1 - vp.y) * windowHeight};
        ImVec2 size = ImGui::CalcTextSize(l.Text.c_str());
        ImVec2 at{p.x - size.x * 0.5f, p.y - size.y * 0.5f};
        if (l.Avoid) {
            // The minimum of 70 pixels covers the 64 pixel bar and its border even under a very
            // short name.
            const float w = std::max(size.x, 70.0f), h = size.y + (l.Bar >= 0 ? barH + 3 : 0);
            // One lift can push the label into another, so the test repeats; after 12 tries it is
            // drawn wherever it has got to.
            for (int step = 0; step < 12; ++step) {
                const ImVec4 r{p.x - w * 0.5f, at.y, p.x + w * 0.5f, at.y + h};
                float lift = 0;
                // Takes the largest lift needed to clear all overlapped labels, plus a 2 pixel
                // gap. A label spanning 100 to 122 over one starting at 110 rises by 122 - 110 + 2
                // = 14.
                for (const ImVec4& o : placed)
                    if (r.x < o.z && o.x < r.z && r.y < o.w && o.y < r.w) lift = std::max(lift, r.w - o.y + 2);
                if (lift <= 0) break;
                at.y -= lift;
            }
            // Only labels with Avoid are recorded, so building names neither move nor push others
            // away.
            placed.push_back({p.x - w * 0.5f, at.y, p.x + w * 0.5f, at.y + h});
        }
        if (l.Bar >= 0) {
            const float bw = 64, bx = p.x - bw * 0.5f, by = at.y + size.y + 2;
            // The renderer's greyscale setting was made on the WorldRenderer; colours sent to
            // ImGui are converted here by hand.
            const Color bc = mCam->GrayscaleEffect ? ToGrey(l.BarColour) : l.BarColour;
            dl->AddRectFilled({bx - 1, by - 1}, {bx + bw + 1, by + barH + 1}, IM_COL32(0, 0, 0, 170));
            dl->AddRectFilled({bx, by}, {bx + bw * l.Bar, by + barH}, ImGui::GetColorU32(ImVec4{bc.r, bc.g, bc.b, 1}));
        }
        Color c = mCam->GrayscaleEffect ? ToGrey(l.Colour) : l.Colour;
        // A dark outline keeps names readable on any ground.
        for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}})
            dl->AddText({at.x + dx, at.y + dy}, IM_COL32(0, 0, 0, 200), l.Text.c_str());
        // Lightens the name towards white, from 0.6 for a channel of 0 up to 1, so dark colours
        // stand out from the outline.
        dl->AddText(at, ImGui::GetColorU32(ImVec4{std::min(1.0f, c.r * 0.4f + 0.6f), std::min(1.0f, c.g * 0.4f + 0.6f),
                                                  std::min(1.0f, c.b * 0.4f + 0.6f), 1}),
                    l.Text.c_str());
        if (l.Crown) {
            float s = size.y * 0.9f, x = at.x - s - 4, y = at.y;
            dl->AddTriangleFilled({x, y + s}, {x + s, y + s}, {x + s * 0.5f, y + s * 0.3f}, IM_COL32(255, 210, 50, 255));
            dl->AddRectFilled({x, y + s * 0.7f}, {x + s, y + s}, IM_COL32(255, 210, 50, 255));
        }
    }
}

// Takes the top left corner and side length in pixels. Buildings and lords appear when their own
// icon is visible or they lie in the camera's rectangle; passing everything as true shows all
// living ones.
MatchView::MinimapMarks MatchView::DrawMinimap(Game& game, const GameCamera& cam, float x, float y, float size,
                                               bool everything) {
    MinimapMarks marks;
    const float viewH = cam.OrthographicSize, viewW = viewH * cam.Aspect();
    auto inView = [&](Vec2 p) {
        return everything || (std::abs(p.x - cam.Position.x) <= viewW && std::abs(p.y - cam.Position.y) <= viewH);
    };
    // Under every window: in a small window the help or a question may cover it.
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    const float half = game.MapSize * 0.5f;
    // Maps world to pixels with y flipped, since world y points up. On a map of 100 drawn at 200
    // pixels, {25, 25} lands 150 right of and 50 below the corner. Clamping holds outside
    // positions at the border; MapSize must not be zero.
    auto toMap = [&](Vec2 w) {
        return ImVec2{x + (Clamp(w.x, -half, half) + half) / game.MapSize * size,
                      y + (half - Clamp(w.y, -half, half)) / game.MapSize * size};
    };
    dl->AddRectFilled({x - 3, y - 3}, {x + size + 3, y + size + 3}, IM_COL32(10, 14, 20, 200), 6);
    dl->AddRectFilled({x, y}, {x + size, y + size}, IM_COL32(70, 115, 60, 230), 3);
    ImVec2 c = toMap({0, 0});
    dl->AddCircle(c, game.GiantTerritoryRadius / game.MapSize * size, IM_COL32(150, 120, 70, 200), 32, 1.5f);
    for (Building* b : game.Buildings) {
        if (!Alive(b) || !(b->MinimapIcon.Visible || inView(b->Position))) continue;
        ++marks.Buildings;
        ImVec2 p = toMap(b->Position);
        const Color& col = b->MinimapIcon.Colour;
        dl->AddRectFilled({p.x - 3, p.y - 3}, {p.x + 3, p.y + 3},
                          ImGui::GetColorU32(ImVec4{col.r, col.g, col.b, col.a}));
    }
    for (Player* p : game.Players) {
        if (!Alive(p) || !(p->MinimapIcon.Visible || inView(p->Position))) continue;
        ++marks.Lords;
        ImVec2 q = toMap(p->Position);
        const Color& col = p->Color;
        float r = 3.5f * p->MinimapIconScale;
        // A dark disc one pixel larger goes underneath as an outline.
        dl->AddCircleFilled(q, r + 1, IM_COL32(0, 0, 0, 200));
        dl->AddCircleFilled(q, r, ImGui::GetColorU32(ImVec4{col.r, col.g, col.b, 1}));
    }
    // The part of the map in view.
    float hh = cam.OrthographicSize, hw = hh * cam.Aspect();
    // Top left and bottom right corners of the view. Both are clamped by toMap, so near the border
    // the frame shrinks: on a map of 100, a camera at x 45 with half width 10 spans 35 to 50.
    ImVec2 a = toMap(cam.Position + Vec2{-hw, hh}), b = toMap(cam.Position + Vec2{hw, -hh});
    dl->AddRect(a, b, IM_COL32(255, 255, 255, 160), 0, 0, 1.0f);
    return marks;
}

}  // namespace kravo::app
