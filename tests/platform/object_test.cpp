/*
 * Exercises the life of scene objects, from spawning through per-frame callbacks to deferred
 * destruction, along with context lookup and frame timing. Time moves only when a test advances
 * the manual clock, and Step then runs the scene, so every frame is explicit. Destroyed objects
 * are freed during a step, so the tests follow them through Ref instead of raw pointers once a
 * frame has passed.
 */
#include "platform/context.h"

#include <gtest/gtest.h>

using namespace kravo;

namespace {
struct Probe : Object {
    int starts = 0, updates = 0, destroys = 0;
    // Lets a test act from inside the update walk, for example to destroy another object halfway
    // through a frame.
    std::function<void()> onUpdate;
    void Start() override { ++starts; }
    void Update() override {
        ++updates;
        if (onUpdate) onUpdate();
    }
    void OnDestroy() override { ++destroys; }
};

struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ClientContext ctx{clock, std::filesystem::temp_directory_path() / "kravo-object-test"};
    void Frame(double dt = 1.0 / 60) {
        clock->Advance(dt);
        ctx.Step();
    }
};
}  // namespace

TEST(Scene, StartRunsOnceBeforeFirstUpdate) {
    Rig r;
    auto* p = r.ctx.GetScene().Spawn<Probe>();
    EXPECT_EQ(p->starts, 0);
    r.Frame();
    r.Frame();
    EXPECT_EQ(p->starts, 1);
    EXPECT_EQ(p->updates, 2);
}

TEST(Scene, DestroyIsDeferredAndRefReadsEmptyAfterTheFrame) {
    Rig r;
    auto* victim = r.ctx.GetScene().Spawn<Probe>();
    auto* killer = r.ctx.GetScene().Spawn<Probe>();
    Ref<Probe> ref(victim);
    bool aliveDuringFrame = false;
    killer->onUpdate = [&] {
        r.ctx.GetScene().Destroy(victim);
        // The Ref is tested before it is followed. Until the frame ends the victim still exists
        // and merely reports that it is being destroyed.
        aliveDuringFrame = static_cast<bool>(ref) && ref->IsDestroying();
    };
    r.Frame();
    EXPECT_TRUE(aliveDuringFrame);
    // victim itself now dangles; only the Ref can tell that the object is gone.
    EXPECT_FALSE(ref);
    EXPECT_EQ(ref.Get(), nullptr);
}

TEST(Scene, DestroyingAParentDestroysChildrenAndInactiveParentStopsUpdates) {
    Rig r;
    auto& scene = r.ctx.GetScene();
    auto* parent = scene.Spawn<Probe>();
    auto* child = scene.Spawn<Probe>();
    child->SetParent(parent);
    // The child's own flag is untouched; it stops updating because activity depends on its
    // ancestors too.
    parent->SetActive(false);
    r.Frame();
    EXPECT_EQ(child->updates, 0);
    EXPECT_FALSE(child->ActiveInHierarchy());
    // Taken before the destroy, since child cannot be read once the frame has freed it.
    Ref<Probe> c(child);
    scene.Destroy(parent);
    r.Frame();
    EXPECT_FALSE(c);
}

TEST(Scene, DestroyedObjectsDelayedCallsAreCancelled) {
    Rig r;
    auto* p = r.ctx.GetScene().Spawn<Probe>();
    int fired = 0;
    {
        ContextScope s(r.ctx);
        p->Invoke([&] { ++fired; }, 0.1);
    }
    r.ctx.GetScene().Destroy(p);
    // A full second passes the 0.1 delay, so the call would be due and only the cancellation keeps
    // fired at 0.
    r.Frame(1.0);
    EXPECT_EQ(fired, 0);
}

TEST(ClientContext, ManagersAreFoundThroughTheCurrentContextOnly) {
    Rig a, b;
    int managerA = 1, managerB = 2;
    a.ctx.Register<int>(&managerA);
    b.ctx.Register<int>(&managerB);
    // Both contexts hold a manager, but none is current yet, so the lookup gives null.
    EXPECT_EQ(GetManager<int>(), nullptr);
    {
        ContextScope s(a.ctx);
        EXPECT_EQ(GetManager<int>(), &managerA);
        {
            ContextScope s2(b.ctx);
            EXPECT_EQ(GetManager<int>(), &managerB);
        }
        // Scopes nest: ending the inner one brings back the outer context instead of clearing it.
        EXPECT_EQ(GetManager<int>(), &managerA);
    }
}

