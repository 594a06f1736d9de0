// Full clients on a real kravo-rooms, paced to the wall clock, play one match through a table of
// army events; after each, every client's copy of every lord must match the owner's: soldier ids
// and types, counts, the created-id counter, food, hit points, groups, buildings and free soldiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>

#include "army/player.h"
#include "online/online_fixture.h"
#include "platform/net/net_view.h"
#include "units/building.h"
#include "units/soldier.h"

using namespace kravo;
using kravo::testing::OnlineClient;
using kravo::testing::PacedRig;

namespace {
// Joins several clients to one room, changes armies, buildings and teams through one of them, and
// waits until the others show the same state. CompareLord checks an owner's lord against one copy,
// Disagreement applies it and the building and free soldier checks to pairs of clients, and
// Match::ExpectAgreement polls that until the text is empty. The first test runs a table of steps
// in order on a single match, so later steps rely on the lords, master and team left by earlier
// ones. The second damages local state directly and gives the clients a limited time to agree
// again.
constexpr int SOLDIER = ToInt(SoldierType::Soldier);
constexpr int KNIGHT = ToInt(SoldierType::Knight);
constexpr int ARCHER = ToInt(SoldierType::Archer);
constexpr int VILLAGE = ToInt(BuildingType::Village);

// A soldier being destroyed can still sit in the lists, so it counts as gone here; otherwise two
// clients at different stages of a removal would seem to differ.
bool Live(const Soldier* s) {
    return s && !s->IsDestroying();
}

// A null copy counts as invincible, so a wait for this to turn false also waits for the copy to
// arrive.
bool Invincible(OnlineClient& c, Player* p) {
    return !p || c.In([&] { return p->IsInvincible(); });
}

// Matches by network id, since object pointers differ between clients. On the owner's own client
// this finds the lord itself, which lets the steps below loop over the whole client list. The
// result is null until the copy has arrived.
Player* CopyOf(const OnlineClient& c, const Player& lord) {
    for (Player* p : c.G->Players)
        if (p && !p->IsDestroying() && p->NetworkId() == lord.NetworkId()) return p;
    return nullptr;
}

// Returns -1 when the group does not exist, so a missing group differs from one whose soldiers
// have died, which gives 0.
int LiveInGroup(const Player& p, std::size_t g) {
    int n = 0;
    if (g >= p.SoldierGroups.size()) return -1;
    for (auto& list : p.SoldierGroups[g])
        for (auto& r : list)
            if (Live(r.Get())) ++n;
    return n;
}

// Compares by id alone, so where a free soldier stands on a client plays no part in the agreement.
std::set<int> FreeSoldiers(const OnlineClient& c) {
    std::set<int> ids;
    for (auto& [id, ref] : c.G->NeutralSoldiers)
        if (Live(ref.Get())) ids.insert(id);
    return ids;
}

// The first difference between an owner's lord and a copy, or "".
std::string CompareLord(const Player& owner, const Player& copy) {
    // Differences are appended one after another, and an empty string means the two agree.
    std::ostringstream out;
    if (owner.SoldiersCount() != copy.SoldiersCount())
        out << "count " << owner.SoldiersCount() << " vs " << copy.SoldiersCount() << "; ";
    if (owner.CreatedSoldiersCount() != copy.CreatedSoldiersCount())
        out << "created " << owner.CreatedSoldiersCount() << " vs " << copy.CreatedSoldiersCount() << "; ";
    if (owner.Food != copy.Food) out << "food " << owner.Food << " vs " << copy.Food << "; ";
    if (owner.Team != copy.Team) out << "team " << owner.Team << " vs " << copy.Team << "; ";
    // Group sizes are compared by index, which makes sense once both sides have the same number of
    // groups; otherwise the two numbers are reported instead.
    if (owner.SplitPositions.size() != copy.SplitPositions.size())
        out << "groups " << owner.SplitPositions.size() << " vs " << copy.SplitPositions.size() << "; ";
    else
        for (std::size_t g = 0; g < owner.SplitPositions.size(); ++g)
            if (LiveInGroup(owner, g) != LiveInGroup(copy, g))
                out << "group " << g << " " << LiveInGroup(owner, g) << " vs " << LiveInGroup(copy, g) << "; ";
    for (const auto& [id, ref] : owner.AllSoldiers()) {
        const Soldier* s = ref.Get();
        if (!Live(s)) continue;
        const Soldier* t = copy.FindSoldier(id);
        if (!t) {
            out << "soldier " << id << " missing; ";
            continue;
        }
        if (s->TypeInt != t->TypeInt) out << "soldier " << id << " type; ";
        // The lord soldier regenerates on every client by its own clock, out of a fight, and each
        // client sees the fight end at its own moment: up to a cool-down's regeneration apart.
        const float tolerance =
            s->Type == SoldierType::Lord ? owner.RegenSpeed * (owner.FightCoolDown + 1) + 0.5f : 0.05f;
        // For example, a lord with RegenSpeed 2 and FightCoolDown 4 may differ by 2 * (4 + 1) +
        // 0.5 = 10.5 hit points, any other soldier by 0.05.
        if (std::abs(s->CurrentHP - t->CurrentHP) > tolerance)
            out << "soldier " << id << " hp " << s->CurrentHP << " vs " << t->CurrentHP << "; ";
    }
    // The loop above walks the owner's ids and so cannot see a soldier that exists on the copy
    // alone; this one finds those.
    for (const auto& [id, ref] : copy.AllSoldiers())
        if (Live(ref.Get()) && !owner.FindSoldier(id)) out << "soldier " << id << " extra; ";
    return out.str();
}

// Everything that must agree, over every pair of clients in the match.
std::string Disagreement(const PacedRig& rig) {
    std::ostringstream out;
    // Pairs are ordered: each client takes the owner's part against the others, so four synced
    // clients give twelve comparisons.
    for (const auto& o : rig.Clients) {
        // A client still joining is left out on both sides of the pair, so an unfinished sync does
        // not count as a difference. With fewer than two synced clients the result is empty, which
        // is why the tests wait for the room first.
        if (!PacedRig::InSyncedRoom(*o)) continue;
        Player* lord = o->G->MyPlayer;
        for (const auto& c : rig.Clients) {
            if (c == o || !PacedRig::InSyncedRoom(*c)) continue;
            if (lord && !lord->IsDestroying() && lord->Lord()) {
                Player* copy = CopyOf(*c, *lord);
                if (!copy)
                    out << c->Room->Nickname << " lacks " << o->Room->Nickname << "'s lord. ";
                else if (auto d = CompareLord(*lord, *copy); !d.empty())
                    out << c->Room->Nickname << "'s copy of " << o->Room->Nickname << ": " << d;
            }
            // Buildings are matched by view id and checked from owner to copy: a leftover on c
            // that o no longer has is not reported. The refund step therefore looks for the view
            // id on the clients itself.
            for (Building* b : o->G->Buildings) {
                if (!b || b->IsDestroying() || b->OwnerId != o->Id()) continue;
                const Building* twin = nullptr;
                for (Building* x : c->G->Buildings)
                    if (x && !x->IsDestroying() && x->ViewId() == b->ViewId()) twin = x;
                if (!twin)
                    out << c->Room->Nickname << " lacks building " << b->ViewId() << ". ";
                else if (twin->GetLevel() != b->GetLevel() || twin->OwnerId != b->OwnerId)
                    out << "building " << b->ViewId() << " level " << b->GetLevel() << " vs " << twin->GetLevel() << ". ";
            }
            // Compared even when o has no lord, so a client between lives still has to agree on
            // the free soldiers.
            if (FreeSoldiers(*o) != FreeSoldiers(*c))
                out << "free soldiers of " << o->Room->Nickname << " and " << c->Room->Nickname << " differ. ";
        }
    }
    return out.str();
}

// The live building of the given view on a client, or null.
Building* BuildingOf(const OnlineClient& c, int view) {
    for (Building* x : c.G->Buildings)
        if (x && !x->IsDestroying() && x->ViewId() == view) return x;
    return nullptr;
}

// Places a village of the lord at the given distance, in the first free direction, ahead of the
// walk first (+x).
bool Place(Player& lord, float distance) {
    const float width = Game::Get()->BuildingsTemplates[VILLAGE].Width;
    for (int k = 0; k < 36; ++k) {
        // Steps of 0.1745 radians, about 10 degrees, fan out to both sides: k = 0, 1, 2, 3 give 0,
        // -1, 1, -2 steps. The 36 values run from -18 to 17 steps and so cover the whole circle.
        const float a = static_cast<float>(k % 2 ? -(k + 1) / 2 : k / 2) * 0.1745f;
        const Vec2 site = lord.Position + Vec2{std::cos(a), std::sin(a)} * distance;
        if (!lord.CanBuild(site, width, false, 0)) continue;
        // BuyBuilding has to come first, as it provides the ghost that carries the site to
        // DoBuild. Without a ghost the attempt ends here, and other directions are not tried.
        lord.BuyBuilding(VILLAGE);
        if (!lord.HasBuildingGhost()) return false;
        lord.BuildingGhost()->Position = site;
        return lord.DoBuild(VILLAGE);
    }
    return false;
}

// Disagreement walks rig.Clients, while ShareFoodLimit and the steps walk the clients list. A
// client connected straight through the rig must be added to that list by hand, as dan is.
struct Match {
    PacedRig rig;
    std::vector<OnlineClient*> clients;

