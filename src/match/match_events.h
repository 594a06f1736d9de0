#pragma once
// What happens in a match that a player should see or hear: blows and shots by weapon, deaths,
// coins, purchases, buildings placed, hit and destroyed, lords killed. The rules raise these on the
// client where the thing is decided or replayed; the front end's sound and kill feed listen.
//
//   MatchEvents::Install(ctx).Happened.Subscribe([](const MatchEvent& e) { ... });
//   MatchEvents::Raise({MatchEventKind::Strike, soldier.Position, ToInt(soldier.Type)});
//
// Without an installed feed (bots, most tests) Raise does nothing but one lookup.
#include <cstdint>

#include "platform/event.h"
#include "platform/math.h"

namespace kravo {

class ClientContext;

enum class MatchEventKind : std::uint8_t {
    Strike,             // a melee blow lands (Soldier: the striker's type)
    Shot,               // an arrow, bolt or energy ball leaves (Soldier or Building: the shooter)
    Blow,               // a barbarian's spin or the giant's blow
    FireBreath,         // a dragon breathes fire
    SoldierDied,        // Soldier: the dead unit's type; Actor: the killer; Victim: its lord
    LordKilled,         // Actor: the killer (0: the giant or the map); Victim: the dead lord
    CoinPicked,         // Actor: the lord whose unit took it
    SoldierBought,      // Actor: the buyer
    BuildingPlaced,     // Building: its type; Actor: the owner (0: none)
    BuildingHit,        // Building; Actor: the attacker; Victim: the owner
    BuildingDestroyed,  // Building; Actor: the capturer (0: sold or none); Victim: the owner
};

struct MatchEvent {
    MatchEventKind Kind = MatchEventKind::Strike;
    Vec2 Position;
    int Soldier = -1;   // SoldierType value, -1 when none
    int Building = -1;  // BuildingType value, -1 when none
    int Actor = 0;      // OwnerId of the lord who did it
    int Victim = 0;     // OwnerId of the lord who suffered it
};

class MatchEvents {
public:
    Event<const MatchEvent&> Happened;

    // The current client's feed, null when none is installed.
    static MatchEvents* Get();
    // Raises on the current client's feed, if any.
    static void Raise(const MatchEvent& e);
    // Installs a feed owned by the context (once; a second call returns the first).
    static MatchEvents& Install(ClientContext& ctx);
};

}  // namespace kravo
