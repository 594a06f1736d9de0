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
#include "units/projectile.h"
#include "units/soldier.h"

namespace kravo::app {

namespace {

bool Alive(const Object* o) { return o && !o->IsDestroying() && o->ActiveInHierarchy(); }

// A sprite part of an object: offset and rotation relative to it, size in world units.
void DrawPart(WorldRenderer& w, const SpritePart& part, const Object& o, float size) {
    if (!part.Visible || part.Sprite.empty() || part.Colour.a <= 0) return;
    Vec2 pos = o.Position + Rotate(part.Offset * o.Scale, o.Rotation);
    float s = size * part.Scale * o.Scale;
    if (!w.GetView().IsVisible(pos, s)) return;
    w.Sprite(part.Sprite, pos, s, o.Rotation + part.Rotation, part.Colour);
}

void DrawSoldier(WorldRenderer& w, const Soldier& s) {
    const float size = 1.0f;
    Vec2 p = s.Position;
    float r = std::max(s.BodySprite.Scale, 0.5f) * s.Scale;
    if (!w.GetView().IsVisible(p, r * 2)) return;
    w.Sprite("shadow", p + Vec2{0.06f, -0.1f} * r, r * 1.05f, 0, {1, 1, 1, 0.7f});
    DrawPart(w, s.BodySprite, s, size);
    DrawPart(w, s.ColoredSprite, s, size);
    if (s.WeaponSprite) DrawPart(w, *s.WeaponSprite, s, size);
    if (s.BreathOn && s.FireBreath.IsSet()) DrawPart(w, s.FireBreath.Sprite, s, size);
}

}  // namespace

void MatchView::DrawWorld(WorldRenderer& w, Game& game, const GameCamera& cam, double time) {
    mLabels.clear();
    mCam = &cam;
    w.SetGreyscale(cam.GrayscaleEffect);
    View& v = w.GetView();
    v.Center = cam.Position;
    v.PixelsPerUnit = v.ScreenHeight / (2 * std::max(1.0f, cam.OrthographicSize));
    DrawGround(w, game.MapSize * 0.5f, game.GiantTerritoryRadius);

    Scene& scene = CurrentScene();
    // Flat props (deposits, slabs, bushes), then trees and rocks, coins, buildings, units, shots and
    // effects: scenery never hides a unit.
    std::vector<Prop*> props = scene.FindAll<Prop>();
    auto propSize = [](const Prop& p) {
        const Collider* c = p.GetCollider();
        return c ? c->Radius() * 2 : 1.0f;
    };
    for (int pass = 0; pass < 2; ++pass)
        for (Prop* p : props) {
            if (!Alive(p)) continue;
            const bool flat = p->Name.rfind("E_Mine", 0) == 0 || p->Name == "Slab" || p->Name == "Bush";
            if (flat == (pass == 0)) DrawPart(w, p->Sprite, *p, propSize(*p));
        }
    for (Coin* c : scene.FindAll<Coin>()) {
        if (!Alive(c) || !c->IsShown()) continue;
        // A slow pulse makes coins glint.
        float pulse = 1 + 0.08f * std::sin(static_cast<float>(time) * 4 + c->Position.x * 1.7f + c->Position.y);
        DrawPart(w, c->Sprite, *c, pulse);
    }

    for (Building* b : scene.FindAll<Building>()) {
        if (!Alive(b)) continue;
        DrawPart(w, b->BuildingSprite, *b, 1.0f);
        for (const auto& a : b->Archers) DrawPart(w, a, *b, 1.0f);
        for (const auto& f : b->Feathers) DrawPart(w, f, *b, 1.0f);
        if (b->IsPreview()) continue;
        const float radius = std::max(b->Width, b->BuildingSprite.Scale * 0.5f) * b->Scale;
        b->PictureVisibility.ReportOnScreen(v.IsVisible(b->Position, radius));
        if (b->Feathers.empty() && b->CaptureFill.Colour.a > 0 && !b->Team.empty())
            w.Sprite("Banner", b->Position + Vec2{radius * 0.62f, radius * 0.62f}, radius * 0.5f, 0, b->CaptureFill.Colour);
        if (b->CaptureFill.Visible) {
            w.Ring(b->Position, radius + 0.25f, 0.3f, {0, 0, 0, 0.45f});
            w.Ring(b->Position, radius + 0.25f, 0.2f, b->CaptureFill.Colour, b->CaptureFill.Fill);
        }
        if (!b->OwnerName.Value.empty() && b->OwnerName.Visible && v.IsVisible(b->Position, radius + 2))
            mLabels.push_back({b->Position + Vec2{0, radius + 0.9f}, b->OwnerName.Value, b->CaptureFill.Colour});
    }

    // Lords in their invincibility blink hide their own picture on odd half-steps.
    std::unordered_set<const Soldier*> hidden;
    for (Player* p : game.Players)
        if (Alive(p) && !p->LordPictureShown)
            if (Soldier* lord = p->Lord()) hidden.insert(lord);
    std::vector<Soldier*> soldiers = scene.FindAll<Soldier>();
    // Giants under the foot units around them, dragons above everything that walks.
    std::stable_sort(soldiers.begin(), soldiers.end(), [](const Soldier* a, const Soldier* b) {
        auto rank = [](const Soldier* s) {
            return s->Type == SoldierType::Dragon ? 2 : (s->Type == SoldierType::Giant ? 0 : 1);
        };
        return rank(a) < rank(b);
    });
    for (Soldier* s : soldiers)
        if (Alive(s) && !hidden.count(s)) DrawSoldier(w, *s);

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
        w.FillRect(lo, {lo.x + (hi.x - lo.x) * Clamp01(n->LifeBar.Fill), hi.y}, n->LifeBar.Colour);
    }
    // Over each lord: life bar, name, the team-leader badge and the direction arrow.
    for (Player* p : game.Players) {
        if (!Alive(p) || !p->CanvasShown) continue;
        Vec2 at = p->CanvasPosition;
        if (!v.IsVisible(at, 4)) continue;
        if (p->LifeBar.Visible) {
            Vec2 lo = at + Vec2{-0.8f, 0.95f}, hi = at + Vec2{0.8f, 1.1f};
            w.FillRect(lo - Vec2{0.04f, 0.04f}, hi + Vec2{0.04f, 0.04f}, {0, 0, 0, 0.6f});
            w.FillRect(lo, {lo.x + (hi.x - lo.x) * Clamp01(p->LifeBar.Fill), hi.y}, p->LifeBar.Colour);
        }
        if (p->NicknameText.Visible && !p->NicknameText.Value.empty())
            mLabels.push_back({at + Vec2{0, 1.55f}, p->NicknameText.Value, p->Color, p->TeamLeaderShown});
        if (p->DirectionArrow.Visible) {
            Vec2 d = FromAngleDeg(p->DirectionArrowAngle);
            w.Sprite("arrow_marker", at + d * 1.6f, 0.8f, p->DirectionArrowAngle, {1, 1, 1, 0.85f});
        }
    }
}

