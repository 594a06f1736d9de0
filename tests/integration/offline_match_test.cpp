// The offline match played headless from the start to a winner: nine AI lords buy soldiers,
// build, fight, and one lord is left.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ai/ai_controller.h"
#include "army/player.h"
#include "match/game.h"
#include "platform/data.h"
#include "tools/bot/offline_match.h"
#include "units/building.h"

using namespace kravo;

// ToJson is checked on a result filled by hand, so no match has to run. The whole line is compared
// as one string, so a moved key, another rounding or an extra space fails the test.
TEST(OfflineMatch, JsonLineHasTheDocumentedKeysInOrder) {
    bot::OfflineMatchResult r;
    r.Seed = 7;
    r.Frames = 120;
    r.SimSeconds = 2;
    r.LordsAlive = 1;
    r.LocalAlive = true;
    r.Winner = "Ann \"the\" Bold";
    r.Soldiers = 3;
    r.Buildings = 4;
    r.CoinsPicked = 5;
    r.Kills = 6;
    r.MsPerFrameMean = 0.12345;
    r.MsPerFrameP99 = 0.5;
    bot::LordResult local;
    local.Name = "Ann \"the\" Bold";
    local.Local = true;
    local.AliveS = 2;
    local.SoldiersBought = 3;
    local.PeakArmy = 3;
    // The two lords cover both shapes of an entry. The local one leaves Personality and IdleShare
    // unset, which must print as null, while this one sets both.
    bot::LordResult ai;
    ai.Name = "Sir Bors";
    ai.Personality = "turtle";
    ai.AliveS = 1.25;
    ai.BuildingsBuilt = 4;
    ai.LordsKilled = 1;
    ai.IdleShare = 0.33333;
    ai.BuiltByType = {1, 2, 3, 4};  // not on the line
    r.Lords = {local, ai};
    // Fractions are cut to three decimals, so 0.12345 prints as 0.123 and 0.33333 as 0.333, while
    // a whole double keeps one decimal, 2 as 2.0. Quotes inside a name come out escaped.
    EXPECT_EQ(bot::ToJson(r),
              R"({"seed":7,"frames":120,"sim_seconds":2.0,"lords_alive":1,"local_alive":true,)"
              R"("winner":"Ann \"the\" Bold","soldiers":3,"buildings":4,"coins_picked":5,"kills":6,)"
              R"("ms_per_frame_mean":0.123,"ms_per_frame_p99":0.5,"lords":[)"
              R"({"name":"Ann \"the\" Bold","personality":null,"local":true,"alive_s":2.0,"soldiers_bought":3,)"
              R"("peak_army":3,"buildings_built":0,"lords_killed":0,"idle_share":null},)"
              R"({"name":"Sir Bors","personality":"turtle","local":false,"alive_s":1.25,"soldiers_bought":0,)"
              R"("peak_army":0,"buildings_built":4,"lords_killed":1,"idle_share":0.333}]})");
}

TEST(OfflineMatch, LordsAreListedInCreationOrderWithTheirPersonalities) {
    bot::OfflineMatch match({.Seed = 4, .Seconds = 20});
    Game& game = match.GetGame();
    std::vector<std::string> names;
    // Nicknames are copied before the first step, so the comparison below needs no player that
    // left during the match, and the order is the one the match started with.
    for (Player* p : game.Players) names.push_back(p->Nickname);
    while (match.Step()) {
    }
    bot::OfflineMatchResult r = match.Result();
    ASSERT_EQ(r.Lords.size(), 10u);
    std::set<std::string> personalities;
    for (std::size_t i = 0; i < r.Lords.size(); ++i) {
        const bot::LordResult& l = r.Lords[i];
        SCOPED_TRACE(l.Name);
        EXPECT_EQ(l.Name, names[i]);
        EXPECT_EQ(l.Local, names[i] == game.MyPlayer->Nickname);
        // Personality and idle share belong to a brain, so exactly the lords that are not local
        // have them.
        EXPECT_EQ(l.Personality.has_value(), !l.Local);
        EXPECT_EQ(l.IdleShare.has_value(), !l.Local);
        if (l.IdleShare) {
            EXPECT_GE(*l.IdleShare, 0.0);
            EXPECT_LE(*l.IdleShare, 1.0);
        }
        // Every lord has to live through the whole 20 seconds. At 60 frames a second the tolerance
        // of 0.05 is three frames.
        EXPECT_NEAR(l.AliveS, 20, 0.05);
        EXPECT_GE(l.PeakArmy, 0);
        if (l.Personality) personalities.insert(*l.Personality);
    }
    // The number rule gives records 0 to 3 to the nine AI lords.
    EXPECT_EQ(personalities, (std::set<std::string>{"balanced", "rusher", "turtle", "economist"}));
}

