#include "ai/ai_controller.h"

#include <algorithm>
#include <array>
#include <span>

#include "ai/ai_manager.h"
#include "army/player.h"
#include "match/game.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "units/building.h"
#include "units/soldier.h"

namespace kravo {

namespace {

bool Contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }
bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// A building still standing (not switched off by its destruction, not being freed).
bool Standing(const Building* b) { return b && !b->IsDestroying() && !b->IsSwitchedOff() && !b->IsPreview(); }

// A lord whose own soldier still stands.
bool AliveLord(const Player* p) {
    if (!p || p->IsDestroying()) return false;
    const Soldier* lord = p->Lord();
    return lord && !lord->IsDestroying() && lord->CurrentHP > 0;
}

bool IsDefence(const Building& b) { return Contains(b.Name, "MageTower") || Contains(b.Name, "Castle"); }
bool IsEconomy(const Building& b) { return Contains(b.Name, "GoldMine") || Contains(b.Name, "Village"); }

// Spawned over the network like the lord's own buildings, so that captures find it by its id.
Building* SpawnBuilding(const BuildingSettings& tpl, Vec2 pos, Player& lord) {
    RoomClient* room = RoomClient::Get();
    if (room && room->InRoom()) {
        NetArgs values{NetValue(static_cast<std::int32_t>(lord.NetworkId())), NetValue(lord.Nickname)};
        NetView* view = room->Spawn(tpl.TemplateName, pos, 0, std::move(values));
        return view ? dynamic_cast<Building*>(view->Host()) : nullptr;
    }
    return Building::Create(tpl, pos, lord.NetworkId(), lord.Nickname, true);
}

bool CountsAsArmySpending(int type) {
    return type == ToInt(BuildingType::Castle) || type == ToInt(BuildingType::MageTower);
}

}  // namespace

AIController* AIController::Attach(Player& lord) {
    Scene* scene = lord.GetScene() ? lord.GetScene() : &CurrentScene();
    auto* brain = scene->Spawn<AIController>(lord);
    brain->SetParent(&lord);
    return brain;
}

AIController::AIController(Player& lord) : mPlayer(&lord) {
    Name = "AIController";
    Game* game = Game::Get();
    if (lord.AINumber > 0) {
        MyNumber = lord.AINumber;
    } else {
        int count = game ? ++game->IaNumber : 1;
        MyNumber = count + 1;
        lord.AINumber = MyNumber;
    }
    Speed = lord.Speed;
    mTimeToReachPoint = 3;
    AIManager& manager = AIManager::Require();
    mConfig = manager.ConfigForNumber(MyNumber);
    mDifficulty = manager.MatchDifficulty();
    mLastCheckTime = Game::RealTime();
    mPreviousWeight = lord.Weight;
    if (game) {
        game->PlayersAI.push_back(this);
        mRegistered = true;
        mAttackedToken = game->BuildingAttacked.Subscribe([this](Building* b, Player*) { BuildingAttacked(b); });
    }
    ChangeState(State::Idle);
}

AIController::~AIController() {
    // Freed without having been destroyed (a scene torn down wholesale): still leave the registry.
    if (!mRegistered) return;
    if (Game* game = Game::Get()) {
        game->BuildingAttacked.Unsubscribe(mAttackedToken);
        std::erase(game->PlayersAI, this);
    }
}

float AIController::sMapRadius() {
    Game* game = Game::Get();
    return game ? game->MapSize * 0.5f : 0;
}

// ---- helpers ---------------------------------------------------------------------------------

Vec2 AIController::Position() const {
    Player* p = mPlayer.Get();
    return p ? p->Position : Vec2{};
}

float AIController::OwnWeight() const {
    Player* p = mPlayer.Get();
    return p ? p->Weight : 0;
}

float AIController::LordHealth() const {
    Player* p = mPlayer.Get();
    Soldier* lord = p ? p->Lord() : nullptr;
    if (!lord || lord->HP <= 0) return 0;
    return lord->CurrentHP / lord->HP;
}

Random& AIController::Rng() const { return AIManager::Require().Rng(); }

void AIController::StopCapture() {
    mCaptureTarget.Reset();
    if (Player* p = mPlayer.Get()) p->StopCapture();
}

Building* AIController::TargetBuilding() const { return mTargetBuilding.Get(); }
Player* AIController::TargetPlayer() const { return mTargetPlayer.Get(); }

void AIController::SetTargetBuilding(Building* b) {
    mTargetBuilding = b;
    if (b) mTargetPosition = b->Position;
}

void AIController::SetTargetPosition(Vec2 p) {
    // A coordinate off the map keeps the lord's own coordinate on that axis.
    float r = sMapRadius();
    Vec2 own = Position();
    if (std::abs(p.x) > r) p.x = own.x;
    if (std::abs(p.y) > r) p.y = own.y;
    mTargetPosition = p;
}

void AIController::Prune() {
    for (auto& levels : mBuildings)
        for (auto& list : levels) std::erase_if(list, [](const Ref<Building>& b) { return !Standing(b.Get()); });
    for (auto& list : mBuildingToRepair)
        std::erase_if(list, [](const Ref<Building>& b) { return !Standing(b.Get()); });
}

int AIController::BuildingCount(BuildingType type, int level) const {
    if (level < 0 || level >= LEVELS) return 0;
    const auto& list = mBuildings[ToInt(type)][level];
    return static_cast<int>(std::count_if(list.begin(), list.end(), [](const Ref<Building>& b) { return Standing(b.Get()); }));
}

int AIController::Points(BuildingType type) {
    int points = 0;
    for (int level = 0; level < LEVELS; ++level) points += (level + 1) * BuildingCount(type, level);
    return points;
}

bool AIController::IsMine(const Building* b) const {
    if (!b) return false;
    for (const auto& list : mBuildings[ToInt(b->Type)])
        for (const auto& r : list)
            if (r.Get() == b) return true;
    return false;
}

bool AIController::InRepairList(const Building* b) const {
    if (!b) return false;
    for (const auto& list : mBuildingToRepair)
        for (const auto& r : list)
            if (r.Get() == b) return true;
    return false;
}

void AIController::RemoveFromLists(Building* b) {
    for (auto& levels : mBuildings)
        for (auto& list : levels) std::erase_if(list, [b](const Ref<Building>& r) { return r.Get() == b; });
    for (auto& list : mBuildingToRepair) std::erase_if(list, [b](const Ref<Building>& r) { return r.Get() == b; });
}

