/*
 * Runs a match client frame by frame under a test's control and checks the rules of a match: start
 * points, lives and respawns, ownership of buildings, targets, regeneration and tuning data. The
 * Game tests build their own MatchClient and then open a ContextScope on its context, which must
 * be in place before static calls such as Game::DeltaTime. They then make a request such as
 * AddPlayer, in most cases step some frames so that it takes effect, and read the public state of
 * Game and its players. The data test needs no client: it feeds broken JSON to the loaders.
 */
#include <gtest/gtest.h>

#include <set>

#include "ai/ai_controller.h"
#include "match/map_objects.h"
#include "match_fixture.h"
#include "platform/data.h"

using namespace kravo;
using kravo::testing::MatchClient;
using kravo::testing::MatchOptions;

TEST(Game, FrameTimeIsClampedForGameLogic) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.Step(0.5);
    // Half a second is cut to 0.1, while the 0.02 below passes unchanged.
    EXPECT_FLOAT_EQ(Game::DeltaTime(), 0.1f);
    m.Step(0.02);
    EXPECT_FLOAT_EQ(Game::DeltaTime(), 0.02f);
}

TEST(Game, StartPosOnAnEmptyMapIsTheLastCandidate) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    const float M = m.G->MapSize;
    Vec2 p = m.G->GetStartPos();
    EXPECT_FLOAT_EQ(p.x, 0.4f * M);
    EXPECT_FLOAT_EQ(p.y, 0.4f * M);
    // A territory covering every candidate leaves the origin.
    m.G->GiantTerritoryRadius = 0.4f * std::sqrt(2.0f) * M + 1;
    // A corner candidate lies 0.4 * sqrt(2) * MapSize from the origin, about 56.6 on a map of 100,
    // so a radius one unit larger covers the corners too.
    EXPECT_EQ(m.G->GetStartPos(), Vec2{});
}

TEST(Game, StartPosKeepsAwayFromPlacedLords) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    const float M = m.G->MapSize;
    Player* a = m.G->SpawnPlayer({0.4f * M, 0.4f * M}, "a", false);
    ASSERT_NE(a, nullptr);
    // The candidate farthest from the lord in the top-right corner is the bottom-left one.
    Vec2 p = m.G->GetStartPos();
    // This corner is 0.8 * sqrt(2) * M away from the lord, about 1.13 M, against 0.8 M for a
    // neighbouring corner.
    EXPECT_FLOAT_EQ(p.x, -0.4f * M);
    EXPECT_FLOAT_EQ(p.y, -0.4f * M);
}

TEST(Game, OfflineStartCreatesLocalLordAndNineAILords) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->StartGame();
    m.Step();
    ASSERT_EQ(m.G->Players.size(), 10u);
    ASSERT_NE(m.G->MyPlayer, nullptr);
    EXPECT_FALSE(m.G->MyPlayer->IsIA);
    EXPECT_EQ(m.G->MyPlayer->OwnerId, 1);
    EXPECT_TRUE(m.G->GameCanvas.Shown);
    // Sets drop duplicates, so ten entries for ten players prove that no two share a team, an id
    // or a start point.
    std::set<std::string> teams;
    std::set<int> ids;
    std::set<std::pair<float, float>> starts;
    for (Player* p : m.G->Players) {
        teams.insert(p->Team);
        ids.insert(p->OwnerId);
        starts.insert({p->Position.x, p->Position.y});
        ASSERT_NE(p->Lord(), nullptr);
        // The lord counts as one of his own soldiers, so a lord without an army has a count of 1.
        EXPECT_EQ(p->SoldiersCount(), 1);
    }
    EXPECT_EQ(teams.size(), 10u);
    EXPECT_EQ(ids, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(starts.size(), 10u) << "each lord spawned at its own start point";
    // A second start while the life runs is ignored.
    m.G->AddPlayer(false);
    m.Step();
    EXPECT_EQ(m.G->Players.size(), 10u);
}

