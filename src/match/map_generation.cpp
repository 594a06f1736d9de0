// Map generation from the room's 16-bit seed. Every client builds the same map from the same seed
// and tuning: the order of templates, of draws and x before y are part of the shared format.
#include <cmath>
#include <ctime>

#include "army/army_net.h"
#include "match/game.h"
#include "match/map_objects.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/net/room_client.h"

namespace kravo {

// Returns a jittered point in one cell of a square grid, scaled to -0.5..0.5 on both axes. Index 5
// with side 3 is column 2, row 1, whose centre is (0.33, 0). The jitter of 0.45 of a cell at most
// keeps the point inside its own cell.
Vec2 Game::GetSquarePos(int index, int squareSide) {
    Random& rnd = Ctx().GetRandom();
    const float jx = rnd.Range(-0.45f, 0.45f);
    const int column = index % squareSide;
    const int row = index / squareSide;
    const float jy = rnd.Range(-0.45f, 0.45f);
    const float side = static_cast<float>(squareSide);
    return {(jx + column + 0.5f - side * 0.5f) / side, (jy + row + 0.5f - side * 0.5f) / side};
}

void Game::GenerateMap() {
    Random& rnd = Ctx().GetRandom();
    // Must come before the first draw, or the map would depend on how often the generator was used
    // earlier.
    rnd.Seed(static_cast<std::int32_t>(mSeed));
    const MapTemplates* t = mMapTemplates.get();
    // Leaves before mSynced is set, so a map that was not built is not marked as synced.
    if (!t) {
        log::Error("GenerateMap: no map templates loaded");
        return;
    }
    mGenerated.clear();
    auto coin = [&](Vec2 p) {
        Coin::Create(t->Coin, p, CoinsTransform);
        mGenerated.push_back({t->Coin.Name, p});
    };
    // Returns a placing function for one template. It holds the template by reference, which works
    // because the templates outlive this call.
    auto prop = [&](const PropTemplate& tmpl, Object* parent) {
        return [this, &tmpl, parent](Vec2 p) {
            Prop::Create(tmpl, p, parent);
            mGenerated.push_back({tmpl.Name, p});
        };
    };
    auto* mm = Matchmaking::Get();
    if (mm && mm->IsTutorial) {
        // Five coins in a line from (2, 1) to (10, 5) off the spawn point, with no random draws.
        for (int k = 1; k <= 5; ++k) coin(TutorialSpawnPoint + Vec2{2.0f * k, 1.0f * k});
        TutorialMapReady.Raise();
    } else {
        if (MineCount > 0) {
            // The smallest square that holds all mines: 10 mines give a side of 4, leaving the
            // last 6 cells empty.
            const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(MineCount))));
            for (int i = 0; i < MineCount; ++i) {
                Vec2 p = GetSquarePos(i, side) * MapSize;
                // Recorded even when the giant's territory keeps the deposit from being built, so
                // MinePos has an entry for each index.
                MinePos.push_back(p);
                if (!IsInGiantTerritory(p)) prop(t->Mine, CoinsTransform)(p);
            }
        }
        const float half = MapSize / 2;
        auto scatter = [&](int count, auto&& place) {
            for (int i = 0; i < count; ++i) {
                const float x = rnd.Range(-half, half);
                const float y = rnd.Range(-half, half);
                const Vec2 p{x, y};
                // Tested after both draws, so a rejected point uses up its numbers and is not
                // replaced. Fewer than count objects may result.
                if (!IsInGiantTerritory(p)) place(p);
            }
        };
        scatter(CoinCount, coin);
        scatter(TreeCount, prop(t->Tree, TreeTransform));
        scatter(RockCount, prop(t->Rock, RockTransform));
        scatter(BushCount, prop(t->Bush, BushTransform));
        scatter(SlabCount, prop(t->Slab, SlabTransform));
    }
    // Puts the last death one full period before time zero, as if the waiting time had already
    // passed.
    mGiantLastDeathTime = -GiantSpawnPeriod;
    mSynced = true;
}

// Game::Init (the room's seed or the late-join request) lives with the late-join code.

}  // namespace kravo
