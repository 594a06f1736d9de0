/*
 * Runs one lord: his creation, soldiers, movement, split groups, orders and the batches that tell
 * other clients about them. Each frame Update moves him or smooths a remote copy, gathers targets
 * and position receivers, places the soldiers in rings and sends the batches that are due. Hits,
 * captures and removals are queued first and change the army only when the matching handler runs
 * on the clients that get the call. mSoldiers registers soldiers by id, while SoldierGroups holds
 * them by split and type; its entries stay parallel to SplitPositions.
 */
#include "army/player.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ai/ai_controller.h"
#include "army/army_net.h"
#include "army/profile_link.h"
#include "engagement/utils.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "match/hud.h"
#include "match/match_events.h"
#include "online/chat.h"
#include "online/matchmaking.h"
#include "online/teams.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"
#include "platform/net/net_view.h"
#include "units/building.h"
#include "units/soldier.h"

namespace kravo {

namespace {

// A missing field keeps the fallback, but a field that is present must hold exactly four numbers
// or loading fails.
Color ReadColor(const data::Reader& r, const std::string& field, Color fallback) {
    if (!r.Has(field)) return fallback;
    auto arr = r.Get<std::vector<float>>(field);
    if (arr.size() != 4) r.Fail(field, "expected four numbers (r, g, b, a)");
    return Color{arr[0], arr[1], arr[2], arr[3]};
}

// Without a Matchmaking object this and the next two questions are answered with no, so the lord
// follows the rules of an ordinary match.
bool IsTutorial() {
    auto* m = Matchmaking::Get();
    return m && m->IsTutorial;
}
bool IsOffline() {
    auto* m = Matchmaking::Get();
    return m && m->IsOffline;
}
bool IsSandbox() {
    auto* m = Matchmaking::Get();
    return m && m->IsSandbox;
}

// One clock for the stamps compared in this code. mLastSerializeTime is the exception: it holds
// network time and must be compared with that.
double Now() {
    return Game::RealTime();
}

}  // namespace

PlayerSettings PlayerSettings::Load(const data::Reader& r) {
    PlayerSettings s;
    s.RegenSpeed = r.Get<float>("RegenSpeed");
    s.AllowedOutsideTime = r.Get<float>("AllowedOutsideTime");
    s.HitRPCDelay = r.Get<float>("HitRPCDelay");
    s.InvincibilityTime = r.Get<float>("InvincibilityTime");
    s.WeightSpeedFactor = r.Get<float>("WeightSpeedFactor");
    auto sizes = r.Get<std::vector<float>>("UnitSizes");
    // The count is checked before the copy because the copy does not grow UnitSizes; a longer list
    // would be written past its end.
    if (sizes.size() != SOLDIER_TYPE_COUNT) r.Fail("UnitSizes", "expected one size per soldier type (9)");
    std::copy(sizes.begin(), sizes.end(), s.UnitSizes.begin());
    s.GoldOnKillFactor = r.Get<float>("GoldOnKillFactor");
    s.GoldOnKillBuildingFactor = r.Get<float>("GoldOnKillBuildingFactor");
    s.FightCoolDown = r.Get<float>("FightCoolDown");
    s.DetectionDistance = r.Get<float>("DetectionDistance");
    s.DetectionDistAddBySplit = r.Get<float>("DetectionDistAddBySplit");
    s.Speed = r.Get<float>("Speed");
    s.YesBuild = ReadColor(r, "YesBuild", s.YesBuild);
    s.NoBuild = ReadColor(r, "NoBuild", s.NoBuild);
    s.LerpSpeed = r.Get<float>("LerpSpeed");
    s.ExtrapolateIncludingRoundTripTime = r.Get<bool>("ExtrapolateIncludingRoundTripTime");
    // SpeedFactor divides by this value plus the weight, so 0 with a weightless army would give 0
    // / 0.
    if (s.WeightSpeedFactor <= 0) r.Fail("WeightSpeedFactor", "must be above 0");
    if (s.HitRPCDelay < 0) r.Fail("HitRPCDelay", "must not be negative");
    return s;
}

// ---- statics --------------------------------------------------------------------------------

Color Player::GetColor(int id) {
    // Multiplying by 8 sends neighbouring ids to hues far apart, and since 8 and 21 share no
    // factor, 21 ids in a row use all 21 hues. Ids 1, 2 and 3 give steps 8, 16 and 3, about 137,
    // 274 and 51 degrees. The second modulo lifts negative ids into range: -1 gives -8, then 13.
    int m = ((id * 8) % 21 + 21) % 21;
    return Utils::HsvToRgb(m * 17.14, 156.0 / 255.0, 201.0 / 255.0);
}

// Gives each lord a hue of his own where possible. The lords are walked by colour id and then
// network id, not in list order, so clients that know the same lords reach the same colours. The
// first holder of a hue keeps it and a later one moves on.
void Player::KeepColoursApart(const std::vector<Player*>& lords) {
    constexpr int HUES = 21;
    std::vector<Player*> order;
    for (Player* p : lords)
        if (p && !p->IsDestroying()) order.push_back(p);
    std::stable_sort(order.begin(), order.end(), [](const Player* a, const Player* b) {
        return a->mColourId != b->mColourId ? a->mColourId < b->mColourId : a->NetworkId() < b->NetworkId();
    });
    std::array<bool, HUES> taken{};
    for (Player* p : order) {
        // The own hue, else the next ones in the order ids give them (id + 1, id + 2, ...).
        int id = p->mColourId;
        // Colour ids 1 and 22 both give hue step 8; the later lord then tries 23, which gives 16.
        // Once all 21 hues are taken the loop ends without a find, and the lord keeps his own
        // colour although another has it.
        for (int step = 0; step < HUES; ++step) {
            const int hue = (((p->mColourId + step) * 8) % HUES + HUES) % HUES;
            if (!taken[static_cast<std::size_t>(hue)]) {
                id = p->mColourId + step;
                taken[static_cast<std::size_t>(hue)] = true;
                break;
            }
        }
        const kravo::Color c = GetColor(id);
        // SetColour walks the soldiers and all buildings, so lords whose colour stays the same are
        // skipped.
        if (!(c == p->Color)) p->SetColour(c);
    }
}

// The colour is copied into each thing drawn for the lord, so assigning Color alone would leave
// his soldiers, bars and buildings in the old one.
void Player::SetColour(kravo::Color c) {
    Color = c;
    LifeBar.Colour = c;
    MinimapIcon.Colour = c;
    for (auto& [id, s] : mSoldiers)
        if (s) s->ColoredSprite.Colour = c;
    if (Game* game = Game::Get())
        for (Building* b : game->Buildings)
            if (b && !b->IsDestroying() && b->Owner.Get() == this) b->ApplyColour(c);
}

// Null and dying objects sort to the end, and their positions are never read. Two such objects
// compare as equal, which keeps the ordering valid for the sort.
void Player::SortByDistance(Vec2 pos, std::vector<Object*>& objects) {
    std::stable_sort(objects.begin(), objects.end(), [pos](Object* a, Object* b) {
        bool ma = !a || a->IsDestroying(), mb = !b || b->IsDestroying();
        if (ma || mb) return !ma && mb;
        return Vec2::SqrDistance(a->Position, pos) < Vec2::SqrDistance(b->Position, pos);
    });
}

// The code depends on MapSize, so both clients must use the same map size to read the same place.
// Without a game, encoding and decoding both assume 100.
std::int32_t Player::GetShortPosition(Vec2 position) {
    auto* g = Game::Get();
    return PositionCode(g ? g->MapSize : 100.0f).Encode(position);
}

Vec2 Player::ReadShortPosition(std::int32_t shortPos) {
    auto* g = Game::Get();
    return PositionCode(g ? g->MapSize : 100.0f).Decode(shortPos);
}

// ---- creation -------------------------------------------------------------------------------

Player::Player() : mNetView(std::make_unique<NetView>(this)) {
    // A plain pointer to the view that mNetView owns; the network helpers work through it.
    MyNetView = mNetView.get();
    // Copies the template into the settings part of this lord, so he can change his own values, as
    // Create does with InvincibilityTime in the tutorial, without touching the template.
    if (auto* g = Game::Get()) static_cast<PlayerSettings&>(*this) = g->PlayerTemplate;
}

Player::~Player() = default;

// Runs once; later calls return at once. The order matters: handlers are bound, then the
// containers get their first group, then boosts and colour are set, and only then are soldiers
// added, because AddSoldier reads all of these.
void Player::Create(const std::string& nickname, bool isAI, int ownerPlayerId, bool isMine, int viewId) {
    if (mCreated) return;
    mCreated = true;
    Game* game = Game::Get();
    Nickname = nickname;
    IsIA = isAI;
    OwnerId = ownerPlayerId;
    IsMine = isMine;
    mViewId = viewId;
    army_net::Bind(*this);

    formation::Precalculate(game->MaxSoldier);
    EquippedCards.clear();
    MyBuildings.fill(0);
    mLastNotNullDir = {1, 0};
    mSoldiers.clear();
    // One group and one offset to start with. The two lists must keep the same length and never
    // become empty: new soldiers go to the last group, and the averages divide by the number of
    // offsets.
    SoldierGroups.assign(1, SoldierGroup{});
    SoldierCountByType.fill(0);
    Targets.clear();
    NearPlayers.clear();
    FarPlayers.clear();
    SplitPositions.assign(1, Vec2{});

    NicknameText.Value = Nickname;
    Team = Teams::DefaultTeamText(ownerPlayerId);
    Gold = 0;
    Food = 0;
    MaxFood = game->BaseFood;
    Name = std::string(IsMine ? "MyPlayer_" : "Player_") + std::to_string(NetworkId());

    if (IsSandbox()) {
        MaxFood = 1000;
        Gold = 1000000;
    }
    Color = GetColor(ownerPlayerId);
    mColourId = ownerPlayerId;

    if (IsIA) {
        int b;
        if (IsOffline()) {
            // The brain's number: the first AI lord of a match is 2 (the local player is 1).
            game->IaNumber += 1;
            AINumber = game->IaNumber + 1;
            b = AINumber;
            Team = std::to_string(game->IaNumber + 1);
        } else {
            // Online AI lords all start from the same colour id; KeepColoursApart then moves them
            // to different hues.
            b = 2;
            Team = std::to_string(game->IaNumber + 1);
        }
        Color = GetColor(b);
        mColourId = b;
    }

    LifeBar.Colour = Color;
    MinimapIcon.Colour = Color;
    // He joins the list only after his colour id is final, because KeepColoursApart reads that id
    // from each lord in the list.
    game->Players.push_back(this);
    KeepColoursApart(game->Players);
    OwnerId = ownerPlayerId;
    // AddSoldier multiplies damage and hit points by these, so they must hold 1 before the first
    // soldier is made.
    mAttackBoost.fill(1);
    mHPBoost.fill(1);

    if (IsMine) {
        mStartTime = Now();
        MinimapIcon.Visible = !IsIA;
        MinimapIconScale = 1.5f;
        if (IsIA) {
            // Not sent to the others: a copy asks for the whole army when it is created and gets
            // these soldiers with the answer.
            AddSoldiers(ToInt(SoldierType::Lord), 1, false,
                        profile_link::DefaultSkinIndex(ToInt(SoldierType::Lord)));
            if (IsTutorial()) {
                InvincibilityTime = 0;
                AddSoldiers(ToInt(SoldierType::Soldier), 6, false,
                            profile_link::DefaultSkinIndex(ToInt(SoldierType::Soldier)));
            } else if (AINumber > 0) {
                // Offline AI lords take their own number as owner id, so that kills and targets
                // can tell them apart. The lord's soldier was made just before with the old id, so
                // it is corrected here.
                OwnerId = AINumber;
                for (auto& [id, s] : mSoldiers)
                    if (s) s->OwnerId = static_cast<std::int16_t>(OwnerId);
            }
        } else {
            EquippedCards = profile_link::EquippedCards();
            AddSoldiers(ToInt(SoldierType::Lord), 1, false, profile_link::EquippedSkinIndex(0));
            MyBuildings.fill(0);
            if (auto* teams = Teams::Get(); teams && !teams->MyTeam.empty())
                teams->AddPlayerToTeam(teams->MyTeam, this, teams->IsLeader);
            profile_link::HideBlockCanvas();
            if (auto* cam = GameCamera::Get()) cam->SetTarget(this);
            if (auto* mm = Matchmaking::Get()) mm->HideMainMenu();
            ApplyCards();
            // The lord and the card soldiers use no food; copies learn the bound from "Sync".
            mFoodFreeUpToId = mCreatedSoldiersCount;
            // Adding those soldiers counted their food before the free bound was set. Now that
            // FoodOf gives 0 for them, the total has to start at 0 as well.
            Food = 0;
            game->MyPlayerSpawned();
            game->UpdateGold(Gold, false);
            game->UpdateFood(Food, MaxFood);
            game->MyPlayer = this;
            DirectionArrow.Visible = true;
        }
    } else {
        MinimapIcon.Visible = false;
        // The endpoint is bound once the spawn returns: ask the owner for the army right after.
        Invoke([this]() { army_net::AskForSync(*this); }, 0);
    }
    if (!IsMine) DirectionArrow.Visible = false;

    if (!IsIA) {
        // Buildings that carry this owner's id but were there before him are claimed here. The
        // loop walks a copy of the list, so a change to the list during SetOwner cannot break it.
        for (Building* b : std::vector<Building*>(game->Buildings))
            if (b && !b->IsDestroying() && b->OwnerId == OwnerId) b->SetOwner(this);
    }
    // The offline AI lord's brain, once the lord is complete.
    if (IsIA && IsMine && AINumber > 0) AIController::Attach(*this);
}

// Takes the lord out of the lists and pointers that name him and removes his handlers. Buildings
// of an AI lord are removed too, except in the tutorial.
void Player::OnDestroy() {
    Game* game = Game::Get();
    if (!game) return;
    if (IsIA && !IsTutorial()) game->RemoveBuildings(static_cast<std::int16_t>(OwnerId));
    std::erase(game->Players, this);
    std::erase(game->NeutralPlayers, this);
    // The others' targets are raw pointers gathered once a frame: none may outlive this player.
    for (Player* other : game->Players) std::erase(other->Targets, this);
    if (game->MyPlayer == this) game->MyPlayer = nullptr;
    army_net::Unbind(*this);
}

int Player::NetworkId() const {
    int id = army_net::NetworkId(*this);
    return id ? id : mViewId;
}

Soldier* Player::Lord() const {
    return mLord.Get();
}

// Ids that do not fit the registry's 16-bit key are refused instead of cut down: 65537 would
// otherwise find soldier 1. A soldier being destroyed counts as not found.
Soldier* Player::FindSoldier(int id) const {
    if (id < INT16_MIN || id > INT16_MAX) return nullptr;
    auto it = mSoldiers.find(static_cast<std::int16_t>(id));
    if (it == mSoldiers.end()) return nullptr;
    Soldier* s = it->second.Get();
    return s && !s->IsDestroying() ? s : nullptr;
}

// Ids from 1 up to the bound cost no food. With a bound of 4, soldier 4 counts 0 and soldier 5
// counts his Food. Adding and removing must use the same rule, or Food would drift.
int Player::FoodOf(const Soldier& s) const {
    return s.Id > 0 && s.Id <= mFoodFreeUpToId ? 0 : s.Food;
}

bool Player::IsInvincible() const {
    return Now() - mStartTime < InvincibilityTime;
}

// ---- soldiers -------------------------------------------------------------------------------

std::int16_t Player::AddSoldier(int soldierType, std::int16_t id, int group, std::int16_t skinIndex,
                                float currentHp) {
    Game* game = Game::Get();
    // An unknown type yields 0, an id no soldier gets; AddSoldiersRPC skips such ids as empty
    // places.
    if (!IsValidSoldierType(soldierType) || soldierType >= static_cast<int>(game->SoldierTemplates.size())) {
        log::Warn("AddSoldier: unknown soldier type {}", soldierType);
        return 0;
    }
    // A repeated id means the soldier is already here: it is reported as added and nothing is made
    // twice.
    if (id > 0 && mSoldiers.count(id)) return id;
    if (group < 0 || group >= static_cast<int>(SoldierGroups.size()))
        group = static_cast<int>(SoldierGroups.size()) - 1;

    Soldier* s = Soldier::Create(game->SoldierTemplates[soldierType], this, Position + SplitPositions[group]);
    // Id 0 asks for the next number: after 7 soldiers created, the new one is 8. A given id also
    // becomes the counter, so a copy goes on numbering from the same place as the owner.
    if (id == 0) id = static_cast<std::int16_t>(mCreatedSoldiersCount + 1);
    mCreatedSoldiersCount = id;

    s->ChangeSkin(skinIndex);
    Weight += s->Weight;
    s->ColoredSprite.Colour = Color;
    if (soldierType == ToInt(SoldierType::Lord)) mLord = s;

    s->Owner = this;
    s->OwnerId = static_cast<std::int16_t>(OwnerId);
    s->Id = id;
    // The boosts raise this one soldier and leave the template alone. CurrentHP may start above
    // HP: 100 with a boost of 1.2 starts at 120.
    s->CurrentHP = s->HP * mHPBoost[soldierType];
    s->Damage *= mAttackBoost[soldierType];
    s->Name = std::string(SoldierTypeName(static_cast<SoldierType>(soldierType))) + std::to_string(id);

    mSoldiers[id] = s;
    SoldierGroups[group][soldierType].push_back(s);
    // Must come after the id is set, because FoodOf decides by id whether the soldier eats.
    Food += FoodOf(*s);
    if (IsMine && !IsIA && game->MyPlayer == this) game->UpdateFood(Food, MaxFood);

    // A human lord's soldiers in the tutorial start with ten times their HP whatever was passed
    // in. Elsewhere 0 means keep the boosted value and another number replaces it.
    if (!IsIA && IsTutorial())
        s->CurrentHP = 10 * s->HP;
    else if (currentHp != 0)
        s->CurrentHP = currentHp;
    return id;
}

// The result always has one entry per soldier asked for, and those the cap keeps out stay 0.
// Asking for 5 with room for 2 after id 7 gives 8, 9, 0, 0, 0. A negative count gives an empty
// list.
std::vector<std::int16_t> Player::AddSoldiers(int type, int count, bool sendRPC, std::int16_t skinIndex) {
    Game* game = Game::Get();
    std::vector<std::int16_t> ids(std::max(count, 0), 0);
    for (int i = 0; i < count && SoldiersCount() < game->MaxSoldier; ++i)
        ids[i] = AddSoldier(type, 0, static_cast<int>(SoldierGroups.size()) - 1, skinIndex, 0);
    mNeedToReposition = true;
    if (sendRPC) army_net::SendAddSoldiers(*this, static_cast<std::int16_t>(type), ids, skinIndex);
    return ids;
}

// The id compared is the room's player id of this client. Once the local lord is gone the answer
// is no, since there is nobody to pay.
bool Player::LocalPlayerIsKiller(int killerId) const {
    Game* game = Game::Get();
    if (!game->MyPlayer) return false;
    return killerId == army_net::LocalPlayerId();
}

// Called on each client that carries out a removal, so the choice of killer below decides which
// one pays. The fraction is cut: a price of 25 with a factor of 0.5 pays 12.
void Player::PayKillReward(int killerId, int price) {
    Game* game = Game::Get();
    const int reward = static_cast<int>(price * GoldOnKillFactor);
    // A kill pays whoever made it, on the client that owns the killer (so exactly once).
    Player* killer = nullptr;
    if (LocalPlayerIsKiller(killerId))
        killer = game->MyPlayer;
    else if (Player* p = game->FindPlayerById(killerId); p && p->IsMine && p->IsIA)
        killer = p;
    // A lord earns nothing for his own soldiers.
    if (!killer || killer == this) return;
    killer->Gold += reward;
    if (killer == game->MyPlayer) {
        game->UpdateGold(killer->Gold, true);
        game->Stats.UnitsKilled += 1;
    }
}

// The registry entry goes first, so a second removal of the same id ends at the lookup and pays
// nothing. The reference in SoldierGroups stays behind; loops over the groups skip dead entries
// until Reposition sweeps them out.
void Player::_RemoveSoldier(std::int16_t id, std::int16_t killerId) {
    auto it = mSoldiers.find(id);
    if (it == mSoldiers.end()) return;
    Game* game = Game::Get();
    Ref<Soldier> ref = it->second;
    Soldier* s = ref.Get();
    mSoldiers.erase(it);
    if (!s) return;

    PayKillReward(killerId, s->Price);

    // Decided before the soldier is destroyed, while mLord can still be compared with him.
    const bool wasLord = s == mLord.Get();
    MatchEvents::Raise({MatchEventKind::SoldierDied, s->Position, s->TypeInt, -1, killerId, OwnerId});
    if (wasLord) MatchEvents::Raise({MatchEventKind::LordKilled, s->Position, s->TypeInt, -1, killerId, OwnerId});
    Weight -= s->Weight;
    Food -= FoodOf(*s);
    CurrentScene().Destroy(s);
    if (IsMine && !IsIA && game->MyPlayer == this) game->UpdateFood(Food, MaxFood);

    // The lord's own death frees the rest of the army and leaves mLord empty. On the owning client
    // the next Update sees that and destroys the player over the network.
    if (wasLord) {
        CanvasShown = false;
        mLord.Reset();
        if (LocalPlayerIsKiller(killerId) && game->MyPlayer) game->Stats.LordsKilled += 1;
        LordKilled.Raise(killerId);
        FreeSoldiers();
        if (game->MyPlayer == this) {
            game->GameOver(true, "killed");
            // Sends what is still queued without waiting for the delay, since this lord is about
            // to disappear.
            UpdateDelayedRPC(true);
        }
    }
}

// Outside the map the whole army is destroyed; inside it only the lord himself is, and the others
// are released by Free. The registry and totals are cleared afterwards because none of them
// belongs to him any more.
void Player::FreeSoldiers() {
    for (auto& group : SoldierGroups) {
        for (auto& list : group) {
            for (auto& ref : list) {
                Soldier* s = ref.Get();
                if (!s || s->IsDestroying()) continue;
                if (OutsideMap || s->Type == SoldierType::Lord)
                    CurrentScene().Destroy(s);
                else
                    s->Free();
            }
            list.clear();
        }
    }
    // The freed soldiers are no longer this lord's.
    mSoldiers.clear();
    SoldierCountByType.fill(0);
    Weight = 0;
    Food = 0;
}

void Player::ApplyCards() {
    // Offline play, the tutorial included, is played without cards: its gold goals count on the
    // gold it hands out.
    if (IsSandbox() || IsOffline() || IsTutorial()) return;
    profile_link::ApplyCardEffects(*this, mAttackBoost, mHPBoost);
}

// The order counts: queued batches need a living, bound lord to be sent, so they go out before he
// is given up and destroyed.
void Player::QuitGame() {
    UpdateDelayedRPC(true);
    mLord.Reset();
    DestroyOverNetwork();
}

void Player::DestroyOverNetwork() {
    // QuitGame and the check in Update can both get here, on several frames; the flag lets only
    // the first request through.
    if (mDestroyRequested) return;
    mDestroyRequested = true;
    army_net::DestroyPlayer(*this);
}

// ---- frame step -----------------------------------------------------------------------------

void Player::Update() {
    Game* game = Game::Get();
    if (!game) return;
    const double now = Now();

    // An answer that never comes must not leave the flag set, so it lapses after BUILDTIMER.
    if (IsWaitingForBuildingCompletion && now - mLastAskForBuildingTime > BUILDTIMER)
        IsWaitingForBuildingCompletion = false;

    bool wasInFight = InAFight;
    InAFight = now - LastFight <= FightCoolDown;
    // Leaving a fight is the moment to close the gaps that fallen soldiers left in the formation.
    if (wasInFight && !InAFight) mNeedToReposition = true;

    // The lord moves first because the soldiers are placed around his position. Target detection
    // uses AveragePosition, which is still last frame's value, as UpdateSplitBookkeeping sets it
    // further down.
    UpdateLord();
    UpdateSoldiers();

    if (Soldier* lord = mLord.Get(); lord && !lord->IsDestroying()) {
        const double alive = now - mStartTime;
        // While he is invincible the picture flips six times a second: hidden for the first sixth,
        // shown for the second, and so on.
        if (alive < InvincibilityTime)
            LordPictureShown = static_cast<long long>(alive * 6) % 2 == 1;
        else
            LordPictureShown = true;
        LifeBar.Fill = lord->HP > 0 ? lord->CurrentHP / lord->HP : 0;
        CanvasPosition = lord->Position;
        // Healing stops at HP, and the test beforehand keeps a lord whose boost put him above HP
        // from being pulled down to it.
        if (!OutsideMap && !InAFight && lord->CurrentHP < lord->HP)
            lord->CurrentHP =
                std::min(lord->HP, lord->CurrentHP + RegenSpeed * CurrentTime().SmoothDeltaTime);
        if (IsMine && game->MyPlayer == this) {
            Vec2 d = mLastNotNullDir.Normalized();
            // acos covers only 0 to 180 degrees, so the sign of y picks the half: direction (0,
            // -1) gives -90. The clamp keeps a rounding error just beyond 1 from producing NaN.
            float a = std::acos(Clamp(d.x, -1, 1)) * RAD2DEG;
            DirectionArrowAngle = d.y < 0 ? -a : a;
        }
        UpdateMapBoundary();
    }

    // mCreated protects a lord that Create has not yet given his soldier.
    if (!mLord && IsMine && mCreated) DestroyOverNetwork();

    UpdateSplitBookkeeping();
    UpdateDelayedRPC(false);
    UpdateBuildingGhost();
}

void Player::UpdateLord() {
    Game* game = Game::Get();
    if (IsMine && !IsIA) {
        if (game->MyPlayer == this && !IsTutorial()) game->SetButtonsInteractable(!InAFight);
        mDir = {};
        if (game->HasFocus) ReadInputAndMove();
    }
    if (!IsMine) SmoothRemote();
    if (IsMine && army_net::IsOnline()) SendPosition();
}

void Player::UpdateSoldiers() {
    // The flag stays set until the period has passed, so a burst of changes leads to one sweep
    // instead of one per frame.
    if (mNeedToReposition && Now() - mLastRepositionUpdate > REPOSITION_PERIOD) Reposition();
    UpdateTargetsAndReceivers();
    PlaceSoldiers();
}

// Always above 0 and at most 1 for a weight of 0 or more. With a factor of 100, a weight of 100 in
// one group gives 0.5; split into two groups it gives 100 / 150, about 0.67, so splitting makes
// the army faster.
float Player::SpeedFactor() const {
    float groups = static_cast<float>(std::max<std::size_t>(1, SplitPositions.size()));
    return WeightSpeedFactor / (WeightSpeedFactor + Weight / groups);
}

void Player::ReadInputAndMove() {
    Game* game = Game::Get();
    Input& input = CurrentInput();
    Vec2 dir;
    // During a capture or a focused attack the direction points at the clicked place. It only
    // turns the formation, since the movement below is held back then.
    if (Capturing || FocusAttack)
        dir = mClickedPos - Position;
    else
        dir = {input.GetAxis("Horizontal"), input.GetAxis("Vertical")};
    mDir = dir;
    if (!Capturing && !FocusAttack && !game->IsBuilding() && !game->SellPopupOpen()) {
        // With Speed 5, a factor of 0.5 and a frame of 0.02 seconds, a full axis moves him 0.05
        // units.
        mDir = dir * (Game::DeltaTime() * Speed * SpeedFactor());
        Position += mDir;
    }
    // The last real direction is kept, so a standing lord still has a heading to show, to send and
    // to split along.
    if (mDir.SqrMagnitude() > 0) mLastNotNullDir = mDir;
    mAngle = std::atan2(mLastNotNullDir.y, mLastNotNullDir.x);

    if (input.GetButtonDown("Split")) RequestSplit(mLastNotNullDir.Normalized());

    auto* chat = Chat::Get();
    if (chat && chat->IsOpen) return;
    for (int t = 1; t < SOLDIER_TYPE_COUNT; ++t)
        if (game->HeldButtons[t]) BuySoldier(t, false);

    static const char* KEYS[BUILDING_TYPE_COUNT] = {"e", "r", "f", "c"};
    Hud* hud = Hud::Get();
    for (int b = 0; b < BUILDING_TYPE_COUNT; ++b) {
        // A key stands for its building button: a locked button (the tutorial) locks its key too.
        if (input.GetKeyDown(KEYS[b]) && (!hud || hud->BuildingToggles[b].Interactable)) {
            BuyBuilding(b);
            return;
        }
    }
    // The desktop maps space to the "Split" button as well: one press, one split.
    if (input.GetKeyDown("space") && !input.GetButtonDown("Split")) RequestSplit(mDir.Normalized());
}

// Only sends the request; the split itself happens in AddSplitPosition. The direction is packed
// with the same code as a position, and the place travels along so that the copies split from the
// same point.
void Player::RequestSplit(Vec2 dir) {
    army_net::SendAddSplitPosition(*this, GetShortPosition(dir), GetShortPosition(Position));
}

void Player::UpdateNotNullDir(Vec2 dir) {
    mLastNotNullDir = dir;
    mAngle = std::atan2(dir.y, dir.x);
}

// Halfway between the lord's soldier and the army's position, which can be apart after a split;
// the army's position alone once the lord is gone.
Vec2 Player::GetCameraPosition() const {
    if (Soldier* lord = mLord.Get()) return (lord->Position + Position) * 0.5f;
    return Position;
}

// Estimates where a remote lord is now from the last two positions received, then moves part of
// the way there, so that sparse updates look like steady movement.
void Player::SmoothRemote() {
    Game* game = Game::Get();
    mWasFar = !game->MyPlayer || std::find(Targets.begin(), Targets.end(), game->MyPlayer) == Targets.end();
    // 0 marks that no position has arrived yet, so there is nothing to estimate from.
    if (mLastSerializeTime == 0) return;
    const float rate = army_net::SerializationRate();
    // Two positions 0.3 units apart at a rate of 10 per second mean 3 units per second.
    Vec2 v = (mNetworkPosition - mPreviousNetworkPosition) * rate;
    // Far lords are sent at a tenth of the rate, so their two positions lie ten times as long
    // apart and the speed must be divided by ten.
    if (mWasFar) v *= 0.1f;
    double t = army_net::NetworkTime() - mLastSerializeTime;
    if (ExtrapolateIncludingRoundTripTime) t += army_net::RoundTripSeconds();
    Vec2 target = mNetworkPosition + v * static_cast<float>(t);
    // Limited to 1, so that a long frame stops at the target instead of shooting past it.
    float k = Clamp01(CurrentTime().FrameTime * LerpSpeed * SpeedFactor());
    Position = Vec2::Lerp(Position, target, k);
}

void Player::SendPosition() {
    const double now = Now();
    const float rate = army_net::SerializationRate();
    std::int32_t code = GetShortPosition(Position);
    std::uint8_t heading = PositionCode::EncodeAngle(mAngle);
    // At a rate of 10, far players get a position about once a second and near ones every tenth of
    // a second. Each group has its own stamp, so sending to one does not delay the other.
    if (!FarPlayers.empty() && now - mLastTimeSentOtherPosition > 10.0 / rate) {
        army_net::SendPosition(*this, FarPlayers, code, heading);
        mLastTimeSentOtherPosition = now;
    }
    if (!NearPlayers.empty() && now - mLastTimeSentNearPosition > 1.0 / rate) {
        army_net::SendPosition(*this, NearPlayers, code, heading);
        mLastTimeSentNearPosition = now;
    }
}

void Player::ReceivePosition(std::int32_t shortPos, std::uint8_t byteAngle) {
    mAngle = PositionCode::DecodeAngle(byteAngle);
    mPreviousNetworkPosition = mNetworkPosition;
    mNetworkPosition = ReadShortPosition(shortPos);
    // The first position is taken over directly, and both network positions are made equal. The
    // lord then starts at rest in the right place instead of gliding in from where he was created.
    if (mLastSerializeTime == 0) {
        Position = mNetworkPosition;
        mPreviousNetworkPosition = mNetworkPosition;
    }
    mLastSerializeTime = army_net::NetworkTime();
    // A clock reading of exactly 0 would look like nothing received, so it is nudged off zero.
    if (mLastSerializeTime == 0) mLastSerializeTime = 1e-9;
}

// The map is centred on the origin: with MapSize 100 the lord is outside once x or y passes 50
// either way. This runs for copies too, but only the owning client decides his death, and only the
// local human gets the grey view and the countdown.
void Player::UpdateMapBoundary() {
    Game* game = Game::Get();
    Soldier* lord = mLord.Get();
    if (!lord) return;
    const float half = game->MapSize / 2;
    const bool outside = std::abs(lord->Position.x) > half || std::abs(lord->Position.y) > half;
    const bool localHuman = IsMine && !IsIA && game->MyPlayer == this;
    const double now = Now();
    auto* cam = GameCamera::Get();
    if (outside) {
        // Stamped only on crossing the edge, so the allowed time runs from that moment. Coming
        // back clears OutsideMap, and the next trip gets the full time again.
        if (!OutsideMap) {
            OutsideMap = true;
            mOutsideTime = now;
            if (localHuman) {
                if (cam) cam->SetGreyscale(true);
                game->OutOfBounds.Show();
            }
        }
        const double spent = now - mOutsideTime;
        if (spent > AllowedOutsideTime) {
            lord->CurrentHP -= OUTSIDE_DAMAGE_PER_SEC * CurrentTime().SmoothDeltaTime;
            if (IsMine) {
                if (!IsIA) {
                    game->ShowHitFeedback();
                    game->OutOfBounds.Hide();
                }
                // This death does not pass through _RemoveSoldier, so no killer is paid.
                // OutsideMap is still set, so FreeSoldiers destroys the whole army instead of
                // releasing it, and the empty mLord makes Update destroy the player.
                if (lord->CurrentHP <= 0) {
                    FreeSoldiers();
                    mLord.Reset();
                    if (!IsIA && game->MyPlayer == this) {
                        game->GameOver(true, "killed");
                        UpdateDelayedRPC(true);
                    }
                }
            }
        } else if (localHuman) {
            const double left = AllowedOutsideTime - spent;
            // Rounded up, so the count does not show 0 while time is left. With 10 seconds allowed
            // and 4.2 left it shows 5 and fills 0.42.
            game->Countdown.Value = std::to_string(static_cast<int>(std::ceil(left)));
            game->CountdownFill.Fill = static_cast<float>(left / AllowedOutsideTime);
        }
    } else if (OutsideMap) {
        OutsideMap = false;
        if (localHuman) {
            if (cam) cam->SetGreyscale(false);
            game->OutOfBounds.Hide();
        }
    }
}

// ---- splitting and formation ---------------------------------------------------------------

bool Player::CanSplit() const {
    // Counts the last group only, because that is the one AddSplitPosition divides; the limits
    // here must stay the same as there.
    Game* game = Game::Get();
    int s = 0;
    for (auto& list : SoldierGroups.back())
        for (auto& r : list)
            if (r) ++s;
    return s > game->MinSoldiersToSplit && static_cast<int>(SplitPositions.size()) < game->MaxSplitPositions;
}

// Takes over the sent position on the receiving copies and on the owner's client alike, so all of
// them go on from the same rounded place, even when the split is then refused.
void Player::AddSplitPosition(std::int32_t shortDir, std::int32_t shortPosition) {
    Game* game = Game::Get();
    Position = ReadShortPosition(shortPosition);
    Vec2 dir = ReadShortPosition(shortDir);
    const int n = static_cast<int>(SplitPositions.size());
    int s = 0;
    for (auto& list : SoldierGroups[n - 1])
        for (auto& r : list)
            if (r) ++s;
    // Checked again on arrival, because soldiers may have died or another split may have come in
    // since the request.
    if (!(s > game->MinSoldiersToSplit && n < game->MaxSplitPositions)) return;

    // Bigger groups jump further and later splits less far. With 40 soldiers, SplitDistance 10 and
    // one group, the step is 240 * 10 / 400 = 6 units divided by 1; with two groups the divisor
    // would be 1.5.
    Vec2 offset = SplitPositions[n - 1] +
                  dir * ((static_cast<float>(s) + 200) * game->SplitDistance / 400) / ((n + 1) * 0.5f);
    SplitPositions.push_back(offset);
    SoldierGroups.emplace_back();
    // Taken only after the new group has been appended, since growing the list may move the groups
    // and leave earlier references dangling.
    SoldierGroup& oldGroup = SoldierGroups[n - 1];
    SoldierGroup& newGroup = SoldierGroups[n];
    int count = 0;
    for (int t = 0; t < SOLDIER_TYPE_COUNT; ++t) {
        std::vector<Ref<Soldier>> stay;
        for (auto& r : oldGroup[t]) {
            if (!r) continue;
            // Every second soldier moves, and the count runs on across the types, so the halves
            // differ by at most one: of 7, four move and three stay. Dead references are dropped
            // on the way.
            if (count % 2 == 0)
                newGroup[t].push_back(r);
            else
                stay.push_back(r);
            ++count;
        }
        oldGroup[t] = std::move(stay);
    }
    mLastSplit = Now();
    // One routine is enough: if it is already running, it takes the new offset into its mean on
    // its next step.
    if (!mDashing) {
        mDashing = true;
        mDashRoutine = CurrentScene().GetScheduler().Start(Dash());
    }
    mNeedToReposition = true;
}

// Moves the army's position to the middle of its groups. What the offsets lose, Position gains, so
// the step itself leaves each group where it stands in the world. It ends once the mean offset is
// small enough; AddSplitPosition starts it again after the next split.
Routine Player::Dash() {
    for (;;) {
        Vec2 m;
        for (auto& p : SplitPositions) m += p;
        m = m / static_cast<float>(SplitPositions.size());
        if (m.SqrMagnitude() < DASH_END_SQ) break;
        const float dt = Game::DeltaTime();
        for (auto& p : SplitPositions) p -= m * dt;
        Position += m * dt;
        co_await NextFrame();
    }
    mDashing = false;
}

void Player::UpdateSplitBookkeeping() {
    Game* game = Game::Get();
    const float dt = Game::DeltaTime();
    // The last remaining group stays even when it is empty, because other code relies on there
    // being at least one.
    if (SoldierGroups.size() > 1) {
        for (std::size_t g = 0; g < SoldierGroups.size(); ++g) {
            bool empty = true;
            for (auto& list : SoldierGroups[g])
                for (auto& r : list)
                    if (r && !r->IsDestroying()) empty = false;
            if (empty) {
                // The last group and its offset fill the hole together, which keeps the two lists
                // parallel. Only one group is removed per frame, as the sizes the loop was using
                // have now changed.
                SoldierGroups[g] = std::move(SoldierGroups.back());
                SplitPositions[g] = SplitPositions.back();
                SoldierGroups.pop_back();
                SplitPositions.pop_back();
                break;
            }
        }
    }
    Vec2 mean;
    for (auto& p : SplitPositions) {
        // Offsets shrink by a share each frame, so groups drift back together: 0.02 seconds at an
        // UnsplitSpeed of 0.5 takes off 1 percent.
        p *= (1 - dt * game->UnsplitSpeed);
        mean += p;
    }
    AveragePosition = Position + mean / static_cast<float>(SplitPositions.size());

    // Once MinSplitTime has passed since the last split, offsets shrink ten times faster on top of
    // that, and one group is merged per frame: four groups are one again after three frames.
    if (Now() - mLastSplit > game->MinSplitTime) {
        for (auto& p : SplitPositions) p *= (1 - 10 * dt * game->UnsplitSpeed);
        if (SplitPositions.size() >= 2) {
            // Moved out before pop_back destroys it; after that, back() is the group before it,
            // which takes the soldiers type by type.
            SoldierGroup last = std::move(SoldierGroups.back());
            SoldierGroups.pop_back();
            SplitPositions.pop_back();
            for (int t = 0; t < SOLDIER_TYPE_COUNT; ++t)
                SoldierGroups.back()[t].insert(SoldierGroups.back()[t].end(), last[t].begin(), last[t].end());
            mNeedToReposition = true;
        }
    }
}

// PlaceSoldiers gives dead entries a slot as well, so removing them here is what closes the gaps
// in the rings.
void Player::Reposition() {
    mLastRepositionUpdate = Now();
    mNeedToReposition = false;
    for (auto& group : SoldierGroups)
        for (auto& list : group)
            std::erase_if(list, [](const Ref<Soldier>& r) { return !r || r->IsDestroying(); });
}

void Player::UpdateTargetsAndReceivers() {
    Game* game = Game::Get();
    Targets.clear();
    NearPlayers.clear();
    // Starts with all other players as far; those whose lord is found close by are moved to the
    // near list, so nobody is in both.
    FarPlayers = army_net::OtherRoomPlayers();
    const float groupsHere = static_cast<float>(SplitPositions.size());
    const std::size_t n = game->Players.size();
    for (std::size_t i = 0; i < n; ++i) {
        Player* other = game->Players[i];
        if (other == this || !other || other->IsDestroying()) continue;
        float d2 = Vec2::SqrDistance(AveragePosition, other->AveragePosition);
        // Compared with a squared distance, so it is the product of both lords' ranges, and more
        // groups see further. With a distance of 10, an addition of 0.1 and one group each it is
        // 11 * 11 = 121, a range of 11 units.
        float reach = DetectionDistance * (1 + groupsHere * DetectionDistAddBySplit) * DetectionDistance *
                      (1 + static_cast<float>(other->SplitPositions.size()) * DetectionDistAddBySplit);
        if (d2 >= reach) continue;
        // Team mates are no targets, but they still count as near below and get the frequent
        // positions.
        if (other->Team != Team) Targets.push_back(other);
        auto it = std::find(FarPlayers.begin(), FarPlayers.end(), army_net::OwnerPlayerId(*other));
        // A player who has already been moved is not found again, so one with several lords nearby
        // is still listed once.
        if (it != FarPlayers.end()) {
            NearPlayers.push_back(*it);
            FarPlayers.erase(it);
        }
    }
}

// Fills the slots from the centre outwards in order of type and spaces the rings by the largest
// unit in them. ring is the current ring, sum the room taken by the rings inside it, b the size
// used for it and c the largest size seen in it so far.
void Player::PlaceSoldiers() {
    const float rotation = mAngle * RAD2DEG;
    SoldierCountByType.fill(0);
    const auto& positions = formation::POSITIONS;
    for (std::size_t g = 0; g < SoldierGroups.size(); ++g) {
        const Vec2 split = SplitPositions[g];
        int ring = 1;
        float sum = 0, b = 0, c = 0;
        int slot = 0;
        for (int t = 0; t < SOLDIER_TYPE_COUNT; ++t) {
            const float d = UnitSizes[t];
            for (auto& ref : SoldierGroups[g][t]) {
                // A dead entry still uses up its slot, so the others do not shift until Reposition
                // removes it.
                const int s = slot++;
                Soldier* soldier = ref.Get();
                if (!soldier || soldier->IsDestroying()) continue;
                const int circle = formation::CircleOf(s);
                // On entering a new ring the previous size is added to sum and the size seen in
                // the ring just left carries over. With all sizes 1, slots 1 to 6 are scaled by (1
                // + 0 + 1) / 1 and stand 2 units out; slot 7 opens ring 2, gets (2 + 1 + 1) / 2
                // and stands 4 units out.
                if (circle > ring) {
                    sum += b;
                    b = c;
                    ring = circle;
                    c = 0;
                }
                c = std::max(c, d);
                b = std::max(b, d);
                Vec2 base =
                    s < static_cast<int>(positions.size()) ? positions[s] : formation::GetDesiredPos(s);
                Vec2 offset = base * ((static_cast<float>(ring) + sum + b) / static_cast<float>(ring));
                soldier->UpdateState(Position, split, rotation, offset);
                SoldierCountByType[t] += 1;
            }
        }
    }
}

// ---- batches --------------------------------------------------------------------------------

void Player::HitSoldiers(float damage, const std::vector<std::int16_t>& ids, int killerId) {
    // Hits during the protected time are dropped, not saved for later.
    if (IsInvincible()) return;
    // Stamped only when the queue was empty, so the delay runs from the oldest hit and steady fire
    // cannot keep putting the sending off.
    if (mUnitDamagePerKiller.empty()) mFirstHitRPCInfo = Now();
    const auto killer = static_cast<std::int16_t>(killerId);
    auto& perSoldier = mUnitDamagePerKiller[killer];
    auto& order = mUnitDamageOrder[killer];
    // Damage travels as whole tenths: 2.57 becomes 25 and arrives as 2.5.
    const int tenths = static_cast<int>(damage * 10);
    for (std::int16_t id : ids) {
        auto [it, inserted] = perSoldier.try_emplace(id, 0);
        if (inserted) order.push_back(id);
        // Sums stop at the 16-bit limit, 3276.7 damage, where plain addition would wrap around to
        // a negative value and heal.
        it->second = static_cast<std::int16_t>(std::clamp(it->second + tenths, INT16_MIN, INT16_MAX));
    }
}

// Called on the attacking lord, unlike HitSoldiers, which is called on the victims' lord. That is
// why no killer is stored: the handler uses this lord's OwnerId.
void Player::HitBuildings(float damage, const std::vector<std::int32_t>& viewIds) {
    if (mBuildingDamage.empty()) mFirstHitBuildingRPCInfo = Now();
    const int tenths = static_cast<int>(damage * 10);
    for (std::int32_t id : viewIds) {
        auto& v = mBuildingDamage[id];
        v = static_cast<std::int16_t>(std::clamp(v + tenths, INT16_MIN, INT16_MAX));
    }
}

// Collected per target lord, so that each target needs one call however many soldiers start on it.
void Player::StartAttack(std::int16_t soldierId, int targetPlayerId, std::int16_t targetSoldierId) {
    if (mStartAttackByTargetPlayer.empty()) mFirstStartAttackRPCInfo = Now();
    mStartAttackByTargetPlayer[static_cast<std::int16_t>(targetPlayerId)].push_back(
        {soldierId, targetSoldierId});
}

void Player::CaptureSoldier(int id, SoldierType, Vec2 position) {
    if (mCaptureSoldierRPCInfos.empty()) mFirstCaptureRPCInfo = Now();
    mCaptureSoldierRPCInfos.push_back({id, GetShortPosition(position)});
}

// Only queues the removal; the soldier leaves the army in _RemoveSoldier. The same id may be
// queued twice, which UpdateDelayedRPC sorts out.
void Player::RemoveSoldier(std::int16_t id, int killerId) {
    if (mRemoveSoldiersRPCInfos.empty()) mFirstRemoveSoldierRPCInfo = Now();
    mRemoveSoldiersRPCInfos.push_back({id, static_cast<std::int16_t>(killerId)});
}

// Sends each queue once its oldest entry has waited longer than HitRPCDelay, or right away on a
// flush. Empty queues send nothing.
void Player::UpdateDelayedRPC(bool flush) {
    const double now = Now();
    auto due = [&](bool nonEmpty, double first) { return nonEmpty && (flush || now - first > HitRPCDelay); };

    if (due(!mUnitDamagePerKiller.empty(), mFirstHitRPCInfo)) {
        // Emptied before sending, because without a bound view the send runs the handler at once,
        // and handlers can queue new work, as a killing hit does with its removal.
        auto damage = std::move(mUnitDamagePerKiller);
        auto order = std::move(mUnitDamageOrder);
        mUnitDamagePerKiller.clear();
        mUnitDamageOrder.clear();
        for (auto& [killer, perSoldier] : damage) {
            // Soldiers hit for the same sum travel together, in order of first appearance.
            std::vector<std::pair<std::int16_t, std::vector<std::int16_t>>> byValue;
            // Sums of 30, 50 and 30 for soldiers 4, 5 and 6 make two calls: 30 for 4 and 6, then
            // 50 for 5.
            for (std::int16_t id : order[killer]) {
                std::int16_t v = perSoldier[id];
                auto it = std::find_if(byValue.begin(), byValue.end(), [v](auto& e) { return e.first == v; });
                if (it == byValue.end())
                    byValue.push_back({v, {id}});
                else
                    it->second.push_back(id);
            }
            for (auto& [v, ids] : byValue) army_net::SendGroupHitSoldiers(*this, v, ids, killer);
        }
    }
    if (due(!mCaptureSoldierRPCInfos.empty(), mFirstCaptureRPCInfo)) {
        std::vector<std::int32_t> ids, positions;
        for (auto& c : mCaptureSoldierRPCInfos) {
            ids.push_back(c.Id);
            positions.push_back(c.ShortPosition);
        }
        mCaptureSoldierRPCInfos.clear();
        army_net::SendGroupCaptureSoldier(*this, ids, positions);
    }
    if (due(!mStartAttackByTargetPlayer.empty(), mFirstStartAttackRPCInfo)) {
        auto starts = std::move(mStartAttackByTargetPlayer);
        mStartAttackByTargetPlayer.clear();
        for (auto& [target, list] : starts) {
            std::vector<std::int16_t> soldiers, targets;
            for (auto& e : list) {
                soldiers.push_back(e.SoldierId);
                targets.push_back(e.TargetSoldierId);
            }
            army_net::SendGroupStartAttack(*this, target, soldiers, targets);
        }
    }
    if (due(!mBuildingDamage.empty(), mFirstHitBuildingRPCInfo)) {
        std::vector<std::int32_t> ids;
        std::vector<std::int16_t> sums;
        for (auto& [id, v] : mBuildingDamage) {
            ids.push_back(id);
            sums.push_back(v);
        }
        mBuildingDamage.clear();
        army_net::SendGroupHitBuildings(*this, ids, sums);
    }
    if (due(!mRemoveSoldiersRPCInfos.empty(), mFirstRemoveSoldierRPCInfo)) {
        const std::size_t n = mRemoveSoldiersRPCInfos.size();
        std::vector<std::int16_t> ids(n, 0), killers(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& e = mRemoveSoldiersRPCInfos[i];
            // A repeated id leaves zeros in its place and the first killer counts: 5, 5, 7 is sent
            // as 5, 0, 7. Nobody has id 0, so the receiver finds nothing to remove there.
            if (std::find(ids.begin(), ids.end(), e.Id) != ids.end()) continue;
            ids[i] = e.Id;
            killers[i] = e.KillerId;
        }
        mRemoveSoldiersRPCInfos.clear();
        army_net::SendGroupRemoveSoldiers(*this, ids, killers);
    }
}

// ---- handlers -------------------------------------------------------------------------------

void Player::AddSoldiersRPC(std::int16_t soldierType, std::int16_t count,
                            const std::vector<std::int16_t>& ids, std::int16_t skinIndex) {
    Game* game = Game::Get();
    // The shorter of the stated count and the actual list decides, so a mismatch cannot read past
    // the end.
    const int n = std::min<int>(count, static_cast<int>(ids.size()));
    for (int i = 0; i < n && SoldiersCount() < game->MaxSoldier; ++i) {
        // 0 marks a soldier the owner's cap left out; passing it on would make AddSoldier create
        // one with a new id.
        if (ids[i] == 0) continue;
        AddSoldier(soldierType, ids[i], static_cast<int>(SoldierGroups.size()) - 1, skinIndex, 0);
    }
    mNeedToReposition = true;
}

void Player::StartCapture(std::int32_t buildingViewId, std::int32_t shortClickedPos) {
    Game* game = Game::Get();
    mClickedPos = ReadShortPosition(shortClickedPos);
    // Set even when the building is not found below, so the lord stops and turns to the clicked
    // place until StopCapture.
    Capturing = true;
    Building* target = nullptr;
    for (Building* b : game->Buildings)
        if (buildingViewId != 0 && b && !b->IsDestroying() && b->ViewId() == buildingViewId) target = b;
    if (!target) return;
    army_net::NotifyBuildingAttacked(*target, *this);
    for (auto& group : SoldierGroups)
        for (int t = 1; t < SOLDIER_TYPE_COUNT; ++t)
            for (auto& r : group[t])
                if (Soldier* s = r.Get()) s->StartCapture(target);
}

void Player::StopCapture() {
    // With neither order active there is nothing to end, and going on would pull soldiers out of
    // an ordinary fight.
    if (!Capturing && !FocusAttack) return;
    Capturing = false;
    FocusAttack = false;
    for (auto& group : SoldierGroups)
        for (auto& list : group)
            for (auto& r : list)
                if (Soldier* s = r.Get()) s->StopAttacking();
}

// Looks for the target's owner among the neutral players only. FocusAttack, which holds the lord
// in place, is set only once both owner and target are found.
void Player::StartAttackAllRPC(std::int16_t viewId, std::int16_t targetId, std::int32_t clickedPos) {
    Game* game = Game::Get();
    mClickedPos = ReadShortPosition(clickedPos);
    Player* owner = nullptr;
    for (Player* p : game->NeutralPlayers)
        if (p && p->NetworkId() == viewId) owner = p;
    if (!owner) return;
    Soldier* target = owner->FindSoldier(targetId);
    if (!target) return;
    FocusAttack = true;
    for (auto& group : SoldierGroups)
        for (int t = ToInt(SoldierType::Giant); t <= ToInt(SoldierType::Soldier); ++t)
            for (auto& r : group[t])
                if (Soldier* s = r.Get()) s->StartAttack(owner, target);
}

void Player::GroupStartAttackRPC(std::int16_t targetPlayerId, const std::vector<std::int16_t>& soldierIds,
                                 const std::vector<std::int16_t>& targetIds) {
    Game* game = Game::Get();
    // The target is a lord or the neutral owner of the giant.
    Player* target = nullptr;
    // The id is matched with OwnerId, not with the network id. Lords are searched first and
    // neutral owners only if none fits.
    for (Player* p : game->Players)
        if (p != this && p && !p->IsDestroying() && p->OwnerId == targetPlayerId) target = p;
    if (!target)
        for (Player* p : game->NeutralPlayers)
            if (p != this && p && !p->IsDestroying() && p->OwnerId == targetPlayerId) target = p;
    if (!target) return;
    const std::size_t n = std::min(soldierIds.size(), targetIds.size());
    for (std::size_t i = 0; i < n; ++i) {
        Soldier* mine = FindSoldier(soldierIds[i]);
        Soldier* theirs = target->FindSoldier(targetIds[i]);
        // Either side may have died while the call was on its way; such a pair is skipped and the
        // others still start.
        if (mine && theirs) mine->StartAttack(target, theirs);
    }
}

void Player::GroupCaptureSoldierRPC(const std::vector<std::int32_t>& ids,
                                    const std::vector<std::int32_t>& shortPositions) {
    const std::size_t n = std::min(ids.size(), shortPositions.size());
    // A soldier refused for lack of room ends the batch, while one that is already gone returns
    // true and lets the rest go on.
    for (std::size_t i = 0; i < n; ++i)
        if (!_CaptureSoldier(ids[i], ReadShortPosition(shortPositions[i]))) break;
    Reposition();
}

bool Player::_CaptureSoldier(int id, Vec2 position) {
    Game* game = Game::Get();
    auto it = game->NeutralSoldiers.find(id);
    if (it == game->NeutralSoldiers.end()) return true;
    Soldier* s = it->second.Get();
    if (!s || s->IsDestroying()) {
        game->NeutralSoldiers.erase(it);
        return true;
    }
    const int type = s->TypeInt;
    // With 48 food used and a limit of 50, a soldier who eats 3 would make 51 and is refused.
    if (std::min(MaxFood, game->MaxPop) < Food + s->Food) return false;
    if (SoldiersCount() >= game->MaxSoldier) return false;
    // Counted from the registry, not from the per-frame tally: every client must decide alike, and
    // a removal may arrive in the same frame as the capture on one client and a frame apart on another.
    if (type >= 0 && type < SOLDIER_TYPE_COUNT && LiveCountOfType(type) >= game->MaxSoldierByType)
        return false;

    const auto newId = static_cast<std::int16_t>(mCreatedSoldiersCount + 1);
    mCreatedSoldiersCount = newId;
    if (mSoldiers.count(newId)) {
        CurrentScene().Destroy(s);
    } else {
        if (type >= 0 && type < SOLDIER_TYPE_COUNT) SoldierCountByType[type] += 1;
        Weight += s->Weight;
        Food += s->Food;
        s->Owner = this;
        s->OwnerId = static_cast<std::int16_t>(OwnerId);
        s->SetParent(this);
        s->ColoredSprite.Colour = Color;
        s->Position = position;
        s->Id = newId;
        mSoldiers[newId] = s;
        s->Name = std::string(SoldierTypeName(s->Type)) + std::to_string(newId);
        SoldierGroups.back()[std::clamp(type, 0, SOLDIER_TYPE_COUNT - 1)].push_back(s);
        if (IsMine && !IsIA && game->MyPlayer == this) game->UpdateFood(Food, MaxFood);
    }
    game->NeutralSoldiers.erase(id);
    return true;
}

int Player::LiveCountOfType(int type) const {
    int n = 0;
    for (const auto& [id, ref] : mSoldiers)
        if (const Soldier* s = ref.Get(); s && !s->IsDestroying() && s->TypeInt == type) ++n;
    return n;
}

void Player::GroupHitSoldiersRPC(std::int16_t damage, const std::vector<std::int16_t>& idList,
                                 std::int16_t killerId) {
    for (std::int16_t id : idList) _HitSoldier(damage / 10.0f, id, killerId);
}

// Each client that gets the hit takes off the damage, but only the owner's queues the removal. On
// the others a soldier at 0 or less stays in the army until that removal arrives.
void Player::_HitSoldier(float damage, std::int16_t id, std::int16_t killerId) {
    Game* game = Game::Get();
    if (!mLord) return;
    Soldier* s = FindSoldier(id);
    if (!s) return;
    const bool wasAlive = s->CurrentHP > 0;
    s->CurrentHP -= damage;
    if (s->CurrentHP <= 0) {
        // A soldier dies once: later killing batches that arrive before his removal change nothing.
        if (IsMine && wasAlive) {
            RemoveSoldier(id, killerId);
            if (!s->Neutral && !IsIA) game->Stats.UnitsLost += 1;
        }
    } else if (s->Neutral) {
        // A neutral soldier who survives turns on the lord who hit him, if that lord can still be
        // found.
        if (Player* lord = game->FindPlayerById(killerId)) s->StartAttack(lord, nullptr);
    }
}

void Player::GroupHitBuildingsRPC(const std::vector<std::int32_t>& viewIdList,
                                  const std::vector<std::int16_t>& damage) {
    Game* game = Game::Get();
    const std::size_t n = std::min(viewIdList.size(), damage.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (viewIdList[i] == 0) continue;  // 0 names no networked building
        for (Building* b : game->Buildings) {
            if (b && !b->IsDestroying() && b->ViewId() == viewIdList[i]) {
                // Back from tenths to damage, credited to this lord as the attacker.
                b->UpdateCapture(damage[i] / 10.0f, OwnerId);
                break;
            }
        }
    }
}

void Player::GroupRemoveSoldiersRPC(const std::vector<std::int16_t>& ids,
                                    const std::vector<std::int16_t>& killerIds) {
    const std::size_t n = std::min(ids.size(), killerIds.size());
    // Zero ids and soldiers already removed fall out at the lookup in _RemoveSoldier.
    for (std::size_t i = 0; i < n; ++i) _RemoveSoldier(ids[i], killerIds[i]);
}

}  // namespace kravo