void MatchView::DrawLabels(float windowWidth, float windowHeight) const {
    if (!mCam) return;
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    for (const auto& l : mLabels) {
        Vec2 vp = mCam->WorldToViewport(l.Position);
        ImVec2 p{vp.x * windowWidth, (1 - vp.y) * windowHeight};
        ImVec2 size = ImGui::CalcTextSize(l.Text.c_str());
        ImVec2 at{p.x - size.x * 0.5f, p.y - size.y * 0.5f};
        Color c = mCam->GrayscaleEffect ? ToGrey(l.Colour) : l.Colour;
        // A dark outline keeps names readable on any ground.
        for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}})
            dl->AddText({at.x + dx, at.y + dy}, IM_COL32(0, 0, 0, 200), l.Text.c_str());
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

void MatchView::DrawMinimap(Game& game, const GameCamera& cam, float x, float y, float size) {
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const float half = game.MapSize * 0.5f;
    auto toMap = [&](Vec2 w) {
        return ImVec2{x + (Clamp(w.x, -half, half) + half) / game.MapSize * size,
                      y + (half - Clamp(w.y, -half, half)) / game.MapSize * size};
    };
    dl->AddRectFilled({x - 3, y - 3}, {x + size + 3, y + size + 3}, IM_COL32(10, 14, 20, 200), 6);
    dl->AddRectFilled({x, y}, {x + size, y + size}, IM_COL32(70, 115, 60, 230), 3);
    ImVec2 c = toMap({0, 0});
    dl->AddCircle(c, game.GiantTerritoryRadius / game.MapSize * size, IM_COL32(150, 120, 70, 200), 32, 1.5f);
    for (Building* b : game.Buildings) {
        if (!Alive(b) || !b->MinimapIcon.Visible) continue;
        ImVec2 p = toMap(b->Position);
        const Color& col = b->MinimapIcon.Colour;
        dl->AddRectFilled({p.x - 3, p.y - 3}, {p.x + 3, p.y + 3},
                          ImGui::GetColorU32(ImVec4{col.r, col.g, col.b, col.a}));
    }
    for (Player* p : game.Players) {
        if (!Alive(p) || !p->MinimapIcon.Visible) continue;
        ImVec2 q = toMap(p->Position);
        const Color& col = p->MinimapIcon.Colour;
        float r = 3.5f * p->MinimapIconScale;
        dl->AddCircleFilled(q, r + 1, IM_COL32(0, 0, 0, 200));
        dl->AddCircleFilled(q, r, ImGui::GetColorU32(ImVec4{col.r, col.g, col.b, 1}));
    }
    // The part of the map in view.
    float hh = cam.OrthographicSize, hw = hh * cam.Aspect();
    ImVec2 a = toMap(cam.Position + Vec2{-hw, hh}), b = toMap(cam.Position + Vec2{hw, -hh});
    dl->AddRect(a, b, IM_COL32(255, 255, 255, 160), 0, 0, 1.0f);
}

}  // namespace kravo::app