    OnlineClient& Join(const std::string& name) {
        OnlineClient& c = rig.Connect(name);
        clients.push_back(&c);
        EXPECT_TRUE(rig.Until([&] { return PacedRig::InSyncedRoom(c); }, 20)) << name << " found no room";
        return c;
    }
    Player* Play(OnlineClient& c, Vec2 at) {
        c.In([&] {
            c.MM->Menu.PlayButton.Interactable = true;
            c.MM->Play();
        });
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A lord that did not spawn comes back as null, and the callers assert on
        // it.
        EXPECT_TRUE(rig.Until([&] { return c.G->MyPlayer != nullptr; }, 10)) << c.Room->Nickname << " did not spawn";
        Player* lord = c.G->MyPlayer;
        // The position is set on the owner's client; the copies have to learn it over the network.
        if (lord) c.In([&] { lord->Position = at; });
        return lord;
    }
    // Polls until every client agrees; the difference is in the failure message otherwise.
    void ExpectAgreement(const std::string& what, double seconds = 10) {
        // The result of the wait is dropped on purpose: the check after it runs the comparison
        // again, which puts the remaining difference into the failure text.
        rig.Until([&] { return Disagreement(rig).empty(); }, seconds);
        EXPECT_EQ(Disagreement(rig), "") << what;
    }
    // A food limit that buildings would otherwise give, on every client's view of every lord
    // (captures are decided on each client against it): once every client has its copies.
    void ShareFoodLimit() {
        // Owners without a lord and clients still syncing are passed over, so the wait can end
        // while someone is dead or joining.
        auto complete = [&] {
            for (auto* o : clients)
                if (Player* lord = o->G->MyPlayer; lord && PacedRig::InSyncedRoom(*o))
                    for (auto* c : clients)
                        if (PacedRig::InSyncedRoom(*c) && !CopyOf(*c, *lord)) return false;
            return true;
        };
        EXPECT_TRUE(rig.Until(complete, 10)) << "every client has a copy of every lord";
        // The limit is written straight into the objects that exist now, so a lord or copy created
        // later lacks it. That is why the table repeats the call before each step, and the last
        // step again after a respawn.
        for (auto* c : clients)
            for (Player* p : c->G->Players)
                if (p && !p->IsDestroying()) p->MaxFood = 150;
    }
};
}  // namespace