Building* AIController::FirstUpgradable(BuildingType type) {
    // A building at its top level has no upgrade (the same action would be a repair).
    for (int level = 0; level < LEVELS - 1; ++level)
        for (const auto& r : mBuildings[ToInt(type)][level])
            if (Standing(r.Get()) && r->CanUpgrade()) return r.Get();
    return nullptr;
}

// ---- frame -----------------------------------------------------------------------------------

void AIController::Update() {
    Player* lord = mPlayer.Get();
    if (!lord || lord->IsDestroying() || !mConfig || !Game::Get()) return;

    float weight = lord->Weight;
    if (weight < mPreviousWeight && PlayerState != State::Flee && weight <= mConfig->WeightToFlee) DangerAlert();
    mPreviousWeight = weight;

    switch (PlayerState) {
        case State::Idle: UpdateIdle(); break;
        case State::Attack: UpdateAttack(); break;
        case State::Flee: UpdateFlee(); break;
        case State::Defend: UpdateDefend(); break;
        case State::Build: UpdateBuild(); break;
        case State::AttackBase: UpdateAttackBase(); break;
    }
    DetectPlayersAndBuildings();
}

void AIController::OnDestroy() {
    Game* game = Game::Get();
    if (!game || !mRegistered) return;
    mRegistered = false;
    game->BuildingAttacked.Unsubscribe(mAttackedToken);
    std::erase(game->PlayersAI, this);
    if (!game->PlayersAI.empty() || game->IsDestroying()) return;
    Matchmaking* mm = Matchmaking::Get();
    if (mm && !mm->IsOffline) return;
    Player* me = game->MyPlayer;
    if (me && !me->IsDestroying()) game->WinOffline();
}

void AIController::ChangeState(State state) {
    PlayerState = state;
    if (state == State::Build) ChooseNextBuilding();
    else if (state == State::Idle) FindNextPos();
}

bool AIController::Move(float sqrDist) {
    Player* lord = mPlayer.Get();
    if (!lord) return false;
    Vec2 d = mTargetPosition - lord->Position;
    mDir = d;
    float dist2 = d.SqrMagnitude();
    if (dist2 <= sqrDist) return false;
    float groups = static_cast<float>(std::max<std::size_t>(1, lord->SplitPositions.size()));
    float denom = lord->Weight / groups + lord->WeightSpeedFactor;
    float factor = denom > 0 ? lord->WeightSpeedFactor / denom : 1;
    float step = Game::DeltaTime() * Speed * factor;
    Vec2 n = d.Normalized();
    // Never step past the point: at a coarse frame time the lord would swing around it.
    lord->Position += n * std::min(step, std::sqrt(dist2));
    lord->UpdateNotNullDir(n);
    return true;
}

// ---- sensor ----------------------------------------------------------------------------------

Building* AIController::FindNearestEnemyBuilding(bool (*accept)(const Building&), float maxDistance, bool raid) const {
    Player* lord = mPlayer.Get();
    Game* game = Game::Get();
    if (!lord || !game) return nullptr;
    Vec2 pos = lord->Position;
    Building* best = nullptr;
    float bestD = maxDistance * maxDistance;
    const bool mayRaidHuman = !raid || MayHuntHuman();
    auto consider = [&](Building* b) {
        if (!Standing(b) || b->Team == lord->Team || !accept(*b)) return;
        if (!mayRaidHuman && b->Owner && !b->Owner->IsIA) return;
        float d = Vec2::SqrDistance(b->Position, pos);
        if (d <= bestD) {
            if (best && d == bestD) return;
            best = b;
            bestD = d;
        }
    };
    if (PhysicsWorld* physics = PhysicsWorld::Get()) {
        std::array<Collider*, MAX_DANGER_BODIES> hits{};
        int n = physics->OverlapCircle(pos, maxDistance, MaskOf(Layer::Buildings), hits);
        for (int i = 0; i < n; ++i)
            if (auto* b = hits[static_cast<std::size_t>(i)]->OwnerAs<Building>()) consider(b);
    } else {
        for (Building* b : game->Buildings) consider(b);
    }
    return best;
}

Building* AIController::FindDangerousBuilding() const {
    return FindNearestEnemyBuilding(&IsDefence, DetectionDistanceBuilding, false);
}

bool AIController::HuntsAHuman() const {
    if (PlayerState == State::Attack) {
        const Player* t = mTargetPlayer.Get();
        return t && !t->IsIA;
    }
    if (PlayerState == State::AttackBase) {
        const Building* b = mTargetBuilding.Get();
        return b && b->Owner && !b->Owner->IsIA;
    }
    return false;
}

bool AIController::MayHuntHuman() const {
    if (Game::RealTime() - mLastCheckTime < mDifficulty.HumanGraceSeconds) return false;
    if (mDifficulty.MaxHumanHunters <= 0 || HuntsAHuman()) return true;
    Game* game = Game::Get();
    if (!game) return true;
    int hunters = 0;
    for (const AIController* c : game->PlayersAI)
        if (c && c != this && c->HuntsAHuman()) ++hunters;
    return hunters < mDifficulty.MaxHumanHunters;
}

bool AIController::FewLordsLeft() const {
    const int lordsLeft = mDifficulty.PressWhenLordsLeft;
    Game* game = Game::Get();
    if (lordsLeft <= 0 || !game) return false;
    const auto alive = std::count_if(game->Players.begin(), game->Players.end(), [](Player* p) { return AliveLord(p); });
    return alive >= 2 && alive <= lordsLeft;
}

bool AIController::PressesTheAttack() const {
    Game* game = Game::Get();
    Player* me = mPlayer.Get();
    if (!AliveLord(me) || !FewLordsLeft()) return false;
    // The heaviest AI lord (the first in number of equals) presses; a heavier human does not stop it.
    for (const AIController* c : game->PlayersAI) {
        if (!c || c == this || !AliveLord(c->Lord())) continue;
        const float w = c->Lord()->Weight;
        if (w > me->Weight || (w == me->Weight && c->MyNumber < MyNumber)) return false;
    }
    return true;
}

