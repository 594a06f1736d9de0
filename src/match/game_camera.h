#pragma once
// The match camera: top-down and orthographic. It follows the local lord and zooms out as his army
// grows and spreads, carries the greyscale effect that marks death and leaving the map, and turns
// the pointer into a point on the ground plane. Its position is Object::Position; the front end
// draws the map through it and tells it the screen size.
//
// Watching (a spectator or a replay, with no lord of one's own): StartWatching(mapSize), then
// Follow / FollowNext a lord of the room, or move freely (Pan, DragPixels, the arrow keys), and
// Zoom in steps. A watching camera never leaves the map square and never shows more than the map.
#include <functional>
#include <vector>

#include "platform/math.h"
#include "platform/object.h"

namespace kravo {

class Player;
namespace data {
class Reader;
}

// data/ui/camera.json
struct CameraSettings {
    float DistFactor = 0.3f;         // zoom added per world unit of group spread
    float BaseSize = 9;              // orthographic half-height with no army
    float CountSmoothFactor = 40;    // soldiers per unit of extra zoom
    // Watching: zoom factor range, factor of one zoom step, free-camera speed in view heights per
    // second.
    float WatchZoomMin = 0.5f;
    float WatchZoomMax = 3;
    float WatchZoomStep = 1.25f;
    float WatchPanSpeed = 1.2f;

    static CameraSettings Load(const data::Reader& r);
};

class GameCamera : public Object, public CameraSettings {
public:
    // Lerp speed of position and size, per second of raw frame time.
    static constexpr float FOLLOW_SPEED = 10;
    // How far beyond the map's edge a watching camera follows a lord (the edge hurts him, so he
    // is never far out); a free camera stays on the map.
    static constexpr float WATCH_EDGE_MARGIN = 12;

    GameCamera();
    ~GameCamera() override;
    static GameCamera* Get();

    // Reads data/ui/camera.json; throws data::DataError on bad data.
    void LoadData();

    // Follows a lord: size and position jump to his at once.
    void SetTarget(Player* target);
    Player* Target() const { return mTarget.Get(); }

    // BaseSize + spread × DistFactor + (n + CountSmoothFactor) / CountSmoothFactor for the followed
    // lord (n: entries in all his group lists); BaseSize without one.
    float GetTargetSize() const;
    static float TargetSizeOf(const Player& p, const CameraSettings& s);

    bool GrayscaleEffect = false;
    void SetGreyscale(bool on) { GrayscaleEffect = on; }

    // Orthographic half-height in world units.
    float OrthographicSize = 9;

    // The screen in pixels, set by the front end every frame. Zero: no screen (tests and bots),
    // and the pointer is taken as a world point already.
    int ScreenWidth = 0;
    int ScreenHeight = 0;
    bool HasScreen() const { return ScreenWidth > 0 && ScreenHeight > 0; }
    float Aspect() const { return HasScreen() ? static_cast<float>(ScreenWidth) / ScreenHeight : 16.0f / 9.0f; }

    // World point to viewport point (0..1 on both axes, origin bottom-left).
    Vec2 WorldToViewport(Vec2 world) const;
    // Screen pixel (origin bottom-left) to the ground point under it.
    Vec2 ScreenToWorld(Vec2 pixel) const;

    // The pointer on the ground plane.
    static Vec2 GetWorldPositionOnPlane();

    // ---- watching ----
    // Watching a map of that side: follows nobody until told, zoom 1.
    void StartWatching(float mapSize);
    // Back to the local lord's camera (a life starts).
    void StopWatching();
    bool Watching() const { return mWatching; }
    // Follows a lord (smoothly, no jump); leaves the free camera. Null: free camera where it is.
    void Follow(Player* lord);
    // The lord after (step > 0) or before (step < 0) the followed one among lords, ordered by
    // player id, wrapping; the first when none is followed. Returns the one followed (null when
    // no lord is there).
    Player* FollowNext(const std::vector<Player*>& lords, int step);
    // Follows whoever comes: the first lord KeepTarget sees (a room still filling in).
    void FollowAnyone();
    // A followed lord who is gone makes way for the first lord of lords still on the map; with
    // nobody left the camera waits where it is for the next one.
    void KeepTarget(const std::vector<Player*>& lords);
    bool FreeCamera() const { return mFree; }
    // Free: stays where it is, moved by Pan, DragPixels and the arrow keys; off: back to the
    // followed lord.
    void SetFreeCamera(bool free);
    // Moves a watching camera by world units (and frees it).
    void Pan(Vec2 world);
    // The pointer dragged by pixels (x right, y up): the ground under it goes along.
    void DragPixels(Vec2 pixels);
    // Zooms in (steps > 0) or out (steps < 0) by WatchZoomStep per step, within the limits.
    void Zoom(int steps);
    float ZoomFactor() const { return mZoom; }
    // The half-height a watching camera is heading to: the followed lord's size (or, free, the
    // size it had when freed) times the zoom, never above half the map.
    float WatchSizeGoal() const;

protected:
    void Update() override;

private:
    void ClampToMap();
    Ref<Player> mTarget;
    bool mWatching = false;
    bool mFree = false;
    float mZoom = 1;
    float mFreeBase = 9;  // base size of the free camera: the followed size when it was freed
    float mMapSize = 0;
};

}  // namespace kravo
