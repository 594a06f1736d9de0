/*
 * Pins down what subscribing and unsubscribing do while an event is being raised.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

using kravo::Event;

TEST(Event, RaisesEveryHandlerInOrder) {
    Event<int> e;
    std::vector<int> seen;
    e.Subscribe([&](int v) { seen.push_back(v); });
    e.Subscribe([&](int v) { seen.push_back(v * 10); });
    e.Raise(3);
    EXPECT_EQ(seen, (std::vector<int>{3, 30}));
}

TEST(Event, HandlerMayUnsubscribeItselfWhileRaised) {
    Event<> e;
    int once = 0, always = 0;
    kravo::SubscriptionToken t = 0;
    // The handler captures t by reference because its value is assigned only after Subscribe
    // returns.
    t = e.Subscribe([&] {
        ++once;
        e.Unsubscribe(t);
    });
    e.Subscribe([&] { ++always; });
    e.Raise();
    e.Raise();
    EXPECT_EQ(once, 1);
    EXPECT_EQ(always, 2);
    EXPECT_EQ(e.Count(), 1u);
}

TEST(Event, HandlerAddedDuringRaiseRunsFromNextRaise) {
    Event<> e;
    int late = 0;
    // Every raise adds one more handler: the first raise leaves late at 0, and the second runs the
    // one handler added earlier, giving 1.
    e.Subscribe([&] { e.Subscribe([&] { ++late; }); });
    e.Raise();
    EXPECT_EQ(late, 0);
    e.Raise();
    EXPECT_EQ(late, 1);
}

TEST(Event, UnsubscribingAnotherHandlerDuringRaiseSkipsIt) {
    Event<> e;
    int second = 0;
    kravo::SubscriptionToken t2 = 0;
    e.Subscribe([&] { e.Unsubscribe(t2); });
    t2 = e.Subscribe([&] { ++second; });
    e.Raise();
    EXPECT_EQ(second, 0);
}