Player* AIController::PressPrey() const {
    if (!PressesTheAttack()) return nullptr;
    Game* game = Game::Get();
    Player* me = mPlayer.Get();
    // The AI lords first: the player is left for last.
    Player* best = nullptr;
    float bestD = 0;
    for (bool ai : {true, false}) {
        if (!ai && !MayHuntHuman()) break;
        for (Player* p : game->Players) {
            if (p == me || !AliveLord(p) || p->IsIA != ai || p->Team == me->Team) continue;
            float d = Vec2::SqrDistance(p->Position, me->Position);
            if (!best || d < bestD) {
                best = p;
                bestD = d;
            }
        }
        if (best) return best;
    }
    return nullptr;
}

Building* AIController::NearestBuildingOf(const Player& owner) const {
    Game* game = Game::Get();
    Vec2 pos = Position();
    Building* best = nullptr;
    float bestD = 0;
    for (Building* b : game->Buildings) {
        if (!Standing(b) || b->Owner.Get() != &owner) continue;
        float d = Vec2::SqrDistance(b->Position, pos);
        if (!best || d < bestD) {
            best = b;
            bestD = d;
        }
    }
    return best;
}

void AIController::BuyWhilePressing(bool againstAI) {
    // The chase is the lord's last business: everything in the purse goes into soldiers, as many
    // as the food allows, without the walk back to the base a food shortage would start.
    Player* lord = mPlayer.Get();
    for (int i = 0; lord && i < mDifficulty.SoldiersPerPurchase && !ArmyAtCap(againstAI); ++i) {
        int type = DrawAffordableType();
        if (type < 0) return;
        int before = lord->Gold;
        lord->BuySoldier(type, true);
        int spent = before - lord->Gold;
        if (spent <= 0) return;
        mGoldSpentInArmy += spent;
    }
}

void AIController::DetectPlayersAndBuildings() {
    double now = Game::RealTime();
    if (now - mLastDetection < mDifficulty.SensorPeriod) return;
    mLastDetection = now;
    Player* lord = mPlayer.Get();
    if (!lord) return;

    Building* danger = FindDangerousBuilding();
    mTargetPlayer.Reset();
    float own = lord->Weight;
    // The end of the match: the heaviest AI lord of the few left goes after the others wherever
    // they are, and flees only when beaten (DangerAlert), or the last lords kept out of each
    // other's way for the rest of the match.
    if (Player* quarry = LordHealth() > 1.0f / 3.0f ? PressPrey() : nullptr) {
        if (PlayerState != State::Attack || quarry != mChasedPrey.Get()) {
            mChasedPrey = quarry;
            mChaseStart = now;
        }
        mPressing = true;
        BuyWhilePressing(quarry->IsIA);
        // A lord runs as fast as his hunter, his buildings do not: the press goes for them first,
        // and the lord who comes to defend them (Defend flees less) is fought there.
        const bool met = std::find(lord->Targets.begin(), lord->Targets.end(), quarry) != lord->Targets.end();
        if (Building* base = met ? nullptr : NearestBuildingOf(*quarry)) {
            if (PlayerState != State::AttackBase || mTargetBuilding != base) {
                SetTargetBuilding(base);
                ChangeState(State::AttackBase);
            }
            return;
        }
        mTargetPlayer = quarry;
        mLastPositionDetected = quarry->Position;
        if (PlayerState == State::AttackBase) StopCapture();
        if (PlayerState != State::Attack) ChangeState(State::Attack);
        return;
    }
    mPressing = false;
    Player* prey = nullptr;
    float preyWeight = 2147483648.0f;
    float aggressiveness = mConfig->Aggressiveness + (PlayerState == State::Defend ? 0.2f : 0.0f);
    if (FewLordsLeft()) aggressiveness = std::max(aggressiveness, mDifficulty.PressFleeShare);
    // Targets may change while the state changes (captures stopped); walk a copy.
    std::vector<Player*> targets = lord->Targets;
    const std::size_t sensed = targets.size();  // the lords the army touches come first
    // A lord without an army worth fighting with yet also keeps out of the way of a stronger lord
    // he sees coming, before the armies meet: a flight that starts in contact loses the army to
    // the pursuer's lunges (nearly every AI lord that died, died fleeing, most with half the army
    // they had built).
    if (mConfig->LookoutDistance > 0 && own <= mConfig->WeightMinToAttack * LOOKOUT_WEIGHT_FACTOR) {
        float reach2 = mConfig->LookoutDistance * mConfig->LookoutDistance;
        for (Player* p : Game::Get()->Players) {
            if (!p || p == lord || p->IsDestroying() || !p->Lord() || p->Team == lord->Team) continue;
            if (Vec2::SqrDistance(p->Position, lord->Position) > reach2) continue;
            if (std::find(targets.begin(), targets.end(), p) == targets.end()) targets.push_back(p);
        }
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Player* t = targets[i];
        if (!t || t->IsDestroying()) continue;
        float total = t->Weight + own;
        if (total > 0 && t->Weight / total > aggressiveness) {
            mTargetPlayer = t;
            mLastPositionDetected = t->Position;
            if (PlayerState == State::AttackBase) StopCapture();
            if (danger) mLastPositionDetected = (mLastPositionDetected + danger->Position) * 0.5f;
            ChangeState(State::Flee);
            return;
        }
        if (t == mGivenUpPrey.Get() && now < mGivenUpUntil) continue;
        // A lord seen only from afar is fled from, never hunted: the chase starts at the army's reach.
        if (i >= sensed) continue;
        // The human lord is attacked only as the difficulty allows: after its grace, by at most its
        // number of hunters, and with the army it asks for.
        const bool human = !t->IsIA;
        if (human && !MayHuntHuman()) continue;
        const float minWeight = mConfig->WeightMinToAttack *
                                (human ? mDifficulty.HumanAttackWeightFactor : mDifficulty.AIAttackWeightFactor);
        if (LordHealth() > 1.0f / 3.0f && own > minWeight && !danger && t->Weight < preyWeight) {
            prey = t;
            preyWeight = t->Weight;
        }
    }
    if (prey) {
        if (PlayerState != State::Attack || prey != mChasedPrey.Get()) {
            mChasedPrey = prey;
            mChaseStart = now;
        }
        mTargetPlayer = prey;
        mLastPositionDetected = prey->Position;
        if (PlayerState == State::AttackBase) StopCapture();
        ChangeState(State::Attack);
        return;
    }
    if (!danger && own > WEIGHT_TO_RAID) {
        if (Building* b = FindNearestEnemyBuilding(&IsEconomy, DetectionDistanceBuilding, true)) {
            SetTargetBuilding(b);
            ChangeState(State::AttackBase);
        }
    }
}

