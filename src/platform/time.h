#pragma once
// The clock: real time since start, frame time, smoothed frame time and the clamped delta time
// that movement uses. Tests drive a ManualClock.
#include <chrono>

namespace kravo {

class ClockSource {
public:
    virtual ~ClockSource() = default;
    // Seconds since some fixed start; never goes backwards.
    virtual double Now() const = 0;
};

class SystemClock final : public ClockSource {
public:
    SystemClock() : mStart(std::chrono::steady_clock::now()) {}
    double Now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
    }

private:
    std::chrono::steady_clock::time_point mStart;
};

class ManualClock final : public ClockSource {
public:
    double Now() const override { return mNow; }
    void Advance(double seconds) { mNow += seconds; }
    void Set(double seconds) { mNow = seconds; }

private:
    double mNow = 0;
};

class Time {
public:
    static constexpr float MAX_DELTA_TIME = 0.1f;
    static constexpr float SMOOTHING = 0.1f;  // weight of the newest frame in SmoothDeltaTime

    explicit Time(const ClockSource& clock) : mClock(&clock), mLastFrame(clock.Now()) {}

    // Called once at the start of every frame.
    void BeginFrame() {
        double now = mClock->Now();
        FrameTime = static_cast<float>(now - mLastFrame);
        if (FrameTime < 0) FrameTime = 0;
        mLastFrame = now;
        DeltaTime = FrameTime < MAX_DELTA_TIME ? FrameTime : MAX_DELTA_TIME;
        SmoothDeltaTime = FrameCount == 0 ? FrameTime
                                          : SmoothDeltaTime + SMOOTHING * (FrameTime - SmoothDeltaTime);
        ++FrameCount;
    }

    // Real time since start, unaffected by pauses.
    double RealTime() const { return mClock->Now(); }
    // Time at the start of the current frame.
    double FrameStart() const { return mLastFrame; }

    float FrameTime = 0;
    float DeltaTime = 0;
    float SmoothDeltaTime = 0;
    long FrameCount = 0;

private:
    const ClockSource* mClock;
    double mLastFrame;
};

}  // namespace kravo
