#pragma once
// One game client: its clock, scheduler, scene, input, random generator, device and the managers
// that the game reaches through static Get(). Get() returns the instance of the current context, a
// thread-local pointer set while a client is stepped, so one process can run several clients.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/device.h"
#include "platform/event.h"
#include "platform/input.h"
#include "platform/object.h"
#include "platform/random.h"
#include "platform/scheduler.h"
#include "platform/time.h"

namespace kravo {

class ClientContext {
public:
    // clock: a ManualClock in tests, the SystemClock otherwise. device folder defaults to the
    // persistent data folder.
    explicit ClientContext(std::shared_ptr<ClockSource> clock = std::make_shared<SystemClock>(),
                           std::filesystem::path deviceFolder = PersistentDataFolder());
    ~ClientContext();
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;

    static ClientContext* Current();
    static ClientContext& Require();  // Current(), aborting with a clear message when none is set

    // Managers and services, keyed by type. Register is done by the manager itself when created.
    template <class T>
    void Register(T* instance) {
        const std::size_t slot = TypeSlot<T>();
        if (slot >= mServices.size()) mServices.resize(slot + 1, nullptr);
        mServices[slot] = instance;
    }
    template <class T>
    void Unregister(T* instance) {
        const std::size_t slot = TypeSlot<T>();
        if (slot < mServices.size() && mServices[slot] == instance) mServices[slot] = nullptr;
    }
    template <class T>
    T* Find() const {
        const std::size_t slot = TypeSlot<T>();
        return slot < mServices.size() ? static_cast<T*>(mServices[slot]) : nullptr;
    }
    // Owns a service for the life of the context and registers it.
    template <class T>
    T& Own(std::unique_ptr<T> service) {
        T* raw = service.get();
        mOwned.push_back(std::shared_ptr<void>(std::move(service)));
        Register<T>(raw);
        return *raw;
    }

    // One frame: time, early hooks (network receive, physics), scene Update/LateUpdate, delayed
    // calls and routines, late hooks (network send), deferred destruction, input edges.
    void Step();

    Event<> OnEarlyFrame;  // before the scene's Update: receive network, step physics
    Event<> OnLateFrame;   // after routines: flush outgoing batches

    ClockSource& Clock() { return *mClock; }
    Time& GetTime() { return mTime; }
    Scheduler& GetScheduler() { return mScheduler; }
    Scene& GetScene() { return mScene; }
    Input& GetInput() { return mInput; }
    Random& GetRandom() { return mRandom; }
    Device& GetDevice() { return mDevice; }

private:
    friend class ContextScope;
    // Every type registered or looked for gets a number of its own, the same in every context: the
    // game asks for its managers thousands of times a frame, and a lookup hashing the type's name
    // showed in the frame's profile.
    static std::size_t NextTypeSlot();
    template <class T>
    static std::size_t TypeSlot() {
        static const std::size_t slot = NextTypeSlot();
        return slot;
    }

    std::shared_ptr<ClockSource> mClock;
    Time mTime;
    Scheduler mScheduler;
    Input mInput;
    Random mRandom;
    Device mDevice;
    std::vector<void*> mServices;  // by TypeSlot
    std::vector<std::shared_ptr<void>> mOwned;
    Scene mScene;  // last: objects die before the services they use
};

// Makes a context current for the scope (restores the previous one on exit).
class ContextScope {
public:
    explicit ContextScope(ClientContext& ctx);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ClientContext* mPrevious;
};

// Shortcuts for the current context.
inline ClientContext& Ctx() { return ClientContext::Require(); }
inline Scene& CurrentScene() { return Ctx().GetScene(); }
inline Time& CurrentTime() { return Ctx().GetTime(); }
inline Input& CurrentInput() { return Ctx().GetInput(); }

// Static Get() of a manager: the instance registered in the current context, or nullptr.
template <class T>
T* GetManager() {
    auto* c = ClientContext::Current();
    return c ? c->Find<T>() : nullptr;
}

}  // namespace kravo