void AIController::DangerAlert() {
    Player* lord = mPlayer.Get();
    StopCapture();
    Vec2 p{};
    if (lord && !lord->Targets.empty() && lord->Targets.front()) p = lord->Targets.front()->Position;
    if (Building* danger = FindDangerousBuilding()) p = p == Vec2{} ? danger->Position : (p + danger->Position) * 0.5f;
    mLastPositionDetected = p;
    ChangeState(State::Flee);
}

// ---- state handlers --------------------------------------------------------------------------

void AIController::UpdateIdle() {
    double now = Game::RealTime();
    if (now - mTimeWhenPointSetted < mTimeToReachPoint) {
        if (Move(IDLE_ARRIVAL_SQ)) return;
        RememberReached(mTargetPosition);
    }
    // Decided on arrival and also when the walk's time is up: a point farther than the walk's time
    // (a coin across the search circle for a heavy army) was never reached, and a lord with the
    // gold for his purchase wandered from point to point without ever buying it.
    Player* lord = mPlayer.Get();
    if (lord && lord->Gold >= mGoldGoal) {
        mGoldGoal = 0;
        ChooseNextState();
        return;
    }
    FindNextPos();
}

void AIController::UpdateAttack() {
    if (LordHealth() < 1.0f / 3.0f) {
        DangerAlert();
        return;
    }
    if (!mTargetPlayer) {
        mGoldGoal = 0;
        ChangeState(State::Idle);
        return;
    }
    Game* game = Game::Get();
    Player* lord = mPlayer.Get();
    // A prey as quick as the army was chased around the map for the rest of the match (neither
    // lord buying, both out of the game): a chase that comes to no fight is given up for a while.
    double now = Game::RealTime();
    if (mChasedPrey != mTargetPlayer) {
        mChasedPrey = mTargetPlayer;
        mChaseStart = now;
    }
    if (!mPressing && now - std::max(mChaseStart, lord->LastFight) > CHASE_GIVE_UP_S) {
        mGivenUpPrey = mTargetPlayer;
        mGivenUpUntil = now + CHASE_IGNORE_S;
        mTargetPlayer.Reset();
        mGoldGoal = 0;
        ChooseNextState();
        return;
    }
    mTargetPosition = mLastPositionDetected;
    float lunge = game->SplitDistance * 1.5f;
    if (Move(lunge * lunge)) return;
    // The split direction travels as a unit vector.
    lord->AddSplitPosition(Player::GetShortPosition(mDir.Normalized()), Player::GetShortPosition(lord->Position));
    Move(IDLE_ARRIVAL_SQ);
}

void AIController::UpdateFlee() {
    if (!mTargetPlayer) {
        ChooseNextState();
        return;
    }
    SetTargetPosition(FleePoint(Position(), mLastPositionDetected));
    Move(FLEE_ARRIVAL_SQ);
    if (ArmyShareShort(ArmyPercent() + 2)) BuySoldier();
}

Vec2 AIController::FleePoint(Vec2 pos, Vec2 threat) {
    // Straight away from the threat. Near the edge that point lies off the map, and clamping it
    // pinned the lord against the edge (in a corner he stood still) until the pursuer caught him:
    // turn the flight along the edge instead, keeping as much distance from the threat as it can.
    Vec2 away = pos - threat;
    float radius = sMapRadius();
    float inner = radius - FLEE_EDGE_MARGIN;
    // A lord already in the strip may run along it, never farther out.
    Vec2 limit{std::min(std::max(inner, std::abs(pos.x)), radius), std::min(std::max(inner, std::abs(pos.y)), radius)};
    auto inside = [limit](Vec2 p) { return std::abs(p.x) <= limit.x && std::abs(p.y) <= limit.y; };
    if (inner <= 0 || away == Vec2{} || inside(pos + away)) return pos + away;
    float len = std::max(away.Magnitude(), FLEE_EDGE_MARGIN);
    Vec2 dir = away.Normalized();
    for (float turn : {45.0f, 90.0f, 135.0f}) {
        Vec2 best;
        float bestD = -1;
        for (float sign : {1.0f, -1.0f}) {
            Vec2 p = pos + Rotate(dir, turn * sign) * len;
            float fromThreat = Vec2::SqrDistance(p, threat);
            if (inside(p) && fromThreat > bestD) {
                best = p;
                bestD = fromThreat;
            }
        }
        if (bestD >= 0) return best;
    }
    // Boxed in on every side: back towards the middle of the map.
    return pos * (1 - len / std::max(pos.Magnitude(), len));
}

bool AIController::ArmyAtCap(bool pressingAI) const {
    Player* lord = mPlayer.Get();
    const int cap = pressingAI ? mDifficulty.PressMaxArmy : mDifficulty.MaxArmy;
    return cap > 0 && lord && lord->SoldiersCount() - 1 >= cap;
}

float AIController::ArmyPercent() const { return mConfig->GoldSpentInArmyPercent + mDifficulty.ArmySharePoints; }

bool AIController::ArmyShareShort(float percent) const {
    // Measured against everything the brain spent, mines, villages and upgrades included: against
    // castles and towers alone one soldier already filled the share of a brain without defences.
    float total = static_cast<float>(mGoldSpentInArmy + mGoldSpentInBuildings + mGoldSpentInEconomy);
    total = std::max(total, mConfig->ArmyShareFloor);
    return static_cast<float>(mGoldSpentInArmy) <= percent * total / 100;
}

void AIController::UpdateDefend() {
    if (Move(BUILD_ARRIVAL_SQ)) return;
    if (!mTargetPlayer) {
        mGoldGoal = 0;
        ChooseNextState();
    }
}

void AIController::UpdateBuild() {
    if (mNextType == -1) {
        ChooseNextState();
        return;
    }
    if (!Move(BUILD_ARRIVAL_SQ)) Build(mNextType);
}

