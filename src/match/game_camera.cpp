/*
 * Eases an orthographic view towards a goal position and size on each Update, and converts between
 * world, viewport and pixel coordinates. Outside watching, the goal comes from the target lord
 * alone. While watching, a zoom factor multiplies a base size: the followed lord's size or,
 * without one, a stored size. mWatching picks the branch in Update, and mFree decides whether the
 * target is used or merely remembered. Panning changes Position at once, whereas zooming changes
 * only the goal and lets Update ease towards it. The settings that both branches read are
 * inherited, so LoadData can replace them without touching the view.
 */
#include "match/game_camera.h"

#include <algorithm>
#include <cmath>

#include "army/player.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/input.h"

namespace kravo {

CameraSettings CameraSettings::Load(const data::Reader& r) {
    CameraSettings s;
    s.DistFactor = r.Get<float>("DistFactor");
    s.BaseSize = r.Get<float>("BaseSize");
    s.CountSmoothFactor = r.Get<float>("CountSmoothFactor");
    if (s.BaseSize <= 0) r.Fail("BaseSize", "must be positive");
    // It is the divisor in TargetSizeOf, so zero must not get through.
    if (s.CountSmoothFactor <= 0) r.Fail("CountSmoothFactor", "must be positive");
    s.WatchZoomMin = r.Get<float>("WatchZoomMin", s.WatchZoomMin);
    s.WatchZoomMax = r.Get<float>("WatchZoomMax", s.WatchZoomMax);
    s.WatchZoomStep = r.Get<float>("WatchZoomStep", s.WatchZoomStep);
    s.WatchPanSpeed = r.Get<float>("WatchPanSpeed", s.WatchPanSpeed);
    // The positive minimum also keeps mZoom above zero, which matters because several methods
    // divide by it.
    if (s.WatchZoomMin <= 0 || s.WatchZoomMax < s.WatchZoomMin) r.Fail("WatchZoomMax", "needs 0 < WatchZoomMin <= WatchZoomMax");
    // A factor of 1 would make Zoom do nothing, and one below 1 would reverse its direction.
    if (s.WatchZoomStep <= 1) r.Fail("WatchZoomStep", "must be above 1");
    if (s.WatchPanSpeed <= 0) r.Fail("WatchPanSpeed", "must be positive");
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
    // Load fills a separate object first, so settings that fail a check do not end up half
    // assigned here.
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
    // With the default settings, a spread of 10 and 80 soldiers give 9 + 3 + 120 / 40 = 15. The
    // last term is 1 even without soldiers, so a lone lord gets 10, not BaseSize.
    return s.BaseSize + spread * s.DistFactor + (static_cast<float>(n) + s.CountSmoothFactor) / s.CountSmoothFactor;
}

float GameCamera::GetTargetSize() const {
    Player* p = mTarget.Get();
    return p ? TargetSizeOf(*p, *this) : BaseSize;
}

void GameCamera::SetTarget(Player* target) {
    mTarget = target;
    if (!target) return;
    OrthographicSize = GetTargetSize();
    Position = target->Position;
}

void GameCamera::Update() {
    if (mWatching) {
        const float dt = CurrentTime().FrameTime;
        // The arrow keys move a watching camera: nobody walks with them.
        const Input& in = CurrentInput();
        const Vec2 keys{in.GetAxis("Horizontal"), in.GetAxis("Vertical")};
        // Scaling by the current size makes a pan cover the same share of the view at each zoom.
        // Pan sets mFree, so the target has to be looked up after this line.
        if (keys.SqrMagnitude() > 0) Pan(keys * (WatchPanSpeed * OrthographicSize * dt));
        // A 0.02 s frame covers 0.2 of the remaining way; from 0.1 s on, the clamp stops the step
        // at the goal.
        const float k = Clamp01(dt * FOLLOW_SPEED);
        Player* p = mFree ? nullptr : mTarget.Get();
        if (p) Position = Vec2::Lerp(Position, p->GetCameraPosition(), k);
        OrthographicSize = Lerp(OrthographicSize, WatchSizeGoal(), k);
        ClampToMap();
        return;
    }
    Player* p = mTarget.Get();
    if (!p) return;
    // Raw frame time: a slow frame catches up at once instead of trailing.
    float k = Clamp01(CurrentTime().FrameTime * FOLLOW_SPEED);
    Position = Vec2::Lerp(Position, p->GetCameraPosition(), k);
    OrthographicSize = Lerp(OrthographicSize, GetTargetSize(), k);
}

// ---- watching ---------------------------------------------------------------------------------

void GameCamera::StartWatching(float mapSize) {
    mWatching = true;
    mMapSize = mapSize;
    mZoom = 1;
    mFree = true;
    mFreeBase = OrthographicSize > 0 ? OrthographicSize : BaseSize;
    mTarget = nullptr;
    ClampToMap();
}

void GameCamera::StopWatching() {
    mWatching = false;
    mFree = false;
    mZoom = 1;
    mTarget = nullptr;
}

void GameCamera::Follow(Player* lord) {
    mTarget = lord;
    mFree = lord == nullptr;
    // Dividing the zoom out keeps the view steady: size 18 at zoom 1.5 stores 12, and
    // WatchSizeGoal turns that back into 18.
    if (mFree) mFreeBase = OrthographicSize / mZoom;
}

Player* GameCamera::FollowNext(const std::vector<Player*>& lords, int step) {
    std::vector<Player*> order;
    for (Player* p : lords)
        if (p && !p->IsDestroying()) order.push_back(p);
    if (order.empty()) return nullptr;
    std::sort(order.begin(), order.end(), [](const Player* a, const Player* b) { return a->OwnerId < b->OwnerId; });
    const int n = static_cast<int>(order.size());
    Player* current = mTarget.Get();
    auto at = std::find(order.begin(), order.end(), current);
    int next = 0;
    if (at != order.end()) {
        // Adding n before the second remainder handles a step back from the front: with n = 3,
        // index 0 gives -1, then 2.
        next = ((static_cast<int>(at - order.begin()) + (step < 0 ? -1 : 1)) % n + n) % n;
    } else if (current) {
        // The followed lord has gone: the one after his place in the order.
        const int id = current->OwnerId;
        // If no higher id exists, find_if yields the end, index n, and the remainder wraps it to
        // the first lord.
        next = static_cast<int>(std::find_if(order.begin(), order.end(), [&](Player* p) { return p->OwnerId > id; }) - order.begin()) % n;
    } else if (step < 0) {
        next = n - 1;
    }
    Follow(order[static_cast<std::size_t>(next)]);
    return order[static_cast<std::size_t>(next)];
}

void GameCamera::FollowAnyone() {
    if (!mFree && !mTarget.Get()) return;
    mFreeBase = OrthographicSize / mZoom;
    // No target while mFree is false is the waiting state, in which KeepTarget picks the first
    // live lord it is given.
    mTarget = nullptr;
    mFree = false;
}

void GameCamera::KeepTarget(const std::vector<Player*>& lords) {
    if (mFree || !mWatching) return;
    Player* p = mTarget.Get();
    if (p && !p->IsDestroying()) return;
    for (Player* q : lords)
        if (q && !q->IsDestroying()) {
            Follow(q);
            return;
        }
    FollowAnyone();
}

void GameCamera::SetFreeCamera(bool free) {
    // Repeated pans end here, so mFreeBase is not recomputed from a size that is still easing
    // towards a new zoom.
    if (free == mFree) return;
    if (free) {
        mFreeBase = OrthographicSize / mZoom;
        mFree = true;
    } else if (mTarget.Get()) {
        // Without a live target there is nothing to return to, so the camera stays free.
        mFree = false;
    }
}

void GameCamera::Pan(Vec2 world) {
    if (!mWatching) return;
    SetFreeCamera(true);
    Position = Position + world;
    ClampToMap();
}

void GameCamera::DragPixels(Vec2 pixels) {
    if (!HasScreen()) return;
    // The ground under the pointer moves with it: the camera the other way.
    const float perPixel = 2 * OrthographicSize / ScreenHeight;
    Pan(pixels * -perPixel);
}

void GameCamera::Zoom(int steps) {
    if (!mWatching || steps == 0) return;
    // In: a smaller view.
    mZoom = Clamp(mZoom * std::pow(WatchZoomStep, static_cast<float>(-steps)), WatchZoomMin, WatchZoomMax);
}

float GameCamera::WatchSizeGoal() const {
    Player* p = mFree ? nullptr : mTarget.Get();
    float goal = (p ? TargetSizeOf(*p, *this) : mFreeBase) * mZoom;
    // The cap comes after the zoom, so mZoom itself may stand higher than the view can show. A map
    // of side 100 limits the half-height to 50.
    if (mMapSize > 0) goal = std::min(goal, mMapSize * 0.5f);
    return goal;
}

void GameCamera::ClampToMap() {
    if (mMapSize <= 0) return;
    const bool following = !mFree && mTarget.Get();
    // This limits the camera's centre, not the edges of its view: on a map of side 100, to 50 when
    // free and 62 when following.
    const float half = mMapSize * 0.5f + (following ? WATCH_EDGE_MARGIN : 0);
    Position = {Clamp(Position.x, -half, half), Clamp(Position.y, -half, half)};
}

Vec2 GameCamera::WorldToViewport(Vec2 world) const {
    float halfH = OrthographicSize, halfW = OrthographicSize * Aspect();
    return {(world.x - Position.x) / (2 * halfW) + 0.5f, (world.y - Position.y) / (2 * halfH) + 0.5f};
}

Vec2 GameCamera::ScreenToWorld(Vec2 pixel) const {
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