TEST(ArmyAgreement, EveryClientSeesEveryArmyAsItsOwnerDoes) {
    Match m;
    OnlineClient& a = m.Join("ann");
    OnlineClient& b = m.Join("bob");
    OnlineClient& c = m.Join("cid");
    // The comparisons assume one shared room; clients in different rooms would be reported as
    // lacking each other's lords.
    ASSERT_EQ(a.RoomName(), b.RoomName());
    ASSERT_EQ(a.RoomName(), c.RoomName());
    // Far apart, away from the giant's territory: nobody fights unless the table says so.
    Player* la = m.Play(a, {-70, -70});
    Player* lb = m.Play(b, {70, -70});
    Player* lc = m.Play(c, {70, 70});
    ASSERT_TRUE(la && lb && lc);
    OnlineClient* d = nullptr;
    Player* ld = nullptr;
    // Set by the step that kills c's lord and read by that step's check, after the lord is gone.
    int freedArmy = 0;

    // The loop at the end runs act, waits for agreement, then runs check, so a check may assume
    // that the copies have caught up.
    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<void()> check;
    };
    // The lambdas capture by reference, so a step sees the current d, ld and lc, which are
    // assigned while the table runs.
    const std::vector<Case> table = {
        {"buy",
         [&] {
             for (auto [client, lord] : {std::pair{&a, la}, {&b, lb}, {&c, lc}})
                 client->In([&] {
                     lord->Gold = 10000;
                     // Ten purchases and the lord himself make the 11 soldiers that the check
                     // expects.
                     for (int type : {SOLDIER, SOLDIER, KNIGHT, ARCHER, SOLDIER, KNIGHT, SOLDIER, SOLDIER, ARCHER, SOLDIER})
                         lord->BuySoldier(type, true);
                 });
         },
         [&] { EXPECT_EQ(la->SoldiersCount(), 11); }},
        {"near and far moves",
         [&] {
             // Next to b (who gets a's position at the near rate), far from c (once a second).
             a.In([&] { la->Position = lb->Position + Vec2{-10, 0}; });
             // The near rate is taken to have begun once the owner's own list names b; the
             // positions are compared after that.
             ASSERT_TRUE(m.rig.Until(
                 [&] {
                     return std::find(la->NearPlayers.begin(), la->NearPlayers.end(), b.Id()) != la->NearPlayers.end();
                 },
                 5));
             // A copy trails a moving lord, so being within 1.5 units is enough, and five seconds
             // leave room for c's updates once a second.
             for (auto* cl : {&b, &c})
                 ASSERT_TRUE(m.rig.Until(
                     [&] { return Vec2::Distance(CopyOf(*cl, *la)->Position, la->Position) < 1.5f; }, 5))
                     << cl->Room->Nickname;
             a.In([&] { la->Position = {-70, -70}; });
             for (auto* cl : {&b, &c})
                 ASSERT_TRUE(m.rig.Until(
                     [&] { return Vec2::Distance(CopyOf(*cl, *la)->Position, la->Position) < 1.5f; }, 5))
                     << cl->Room->Nickname;
         },
         [] {}},
        {"split",
         [&] {
             a.In([&] { la->RequestSplit({0, 1}); });
             // The groups merge back after a while: the table checks them while they are two.
             ASSERT_TRUE(m.rig.Until([&] { return la->SplitPositions.size() == 2; }, 3));
         },
         [&] {
             // The agreement check would also pass with one group everywhere, so this pins the
             // number at two.
             for (auto* cl : m.clients) EXPECT_EQ(CopyOf(*cl, *la)->SplitPositions.size(), 2u) << cl->Room->Nickname;
         }},
        {"hit, kill and reward",
         [&] {
             // The blow is struck on b's client, so it is b's copy that has to have lost its
             // protection, not the owner's lord.
             ASSERT_TRUE(m.rig.Until([&] { return !Invincible(b, CopyOf(b, *la)); }, 10));
             const int gold = lb->Gold;
             const int killed = b.G->Stats.UnitsKilled, lost = a.G->Stats.UnitsLost;
             std::int16_t knightId = 0, footId = 0;
             // Keeps the last id of each kind that the loop meets; 0 stands for none found and
             // fails the assertion below.
             for (auto& [id, ref] : la->AllSoldiers()) {
                 if (ref && ref->TypeInt == KNIGHT) knightId = id;
                 if (ref && ref->TypeInt == SOLDIER) footId = id;
             }
             ASSERT_TRUE(knightId && footId);
             b.In([&] {
                 Player* copy = CopyOf(b, *la);
                 Soldier* knight = copy->FindSoldier(knightId);
                 Soldier* foot = copy->FindSoldier(footId);
                 // A failed ASSERT leaves this inner lambda and not the whole step; the table loop
                 // sees the fatal failure and stops there.
                 ASSERT_TRUE(knight && foot);
                 // The two hits cover both outcomes: the knight loses half of his current hit
                 // points and lives, the foot soldier takes five more than he has left and dies.
                 copy->HitSoldiers(knight->CurrentHP / 2, {knightId}, b.Id());
                 copy->HitSoldiers(foot->CurrentHP + 5, {footId}, b.Id());
             });
             ASSERT_TRUE(m.rig.Until([&] { return !la->FindSoldier(footId); }, 5));
             // The gold and the counters on two clients are read below, so the clients must settle
             // first.
             m.ExpectAgreement("after the kill");
             // The cast drops the fraction: a price of 25 with a factor of 0.5 gives 12.
             const int reward = static_cast<int>(static_cast<float>(a.G->Soldiers[SOLDIER].Price) * la->GoldOnKillFactor);
             // Coins picked up on the way may add to it.
             EXPECT_GE(lb->Gold, gold + reward) << "the killer's client pays";
             EXPECT_EQ(b.G->Stats.UnitsKilled, killed + 1);
             EXPECT_EQ(a.G->Stats.UnitsLost, lost + 1);
             ASSERT_NE(la->FindSoldier(knightId), nullptr);
             EXPECT_LT(la->FindSoldier(knightId)->CurrentHP, la->FindSoldier(knightId)->HP);
         },
         [] {}},
        {"late join while the army grows and shrinks",
         [&] {
             // Connected without Join, which would wait for the sync to finish; here the army has
             // to change while that sync is under way.
             d = &m.rig.Connect("dan");
             m.clients.push_back(d);
             std::int16_t next = 0;
             ASSERT_TRUE(m.rig.Until(
                 [&] {
                     // a buys and loses soldiers every few frames while dan syncs.
                     a.In([&] {
                         // The first test reads the counter before the increment, the second after
                         // it. Poll 1 buys (0 % 6), poll 3 removes (3 % 6), polls 4 to 6 do
                         // nothing and poll 7 buys again, so there is one purchase and at most one
                         // removal in six polls.
                         if (next++ % 6 == 0) {
                             la->Gold = 10000;
                             la->BuySoldier(SOLDIER, true);
                         } else if (next % 6 == 3) {
                             for (auto& [id, ref] : la->AllSoldiers())
                                 if (ref && ref->Type == SoldierType::Soldier) {
                                     // The loop ends right after the removal, because the map it
                                     // walks may have changed.
                                     la->RemoveSoldier(id, 0);
                                     break;
                                 }
                         }
                     });
                     // A synced room is not enough: dan must also hold a copy of a's lord with
                     // soldiers in it before he plays and the comparison starts.
                     return PacedRig::InSyncedRoom(*d) && CopyOf(*d, *la) && CopyOf(*d, *la)->SoldiersCount() > 0;
                 },
                 20));
             ld = m.Play(*d, {-70, 70});
             ASSERT_NE(ld, nullptr);
         },
         [&] { EXPECT_EQ(CopyOf(*d, *la)->CreatedSoldiersCount(), la->CreatedSoldiersCount()); }},
        {"forged removals and hits are ignored",
         [&] {
             std::int16_t target = 0;
             for (auto& [id, ref] : la->AllSoldiers())
                 if (ref && ref->Type != SoldierType::Lord) target = id;
             ASSERT_NE(target, 0);
             const float hp = la->FindSoldier(target)->CurrentHP;
             d->In([&] {
                 // The calls go out from dan's client through his copy of a's lord, so they reach
                 // the others on that lord's view with dan as the sender.
                 NetView* v = CopyOf(*d, *la)->MyNetView;
                 using SA = std::vector<std::int16_t>;
                 // dan removes a's soldier, and hits it in bob's name.
                 v->Rpc("GroupRemoveSoldiersRPC", RpcTarget::All, SA{target}, SA{0});
                 v->Rpc("GroupHitSoldiersRPC", RpcTarget::All, static_cast<std::int16_t>(50), SA{target},
                        static_cast<std::int16_t>(b.Id()));
             });
             // A fixed wait, since there is no change to poll for: the calls need time to arrive
             // before an unchanged soldier means anything.
             m.rig.Run(1);
             ASSERT_NE(la->FindSoldier(target), nullptr);
             EXPECT_FLOAT_EQ(la->FindSoldier(target)->CurrentHP, hp);
         },
         [] {}},
        {"free soldiers after a death",
         [&] {
             ASSERT_TRUE(m.rig.Until([&] { return !Invincible(a, CopyOf(a, *lc)); }, 10));
             // Counted before the blow, while the lord still exists. The lord himself does not
             // turn into a free soldier, hence the minus one.
             freedArmy = lc->SoldiersCount() - 1;
             // Id 1 is the lord soldier, and his death ends c's life: the wait below expects c to
             // have no player and a to see free soldiers.
             a.In([&] { CopyOf(a, *lc)->HitSoldiers(10000, {1}, a.Id()); });
             ASSERT_TRUE(m.rig.Until([&] { return c.G->MyPlayer == nullptr && !FreeSoldiers(a).empty(); }, 5));
             // The lord is gone, so the pointer must not be used again until the last step spawns
             // a new one.
             lc = nullptr;
         },
         [&] { EXPECT_EQ(static_cast<int>(FreeSoldiers(a).size()), freedArmy); }},
        {"capture",
         [&] {
             const std::size_t before = static_cast<std::size_t>(la->SoldiersCount());
             Vec2 spot;
             // Any free soldier will do; the loop ends with the last one whose reference is still
             // set.
             for (auto& [id, ref] : a.G->NeutralSoldiers)
                 if (ref) spot = ref->Position;
             a.In([&] { la->Position = spot; });
             // The count is a's own, so it rises once the capture has reached the owner; the half
             // second after it lets captures close behind land as well.
             ASSERT_TRUE(m.rig.Until([&] { return static_cast<std::size_t>(la->SoldiersCount()) > before; }, 10));
             m.rig.Run(0.5);
         },
         [] {}},
        {"StartAttackAllRPC on the giant",
         [&] {
             ASSERT_TRUE(m.rig.Until([&] { return !a.G->NeutralPlayers.empty(); }, 10));
             Player* giantOwner = a.G->NeutralPlayers.front();
             // The first entry is read on the next line, which needs a list that is not empty.
             ASSERT_FALSE(giantOwner->AllSoldiers().empty());
             const auto giant = giantOwner->AllSoldiers().begin()->first;
             a.In([&] {
                 la->MyNetView->Rpc("StartAttackAllRPC", RpcTarget::All, static_cast<std::int16_t>(giantOwner->NetworkId()),
                                    giant, Player::GetShortPosition(la->Position));
             });
             ASSERT_TRUE(m.rig.Until(
                 [&] {
                     // The sender is among the clients checked, so the call must take effect on
                     // a's own lord as well as on the copies.
                     for (auto* cl : m.clients)
                         if (Player* p = CopyOf(*cl, *la); !p || !p->FocusAttack) return false;
                     return true;
                 },
                 5));
             // StopCapture is also what ends the attack: the wait after it expects FocusAttack to
             // clear on all clients.
             a.In([&] { la->MyNetView->Rpc("StopCapture", RpcTarget::All); });
             ASSERT_TRUE(m.rig.Until(
                 [&] {
                     for (auto* cl : m.clients)
                         if (Player* p = CopyOf(*cl, *la); !p || p->FocusAttack) return false;
                     return true;
                 },
                 5));
             a.In([&] { la->Position = {-70, -30}; });
         },
         [] {}},
        {"RefundBuilding after a master hand-over, and a far site allowed",
         [&] {
             // Requests to build are judged by the master, so b and dan must agree on the new one
             // before dan builds; otherwise the request could still go to a.
             a.In([&] { a.Room->SetMasterClient(b.Id()); });
             ASSERT_TRUE(m.rig.Until(
                 [&] { return d->Room->MasterClientId() != a.Id() && b.Room->MasterClientId() == d->Room->MasterClientId(); },
                 5));
             // dan walks and builds 29 units ahead: the master's copy of him trails, yet allows it.
             // Spending is counted apart from gold, which coins on the way also bring.
             const int spent = d->G->Stats.GoldSpent;
             d->In([&] {
                 ld->Gold = 10000;
                 // The step ahead and the order to build happen in the same call. If the first
                 // direction, +x, is free, the site lies 6 + 29 = 35 units from where he stood
                 // before.
                 ld->Position = ld->Position + Vec2{6, 0};
                 ASSERT_TRUE(Place(*ld, 29));
             });
             const int price = d->G->BuildingsTemplates[VILLAGE].Price;
             ASSERT_TRUE(m.rig.Until([&] { return ld->BuildingCount == 1; }, 5));
             // A refusal would arrive as a refund a moment later, so the amount spent is read
             // after a second has passed.
             m.rig.Run(1);
             EXPECT_EQ(d->G->Stats.GoldSpent, spent + price) << "a legal site is not refunded";
             // A request the master must refuse: the site inside the giant's territory.
             Building* mine = nullptr;
             for (Building* x : d->G->Buildings)
                 if (x && x->OwnerId == d->Id()) mine = x;
             ASSERT_NE(mine, nullptr);
             const int view = mine->ViewId();
             d->In([&] {
                 // Sent by hand, because CanBuild on dan's own client has no say in it this way.
                 // It reuses the view id of the village that stands, so the refusal is expected to
                 // take that village away.
                 ld->MyNetView->Rpc("BuildByMasterClient", RpcTarget::MasterClient, static_cast<std::int16_t>(VILLAGE),
                                    Player::GetShortPosition({0, 0}), static_cast<std::int16_t>(d->Id()), view);
             });
             const int before = ld->Gold;
             // With 300 spent before and a price of 100, the count stood at 400 and must come back
             // to 300.
             ASSERT_TRUE(m.rig.Until([&] { return d->G->Stats.GoldSpent == spent; }, 5)) << "refunded in full";
             EXPECT_GE(ld->Gold, before + price);
             EXPECT_FALSE(ld->IsWaitingForBuildingCompletion);
             // The building must be gone on each client, the owner included; one live object with
             // this view id keeps the wait going.
             ASSERT_TRUE(m.rig.Until(
                 [&] {
                     for (auto* cl : m.clients)
                         for (Building* x : cl->G->Buildings)
                             if (x && !x->IsDestroying() && x->ViewId() == view) return false;
                     return true;
                 },
                 5));
         },
         [] {}},
        {"an upgraded building",
         [&] {
             // Held by view id: a site the master refuses is refunded and the building destroyed,
             // so the village is placed again elsewhere until the master keeps one.
             int view = 0;
             // The three attempts try 10, 16 and 22 units away, and the loop stops at the first
             // village that stays.
             for (int attempt = 0; attempt < 3 && view == 0; ++attempt) {
                 d->In([&] { ASSERT_TRUE(Place(*ld, 10.0f + 6.0f * static_cast<float>(attempt))); });
                 int placed = 0;
                 ASSERT_TRUE(m.rig.Until(
                     [&] {
                         for (Building* x : d->G->Buildings)
                             if (x && !x->IsDestroying() && x->OwnerId == d->Id()) placed = x->ViewId();
                         // Ends on either outcome: a village of dan's has appeared, or he no
                         // longer waits for one because the request was answered.
                         return placed != 0 || !ld->IsWaitingForBuildingCompletion;
                     },
                     5));
                 // A village can appear and then be taken back by a refusal, so after half a
                 // second it is looked up again by view id and the count must be one.
                 m.rig.Run(0.5);
                 if (placed != 0 && BuildingOf(*d, placed) && ld->BuildingCount == 1) view = placed;
             }
             ASSERT_NE(view, 0) << "the master refused every site";
             // The upgrade is a call on the building's own view, so a client that does not have
             // the building yet would have nothing to run it on.
             ASSERT_TRUE(m.rig.Until(
                 [&] {
                     for (auto* cl : m.clients)
                         if (!BuildingOf(*cl, view)) return false;
                     return true;
                 },
                 5));
             d->In([&] {
                 ld->Gold = 10000;
                 BuildingOf(*d, view)->MyNetView.Rpc("UpgradeBuilding", RpcTarget::All, static_cast<std::int16_t>(d->Id()));
             });
             ASSERT_TRUE(m.rig.Until(
                 [&] {
                     // The village starts at level 0, so one upgrade must show as level 1 on each
                     // client.
                     for (auto* cl : m.clients)
                         if (Building* x = BuildingOf(*cl, view); !x || x->GetLevel() != 1) return false;
                     return true;
                 },
                 5));
         },
         [] {}},
        {"a team made over the network, whose allies never fight",
         [&] {
             // Teams::Get is asked for inside In, so each pointer belongs to that client's own
             // game.
             Teams* ta = a.In([] { return Teams::Get(); });
             Teams* tb = b.In([] { return Teams::Get(); });
             a.In([&] {
                 ta->InputBox.Set("red");
                 ta->OnClickCreateTeam();
             });
             // The name typed as "red" is listed as "[red]". The order matters: the row must reach
             // b before he can click it, and his request must reach a before she can accept.
             ASSERT_TRUE(m.rig.Until([&] { return tb->TeamListRows().count("[red]") == 1; }, 5));
             b.In([&] { tb->TeamListRows().at("[red]")->Button.Click(); });
             ASSERT_TRUE(m.rig.Until([&] { return a.In([&] { return !ta->Pending().empty(); }); }, 5));
             a.In([&] { ta->AcceptButton.Click(); });
             ASSERT_TRUE(m.rig.Until(
                 [&] {
                     // Both members are checked on all four clients, dan and cid included, as they
                     // must know who is allied to whom.
                     for (auto* cl : m.clients)
                         for (Player* l : {la, lb})
                             if (Player* p = CopyOf(*cl, *l); !p || p->Team != "[red]") return false;
                     return tb->MyTeam == "[red]";
                 },
                 5));
             for (auto* cl : m.clients) EXPECT_EQ(CopyOf(*cl, *lb)->NicknameText.Value, "[red]" + lb->Nickname) << cl->Room->Nickname;
             // Side by side for a while: not one blow.
             const int lostA = a.G->Stats.UnitsLost, lostB = b.G->Stats.UnitsLost;
             // The lords end up 3 units apart for 2.5 seconds, and unchanged loss counters show
             // that no soldier of either army died.
             a.In([&] { la->Position = {-70, 0}; });
             b.In([&] { lb->Position = {-67, 0}; });
             m.rig.Run(2.5);
             EXPECT_FALSE(la->InAFight);
             EXPECT_FALSE(lb->InAFight);
             EXPECT_EQ(a.G->Stats.UnitsLost, lostA);
             EXPECT_EQ(b.G->Stats.UnitsLost, lostB);
         },
         [] {}},
        {"a team-only line reaches the team only",
         [&] {
             // The key is held for one round and released for another, so the client sees a full
             // press and the same key can be pressed again.
             auto press = [&](OnlineClient& cl, const char* key) {
                 cl.In([&] { cl.Ctx->GetInput().SetKey(key, true); });
                 m.rig.Round();
                 cl.In([&] { cl.Ctx->GetInput().SetKey(key, false); });
                 m.rig.Round();
             };
             Chat* ca = a.In([] { return Chat::Get(); });
             // Return, then tab, then the text, then return to send; the [TEAM] prefix that b
             // receives shows that the line went to the team.
             press(a, "return");
             press(a, "tab");
             a.In([&] { ca->InputBox.Set("flank them"); });
             press(a, "return");
             // Looks at the newest message alone, so a line that arrives later would hide this
             // one.
             auto heard = [](OnlineClient& cl) {
                 Chat* chat = cl.In([] { return Chat::Get(); });
                 return !chat->Messages().empty() && chat->Messages().back().find("flank them") != std::string::npos;
             };
             ASSERT_TRUE(m.rig.Until([&] { return heard(b); }, 5));
             // rfind with a start of 0 can match at the beginning only, so this tests for a
             // prefix.
             EXPECT_EQ(b.In([] { return Chat::Get(); })->Messages().back().rfind("[TEAM]", 0), 0u);
             // Gives the line time to reach c and dan wrongly, without which the two negative
             // checks would prove little.
             m.rig.Run(0.5);
             EXPECT_TRUE(heard(a));
             EXPECT_FALSE(heard(c));
             EXPECT_FALSE(heard(*d));
         },
         [] {}},
        {"four lords fighting at once",
         [&] {
             lc = m.Play(c, {-40, 60});
             ASSERT_NE(lc, nullptr);
             // The new lord of c and his copies did not exist when the loop last shared the limit.
             m.ShareFoodLimit();
             c.In([&] {
                 lc->Gold = 10000;
                 for (int i = 0; i < 6; ++i) lc->BuySoldier(i % 2 ? KNIGHT : SOLDIER, true);
             });
             ASSERT_TRUE(m.rig.Until([&] { return !Invincible(a, CopyOf(a, *lc)); }, 10));
             const Vec2 arena{-60, 40};
             int n = 0;
             for (auto [client, lord] : {std::pair{&a, la}, {&b, lb}, {&c, lc}, {d, ld}}) {
                 // For n = 0 to 3 this gives (-3, -3), (3, -3), (-3, 3) and (3, 3): the corners of
                 // a square 6 units wide around the arena.
                 const Vec2 at = arena + Vec2{n % 2 ? 3.0f : -3.0f, n / 2 ? 3.0f : -3.0f};
                 client->In([&] { lord->Position = at; });
                 ++n;
             }
             m.rig.Run(4);
             // Everybody walks away; the last batches land.
             n = 0;
             for (auto [client, lord] : {std::pair{&a, la}, {&b, lb}, {&c, lc}, {d, ld}}) {
                 // A lord may have died in the fight, so the current player is read again instead
                 // of using the saved pointer. The survivors are numbered anew and sent to corners
                 // at 80 units on each axis.
                 if (!client->G->MyPlayer) continue;
                 const Vec2 away{n % 2 ? 100.0f : -100.0f, n / 2 ? 100.0f : -100.0f};
                 client->In([&] { client->G->MyPlayer->Position = away * 0.8f; });
                 ++n;
             }
             m.rig.Run(2);
         },
         [&] {
             EXPECT_GT(a.G->Stats.UnitsLost + b.G->Stats.UnitsLost + c.G->Stats.UnitsLost + d->G->Stats.UnitsLost, 0)
                 << "the lords did fight";
         }},
    };

    for (const Case& k : table) {
        SCOPED_TRACE(k.name);
        m.ShareFoodLimit();
        k.act();
        // ASSERT inside act leaves only that lambda. Without this the next steps would run on a
        // half-finished state, for instance with a null lord.
        if (::testing::Test::HasFatalFailure()) return;
        m.ExpectAgreement(k.name, 15);
        k.check();
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// A free soldier on one client only, as a missed death or capture would leave it.
void AddFreeSoldier(OnlineClient& c, std::int32_t key, Vec2 at) {
    // Changes this client's list alone and sends nothing, which is what makes it a fault. The key
    // is also stored as the soldier's Id, and the caller runs it inside that client's In.
    Soldier* s = Soldier::Create(c.G->SoldierTemplates[SOLDIER], c.G->NeutralSoldiersTransform, at);
    s->Id = key;
    c.G->NeutralSoldiers[key] = Ref<Soldier>(s);
}

// Views are made wrong on purpose, as lost or overtaken calls would leave them; the owners'
// digests must bring every client back to the owners' armies and teams within a few seconds.
TEST(ArmyAgreement, ACopyMadeToDivergeAgreesAgainWithinSeconds) {
    Match m;
    OnlineClient& a = m.Join("ann");
    OnlineClient& b = m.Join("bob");
    // cid joins but does not play, so he has no lord of his own and serves as a view of the other
    // two.
    OnlineClient& c = m.Join("cid");
    Player* la = m.Play(a, {-70, -70});
    Player* lb = m.Play(b, {70, -70});
    ASSERT_TRUE(la && lb);
    a.In([&] {
        la->Gold = 10000;
        for (int type : {SOLDIER, KNIGHT, ARCHER, SOLDIER}) la->BuySoldier(type, true);
    });
    // The clients must agree before the first fault, or an earlier difference could pass for it.
    m.ExpectAgreement("before the faults");
    // Well within: two digest periods, a repair's round trip, and for free soldiers the time a
    // change on a client is left alone.
    constexpr double REPAIR_SECONDS = 8;

    struct Fault {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Fault> faults = {
        {"a copy lost a soldier (a dropped capture or purchase)",
         [&] {
             b.In([&] {
                 Player* copy = CopyOf(b, *la);
                 // The loop walks the owner's map while the removal happens on b's copy, so the
                 // map being walked is not the one that changes.
                 for (auto& [id, ref] : la->AllSoldiers())
                     if (ref && ref->Type == SoldierType::Knight) copy->_RemoveSoldier(id, 0);
             });
         }},
        {"a copy kept a soldier the owner no longer has, under a wrong counter",
         [&] {
             // Id 900 is far above what the owner has given out after four purchases, so it cannot
             // match one of her soldiers and shows up as extra.
             c.In([&] { CopyOf(c, *la)->AddSoldier(SOLDIER, 900, 0, 0, 0); });
         }},
        {"a late joiner's view of a team member missed the team",
         [&] {
             Teams* ta = a.In([] { return Teams::Get(); });
             Teams* tb = b.In([] { return Teams::Get(); });
             a.In([&] {
                 ta->InputBox.Set("red");
                 ta->OnClickCreateTeam();
             });
             ASSERT_TRUE(m.rig.Until([&] { return tb->TeamListRows().count("[red]") == 1; }, 5));
             b.In([&] { tb->TeamListRows().at("[red]")->Button.Click(); });
             ASSERT_TRUE(m.rig.Until([&] { return a.In([&] { return !ta->Pending().empty(); }); }, 5));
             a.In([&] { ta->AcceptButton.Click(); });
             // The team must have settled everywhere first, or the difference asserted later could
             // be the join still on its way.
             ASSERT_TRUE(m.rig.Until([&] { return Disagreement(m.rig).empty() && lb->Team == "[red]"; }, 5));
             // cid's view of bob forgets the team, as if the join never reached it.
             c.In([&] { Teams::Get()->LeaveTeam(b.Id()); });
             ASSERT_NE(CopyOf(c, *lb)->Team, "[red]");
         }},
        {"the others missed a free soldier the master has",
         [&] {
             // The master is looked up instead of assumed; placing the soldier on the master makes
             // the other clients the ones that miss it.
             OnlineClient* master = nullptr;
             for (auto* cl : m.clients)
                 if (cl->Room->IsMasterClient()) master = cl;
             ASSERT_NE(master, nullptr);
             master->In([&] { AddFreeSoldier(*master, 4242001, {0, -60}); });
         }},
        {"a client kept a free soldier the master does not have",
         [&] { c.In([&] { AddFreeSoldier(c, 4242002, {10, -60}); }); }},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        f.make();
        if (::testing::Test::HasFatalFailure()) return;
        // Checked right after the fault, before more rounds run, so a repair cannot come first. A
        // fault that left no difference would make the wait below pass without testing anything.
        ASSERT_NE(Disagreement(m.rig), "") << "the fault shows";
        // Asks that the clients agree again in time, not which side gave way.
        m.ExpectAgreement(f.name, REPAIR_SECONDS);
    }
}
