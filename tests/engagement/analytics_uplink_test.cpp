/*
 * Drives the AnalyticsUplink queue by hand: time is a number passed to Pump, and FakeIntake
 * decides when and how a request is answered. Events enter through Add, go out in batches when
 * Pump finds the flush period over or a batch full, and stay queued until they are delivered or
 * refused. A failed answer or the uplink's destruction leaves them in a file, which the next
 * uplink on the same path loads. Tests call Pump once to start the flush period and again when it
 * has passed.
 */
#include "engagement/analytics_uplink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kravo {
namespace {

using nlohmann::json;

// A backend stand-in: takes requests, answers them when the test says so, keeps what it accepted.
struct FakeIntake {
    // While false, the sender returns false without recording the request or keeping its callback,
    // so the uplink gets no answer later.
    bool Connected = true;
    std::vector<json> Requests;
    std::vector<std::function<void(AnalyticsUplink::Outcome)>> Pending;
    std::vector<std::string> Accepted;  // event names in arrival order

    // The returned function holds this object's address, so the intake must outlive the uplink and
    // stay in place. The tests declare it first for that reason.
    AnalyticsUplink::Sender Sender() {
        return [this](const json& events, std::function<void(AnalyticsUplink::Outcome)> done) {
            if (!Connected) return false;
            Requests.push_back(events);
            // The events are captured by value because the answer may come long after the sender
            // returned, when the caller's JSON may be gone.
            Pending.push_back([this, events, done](AnalyticsUplink::Outcome outcome) {
                if (outcome == AnalyticsUplink::Outcome::Delivered)
                    for (auto& e : events) Accepted.push_back(e["name"]);
                done(outcome);
            });
            return true;
        };
    }
    void AnswerAll(bool ok) { AnswerAll(ok ? AnalyticsUplink::Outcome::Delivered : AnalyticsUplink::Outcome::Failed); }
    void AnswerAll(AnalyticsUplink::Outcome outcome) {
        // Takes the list out before calling anything: an answer that led to a new send would push
        // into Pending and break a loop running over it. Such a request then waits for the next
        // AnswerAll.
        auto p = std::move(Pending);
        Pending.clear();
        for (auto& f : p) f(outcome);
    }
};

class UplinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kravo-uplink-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        Folder = tmpl;
        File = Folder / AnalyticsUplink::QUEUE_FILE;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    // Name, parameter and time all derive from the number, so order and content are easy to check:
    // number 1 is "e1" with i = 1 and time 1001.
    void AddNumbered(AnalyticsUplink& up, int from, int count) {
        for (int i = from; i < from + count; ++i) up.Add("e" + std::to_string(i), json{{"i", i}}, 1000.0 + i);
    }
    std::filesystem::path Folder, File;
};

TEST_F(UplinkTest, BatchesWaitForTheFlushPeriodOrAFullBatch) {
    FakeIntake intake;
    AnalyticsUplink up(File, intake.Sender());
    AddNumbered(up, 0, 3);
    up.Pump(10.0);
    up.Pump(10.0 + AnalyticsUplink::FLUSH_PERIOD / 2);
    EXPECT_TRUE(intake.Requests.empty()) << "three events wait for the flush period";
    up.Pump(10.0 + AnalyticsUplink::FLUSH_PERIOD);
    ASSERT_EQ(intake.Requests.size(), 1u);
    EXPECT_EQ(intake.Requests[0].size(), 3u);
    EXPECT_EQ(intake.Requests[0][1]["params"]["i"], 1);
    EXPECT_EQ(intake.Requests[0][1]["time"], 1001.0);
    // The first request is still unanswered, so this Pump must hold back whatever the clock says.
    up.Pump(20.0);
    EXPECT_EQ(intake.Requests.size(), 1u) << "one request at a time";
    intake.AnswerAll(true);
    EXPECT_EQ(up.Waiting(), 0u);

    // 250 events at once: full batches go without waiting, at most BATCH_SIZE per request.
    AddNumbered(up, 3, 250);
    // Two of the three rounds send a full batch. The third finds 50 events, less than a batch, and
    // sends nothing since the clock stands still at 30. With the earlier request that makes three,
    // and 250 - 50 = 200 over two requests means 100 per batch.
    for (int f = 0; f < 3; ++f) {
        up.Pump(30.0);
        intake.AnswerAll(true);
    }
    ASSERT_EQ(intake.Requests.size(), 3u);
    EXPECT_EQ(intake.Requests[1].size(), AnalyticsUplink::BATCH_SIZE);
    EXPECT_EQ(intake.Requests[2].size(), AnalyticsUplink::BATCH_SIZE);
    EXPECT_EQ(up.Waiting(), 50u);
}

