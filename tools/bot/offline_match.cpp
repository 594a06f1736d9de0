#include "tools/bot/offline_match.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <nlohmann/json.hpp>

#include "ai/ai_controller.h"
#include "ai/ai_manager.h"
#include "army/player.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "match/hud.h"
#include "match/map_objects.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "units/building.h"
#include "units/soldier.h"

namespace kravo::bot {

namespace {

// The local brain re-plans this often (seconds).
constexpr double DECISION_PERIOD = 0.25;
// Least time between two soldier purchases of the local brain.
constexpr double PURCHASE_PERIOD = 0.6;
// Reach of the local brain's look-ups around the lord.
constexpr float LOOK_RANGE = 20;
constexpr float CAPTURE_RANGE = 25;
// Weight ratios: flee from a lord this much heavier, chase one this much lighter.
constexpr float FLEE_RATIO = 1.4f;
constexpr float CHASE_RATIO = 0.8f;
constexpr float MIN_WEIGHT_TO_CHASE = 6;
constexpr float MIN_WEIGHT_TO_CAPTURE = 14;
constexpr float HUNT_WEIGHT = 45;
constexpr int RICH_GOLD = 1000;
constexpr float SPLIT_DISTANCE = 6;
constexpr float ARRIVED = 0.7f;
// Soldier types the local brain buys: archers, mages, barbarians, knights, foot soldiers.
constexpr int BUY_TYPES[] = {4, 5, 6, 7, 8, 8, 4, 7};
// The novice: foot soldiers mostly, some archers and knights, one tap at a time.
constexpr int NOVICE_BUY_TYPES[] = {8, 8, 8, 4, 7};
constexpr double NOVICE_DECISION_PERIOD = 1.0;
constexpr double NOVICE_PURCHASE_PERIOD = 2.0;
constexpr float NOVICE_FLEE_RATIO = 2.0f;
// The marks of the army figures of --lord-details (seconds).
constexpr double ARMY_MARKS[] = {120, 240};

// Looks at the lord soldier as well as the player object: a player whose soldier is gone, being
// destroyed or at 0 HP is dead. Null is accepted, so callers can pass list entries unchecked.
bool Alive(const Player* p) {
    if (!p || p->IsDestroying()) return false;
    Soldier* lord = p->Lord();
    return lord && !lord->IsDestroying() && lord->CurrentHP > 0;
}

// Previews are left out, so a building ghost neither occupies a deposit nor becomes a raid target.
bool Standing(const Building* b) { return b && !b->IsDestroying() && !b->IsSwitchedOff() && !b->IsPreview(); }

// The screen the bot pretends to have, so that the pointer is a pixel as a player's would be.
constexpr int SCREEN_WIDTH = 1920;
// The bar limit below follows from this: 150 / 1080 * 1080 + 4 = 154, so a usable pointer position
// has y above 154. The OfflineMatch constructor gives the camera the same screen size.
constexpr int SCREEN_HEIGHT = 1080;
// Pixels at the bottom that belong to the button bar (placements released there are cancelled).
constexpr float BAR_PIXELS = 150.0f / 1080.0f * SCREEN_HEIGHT + 4;

// The pixel under a world point, or false when it is off screen or over the button bar.
bool PixelOf(Vec2 world, Vec2& pixel) {
    GameCamera* cam = GameCamera::Get();
    // Without a camera screen there is nothing to project, so the world point itself serves as the
    // pixel and is accepted.
    if (!cam || !cam->HasScreen()) {
        pixel = world;
        return true;
    }
    Vec2 v = cam->WorldToViewport(world);
    // Viewport fractions become pixels: (0.5, 0.1) gives (960, 108), which is refused because 108
    // lies in the bar. The pixel is written even when the result is false, so callers must test
    // the result before using it.
    pixel = {v.x * static_cast<float>(cam->ScreenWidth), v.y * static_cast<float>(cam->ScreenHeight)};
    return pixel.x > 0 && pixel.x < static_cast<float>(cam->ScreenWidth) && pixel.y > BAR_PIXELS &&
           pixel.y < static_cast<float>(cam->ScreenHeight);
}

// The map is centred on the origin and a margin of 2 is kept to its edge: MapSize 100 allows -48
// to 48 on both axes.
Vec2 ClampToMap(const Game& game, Vec2 p) {
    float r = game.MapSize * 0.5f - 2;
    return {Clamp(p.x, -r, r), Clamp(p.y, -r, r)};
}

}  // namespace

// Uses ordered_json so that the keys come out in the order written here, and dump() without an
// indent so that the result is a single line.
std::string ToJson(const OfflineMatchResult& r) {
    auto round3 = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    nlohmann::ordered_json j;
    j["seed"] = r.Seed;
    j["frames"] = r.Frames;
    j["sim_seconds"] = round3(r.SimSeconds);
    j["lords_alive"] = r.LordsAlive;
    j["local_alive"] = r.LocalAlive;
    j["winner"] = r.Winner;
    j["soldiers"] = r.Soldiers;
    j["buildings"] = r.Buildings;
    j["coins_picked"] = r.CoinsPicked;
    j["kills"] = r.Kills;
    j["ms_per_frame_mean"] = round3(r.MsPerFrameMean);
    j["ms_per_frame_p99"] = round3(r.MsPerFrameP99);
    j["lords"] = nlohmann::ordered_json::array();
    for (const LordResult& l : r.Lords) {
        nlohmann::ordered_json o;
        o["name"] = l.Name;
        // Null marks a lord for whom no AI configuration was found, such as one played by the
        // local brain.
        o["personality"] = l.Personality ? nlohmann::ordered_json(*l.Personality) : nlohmann::ordered_json(nullptr);
        o["local"] = l.Local;
        o["alive_s"] = round3(l.AliveS);
        o["soldiers_bought"] = l.SoldiersBought;
        o["peak_army"] = l.PeakArmy;
        o["buildings_built"] = l.BuildingsBuilt;
        o["lords_killed"] = l.LordsKilled;
        o["idle_share"] = l.IdleShare ? nlohmann::ordered_json(round3(*l.IdleShare)) : nlohmann::ordered_json(nullptr);
        j["lords"].push_back(std::move(o));
    }
    return j.dump();
}

std::string LordDetailsJson(const OfflineMatchResult& r) {
    auto round3 = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    std::string out;
    for (const LordResult& l : r.Lords) {
        nlohmann::ordered_json o;
        o["seed"] = r.Seed;
        o["name"] = l.Name;
        o["personality"] = l.Personality ? nlohmann::ordered_json(*l.Personality) : nlohmann::ordered_json(nullptr);
        o["winner"] = l.Name == r.Winner;
        o["alive_s"] = round3(l.AliveS);
        o["soldiers_bought"] = l.SoldiersBought;
        o["peak_army"] = l.PeakArmy;
        o["army_120"] = l.ArmyAt120 ? nlohmann::ordered_json(*l.ArmyAt120) : nlohmann::ordered_json(nullptr);
        o["army_240"] = l.ArmyAt240 ? nlohmann::ordered_json(*l.ArmyAt240) : nlohmann::ordered_json(nullptr);
        o["villages"] = l.BuiltByType[0];
        o["castles"] = l.BuiltByType[1];
        o["mage_towers"] = l.BuiltByType[2];
        o["mines"] = l.BuiltByType[3];
        o["upgrades"] = l.Upgrades;
        o["lords_killed"] = l.LordsKilled;
        o["first_attack_s"] = round3(l.FirstAttackS);
        o["first_raid_s"] = round3(l.FirstRaidS);
        nlohmann::ordered_json states;
        static constexpr const char* STATES[] = {"idle", "attack", "flee", "defend", "build", "attack_base"};
        for (std::size_t i = 0; i < l.StateShare.size(); ++i) states[STATES[i]] = round3(l.StateShare[i]);
        o["states"] = std::move(states);
        out += o.dump();
        out += '\n';
    }
    return out;
}

// ---- the local lord's brain ------------------------------------------------------------------

LocalBrain::LocalBrain(std::uint32_t seed, Style style) : mRng(static_cast<std::int32_t>(seed)), mStyle(style) {}

// Makes each press last one frame: Think runs once a frame, so what it pressed last time is let go
// before anything new is pressed. Tap is not handled here because placing and capturing hold it
// across their own steps.
void LocalBrain::ReleaseLastFrame(Game& game, Input& input) {
    if (mHeldBuyButton >= 0) {
        game.BuyUnitButtons[static_cast<std::size_t>(mHeldBuyButton)].Release();
        mHeldBuyButton = -1;
    }
    if (mSplitHeld) {
        input.SetButton("Split", false);
        mSplitHeld = false;
    }
    if (!mKeyHeld.empty()) {
        input.SetKey(mKeyHeld, false);
        mKeyHeld.clear();
    }
}

void LocalBrain::Think(Game& game, Input& input, double now) {
    ReleaseLastFrame(game, input);
    Player* lord = game.MyPlayer;
    if (!Alive(lord)) {
        input.SetAxis("Horizontal", 0);
        input.SetAxis("Vertical", 0);
        if (mTapHeld) input.SetButton("Tap", false);
        mTapHeld = false;
        mBuildStep = 0;
        mCaptureStep = 0;
        return;
    }

    // A placement in progress: the key went down last frame, now the pointer goes down on the site
    // and up again the frame after.
    Vec2 pixel;
    if (mBuildStep == 1) {
        if (!PixelOf(mBuildSite, pixel)) {
            mBuildStep = 0;  // scrolled away: give the preview up
            input.PointerPosition = {SCREEN_WIDTH * 0.5f, 10};
        } else {
            input.PointerPosition = pixel;
            mBuildStep = 2;
        }
        input.SetButton("Tap", true);
        mTapHeld = true;
    } else if (mBuildStep == 2) {
        // The preview follows the pointer; releasing over the site places it.
        if (PixelOf(mBuildSite, pixel)) input.PointerPosition = pixel;
        input.SetButton("Tap", false);
        mTapHeld = false;
        mBuildStep = 0;
    } else if (mCaptureStep == 1) {
        if (PixelOf(mCaptureTarget, pixel)) input.PointerPosition = pixel;
        input.SetButton("Tap", false);
        mTapHeld = false;
        mCaptureStep = 0;
    } else if (now >= mNextDecision) {
        if (mStyle == Style::Novice) {
            mNextDecision = now + NOVICE_DECISION_PERIOD;
            DecideNovice(game, *lord, now);
        } else {
            mNextDecision = now + DECISION_PERIOD;
            Decide(game, *lord, now);
        }
        if (mBuildStep == 0 && mCapture && !lord->Capturing && !lord->HasBuildingGhost() &&
            PixelOf(mCaptureTarget, pixel)) {
            input.PointerPosition = pixel;
            input.SetButton("Tap", true);
            mTapHeld = true;
            mCaptureStep = 1;
            mCapture = false;
        }
        if (mBuildStep == 1) {
            static constexpr const char* KEYS[] = {"e", "r", "f", "c"};
            mKeyHeld = KEYS[mBuildType];
            input.SetKey(mKeyHeld, true);
        }
        if (mWantSplit && lord->CanSplit()) {
            input.SetButton("Split", true);
            mSplitHeld = true;
        }
    }

    Vec2 dir;
    if (mHasGoal) {
        Vec2 d = mGoal - lord->Position;
        if (d.SqrMagnitude() > ARRIVED * ARRIVED) dir = d.Normalized();
    }
    input.SetAxis("Horizontal", dir.x);
    input.SetAxis("Vertical", dir.y);
}

// Used by Trace. "build 3/1" reads as building type 3 at step 1; coordinates are cut to whole
// numbers.
std::string LocalBrain::Describe() const {
    return "goal (" + std::to_string(static_cast<int>(mGoal.x)) + "," + std::to_string(static_cast<int>(mGoal.y)) +
           ") build " + std::to_string(mBuildType) + "/" + std::to_string(mBuildStep) + " capture " +
           std::to_string(mCaptureStep);
}

// Picks a point up to 30 away on each axis, and the opposite step if the first lands in giant
// territory. The braces fix the order of the draws, x before y, so one seed gives one walk.
Vec2 LocalBrain::Wander(Game& game, Vec2 pos) {
    Vec2 step{mRng.Range(-30, 30), mRng.Range(-30, 30)};
    Vec2 p = ClampToMap(game, pos + step);
    if (game.IsInGiantTerritory(p)) p = ClampToMap(game, pos - step);
    return p;
}

// Returns true when it has settled what the lord does next: either a placement was started
// (mBuildStep 1) or, if mayWalk, the goal was set to a deposit. False lets the caller go on to
// other plans. One building is handled at a time, hence the early exit while a ghost or an
// unfinished building exists.
bool LocalBrain::PlanBuilding(Game& game, Player& lord, bool mayWalk) {
    if (lord.IsWaitingForBuildingCompletion || lord.HasBuildingGhost() || lord.BuildingCount >= game.MaxBuildings)
        return false;
    auto canAfford = [&](BuildingType t) {
        return lord.Gold >= game.BuildingsTemplates[static_cast<std::size_t>(ToInt(t))].Price &&
               lord.MyBuildings[ToInt(t)] < game.BuildingAllowed[ToInt(t)];
    };
    // A mine on the nearest free deposit.
    if (canAfford(BuildingType::GoldMine)) {
        const auto& tpl = game.BuildingsTemplates[static_cast<std::size_t>(ToInt(BuildingType::GoldMine))];
        const Vec2* best = nullptr;
        float bestD = 0;
        for (const Vec2& spot : game.MinePos) {
            if (game.IsInGiantTerritory(spot)) continue;
            // A deposit is taken when a standing mine of any team lies within one mine width of
            // it; both sides are squared to avoid a root.
            bool taken = std::any_of(game.Buildings.begin(), game.Buildings.end(), [&](Building* b) {
                return Standing(b) && b->Type == BuildingType::GoldMine &&
                       Vec2::SqrDistance(b->Position, spot) < tpl.Width * tpl.Width;
            });
            if (taken) continue;
            float d = Vec2::SqrDistance(spot, lord.Position);
            if (!best || d < bestD) {
                best = &spot;
                bestD = d;
            }
        }
        if (best) {
            Vec2 pixel;
            // Building starts at once if the site is allowed and on screen. Otherwise a lord free
            // to walk goes there, and one who is not falls through to the village or castle below.
            if (lord.CanBuild(*best, tpl.Width, true, 0) && PixelOf(*best, pixel)) {
                mBuildType = ToInt(BuildingType::GoldMine);
                mBuildSite = *best;
                mBuildStep = 1;
                return true;
            }
            if (mayWalk) {
                mGoal = *best;
                mHasGoal = true;
                return true;
            }
        }
    }
    // A village when food runs short, or a castle once the base has two mines.
    BuildingType type = BuildingType::Village;
    // With MaxFood 20 and Food 17 there are 3 places left, so a village is wanted. At Food 16
    // there are 4, and a castle follows if two mines stand.
    if (lord.MaxFood - lord.Food >= 4) {
        if (lord.MyBuildings[ToInt(BuildingType::GoldMine)] < 2) return false;
        type = BuildingType::Castle;
    }
    if (!canAfford(type)) return false;
    const auto& tpl = game.BuildingsTemplates[static_cast<std::size_t>(ToInt(type))];
    // Tries eight random spots near the lord. If all fail, nothing is changed and a later decision
    // tries again with new draws.
    for (int i = 0; i < 8; ++i) {
        Vec2 site = lord.Position + Vec2{mRng.Range(-10, 10), mRng.Range(-5, 6)};
        Vec2 pixel;
        if (lord.CanBuild(site, tpl.Width, false, 0) && PixelOf(site, pixel)) {
            mBuildType = ToInt(type);
            mBuildSite = site;
            mBuildStep = 1;
            return true;
        }
    }
    return false;
}

void LocalBrain::TryBuySoldier(Game& game, Player& lord) {
    int type = mStyle == Style::Novice
                   ? NOVICE_BUY_TYPES[mRng.RangeInt(0, static_cast<int>(std::size(NOVICE_BUY_TYPES)))]
                   : BUY_TYPES[mRng.RangeInt(0, static_cast<int>(std::size(BUY_TYPES)))];
    const auto& tpl = game.Soldiers[static_cast<std::size_t>(type)];
    if (lord.Gold < tpl.Price || std::min(lord.MaxFood, game.MaxPop) < lord.Food + tpl.Food) return;
    auto& button = game.BuyUnitButtons[static_cast<std::size_t>(type)];
    if (!button.Visible || !button.Interactable) return;
    button.Press();
    mHeldBuyButton = type;
}

void LocalBrain::Decide(Game& game, Player& lord, double now) {
    Vec2 pos = lord.Position;
    mWantSplit = false;
    mCapture = false;

    // Threats and prey among the enemies in reach.
    Player* threat = nullptr;
    Player* prey = nullptr;
    for (Player* t : lord.Targets) {
        if (!Alive(t)) continue;
        if (t->Weight > lord.Weight * FLEE_RATIO) {
            if (!threat || Vec2::SqrDistance(t->Position, pos) < Vec2::SqrDistance(threat->Position, pos)) threat = t;
        } else if (t->Weight < lord.Weight * CHASE_RATIO && lord.Weight > MIN_WEIGHT_TO_CHASE) {
            if (!prey || t->Weight < prey->Weight) prey = t;
        }
    }
    if (threat) {
        Vec2 away = (pos - threat->Position).Normalized();
        if (away == Vec2{}) away = {1, 0};
        mGoal = ClampToMap(game, pos + away * 25);
        if (game.IsInGiantTerritory(mGoal)) mGoal = ClampToMap(game, pos + Vec2{-away.y, away.x} * 25);
        mHasGoal = true;
        return;
    }
    if (now >= mNextPurchase) {
        mNextPurchase = now + PURCHASE_PERIOD;
        TryBuySoldier(game, lord);
    }
    if (prey) {
        mGoal = prey->Position;
        mHasGoal = true;
        mWantSplit = Vec2::Distance(prey->Position, pos) < SPLIT_DISTANCE;
        return;
    }
    // A big army hunts the lords that are left, wherever they are.
    if (lord.Weight > HUNT_WEIGHT) {
        if (PlanBuilding(game, lord, false)) return;
        Player* quarry = nullptr;
        for (Player* p : game.Players) {
            if (p == &lord || !Alive(p) || p->Team == lord.Team || p->Weight >= lord.Weight * CHASE_RATIO) continue;
            if (!quarry || Vec2::SqrDistance(p->Position, pos) < Vec2::SqrDistance(quarry->Position, pos)) quarry = p;
        }
        if (quarry) {
            mGoal = quarry->Position;
            mHasGoal = true;
            return;
        }
    }
    if (PlanBuilding(game, lord, true)) return;

    // Raid an enemy building when strong enough: tap it, the army does the rest. A lord who can
    // grow no more (food at the limit, or gold piling up) goes after buildings anywhere.
    bool saturated = std::min(lord.MaxFood, game.MaxPop) - lord.Food < 2 || lord.Gold > RICH_GOLD;
    if (lord.Weight > MIN_WEIGHT_TO_CAPTURE && !lord.Capturing) {
        Building* target = nullptr;
        float bestD = saturated ? 4 * game.MapSize * game.MapSize : CAPTURE_RANGE * CAPTURE_RANGE;
        for (Building* b : game.Buildings) {
            if (!Standing(b) || b->Team == lord.Team || b->Team.empty()) continue;
            float d = Vec2::SqrDistance(b->Position, pos);
            if (d < bestD) {
                bestD = d;
                target = b;
            }
        }
        if (target) {
            mCaptureTarget = target->Position;
            mCapture = bestD < CAPTURE_RANGE * CAPTURE_RANGE;
            mGoal = target->Position;
            mHasGoal = true;
            return;
        }
    }
    if (lord.Capturing) return;

    // Gather: free soldiers, then coins.
    if (NearestPickup(game, pos, mGoal)) {
        mHasGoal = true;
        return;
    }
    if (!mHasGoal || Vec2::SqrDistance(mGoal, pos) < ARRIVED * ARRIVED * 4) mGoal = Wander(game, pos);
    mHasGoal = true;
}

bool LocalBrain::NearestPickup(Game& game, Vec2 pos, Vec2& out) const {
    float bestD = LOOK_RANGE * LOOK_RANGE;
    bool found = false;
    for (const auto& [id, ref] : game.NeutralSoldiers) {
        Soldier* s = ref.Get();
        if (!s || s->IsDestroying()) continue;
        float d = Vec2::SqrDistance(s->Position, pos);
        if (d < bestD) {
            bestD = d;
            out = s->Position;
            found = true;
        }
    }
    if (found || !game.CoinsTransform) return found;
    for (const auto& w : game.CoinsTransform->Children()) {
        auto o = w.lock();
        auto* c = dynamic_cast<Coin*>(o.get());
        if (!c || !c->IsShown()) continue;
        float d = Vec2::SqrDistance(c->Position, pos);
        if (d < bestD) {
            bestD = d;
            out = c->Position;
            found = true;
        }
    }
    return found;
}

void LocalBrain::DecideNovice(Game& game, Player& lord, double now) {
    // A newcomer does not read armies: he runs only from one plainly bigger than his own, never
    // chases, never splits, never builds nor raids, and taps one cheap soldier at a time.
    Vec2 pos = lord.Position;
    mWantSplit = false;
    mCapture = false;
    for (Player* t : lord.Targets) {
        if (!Alive(t) || t->Weight <= lord.Weight * NOVICE_FLEE_RATIO) continue;
        Vec2 away = (pos - t->Position).Normalized();
        if (away == Vec2{}) away = {1, 0};
        mGoal = ClampToMap(game, pos + away * 25);
        if (game.IsInGiantTerritory(mGoal)) mGoal = ClampToMap(game, pos + Vec2{-away.y, away.x} * 25);
        mHasGoal = true;
        return;
    }
    if (now >= mNextPurchase) {
        mNextPurchase = now + NOVICE_PURCHASE_PERIOD;
        TryBuySoldier(game, lord);
    }
    if (NearestPickup(game, pos, mGoal)) {
        mHasGoal = true;
        return;
    }
    if (!mHasGoal || Vec2::SqrDistance(mGoal, pos) < ARRIVED * ARRIVED * 4) mGoal = Wander(game, pos);
    mHasGoal = true;
}

// ---- the match -------------------------------------------------------------------------------

OfflineMatch::OfflineMatch(const OfflineMatchOptions& options) : mOptions(options) {
    if (mOptions.Seconds <= 0)
        mOptions.Seconds = mOptions.UntilWin ? OfflineMatchOptions::DEFAULT_CAP : OfflineMatchOptions::DEFAULT_SECONDS;
    mDeviceFolder = std::filesystem::temp_directory_path() /
                    ("kravo-bot-offline-" + std::to_string(::getpid()) + "-" + std::to_string(options.Seed));
    mClock = std::make_shared<ManualClock>();
    mCtx = std::make_unique<ClientContext>(mClock, mDeviceFolder);
    mScope = std::make_unique<ContextScope>(*mCtx);
    ClientContext& ctx = *mCtx;
    ctx.GetRandom().Seed(options.Seed);

    PhysicsWorld::Install(ctx);
    mRoom = std::make_unique<RoomClient>(ctx);
    Scene& scene = ctx.GetScene();
    auto* mm = scene.Spawn<Matchmaking>();
    mm->IsOffline = true;
    AIManager& ai = AIManager::Install(ctx);
    ai.SeedRandom(options.Seed);
    if (!ai.SetDifficulty(options.Difficulty))
        throw data::DataError(std::string(AIManager::DIFFICULTY_FILE) + ": no level \"" + options.Difficulty + "\"");
    auto* camera = scene.Spawn<GameCamera>();
    camera->LoadData();
    camera->ScreenWidth = SCREEN_WIDTH;
    camera->ScreenHeight = SCREEN_HEIGHT;
    mGame = scene.Spawn<Game>();
    mGame->LoadData();
    scene.Spawn<Hud>();
    Building::RegisterFactories(*mRoom);

    // The offline room, its map from the seed, then Play.
    mRoom->SetOfflineMode(true);
    mRoom->CreateRoom("offline", RoomOptions{});
    if (mGame->Synced()) mGame->Clear();
    mGame->SetSeed(static_cast<std::int16_t>(options.Seed));
    mGame->GenerateMap();
    mGame->StartGame();

    if (const char* t = std::getenv("KRAVO_BOT_TRACE")) mTracePeriod = std::atof(t);
    mNextTrace = mTracePeriod;
    mBrain = std::make_unique<LocalBrain>(static_cast<std::uint32_t>(options.Seed) * 2654435761u,
                                          options.Novice ? LocalBrain::Style::Novice : LocalBrain::Style::Seasoned);
    if (mGame->CoinsTransform)
        for (const auto& w : mGame->CoinsTransform->Children())
            if (auto o = w.lock())
                if (auto* c = dynamic_cast<Coin*>(o.get())) mCoins.emplace_back(c, c->IsShown());
}

// The order matters: the scene's objects go while the room and context still exist, then the room,
// which was built on the context, then the scope that refers to it, then the context. The folder
// is removed last, and with an error code, because a destructor must not throw.
OfflineMatch::~OfflineMatch() {
    if (mCtx) {
        mCtx->GetScene().DestroyAll();
        mCtx->GetScene().EndFrame();
    }
    mRoom.reset();
    mScope.reset();
    mCtx.reset();
    std::error_code ec;
    std::filesystem::remove_all(mDeviceFolder, ec);
}

// Multiplied out from the frame count instead of summed, so rounding errors do not pile up over a
// long match.
double OfflineMatch::SimSeconds() const { return static_cast<double>(mFrames) * mOptions.FrameTime; }

// Runs one frame and returns false once the match has ended; further calls change nothing. The
// brain must act before the context steps, and Track must run before CheckEnd so that the last
// frame is counted too.
bool OfflineMatch::Step() {
    if (mFinished) return false;
    mBrain->Think(*mGame, mCtx->GetInput(), mClock->Now());
    // The timing covers the clock and the context step alone, leaving out the brain and the
    // bookkeeping.
    auto t0 = std::chrono::steady_clock::now();
    mClock->Advance(mOptions.FrameTime);
    mCtx->Step();
    auto t1 = std::chrono::steady_clock::now();
    mFrameMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    ++mFrames;
    Track();
    CheckEnd();
    if (mTracePeriod > 0 && SimSeconds() >= mNextTrace) {
        mNextTrace += mTracePeriod;
        Trace();
    }
    return !mFinished;
}

void OfflineMatch::Track() {
    // New lords: count their purchases from now on.
    for (Player* p : mGame->Players) {
        if (!p) continue;
        bool known = std::any_of(mLords.begin(), mLords.end(), [p](const LordTrack& t) { return t.Lord == p; });
        if (known) continue;
        LordTrack t;
        t.Lord = p;
        t.CreatedAt = SimSeconds() - mOptions.FrameTime;
        t.Stats.Name = p->Nickname;
        t.Stats.Local = p == mGame->MyPlayer;
        for (AIController* c : mGame->PlayersAI)
            if (c && c->Lord() == p) t.Brain = c;
        if (t.Brain && t.Brain->Config()) t.Stats.Personality = t.Brain->Config()->Name;
        for (const auto& [id, s] : p->AllSoldiers()) t.Ids.insert(id);
        std::size_t index = mLords.size();
        p->SoldierBought.Subscribe([this, index] {
            ++mSoldiersBought;
            ++mLords[index].Stats.SoldiersBought;
        });
        p->LordKilled.Subscribe([this](int killerId) {
            if (LordTrack* killer = TrackOf(killerId)) ++killer->Stats.LordsKilled;
        });
        mLords.push_back(std::move(t));
    }
    // Soldiers gone from a living army were killed; a lord whose own soldier died counts once
    // (his army is freed, not killed).
    for (auto& t : mLords) {
        if (t.Dead) continue;
        Player* p = t.Lord.Get();
        if (!Alive(p)) {
            t.Dead = true;
            ++mKills;
            t.Stats.AliveS = SimSeconds() - t.CreatedAt;
            // Dead before the mark: he had no army then.
            if (SimSeconds() < ARMY_MARKS[0]) t.Stats.ArmyAt120.reset();
            if (SimSeconds() < ARMY_MARKS[1]) t.Stats.ArmyAt240.reset();
            continue;
        }
        ++t.FramesAlive;
        t.Stats.AliveS = SimSeconds() - t.CreatedAt;
        t.Stats.PeakArmy = std::max(t.Stats.PeakArmy, p->SoldiersCount() - 1);
        double simNow = SimSeconds();
        if (simNow <= ARMY_MARKS[0]) t.Stats.ArmyAt120 = p->SoldiersCount() - 1;
        if (simNow <= ARMY_MARKS[1]) t.Stats.ArmyAt240 = p->SoldiersCount() - 1;
        const AIController* brain = nullptr;
        if (t.Brain)
            for (AIController* c : mGame->PlayersAI)
                if (c == t.Brain) brain = c;
        if (brain) {
            auto state = static_cast<std::size_t>(brain->PlayerState);
            if (state < t.StateFrames.size()) ++t.StateFrames[state];
            if (brain->PlayerState == AIController::State::Attack && t.Stats.FirstAttackS < 0)
                t.Stats.FirstAttackS = simNow;
            if (brain->PlayerState == AIController::State::AttackBase && p->Capturing && t.Stats.FirstRaidS < 0)
                t.Stats.FirstRaidS = simNow;
        }
        std::set<std::int16_t> now;
        for (const auto& [id, s] : p->AllSoldiers()) now.insert(id);
        for (std::int16_t id : t.Ids)
            if (!now.count(id)) ++mKills;
        t.Ids = std::move(now);
    }
    for (auto& [coin, shown] : mCoins) {
        Coin* c = coin.Get();
        if (!c) continue;
        bool s = c->IsShown();
        if (shown && !s) ++mCoinsPicked;
        shown = s;
    }
    for (Building* b : mGame->Buildings) {
        if (!b || b->IsPreview()) continue;
        bool fresh = false;
        if (int id = b->ViewId(); id != 0) {
            fresh = mBuildingIds.insert(id).second;
        } else if (std::none_of(mLocalBuildings.begin(), mLocalBuildings.end(),
                                [b](const Ref<Object>& r) { return r.Get() == b; })) {
            mLocalBuildings.emplace_back(b);
            fresh = true;
        }
        if (!fresh) continue;
        mSeenBuildings.emplace_back(b, b->GetLevel());
        if (LordTrack* t = TrackOf(b->OwnerId)) {
            ++t->Stats.BuildingsBuilt;
            auto type = static_cast<std::size_t>(ToInt(b->Type));
            if (type < t->Stats.BuiltByType.size()) ++t->Stats.BuiltByType[type];
        }
    }
    for (auto& [ref, level] : mSeenBuildings) {
        Building* b = ref.Get();
        if (!b || b->GetLevel() == level) continue;
        if (b->GetLevel() > level)
            if (LordTrack* t = TrackOf(b->OwnerId)) t->Stats.Upgrades += b->GetLevel() - level;
        level = b->GetLevel();
    }
    std::erase_if(mSeenBuildings, [](const auto& e) { return !e.first.Get(); });
}

// Finds the record by the owner's id, or null if no player object still there has it. The pointer
// goes stale when mLords grows, so it must not be kept.
OfflineMatch::LordTrack* OfflineMatch::TrackOf(int ownerId) {
    for (auto& t : mLords)
        if (Player* p = t.Lord.Get(); p && p->OwnerId == ownerId) return &t;
    return nullptr;
}

void OfflineMatch::Trace() const {
    static constexpr const char* STATES[] = {"Idle", "Attack", "Flee", "Defend", "Build", "AttackBase"};
    log::Info("t={:.0f}s lords={} buildings={} bought={} kills={} coins={}", SimSeconds(), mGame->Players.size(),
              mGame->Buildings.size(), mSoldiersBought, mKills, mCoinsPicked);
    for (Player* p : mGame->Players) {
        if (!Alive(p)) continue;
        const AIController* brain = nullptr;
        for (AIController* c : mGame->PlayersAI)
            if (c && c->Lord() == p) brain = c;
        if (p == mGame->MyPlayer) log::Info("  local brain: {}", mBrain->Describe());
        log::Info("  {:>10} #{} {:>10} gold={} food={}/{} weight={:.1f} soldiers={} buildings={} [{} {} {} {}] hp={:.0f} "
                  "at ({:.0f},{:.0f}) goal={}",
                  p->Nickname, p->OwnerId, brain ? STATES[static_cast<int>(brain->PlayerState)] : "human", p->Gold,
                  p->Food, p->MaxFood, p->Weight, p->SoldiersCount(), p->BuildingCount, p->MyBuildings[0],
                  p->MyBuildings[1], p->MyBuildings[2], p->MyBuildings[3], p->Lord()->CurrentHP, p->Position.x,
                  p->Position.y, brain ? brain->GoldGoal() : 0);
    }
}

// Sets last to the final living lord in list order and leaves it alone if there is none. oneTeam
// stays true for zero or one lord, since there is no pair to differ; comparing neighbours is
// enough to notice a second team.
int OfflineMatch::CountLordsAlive(Player** last, bool* oneTeam) const {
    int n = 0;
    *oneTeam = true;
    const std::string* team = nullptr;
    for (Player* p : mGame->Players) {
        if (!Alive(p)) continue;
        ++n;
        *last = p;
        if (team && *team != p->Team) *oneTeam = false;
        team = &p->Team;
    }
    return n;
}

void OfflineMatch::CheckEnd() {
    Player* last = nullptr;
    bool oneTeam = false;
    int alive = CountLordsAlive(&last, &oneTeam);
    Player* me = mGame->MyPlayer;
    bool won = mGame->PanelWinOffLine.Shown;
    // Frames times frame time can land a hair below the limit; the small allowance saves an extra
    // frame.
    bool over = SimSeconds() + 1e-9 >= mOptions.Seconds;
    // Wins are looked at with UntilWin alone. A run of fixed length, or one stopped by the cap,
    // leaves the winner's name empty.
    if (mOptions.UntilWin && (won || alive <= 1 || oneTeam)) {
        over = true;
        if (won && me)
            mWinner = me->Nickname;
        else if (last && alive >= 1)
            mWinner = last->Nickname;
    }
    if (!over) return;
    mFinished = true;
    // Frozen here so that Result reports the state at the end, whatever happens to the players
    // afterwards.
    mLordsAliveAtEnd = alive;
    mLocalAliveAtEnd = Alive(me);
}

OfflineMatchResult OfflineMatch::Result() const {
    OfflineMatchResult r;
    r.Seed = mOptions.Seed;
    r.Frames = mFrames;
    r.SimSeconds = SimSeconds();
    Player* last = nullptr;
    bool oneTeam = false;
    r.LordsAlive = mFinished ? mLordsAliveAtEnd : CountLordsAlive(&last, &oneTeam);
    r.LocalAlive = mFinished ? mLocalAliveAtEnd : Alive(mGame->MyPlayer);
    r.Winner = mWinner;
    r.Soldiers = mSoldiersBought;
    r.Buildings = static_cast<long>(mBuildingIds.size() + mLocalBuildings.size());
    r.CoinsPicked = mCoinsPicked;
    r.Kills = mKills;
    for (const LordTrack& t : mLords) {
        LordResult l = t.Stats;
        // A match that ended before a mark never saw the army there.
        if (r.SimSeconds + 1e-9 < ARMY_MARKS[0]) l.ArmyAt120.reset();
        if (r.SimSeconds + 1e-9 < ARMY_MARKS[1]) l.ArmyAt240.reset();
        if (t.Brain) {
            double frames = static_cast<double>(std::max(1L, t.FramesAlive));
            l.IdleShare = static_cast<double>(t.StateFrames[0]) / frames;
            for (std::size_t i = 0; i < l.StateShare.size(); ++i)
                l.StateShare[i] = static_cast<double>(t.StateFrames[i]) / frames;
        }
        r.Lords.push_back(std::move(l));
    }
    if (!mFrameMs.empty()) {
        r.MsPerFrameMean = std::accumulate(mFrameMs.begin(), mFrameMs.end(), 0.0) / static_cast<double>(mFrameMs.size());
        std::vector<double> sorted = mFrameMs;
        std::sort(sorted.begin(), sorted.end());
        auto percentile = [&sorted](double q) {
            auto k = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
            return sorted[std::min(sorted.size() - 1, k == 0 ? 0 : k - 1)];
        };
        r.MsPerFrameP50 = percentile(0.50);
        r.MsPerFrameP99 = percentile(0.99);
        r.MsPerFrameMax = sorted.back();
    }
    return r;
}

// ---- command line ----------------------------------------------------------------------------

void AddOfflineOptions(CLI::App& app, OfflineMatchOptions& options) {
    app.add_option("--seed", options.Seed, "seed of the match (map, AI draws, the local brain)");
    app.add_option("--seconds", options.Seconds,
                   "simulated seconds to run (default 60; with --until-win the cap, default 3600)")
        ->check(CLI::PositiveNumber);
    app.add_flag("--until-win", options.UntilWin, "stop as soon as one lord or one team is left");
    app.add_flag("--lord-details", options.LordDetails,
                 "after the JSON line, one line per lord with building counts, first attack and state shares");
    app.add_option("--frame-time", options.FrameTime, "fixed frame time in seconds")
        ->check(CLI::Range(0.001, 0.1));
    app.add_option("--difficulty", options.Difficulty, "the AI lords' difficulty: easy, normal (default) or hard")
        ->check(CLI::IsMember({"easy", "normal", "hard"}));
    app.add_flag("--novice", options.Novice,
                 "the local lord plays as a newcomer: slow to react, one cheap soldier at a time, no buildings, "
                 "walks to coins");
}

int RunOfflineCommand(const OfflineMatchOptions& options) {
    // Standard output carries the one JSON line only.
    spdlog::set_default_logger(spdlog::stderr_color_mt("kravo-bot"));
    log::InitFromEnvironment();
    try {
        // Built inside the try block because the constructor loads the game data, and a DataError
        // from there should end in a log line and exit code 1.
        OfflineMatch match(options);
        while (match.Step()) {
        }
        OfflineMatchResult result = match.Result();
        std::puts(ToJson(result).c_str());
        if (options.LordDetails) std::fputs(LordDetailsJson(result).c_str(), stdout);
        return 0;
    } catch (const data::DataError& e) {
        log::Error("offline match: {}", e.what());
        return 1;
    }
}

}  // namespace kravo::bot
