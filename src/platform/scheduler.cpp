/*
 * Runs delayed callbacks and coroutines from one Tick, which the owner of the scheduler must call
 * repeatedly. Awaiting writes a wake time or frame into the coroutine's promise, and Tick compares
 * it with the clock to decide whether to resume. Cancelling or stopping only marks an entry; the
 * sweeps inside Tick remove it from the lists later.
 */
#include "platform/scheduler.h"

#include <algorithm>

#include "platform/log.h"

namespace kravo {

// Shared by the scheduler's list and the handle; the last to let go destroys the frame, even a
// finished one, because final_suspend leaves it suspended.
struct RoutineState {
    Routine::Handle Frame;
    bool Stopped = false;
    bool Resuming = false;
    ~RoutineState() {
        if (Frame) Frame.destroy();
    }
};

void Wait::await_suspend(Routine::Handle h) const noexcept {
    auto& p = h.promise();
    p.WakeAt = p.Owner->Now() + Seconds;
    // A negative WakeFrame tells Tick to test WakeAt instead.
    p.WakeFrame = -1;
}

void NextFrame::await_suspend(Routine::Handle h) const noexcept {
    auto& p = h.promise();
    p.WakeAt = 0;
    // Tick needs a strictly greater frame, so a wait begun in frame 7 ends in frame 8 at the
    // earliest.
    p.WakeFrame = p.Owner->Frame();
}

void RoutineHandle::Stop() {
    if (!mState) return;
    mState->Stopped = true;
    // The frame is freed by the scheduler's next tick (never while it is running).
    mState.reset();
}

bool RoutineHandle::Running() const {
    return mState && !mState->Stopped && mState->Frame && !mState->Frame.done();
}

Scheduler::~Scheduler() = default;

InvokeId Scheduler::Invoke(std::function<void()> fn, double seconds, const void* owner) {
    InvokeId id = ++mNextId;
    mCalls.push_back({id, Now() + seconds, owner, std::move(fn)});
    return id;
}

void Scheduler::Cancel(InvokeId id) {
    for (auto& c : mCalls)
        if (c.Id == id) c.Fn = nullptr;
}

void Scheduler::CancelAll(const void* owner) {
    if (!owner) return;
    for (auto& c : mCalls)
        if (c.Owner == owner) c.Fn = nullptr;
}

bool Scheduler::IsPending(InvokeId id) const {
    return std::any_of(mCalls.begin(), mCalls.end(), [&](const Call& c) { return c.Id == id && c.Fn; });
}

bool Scheduler::IsInvoking(const void* owner) const {
    return std::any_of(mCalls.begin(), mCalls.end(),
                       [&](const Call& c) { return c.Owner == owner && c.Fn; });
}

RoutineHandle Scheduler::Start(Routine r) {
    auto state = std::make_shared<RoutineState>();
    state->Frame = r.mHandle;
    // Ownership has moved to the state; otherwise r's destructor would destroy the frame a second
    // time.
    r.mHandle = nullptr;
    state->Frame.promise().Owner = this;
    mRoutines.push_back(state);
    Resume(*state);
    return RoutineHandle(state);
}

void Scheduler::Resume(RoutineState& s) {
    s.Resuming = true;
    s.Frame.resume();
    s.Resuming = false;
    if (auto e = s.Frame.promise().Error) {
        // Cleared so that the stored exception is reported once. The routine then counts as done
        // and Tick drops it.
        s.Frame.promise().Error = nullptr;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            log::Error("routine failed: {}", ex.what());
        } catch (...) {
            log::Error("routine failed with an unknown error");
        }
    }
}

void Scheduler::Tick() {
    const double now = Now();
    // Delayed calls: run those due, in due order; calls added meanwhile wait for the next tick.
    std::vector<std::pair<double, InvokeId>> due;
    for (auto& c : mCalls)
        if (c.Fn && c.Due <= now) due.emplace_back(c.Due, c.Id);
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [when, id] : due) {
        (void)when;
        // Looked up again: an earlier call of this batch may have cancelled it.
        for (auto& c : mCalls) {
            if (c.Id != id) continue;
            if (c.Fn) {
                // Moved out before the call, since fn may call Invoke and reallocate mCalls,
                // leaving c dangling. The break below avoids touching the loop's iterators
                // afterwards.
                auto fn = std::move(c.Fn);
                c.Fn = nullptr;
                fn();
            }
            break;
        }
    }
    std::erase_if(mCalls, [](const Call& c) { return !c.Fn; });

    // Routines: resume the ready ones; those started during this tick wait for the next.
    const long frame = Frame();
    const std::size_t n = mRoutines.size();
    for (std::size_t i = 0; i < n && i < mRoutines.size(); ++i) {
        // The shared copy keeps the state alive if the resumed routine starts others and the
        // vector reallocates.
        auto s = mRoutines[i];
        if (s->Stopped || s->Frame.done()) continue;
        auto& p = s->Frame.promise();
        bool ready = p.WakeFrame >= 0 ? frame > p.WakeFrame : now >= p.WakeAt;
        if (ready) Resume(*s);
    }
    std::erase_if(mRoutines, [](const std::shared_ptr<RoutineState>& s) {
        // A routine that is still executing must keep its frame, even when already stopped, so a
        // Tick called from inside it skips it.
        return !s->Resuming && (s->Stopped || s->Frame.done());
    });
}

std::size_t Scheduler::RoutineCount() const {
    return std::count_if(mRoutines.begin(), mRoutines.end(),
                         [](const auto& s) { return !s->Stopped && !s->Frame.done(); });
}

}  // namespace kravo