TEST(Game, SandboxLordStartsRich) {
    MatchClient m(MatchOptions{.Offline = false, .Sandbox = true});
    ContextScope s(*m.Ctx);
    m.G->StartGame();
    // No frame is stepped here: the lord and his sandbox gold must be ready when StartGame
    // returns.
    ASSERT_NE(m.G->MyPlayer, nullptr);
    EXPECT_EQ(m.G->MyPlayer->Gold, 1000000);
    EXPECT_EQ(m.G->MyPlayer->MaxFood, 1000);
    EXPECT_EQ(m.G->Players.size(), 1u);
}

TEST(Game, QuitLeavesTheRoomButADeathOffersRespawn) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    std::vector<std::pair<bool, std::string>> shown;
    // Records each request for the result screen: whether a respawn is offered, and the cause.
    m.G->ResultsRequested.Subscribe([&](bool respawn, const std::string& src) {
        shown.push_back({respawn, src});
    });
    int left = 0;
    m.MM->Left.Subscribe([&] { ++left; });

    m.G->AddPlayer(false);
    m.Step();
    ASSERT_NE(m.G->MyPlayer, nullptr);
    m.G->GameOver(true, "killed");
    EXPECT_EQ(left, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].first);
    EXPECT_FALSE(m.G->PlayerAdded());
    // Already on the result screen: only the life state is reset.
    m.G->GameOver(true, "killed");
    EXPECT_EQ(shown.size(), 1u);

    // GameOver makes no new request while the result screen is up, so the screen is taken down
    // before the second life ends.
    m.G->ResultsCanvas.Hide();
    m.G->AddPlayer(true);
    m.Step();
    ASSERT_NE(m.G->MyPlayer, nullptr);
    // The button only opens the confirmation panel. AcceptQuit then closes it, asks for results
    // without a respawn and leaves the room exactly once.
    m.G->ButtonQuit();
    EXPECT_TRUE(m.G->PanelQuit.Shown);
    m.G->AcceptQuit();
    EXPECT_FALSE(m.G->PanelQuit.Shown);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], (std::pair<bool, std::string>{false, "Quit"}));
    EXPECT_EQ(left, 1);
}

TEST(Game, RespawnKeepsStatsFreshLifeResetsThem) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->AddPlayer(false);
    m.Step();
    m.G->Stats.UnitsKilled = 7;
    m.G->GameOver(true, "killed");
    // The argument tells a respawn from a fresh life: true carries the 7 kills over, false zeroes
    // them and restarts the clock of the stats.
    m.G->AddPlayer(true);
    EXPECT_EQ(m.G->Stats.UnitsKilled, 7);
    m.G->GameOver(true, "killed");
    m.G->AddPlayer(false);
    EXPECT_EQ(m.G->Stats.UnitsKilled, 0);
    EXPECT_FLOAT_EQ(m.G->Stats.StartTime, static_cast<float>(Game::RealTime()));
}

TEST(Game, FindPlayerByIdAndUnknownIds) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->StartGame();
    m.Step();
    ASSERT_NE(m.G->FindPlayerById(1), nullptr);
    EXPECT_EQ(m.G->FindPlayerById(1), m.G->MyPlayer);
    EXPECT_TRUE(m.G->FindPlayerById(5)->IsIA);
    EXPECT_EQ(m.G->FindPlayerById(42), nullptr);
}

TEST(Game, GiantTerritory) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    const float r = m.G->GiantTerritoryRadius;
    EXPECT_TRUE(m.G->IsInGiantTerritory({0, 0}));
    EXPECT_TRUE(m.G->IsInGiantTerritory({r - 0.01f, 0}));
    // The border itself is outside: a point at exactly the radius does not count.
    EXPECT_FALSE(m.G->IsInGiantTerritory({r, 0}));
}

