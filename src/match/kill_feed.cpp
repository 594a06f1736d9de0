/*
 * Turns match events into short lines about the local lord and answers with those still visible at
 * a given time. OnEvent picks the wording and mood and passes them to Add, which stores the line
 * with its time; Lines later filters by age and works out the fade on copies. Both take the time
 * from the caller, so they must be given the same clock.
 */
#include "match/kill_feed.h"

#include <cmath>

#include "units/soldier_type.h"

namespace kravo {

std::string BuildingNoun(int buildingType) {
    switch (buildingType) {
        case 0: return "village";
        case 1: return "castle";
        case 2: return "mage tower";
        case 3: return "gold mine";
        default: return "building";
    }
}

namespace {
std::string Capitalised(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}
}  // namespace

// Gives an empty string for id 0 or when no NameOf is set; callers read empty as "unknown" and
// change the wording or stay silent.
std::string KillFeed::Name(int id) const {
    std::string n = NameOf && id != 0 ? NameOf(id) : std::string();
    return n;
}

void KillFeed::OnEvent(const MatchEvent& e, double now) {
    // Without a lord only the lords' falls are news.
    if (Me == 0 && !(Everyone && e.Kind == MatchEventKind::LordKilled)) return;
    switch (e.Kind) {
        case MatchEventKind::LordKilled: {
            // A lord who fells himself gets no killer name, so his own death reads "You died" and
            // LastKillerId becomes 0.
            const std::string killer = e.Actor != e.Victim ? Name(e.Actor) : std::string();
            if (e.Victim == Me && Me != 0) {
                mLastKiller = killer;
                mLastKillerId = killer.empty() ? 0 : e.Actor;
                Add(killer.empty() ? "You died" : Capitalised(killer) + " killed you", Tone::Bad, now);
            } else if (e.Actor == Me && Me != 0) {
                const std::string victim = Name(e.Victim);
                Add(victim.empty() ? "You killed a lord" : "You killed " + victim, Tone::Good, now);
            } else if (!killer.empty()) {
                const std::string victim = Name(e.Victim);
                if (!victim.empty()) Add(Capitalised(killer) + " killed " + victim, Tone::Neutral, now);
            }
            break;
        }
        case MatchEventKind::BuildingHit: {
            if (e.Victim != Me || e.Actor == Me) break;
            // Buildings never move: the place tells them apart.
            const auto key = std::pair{e.Building, std::llround(e.Position.x * 8) * 100000 + std::llround(e.Position.y * 8)};
            // The key packs the place in eighths of a unit: (2.5, 1) gives 20 * 100000 + 8 =
            // 2000008.
            auto it = mAttackAnnounced.find(key);
            // A silenced hit does not renew the stored time, so a steady siege is announced again
            // once 12 seconds have passed.
            if (it != mAttackAnnounced.end() && now - it->second < ATTACK_REPEAT_SECONDS) break;
            mAttackAnnounced[key] = now;
            Add("Your " + BuildingNoun(e.Building) + " is under attack", Tone::Bad, now);
            break;
        }
        case MatchEventKind::BuildingDestroyed: {
            // Actor 0 also covers a building the lord sold himself, which is no news to him.
            if (e.Victim == Me && e.Actor != Me && e.Actor != 0)
                Add("Your " + BuildingNoun(e.Building) + " was destroyed", Tone::Bad, now);
            else if (e.Actor == Me && e.Victim != Me)
                Add("You destroyed " + (Name(e.Victim).empty() ? "a " + BuildingNoun(e.Building)
                                                                : Name(e.Victim) + "'s " + BuildingNoun(e.Building)),
                    Tone::Good, now);
            break;
        }
        default: break;
    }
}

void KillFeed::Add(std::string text, Tone mood, double now) {
    mLines.push_back({std::move(text), mood, now, 1});
    while (mLines.size() > MAX_LINES) mLines.pop_front();
}

std::vector<KillFeed::Line> KillFeed::Lines(double now) const {
    std::vector<Line> out;
    for (const Line& l : mLines) {
        const double age = now - l.At;
        // Expired lines stay stored until Add pushes them out, so they are skipped here. At age
        // 4.25 the alpha is 0.75.
        if (age < 0 || age >= LINE_SECONDS) continue;
        Line shown = l;
        shown.Alpha = static_cast<float>(std::min(1.0, LINE_SECONDS - age));
        out.push_back(std::move(shown));
    }
    return out;
}

void KillFeed::Clear() {
    mLines.clear();
    mAttackAnnounced.clear();
    mLastKiller.clear();
    mLastKillerId = 0;
}

}  // namespace kravo
