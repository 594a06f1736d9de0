/*
 * Runs one client's frames and teardown with that client made current through a thread-local
 * pointer. Step and the destructor both open a ContextScope first, so managers looked up by the
 * code they call belong to this client.
 */
#include "platform/context.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kravo {

namespace {
thread_local ClientContext* tCurrent = nullptr;
}

ClientContext::ClientContext(std::shared_ptr<ClockSource> clock, std::filesystem::path deviceFolder)
    : mClock(std::move(clock)),
      mTime(*mClock),
      mScheduler(mTime),
      mDevice(std::move(deviceFolder)),
      mScene(mScheduler) {}

ClientContext::~ClientContext() {
    ContextScope scope(*this);
    mScene.DestroyAll();
    // Carries out the deferred destruction now, while the owned services still exist.
    mScene.EndFrame();
    // Owned services go in reverse order of creation.
    while (!mOwned.empty()) mOwned.pop_back();
}

ClientContext* ClientContext::Current() { return tCurrent; }

std::size_t ClientContext::NextTypeSlot() {
    static std::atomic<std::size_t> next{0};
    // Atomic because clients on different threads may ask for new slots at once; relaxed is enough
    // since only uniqueness matters.
    return next.fetch_add(1, std::memory_order_relaxed);
}

ClientContext& ClientContext::Require() {
    if (!tCurrent) {
        std::fprintf(stderr, "kravo: no client context is current\n");
        std::abort();
    }
    return *tCurrent;
}

void ClientContext::Step() {
    ContextScope scope(*this);
    mTime.BeginFrame();
    OnEarlyFrame.Raise();
    mScene.Update();
    mScheduler.Tick();
    OnLateFrame.Raise();
    mScene.EndFrame();
    mInput.EndFrame();
}

ContextScope::ContextScope(ClientContext& ctx) : mPrevious(tCurrent) { tCurrent = &ctx; }
ContextScope::~ContextScope() { tCurrent = mPrevious; }

}  // namespace kravo