TEST(OfflineMatch, StartsLikePlayWithNineBrains) {
    bot::OfflineMatch match({.Seed = 5, .Seconds = 1});
    Game& game = match.GetGame();
    ASSERT_EQ(game.Players.size(), 10u);
    ASSERT_NE(game.MyPlayer, nullptr);
    EXPECT_FALSE(game.MyPlayer->IsIA);
    EXPECT_EQ(game.PlayersAI.size(), 9u);
    std::set<int> numbers;
    for (AIController* c : game.PlayersAI) numbers.insert(c->MyNumber);
    // Comparing sets also catches duplicates: two brains with the same number would leave fewer
    // than nine entries. Number 1 is not given to any brain.
    EXPECT_EQ(numbers, (std::set<int>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_FALSE(game.MinePos.empty());
    while (match.Step()) {
    }
    // One simulated second is 60 frames, whatever time the machine took for them.
    EXPECT_EQ(match.Frames(), 60);
}

// Both runs happen in one process, so state that the first match leaves behind and that changes
// the course of the second fails this test as well as a random source that ignores the seed.
TEST(OfflineMatch, SameSeedSameMatch) {
    auto run = [](std::int32_t seed) {
        bot::OfflineMatch match({.Seed = seed, .Seconds = 90});
        while (match.Step()) {
        }
        auto r = match.Result();
        // Frame times are measured on the machine and differ from run to run, so they are zeroed
        // before the lines are compared.
        r.MsPerFrameMean = r.MsPerFrameP99 = r.MsPerFrameP50 = r.MsPerFrameMax = 0;
        // AI lords take names from the list in turn through the process, so a second match has others.
        for (auto& l : r.Lords) l.Name.clear();
        // The winner is a name too, so it has to go with the lords' names.
        r.Winner.clear();
        return bot::ToJson(r);
    };
    EXPECT_EQ(run(3), run(3));
}

TEST(OfflineMatch, AILordsBuySoldiersBuildFightAndOneLordIsLeft) {
    bot::OfflineMatch match({.Seed = 2, .Seconds = 1800, .UntilWin = true});
    Game& game = match.GetGame();
    std::set<Player*> buyers;
    long aiPurchases = 0;
    for (Player* p : game.Players)
        if (p->IsIA)
            p->SoldierBought.Subscribe([&aiPurchases, &buyers, p] {
                ++aiPurchases;
                // The pointer is only a key for counting different buyers. It is not dereferenced
                // here, so it still counts after its lord is dead.
                buyers.insert(p);
            });
    std::set<int> aiBuildings;
    std::set<int> statesSeen;
    while (match.Step()) {
        // Sampling every 30th frame looks twice per simulated second. A building or state that
        // comes and goes between two samples is not counted, so the checks below ask for low
        // minimums.
        if (match.Frames() % 30 != 0) continue;
        // Entries may be null or without an owner. The set holds view ids, so a building seen in
        // many samples counts once.
        for (Building* b : game.Buildings)
            if (b && b->Owner && b->Owner->IsIA) aiBuildings.insert(b->ViewId());
        for (AIController* c : game.PlayersAI) statesSeen.insert(static_cast<int>(c->PlayerState));
    }
    bot::OfflineMatchResult r = match.Result();
    SCOPED_TRACE(bot::ToJson(r));
    EXPECT_GE(buyers.size(), 3u);
    EXPECT_GE(aiPurchases, 10);
    EXPECT_GE(aiBuildings.size(), 3u);
    EXPECT_GE(r.Kills, 10);
    EXPECT_GT(r.CoinsPicked, 100);
    // The brains went through their states: wandering, building, raiding, fighting and fleeing.
    for (auto s : {AIController::State::Idle, AIController::State::Build, AIController::State::Flee,
                   AIController::State::Attack})
        EXPECT_TRUE(statesSeen.count(static_cast<int>(s))) << static_cast<int>(s);
    // A match that ran out of time would have reached 1800 seconds, so a smaller figure shows that
    // it stopped because of a win.
    EXPECT_LT(r.SimSeconds, 1800);
    EXPECT_EQ(r.LordsAlive, 1);
    EXPECT_FALSE(r.Winner.empty());
}

TEST(OfflineMatch, EveryPersonalityBuysSoldiersInItsFirstMinutes) {
    bot::OfflineMatch match({.Seed = 5, .Seconds = 120});
    while (match.Step()) {
    }
    bot::OfflineMatchResult r = match.Result();
    SCOPED_TRACE(bot::ToJson(r));
    std::map<std::string, std::pair<long, int>> bought;  // personality: soldiers, lords
    for (const auto& l : r.Lords) {
        if (!l.Personality) continue;
        // The first lord of a personality creates a pair of zeros, so each entry has at least one
        // lord and the division below is never by zero.
        auto& [soldiers, lords] = bought[*l.Personality];
        soldiers += l.SoldiersBought;
        ++lords;
        // A lord killed within the first minute is excused from the minimum of three, but still
        // counts in the average of his personality.
        if (l.AliveS >= 60) {
            EXPECT_GE(l.SoldiersBought, 3) << l.Name << " (" << *l.Personality << ")";
        }
    }
    EXPECT_EQ(bought.size(), 4u);
    // The average is taken as a double: 11 soldiers for two lords give 5.5 and pass, 9 give 4.5
    // and fail.
    for (const auto& [personality, b] : bought)
        EXPECT_GE(static_cast<double>(b.first) / b.second, 5.0) << personality;
}

TEST(OfflineMatch, ArmyFiguresOfALordDeadBeforeTheMarkAreNull) {
    bot::OfflineMatchResult r;
    bot::LordResult early;
    early.Name = "Sir Early";
    early.AliveS = 90;
    early.ArmyAt120.reset();
    bot::LordResult late;
    late.Name = "Sir Late";
    late.AliveS = 200;
    late.ArmyAt120 = 12;
    r.Lords = {early, late};
    std::string lines = bot::LordDetailsJson(r);
    // The early lord died at 90 seconds, before both marks, so both figures are null. The late one
    // lived to 200, past 120 but not 240, so only his second figure is null.
    EXPECT_NE(lines.find(R"("name":"Sir Early","personality":null,"winner":false,"alive_s":90.0,"soldiers_bought":0,)"
                         R"("peak_army":0,"army_120":null,"army_240":null)"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find(R"("army_120":12.0,"army_240":null)"), std::string::npos) << lines;

    // In a played match: a figure for every lord alive at the mark, none for those dead by then.
    bot::OfflineMatch match({.Seed = 1, .Seconds = 130});
    // 130 seconds pass the first mark and stop well before the second.
    while (match.Step()) {
    }
    bot::OfflineMatchResult played = match.Result();
    int dead = 0;
    for (const auto& l : played.Lords) {
        SCOPED_TRACE(l.Name);
        const bool aliveAtMark = l.AliveS >= 120;
        dead += !aliveAtMark;
        EXPECT_EQ(l.ArmyAt120.has_value(), aliveAtMark);
        EXPECT_FALSE(l.ArmyAt240.has_value());  // the match ended before four minutes
    }
    // Without a death before the mark the loop would pass having checked only living lords, so the
    // seed must supply one.
    EXPECT_GT(dead, 0) << "no lord died in the first two minutes of this seed: the case is not played";
}

TEST(OfflineMatch, AnUnknownDifficultyStopsTheMatchWithAClearError) {
    try {
        bot::OfflineMatch match({.Seed = 1, .Seconds = 1, .Difficulty = "nightmare"});
        // Reached only if the constructor accepts the unknown level, since the error has to come
        // before any step.
        FAIL() << "the match started";
    } catch (const data::DataError& e) {
        EXPECT_NE(std::string(e.what()).find("no level \"nightmare\""), std::string::npos) << e.what();
    }
}

TEST(OfflineMatch, TheNoviceTapsOneCheapSoldierAtATimeAndBuildsNothing) {
    bot::OfflineMatch match({.Seed = 3, .Seconds = 150, .Novice = true});
    Game& game = match.GetGame();
    Player* me = game.MyPlayer;
    ASSERT_NE(me, nullptr);
    std::vector<double> purchases;
    // Purchases are stamped with simulated time, so the gaps do not depend on the speed of the
    // machine.
    me->SoldierBought.Subscribe([&] { purchases.push_back(match.SimSeconds()); });
    while (match.Step()) {
    }
    bot::OfflineMatchResult r = match.Result();
    // Lords are listed in creation order with the local one first, which the next line confirms
    // before his figures are used.
    const bot::LordResult& local = r.Lords.front();
    ASSERT_TRUE(local.Local);
    SCOPED_TRACE(bot::ToJson(r));
    EXPECT_EQ(local.BuildingsBuilt, 0);
    ASSERT_GE(purchases.size(), 3u);
    // Purchases at 4.0 and 6.0 seconds pass, at 4.0 and 5.5 they fail.
    for (std::size_t i = 1; i < purchases.size(); ++i) EXPECT_GE(purchases[i] - purchases[i - 1], 1.9) << i;
    // MyPlayer is read again because it may be null once the lord has died, and then there is no
    // army to count.
    if (Player* alive = game.MyPlayer) {
        for (int t = 0; t < SOLDIER_TYPE_COUNT; ++t) {
            const auto type = static_cast<SoldierType>(t);
            if (type != SoldierType::Soldier && type != SoldierType::Archer && type != SoldierType::Knight &&
                type != SoldierType::Lord) {
                EXPECT_EQ(alive->SoldierCountByType[t], 0) << t;
            }
        }
    }
}

TEST(OfflineMatch, AMatchEndsWithAWinnerAtEveryDifficulty) {
    struct Case {
        const char* Difficulty;
        bool Novice;
        std::int32_t Seed;
    } cases[] = {{"easy", true, 12}, {"normal", false, 2}, {"hard", false, 2}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.Difficulty);
        bot::OfflineMatch match(
            {.Seed = cs.Seed, .Seconds = 3600, .UntilWin = true, .Difficulty = cs.Difficulty, .Novice = cs.Novice});
        // Checked before the first step, so a level that did not reach the brains shows up apart
        // from how the match ends.
        for (AIController* c : match.GetGame().PlayersAI) EXPECT_EQ(c->Difficulty().Name, cs.Difficulty);
        while (match.Step()) {
        }
        bot::OfflineMatchResult r = match.Result();
        SCOPED_TRACE(bot::ToJson(r));
        EXPECT_LT(r.SimSeconds, 3600);
        EXPECT_EQ(r.LordsAlive, 1);
        EXPECT_FALSE(r.Winner.empty());
    }
}
