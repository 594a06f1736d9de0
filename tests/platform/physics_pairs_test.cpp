#include "platform/physics_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

using namespace kravo;

namespace {

// Proxies of a small map: statics (props, coins) and bodies in a few collision groups, the same
// in two broad phases, one asked through Box2D's own tree walk and one through the finder.
struct Proxy {
    bool Static;
    ProxyFilter Filter;
    std::int32_t Id = -1;
    b2Vec2 At;
    float R;
};

constexpr std::uint16_t SOLDIERS = 1, BUILDINGS = 2, PROPS = 4, COINS = 8;

b2AABB BoxAt(b2Vec2 p, float r) {
    b2AABB b;
    b.lowerBound = p - b2Vec2(r, r);
    b.upperBound = p + b2Vec2(r, r);
    return b;
}

// Box2D's pairs as the contact manager gets them.
struct Recorder {
    std::vector<std::pair<void*, void*>> Pairs;
    void AddPair(void* a, void* b) { Pairs.emplace_back(a, b); }
};

using PairSet = std::set<std::pair<std::intptr_t, std::intptr_t>>;

struct Rig {
    b2BroadPhase Tree, Grid;
    PairFinder Finder;
    std::vector<Proxy> Proxies;
    std::uint32_t Bodies = 0;
    std::vector<std::size_t> BodyOf;  // body index -> proxy

    void Add(Proxy p) {
        void* user = reinterpret_cast<void*>(static_cast<std::intptr_t>(Proxies.size()));
        p.Id = Tree.CreateProxy(BoxAt(p.At, p.R), user);
        ASSERT_EQ(p.Id, Grid.CreateProxy(BoxAt(p.At, p.R), user));
        if (p.Static) {
            Finder.AddStatic(p.Id, Grid.GetFatAABB(p.Id), p.Filter);
        } else {
            Finder.SetBody(Bodies++, p.Id, p.Filter);
            BodyOf.push_back(Proxies.size());
        }
        Proxies.push_back(p);
    }
    void Move(std::size_t i, b2Vec2 step) {
        Proxy& p = Proxies[i];
        p.At += step;
        Tree.MoveProxy(p.Id, BoxAt(p.At, p.R), step);
        Grid.MoveProxy(p.Id, BoxAt(p.At, p.R), step);
    }
    // Box2D's pairs less those the contact manager would drop: layers or group, two statics.
    PairSet Expected() {
        Recorder r;
        Tree.UpdatePairs(&r);
        PairSet s;
        for (auto [a, b] : r.Pairs) {
            auto ia = reinterpret_cast<std::intptr_t>(a), ib = reinterpret_cast<std::intptr_t>(b);
            const Proxy &pa = Proxies[static_cast<std::size_t>(ia)], &pb = Proxies[static_cast<std::size_t>(ib)];
            if ((pa.Static && pb.Static) || !pa.Filter.CanTouch(pb.Filter)) continue;
            s.insert(std::minmax(ia, ib));
        }
        return s;
    }
    PairSet Found(std::size_t* count = nullptr) {
        Grid.UpdatePairs(&Finder);
        PairSet s;
        for (auto [a, b] : Finder.Found())
            s.insert(std::minmax(reinterpret_cast<std::intptr_t>(a), reinterpret_cast<std::intptr_t>(b)));
        if (count) *count = Finder.Found().size();
        return s;
    }
};

}  // namespace

TEST(PairFinder, FindsBox2DsPairsThatCanTouchAsArmiesWalkPastPropsAndEachOther) {
    Rig rig;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> on(-30.f, 30.f), radius(0.1f, 0.8f), jitter(-0.6f, 0.6f);
    for (int i = 0; i < 300; ++i) {
        const bool coin = i % 3 == 0;
        const bool decoration = i % 7 == 0;  // seen by building sites only
        rig.Add({true,
                 {coin ? COINS : PROPS, decoration ? static_cast<std::uint16_t>(BUILDINGS | PROPS) : std::uint16_t{0xFFFF}, 0},
                 -1, {on(rng), on(rng)}, radius(rng)});
    }
    // Five armies in formation (groups -1..-5) and a few units of no group (they touch anyone).
    for (int g = 1; g <= 5; ++g) {
        const b2Vec2 centre{on(rng), on(rng)};
        for (int k = 0; k < 30; ++k)
            rig.Add({false, {SOLDIERS, 0xFFFF, static_cast<std::int16_t>(-g)}, -1,
                     centre + b2Vec2(static_cast<float>(k % 6) * 0.5f, static_cast<float>(k / 6) * 0.5f), 0.15f});
    }
    for (int k = 0; k < 6; ++k) rig.Add({false, {SOLDIERS, 0xFFFF, 0}, -1, {on(rng), on(rng)}, 0.3f});
    rig.Add({true, {BUILDINGS, 0xFFFF, 0}, -1, {500.f, -500.f}, 1.0f});  // beyond the grid's cells
    rig.Add({false, {SOLDIERS, 0xFFFF, 0}, -1, {499.5f, -500.f}, 0.2f});

    std::size_t total = 0;
    ASSERT_EQ(rig.Expected(), rig.Found());  // every proxy new: all their pairs
    for (int frame = 0; frame < 120; ++frame) {
        // Every army walks its own way, its units with a little jitter; some props come and go.
        for (std::size_t b = 0; b < rig.BodyOf.size(); ++b) {
            const float dir = static_cast<float>(b / 30) * 1.3f;
            rig.Move(rig.BodyOf[b], b2Vec2(0.08f * std::cos(dir) + 0.02f * jitter(rng), 0.08f * std::sin(dir)));
        }
        if (frame % 10 == 0) {
            const std::size_t i = static_cast<std::size_t>(frame) % 300;
            Proxy& p = rig.Proxies[i];
            rig.Finder.RemoveStatic(p.Id);
            rig.Tree.DestroyProxy(p.Id);
            rig.Grid.DestroyProxy(p.Id);
            void* user = reinterpret_cast<void*>(static_cast<std::intptr_t>(i));
            p.Id = rig.Tree.CreateProxy(BoxAt(p.At, p.R), user);
            ASSERT_EQ(p.Id, rig.Grid.CreateProxy(BoxAt(p.At, p.R), user));
            rig.Finder.AddStatic(p.Id, rig.Grid.GetFatAABB(p.Id), p.Filter);
        }
        const PairSet want = rig.Expected();
        std::size_t count = 0;
        ASSERT_EQ(want, rig.Found(&count)) << "frame " << frame;
        EXPECT_EQ(count, want.size()) << "a pair handed over twice, frame " << frame;
        total += want.size();
    }
    EXPECT_GT(total, 200u);  // the armies did meet props, coins and each other
}

