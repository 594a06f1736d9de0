#pragma once
// The kill feed: short lines about the local lord's fights ("You killed Sir Kay", "Sir Kay killed
// you", "Your village is under attack", "Your castle was destroyed"), each shown for a few seconds,
// newest last. It also remembers who ended the local lord's life, for the end-of-life panel.
//
//   KillFeed feed;  feed.Me = myOwnerId;  feed.NameOf = [](int id) { ... };
//   feed.OnEvent(event, now);  for (auto& line : feed.Lines(now)) draw(line.Text, line.Alpha);
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "match/match_events.h"
#include "platform/math.h"

namespace kravo {

class KillFeed {
public:
    static constexpr std::size_t MAX_LINES = 4;
    static constexpr double LINE_SECONDS = 5;       // a line stays this long, fading in its last second
    static constexpr double ATTACK_REPEAT_SECONDS = 12;  // one "under attack" per building in this time

    enum class Tone { Good, Bad, Neutral };
    struct Line {
        std::string Text;
        Tone Mood = Tone::Neutral;
        double At = 0;
        float Alpha = 1;
    };

    int Me = 0;  // OwnerId of the local lord (0: none)
    // Someone watching without a lord hears of every lord who falls ("Sir Kay killed Bob").
    bool Everyone = false;
    // A lord's name from his OwnerId; empty when unknown. The giant's owner answers "the giant".
    std::function<std::string(int)> NameOf;

    void OnEvent(const MatchEvent& e, double now);
    // The lines still shown at now, oldest first, with their alpha.
    std::vector<Line> Lines(double now) const;
    // Who killed the local lord last ("Sir Kay", "the giant"), empty when he died otherwise.
    const std::string& LastKiller() const { return mLastKiller; }
    // His OwnerId, 0 when there was none.
    int LastKillerId() const { return mLastKillerId; }
    void Clear();

private:
    void Add(std::string text, Tone mood, double now);
    std::string Name(int id) const;
    std::deque<Line> mLines;
    std::map<std::pair<int, long long>, double> mAttackAnnounced;  // (type, place) -> when
    std::string mLastKiller;
    int mLastKillerId = 0;
};

// "village", "castle", "mage tower", "gold mine".
std::string BuildingNoun(int buildingType);

}  // namespace kravo
