/*
 * Links objects into a hierarchy and runs their life from spawn to freeing. The scene owns them
 * through shared pointers, while its start and tick lists and the parent links are non-owning and
 * must be cleared before an object is freed. Each frame calls Update and later EndFrame:
 * destroying only marks an object and runs its OnDestroy, and EndFrame unlinks and frees it. A
 * global counter tells watchers when the hierarchy may have changed.
 */
#include "platform/object.h"

#include <algorithm>
#include <atomic>

namespace kravo {

namespace {
// Shared by all scenes. Relaxed order is enough for a number that is only compared for change and
// publishes no other data.
std::atomic<std::uint64_t> gHierarchyEpoch{0};
void HierarchyChanged() {
    gHierarchyEpoch.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

std::uint64_t Object::HierarchyEpoch() {
    return gHierarchyEpoch.load(std::memory_order_relaxed);
}

bool Object::ActiveInHierarchy() const {
    for (const Object* o = this; o; o = o->Parent())
        if (!o->mActive) return false;
    return true;
}

// Only a watched object or a parent can change what a watcher sees (a parent's change reaches
// its children, watched or not).
bool Object::MovesEpoch() const {
    return mWatched || !mChildren.empty();
}

// The hooks follow the state in the hierarchy, not the own flag: switching on a child of an
// inactive parent stores the flag but calls no OnEnable. Only this object's hooks run, not those
// of its children.
void Object::SetActive(bool active) {
    if (mActive == active) return;
    if (MovesEpoch()) HierarchyChanged();
    bool wasActive = ActiveInHierarchy();
    mActive = active;
    bool isActive = ActiveInHierarchy();
    if (wasActive && !isActive) OnDisable();
    if (!wasActive && isActive) OnEnable();
}

void Object::SetParent(Object* parent) {
    if (MovesEpoch()) HierarchyChanged();
    if (auto old = mParent.lock()) {
        // Also drops entries whose object has already been freed.
        std::erase_if(old->mChildren, [this](const std::weak_ptr<Object>& w) {
            auto p = w.lock();
            return !p || p.get() == this;
        });
    }
    mParent.reset();
    mParentRaw = parent;
    if (parent) {
        mParent = parent->weak_from_this();
        parent->mChildren.push_back(weak_from_this());
    }
}

// Passing this as the owner lets CancelInvokes find the call later. It needs mScene, which is set
// only after construction, so a constructor can't use it.
InvokeId Object::Invoke(std::function<void()> fn, double seconds) {
    return mScene->GetScheduler().Invoke(std::move(fn), seconds, this);
}

void Object::CancelInvokes() {
    if (mScene) mScene->GetScheduler().CancelAll(this);
}

void Object::StartRoutine(Routine r) {
    // Finished routines are dropped here, so the list doesn't grow with every start.
    std::erase_if(mRoutines, [](const RoutineHandle& h) { return !h.Running(); });
    mRoutines.push_back(mScene->GetScheduler().Start(std::move(r)));
}

void Object::StopRoutines() { mRoutines.clear(); }

Scene::~Scene() {
    DestroyAll();
    EndFrame();
}

void Scene::Adopt(std::shared_ptr<Object> obj) {
    obj->mScene = this;
    // The plain pointers are taken before the move below empties obj.
    mUnstarted.push_back(obj.get());
    if (obj->mOwnsUpdate || obj->mOwnsLateUpdate) mTicking.push_back(obj.get());
    mObjects.push_back(std::move(obj));
}

void Scene::Destroy(Object* obj) {
    if (!obj || obj->mDestroying || obj->mScene != this) return;
    MarkDestroyed(obj);
}

void Scene::MarkDestroyed(Object* obj) {
    // Set before any hook runs, so a Destroy call on this object from its own OnDestroy returns at
    // once.
    obj->mDestroying = true;
    mAnyDestroyed = true;
    if (obj->MovesEpoch()) {
        HierarchyChanged();
        mWatchedDestroyed = true;
    }
    // Children go first: their OnDestroy has run by the time the parent's does.
    for (auto& w : obj->mChildren)
        if (auto c = w.lock())
            if (!c->mDestroying) MarkDestroyed(c.get());
    obj->CancelInvokes();
    obj->StopRoutines();
    obj->OnDestroy();
}

void Scene::DestroyAll() {
    // Goes by index and rereads the size, because an OnDestroy may spawn objects; those are
    // destroyed too.
    for (std::size_t i = 0; i < mObjects.size(); ++i)
        if (!mObjects[i]->mDestroying) MarkDestroyed(mObjects[i].get());
}

void Scene::Update() {
    // Objects spawned during this frame (in Start too) start next frame.
    const std::size_t starting = mUnstarted.size();
    // Spawning appends to this list and may reallocate it, hence the fixed count and the indexes.
    // With 10 entries, an 11th added during the frame waits for the next one.
    const std::size_t ticking = mTicking.size();
    bool started = false;
    for (std::size_t i = 0; i < starting; ++i) {
        Object* o = mUnstarted[i];
        // An inactive object stays in the list and starts in the first frame that finds it active.
        if (!o->mStarted && !o->mDestroying && o->ActiveInHierarchy()) {
            o->mStarted = started = true;
            o->Start();
        }
    }
    if (started) std::erase_if(mUnstarted, [](const Object* o) { return o->mStarted; });
    for (std::size_t i = 0; i < ticking; ++i) {
        Object* o = mTicking[i];
        // Checked right before each call, since an earlier object's Update may have destroyed or
        // switched off this one.
        if (o->mOwnsUpdate && o->mStarted && !o->mDestroying && o->ActiveInHierarchy()) o->Update();
    }
    for (std::size_t i = 0; i < ticking; ++i) {
        Object* o = mTicking[i];
        if (o->mOwnsLateUpdate && o->mStarted && !o->mDestroying && o->ActiveInHierarchy()) o->LateUpdate();
    }
}

void Scene::EndFrame() {
    // The flag stops a destructor run by this method from entering it again.
    if (mInFinalize || !mAnyDestroyed) return;
    mInFinalize = true;
    // Cleared before the freeing, so a Destroy call made by a destructor is kept for the next
    // EndFrame.
    mAnyDestroyed = false;
    if (mWatchedDestroyed) HierarchyChanged();  // objects go away and the children left behind become roots
    mWatchedDestroyed = false;
    auto dying = [](const Object* o) { return o->mDestroying; };
    // These lists hold plain pointers, which would dangle once mDying is cleared.
    std::erase_if(mUnstarted, dying);
    std::erase_if(mTicking, dying);
    // Move the dying out first so that their destructors never see a half-edited list.
    auto it = std::stable_partition(mObjects.begin(), mObjects.end(),
                                    [](const std::shared_ptr<Object>& o) { return !o->mDestroying; });
    std::move(it, mObjects.end(), std::back_inserter(mDying));
    mObjects.erase(it, mObjects.end());
    for (auto& d : mDying) {
        // A child parented to d after d was destroyed survives it: it becomes a root.
        for (auto& w : d->mChildren)
            if (auto c = w.lock(); c && !c->mDestroying) {
                // Both links are reset together, as the hierarchy walk follows the plain pointer
                // and would reach freed memory.
                c->mParent.reset();
                c->mParentRaw = nullptr;
            }
        if (auto p = d->mParent.lock()) {
            std::erase_if(p->mChildren, [&](const std::weak_ptr<Object>& w) {
                auto c = w.lock();
                return !c || c == d;
            });
        }
    }
    // Drops the scene's ownership only after every link is cut, so destructors find no half-linked
    // neighbours.
    mDying.clear();
    mInFinalize = false;
}

// With duplicate names the earliest spawned object wins.
Object* Scene::FindByName(const std::string& name) const {
    for (auto& o : mObjects)
        if (!o->mDestroying && o->Name == name) return o.get();
    return nullptr;
}

}  // namespace kravo