TEST(Game, RemoveBuildingsHonoursOnlyItsSender) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->AddPlayer(false);
    m.Step();
    Player* me = m.G->MyPlayer;
    me->Position = {60, 60};
    const BuildingSettings& village = m.G->BuildingsTemplates[ToInt(BuildingType::Village)];
    Building::Create(village, {70, 60}, me->NetworkId(), me->Nickname, true);
    Building* other = Building::Create(village, {50, 60}, 0, "x", true);
    // No lord with id 5 is in this match, so the owner id is set by hand to give player 1 somebody
    // else's building to name.
    other->OwnerId = 5;
    m.Step();
    ASSERT_EQ(m.G->Buildings.size(), 2u);
    m.G->RemoveBuildingsRPC(5, 1);  // names player 5, sent by player 1
    m.Step();
    EXPECT_EQ(m.G->Buildings.size(), 2u);
    // Now the named owner and the sender are both player 1, so his village goes and the other one
    // stays.
    m.G->MyNetView->Rpc("RemoveBuildings", RpcTarget::All, std::int16_t(1));
    m.Run(0.2, 0.05);
    ASSERT_EQ(m.G->Buildings.size(), 1u);
    EXPECT_EQ(m.G->Buildings[0], other);
}

TEST(Game, ARespawnedLordTakesOverHisStandingBuildings) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->AddPlayer(false);
    m.Step();
    Player* me = m.G->MyPlayer;
    me->Position = {60, 60};
    Building* b = Building::Create(m.G->BuildingsTemplates[ToInt(BuildingType::Village)], {70, 60},
                                   me->NetworkId(), me->Nickname, true);
    m.Step();
    EXPECT_EQ(me->BuildingCount, 1);
    // The lord goes but his village must outlive him. After the frames below, me may point at a
    // freed object, so later checks go through MyPlayer.
    me->QuitGame();
    m.G->GameOver(true, "killed");
    m.Run(0.2, 0.05);
    EXPECT_TRUE(m.G->Players.empty());
    ASSERT_FALSE(b->IsDestroying());
    m.G->ResultsCanvas.Hide();
    m.G->AddPlayer(true);
    m.Step();
    ASSERT_NE(m.G->MyPlayer, nullptr);
    EXPECT_EQ(m.G->MyPlayer->BuildingCount, 1);
    EXPECT_EQ(b->Owner.Get(), m.G->MyPlayer);
    // The new lord starts from the base limit and gets the village's food once, on taking it over.
    EXPECT_EQ(m.G->MyPlayer->MaxFood, m.G->BaseFood + b->Food);
}

TEST(Game, LordRegeneratesOutOfFightAndShowsHisLife) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->AddPlayer(false);
    m.Step();
    Player* me = m.G->MyPlayer;
    Soldier* lord = me->Lord();
    lord->CurrentHP = lord->HP / 2;
    me->LastFight = Game::RealTime();
    // This second must be shorter than FightCoolDown, or healing would already have begun.
    m.Run(1, 0.05);
    EXPECT_FLOAT_EQ(lord->CurrentHP, lord->HP / 2) << "no regeneration in a fight";
    EXPECT_NEAR(me->LifeBar.Fill, 0.5f, 1e-4f);
    m.Run(me->FightCoolDown + 1, 0.05);
    EXPECT_GT(lord->CurrentHP, lord->HP / 2);
    // Long enough to heal a whole life, though less than half is lacking: with 100 HP and 5 HP a
    // second it runs 20 s where under 10 would do, so the cap is really reached. The step of 0.1
    // is the longest that Game::DeltaTime passes on uncut.
    m.Run(lord->HP / me->RegenSpeed, 0.1);
    EXPECT_FLOAT_EQ(lord->CurrentHP, lord->HP) << "capped at full";
}

TEST(Game, InvincibilityBlinksThenStops) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->AddPlayer(false);
    m.Step();
    Player* me = m.G->MyPlayer;
    std::set<bool> seen;
    for (int i = 0; i < 20; ++i) {
        m.Step(0.05);
        seen.insert(me->LordPictureShown);
    }
    // Both values turned up within one second, so the picture was hidden at times and shown at
    // others.
    EXPECT_EQ(seen.size(), 2u);
    m.Run(me->InvincibilityTime, 0.05);
    EXPECT_TRUE(me->LordPictureShown);
}

