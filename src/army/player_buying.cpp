// Buying soldiers and buildings: limits, messages, the placement preview and the site check.
#include <array>
#include <cmath>

#include "army/army_net.h"
#include "army/player.h"
#include "army/profile_link.h"
#include "engagement/analytics_manager.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "match/hud.h"
#include "match/match_events.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "units/building.h"
#include "units/soldier.h"

namespace kravo {

namespace {
// Capacities of the fixed arrays the overlap queries fill, so a site check looks at no more
// colliders than this per query.
constexpr int MAX_SITE_HITS = 30;
constexpr int MAX_DEPOSIT_HITS = 10;
// Seconds of walking, beyond the far interval and the round trip, that a copy may trail its lord
// (frame timing and the copy's smoothing).
constexpr double SITE_LAG_MARGIN = 1.0;
// More than the step of a position code on the largest map.
constexpr float POSITION_CODE_SLACK = 0.05f;
// Releasing the pointer this low on the screen (the button bar) cancels a placement.
constexpr float BUTTON_BAR_SHARE = 150.0f / 1080.0f;

// Deposits are recognised only by the owner's name starting with "E_Mine"; renaming those objects
// would make gold mines impossible to place. A null collider or one without an owner counts as no
// deposit.
bool IsDeposit(const Collider* c) {
    const Object* o = c ? c->Owner() : nullptr;
    return o && o->Name.rfind("E_Mine", 0) == 0;
}

// Gives 0 for anything that is not a building. Callers compare only when their own id is above 0,
// so props never pass for the building to be left out.
std::int32_t ViewIdOf(const Collider* c) {
    if (const auto* b = c ? c->OwnerAs<Building>() : nullptr) return b->ViewId();
    return 0;
}
}  // namespace

Building* Player::BuildingGhost() const {
    return mBuildingGhost.Get();
}

// The checks run from timers through unit limits, fight and gold to population, and nothing is
// paid until all have passed. An AI lord goes through the same checks but gets no messages,
// statistics or gold display.
void Player::BuySoldier(int type, bool firstSoldier) {
    Game* game = Game::Get();
    if (!IsValidSoldierType(type) || type >= static_cast<int>(game->Soldiers.size())) return;
    const double now = Game::RealTime();
    // The first purchase of a press skips both timers and starts the hold time. Repeats with
    // firstSoldier false wait until DetectHoldTime after it, and then SpawnSpeed apart: with 0.5
    // and 0.1, a press at 10.0 s repeats from 10.5 s at most every 0.1 s.
    if (firstSoldier) {
        mFirstSoldierBoughtTime = now;
    } else if (now - mLastSpawnTime < game->SpawnSpeed ||
               now - mFirstSoldierBoughtTime < game->DetectHoldTime) {
        return;
    }
    // Set before the limits are checked, so a refused repeat also uses up the interval and its
    // message is not raised again every frame.
    mLastSpawnTime = now;
    const SoldierSettings& record = game->Soldiers[type];
    const bool human = !IsIA;
    auto say = [&](const char* text) {
        if (human) game->DisplayMessage(text);
    };
    if (SoldierCountByType[type] >= game->MaxSoldierByType) {
        say("Too many soldiers of this type, buy other soldiers!");
        return;
    }
    if (SoldiersCount() >= game->MaxSoldier) {
        say("Too many soldiers, go to war!");
        return;
    }
    // Refused without a message. With the default FightCoolDown of 2, a lord who last fought 1.5 s
    // ago cannot recruit yet.
    if (now - LastFight <= FightCoolDown) return;
    if (Gold < record.Price) {
        say("Not enough gold");
        return;
    }
    // The lower of the two caps counts, and reaching it exactly is allowed. With MaxFood 20,
    // MaxPop 100 and Food 19, a soldier of food 1 fits, while one of food 2 would make 21 and is
    // refused with the hint about houses.
    if (std::min(MaxFood, game->MaxPop) < Food + record.Food) {
        say(MaxFood < game->MaxPop ? "Population limit reached, build more houses"
                                   : "Population limit reached");
        return;
    }
    if (human) game->Alert.Value.clear();
    Gold -= record.Price;
    if (human) {
        game->Stats.GoldSpent += record.Price;
        game->UpdateGold(Gold, true);
        if (auto* analytics = AnalyticsManager::Get()) analytics->SoldierBought(type);
    }
    // The equipped skin is looked up by type alone, not by lord, so an AI lord takes the default
    // one instead.
    AddSoldiers(type, 1, true,
                human ? profile_link::EquippedSkinIndex(type) : profile_link::DefaultSkinIndex(type));
    SoldierBought.Raise();
    MatchEvents::Raise({MatchEventKind::SoldierBought, Position, type, -1, OwnerId});
}

// Only puts up the preview; gold is checked and paid in DoBuild when the placement is confirmed.
// While an earlier building request is still open, the call does nothing.
void Player::BuyBuilding(int type) {
    Game* game = Game::Get();
    if (IsWaitingForBuildingCompletion) return;
    if (!IsValidBuildingType(type) || type >= static_cast<int>(game->BuildingsTemplates.size())) return;
    // Done before the limits are checked, so a new choice replaces the old preview and a refused
    // one leaves none behind.
    DestroyBuildingGhost();
    if (Hud* hud = Hud::Get())
        hud->DestroySellPopup();
    else
        game->DestroySellPopup();
    // Stays set even if a limit refuses the building below, so mBuildingGhost, not this type,
    // tells whether a placement is running.
    mBuildingGhostType = type;
    if (BuildingCount >= game->MaxBuildings) {
        if (!IsIA) game->DisplayMessage("You have too many buildings");
        return;
    }
    if (MyBuildings[type] >= game->BuildingAllowed[type]) {
        if (!IsIA) game->DisplayMessage("You have too many buildings of this type, time to upgrade!");
        return;
    }
    Building* ghost = Building::CreatePreview(game->BuildingsTemplates[type], Position);
    ghost->Scale = 1.5f;
    mBuildingGhost = ghost;
}

void Player::DestroyBuildingGhost() {
    if (Building* g = mBuildingGhost.Get()) CurrentScene().Destroy(g);
    mBuildingGhost.Reset();
}

bool Player::CanBuild(Vec2 p, float width, bool isGoldMine, int viewId) const {
    return CanBuildWithin(p, width, isGoldMine, viewId, static_cast<float>(MAX_BUILD_DISTANCE_SQ));
}

bool Player::MasterAcceptsSite(int type, Vec2 site, int viewId) const {
    Game* game = Game::Get();
    if (!IsValidBuildingType(type) || type >= static_cast<int>(game->BuildingsTemplates.size())) return false;
    const BuildingSettings& tmpl = game->BuildingsTemplates[type];
    // The builder checked 30 units from where he really stood. This copy may trail him by what he
    // walks between two far-rate positions plus the trip of the request, and a gold mine snaps onto
    // its deposit up to its width away; the site also travels as a position code.
    const double farInterval = 10.0 / army_net::SerializationRate();
    // The lord's own client knows his exact position and needs no allowance. For a copy at Speed
    // 6, a rate of 10 and a round trip of 0.1 s, this gives 6 * (1 + 0.1 + 1) = 12.6, so an
    // ordinary building may stand up to 30 + 12.6 + 0.05 = 42.65 units away.
    const float lag =
        IsMine ? 0.0f : Speed * static_cast<float>(farInterval + army_net::RoundTripSeconds() + SITE_LAG_MARGIN);
    const float snap = tmpl.Type == BuildingType::GoldMine ? tmpl.Width : 0.0f;
    const float reach = std::sqrt(static_cast<float>(MAX_BUILD_DISTANCE_SQ)) + lag + snap + POSITION_CODE_SLACK;
    return CanBuildWithin(site, tmpl.Width, tmpl.Type == BuildingType::GoldMine, viewId, reach * reach);
}

// Shared by the builder's check and the master's, which differ in the distance allowed, given
// squared, and in viewId, the building to leave out (0 for none). Ordinary buildings need a spot
// clear of solid colliders; a gold mine needs a deposit with no other gold mine on it.
bool Player::CanBuildWithin(Vec2 p, float width, bool isGoldMine, int viewId, float maxDistanceSq) const {
    Game* game = Game::Get();
    if (game->IsInGiantTerritory(p)) return false;
    // The map is centred on the origin: with MapSize 200 both coordinates may run from -100 to
    // 100, edges included.
    const float half = game->MapSize / 2;
    if (std::abs(p.x) > half || std::abs(p.y) > half) return false;
    if (Vec2::SqrDistance(Position, p) > maxDistanceSq) return false;
    PhysicsWorld* physics = PhysicsWorld::Get();
    // Without physics no obstacle can be found, so ordinary buildings pass; a gold mine fails
    // because its deposit cannot be found either.
    if (!physics) return !isGoldMine;
    physics->SyncTransforms();
    if (!isGoldMine) {
        std::array<Collider*, MAX_SITE_HITS> hits{};
        const int n = physics->OverlapCircle(p, width, Layer::Buildings | Layer::Props, hits);
        for (int i = 0; i < n; ++i) {
            if (hits[i]->IsTrigger()) continue;
            // The builder spawns the building before sending his request, so on the master it may
            // already stand on the site and would otherwise block itself.
            if (viewId > 0 && ViewIdOf(hits[i]) == viewId) continue;
            return false;
        }
        return true;
    }
    std::array<Collider*, MAX_DEPOSIT_HITS> props{};
    const int n = physics->OverlapCircle(p, width, MaskOf(Layer::Props), props);
    for (int i = 0; i < n; ++i) {
        if (!IsDeposit(props[i])) continue;
        std::array<Collider*, MAX_SITE_HITS> buildings{};
        const int m = physics->OverlapCircle(p, width, MaskOf(Layer::Buildings), buildings);
        for (int j = 0; j < m; ++j) {
            const Object* o = buildings[j]->Owner();
            // Other kinds of building near the deposit do not block a mine.
            if (!o || o->Name.find("GoldMine") == std::string::npos) continue;
            if (viewId > 0 && ViewIdOf(buildings[j]) == viewId) continue;
            return false;
        }
        // One deposit is enough to decide: the search for other mines is centred on p, not on the
        // deposit, so further deposits would give the same answer.
        return true;
    }
    return false;
}

// On false, gold and preview are untouched. On true, the price is paid, the request is on its way
// and the preview is gone, so the caller's ghost pointer must not be used afterwards.
bool Player::DoBuild(int type) {
    Game* game = Game::Get();
    Building* ghost = mBuildingGhost.Get();
    if (!ghost || !IsValidBuildingType(type) || type >= static_cast<int>(game->BuildingsTemplates.size()))
        return false;
    const BuildingSettings& tmpl = game->BuildingsTemplates[type];
    if (Gold < tmpl.Price) {
        game->DisplayMessage("Not enough gold");
        return false;
    }
    if (!CanBuild(ghost->Position, ghost->Width, ghost->Type == BuildingType::GoldMine, 0)) {
        game->DisplayMessage(ghost->GoldPerSec > 0 ? "You can only build it on a free gold ore deposit"
                                                   : "You can't build here");
        return false;
    }
    if (tmpl.GoldPerSec > 0) {
        if (PhysicsWorld* physics = PhysicsWorld::Get()) {
            std::array<Collider*, MAX_DEPOSIT_HITS> props{};
            // The hits are collected once, before the preview moves; with several deposits in
            // reach, the last one sets the site.
            const int n = physics->OverlapCircle(ghost->Position, ghost->Width, MaskOf(Layer::Props), props);
            for (int i = 0; i < n; ++i)
                if (IsDeposit(props[i])) ghost->Position = props[i]->Owner()->Position;
        }
    }
    // Paid before the master has judged the site; RefundBuilding gives the price back if he
    // refuses.
    Gold -= tmpl.Price;
    if (!IsIA) {
        game->Stats.GoldSpent += tmpl.Price;
        game->UpdateGold(Gold, true);
        if (auto* analytics = AnalyticsManager::Get()) analytics->BuildingBoughtOrUpgrade(type, tmpl.Price);
    }
    IsWaitingForBuildingCompletion = true;
    mLastAskForBuildingTime = Game::RealTime();
    const Vec2 site = ghost->Position;
    RoomClient* client = army_net::Client();
    if (client && client->InRoom()) {
        // Spawned before the request is sent, because the request carries the new view id: the
        // master leaves that building out of his check and names it in a refund.
        NetView* view =
            client->Spawn(tmpl.TemplateName, site, 0,
                          NetArgs{NetValue(static_cast<std::int32_t>(NetworkId())), NetValue(Nickname)});
        if (view)
            army_net::SendBuildByMasterClient(*this, static_cast<std::int16_t>(type), GetShortPosition(site),
                                              static_cast<std::int16_t>(army_net::LocalPlayerId()),
                                              static_cast<std::int32_t>(view->ViewId()));
        else
            log::Warn("building {} could not be spawned", tmpl.TemplateName);
    } else {
        // Outside a room there is no master to ask, so the building is created directly.
        Building::Create(tmpl, site, NetworkId(), Nickname, true);
    }
    DestroyBuildingGhost();
    return true;
}

void Player::UpdateBuildingGhost() {
    Building* ghost = mBuildingGhost.Get();
    if (!ghost || !IsMine || IsIA) return;
    Game* game = Game::Get();
    Input& input = CurrentInput();
    GameCamera* cam = GameCamera::Get();
    ghost->Position = cam ? cam->ScreenToWorld(input.PointerPosition) : input.PointerPosition;
    // Only colours the preview. DoBuild checks gold and site again on release and shows the reason
    // for a refusal.
    const bool valid =
        Gold >= ghost->Price && CanBuild(ghost->Position, ghost->Width, ghost->GoldPerSec > 0, 0);
    // Without a screen (tests, bots) the pointer is a world point and the bar is judged on 1080 rows.
    const float screenHeight = cam && cam->HasScreen() ? static_cast<float>(cam->ScreenHeight) : 1080.0f;
    // The bar scales with the screen: on 1440 rows it covers 1440 * 150 / 1080 = 200.
    const bool aboveBar = input.PointerPosition.y >= BUTTON_BAR_SHARE * screenHeight;
    if (input.GetButtonUp("Tap")) {
        if (aboveBar) {
            game->ResetSelectedBuilding();
            DoBuild(mBuildingGhostType);
        }
        // After a successful DoBuild this finds nothing to destroy. After a refusal or a release
        // over the bar it ends the placement, so the building must be chosen again.
        DestroyBuildingGhost();
        return;
    }
    ghost->BuildingSprite.Colour = valid && aboveBar ? YesBuild : NoBuild;
}

void Player::BuildByMasterClient(std::int16_t type, std::int32_t shortPos, std::int16_t playerId,
                                 std::int32_t viewId, int senderId) {
    Game* game = Game::Get();
    if (playerId != senderId) {
        log::Warn("BuildByMasterClient for player {} sent by player {}: ignored", playerId, senderId);
        return;
    }
    if (!army_net::IsMasterClient()) return;
    if (!IsValidBuildingType(type) || type >= static_cast<int>(game->BuildingsTemplates.size())) return;
    const BuildingSettings& tmpl = game->BuildingsTemplates[type];
    // Checked on this client's copy of the builder's lord, leaving out only the new building.
    if (MasterAcceptsSite(type, ReadShortPosition(shortPos), viewId)) return;
    // The price comes from this client's own template, not from the request.
    army_net::SendRefundBuilding(*this, playerId, static_cast<std::int16_t>(tmpl.Price), playerId, viewId);
}

void Player::RefundBuilding(std::int16_t price, std::int16_t playerId, std::int32_t viewId, int senderId) {
    Game* game = Game::Get();
    RoomClient* client = army_net::Client();
    // Only the current master may refund, and only the client of the named player goes on to act
    // on it.
    if (!client || senderId != client->MasterClientId()) return;
    if (!game->MyPlayer || playerId != army_net::LocalPlayerId()) return;
    for (Building* b : game->Buildings)
        if (b && !b->IsDestroying() && b->ViewId() == viewId) {
            b->DestroyBuilding();
            break;
        }
    // The gold goes to the local lord whichever lord object received the call, and even if the
    // building was no longer in the list. Clearing the flag lets BuyBuilding work again.
    Player* me = game->MyPlayer;
    me->IsWaitingForBuildingCompletion = false;
    me->Gold += price;
    game->Stats.GoldSpent -= price;
    game->UpdateGold(me->Gold, true);
}

}  // namespace kravo
