#pragma once
// Map objects and the scene that owns them.
//
// An Object has a position, a rotation about the view axis (degrees), a scale, a parent, an active
// flag and a name. Positions are world positions; the parent groups objects (activation and
// destruction follow it). Destruction is deferred to the end of the frame; Ref<T> reads as empty
// once its object is gone, so "is the target gone?" is always a safe question.
//
// The frame walks only the objects whose class (or a base below Object) overrides Update or
// LateUpdate; the scene sees that from the type spawned. A map holds hundreds of props, coins and
// soldiers that have no per-frame work of their own.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "platform/math.h"
#include "platform/scheduler.h"

namespace kravo {

class Scene;

class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;

    std::string Name;
    std::string Tag;
    Vec2 Position;
    float Rotation = 0;
    float Scale = 1;

    // Own flag and the flag in the hierarchy (every ancestor active too).
    bool ActiveSelf() const { return mActive; }
    bool ActiveInHierarchy() const;
    void SetActive(bool active);

    Object* Parent() const { return mParentRaw; }
    void SetParent(Object* parent);
    const std::vector<std::weak_ptr<Object>>& Children() const { return mChildren; }

    // Changes whenever a watched object, or one with children, is switched on or off, reparented,
    // destroyed or freed: whoever keeps ActiveInHierarchy() or IsDestroying() of many watched
    // objects in mind knows from it when to look again. The arrows, blows and effects that come
    // and go every frame, watched by nobody and parents of nothing, leave it as it is.
    static std::uint64_t HierarchyEpoch();
    // From now on (for good) this object's changes move HierarchyEpoch().
    void WatchHierarchy() { mWatched = true; }

    // True from the Destroy() call on; the object is freed at the end of the frame.
    bool IsDestroying() const { return mDestroying; }
    Scene* GetScene() const { return mScene; }

    // Delayed calls owned by this object: cancelled when it is destroyed.
    InvokeId Invoke(std::function<void()> fn, double seconds);
    void CancelInvokes();
    // A routine owned by this object; stopped when the object is destroyed.
    void StartRoutine(Routine r);
    void StopRoutines();

protected:
    // Called once before the first Update after spawning.
    virtual void Start() {}
    // Called every frame while active in the hierarchy.
    virtual void Update() {}
    // Called after every object's Update.
    virtual void LateUpdate() {}
    // Called when the object is destroyed, before it is freed.
    virtual void OnDestroy() {}
    virtual void OnEnable() {}
    virtual void OnDisable() {}

private:
    friend class Scene;
    bool MovesEpoch() const;
    Scene* mScene = nullptr;
    bool mActive = true;
    bool mStarted = false;
    bool mDestroying = false;
    bool mOwnsUpdate = true;
    bool mOwnsLateUpdate = true;
    bool mWatched = false;
    std::weak_ptr<Object> mParent;
    // Same as mParent, for the hot hierarchy walks: a parent outlives its children (destroying it
    // destroys them in the same frame), so the plain pointer never dangles while they are in use.
    Object* mParentRaw = nullptr;
    std::vector<std::weak_ptr<Object>> mChildren;
    std::vector<RoutineHandle> mRoutines;
};

// A non-owning reference that reads as empty once the object is destroyed and freed.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* p) : mRaw(p) {
        if (p) mPtr = std::static_pointer_cast<T>(static_cast<Object*>(p)->shared_from_this());
    }
    template <class U>
    Ref(const Ref<U>& o) : mPtr(o.Weak()), mRaw(o.Get()) {}

    // Objects are freed on the game thread only, so a reference that has not expired points at a
    // live object; reading the count is much cheaper than locking it, and the game asks often.
    T* Get() const { return mPtr.expired() ? nullptr : mRaw; }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    explicit operator bool() const { return !mPtr.expired(); }
    bool operator==(const Ref& o) const { return Get() == o.Get(); }
    bool operator==(const T* p) const { return Get() == p; }
    void Reset() {
        mPtr.reset();
        mRaw = nullptr;
    }
    const std::weak_ptr<T>& Weak() const { return mPtr; }

private:
    std::weak_ptr<T> mPtr;
    T* mRaw = nullptr;  // the object while mPtr has not expired
};

class Scene {
public:
    Scene(Scheduler& scheduler) : mScheduler(&scheduler) {}
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Creates an object; its Start runs before its first Update (next frame step).
    template <class T, class... A>
    T* Spawn(A&&... args) {
        auto obj = std::make_shared<T>(std::forward<A>(args)...);
        T* raw = obj.get();
        raw->mOwnsUpdate = OWNS_UPDATE<T>;
        raw->mOwnsLateUpdate = OWNS_LATE_UPDATE<T>;
        Adopt(std::move(obj));
        return raw;
    }

    // Marks the object and its children destroyed; they are freed by EndFrame().
    void Destroy(Object* obj);
    void DestroyAll();

    // One frame: Start for new objects, Update, LateUpdate.
    void Update();
    // Frees what was destroyed this frame.
    void EndFrame();

    Object* FindByName(const std::string& name) const;
    template <class T>
    std::vector<T*> FindAll() const {
        std::vector<T*> out;
        for (auto& o : mObjects)
            if (!o->mDestroying)
                if (auto* t = dynamic_cast<T*>(o.get())) out.push_back(t);
        return out;
    }
    std::size_t Count() const { return mObjects.size(); }
    Scheduler& GetScheduler() const { return *mScheduler; }

private:
    friend class Object;
    // &T::Update names Object's own only when no class between T and Object declares one (an
    // override that the scene may not name, being protected or private, is one too).
    template <class T>
    static constexpr bool OWNS_UPDATE =
        !requires { requires std::is_same_v<decltype(&T::Update), void (Object::*)()>; };
    template <class T>
    static constexpr bool OWNS_LATE_UPDATE =
        !requires { requires std::is_same_v<decltype(&T::LateUpdate), void (Object::*)()>; };

    void Adopt(std::shared_ptr<Object> obj);
    void MarkDestroyed(Object* obj);

    Scheduler* mScheduler;
    std::vector<std::shared_ptr<Object>> mObjects;
    std::vector<Object*> mUnstarted;  // in spawn order, until their Start has run
    std::vector<Object*> mTicking;    // the objects with per-frame work, in spawn order
    std::vector<std::shared_ptr<Object>> mDying;
    bool mAnyDestroyed = false;  // since the last EndFrame
    bool mWatchedDestroyed = false;  // of them, one that moves the hierarchy epoch
    bool mInFinalize = false;
};

}  // namespace kravo