TEST(PairFinder, AUnitChangingSidesOrSwitchedOffPairsByItsNewState) {
    Rig rig;
    rig.Add({false, {SOLDIERS, 0xFFFF, -1}, -1, {0, 0}, 0.3f});
    rig.Add({false, {SOLDIERS, 0xFFFF, -1}, -1, {0.2f, 0}, 0.3f});
    rig.Add({false, {SOLDIERS, 0xFFFF, -2}, -1, {0.1f, 0.3f}, 0.3f});
    EXPECT_EQ(rig.Expected(), (PairSet{{0, 2}, {1, 2}}));
    EXPECT_EQ(rig.Found(), (PairSet{{0, 2}, {1, 2}}));  // one army never pairs with itself

    // Unit 1 leaves its army (no group: it touches everyone now) and is looked at again.
    rig.Finder.SetBodyGroup(1, 0);
    rig.Proxies[1].Filter.Group = 0;
    rig.Tree.TouchProxy(rig.Proxies[1].Id);
    rig.Grid.TouchProxy(rig.Proxies[1].Id);
    EXPECT_EQ(rig.Expected(), (PairSet{{0, 1}, {1, 2}}));
    EXPECT_EQ(rig.Found(), (PairSet{{0, 1}, {1, 2}}));

    // Unit 2 switched off: its proxy is gone and another takes its id.
    rig.Finder.SetBody(2, b2BroadPhase::e_nullProxy, {});
    rig.Grid.DestroyProxy(rig.Proxies[2].Id);
    const std::int32_t reused = rig.Grid.CreateProxy(BoxAt({0.1f, -0.3f}, 0.3f), reinterpret_cast<void*>(std::intptr_t{3}));
    rig.Finder.AddStatic(reused, rig.Grid.GetFatAABB(reused), {COINS, 0xFFFF, 0});
    rig.Proxies.push_back({true, {COINS, 0xFFFF, 0}, reused, {0.1f, -0.3f}, 0.3f});
    EXPECT_EQ(rig.Found(), (PairSet{{0, 3}, {1, 3}}));
}

TEST(PairFinder, StaticsOfALayerAreWhatTheTreeHoldsInTheBoxNarrowOrWide) {
    Rig rig;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> on(-60.f, 60.f), radius(0.1f, 1.5f), half(0.05f, 40.f);
    const std::uint16_t layers[] = {PROPS, PROPS, PROPS, COINS, COINS, BUILDINGS};
    for (int i = 0; i < 400; ++i) rig.Add({true, {layers[i % 6], 0xFFFF, 0}, -1, {on(rng), on(rng)}, radius(rng)});
    for (int k = 0; k < 20; ++k) rig.Add({false, {SOLDIERS, 0xFFFF, -1}, -1, {on(rng), on(rng)}, 0.3f});
    // A few come and go, as coins are picked and buildings fall.
    for (std::size_t i = 0; i < 60; i += 3) {
        rig.Finder.RemoveStatic(rig.Proxies[i].Id);
        rig.Grid.DestroyProxy(rig.Proxies[i].Id);
        rig.Proxies[i].Id = -1;
    }
    struct Collect {
        const Rig& R;
        std::uint16_t Mask;
        std::set<std::int32_t> Ids;
        bool QueryCallback(std::int32_t id) {
            const auto i = static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(R.Grid.GetUserData(id)));
            if (R.Proxies[i].Static && (R.Proxies[i].Filter.Category & Mask)) Ids.insert(id);
            return true;
        }
    };
    const std::uint16_t masks[] = {BUILDINGS, PROPS, COINS, static_cast<std::uint16_t>(PROPS | BUILDINGS)};
    int nonEmpty = 0;
    for (int q = 0; q < 200; ++q) {
        const std::uint16_t mask = masks[q % 4];
        const float h = half(rng);
        const b2AABB box = BoxAt({on(rng), on(rng)}, h);
        Collect tree{rig, mask, {}};
        rig.Grid.Query(&tree, box);
        std::set<std::int32_t> found;
        std::size_t visits = 0;
        ASSERT_TRUE(rig.Finder.ForStatics(mask, box, [&](std::int32_t id) {
            ++visits;
            found.insert(id);
            return true;
        }));
        ASSERT_EQ(tree.Ids, found) << "query " << q << " half " << h;
        EXPECT_EQ(visits, found.size()) << "a static visited twice, query " << q;
        nonEmpty += !found.empty();
    }
    EXPECT_GT(nonEmpty, 100);

    // Stopping early stops at once.
    int calls = 0;
    rig.Finder.ForStatics(PROPS, BoxAt({0, 0}, 100), [&](std::int32_t) { return ++calls < 3; });
    EXPECT_EQ(calls, 3);
}