TEST(Game, EnemiesInReachAreTargetsAlliesAreNot) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->AddPlayer(false);
    m.Step();
    Player* me = m.G->MyPlayer;
    me->Position = {50, 50};
    Player* enemy = m.G->SpawnPlayer({50 + me->DetectionDistance * 0.9f, 50}, "e", true);
    Player* far = m.G->SpawnPlayer({50, 50 + me->DetectionDistance * 3}, "f", true);
    Player* ally = m.G->SpawnPlayer({45, 50}, "a", true);
    // With their brains on, the lords could walk away from the distances chosen above.
    for (AIController* brain : m.G->PlayersAI) brain->SetActive(false);
    // Teams are compared, not owners: sharing the string is enough to make him an ally.
    ally->Team = me->Team;
    m.Step();
    m.Step();
    EXPECT_EQ(me->Targets, (std::vector<Player*>{enemy}));
    (void)far;
    // A target destroyed and freed at the end of a frame is gone from the list before the next
    // frame gathers it again (a brain that thinks between frames reads it).
    m.Ctx->GetScene().Destroy(enemy);
    // Only the end of the frame runs, not a full step, so a fresh gathering cannot be what empties
    // the list.
    m.Ctx->GetScene().EndFrame();
    EXPECT_TRUE(me->Targets.empty());
}

TEST(GameData, BrokenTuningNamesFileAndField) {
    struct Case {
        const char* json;
        const char* field;
    };
    const Case cases[] = {
        {R"({"GiantTerritoryRadius": 1})", "MapSize"},
        {R"({"MapSize": "big"})", "MapSize"},
        {R"({"MapSize": -5})", "MapSize"},
    };
    for (const Case& c : cases) {
        nlohmann::json j = nlohmann::json::parse(c.json);
        // The first case is used as it stands, to test a missing field. Other fields are missing
        // from it too, so it passes only if the error names MapSize. The other two cases are laid
        // over the complete tuning file.
        if (!j.contains("GiantTerritoryRadius")) {
            // Everything else present and valid, so only the broken field can be blamed.
            nlohmann::json full =
                nlohmann::json::parse(data::LoadText("match/tuning.json"), nullptr, true, true);
            for (auto& [k, v] : j.items()) full[k] = v;
            j = full;
        }
        try {
            data::Reader r(j, "match/tuning.json");
            MatchTuning::Load(r);
            ADD_FAILURE() << c.json << " was accepted";
        } catch (const data::DataError& e) {
            EXPECT_NE(std::string(e.what()).find("match/tuning.json"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
    // The last two arguments make a syntax error throw and let the data file contain comments.
    nlohmann::json lord = nlohmann::json::parse(data::LoadText("army/player.json"), nullptr, true, true);
    lord["UnitSizes"] = {1, 2, 3};
    data::Reader r(lord, "army/player.json");
    EXPECT_THROW(PlayerSettings::Load(r), data::DataError);
}

TEST(Game, TheMasterClientSpawnsOneGiantOnceTheMapIsBuilt) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->StartGame();
    m.Run(0.5, 0.05);
    EXPECT_FALSE(m.G->HasGiant) << "no giant before the map exists";
    // The seed is set before the map is generated from it.
    m.G->SetSeed(4);
    m.G->GenerateMap();
    m.Run(0.5, 0.05);
    EXPECT_TRUE(m.G->HasGiant);
    EXPECT_EQ(m.G->NeutralPlayers.size(), 1u);
    // More frames give the master client the chance to spawn again; a second giant would show up
    // as a second neutral player.
    m.Run(0.5, 0.05);
    EXPECT_EQ(m.G->NeutralPlayers.size(), 1u);
}
