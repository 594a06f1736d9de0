#pragma once
// Delayed calls and routines that span frames.
//
//   Invoke(fn, seconds)          -> id, cancel with Cancel(id) or CancelAll(owner)
//   Routine R() { co_await Wait(0.5); co_await NextFrame(); }
//   RoutineHandle h = scheduler.Start(R());   // dropping h stops the routine
//
// A routine runs up to its first co_await inside Start(), like the engine it mirrors. Delayed calls
// fire at the first Tick() whose time is at or past their due time, in due order.
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/time.h"

namespace kravo {

class Scheduler;

struct RoutineState;

class Routine {
public:
    struct promise_type {
        Routine get_return_object() {
            return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { Error = std::current_exception(); }

        double WakeAt = 0;       // real time at which a Wait ends
        long WakeFrame = -1;     // frame after which NextFrame ends
        Scheduler* Owner = nullptr;
        std::exception_ptr Error;
    };
    using Handle = std::coroutine_handle<promise_type>;

    Routine(Routine&& o) noexcept : mHandle(o.mHandle) { o.mHandle = nullptr; }
    Routine& operator=(Routine&&) = delete;
    Routine(const Routine&) = delete;
    ~Routine() {
        if (mHandle) mHandle.destroy();
    }

private:
    friend class Scheduler;
    explicit Routine(Handle h) : mHandle(h) {}
    Handle mHandle;
};

// Awaitable: suspends the routine for the given number of seconds of real time.
struct Wait {
    double Seconds;
    explicit Wait(double s) : Seconds(s) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept;
    void await_resume() const noexcept {}
};

// Awaitable: suspends the routine until the next frame.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept;
    void await_resume() const noexcept {}
};

// Stops its routine when dropped. Empty handles are fine.
class RoutineHandle {
public:
    RoutineHandle() = default;
    RoutineHandle(RoutineHandle&&) noexcept = default;
    RoutineHandle& operator=(RoutineHandle&& o) noexcept {
        Stop();
        mState = std::move(o.mState);
        return *this;
    }
    ~RoutineHandle() { Stop(); }
    void Stop();
    bool Running() const;

private:
    friend class Scheduler;
    explicit RoutineHandle(std::shared_ptr<RoutineState> s) : mState(std::move(s)) {}
    std::shared_ptr<RoutineState> mState;
};

using InvokeId = std::uint64_t;

class Scheduler {
public:
    explicit Scheduler(const Time& time) : mTime(&time) {}
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Calls fn after the given seconds. owner (optional) lets CancelAll drop every call of an object.
    InvokeId Invoke(std::function<void()> fn, double seconds, const void* owner = nullptr);
    void Cancel(InvokeId id);
    void CancelAll(const void* owner);
    bool IsPending(InvokeId id) const;
    // Whether owner has any pending delayed call.
    bool IsInvoking(const void* owner) const;

    RoutineHandle Start(Routine r);

    // Runs the delayed calls that are due and resumes the routines that are ready.
    void Tick();

    double Now() const { return mTime->RealTime(); }
    long Frame() const { return mTime->FrameCount; }
    std::size_t RoutineCount() const;

private:
    struct Call {
        InvokeId Id;
        double Due;
        const void* Owner;
        std::function<void()> Fn;
    };
    void Resume(RoutineState& s);

    const Time* mTime;
    std::vector<Call> mCalls;
    std::vector<std::shared_ptr<RoutineState>> mRoutines;
    InvokeId mNextId = 0;
};

}  // namespace kravo
