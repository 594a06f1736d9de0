#pragma once
// The match camera: top-down and orthographic. It follows the local lord and zooms out as his army
// grows and spreads, carries the greyscale effect that marks death and leaving the map, and turns
// the pointer into a point on the ground plane. Its position is Object::Position; the front end
// draws the map through it and tells it the screen size.
#include <functional>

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

    static CameraSettings Load(const data::Reader& r);
};

class GameCamera : public Object, public CameraSettings {
public:
    // Lerp speed of position and size, per second of raw frame time.
    static constexpr float FOLLOW_SPEED = 10;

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

protected:
    void Update() override;

private:
    Ref<Player> mTarget;
};

}  // namespace kravo
