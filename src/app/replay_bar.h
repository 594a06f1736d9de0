#pragma once
// The replay's control bar: pause / play, the speed (¼× to 8×) and a seek line with the time
// played and the length. It drives any playback through ReplayPlayback, so the bar is the same
// whatever plays the recording.
//
//   ReplayBar bar;  bar.Draw(app, playback, x, y, width);   // inside an ImGui window
#include <array>
#include <string>

namespace kravo::app {

class Application;

// What the bar needs of a playing recording.
class ReplayPlayback {
public:
    virtual ~ReplayPlayback() = default;
    virtual bool Paused() const = 0;
    virtual void SetPaused(bool paused) = 0;
    virtual float Speed() const = 0;
    virtual void SetSpeed(float speed) = 0;
    // Seconds from the start of the recording.
    virtual double Position() const = 0;
    virtual double Duration() const = 0;
    virtual void SeekTo(double seconds) = 0;
};

class ReplayBar {
public:
    static constexpr std::array<float, 6> SPEEDS = {0.25f, 0.5f, 1, 2, 4, 8};
    // "¼×", "½×", "1×" … "8×"; another speed as a decimal with "×".
    static std::string SpeedLabel(float speed);
    // "m:ss", or "h:mm:ss" from an hour on; negative and non-finite times read as 0.
    static std::string ClockText(double seconds);
    // The seek line's time for a fraction (clamped to 0 .. 1) of the duration.
    static double SeekTime(double fraction, double duration);

    // Draws the bar at the current ImGui window's cursor, width pixels wide. The buttons act at
    // once; the seek line shows the time under the pointer while it is held and seeks on release.
    // Buttons are recorded for scripts ("Pause" or "Play", each speed's label), the seek line as
    // the tap target "replay.seek" and the time as the probe "replay-time".
    void Draw(Application& app, ReplayPlayback& playback, float width);

private:
    bool mDragging = false;
    double mDragTime = 0;
};

}  // namespace kravo::app
