/*
 * Eases the view toward the followed lord each frame and converts between world, viewport and
 * pixel coordinates. SetTarget jumps to the lord, after which Update closes a share of the
 * remaining gap per frame; both take the zoom from TargetSizeOf. The conversions read the current
 * Position and OrthographicSize, so the same pixel maps to another ground point once the camera
 * has moved or zoomed.
 */
#include "match/game_camera.h"

#include <algorithm>

#include "army/player.h"
#include "platform/context.h"
#include "platform/data.h"

namespace kravo {

CameraSettings CameraSettings::Load(const data::Reader& r) {
    CameraSettings s;
    s.DistFactor = r.Get<float>("DistFactor");
    s.BaseSize = r.Get<float>("BaseSize");
    s.CountSmoothFactor = r.Get<float>("CountSmoothFactor");
    // OrthographicSize starts from this value and is a divisor in WorldToViewport, so zero cannot
    // be allowed.
    if (s.BaseSize <= 0) r.Fail("BaseSize", "must be positive");
    if (s.CountSmoothFactor <= 0) r.Fail("CountSmoothFactor", "must be positive");
    return s;
}

GameCamera::GameCamera() {
    Name = "GameCamera";
    OrthographicSize = BaseSize;
    if (auto* c = ClientContext::Current()) c->Register<GameCamera>(this);
}

GameCamera::~GameCamera() {
    if (auto* c = ClientContext::Current()) c->Unregister<GameCamera>(this);
}

GameCamera* GameCamera::Get() { return GetManager<GameCamera>(); }

void GameCamera::LoadData() {
    auto j = data::LoadJson("ui/camera.json");
    static_cast<CameraSettings&>(*this) = CameraSettings::Load(data::Reader(j, "ui/camera.json"));
}

float GameCamera::TargetSizeOf(const Player& p, const CameraSettings& s) {
    // Ranges start at 0 so they always hold the lord object itself.
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (Vec2 o : p.SplitPositions) {
        minX = std::min(minX, o.x), maxX = std::max(maxX, o.x);
        minY = std::min(minY, o.y), maxY = std::max(maxY, o.y);
    }
    float spread = std::max(maxX - minX, maxY - minY);
    std::size_t n = 0;
    for (const auto& group : p.SoldierGroups)
        for (const auto& list : group) n += list.size();
    // With BaseSize 9, DistFactor 0.3 and CountSmoothFactor 40, a spread of 10 and 80 soldiers
    // give 9 + 3 + 3 = 15. An empty army still adds 1, so a lone lord is seen at 10, not 9.
    return s.BaseSize + spread * s.DistFactor + (static_cast<float>(n) + s.CountSmoothFactor) / s.CountSmoothFactor;
}

float GameCamera::GetTargetSize() const {
    Player* p = mTarget.Get();
    return p ? TargetSizeOf(*p, *this) : BaseSize;
}

void GameCamera::SetTarget(Player* target) {
    mTarget = target;
    // Without a target the camera stays where it was, at its last size, because Update returns
    // early too.
    if (!target) return;
    OrthographicSize = GetTargetSize();
    Position = target->Position;
}

void GameCamera::Update() {
    Player* p = mTarget.Get();
    if (!p) return;
    // Raw frame time: a slow frame catches up at once instead of trailing.
    float k = Clamp01(CurrentTime().FrameTime * FOLLOW_SPEED);
    // A frame of 1/60 s closes about a sixth of the gap; from 0.1 s on, k is 1 and the camera
    // lands on its goal.
    Position = Vec2::Lerp(Position, p->GetCameraPosition(), k);
    OrthographicSize = Lerp(OrthographicSize, GetTargetSize(), k);
}

Vec2 GameCamera::WorldToViewport(Vec2 world) const {
    float halfH = OrthographicSize, halfW = OrthographicSize * Aspect();
    return {(world.x - Position.x) / (2 * halfW) + 0.5f, (world.y - Position.y) / (2 * halfH) + 0.5f};
}

Vec2 GameCamera::ScreenToWorld(Vec2 pixel) const {
    // Also keeps the divisions by the screen size below away from zero.
    if (!HasScreen()) return pixel;
    float halfH = OrthographicSize, halfW = OrthographicSize * Aspect();
    return {Position.x + (pixel.x / ScreenWidth - 0.5f) * 2 * halfW,
            Position.y + (pixel.y / ScreenHeight - 0.5f) * 2 * halfH};
}

Vec2 GameCamera::GetWorldPositionOnPlane() {
    Vec2 pointer = CurrentInput().PointerPosition;
    GameCamera* cam = Get();
    // A straight-down orthographic ray always meets the ground plane.
    return cam ? cam->ScreenToWorld(pointer) : pointer;
}

}  // namespace kravo