TEST(Time, DeltaTimeIsClampedToATenthOfASecond) {
    ManualClock c;
    Time t(c);
    c.Advance(0.5);
    t.BeginFrame();
    EXPECT_FLOAT_EQ(t.FrameTime, 0.5f);
    // FrameTime keeps the real 0.5 while DeltaTime is cut to 0.1. The lost 0.4 is not carried
    // over, as the next frame reads plain 0.02.
    EXPECT_FLOAT_EQ(t.DeltaTime, 0.1f);
    c.Advance(0.02);
    t.BeginFrame();
    EXPECT_FLOAT_EQ(t.DeltaTime, 0.02f);
}

TEST(Scene, AChildAddedToADestroyedParentSurvivesItAsARoot) {
    Rig r;
    auto& scene = r.ctx.GetScene();
    auto* parent = scene.Spawn<Probe>();
    scene.Destroy(parent);
    auto* child = scene.Spawn<Probe>();
    // Attached after Destroy was called, which took only the children present at that moment. The
    // link must be cleared when the parent is freed, or the child would keep a dangling parent
    // pointer.
    child->SetParent(parent);
    Ref<Probe> c(child);
    r.Frame();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Parent(), nullptr);
    EXPECT_TRUE(c->ActiveInHierarchy());
}

namespace {
// Per-frame work declared at every level a game class can declare it.
struct Counts {
    // Kept outside the objects so the totals can still be read after a counted object has been
    // freed.
    int starts = 0, updates = 0, lates = 0;
};
struct StartOnly : Object {
    Counts* C = nullptr;
    void Start() override { ++C->starts; }
};
struct Ticker : Object {
    Counts* C = nullptr;

protected:
    void Update() override { ++C->updates; }
};
// Declares no callback itself, so the scene has to notice one inherited from a base class.
struct InheritsTicker : Ticker {};
struct LateOnly : Object {
    Counts* C = nullptr;

private:
    // Private here and protected in Ticker: access must not affect whether the scene finds the
    // override.
    void LateUpdate() override { ++C->lates; }
};
}  // namespace

TEST(Scene, EveryObjectWithPerFrameWorkIsWalkedWhereverItsClassDeclaresIt) {
    Rig r;
    auto& scene = r.ctx.GetScene();
    Counts startOnly, ticker, inherits, late;
    // C can be set after Spawn because Start waits for the first frame; it must be set before that
    // frame, or Start would follow a null pointer.
    scene.Spawn<StartOnly>()->C = &startOnly;
    scene.Spawn<Ticker>()->C = &ticker;
    scene.Spawn<InheritsTicker>()->C = &inherits;
    scene.Spawn<LateOnly>()->C = &late;
    auto* spare = scene.Spawn<Ticker>();
    spare->C = &ticker;
    r.Frame();
    // One ticker goes away, and a new one spawned between frames joins in the next.
    scene.Destroy(spare);
    scene.Spawn<InheritsTicker>()->C = &inherits;
    r.Frame();
    r.Frame();
    EXPECT_EQ(startOnly.starts, 1);
    // Three frames from the first ticker plus one from spare, which gets no update in the frame
    // after its destroy.
    EXPECT_EQ(ticker.updates, 3 + 1);
    // Three updates from the first object and two from the one spawned after frame one.
    EXPECT_EQ(inherits.updates, 3 + 2);
    EXPECT_EQ(late.lates, 3);
}

// The epoch should move only when a change can affect someone else: a watcher or children.
// Changing a plain leaf leaves it alone, even when the leaf moves under a new parent.
TEST(Scene, TheHierarchyEpochMovesForWatchedObjectsAndParentsOnly) {
    enum Kind { Leaf, Watched, Parent };
    enum Change { Deactivate, Reparent, Destroy };
    struct Case {
        Kind kind;
        Change change;
        bool moves;
    } cases[] = {
        {Leaf, Deactivate, false}, {Leaf, Reparent, false},   {Leaf, Destroy, false},
        {Watched, Deactivate, true}, {Watched, Reparent, true}, {Watched, Destroy, true},
        {Parent, Deactivate, true},  {Parent, Reparent, true},  {Parent, Destroy, true},
    };
    for (const Case& c : cases) {
        Rig r;
        auto& scene = r.ctx.GetScene();
        auto* other = scene.Spawn<Probe>();
        auto* o = scene.Spawn<Probe>();
        if (c.kind == Watched) o->WatchHierarchy();
        if (c.kind == Parent) scene.Spawn<Probe>()->SetParent(o);
        // Read after the setup, since watching or gaining a child may move the epoch too. The
        // counter is shared by all objects, so only the difference within one case means anything.
        const std::uint64_t before = Object::HierarchyEpoch();
        if (c.change == Deactivate) o->SetActive(false);
        if (c.change == Reparent) o->SetParent(other);
        if (c.change == Destroy) scene.Destroy(o);
        r.Frame();  // frees the destroyed
        EXPECT_EQ(Object::HierarchyEpoch() != before, c.moves) << "kind " << c.kind << ", change " << c.change;
    }
}
