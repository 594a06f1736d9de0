/*
 * Drives delayed calls and coroutine routines with a hand-moved clock, so no test really waits.
 * Tests queue work on a rig, step it frame by frame and read counters that the callbacks raise.
 * Work runs in the first frame that passes its due time.
 */
#include "platform/scheduler.h"

#include <gtest/gtest.h>

using namespace kravo;

namespace {
struct Rig {
    ManualClock clock;
    Time time{clock};
    Scheduler sched{time};
    // The clock moves first, then Time picks it up, so that the tick sees the new time.
    void Frame(double dt) {
        clock.Advance(dt);
        time.BeginFrame();
        sched.Tick();
    }
};

// Takes n by reference, so the counter must outlive the routine. n is 1 after the start, 2 after
// the timed wait, 3 one frame later.
Routine Counter(int& n, double wait) {
    ++n;
    co_await Wait(wait);
    ++n;
    co_await NextFrame();
    ++n;
}
}  // namespace

TEST(Scheduler, InvokeFiresOnceAtDueTimeAndCancelStopsIt) {
    Rig r;
    int a = 0, b = 0;
    r.sched.Invoke([&] { ++a; }, 0.5);
    InvokeId id = r.sched.Invoke([&] { ++b; }, 0.5);
    r.sched.Cancel(id);
    r.Frame(0.4);
    EXPECT_EQ(a, 0);
    r.Frame(0.2);
    EXPECT_EQ(a, 1);
    r.Frame(1.0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
}

TEST(Scheduler, CallMayCancelALaterCallOfTheSameTick) {
    Rig r;
    int late = 0;
    InvokeId second = 0;
    // second is read when the call runs, by which time it holds the id assigned below.
    r.sched.Invoke([&] { r.sched.Cancel(second); }, 0.1);
    second = r.sched.Invoke([&] { ++late; }, 0.2);
    r.Frame(1.0);
    EXPECT_EQ(late, 0);
}

TEST(Scheduler, CancelAllDropsOnlyThatOwnersCalls) {
    Rig r;
    int mine = 0, other = 0;
    int ownerA = 0, ownerB = 0;
    r.sched.Invoke([&] { ++mine; }, 0.1, &ownerA);
    r.sched.Invoke([&] { ++other; }, 0.1, &ownerB);
    EXPECT_TRUE(r.sched.IsInvoking(&ownerA));
    r.sched.CancelAll(&ownerA);
    r.Frame(0.2);
    EXPECT_EQ(mine, 0);
    EXPECT_EQ(other, 1);
}

TEST(Scheduler, RoutineRunsToFirstWaitAtStartThenResumesOnTime) {
    Rig r;
    int n = 0;
    RoutineHandle h = r.sched.Start(Counter(n, 1.0));
    EXPECT_EQ(n, 1);
    r.Frame(0.5);
    EXPECT_EQ(n, 1);
    r.Frame(0.6);
    EXPECT_EQ(n, 2);
    r.Frame(0.01);
    EXPECT_EQ(n, 3);
    EXPECT_FALSE(h.Running());
}

TEST(Scheduler, DroppingTheHandleStopsTheRoutine) {
    Rig r;
    int n = 0;
    {
        RoutineHandle h = r.sched.Start(Counter(n, 0.1));
    }
    r.Frame(1.0);
    r.Frame(1.0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(r.sched.RoutineCount(), 0u);
}
