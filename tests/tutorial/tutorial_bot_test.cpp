// The scripted headless player of kravo-bot --tutorial goes through the whole tutorial.
#include "tools/bot/tutorial_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engagement/analytics_manager.h"
#include "platform/context.h"

namespace kravo {
namespace {

TEST(TutorialBot, CompletesTheTutorialAndReportsEveryStep) {
    bot::TutorialRunOptions options;
    options.Seed = 3;
    bot::TutorialRun run(options);
    std::vector<int> logged;
    // Subscribed after the run is constructed, so that there is a manager to subscribe to, and
    // before the first Step, so that the event of step 0 is not missed.
    AnalyticsManager::Get()->Logged.Subscribe([&](const AnalyticsEvent& e) {
        if (e.Name == "tutorialStep") logged.push_back(std::get<int>(*e.Find("step")));
    });
    while (run.Step()) {
    }
    bot::TutorialRunResult r = run.Result();
    EXPECT_TRUE(r.Completed);
    EXPECT_TRUE(r.TutorialDone) << "cookie.dat records it";
    EXPECT_EQ(r.StepsDone, r.Steps);
    ASSERT_EQ(r.StepSeconds.size(), static_cast<std::size_t>(r.Steps));
    for (double s : r.StepSeconds) EXPECT_GE(s, 0);
    std::vector<int> expected;
    // The bound is inclusive: for a tutorial of 5 steps the events are 0 to 5, six in total, the
    // last one being the count that marks completion.
    for (int i = 0; i <= r.Steps; ++i) expected.push_back(i);
    EXPECT_EQ(logged, expected);

    // The report is parsed back from its text, so the key names and value types are checked along
    // with the numbers.
    auto j = nlohmann::json::parse(bot::ToJson(r));
    EXPECT_EQ(j["mode"], "tutorial");
    EXPECT_EQ(j["completed"], true);
    EXPECT_EQ(j["steps"], r.Steps);
    EXPECT_EQ(j["step_seconds"].size(), static_cast<std::size_t>(r.Steps));
}

}  // namespace
}  // namespace kravo