void AIController::UpdateAttackBase() {
    if (LordHealth() < 0.5f) {
        DangerAlert();
        return;
    }
    Player* lord = mPlayer.Get();
    Building* target = mTargetBuilding.Get();
    // A building of the own team (an upgrade target left from building) is never raided.
    if (target && (!Standing(target) || target->Team == lord->Team)) {
        mTargetBuilding.Reset();
        target = nullptr;
    }
    // A raid while saving passes the time until the purse holds the goal: once it does, and no
    // capture is under way, the brain goes to buy. Raids used to run on to their end (often a
    // building across the map) with the gold for the mine or the soldiers in the purse.
    if (mGoldGoal > 0 && lord->Gold >= mGoldGoal && !lord->Capturing) {
        mTargetBuilding.Reset();
        ChooseNextState();
        return;
    }
    if (!target) {
        StopCapture();
        FindNearestBuilding();
        // Nothing to raid: wander and gather instead of standing still.
        if (!mTargetBuilding) ChangeState(State::Idle);
        return;
    }
    if (Move(RangeToAttackBuilding)) return;
    // The capture must be of this building: the sensor retargets a raid to a nearer mine or village
    // without a new order, and an army still capturing the old target (out of its reach, across the
    // map) stood by the new one for minutes without a blow.
    if (lord->Capturing && mCaptureTarget != target) StopCapture();
    if (!lord->Capturing) {
        lord->StartCapture(target->ViewId(), Player::GetShortPosition(target->Position));
        mCaptureTarget = target;
    }
}

// ---- decisions -------------------------------------------------------------------------------

void AIController::ChooseNextState() {
    Player* lord = mPlayer.Get();
    if (!lord) return;
    if (lord->Gold < mGoldGoal) {
        if (lord->Weight > mConfig->WeightMinToAttackBase && LordHealth() > 0.5f)
            ChangeState(State::AttackBase);
        else
            ChangeState(State::Idle);
        return;
    }
    mGoldGoal = 0;
    if (!ArmyShareShort(ArmyPercent()) || ArmyAtCap() || PlayerState == State::Defend) {
        EnterBuild();
        return;
    }
    State before = PlayerState;
    BuySoldiers();
    // A purchase that found the food short already chose to build; keep that.
    if (PlayerState == State::Build && before != State::Build) {
        if (mNextType == -1) NothingToBuild();
        return;
    }
    ChangeState(State::Idle);
}

void AIController::EnterBuild() {
    ChangeState(State::Build);
    if (mNextType == -1) NothingToBuild();
}

void AIController::NothingToBuild() {
    // Standing in Build with nothing to build would freeze the lord: raid when strong, else wander.
    Player* lord = mPlayer.Get();
    if (lord && lord->Weight > mConfig->WeightMinToAttackBase && LordHealth() > 0.5f)
        ChangeState(State::AttackBase);
    else
        ChangeState(State::Idle);
}

bool AIController::BuySoldier() {
    Player* lord = mPlayer.Get();
    Game* game = Game::Get();
    if (!lord || !game || ArmyAtCap()) return false;
    int type = DrawType([](int, const SoldierSettings&) { return true; });
    if (type < 0 || type >= static_cast<int>(game->Soldiers.size())) return false;
    const SoldierSettings* tpl = &game->Soldiers[static_cast<std::size_t>(type)];
    if (lord->MaxFood - lord->Food < tpl->Food) {
        mNeedMoreFood = true;
        ChangeState(State::Build);
        return false;
    }
    mNeedMoreFood = false;
    if (lord->Gold < tpl->Price || lord->SoldierCountByType[type] >= game->MaxSoldierByType) {
        // Saving up for the one type drawn left the brain idle on a purse that would buy several
        // cheaper soldiers: draw again among those it can pay and feed now, and save only when
        // there is none (for the cheapest).
        type = DrawAffordableType();
        if (type < 0) {
            mGoldGoal = CheapestSoldierPrice();
            return false;
        }
        tpl = &game->Soldiers[static_cast<std::size_t>(type)];
    }
    // The lord may still refuse (fight cooldown, limits): only gold that left his purse counts.
    int before = lord->Gold;
    lord->BuySoldier(type, true);
    int spent = before - lord->Gold;
    if (spent <= 0) return false;
    mGoldSpentInArmy += spent;
    return true;
}

void AIController::BuySoldiers() {
    // A purchase is a handful: one soldier per decision left armies far behind a human's.
    const int handful = mDifficulty.SoldiersPerPurchase;
    for (int i = 0; i < handful; ++i) {
        State before = PlayerState;
        if (!BuySoldier() || PlayerState != before) return;
        if (i + 1 < handful && !ArmyShareShort(ArmyPercent())) return;
    }
}

namespace {
// The soldier types a brain buys (Ballista .. Soldier, never the lord nor the giant) that the game
// has templates for, in type order.
template <class F>
void ForEachBuyableType(const Game& game, F&& f) {
    for (int t = 1; t < SOLDIER_TYPE_COUNT && t < static_cast<int>(game.Soldiers.size()); ++t)
        if (t != ToInt(SoldierType::Giant)) f(t, game.Soldiers[static_cast<std::size_t>(t)]);
}
}  // namespace

bool AIController::HasTypeWeights() const {
    return std::any_of(mConfig->SoldierTypeWeights.begin(), mConfig->SoldierTypeWeights.end(),
                       [](float w) { return w > 0; });
}

template <class Accept>
int AIController::DrawType(Accept&& accept) {
    // The accepted types with their weights, in type order; without personality weights one draw
    // among them all alike.
    const bool weighted = HasTypeWeights();
    std::array<int, SOLDIER_TYPE_COUNT> types{};
    std::array<float, SOLDIER_TYPE_COUNT> weights{};
    int n = 0;
    float total = 0;
    ForEachBuyableType(*Game::Get(), [&](int t, const SoldierSettings& tpl) {
        const float w = (weighted ? mConfig->SoldierTypeWeights[static_cast<std::size_t>(t)] : 1.0f) *
                        mDifficulty.SoldierTypeFactors[static_cast<std::size_t>(t)];
        if (w <= 0 || !accept(t, tpl)) return;
        types[static_cast<std::size_t>(n)] = t;
        weights[static_cast<std::size_t>(n++)] = w;
        total += w;
    });
    if (n == 0) return -1;
    if (!weighted) return types[static_cast<std::size_t>(Rng().RangeInt(0, n))];
    float r = Rng().Range(0, total);
    for (int i = 0; i < n; ++i) {
        if (r < weights[static_cast<std::size_t>(i)]) return types[static_cast<std::size_t>(i)];
        r -= weights[static_cast<std::size_t>(i)];
    }
    // Rounding may leave the draw past the last weight: the last accepted type takes it.
    return types[static_cast<std::size_t>(n - 1)];
}