TEST_F(UplinkTest, WhatCannotBeDeliveredIsKeptOnDiskAndSentByTheNextRunInOrder) {
    FakeIntake intake;
    {
        AnalyticsUplink up(File, intake.Sender());
        AddNumbered(up, 0, 5);
        up.Pump(0);
        up.Pump(AnalyticsUplink::FLUSH_PERIOD);
        ASSERT_EQ(intake.Requests.size(), 1u);
        intake.AnswerAll(false);  // the backend went down
        EXPECT_EQ(up.Waiting(), 5u);
        EXPECT_TRUE(std::filesystem::exists(File)) << "a failed batch is saved at once";
        intake.Connected = false;
        AddNumbered(up, 5, 2);
        // The sender now returns false on each try, and the refused send must leave the events
        // queued: five from the failed batch plus two new ones make seven.
        up.Pump(100.0);
        up.Pump(200.0);
        EXPECT_EQ(up.Waiting(), 7u);
    }  // the game closes with the backend still away

    intake.Connected = true;
    AnalyticsUplink next(File, intake.Sender());
    EXPECT_EQ(next.Waiting(), 7u);
    next.Pump(0);
    next.Pump(AnalyticsUplink::FLUSH_PERIOD);
    intake.AnswerAll(true);
    EXPECT_EQ(intake.Accepted, (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4", "e5", "e6"}));
    // The file is checked after one more Pump a retry period later, so the test doesn't demand
    // that it vanish at the moment of delivery.
    next.Pump(AnalyticsUplink::FLUSH_PERIOD + AnalyticsUplink::RETRY_PERIOD);
    EXPECT_FALSE(std::filesystem::exists(File)) << "an empty queue leaves no file";
}

TEST_F(UplinkTest, AfterAFailureTheNextTryWaitsTheRetryPeriod) {
    FakeIntake intake;
    AnalyticsUplink up(File, intake.Sender());
    AddNumbered(up, 0, 1);
    up.Pump(0);
    up.Pump(AnalyticsUplink::FLUSH_PERIOD);
    intake.AnswerAll(false);
    // The flush period alone would allow a new request sooner; after a failure the longer of the
    // waits is what the test pins down, with nothing sent halfway through it.
    up.Pump(AnalyticsUplink::FLUSH_PERIOD + AnalyticsUplink::RETRY_PERIOD / 2);
    EXPECT_EQ(intake.Requests.size(), 1u);
    up.Pump(AnalyticsUplink::FLUSH_PERIOD + AnalyticsUplink::RETRY_PERIOD);
    EXPECT_EQ(intake.Requests.size(), 2u);
    // Counts failed answers, not requests: the second request is out but still unanswered.
    EXPECT_EQ(up.Failures(), 1u);
}

TEST_F(UplinkTest, ABatchTheIntakeRefusesIsDroppedSoTheRestStillGoes) {
    FakeIntake intake;
    AnalyticsUplink up(File, intake.Sender());
    AddNumbered(up, 0, 3);
    up.Pump(0);
    up.Pump(AnalyticsUplink::FLUSH_PERIOD);
    intake.AnswerAll(AnalyticsUplink::Outcome::Refused);
    EXPECT_EQ(up.Waiting(), 0u);
    // Counts events, not batches: one refused request held three. Unlike a failure, a refusal
    // takes them out of the queue, so they can't block "e3".
    EXPECT_EQ(up.Refused(), 3u);
    AddNumbered(up, 3, 1);
    up.Pump(10);
    up.Pump(10 + AnalyticsUplink::FLUSH_PERIOD);
    intake.AnswerAll(true);
    EXPECT_EQ(intake.Accepted, (std::vector<std::string>{"e3"}));
}

TEST_F(UplinkTest, ABrokenQueueFileIsSetAsideAndTheQueueStartsEmpty) {
    {
        std::ofstream out(File);
        out << "{not json";
    }
    FakeIntake intake;
    AnalyticsUplink up(File, intake.Sender());
    EXPECT_EQ(up.Waiting(), 0u);
    auto aside = File;
    // Appending with += extends the file name itself, whereas /= would have named an entry inside
    // a folder.
    aside += ".broken";
    EXPECT_TRUE(std::filesystem::exists(aside));
}

TEST_F(UplinkTest, AnAnswerAfterTheUplinkIsGoneTouchesNothing) {
    FakeIntake intake;
    {
        AnalyticsUplink up(File, intake.Sender());
        AddNumbered(up, 0, 2);
        up.Pump(0);
        // Leaves one request in flight when the block ends, so its callback outlives the uplink
        // that made it.
        up.Pump(AnalyticsUplink::FLUSH_PERIOD);
    }
    intake.AnswerAll(true);  // must not crash (ASan watches)
    AnalyticsUplink again(File, intake.Sender());
    // The queue was saved on closing, before the answer came, so the late delivery can't remove
    // anything from it. Delivery is therefore at least once: the intake may see these two events
    // twice.
    EXPECT_EQ(again.Waiting(), 2u) << "closed while in flight: the batch is sent again";
}

}  // namespace
}  // namespace kravo
