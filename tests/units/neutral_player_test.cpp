// The roaming giant: spawning by the master client, the walk inside its territory, retaliation,
// regeneration, the prize for its killer and the late-join state, offline and over the online
// room service.
#include "units/neutral_player.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

#include "server/rooms/room_server.h"
#include "units_fixture.h"

namespace kravo::testing {
namespace {

// Swaps the default spdlog logger for one that writes to a string while the object lives, so a
// test can count messages. The destructor body puts the old logger back before the members go, so
// the default logger no longer writes to the stream when the stream is destroyed.
class LogCapture {
public:
    LogCapture() {
        mPrevious = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(mStream);
        // The pattern keeps the bare message text, with no time stamp or level that a search could
        // match by chance.
        sink->set_pattern("%v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    }
    ~LogCapture() { spdlog::set_default_logger(mPrevious); }
    // Counts occurrences in everything logged since construction, not lines: a message holding the
    // text twice counts as two. The search resumes one character after the last match, so
    // overlapping matches count as well.
    int Count(const std::string& part) {
        spdlog::default_logger()->flush();
        const std::string t = mStream.str();
        int n = 0;
        for (auto p = t.find(part); p != std::string::npos; p = t.find(part, p + 1)) ++n;
        return n;
    }

private:
    std::ostringstream mStream;
    std::shared_ptr<spdlog::logger> mPrevious;
};

// Adds to the match fixture what the giant tests share: the registered factory, a started match
// and a hit delivered through the same call that the network uses.
class NeutralPlayerTest : public MatchTest {
protected:
    void SetUp() override {
        MatchTest::SetUp();
        // Registered before the test body starts a match, because the match manager may spawn the
        // giant as soon as there is a lord.
        NeutralPlayer::RegisterFactory(*Room);
    }

    // The map is built (as on entering the room), so the match manager's giant duty runs.
    void StartMatch() {
        G->Init();
        Step();
    }

    // Takes the newest entry of the list. The result is null both for an empty list and for an
    // entry of another type, so callers assert it before use.
    NeutralPlayer* Neutral() const {
        return G->NeutralPlayers.empty() ? nullptr : dynamic_cast<NeutralPlayer*>(G->NeutralPlayers.back());
    }

    // A running match with one AI lord at `at` and its giant.
    NeutralPlayer* MatchWithGiant(Vec2 at, Player** lord) {
        // Hands the lord back through the out parameter, which is set whether or not a giant
        // appeared. The return value may be null.
        StartMatch();
        *lord = Lord(at);
        Step();
        return Neutral();
    }

    // One hit of the lord on the giant, as the batched call delivers it everywhere.
    void Hit(NeutralPlayer* n, Player* by, float damage) {
        // Damage travels as a 16 bit count of tenths: 10 hit points go out as 100. Anything under
        // a tenth is cut off, and a damage above 3276.7 would not fit the cast. The giant must
        // exist, since its id is read here.
        n->GroupHitSoldiersRPC(static_cast<std::int16_t>(damage * 10),
                               {static_cast<std::int16_t>(n->Giant()->Id)},
                               static_cast<std::int16_t>(by->OwnerId));
    }
};

// Runs half a second without a lord first, to show that the giant waits for one and that time
// alone does not bring it.
TEST_F(NeutralPlayerTest, MasterClientSpawnsOneGiantAtTheCentreOnceALordExists) {
    StartMatch();
    Run(0.5);
    EXPECT_TRUE(G->NeutralPlayers.empty()) << "no lord yet";
    Lord({60, 60});
    ASSERT_EQ(G->NeutralPlayers.size(), 1u);
    NeutralPlayer* n = Neutral();
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(G->HasGiant);
    // The offline client is its own master client, so the giant it spawns belongs to it.
    EXPECT_TRUE(n->IsMine);
    EXPECT_EQ(n->Team, "Neutral");
    ASSERT_NE(n->Giant(), nullptr);
    EXPECT_EQ(n->Giant()->Type, SoldierType::Giant);
    EXPECT_TRUE(n->Giant()->Neutral);
    EXPECT_FLOAT_EQ(n->Giant()->CurrentHP, n->Settings().GiantHP);
    EXPECT_EQ(n->SoldiersCount(), 1);
    // A small tolerance instead of an exact zero leaves room for the first steps of the walk,
    // which may already have begun.
    EXPECT_LT(n->Position.Magnitude(), 0.2f);
    Run(1);
    EXPECT_EQ(G->NeutralPlayers.size(), 1u) << "one giant at a time";
    // Nobody is in the neutral team's list of lords, so no lord counts it as an enemy lord.
    EXPECT_EQ(std::count(G->Players.begin(), G->Players.end(), n), 0);
}

TEST_F(NeutralPlayerTest, NoGiantInTheTutorial) {
    // Set before the match starts. The lord then stands where he does in the spawning test, so the
    // tutorial flag is what makes the difference.
    Mm->IsTutorial = true;
    StartMatch();
    Lord({60, 60});
    Run(1);
    EXPECT_TRUE(G->NeutralPlayers.empty());
    EXPECT_FALSE(G->HasGiant);
}

// Builds the object straight from spawn data with IsMine false, the way a client sees a neutral
// player that another client owns, and sends it no state.
TEST_F(NeutralPlayerTest, CopyMadeElsewhereWaitsForItsOwnerAndNeverWalksOnItsOwn) {
    StartMatch();
    SpawnInfo info;
    info.Template = NeutralPlayer::TEMPLATE_NAME;
    info.ViewId = 4242;
    info.IsMine = false;
    NetView* v = NeutralPlayer::FromSpawn(info);
    ASSERT_NE(v, nullptr);
    // FromSpawn returns the network view; the player object is reached through its host.
    auto* copy = dynamic_cast<NeutralPlayer*>(v->Host());
    ASSERT_NE(copy, nullptr);
    // Half a second of frames is long enough for the copy to make a giant of its own or to remove
    // itself, and it must do neither.
    Run(0.5);
    EXPECT_EQ(copy->SoldiersCount(), 0);
    EXPECT_EQ(copy->Giant(), nullptr);
    EXPECT_FALSE(copy->IsDestroying()) << "only the owner removes a neutral player without giant";
}

// Follows the walk for 1800 frames, 30 seconds at 60 frames a second, and records how far out it
// goes and how wide it swings along x.
TEST_F(NeutralPlayerTest, WalkStaysInsideTheTerritoryCrossingTheCentre) {
    Player* lord = nullptr;
    NeutralPlayer* n = MatchWithGiant({80, 80}, &lord);
    ASSERT_NE(n, nullptr);
    const float radius = n->Settings().WanderRadius;
    // The walk may overshoot its turning radius by a step, so that radius has to lie inside the
    // territory for the check in the loop to hold.
    ASSERT_LT(radius, G->GiantTerritoryRadius);
    // The extremes start far outside the map so that the first frame replaces them.
    float maxDist = 0, minX = 1e9f, maxX = -1e9f;
    for (int i = 0; i < 60 * 30; ++i) {
        Step();
        maxDist = std::max(maxDist, n->Position.Magnitude());
        minX = std::min(minX, n->Position.x);
        maxX = std::max(maxX, n->Position.x);
        ASSERT_TRUE(G->IsInGiantTerritory(n->Position));
    }
    // Past the turning radius by at most one frame's step.
    EXPECT_LE(maxDist, radius + n->Speed * 0.1f);
    // Getting within one unit of the radius on both the west and the east side is possible only by
    // crossing the middle, so a giant circling on one side would fail here.
    EXPECT_LT(minX, -radius + 1);
    EXPECT_GT(maxX, radius - 1);
    // The giant follows its owner.
    EXPECT_LT(Vec2::Distance(n->Giant()->Position, n->Position), 2.0f);
}

// Checks the two stages of retaliation: the hit itself sets the state and the hunted lord, and the
// next frame picks the unit to strike.
TEST_F(NeutralPlayerTest, HitMakesTheGiantHuntTheAttackerWhileItsOwnerStandsStill) {
    Player* lord = nullptr;
    NeutralPlayer* n = MatchWithGiant({80, 80}, &lord);
    ASSERT_NE(n, nullptr);
    Soldier* giant = n->Giant();
    // The attacker's lord stands close to the giant (within its reach, out of contact).
    lord->Position = giant->Position + Vec2{3.5f, 0};
    // One frame passes between moving the lord and the hit, so the match has worked with his new
    // place before the hunt starts.
    Step();
    // A second lord in the far corner gives the giant a wrong choice to make; the target has to
    // follow from who struck, not from who exists.
    Player* other = Lord({-80, -80});
    Hit(n, lord, 10);
    // Checked before any frame runs, so the change must come from the hit call and not from a
    // later scan for enemies.
    EXPECT_EQ(giant->CurrentState, Soldier::State::Attacking);
    EXPECT_EQ(giant->TargetPlayer(), lord);
    Step();
    ASSERT_NE(giant->Target(), nullptr) << "the hunt picks one of the attacker's units";
    EXPECT_EQ(giant->Target()->Owner.Get(), lord);
    EXPECT_NE(giant->TargetPlayer(), other);
    // Compared exactly after half a second: even one frame of walking would change the position.
    const Vec2 standing = n->Position;
    Run(0.5);
    EXPECT_EQ(n->Position, standing) << "a fighting giant does not drift";
    EXPECT_EQ(n->Dir(), Vec2{});
}

// The attacker id 0 belongs to no lord. The 100 tenths still cost 10 hit points, but the giant
// goes on moving.
TEST_F(NeutralPlayerTest, HitWithoutAKnownAttackerStartsNoHunt) {
    Player* lord = nullptr;
    NeutralPlayer* n = MatchWithGiant({80, 80}, &lord);
    ASSERT_NE(n, nullptr);
    n->GroupHitSoldiersRPC(100, {static_cast<std::int16_t>(n->Giant()->Id)}, 0);
    EXPECT_EQ(n->Giant()->CurrentState, Soldier::State::Moving);
    EXPECT_FLOAT_EQ(n->Giant()->CurrentHP, n->Settings().GiantHP - 10);
}

// Goes through three phases in order: wounded and at peace, fighting, then nearly full. The
// giant's hit points are set by hand between the phases, so each sum starts from a known value.
TEST_F(NeutralPlayerTest, GiantHealsOnlyWhileNotFightingAndNotPastFull) {
    Player* lord = nullptr;
    NeutralPlayer* n = MatchWithGiant({80, 80}, &lord);
    ASSERT_NE(n, nullptr);
    Soldier* giant = n->Giant();
    const float full = giant->HP;
    const float regen = n->Settings().RegenSpeed;
    ASSERT_GT(regen, 0);

    // The gap of 500 has to be larger than two seconds of healing, or the cap at full would cut
    // the expected sum short.
    giant->CurrentHP = full - 500;
    Run(2);
    // The tolerance is a tenth of a second's healing, enough for a few frames more or less.
    EXPECT_NEAR(giant->CurrentHP, full - 500 + 2 * regen, regen * 0.1f);

    // Fighting: the hunted lord stands next to it.
    lord->Position = giant->Position + Vec2{3.5f, 0};
    Step();
    Hit(n, lord, 1);
    Step();
    ASSERT_EQ(giant->CurrentState, Soldier::State::Attacking);
    // Read after the hit and a further frame, so the damage of the hit is already taken off and is
    // not mistaken for missing healing.
    const float before = giant->CurrentHP;
    Run(0.5);
    // The state is checked again after the run. A giant that had stopped fighting halfway would
    // have healed, and the next comparison would then fail for another reason.
    ASSERT_EQ(giant->CurrentState, Soldier::State::Attacking);
    EXPECT_FLOAT_EQ(giant->CurrentHP, before);

    giant->StopAttacking();
    // With one point missing, any healing beyond that point must be cut off at full.
    giant->CurrentHP = full - 1;
    Run(1);
    EXPECT_FLOAT_EQ(giant->CurrentHP, full);
}

// One row of the prize test: a cap on soldiers of one type and whether the killer should then get
// his giant. Name becomes part of the test's name, so it may hold letters and digits but no
// spaces.
struct PrizeCase {
    const char* Name;
    int MaxSoldierByType;
    bool Prize;
};

class NeutralPrizeTest : public NeutralPlayerTest, public ::testing::WithParamInterface<PrizeCase> {};

// Kills the giant with one blow, then checks the removal, the prize and the wait for the next
// giant. The object behind n is gone after the kill, so nothing below that point may use it.
TEST_P(NeutralPrizeTest, KillerGetsAGiantWithinHisLimitsAndTheNextGiantComesAfterThePeriod) {
    Player* lord = nullptr;
    NeutralPlayer* n = MatchWithGiant({80, 80}, &lord);
    ASSERT_NE(n, nullptr);
    // Enough food in both cases, so the type cap alone decides about the prize.
    lord->MaxFood = 100;
    G->MaxSoldierByType = GetParam().MaxSoldierByType;
    const int giant = ToInt(SoldierType::Giant);
    // Capturing starts after the giant has spawned, so the counts below cover its death and what
    // follows.
    LogCapture log;

    // A removal naming another id leaves the giant where it is.
    n->_RemoveSoldier(77, static_cast<std::int16_t>(lord->OwnerId));
    Run(0.2);
    ASSERT_FALSE(n->IsDestroying());
    ASSERT_NE(n->Giant(), nullptr);

    // One point more than it has left, so a single hit kills whatever the giant healed in the
    // meantime.
    Hit(n, lord, n->Giant()->CurrentHP + 1);
    Run(0.5);  // the owner's removal batch goes out and comes back
    EXPECT_TRUE(G->NeutralPlayers.empty()) << "the neutral player goes with its giant";
    EXPECT_FALSE(G->HasGiant);
    EXPECT_NEAR(G->GiantLastDeathTime(), Game::RealTime(), 0.5);
    // Exactly one message shows that the removal took effect once, although it is sent out and
    // comes back.
    EXPECT_EQ(log.Count("Giant = false"), 1);
    // Counts the giants in the army itself instead of trusting the lord's counter by type, and can
    // look at each one's Neutral flag on the way.
    int giants = 0;
    for (auto& [id, s] : lord->AllSoldiers())
        if (s && s->Type == SoldierType::Giant) {
            ++giants;
            EXPECT_FALSE(s->Neutral) << "the prize is an ordinary giant of the lord";
        }
    EXPECT_EQ(giants, GetParam().Prize ? 1 : 0);
    // The prize is charged like any other unit: food rises from 0 by one giant's cost, or stays at
    // 0 when the cap refuses it.
    EXPECT_EQ(lord->Food, GetParam().Prize ? G->Soldiers[giant].Food : 0);

    // The death lies up to half a second back, so at the end of this run about two to one and a
    // half seconds of the period remain. The three seconds after it carry the match safely past
    // the end. Frames of 0.1 seconds keep the long wait cheap.
    Run(G->GiantSpawnPeriod - 2, 0.1);
    EXPECT_TRUE(G->NeutralPlayers.empty()) << "no giant before the spawn period is over";
    Run(3, 0.1);
    EXPECT_EQ(G->NeutralPlayers.size(), 1u);
    EXPECT_TRUE(G->HasGiant);
}

// A cap of 60 leaves room for the first giant, while a cap of 0 is reached by an army that has
// none. The last argument turns the row's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(Limits, NeutralPrizeTest,
                         ::testing::Values(PrizeCase{"RoomInTheArmy", 60, true},
                                           PrizeCase{"TypeLimitReached", 0, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Plays both sides by hand: the owner's answer is taken with MakeSyncState and passed to a second
// object's Sync, so the test can add a broken entry in between.
TEST_F(NeutralPlayerTest, LateJoinerReceivesTheGiantWithItsHitPointsOnce) {
    Player* lord = nullptr;
    NeutralPlayer* owner = MatchWithGiant({80, 80}, &lord);
    ASSERT_NE(owner, nullptr);
    // A value that differs from full, so the joiner can have it only from the synced state.
    owner->Giant()->CurrentHP = 1234;

    // The owner answers only an asker that sent the question itself and is in the room.
    const auto sent = Room->Stats().CallsSent;
    // The first call names two different ids, the second an id that is not in the room. Neither
    // may cause a reply, which the unchanged count of sent calls shows.
    owner->AskForSync(1, 2);
    owner->AskForSync(7, 7);
    EXPECT_EQ(Room->Stats().CallsSent, sent);
    // Here both ids agree and the player is present, so exactly one call goes out.
    owner->AskForSync(1, 1);
    EXPECT_EQ(Room->Stats().CallsSent, sent + 1);

    NeutralPlayer::SyncState st = owner->MakeSyncState();
    ASSERT_EQ(st.Types.size(), 1u);
    EXPECT_EQ(st.Types[0], ToInt(SoldierType::Giant));
    EXPECT_EQ(st.Groups[0], 0);

    SpawnInfo info;
    info.Template = NeutralPlayer::TEMPLATE_NAME;
    info.ViewId = 4242;
    info.IsMine = false;
    auto* joiner = dynamic_cast<NeutralPlayer*>(NeutralPlayer::FromSpawn(info)->Host());
    ASSERT_NE(joiner, nullptr);
    // A gone soldier travels as type -1 and is skipped.
    st.Types.push_back(-1);
    // The four lists run in parallel, with one index standing for one soldier, so the gone soldier
    // needs an entry in all of them.
    st.Ids.push_back(9);
    st.Groups.push_back(0);
    st.Hp.push_back(50);
    joiner->Sync(st.Types, st.Ids, st.Groups, st.Hp, 0);
    ASSERT_NE(joiner->Giant(), nullptr);
    EXPECT_EQ(joiner->SoldiersCount(), 1);
    // Later hits and removals name the giant by its id, so the copy has to use the owner's id and
    // not one of its own.
    EXPECT_EQ(joiner->Giant()->Id, owner->Giant()->Id);
    EXPECT_FLOAT_EQ(joiner->Giant()->CurrentHP, 1234);
    EXPECT_TRUE(joiner->Giant()->Neutral);

    // The same state arrives a second time. The giant is already there, so it is reported as a
    // duplicate and not added again.
    LogCapture log;
    joiner->Sync(st.Types, st.Ids, st.Groups, st.Hp, 0);
    EXPECT_EQ(joiner->SoldiersCount(), 1);
    EXPECT_EQ(log.Count("duplicate id " + std::to_string(owner->Giant()->Id)), 1);

    // The streamed direction reaches the copy; broken values change nothing.
    owner->SetDirection({0.6f, -0.8f});
    NetArgs stream;
    owner->WriteDirection(stream);
    // The direction fills three stream values, the number that the broken input below is measured
    // against.
    ASSERT_EQ(stream.size(), 3u);
    joiner->ReadDirection(stream);
    // Compared exactly, because the values are handed over and not calculated anew.
    EXPECT_EQ(joiner->Dir(), (Vec2{0.6f, -0.8f}));
    // The first input has the right length but starts with a value that is not a number. The
    // second is too short and of another type. Both must leave the last good direction in place.
    joiner->ReadDirection(
        {NetValue(std::numeric_limits<float>::quiet_NaN()), NetValue(0.0f), NetValue(0.0f)});
    joiner->ReadDirection({NetValue(std::int32_t{1})});
    EXPECT_EQ(joiner->Dir(), (Vec2{0.6f, -0.8f}));
}

// Feeds a joiner a state with a different fault in each entry and checks that a bad entry costs
// neither the good one nor the whole sync.
TEST_F(NeutralPlayerTest, BrokenSyncGivesAWholeGiantAndIgnoresBadEntries) {
    StartMatch();
    SpawnInfo info;
    info.Template = NeutralPlayer::TEMPLATE_NAME;
    info.ViewId = 4243;
    info.IsMine = false;
    auto* joiner = dynamic_cast<NeutralPlayer*>(NeutralPlayer::FromSpawn(info)->Host());
    ASSERT_NE(joiner, nullptr);
    const auto giant = static_cast<std::int16_t>(ToInt(SoldierType::Giant));
    // Unknown type, id 0, then a giant with broken hit points; the hit point list is one short.
    joiner->Sync({77, giant, giant, giant}, {3, 0, 5, 6}, {0, 0, 9},
                 {10.0f, 10.0f, std::numeric_limits<float>::quiet_NaN()}, 0);
    // One soldier is left of four entries: type 77 is unknown, id 0 is refused, and id 6 comes
    // fourth while the groups and hit points hold three values. That leaves id 5, in spite of its
    // group 9.
    ASSERT_EQ(joiner->SoldiersCount(), 1);
    ASSERT_NE(joiner->FindSoldier(5), nullptr);
    // A broken number equals nothing, itself included, so this comparison would also catch one
    // that had been stored as it came.
    EXPECT_FLOAT_EQ(joiner->FindSoldier(5)->CurrentHP, joiner->FindSoldier(5)->HP);
}

// Plays the whole fight through contacts and attacks, without a hit called by hand, and so covers
// the way from a knight's blow to the prize.
TEST_F(NeutralPlayerTest, ArmyThatFightsTheGiantDownGetsAGiantOfItsOwn) {
    Player* lord = nullptr;
    NeutralPlayer* n = MatchWithGiant({80, 80}, &lord);
    ASSERT_NE(n, nullptr);
    // Has to cover thirty knights and the prize giant together, or the prize would be refused for
    // lack of food.
    lord->MaxFood = 1000;
    for (int i = 0; i < 30; ++i) Add(lord, SoldierType::Knight);
    // The lord keeps his army on the giant, out of its reach himself.
    for (int i = 0; i < 60 * 120 && !G->NeutralPlayers.empty(); ++i) {
        // The giant can vanish in any frame, so n may be used only because the loop checks the
        // list again before each pass.
        lord->Position = n->Position + Vec2{3.5f, 0};
        Step();
    }
    // Gives the removal and the prize time to go out in their batches and take effect.
    Run(0.5);
    ASSERT_TRUE(G->NeutralPlayers.empty()) << "thirty knights bring the giant down within two minutes";
    EXPECT_FALSE(G->HasGiant);
    ASSERT_NE(lord->Lord(), nullptr);
    // The knights were the only soldiers added, so the single giant counted here must be the
    // prize.
    EXPECT_EQ(lord->SoldierCountByType[ToInt(SoldierType::Giant)], 1);
}

// ---- over the online room service ----

struct Client {
    // The context owns the room client and the scene, so Room and G are plain pointers that are
    // valid as long as Ctx is.
    std::unique_ptr<ClientContext> Ctx;
    RoomClient* Room = nullptr;
    Game* G = nullptr;

    // Sets up a whole game client in the test's process. The context gets a temporary folder named
    // after the client, so clients with different names keep their files apart.
    explicit Client(const std::string& name) {
        Ctx =
            std::make_unique<ClientContext>(std::make_shared<SystemClock>(),
                                            std::filesystem::temp_directory_path() / ("kravo-giant-" + name));
        // Several clients share one thread, so this client's context has to be the current one
        // while its scene and game are set up.
        ContextScope scope(*Ctx);
        PhysicsWorld::Install(*Ctx);
        Room = &Ctx->Own(std::make_unique<RoomClient>(*Ctx));
        Room->Nickname = name;
        Room->SendRate = 0;  // send every frame
        G = Ctx->GetScene().Spawn<Game>();
        G->LoadData();
        // Registered before the client connects, so a giant announced by the server can be built
        // as soon as the room is joined.
        NeutralPlayer::RegisterFactory(*Room);
    }
    NeutralPlayer* Neutral() const {
        return G->NeutralPlayers.empty() ? nullptr : dynamic_cast<NeutralPlayer*>(G->NeutralPlayers.back());
    }
};

// Runs a real room server and its clients in one thread. Nothing moves by itself: messages travel
// and frames pass only while Round is called, which Run and Until do in a loop.
class NeutralOnlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        RoomServerConfig config;
        // A short interval between lobby lists keeps the waits in the tests short.
        config.LobbyListInterval = 0.02;
        Server = std::make_unique<RoomServer>(config);
        // Port 0 lets the system choose a free port, so test runs side by side do not collide;
        // Connect asks the server for the port.
        ASSERT_TRUE(Server->Start("127.0.0.1", 0));
    }

    // The first poll takes in what has arrived for the server, then each client runs a frame, and
    // the second poll picks up what those frames sent. The short sleep lets real time pass between
    // frames, since the clients run on the system clock.
    void Round() {
        Server->Poll(0);
        for (Client* c : Clients) c->Ctx->Step();
        Server->Poll(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Counts real seconds, unlike the offline fixture, whose clock the tests move themselves.
    void Run(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) Round();
    }
    // Tests the condition after each round and once more at the end, so a result that came with
    // the last round still counts. The condition runs outside any client's context scope and
    // should do no more than read.
    bool Until(const std::function<bool()>& done, double seconds = 5) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Round();
            if (done()) return true;
        }
        return done();
    }
    bool Connect(Client& c) {
        // The client must be in the list before the wait, because Round steps listed clients only
        // and the connection would otherwise make no progress. The list keeps a bare pointer, so
        // the client has to outlive later rounds.
        Clients.push_back(&c);
        c.Room->ConnectToAddress("127.0.0.1", Server->Port(), "eu", "test");
        return Until([&] { return c.Room->InLobby(); });
    }
    // In the room, the match manager builds the map or asks for it, as on entering a room.
    void EnterMatch(Client& c) {
        // Called outside the client's own frame, so its context has to be made current by hand.
        ContextScope scope(*c.Ctx);
        c.G->Init();
    }

    std::unique_ptr<RoomServer> Server;
    std::vector<Client*> Clients;
};

// The order matters: the giant exists and is wounded before the second client connects, so what
// the joiner shows must have come from the late-join state.
TEST_F(NeutralOnlineTest, LateJoinerGetsTheRoamingGiantAndItsCopyFollowsTheOwner) {
    Client master("master"), joiner("joiner");
    ASSERT_TRUE(Connect(master));
    ASSERT_TRUE(master.Room->CreateRoom("giant", {}));
    ASSERT_TRUE(Until([&] { return master.Room->InRoom(); }));
    EnterMatch(master);
    {
        ContextScope scope(*master.Ctx);
        ASSERT_NE(master.G->SpawnPlayer({60, 60}, "Bot", true), nullptr);
    }
    ASSERT_TRUE(Until([&] { return master.Neutral() && master.Neutral()->Giant(); }));
    NeutralPlayer* owner = master.Neutral();
    // The hit points are set below full and the owner's healing is switched off, so the value sent
    // is 1500 however long the joiner takes to arrive.
    owner->Giant()->CurrentHP = 1500;
    owner->RegenSpeed = 0;

    ASSERT_TRUE(Connect(joiner));
    ASSERT_TRUE(joiner.Room->JoinRoom("giant"));
    ASSERT_TRUE(Until([&] { return joiner.Room->InRoom(); }));
    EnterMatch(joiner);
    ASSERT_TRUE(Until([&] { return joiner.Neutral() && joiner.Neutral()->Giant(); }));
    NeutralPlayer* copy = joiner.Neutral();
    EXPECT_FALSE(copy->IsMine);
    EXPECT_EQ(copy->SoldiersCount(), 1);
    EXPECT_EQ(copy->Giant()->Id, owner->Giant()->Id);
    // The copy's own healing is still on, so the tolerance covers what it gains between the sync
    // and this check.
    EXPECT_NEAR(copy->Giant()->CurrentHP, 1500, 5) << "the copy heals on its own from there";
    EXPECT_TRUE(copy->Giant()->Neutral);
    EXPECT_TRUE(joiner.G->HasGiant);

    // The copy walks where the owner walks: direction by the stream, position by the owner's calls.
    ASSERT_TRUE(Until([&] {
        // A direction of zero is ruled out, because two giants standing still would agree without
        // anything having been streamed. Half a unit of distance allows for messages under way.
        return copy->Dir() == owner->Dir() && copy->Dir().SqrMagnitude() > 0 &&
               Vec2::Distance(copy->Position, owner->Position) < 0.5f;
    }));
    EXPECT_EQ(master.G->NeutralPlayers.size(), 1u);
    EXPECT_EQ(joiner.G->NeutralPlayers.size(), 1u) << "one copy, one giant";
}

// Both clients hold the giant before the master leaves, so the new master has to adopt the copy it
// already has.
TEST_F(NeutralOnlineTest, NewMasterClientTakesTheGiantOverWhenTheMasterLeaves) {
    Client master("master2"), joiner("joiner2");
    ASSERT_TRUE(Connect(master));
    ASSERT_TRUE(master.Room->CreateRoom("giant2", {}));
    ASSERT_TRUE(Until([&] { return master.Room->InRoom(); }));
    EnterMatch(master);
    {
        ContextScope scope(*master.Ctx);
        ASSERT_NE(master.G->SpawnPlayer({60, 60}, "Bot", true), nullptr);
    }
    ASSERT_TRUE(Until([&] { return master.Neutral() && master.Neutral()->Giant(); }));
    ASSERT_TRUE(Connect(joiner));
    ASSERT_TRUE(joiner.Room->JoinRoom("giant2"));
    ASSERT_TRUE(Until([&] { return joiner.Room->InRoom(); }));
    EnterMatch(joiner);
    ASSERT_TRUE(Until([&] { return joiner.Neutral() && joiner.Neutral()->Giant(); }));

    master.Room->LeaveRoom();
    // The role passes on by way of the server, so it takes some rounds before the joiner holds it.
    ASSERT_TRUE(Until([&] { return joiner.Room->IsMasterClient(); }));
    NeutralPlayer* n = joiner.Neutral();
    ASSERT_NE(n, nullptr);
    // Measured after the change of master, so the distance walked below comes from the new owner
    // and not from the old one's last messages.
    const Vec2 before = n->Position;
    Run(1.0);
    EXPECT_TRUE(n->IsMine);
    EXPECT_GT(Vec2::Distance(n->Position, before), 0.5f) << "the new owner walks the giant";
    // A new master that overlooked the adopted giant would have spawned another during this
    // second.
    EXPECT_EQ(joiner.G->NeutralPlayers.size(), 1u) << "no second giant";
}

}  // namespace
}  // namespace kravo::testing
