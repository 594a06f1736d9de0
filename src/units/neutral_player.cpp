/*
 * Runs the neutral giant, a player without a human or AI lord whose army is that single soldier.
 * FromSpawn loads the settings, prepares the neutral soldier templates and calls CreateNeutral,
 * which adds the giant on the creating client, while other clients ask the controller for it and
 * receive it through Sync. From then on the controller steers the giant in Wander and sends its
 * position and direction, and the copies smooth towards them. When the giant dies, _RemoveSoldier
 * clears mLord, and the controller's next Update takes the whole player off the network.
 */
#include "units/neutral_player.h"

#include <algorithm>
#include <cmath>

#include "army/army_net.h"
#include "army/formation.h"
#include "army/profile_link.h"
#include "match/game.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"
#include "platform/net/net_view.h"
#include "platform/net/room_client.h"
#include "units/soldier.h"

namespace kravo {

namespace {

using S = std::int16_t;
using SA = std::vector<std::int16_t>;
using FA = std::vector<float>;

// A soldier whose destruction has begun counts as gone, even though its Ref may still resolve.
Soldier* LiveSoldier(const Ref<Soldier>& r) {
    Soldier* s = r.Get();
    return s && !s->IsDestroying() ? s : nullptr;
}

float PositiveField(const data::Reader& r, const std::string& field) {
    const float v = r.Get<float>(field);
    // Written as !(v > 0) because every comparison with NaN is false: v <= 0 would let NaN
    // through. Infinity passes the first test and is caught by the second.
    if (!(v > 0) || !std::isfinite(v)) r.Fail(field, "must be a number above 0");
    return v;
}

// Copies never stream or send positions in the offline room: nobody else is there.
constexpr double POSITION_KEEPALIVE = 1.0;

}  // namespace

// ---- data -----------------------------------------------------------------------------------

NeutralSettings NeutralSettings::Load(const data::Reader& r) {
    NeutralSettings s;
    s.Speed = PositiveField(r, "Speed");
    s.WeightSpeedFactor = PositiveField(r, "WeightSpeedFactor");
    s.RegenSpeed = r.Get<float>("RegenSpeed");
    // Zero is allowed and means no healing; the negated comparison rejects NaN along with negative
    // values.
    if (!(s.RegenSpeed >= 0)) r.Fail("RegenSpeed", "must not be negative");
    s.DetectionDistance = PositiveField(r, "DetectionDistance");
    s.WanderRadius = PositiveField(r, "WanderRadius");
    auto point = r.Get<std::vector<float>>("WanderPoint");
    // Must come before the two elements are read, as a shorter list would be indexed past its end.
    if (point.size() != 2) r.Fail("WanderPoint", "expected [x, y]");
    s.WanderPoint = {point[0], point[1]};
    // Wander turns the giant towards this point whenever it leaves the circle, so a point outside
    // would draw it out instead of back. The edge is refused as well: with radius 10, (6, 8) gives
    // 100 >= 100 and fails, while (3, 4) gives 25 and passes.
    if (s.WanderPoint.SqrMagnitude() >= s.WanderRadius * s.WanderRadius)
        r.Fail("WanderPoint", "must lie inside WanderRadius");
    const data::Reader g = r.Child("Giant");
    s.GiantHP = PositiveField(g, "HP");
    s.GiantDamage = g.Get<float>("Damage");
    if (!(s.GiantDamage >= 0)) g.Fail("Damage", "must not be negative");
    s.GiantRange = PositiveField(g, "Range");
    s.GiantAttackDistance = PositiveField(g, "AttackDistance");
    s.GiantFleeDistance = PositiveField(g, "FleeDistance");
    s.GiantChargeTime = PositiveField(g, "ChargeTime");
    return s;
}

NeutralSettings NeutralSettings::LoadFile(const std::string& file) {
    const auto json = data::LoadJson(file);
    return Load(data::Reader(json, file));
}

std::vector<SoldierSettings> NeutralSettings::MakeTemplates(
    const std::vector<SoldierSettings>& soldierTemplates) const {
    // The whole list is copied, so an index is still a SoldierType value and the ordinary
    // templates keep their own giant. Only the Giant entry is changed; a list too short to hold
    // one comes back as it was, and FromSpawn tests for that case.
    std::vector<SoldierSettings> out = soldierTemplates;
    const auto giant = static_cast<std::size_t>(ToInt(SoldierType::Giant));
    if (out.size() <= giant) return out;
    SoldierSettings& t = out[giant];
    t.HP = GiantHP;
    t.Damage = GiantDamage;
    t.Range = GiantRange;
    t.AttackDistance = GiantAttackDistance;
    t.FleeDistance = GiantFleeDistance;
    t.ChargeTime = GiantChargeTime;
    t.Neutral = true;
    return out;
}

// ---- spawning -------------------------------------------------------------------------------

void NeutralPlayer::RegisterFactory(RoomClient& room) {
    room.RegisterFactory(TEMPLATE_NAME, &NeutralPlayer::FromSpawn);
}

NetView* NeutralPlayer::FromSpawn(const SpawnInfo& info) {
    Game* game = Game::Get();
    if (!game) return nullptr;
    NeutralSettings settings;
    try {
        settings = NeutralSettings::LoadFile();
    } catch (const data::DataError& e) {
        log::Error("the giant is not spawned: {}", e.what());
        return nullptr;
    }
    // The neutral list is built at the first spawn and reused while both lists have the same
    // length, so later giants share its values.
    if (game->NeutralSoldierTemplates.size() != game->SoldierTemplates.size())
        game->NeutralSoldierTemplates = settings.MakeTemplates(game->SoldierTemplates);
    // Two empty lists have equal lengths and skip the step above, so the Giant entry is checked
    // separately, before anything is spawned.
    if (game->NeutralSoldierTemplates.size() <= static_cast<std::size_t>(ToInt(SoldierType::Giant))) {
        log::Error("the giant is not spawned: no soldier templates loaded");
        return nullptr;
    }
    auto* p = CurrentScene().Spawn<NeutralPlayer>();
    p->Position = info.Position;
    p->CreateNeutral(settings, info.IsMine, info.ViewId);
    return p->MyNetView;
}

void NeutralPlayer::CreateNeutral(const NeutralSettings& settings, bool createdHere, int viewId) {
    // A second call would empty the army and bind the remote calls again.
    if (mCreated) return;
    mCreated = true;
    Game* game = Game::Get();
    mNeutral = settings;
    Speed = settings.Speed;
    WeightSpeedFactor = settings.WeightSpeedFactor;
    RegenSpeed = settings.RegenSpeed;
    DetectionDistance = settings.DetectionDistance;
    InvincibilityTime = 0;
    mViewId = viewId;

    formation::Precalculate(game->MaxSoldier);
    Gold = 0;
    Food = 0;
    MaxFood = game->BaseFood;
    Team = TEAM;
    OwnerId = 0;
    // One group at offset zero. Both lists must have the same length, and AddSoldier relies on
    // group 0 when it is given an unknown group.
    SplitPositions.assign(1, Vec2{});
    SoldierGroups.assign(1, SoldierGroup{});
    SoldierCountByType.fill(0);
    Targets.clear();
    mSoldiers.clear();
    mAttackBoost.fill(1);
    mHPBoost.fill(1);
    Name = "NeutralPlayer";
    NicknameText.Value.clear();
    NicknameText.Visible = false;
    MinimapIcon.Visible = false;
    DirectionArrow.Visible = false;
    LifeBar.Colour = kravo::Color{0.85f, 0.2f, 0.2f, 1};
    IsMine = createdHere;

    army_net::Bind(*this);
    BindNeutral();

    // Only the creator makes the giant itself. A copy starts with no soldier and an empty mLord,
    // which Update tolerates because it removes the player only on the controlling client.
    if (createdHere) {
        const int giant = ToInt(SoldierType::Giant);
        AddSoldiers(giant, 1, false, profile_link::DefaultSkinIndex(giant));
    } else {
        // The endpoint is bound once the spawn returns: ask right after.
        Invoke(
            [this]() {
                RoomClient* room = MyNetView->Client();
                if (!MyNetView->IsBound() || !room || MyNetView->IsMine()) return;
                MyNetView->Rpc("AskForSync", RpcTarget::Player(MyNetView->ControllerId()),
                               static_cast<S>(room->LocalPlayerId()));
            },
            0);
    }
    game->NeutralPlayers.push_back(this);
}

void NeutralPlayer::BindNeutral() {
    NetView* v = MyNetView;
    v->On<S>("AskForSync",
             [this](S playerId, const NetCallInfo& info) { AskForSync(playerId, info.Sender); });
    v->On<SA, SA, SA, FA>("Sync",
                          [this](const SA& types, const SA& ids, const SA& groups, const FA& hp,
                                 const NetCallInfo& info) { Sync(types, ids, groups, hp, info.Sender); });
    // The stream carries just the direction; the position travels separately through
    // SendNeutralPosition.
    v->SetStream([this](NetArgs& out) { WriteDirection(out); },
                 [this](const NetArgs& in, const NetCallInfo&) { ReadDirection(in); });
}

void NeutralPlayer::OnDestroy() {
    Game* game = Game::Get();
    // Gone with a live giant (the room object went away, not the giant's death): the map has no
    // giant any more, so the master client may spawn the next one.
    const bool hadGiant = LiveSoldier(mLord) != nullptr;
    // These handlers capture this, so they are taken off the view before the object goes.
    if (MyNetView) {
        MyNetView->Off("AskForSync");
        MyNetView->Off("Sync");
        MyNetView->SetStream(nullptr, nullptr);
    }
    Player::OnDestroy();
    // After a death _RemoveSoldier has already cleared HasGiant; clearing it again here could wipe
    // the flag of a giant spawned since.
    if (game && hadGiant) game->HasGiant = false;
}

// ---- soldiers -------------------------------------------------------------------------------

std::int16_t NeutralPlayer::AddSoldier(int soldierType, std::int16_t id, int group, std::int16_t skinIndex,
                                       float currentHp) {
    // An id of 0 asks for a fresh number, any other id comes from a Sync and is kept. A known id
    // is reported and returned without a second soldier, so a repeated Sync does not double the
    // giant. The return value 0 means nothing was added.
    Game* game = Game::Get();
    if (id != 0 && mSoldiers.count(id)) {
        log::Warn("duplicate id {}", id);
        return id;
    }
    if (soldierType < 0 || soldierType >= static_cast<int>(game->NeutralSoldierTemplates.size())) {
        log::Warn("AddSoldier: unknown neutral soldier type {}", soldierType);
        return 0;
    }
    if (group < 0 || group >= static_cast<int>(SoldierGroups.size())) group = 0;

    Soldier* s =
        Soldier::Create(game->NeutralSoldierTemplates[soldierType], this, Position + SplitPositions[group]);
    s->ChangeSkin(skinIndex);
    // The giant is the whole army and its lord at once; Update, Wander and OnDestroy find it
    // through mLord.
    mLord = s;
    s->CurrentHP = s->HP;
    s->Owner = this;
    s->OwnerId = static_cast<std::int16_t>(MyNetView ? MyNetView->OwnerId() : 0);
    if (id == 0) {
        id = static_cast<std::int16_t>(mCreatedSoldiersCount + 1);
        mCreatedSoldiersCount = id;
    } else {
        // Lifts the counter to a received id, so that numbers handed out later stay unique: after
        // id 5 the next fresh one is 6, even if this client created none before.
        mCreatedSoldiersCount = std::max(mCreatedSoldiersCount, id);
    }
    s->Id = id;
    s->Name = std::string(SoldierTypeName(static_cast<SoldierType>(soldierType))) + std::to_string(id);
    mSoldiers[id] = s;
    SoldierGroups[group][soldierType].push_back(s);
    // Zero stands for full hit points, which were set above; another value replaces them.
    if (currentHp != 0) s->CurrentHP = currentHp;
    mNeedToReposition = true;
    return id;
}

bool NeutralPlayer::CanTakePrize(const Player& killer, int type) const {
    Game* game = Game::Get();
    // The food cost comes from the ordinary soldier record, since the prize joins the killer's
    // army as a normal soldier. The lower of his own limit and MaxPop applies: with limits 50 and
    // 40 and 35 food in use, a cost of 5 still fits and 6 does not.
    const SoldierSettings& record = game->Soldiers.at(type);
    return killer.SoldiersCount() < game->MaxSoldier &&
           killer.SoldierCountByType[type] < game->MaxSoldierByType &&
           std::min(killer.MaxFood, game->MaxPop) >= killer.Food + record.Food;
}

void NeutralPlayer::_RemoveSoldier(std::int16_t id, std::int16_t killerId) {
    Game* game = Game::Get();
    auto it = mSoldiers.find(id);
    if (it != mSoldiers.end()) {
        Soldier* s = it->second.Get();
        // If the soldier object is already gone, the prize still goes out, with Giant as its type.
        const int type = s ? s->TypeInt : ToInt(SoldierType::Giant);
        // The killer's own client hands him the prize and announces it to the others.
        Player* killer = killerId != 0 ? game->FindPlayerById(killerId) : nullptr;
        // The removal may run on several clients, but only the one that controls the killer adds
        // the prize, so he receives it once. The type is checked before CanTakePrize indexes the
        // records with it.
        if (killer && killer->IsMine && IsValidSoldierType(type) &&
            type < static_cast<int>(game->Soldiers.size())) {
            if (CanTakePrize(*killer, type))
                killer->AddSoldiers(type, 1, true, profile_link::DefaultSkinIndex(type));
            else if (killer == game->MyPlayer)
                game->DisplayMessage("No room in your army for the giant");
        }
        mSoldiers.erase(it);
        // Also sweeps out references that have gone empty. When s is null, these are exactly the
        // ones that stood for the lost soldier.
        for (auto& group : SoldierGroups)
            for (auto& list : group)
                std::erase_if(list, [s](const Ref<Soldier>& r) { return !r || r.Get() == s; });
        if (s) CurrentScene().Destroy(s);
        log::Warn("Giant = false");
        // Marks the map as free for another giant and records the time of this death.
        game->HasGiant = false;
        game->SetGiantLastDeathTime();
    }
    // A removal naming another id leaves a living giant its owner (else the neutral player would
    // go away while its giant still stands, and no new giant would ever come).
    if (!LiveSoldier(mLord) || mSoldiers.empty()) mLord.Reset();
}

// ---- frame step -----------------------------------------------------------------------------

void NeutralPlayer::Update() {
    // With a live giant: heal, update the bar, find targets, move or smooth, then place the
    // soldier. The order matters, since PlaceSoldiers needs this frame's position and angle.
    // Without one, only the delayed calls and the final removal remain.
    Game* game = Game::Get();
    if (!game || !mCreated) return;
    // Control can pass to another client, so this is read afresh each frame. Before the view is
    // bound, the value set in CreateNeutral stays in force.
    IsMine = MyNetView->IsBound() ? MyNetView->IsMine() : IsMine;

    if (Soldier* giant = LiveSoldier(mLord)) {
        // Heals only while moving, not in a fight, and stops at full: 499.9 of 500 with a
        // RegenSpeed of 20 and a step of 0.02 seconds would reach 500.3 and is held at 500.
        if (giant->CurrentState == Soldier::State::Moving && giant->CurrentHP < giant->HP)
            giant->CurrentHP =
                std::min(giant->HP, giant->CurrentHP + RegenSpeed * CurrentTime().SmoothDeltaTime);
        LifeBar.Fill = giant->HP > 0 ? giant->CurrentHP / giant->HP : 0;
        LifeBarTransform = giant->Position;
        CanvasPosition = giant->Position;

        // Changes to the army are gathered in a flag and laid out no more than once per
        // REPOSITION_PERIOD.
        if (mNeedToReposition && Game::RealTime() - mLastRepositionUpdate > REPOSITION_PERIOD) Reposition();
        UpdateNeutralTargets();
        if (IsMine) {
            Wander();
            SendNeutralPosition();
        } else {
            SmoothRemote();
        }
        // Wander sets the direction to zero during an attack; skipping that case keeps the last
        // angle, where atan2(0, 0) would turn the giant to angle 0.
        if (mDir.SqrMagnitude() > 0) {
            mLastNotNullDir = mDir;
            mAngle = std::atan2(mDir.y, mDir.x);
        }
        PlaceSoldiers();
    }

    UpdateDelayedRPC(false);

    // A copy still waiting for its Sync has no giant either, so only the controller may draw this
    // conclusion.
    if (IsMine && !LiveSoldier(mLord)) DestroyOverNetwork();
}

void NeutralPlayer::UpdateNeutralTargets() {
    Game* game = Game::Get();
    Targets.clear();
    const float reach2 = DetectionDistance * DetectionDistance;
    for (Player* p : game->Players) {
        if (!p || p == this || p->IsDestroying() || p->Team == TEAM) continue;
        // The two lists of another player may differ in length for a moment; the shorter one
        // limits the loop.
        const std::size_t groups = std::min(p->SplitPositions.size(), p->SoldierGroups.size());
        for (std::size_t g = 0; g < groups; ++g) {
            // One group in reach makes its lord a target, and the break enters him once. The
            // comparison is strict, so a group exactly at the detection distance does not count.
            if (Vec2::SqrDistance(p->Position + p->SplitPositions[g], Position) < reach2) {
                Targets.push_back(p);
                break;
            }
        }
    }
}

void NeutralPlayer::Wander() {
    Soldier* giant = LiveSoldier(mLord);
    if (!giant) return;
    // Zeroing the direction stops the giant while it fights and makes it set off for WanderPoint
    // afresh when the fight is over.
    if (giant->CurrentState == Soldier::State::Attacking) {
        mDir = {};
        return;
    }
    const float r = mNeutral.WanderRadius;
    // The giant walks straight on until it leaves the circle round the map's origin, then turns
    // towards WanderPoint. With radius 10 and the point (3, 0), it turns back at (10.1, 0), passes
    // through the point and turns again beyond (-10, 0).
    if (mDir.SqrMagnitude() == 0 || Position.SqrMagnitude() > r * r) {
        mDir = (mNeutral.WanderPoint - Position).Normalized();
        // Standing exactly on the point: set off through the centre.
        if (mDir.SqrMagnitude() == 0) mDir = (-mNeutral.WanderPoint).Normalized();
        // Reached when WanderPoint is the centre itself and the giant stands on it; without some
        // direction it would stay there for good.
        if (mDir.SqrMagnitude() == 0) mDir = {1, 0};
    }
    Position += mDir * (Game::DeltaTime() * Speed * SpeedFactor());
}

void NeutralPlayer::SendNeutralPosition() {
    if (!army_net::IsOnline()) return;
    const double now = Game::RealTime();
    const float rate = army_net::SerializationRate();
    // The limit applies to the squared distance, so steps of up to 0.01 units count as standing
    // still.
    const bool moved = Vec2::SqrDistance(Position, mLastSentPosition) > 1e-4f;
    // At a rate of 10, a moving giant is sent at most every 0.1 seconds and a standing one once a
    // second, which still corrects copies that missed the last move.
    if (now - mLastPositionSent < 1.0 / rate || (!moved && now - mLastPositionSent < POSITION_KEEPALIVE))
        return;
    const auto others = army_net::OtherRoomPlayers();
    // Leaves before the send time is noted, so the first player to join gets a position without
    // waiting for the interval.
    if (others.empty()) return;
    army_net::SendPosition(*this, others, GetShortPosition(Position), PositionCode::EncodeAngle(mAngle));
    mLastPositionSent = now;
    mLastSentPosition = Position;
}

// ---- network --------------------------------------------------------------------------------

void NeutralPlayer::WriteDirection(NetArgs& out) const {
    // ReadDirection accepts exactly three floats, so the constant third value has to stay as long
    // as that check does.
    out.push_back(mDir.x);
    out.push_back(mDir.y);
    out.push_back(0.0f);
}

void NeutralPlayer::ReadDirection(const NetArgs& in) {
    const float* x = ArgAs<float>(in, 0);
    const float* y = ArgAs<float>(in, 1);
    // A malformed packet is dropped whole and the previous direction stays in use.
    if (in.size() != 3 || !x || !y || !ArgAs<float>(in, 2) || !std::isfinite(*x) || !std::isfinite(*y)) {
        log::Warn("giant stream: unexpected values {}", ToString(in));
        return;
    }
    mDir = {*x, *y};
}

// Builds four parallel lists in which entry i describes one soldier. A soldier that is gone keeps
// its place with type -1, which Sync skips, and one found in no group is reported in group 0.
NeutralPlayer::SyncState NeutralPlayer::MakeSyncState() const {
    SyncState st;
    for (const auto& [id, ref] : mSoldiers) {
        Soldier* s = LiveSoldier(ref);
        std::int16_t group = 0;
        if (s) {
            for (std::size_t g = 0; g < SoldierGroups.size(); ++g)
                for (const auto& r : SoldierGroups[g][s->TypeInt])
                    if (r.Get() == s) group = static_cast<std::int16_t>(g);
        }
        st.Types.push_back(s ? static_cast<std::int16_t>(s->TypeInt) : std::int16_t{-1});
        st.Ids.push_back(id);
        st.Groups.push_back(group);
        st.Hp.push_back(s ? s->CurrentHP : 0.0f);
    }
    return st;
}

void NeutralPlayer::AskForSync(std::int16_t playerId, int senderId) {
    // Only the controller holds the state that counts, so other clients stay silent.
    if (!MyNetView->IsBound() || !MyNetView->IsMine()) return;
    RoomClient* room = MyNetView->Client();
    // The answer goes to the player named in the call, so that must be the sender himself;
    // otherwise one client could have lists sent to another.
    if (playerId != senderId) {
        log::Warn("giant AskForSync for player {} sent by player {}: ignored", playerId, senderId);
        return;
    }
    if (!room || !room->IsInRoom(playerId)) return;
    SyncState st = MakeSyncState();
    MyNetView->Rpc("Sync", RpcTarget::Player(playerId), std::move(st.Types), std::move(st.Ids),
                   std::move(st.Groups), std::move(st.Hp));
}

void NeutralPlayer::Sync(const std::vector<std::int16_t>& types, const std::vector<std::int16_t>& ids,
                         const std::vector<std::int16_t>& groups, const std::vector<float>& hp,
                         int senderId) {
    Game* game = Game::Get();
    if (MyNetView->IsBound() && senderId != MyNetView->ControllerId()) {
        log::Warn("giant Sync from player {}, not the controller: ignored", senderId);
        return;
    }
    // The lists come from the network and are read by a common index, so the shortest one sets the
    // count: lengths 2, 2, 1 and 2 use a single entry.
    const std::size_t n = std::min({types.size(), ids.size(), groups.size(), hp.size()});
    if (n != types.size() || n != ids.size() || n != groups.size() || n != hp.size())
        log::Warn("giant Sync: lists of different lengths, {} entries used", n);
    for (std::size_t i = 0; i < n && SoldiersCount() < game->MaxSoldier; ++i) {
        const int type = types[i];
        if (type == -1) continue;
        // An id of 0 would make AddSoldier draw a number of its own, and the giant would then go
        // by different ids on different clients.
        if (ids[i] <= 0) {
            log::Warn("giant Sync: soldier id {} skipped", ids[i]);
            continue;
        }
        // Broken hit points give a whole giant rather than a dead or overfull one.
        float h = hp[i];
        // Zero is AddSoldier's sign for full hit points. With a template of 500, NaN or -3 gives
        // 500, a received 900 is cut to 500, and 120 stays 120.
        if (!std::isfinite(h) || h <= 0) h = 0;
        if (type >= 0 && type < static_cast<int>(game->NeutralSoldierTemplates.size()))
            h = std::min(h, game->NeutralSoldierTemplates[type].HP);
        // An unknown type is passed on as well; AddSoldier reports it and adds nothing.
        AddSoldier(type, ids[i], groups[i], profile_link::DefaultSkinIndex(type), h);
    }
}

}  // namespace kravo
