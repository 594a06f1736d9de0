#pragma once
// Multicast event with explicit subscribe/unsubscribe. A handler may unsubscribe itself (or any
// other handler) while the event is being raised; handlers added during a raise run from the next
// raise on.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kravo {

using SubscriptionToken = std::uint64_t;

template <class... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    SubscriptionToken Subscribe(Handler h) {
        SubscriptionToken t = ++mNextToken;
        mHandlers.push_back({t, std::move(h)});
        return t;
    }

    void Unsubscribe(SubscriptionToken t) {
        for (auto& e : mHandlers)
            if (e.Token == t) e.Token = 0;
        if (mRaising == 0) Compact();
    }

    void Raise(Args... args) {
        ++mRaising;
        const std::size_t n = mHandlers.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (mHandlers[i].Token == 0) continue;
            // Copy: the handler may unsubscribe itself and the vector may grow while it runs.
            Handler h = mHandlers[i].Fn;
            h(args...);
        }
        if (--mRaising == 0) Compact();
    }

    std::size_t Count() const {
        std::size_t c = 0;
        for (auto& e : mHandlers) c += e.Token != 0;
        return c;
    }

    void Clear() {
        for (auto& e : mHandlers) e.Token = 0;
        if (mRaising == 0) Compact();
    }

private:
    struct Entry {
        SubscriptionToken Token;
        Handler Fn;
    };
    void Compact() {
        std::erase_if(mHandlers, [](const Entry& e) { return e.Token == 0; });
    }
    std::vector<Entry> mHandlers;
    SubscriptionToken mNextToken = 0;
    int mRaising = 0;
};

// Unsubscribes on destruction; handy for objects that listen for their whole life.
template <class... Args>
class ScopedSubscription {
public:
    ScopedSubscription() = default;
    ScopedSubscription(Event<Args...>& e, typename Event<Args...>::Handler h)
        : mEvent(&e), mToken(e.Subscribe(std::move(h))) {}
    ScopedSubscription(const ScopedSubscription&) = delete;
    ScopedSubscription& operator=(const ScopedSubscription&) = delete;
    ScopedSubscription(ScopedSubscription&& o) noexcept { *this = std::move(o); }
    ScopedSubscription& operator=(ScopedSubscription&& o) noexcept {
        Reset();
        mEvent = o.mEvent;
        mToken = o.mToken;
        o.mEvent = nullptr;
        return *this;
    }
    ~ScopedSubscription() { Reset(); }
    void Reset() {
        if (mEvent) mEvent->Unsubscribe(mToken);
        mEvent = nullptr;
    }

private:
    Event<Args...>* mEvent = nullptr;
    SubscriptionToken mToken = 0;
};

}  // namespace kravo
