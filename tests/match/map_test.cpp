/*
 * Checks that a match map is a pure function of its seed and tuning, and that coins return as they
 * should. Most tests start a headless client, enter its context, set a seed, generate, and read
 * back the ordered list of generated objects; the seed and the counts must be set before
 * generation. Several compare lists from separate clients, and one compares with the text printed
 * by another process. That matters because clients that generate the map for themselves agree only
 * if kind, position and order are identical. The coin tests drive the manual clock past the
 * respawn time instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "match/map_objects.h"
#include "match_fixture.h"

using namespace kravo;
using kravo::testing::MatchClient;
using kravo::testing::MatchOptions;

namespace {
// Builds a whole client for one map, so no random state or object carries over between calls. The
// tuning runs before the seed is set and the map generated, since later changes to the counts
// would come too late. The list is returned by value because the client is destroyed on return.
std::vector<Game::GeneratedObject> Generate(std::int16_t seed, std::function<void(Game&)> tune = {}) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    if (tune) tune(*m.G);
    m.G->SetSeed(seed);
    m.G->GenerateMap();
    return m.G->GeneratedMap();
}
// Positions are compared exactly and index by index: a tiny rounding difference or another order
// of drawing counts as a different map.
bool Same(const std::vector<Game::GeneratedObject>& a, const std::vector<Game::GeneratedObject>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].Kind != b[i].Kind || !(a[i].Position == b[i].Position)) return false;
    return true;
}
}  // namespace

TEST(MapGeneration, SameSeedSameMapOtherSeedOtherMap) {
    // The third seed differs from the first in sign alone, so a generator that dropped the sign
    // would fail here.
    auto a = Generate(1234), b = Generate(1234), c = Generate(-1234);
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(Same(a, b));
    EXPECT_FALSE(Same(a, c));
}

TEST(MapGeneration, NothingInsideTheGiantTerritoryAndInsideTheMap) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->SetSeed(77);
    m.G->GenerateMap();
    const float half = m.G->MapSize / 2;
    for (const auto& o : m.G->GeneratedMap()) {
        EXPECT_FALSE(m.G->IsInGiantTerritory(o.Position)) << o.Kind;
        EXPECT_LE(std::abs(o.Position.x), half);
        EXPECT_LE(std::abs(o.Position.y), half);
    }
    EXPECT_TRUE(m.G->Synced());
    // With the last death set one full period before time zero, the spawn period has already run
    // out when match time reaches 0.
    EXPECT_DOUBLE_EQ(m.G->GiantLastDeathTime(), -m.G->GiantSpawnPeriod);
}

TEST(MapGeneration, TenDepositsFillAFourByFourGridRowByRow) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->MineCount = 10;
    // Without a territory no deposit is left out, so the list of positions and the list of placed
    // objects must both hold ten.
    m.G->GiantTerritoryRadius = 0;
    m.G->SetSeed(5);
    m.G->GenerateMap();
    ASSERT_EQ(m.G->MinePos.size(), 10u);
    // Ten deposits need the smallest square grid that holds them: 3 x 3 gives 9, so it is 4 x 4
    // and the last six cells stay empty.
    const float cell = m.G->MapSize / 4;
    for (int i = 0; i < 10; ++i) {
        Vec2 p = m.G->MinePos[i];
        // The map is centred on the origin, so adding 2 moves the cells from -2..2 to 0..4. For
        // example, x = -1.5 cells gives 0.5, which is column 0; conversely the centre of a column
        // is (column - 1.5) cells.
        const int column = static_cast<int>(std::floor(p.x / cell + 2));
        const int row = static_cast<int>(std::floor(p.y / cell + 2));
        EXPECT_EQ(column, i % 4) << i;
        EXPECT_EQ(row, i / 4) << i;
        // Displaced by at most 0.45 of a cell from the centre.
        EXPECT_LE(std::abs(p.x - (column - 1.5f) * cell), 0.45f * cell + 1e-3f);
        EXPECT_LE(std::abs(p.y - (row - 1.5f) * cell), 0.45f * cell + 1e-3f);
    }
    int deposits = 0;
    for (const auto& o : m.G->GeneratedMap()) deposits += o.Kind.rfind("E_Mine", 0) == 0;
    EXPECT_EQ(deposits, 10);
}

TEST(MapGeneration, DepositsInTheTerritoryAreListedButNotPlaced) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->MineCount = 9;  // the middle cell of 3 x 3 is at the centre
    // A third of the map is one cell, so the radius is half a cell. A neighbour's centre is a full
    // cell away and shifts by at most 0.45, leaving it at least 0.55 out. The middle deposit can
    // shift by 0.45 on both axes, about 0.64 in all, so its being inside depends on the seed.
    m.G->GiantTerritoryRadius = m.G->MapSize / 6;
    m.G->SetSeed(11);
    m.G->GenerateMap();
    EXPECT_EQ(m.G->MinePos.size(), 9u);
    int placed = 0;
    for (const auto& o : m.G->GeneratedMap()) placed += o.Kind.rfind("E_Mine", 0) == 0;
    EXPECT_EQ(placed, 8);
}

TEST(MapGeneration, ACountOfZeroDrawsNothing) {
    // Coins first, then trees: with no coins the trees take the draws the coins would have taken.
    auto coinsOnly = Generate(9, [](Game& g) {
        // The deposits keep their default count in both runs, so they use the same draws first and
        // fill the same leading entries.
        g.TreeCount = g.RockCount = g.BushCount = g.SlabCount = 0;
        g.CoinCount = 6;
        g.GiantTerritoryRadius = 0;
    });
    auto treesOnly = Generate(9, [](Game& g) {
        g.CoinCount = g.RockCount = g.BushCount = g.SlabCount = 0;
        g.TreeCount = 6;
        g.GiantTerritoryRadius = 0;
    });
    ASSERT_EQ(coinsOnly.size(), treesOnly.size());
    for (std::size_t i = 0; i < coinsOnly.size(); ++i) {
        EXPECT_EQ(coinsOnly[i].Position, treesOnly[i].Position);
        // The last six entries are the tuned objects. Their positions match across the two runs,
        // which shows that a kind with count zero uses up no random draws.
        if (i >= coinsOnly.size() - 6) {
            EXPECT_EQ(coinsOnly[i].Kind, "Coin");
            EXPECT_EQ(treesOnly[i].Kind, "Tree");
        }
    }
}

TEST(MapGeneration, ClearThenNewMapKeepsOnlyTheNewDeposits) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->SetSeed(1);
    m.G->GenerateMap();
    m.G->Clear();
    // A frame has to run before the coins' parent is looked at, so that the cleared objects have
    // really left it.
    m.Step();
    EXPECT_TRUE(m.G->MinePos.empty());
    EXPECT_TRUE(m.G->CoinsTransform->Children().empty());
    m.G->SetSeed(2);
    m.G->GenerateMap();
    EXPECT_EQ(static_cast<int>(m.G->MinePos.size()), m.G->MineCount);
    // A client that never saw seed 1 supplies the reference, so anything left over from the first
    // map would show up as a difference.
    auto fresh = Generate(2);
    EXPECT_TRUE(Same(m.G->GeneratedMap(), fresh));
}

TEST(MapGeneration, SeedIsTheClocksLowSixteenBitsSigned) {
    EXPECT_EQ(Game::SeedFromClock(0x12345678), 0x5678);
    EXPECT_EQ(Game::SeedFromClock(0xFFFF), -1);
    // The low sixteen bits of 0x18000 are 0x8000, the sign bit alone, which reads as -32768; the
    // higher bit is dropped.
    EXPECT_EQ(Game::SeedFromClock(0x18000), static_cast<std::int16_t>(-32768));
}

TEST(Coins, ACollectedCoinComesBackAfterItsRespawnTime) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    Coin* c = Coin::Create(m.G->GetMapTemplates()->Coin, {30, 30}, m.G->CoinsTransform);
    m.Step();
    c->Hide();
    EXPECT_FALSE(c->IsShown());
    EXPECT_FALSE(c->GetCollider()->IsEnabled());
    // Half a second is kept on either side of the respawn time because Run can overshoot by up to
    // one step, here 0.1 seconds.
    m.Run(c->RespawnTime - 0.5, 0.1);
    EXPECT_FALSE(c->IsShown());
    m.Run(1, 0.1);
    EXPECT_TRUE(c->IsShown());
    EXPECT_TRUE(c->GetCollider()->IsEnabled());
}

TEST(Coins, TutorialMapHasFiveCoinsThatNeverComeBack) {
    MatchClient m(MatchOptions{.Offline = false, .Tutorial = true});
    ContextScope s(*m.Ctx);
    m.G->TutorialSpawnPoint = {10, -5};
    int started = 0;
    // The subscription must precede GenerateMap: the signal is counted right after that call, with
    // no frame in between.
    m.G->TutorialMapReady.Subscribe([&] { ++started; });
    m.G->GenerateMap();
    const auto& map = m.G->GeneratedMap();
    ASSERT_EQ(map.size(), 5u);
    // Each coin lies two units further right and one further up than the last: with the spawn at
    // (10, -5) they run from (12, -4) to (20, 0).
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(map[k - 1].Position, (Vec2{10.0f + 2 * k, -5.0f + k}));
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(m.G->MinePos.empty());
    m.Step();
    Coin* c = nullptr;
    // The parent holds weak references, so each is locked before the cast. The last child wins;
    // any of the five coins would do.
    for (auto& w : m.G->CoinsTransform->Children())
        if (auto o = w.lock()) c = dynamic_cast<Coin*>(o.get());
    ASSERT_NE(c, nullptr);
    c->Hide();
    m.Run(c->RespawnTime + 5, 0.5);
    EXPECT_FALSE(c->IsShown());
}

namespace {
// Returns what the bot writes to its standard output. A bot that cannot be started gives an empty
// string, and a non-zero exit replaces the output with "failed", which the caller notices because
// two different seeds would then print the same.
std::string RunPrintMap(const std::filesystem::path& bot, int seed) {
    std::string cmd = bot.string() + " --print-map --seed " + std::to_string(seed);
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        if (::pclose(f) != 0) out = "failed";
    }
    return out;
}
}  // namespace

TEST(MapGeneration, TwoProcessesPrintTheSameMap) {
    // The link names the running test binary, so the bot is found beside it whatever the working
    // directory is.
    const auto bot = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kravo-bot";
    if (!std::filesystem::exists(bot)) GTEST_SKIP() << "kravo-bot is not built next to the tests";
    const std::string a = RunPrintMap(bot, 321), b = RunPrintMap(bot, 321), c = RunPrintMap(bot, 322);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // The same map as this process generates, object for object.
    auto here = Generate(321);
    std::istringstream lines(a);
    std::string kind;
    double x, y;
    std::size_t i = 0;
    // Each object is one kind followed by two numbers. Narrowing them to float must give the exact
    // generated value, so the bot has to print enough digits for a float to survive the trip
    // through text.
    while (lines >> kind >> x >> y) {
        ASSERT_LT(i, here.size());
        EXPECT_EQ(kind, here[i].Kind);
        EXPECT_EQ(static_cast<float>(x), here[i].Position.x);
        EXPECT_EQ(static_cast<float>(y), here[i].Position.y);
        ++i;
    }
    // The assertion in the loop catches surplus lines before they index past the end; this one
    // catches missing lines.
    EXPECT_EQ(i, here.size());
}