int AIController::DrawAffordableType() {
    Player* lord = mPlayer.Get();
    Game* game = Game::Get();
    return DrawType([&](int t, const SoldierSettings& tpl) {
        return tpl.Price <= lord->Gold && lord->MaxFood - lord->Food >= tpl.Food &&
               std::min(lord->MaxFood, game->MaxPop) >= lord->Food + tpl.Food &&
               lord->SoldierCountByType[t] < game->MaxSoldierByType;
    });
}

int AIController::CheapestSoldierPrice() const {
    // Among the types the personality buys: saving for one it never draws would end in a purse
    // that pays the goal and a draw that finds nothing, over and over.
    const bool weighted = HasTypeWeights();
    int best = 0;
    ForEachBuyableType(*Game::Get(), [&](int t, const SoldierSettings& tpl) {
        if (weighted && mConfig->SoldierTypeWeights[static_cast<std::size_t>(t)] <= 0) return;
        if (mDifficulty.SoldierTypeFactors[static_cast<std::size_t>(t)] <= 0) return;
        if (best == 0 || tpl.Price < best) best = tpl.Price;
    });
    return best;
}

void AIController::RememberReached(Vec2 p) {
    mReached[mReachedNext] = p;
    mReachedNext = (mReachedNext + 1) % mReached.size();
    mReachedCount = std::min(mReachedCount + 1, mReached.size());
}

bool AIController::ReachedBefore(Vec2 p) const {
    for (std::size_t i = 0; i < mReachedCount; ++i)
        if (Vec2::SqrDistance(mReached[i], p) < REACHED_RADIUS * REACHED_RADIUS) return true;
    return false;
}

void AIController::FindNextPos() {
    mTimeWhenPointSetted = Game::RealTime();
    Game* game = Game::Get();
    Player* lord = mPlayer.Get();
    if (!game || !lord) return;
    Vec2 pos = lord->Position;
    for (const auto& [id, ref] : game->NeutralSoldiers) {
        Soldier* s = ref.Get();
        if (!s || s->IsDestroying() || ReachedBefore(s->Position)) continue;
        if (Vec2::SqrDistance(s->Position, pos) < mConfig->RangeToCollectCoins * 4) {
            SetTargetPosition(s->Position);
            return;
        }
    }
    if (PhysicsWorld* physics = PhysicsWorld::Get()) {
        std::array<Collider*, MAX_COIN_BODIES> hits{};
        int n = physics->OverlapCircle(pos, mConfig->RangeToCollectCoins, MaskOf(Layer::Coins), hits);
        // The nearest of them: the first the query returned sent the walk back and forth across
        // the circle, and a brain gathered about half the gold of a player walking the same map.
        const Collider* nearest = nullptr;
        float nearestD = 0;
        for (int i = 0; i < n; ++i) {
            const Collider* hit = hits[static_cast<std::size_t>(i)];
            Vec2 coin = hit->Position();
            if (ReachedBefore(coin)) continue;
            float d = Vec2::SqrDistance(coin, pos);
            if (!nearest || d < nearestD) {
                nearest = hit;
                nearestD = d;
            }
        }
        if (nearest) {
            SetTargetPosition(nearest->Position());
            return;
        }
    }
    int rx = Rng().RangeInt(-10, 10);
    int ry = Rng().RangeInt(-10, 10);
    SetTargetPosition(pos - Vec2(static_cast<float>(rx), static_cast<float>(ry)) * DistanceFactor);
}

Building* AIController::ChooseEnemyBuilding() {
    Player* lord = mPlayer.Get();
    Game* game = Game::Get();
    if (!lord || !game) return nullptr;
    const int humanFirst = std::clamp(mConfig->AttaquePlayerBeforeIAPercent + mDifficulty.HumanRaidPercentBonus, -1, 100);
    const bool drawnAI = Rng().RangeInt(0, 100) > humanFirst;
    const bool mayRaidHuman = MayHuntHuman();
    Vec2 pos = lord->Position;
    auto nearestOwnedBy = [&](bool ai, bool economyOnly) {
        Building* best = nullptr;
        if (!ai && !mayRaidHuman) return best;
        float bestD = 0;
        for (Building* b : game->Buildings) {
            if (!Standing(b) || b->Team == lord->Team || (economyOnly && !IsEconomy(*b))) continue;
            Player* owner = b->Owner.Get();
            if (!owner || owner->IsIA != ai) continue;
            float d = Vec2::SqrDistance(b->Position, pos);
            if (!best || d < bestD) {
                best = b;
                bestD = d;
            }
        }
        return best;
    };
    // The draw says whose buildings come first; when that side has none standing (the human lord
    // fallen or not yet building) the other side's are raided rather than none, or the last lords
    // of a match wandered around their own bases and never met.
    // Within a side, mines and villages before castles and mage towers: a raid of a saving army on
    // the nearest building often went for a defence, whose archers and orbs cut the army down
    // before the capture came near. A side's defences are raided only once none of its mines or
    // villages stands, and still before anything of the other side.
    for (bool ai : {drawnAI, !drawnAI})
        for (bool economyOnly : {true, false})
            if (Building* b = nearestOwnedBy(ai, economyOnly)) return b;
    return nullptr;
}

void AIController::FindNearestBuilding() {
    if (Building* b = ChooseEnemyBuilding()) SetTargetBuilding(b);
}

bool AIController::NeedMoreFood() const {
    Player* lord = mPlayer.Get();
    if (!lord || lord->MaxFood >= FOOD_NEVER_SHORT) return false;
    if (mNeedMoreFood) return true;
    return lord->MaxFood - lord->Food < mConfig->FoodAvailableMin;
}

Building* AIController::ChooseBuildingToRepair(BuildingType type) {
    Building* best = nullptr;
    float bestRatio = 0;
    for (const auto& r : mBuildingToRepair[ToInt(type)]) {
        Building* b = r.Get();
        if (!Standing(b) || b->MaxHP <= 0) continue;
        float ratio = b->HP / b->MaxHP;
        if (!best || ratio < bestRatio) {
            best = b;
            bestRatio = ratio;
        }
    }
    return best && bestRatio < REPAIR_RATIO ? best : nullptr;
}

