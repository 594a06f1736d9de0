/*
 * Carries a building from spawn to removal. FromSpawn turns a room client spawn into a live
 * building through Create, InitCommon and InitLive, while CreatePreview stops after InitCommon, so
 * a preview has no owner, collider or remote calls. Each frame Update pays the owner, looks for
 * lords in reach, lets the next shooter fire and ends the building once its hit points are gone.
 * Hits, sales and upgrades arrive outside that step and share hit points, level and killer id with
 * it. DestroyBuilding is their common end and takes back the food limit and counts the owner was
 * given.
 */
#include "units/building.h"


#include <charconv>
#include <cmath>

#include "ai/ai_controller.h"
#include "army/army_net.h"
#include "army/player.h"
#include "match/game.h"
#include "match/hud.h"
#include "match/match_events.h"
#include "online/matchmaking.h"
#include "online/teams.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/net/room_client.h"
#include "platform/random.h"
#include "shop/card_desc.h"
#include "units/projectile.h"
#include "units/soldier.h"

namespace kravo {

namespace {

// A Ref can still resolve to an object whose destruction has begun; here that counts as an empty
// reference. Owners and targets go through this before their members are used.
template <class T>
T* Live(const Ref<T>& r) {
    T* p = r.Get();
    return p && !p->IsDestroying() ? p : nullptr;
}

bool IsTutorial() {
    auto* mm = Matchmaking::Get();
    return mm && mm->IsTutorial;
}

// The team of the local player, empty without a local lord.
std::string LocalTeam() {
    Game* game = Game::Get();
    return game && game->MyPlayer ? game->MyPlayer->Team : std::string();
}

// Team prefix of a player's label: his team name ("[red]") when he is in a team, else nothing.
std::string TeamPrefix(int playerId) {
    auto* teams = Teams::Get();
    return teams ? teams->GetTeamNameById(playerId) : std::string();
}

// Shortest decimal text that reads back as the same float.
std::string ShortestDecimal(float v) {
    // Thirty-two characters are ample for the shortest form of a float, so the error code of the
    // result is not looked at: 12.5 gives "12.5" and 20 gives "20".
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// Halves go to the even neighbour.
long RoundHalfEven(double v) {
    // std::round sends halves away from zero, so only an exact half is redone on v / 2: 2.5
    // becomes 2 * round(1.25) = 2, and 3.5 becomes 2 * round(1.75) = 4.
    double r = std::round(v);
    if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v / 2.0);
    return static_cast<long>(r);
}

}  // namespace

// ---- creation -------------------------------------------------------------------------------

Building::Building(const BuildingSettings& settings) : BuildingSettings(settings) {}

Building::~Building() = default;

// InitLive is not called, so the preview stays out of Game::Buildings and adds nothing to a
// player's totals. Update skips it, and DestroyBuilding merely takes it out of the scene without
// reward or event.
Building* Building::CreatePreview(const BuildingSettings& settings, Vec2 position) {
    auto* b = CurrentScene().Spawn<Building>(settings);
    b->Name = settings.TemplateName;
    b->Position = position;
    b->InitCommon();
    b->mPreview = true;
    b->OwnerName.Value.clear();
    b->CaptureFill.Visible = false;
    b->MinimapIcon.Visible = false;
    b->BuildingSprite.Colour = {1, 1, 1, 0.5f};
    for (auto& a : b->Archers) a.Visible = false;
    for (auto& f : b->Feathers) f.Visible = false;
    return b;
}

// InitCommon must run first: it empties Targets and stores the base values before InitLive
// registers the building and hands it to its lord, whose totals depend on them.
Building* Building::Create(const BuildingSettings& settings, Vec2 position, int ownerViewId,
                           const std::string& ownerName, bool createdHere) {
    auto* b = CurrentScene().Spawn<Building>(settings);
    b->Name = settings.TemplateName;
    b->Position = position;
    b->InitCommon();
    b->InitLive(ownerViewId, ownerName, createdHere);
    return b;
}

NetView* Building::FromSpawn(const SpawnInfo& info) {
    Game* game = Game::Get();
    if (!game) return nullptr;
    const BuildingSettings* settings = nullptr;
    // The scan does not stop at a match, so of two templates with one name the later is used.
    for (const auto& t : game->BuildingsTemplates)
        if (t.TemplateName == info.Template) settings = &t;
    if (!settings) return nullptr;
    const auto* ownerView = ArgAs<std::int32_t>(info.CreationValues, 0);
    const auto* ownerName = ArgAs<std::string>(info.CreationValues, 1);
    // Both values come from the network. A missing or mistyped one ends the spawn here, before an
    // object exists that would have to be removed again.
    if (!ownerView || !ownerName) {
        log::Warn("building {}: creation values must be (int owner view, string name), got {}", info.Template,
                  ToString(info.CreationValues));
        return nullptr;
    }
    Building* b = Create(*settings, info.Position, *ownerView, *ownerName, info.IsMine);
    return &b->MyNetView;
}

void Building::RegisterFactories(RoomClient& room) {
    Game* game = Game::Get();
    if (!game) return;
    for (const auto& t : game->BuildingsTemplates) room.RegisterFactory(t.TemplateName, &Building::FromSpawn);
}

void Building::InitCommon() {
    // Spreads the search period to between 0.4 and 0.6 seconds, so buildings placed together do
    // not all scan the player list in the same frame. Without a client context the plain half
    // second stays.
    if (auto* ctx = ClientContext::Current())
        mUpdateTargetPeriod = UPDATE_TARGET_PERIOD + ctx->GetRandom().Range(-0.1f, 0.1f);
    // Upgrades calculate from these stored values, so the percentages of successive levels add up
    // instead of compounding.
    mBaseFood = Food;
    mBaseDamage = Damage;
    mBaseHP = MaxHP;
    Targets.clear();
}

void Building::InitLive(int ownerViewId, const std::string& ownerName, bool createdHere) {
    mPreview = false;
    mCreatedHere = createdHere;
    // Has to precede the HP line: a MaxHP of 100 becomes 10 and HP then starts at that same 10.
    if (IsTutorial()) MaxHP /= 10;
    HP = MaxHP;
    MinimapIcon.Visible = false;
    // Starts the payout clock at placement, so the first gold comes after a full period rather
    // than in the first frame.
    mLastTick = Now();
    Game* game = Game::Get();
    if (game) {
        if (game->BuildingsTransform) SetParent(game->BuildingsTransform);
        game->Buildings.push_back(this);
        // Records that the list entry exists; OnDestroy removes the building from the list only
        // when this is set.
        mRegistered = true;
    }
    OwnerName.Value = ownerName;
    if (auto* physics = PhysicsWorld::Get()) {
        ColliderDef def;
        def.Kind = BodyKind::Static;
        def.Radius = ColliderRadius;
        def.Layer = Layer::Buildings;
        def.Tag = "Building";
        Collider = physics->CreateCircle(*this, def);
    }
    BindCalls();
    // An id of 0 means no lord. When no lord matches, Team stays empty, so the building holds its
    // fire until a Sync or a later SetOwner supplies a side.
    if (game)
        for (Player* p : game->Players)
            if (p && !p->IsDestroying() && ownerViewId != 0 && p->NetworkId() == ownerViewId) {
                SetOwner(p);
                break;
            }
    CaptureFill.Fill = 1;
    MatchEvents::Raise({MatchEventKind::BuildingPlaced, Position, -1, ToInt(Type), Live(Owner) ? OwnerId : 0});
}

// The sale and upgrade handlers pass on the sender from the call info, because the owner id among
// the arguments is only what that sender claims. SellBuildingRPC and UpgradeBuildingRPC compare
// the two.
void Building::BindCalls() {
    using S = std::int16_t;
    MyNetView.On<S>("AskForSync", [this](S asking, const NetCallInfo& info) {
        // Only the asker itself may ask; the answer goes to it alone.
        if (info.Sender != asking) return;
        AskForSyncRPC(asking);
    });
    MyNetView.On<float, S, S>("Sync", [this](float hp, S owner, S level, const NetCallInfo& info) {
        if (info.Sender != MyNetView.OwnerId() && !MyNetView.IsRoomObject()) return;
        SyncRPC(hp, owner, level);
    });
    MyNetView.On<S>("SellBuilding",
                    [this](S owner, const NetCallInfo& info) { SellBuildingRPC(owner, info.Sender); });
    MyNetView.On<S>("UpgradeBuilding",
                    [this](S owner, const NetCallInfo& info) { UpgradeBuildingRPC(owner, info.Sender); });
}

void Building::Start() {
    // The view is bound by now: a copy asks its creator for the live state.
    if (!mPreview && !mCreatedHere && MyNetView.IsBound())
        MyNetView.Rpc("AskForSync", RpcTarget::Player(MyNetView.OwnerId()),
                      static_cast<std::int16_t>(army_net::LocalPlayerId()));
}

void Building::OnDestroy() {
    // Fire uses this object's members after its wait, so the routine is stopped before anything
    // else is torn down.
    mFireRoutine.Stop();
    Collider.reset();
    if (Game* game = Game::Get(); game && mRegistered) std::erase(game->Buildings, this);
    mRegistered = false;
}

float Building::Now() const {
    return static_cast<float>(Game::RealTime());
}

std::int32_t Building::ViewId() const {
    return MyNetView.ViewId();
}

// ---- owner and team -------------------------------------------------------------------------

void Building::SetOwner(Player* player) {
    // Leaving early for the same player keeps his totals right: a second pass would add the food,
    // the building count and the MineBoost bonus again, while DestroyBuilding takes the food and
    // the count back only once.
    if (!player || Owner.Get() == player) return;
    for (const CardDesc& card : player->EquippedCards)
        if (card.Type == CardType::MineBoost) mBonus += static_cast<int>(card.Value);
    Owner = player;
    OwnerId = player->OwnerId;
    Team = player->Team;
    OwnerName.Value = TeamPrefix(OwnerId) + player->Nickname;
    // An empty local team is ruled out first, so a client without a lord does not take a building
    // of unknown side for a friendly one.
    MinimapIcon.Visible = (!LocalTeam().empty() && player->Team == LocalTeam()) || mVisible;
    ApplyColour(player->Color);
    ShowShooters();
    player->BuildingCount += 1;
    // Food already includes upgrades replayed before the lord was known, so his limit fits the
    // building's level at once.
    player->MaxFood += Food;
    player->MyBuildings[ToInt(Type)] += 1;
    if (player->IsMine && !player->IsIA) {
        if (Game* game = Game::Get()) game->UpdateFood(player->Food, player->MaxFood);
        player->IsWaitingForBuildingCompletion = false;
    }
}

void Building::ApplyColour(const Color& c) {
    MinimapIcon.Colour = c;
    CaptureFill.Colour = c;
    for (auto& f : Feathers) f.Colour = c;
}

void Building::ShowShooters() {
    for (auto& a : Archers) a.Visible = true;
    for (auto& f : Feathers) f.Visible = true;
}

// Changes the side and the label only; Owner and the lord's totals are left to SetOwner.
void Building::UpdateTeam(const std::string& teamName, const std::string& nickname) {
    if (!LocalTeam().empty() && teamName == LocalTeam()) {
        mVisible = true;
        MinimapIcon.Visible = true;
    }
    Team = teamName;
    OwnerName.Value = nickname;
}

void Building::OnSpriteBecameVisible() {
    Game* game = Game::Get();
    if (!game || !game->MyPlayer || mPreview) return;
    mVisible = true;
    MinimapIcon.Visible = true;
}

void OnBuildingBecameVisible::ReportOnScreen(bool onScreen) {
    // Only the change from off to on screen is passed on. Nothing clears mVisible afterwards, so a
    // building seen once keeps its minimap icon when it scrolls away.
    if (onScreen && !mOnScreen) mBuilding->OnSpriteBecameVisible();
    mOnScreen = onScreen;
}

// ---- per frame ------------------------------------------------------------------------------

void Building::Update() {
    if (mPreview || mSwitchedOff) return;
    Game* game = Game::Get();
    const double now = Now();
    Player* owner = Live(Owner);

    // The clock is set to now instead of being moved on by one period, so a stall of 12 seconds
    // with a period of 5 pays once, not twice. With 2 gold per second and a bonus of 3, a payout
    // is 3 + 10 = 13.
    if (GoldPerSec > 0 && owner && now - mLastTick > GoldPerSecPeriod) {
        // A hair of slack: a payout of 14 must not come out as 13.999 and be cut to 13.
        owner->Gold += mBonus + static_cast<int>(GoldPerSecPeriod * GoldPerSec + 1e-3f);
        if (game && owner == game->MyPlayer) game->UpdateGold(owner->Gold, false);
        mLastTick = now;
    }

    if (Damage > 0 && now - mLastTargetUpdate > mUpdateTargetPeriod) {
        mLastTargetUpdate = now;
        RefreshTargets();
    }

    // mAttacking covers the whole building, so one shooter at a time is busy and AttackSpeed is
    // shared by them all. While idle, the turn passes on every frame, target or not, and each
    // shooter measures the target from his own position.
    if (!mAttacking && !Archers.empty()) {
        const int n = static_cast<int>(Archers.size());
        mCurrentArcher %= n;
        mTarget.Reset();
        if (!Targets.empty()) {
            std::vector<Player*> lords;
            for (const auto& t : Targets)
                if (Player* p = Live(t)) lords.push_back(p);
            Vec2 shooter = Position + Archers[mCurrentArcher].Offset;
            if (!lords.empty())
                mTarget = Soldier::ChooseGroupTarget(shooter, lords, Range, Ctx().GetRandom());
            if (Soldier* t = Live(mTarget)) {
                // Set before the routine starts, so that a Fire that ends at once can clear the
                // flag without it being set again afterwards.
                mAttacking = true;
                mFireRoutine =
                    CurrentScene().GetScheduler().Start(Fire(mCurrentArcher, t->Position - shooter, mTarget));
            }
        }
        mCurrentArcher = (mCurrentArcher + 1) % n;
    }

    if (now - mLastHit < FLASH_DURATION) {
        mFlashing = true;
        // Switches the icon on and off every tenth of a second: at 12.34 the floor is 123, odd,
        // alpha 1; at 12.41 it is 124, even, alpha 0.
        MinimapIcon.Colour.a = static_cast<float>(static_cast<long long>(std::floor(now * 10)) % 2);
    } else if (mFlashing) {
        mFlashing = false;
        MinimapIcon.Colour.a = 1;
    }

    // Hits only lower HP; the fall is decided here, once per frame, so several hits in one frame
    // lead to a single destruction.
    if (HP <= 0) DestroyBuilding();
}

void Building::RefreshTargets() {
    // Cleared before the early return, so a building without a side does not keep old targets.
    Targets.clear();
    Game* game = Game::Get();
    // Without a known owner here the building has no side and shoots at nobody.
    if (!game || Team.empty()) return;
    const float reachSq = DetectionDistance * DetectionDistance;
    for (Player* p : game->Players) {
        if (!p || p->IsDestroying() || p->Team == Team) continue;
        // One group in reach is enough, and the break lists its lord once however many groups he
        // has near. The edge counts: with a distance of 10, a group at offset (6, 8) gives 36 + 64
        // = 100 and is a target.
        for (const Vec2& split : p->SplitPositions)
            if (Vec2::SqrDistance(p->Position + split, Position) <= reachSq) {
                Targets.emplace_back(p);
                break;
            }
    }
}

Soldier* Building::CurrentTarget() const {
    return mTarget.Get();
}

Routine Building::Fire(int shooter, Vec2 v, Ref<Soldier> target) {
    // The target is looked up again through its Ref and needs a live lord as well, since the shot
    // is set up with both. Giving up clears mAttacking; otherwise no shooter would get another
    // turn.
    Soldier* t = Live(target);
    Player* lord = t ? Live(t->Owner) : nullptr;
    if (!t || !lord) {
        mAttacking = false;
        co_return;
    }
    Archers[shooter].Rotation = AngleDeg(v);
    mAttacking = true;
    if (shooter >= static_cast<int>(Arrows.size())) {
        // A shooter without a shot to hold fires nothing.
        co_await Wait(1.0 / AttackSpeed);
        mAttacking = false;
        co_return;
    }

    const ProjectileTemplate& held = Arrows[shooter];
    // Several shooters loose arrows that follow the chosen soldier and carry the killer's id; a
    // single one throws an energy ball at the point where the target stands now. A held shot of
    // the other kind is not launched, but the pause still runs.
    const bool volley = Archers.size() > 1;
    const ProjectileKind wanted = volley ? ProjectileKind::Arrow : ProjectileKind::EnergyBall;
    Vec2 at = Position + Archers[shooter].Offset + held.Sprite.Offset;
    Arrows[shooter].Sprite.Visible = false;
    const int killer = Live(Owner) ? OwnerId : 0;
    if (held.Kind == wanted) {
        if (Projectile* shot = Projectile::Launch(held, at, Archers[shooter].Rotation, held.Sprite.Scale)) {
            MatchEvents::Raise({MatchEventKind::Shot, at, -1, ToInt(Type), killer});
            if (volley)
                shot->Init(lord->IsMine, lord, t, nullptr, ArrowSpeed, Damage, killer, Team);
            else
                shot->Init(t->Position, ArrowSpeed, Damage, Team);
        }
    }

    // The pause between shots: an AttackSpeed of 2 waits half a second before the next shooter may
    // start.
    co_await Wait(1.0 / AttackSpeed);
    if (volley) Arrows[shooter].Sprite.Visible = true;
    mAttacking = false;
}

// ---- hits, upgrades, sale, destruction ------------------------------------------------------

void Building::UpdateCapture(float damage, std::int32_t ownerId) {
    Game* game = Game::Get();
    // Only the local player's own building blinks on his minimap.
    if (game && Owner.Get() && Owner.Get() == game->MyPlayer) mLastHit = Now();
    MatchEvents::Raise({MatchEventKind::BuildingHit, Position, -1, ToInt(Type), ownerId, Live(Owner) ? OwnerId : 0});
    HP -= damage;
    CaptureFill.Fill -= damage / MaxHP;
    // Every hit overwrites this, so the reward goes to whoever struck last, not to whoever did the
    // most damage.
    mKillerId = ownerId;
}

// Adds the upgrades already bought to the purchase price: Price 100 with upgrade prices 50 and 80
// gives 150 at level 1. The size check stops the sum at the end of the list.
int Building::GetPriceOnDestroy() const {
    int total = Price;
    for (int i = 0; i < mLevel && i < static_cast<int>(PricesUpgrade.size()); ++i) total += PricesUpgrade[i];
    return total;
}

int Building::GetUpgradePrice() const {
    // Without this, size() - 1 on an empty list would wrap round to a huge index.
    if (PricesUpgrade.empty()) return 0;
    return PricesUpgrade[std::min<std::size_t>(mLevel, PricesUpgrade.size() - 1)];
}

// The last price belongs to the repair, so three prices allow upgrades at levels 0 and 1, and
// level 2 is the top. The cast to int comes before the subtraction: an empty list gives -1 and no
// upgrade, where an unsigned size would wrap.
bool Building::CanUpgrade() const {
    return mLevel < static_cast<int>(PricesUpgrade.size()) - 1;
}

// Describes the next level by the first bonus that is set, in the order damage, gold, food. Damage
// shows the total over the base (10 percent at level 1 gives "+20%"), while food shows the whole
// resulting amount (base 10 plus 5 gives "15").
std::string Building::GetUpgradeInfoText() const {
    const int next = mLevel + 1;
    if (DamageUpgrade > 0) return "+" + ShortestDecimal(DamageUpgrade * static_cast<float>(next)) + "%";
    if (GoldUpgrade > 0) return "+" + std::to_string(RoundHalfEven(static_cast<double>(GoldUpgrade) * next));
    if (FoodUpgrade > 0)
        return std::to_string(mBaseFood + RoundHalfEven(static_cast<double>(FoodUpgrade) * next));
    return {};
}

void Building::UpgradeBuilding(std::int16_t ownerId) {
    Game* game = Game::Get();
    Player* owner = Live(Owner);
    // At the top level this block is skipped and the call becomes a repair: only the hit points
    // and the bar are refilled below.
    if (CanUpgrade()) {
        mLevel += 1;
        Food += FoodUpgrade;
        if (owner) owner->MaxFood += FoodUpgrade;
        if (game && owner && ownerId == army_net::LocalPlayerId() && !owner->IsIA)
            game->UpdateFood(owner->Food, owner->MaxFood);
        // Uses the level just raised: base hit points of 100 with an HPUpgrade of 20 give 140 at
        // level 2.
        const float level = static_cast<float>(mLevel);
        MaxHP = mBaseHP * (1 + level * HPUpgrade / 100);
        Damage = mBaseDamage * (1 + level * DamageUpgrade / 100);
        // Unlike the lines above, this adds to the running rate, in growing steps: with a
        // GoldUpgrade of 10, level 1 adds 10 gold per payout and level 2 another 20.
        GoldPerSec += level * GoldUpgrade / GoldPerSecPeriod;
    }
    HP = MaxHP;
    CaptureFill.Fill = 1;
    if (mLevel < static_cast<int>(UpgradeSpriteName.size()))
        BuildingSprite.Sprite = UpgradeSpriteName[mLevel];
}

void Building::SellBuilding(std::int16_t ownerId) {
    // Naming the owner as the killer makes DestroyBuilding pay him through the same reward path as
    // a kill.
    mKillerId = ownerId;
    DestroyBuilding();
}

void Building::SellBuildingRPC(std::int16_t ownerId, int senderId) {
    // The sender must name himself and must also be the owner known here; otherwise one player
    // could sell another's building.
    if (ownerId != senderId || ownerId != OwnerId) {
        log::Warn("building {}: sale by player {} for owner {} ignored", ViewId(), senderId, ownerId);
        return;
    }
    SellBuilding(ownerId);
}

void Building::UpgradeBuildingRPC(std::int16_t ownerId, int senderId) {
    if (ownerId != senderId || ownerId != OwnerId) {
        log::Warn("building {}: upgrade by player {} for owner {} ignored", ViewId(), senderId, ownerId);
        return;
    }
    UpgradeBuilding(ownerId);
}

void Building::DestroyBuilding() {
    // A sale and a fatal hit can both lead here; the flag lets only the first one pay the reward
    // and lower the owner's totals.
    if (mDestroyed || mPreview) {
        if (mPreview && GetScene()) GetScene()->Destroy(this);
        return;
    }
    mDestroyed = true;
    Game* game = Game::Get();
    Player* me = game ? game->MyPlayer : nullptr;
    MatchEvents::Raise({MatchEventKind::BuildingDestroyed, Position, -1, ToInt(Type), mKillerId, Live(Owner) ? OwnerId : 0});

    // The killer's reward, paid on the killer's client: the local lord's, or offline an AI lord's
    // (every AI lord lives on this client, so its kills are paid here too).
    if (game && mKillerId != 0) {
        Player* killer = nullptr;
        bool local = me && mKillerId == army_net::LocalPlayerId();
        if (local) {
            killer = me;
            if (!army_net::IsOnline())
                for (Player* p : game->Players)
                    if (p && p->OwnerId == mKillerId) {
                        killer = p;
                        break;
                    }
        } else if (!army_net::IsOnline()) {
            Player* p = game->FindPlayerById(mKillerId);
            if (p && p->IsIA && p->IsMine) killer = p;
        }
        if (killer) {
            const float factor = local ? me->GoldOnKillBuildingFactor : killer->GoldOnKillBuildingFactor;
            // The fraction is cut off: a total price of 125 with a factor of 0.5 pays 62.
            const int reward = static_cast<int>(static_cast<float>(GetPriceOnDestroy()) * factor);
            army_net::SendStopCapture(local ? *me : *killer);
            killer->Gold += reward;
            if (local) {
                if (Hud* hud = Hud::Get()) hud->ShowGoldOnKillBuilding(Position, reward);
                game->UpdateGold(me->Gold, true);
            }
        }
    }

    // The reverse of SetOwner. Food contains the upgrades too, so the limit falls by exactly what
    // this building had added.
    if (Player* owner = Live(Owner)) {
        owner->BuildingCount -= 1;
        owner->MaxFood -= Food;
        owner->MyBuildings[ToInt(Type)] -= 1;
        if (game && owner->IsMine && !owner->IsIA) game->UpdateFood(owner->Food, owner->MaxFood);
    }

    // On a client that does not own the view, the object outlives this call until the owner's
    // removal arrives. Until then it must neither update nor be shown, and stopping Fire halfway
    // means its flag has to be cleared by hand.
    mSwitchedOff = true;
    mFireRoutine.Stop();
    mAttacking = false;
    SetActive(false);
    if (MyNetView.IsBound()) {
        if (MyNetView.IsMine()) MyNetView.NetworkDestroy();
    } else if (GetScene()) {
        GetScene()->Destroy(this);
    }

    if (game)
        for (AIController* ai : game->PlayersAI)
            if (ai) ai->BuildingDestroyed(this);
}

// ---- late join ------------------------------------------------------------------------------

void Building::AskForSyncRPC(std::int16_t askingPlayerId) {
    RoomClient* room = RoomClient::Get();
    // The asker may have left the room before his question was handled.
    if (!room || !room->IsInRoom(askingPlayerId)) return;
    MyNetView.Rpc("Sync", RpcTarget::Player(askingPlayerId), HP, static_cast<std::int16_t>(OwnerId),
                  static_cast<std::int16_t>(mLevel));
}

void Building::SyncRPC(float hp, std::int16_t ownerId, std::int16_t level) {
    Game* game = Game::Get();
    OwnerId = ownerId;
    Player* lord = game ? game->FindPlayerById(ownerId) : nullptr;
    const std::string name = lord ? lord->Nickname : "Player";
    UpdateTeam(lord ? lord->Team : std::string(), TeamPrefix(ownerId) + name);
    ApplyColour(Player::GetColor(ownerId));
    ShowShooters();
    // Replays the upgrades on a copy that starts at level 0, and CanUpgrade stops a level that is
    // too high at the top. This must precede the HP line, because each UpgradeBuilding call
    // refills the hit points.
    for (int i = 0; i < level && CanUpgrade(); ++i) UpgradeBuilding(ownerId);
    // A broken value from the network keeps the full hit points rather than a building that
    // can never fall.
    HP = std::isfinite(hp) ? std::min(hp, MaxHP) : MaxHP;
    CaptureFill.Fill = MaxHP > 0 ? HP / MaxHP : 0;
}

// ---- popup ----------------------------------------------------------------------------------

void SellBuilding::Fill(const Building& b) {
    Target = const_cast<Building*>(&b);
    const bool upgrade = b.CanUpgrade();
    UpgradeButton.Visible = upgrade;
    RepairButton.Visible = !upgrade;
    // One call serves both buttons: at the top level GetUpgradePrice returns the last entry, the
    // price of a repair.
    UpgradePrice.Value = std::to_string(b.GetUpgradePrice());
    RepairPrice.Value = std::to_string(b.GetUpgradePrice());
    UpgradeInfo.Value = upgrade ? b.GetUpgradeInfoText() : std::string();
    UpgradeImage.Sprite = b.UpgradeInfoImage;
    UpgradeImage.Visible = upgrade;
}

}  // namespace kravo