bool AIController::WantUpgrade() {
    if (mNextType < 0) return false;
    auto type = static_cast<BuildingType>(mNextType);
    if (Building* b = ChooseBuildingToRepair(type)) {
        SetTargetBuilding(b);
        return true;
    }
    if (Rng().RangeInt(0, 100) < mConfig->RatioUpgradeBuildPercent) {
        if (Building* b = FirstUpgradable(type)) {
            SetTargetBuilding(b);
            return true;
        }
    }
    return false;
}

void AIController::ChooseNextBuilding() {
    mTargetBuilding.Reset();
    mNextType = -1;
    Player* lord = mPlayer.Get();
    Game* game = Game::Get();
    if (!lord || !game) return;
    Prune();

    if (Rng().RangeInt(0, 100) < mConfig->RepairFirstPercent) {
        for (int t = sBuildingTypesCount - 1; t >= 0; --t) {
            if (Building* b = ChooseBuildingToRepair(static_cast<BuildingType>(t))) {
                mNextType = t;
                SetTargetBuilding(b);
                return;
            }
        }
    }

    int mines = Points(BuildingType::GoldMine);
    int castles = Points(BuildingType::Castle);
    int towers = Points(BuildingType::MageTower);
    auto allowed = [&](BuildingType t) {
        return lord->BuildingCount < game->MaxBuildings && lord->MyBuildings[ToInt(t)] < game->BuildingAllowed[ToInt(t)];
    };

    // A soldier purchase just failed for want of food: the army cannot grow at all until a village
    // is built or upgraded, so that comes first. After the mine rule, a brain that asks for no
    // defence per mine never reached it and stayed at the starting food while it had mines to build
    // or upgrade.
    if (mNeedMoreFood && ChooseVillage(allowed(BuildingType::Village))) return;

    // A lord that walls in a lost mine counts it until a mine stands again: the defence comes first.
    const int minesToDefend = mConfig->WallInLostMine && mLostMine ? std::max(mines, 1) : mines;
    if (castles + towers >= minesToDefend * mConfig->DefenseBuildingByBase && mConfig->GoldSpentInArmyPercent < 100) {
        mNextType = ToInt(BuildingType::GoldMine);
        if (WantUpgrade()) return;
        if (allowed(BuildingType::GoldMine) && SearchMine()) return;
        if (Building* b = FirstUpgradable(BuildingType::GoldMine)) {
            SetTargetBuilding(b);
            return;
        }
        // No mine to build or upgrade: ask for more defence per mine from now on.
        mGoldGoal = 0;
        mConfig->DefenseBuildingByBase += 2;
        mNextType = -1;
        return;
    }

    if (NeedMoreFood()) {
        ChooseVillage(allowed(BuildingType::Village));
        return;
    }

    int castleShare = static_cast<int>(std::floor(static_cast<float>(mConfig->RatioCastleMageTower) *
                                                  static_cast<float>(castles + towers) / 100.0f));
    mNextType = castles > castleShare ? ToInt(BuildingType::MageTower) : ToInt(BuildingType::Castle);
    if (WantUpgrade()) return;
    if (!allowed(static_cast<BuildingType>(mNextType))) {
        mGoldGoal = 0;
        mNextType = -1;
        return;
    }
    mTargetPosition = SearchBase();
}

bool AIController::ChooseVillage(bool mayBuild) {
    mNeedMoreFood = false;
    mNextType = ToInt(BuildingType::Village);
    if (Building* b = ChooseBuildingToRepair(BuildingType::Village)) {
        SetTargetBuilding(b);
        return true;
    }
    if (!mayBuild) {
        if (Building* b = FirstUpgradable(BuildingType::Village)) {
            SetTargetBuilding(b);
            return true;
        }
        mGoldGoal = 0;
        mNextType = -1;
        return false;
    }
    mTargetPosition = SearchBase();
    return true;
}

Vec2 AIController::SearchBase() const {
    for (int level = 0; level < LEVELS; ++level) {
        const auto& list = mBuildings[ToInt(BuildingType::GoldMine)][level];
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (Standing(it->Get())) return (*it)->Position;
    }
    // The wall goes up around the deposit the lost mine stood on, where the next one will go.
    if (mConfig->WallInLostMine && mLostMine) return *mLostMine;
    return Position();
}

bool AIController::SearchMine() {
    Game* game = Game::Get();
    if (!game) return false;
    Vec2 pos = Position();
    std::vector<PosByDistance> spots;
    spots.reserve(game->MinePos.size());
    for (Vec2 p : game->MinePos) spots.push_back({Vec2::SqrDistance(p, pos), p});
    std::stable_sort(spots.begin(), spots.end(),
                     [](const PosByDistance& a, const PosByDistance& b) { return a.DistanceSqr < b.DistanceSqr; });
    for (const auto& s : spots) {
        if (CheckMineFree(s.Pos)) {
            mTargetPosition = s.Pos;
            return true;
        }
    }
    return false;
}

bool AIController::CheckMineFree(Vec2 pos) const {
    Game* game = Game::Get();
    PhysicsWorld* physics = PhysicsWorld::Get();
    const auto mineType = static_cast<std::size_t>(ToInt(BuildingType::GoldMine));
    if (!game || !physics || game->BuildingsTemplates.size() <= mineType) return false;
    float width = game->BuildingsTemplates[mineType].Width;

    std::array<Collider*, MAX_MINE_PROPS> props{};
    int n = physics->OverlapCircle(pos, width, MaskOf(Layer::Props), props);
    bool deposit = false;
    for (int i = 0; i < n && !deposit; ++i) {
        Object* o = props[static_cast<std::size_t>(i)]->Owner();
        deposit = o && StartsWith(o->Name, "E_Mine");
    }
    if (!deposit) return false;

    std::array<Collider*, MAX_MINE_BUILDINGS> buildings{};
    n = physics->OverlapCircle(pos, width, MaskOf(Layer::Buildings), buildings);
    for (int i = 0; i < n; ++i) {
        Object* o = buildings[static_cast<std::size_t>(i)]->Owner();
        if (o && Contains(o->Name, "GoldMine")) return false;
    }
    return true;
}

bool AIController::CheckPosFree(Vec2 pos, int type) const {
    Game* game = Game::Get();
    PhysicsWorld* physics = PhysicsWorld::Get();
    if (!game || type < 0 || type >= static_cast<int>(game->BuildingsTemplates.size())) return false;
    if (!physics) return true;
    float width = game->BuildingsTemplates[static_cast<std::size_t>(type)].Width;
    std::array<Collider*, MAX_PLACE_BODIES> hits{};
    int n = physics->OverlapCircle(pos, width, Layer::Props | Layer::Buildings, hits);
    for (int i = 0; i < n; ++i) {
        Object* o = hits[static_cast<std::size_t>(i)]->Owner();
        if (!o) continue;
        if (Contains(o->Name, "Tree") || Contains(o->Name, "Bush") || Contains(o->Name, "GroundSlab")) continue;
        return false;
    }
    return true;
}

void AIController::Build(int type) {
    if (Building* b = mTargetBuilding.Get(); Standing(b)) {
        UpgradeRepairBuilding(b);
        return;
    }
    mTargetBuilding.Reset();
    if (type != ToInt(BuildingType::GoldMine)) {
        if (!BuildNearBase(type)) ChooseNextState();
        return;
    }
    if (CheckMineFree(mTargetPosition))
        BuyBuilding(type);
    else
        ChooseNextState();
}

bool AIController::BuildNearBase(int type) {
    Game* game = Game::Get();
    if (!game) return false;
    float mapR = sMapRadius();
    Vec2 centre = mTargetPosition;
    float r = mConfig->RadiusToBuild;
    if (r <= 0) r = PLACE_WIDENING;
    Random& rng = Rng();
    while (true) {
        for (int i = 0; i < PLACE_TRIES; ++i) {
            Vec2 p = centre + Vec2(rng.Range(-r, r), rng.Range(-r, r));
            if (std::abs(p.x) > mapR || std::abs(p.y) > mapR) continue;
            if (game->IsInGiantTerritory(p) || !CheckPosFree(p, type)) continue;
            mTargetPosition = p;
            BuyBuilding(type);
            return true;
        }
        // Once the square covers the whole map there is no free place left to find.
        if (centre.x - r <= -mapR && centre.x + r >= mapR && centre.y - r <= -mapR && centre.y + r >= mapR) {
            return false;
        }
        r += PLACE_WIDENING;
    }
}

void AIController::BuyBuilding(int type) {
    Player* lord = mPlayer.Get();
    Game* game = Game::Get();
    if (!lord || !game || type < 0 || type >= static_cast<int>(game->BuildingsTemplates.size())) return;
    if (game->IsInGiantTerritory(mTargetPosition)) {
        ChooseNextState();
        return;
    }
    const BuildingSettings& tpl = game->BuildingsTemplates[static_cast<std::size_t>(type)];
    if (lord->Gold < tpl.Price) {
        mGoldGoal = tpl.Price;
    } else {
        lord->Gold -= tpl.Price;
        if (CountsAsArmySpending(type))
            mGoldSpentInBuildings += tpl.Price;
        else
            mGoldSpentInEconomy += tpl.Price;
        Building* b = SpawnBuilding(tpl, mTargetPosition, *lord);
        if (b) mBuildings[static_cast<std::size_t>(type)][0].push_back(b);
        mGoldGoal = 0;
    }
    ChooseNextState();
}

void AIController::UpgradeRepairBuilding(Building* building) {
    Player* lord = mPlayer.Get();
    if (!lord || !building) return;
    // At the top level the action is a repair: never paid for a building at full hit points.
    if (!building->CanUpgrade() && building->HP >= building->MaxHP) {
        std::erase_if(mBuildingToRepair[static_cast<std::size_t>(ToInt(building->Type))],
                      [building](const Ref<Building>& r) { return r.Get() == building; });
        mTargetBuilding.Reset();
        ChooseNextState();
        return;
    }
    int price = building->GetUpgradePrice();
    if (lord->Gold < price) {
        mGoldGoal = price;
        ChooseNextState();
        return;
    }
    building->UpgradeBuilding(-1);
    lord->Gold -= price;
    auto type = static_cast<std::size_t>(ToInt(building->Type));
    std::erase_if(mBuildingToRepair[type], [building](const Ref<Building>& r) { return r.Get() == building; });
    int level = building->GetLevel();
    if (level >= 1 && level < LEVELS) {
        auto& from = mBuildings[type][static_cast<std::size_t>(level - 1)];
        auto it = std::find_if(from.begin(), from.end(), [building](const Ref<Building>& r) { return r.Get() == building; });
        if (it != from.end()) {
            from.erase(it);
            mBuildings[type][static_cast<std::size_t>(level)].push_back(building);
        }
    }
    if (CountsAsArmySpending(static_cast<int>(type)))
        mGoldSpentInBuildings += price;
    else
        mGoldSpentInEconomy += price;
    mGoldGoal = 0;
    ChooseNextState();
}

// ---- events ----------------------------------------------------------------------------------

void AIController::BuildingAttacked(Building* building) {
    if (!building || InRepairList(building) || !IsMine(building)) return;
    mBuildingToRepair[static_cast<std::size_t>(ToInt(building->Type))].push_back(building);
    if (PlayerState != State::Defend) {
        // Defend walks to the building under attack.
        mTargetPosition = building->Position;
        ChangeState(State::Defend);
    }
}

void AIController::BuildingDestroyed(Building* building) {
    if (!building) return;
    bool mine = IsMine(building);
    if (mine || InRepairList(building)) {
        RemoveFromLists(building);
        if (mTargetBuilding == building) mTargetBuilding.Reset();
        if (mine && building->Type == BuildingType::GoldMine) {
            StopCapture();
            mLostMine = building->Position;
            // Not rebuilt at once into the raid that took it: the next building choice walls it in.
            if (mConfig->WallInLostMine) return;
            mNextType = ToInt(BuildingType::GoldMine);
            mTargetPosition = building->Position;
            UpdateBuild();
        }
        return;
    }
    if (mTargetBuilding == building) {
        mTargetBuilding.Reset();
        StopCapture();
        ChooseNextState();
    }
}

}  // namespace kravo
