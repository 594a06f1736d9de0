// The kill feed's lines for the local lord's fights, and how long they stay.
#include "match/kill_feed.h"

#include <gtest/gtest.h>

using namespace kravo;

namespace {

// Feeds hand-built events to a KillFeed through OnEvent and reads the text back with Lines,
// passing the time to both, so no clock or scene is needed. Feed sets the local lord's id and the
// name lookup, and Ev fills in one event. The tests pin the wording, what a watcher without a lord
// hears, how lines fade and give way, and when a repeated attack is announced again.
constexpr int ME = 3, KAY = 5, ANN = 7, GIANT = 9;

KillFeed Feed() {
    KillFeed f;
    f.Me = ME;
    // An unknown id gives an empty name, as id 0 does for the gold mine in the table. The giant's
    // name is lower case here, while the line that starts with it is expected with a capital.
    f.NameOf = [](int id) -> std::string {
        switch (id) {
            case ME: return "Sir Me";
            case KAY: return "Sir Kay";
            case ANN: return "Sir Ann";
            case GIANT: return "the giant";
            default: return "";
        }
    };
    return f;
}

MatchEvent Ev(MatchEventKind k, int actor, int victim, int building = -1, Vec2 at = {}) {
    MatchEvent e;
    e.Kind = k;
    e.Actor = actor;
    e.Victim = victim;
    e.Building = building;
    e.Position = at;
    return e;
}

}  // namespace

TEST(KillFeed, LinesForKillsAndLosses) {
    using K = MatchEventKind;
    const struct {
        MatchEvent Event;
        std::string Line;  // empty: no line
    } cases[] = {
        {Ev(K::LordKilled, ME, KAY), "You killed Sir Kay"},
        {Ev(K::LordKilled, KAY, ME), "Sir Kay killed you"},
        {Ev(K::LordKilled, GIANT, ME), "The giant killed you"},
        {Ev(K::LordKilled, ME, ME), "You died"},  // the map's edge
        {Ev(K::LordKilled, KAY, ANN), "Sir Kay killed Sir Ann"},
        {Ev(K::BuildingHit, KAY, ME, 0), "Your village is under attack"},
        {Ev(K::BuildingHit, ME, KAY, 0), ""},
        {Ev(K::BuildingDestroyed, KAY, ME, 1), "Your castle was destroyed"},
        {Ev(K::BuildingDestroyed, ME, ME, 1), ""},  // sold
        {Ev(K::BuildingDestroyed, ME, KAY, 2), "You destroyed Sir Kay's mage tower"},
        {Ev(K::BuildingDestroyed, ME, 0, 3), "You destroyed a gold mine"},
        {Ev(K::SoldierDied, ME, KAY), ""},
    };
    // A new feed per case keeps one case's lines out of the next; reading half a second after the
    // event finds the line still up.
    for (const auto& c : cases) {
        KillFeed f = Feed();
        f.OnEvent(c.Event, 10);
        auto lines = f.Lines(10.5);
        if (c.Line.empty()) {
            EXPECT_TRUE(lines.empty()) << lines[0].Text;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.Line;
            EXPECT_EQ(lines[0].Text, c.Line);
        }
    }
    KillFeed f = Feed();
    f.OnEvent(Ev(K::LordKilled, KAY, ME), 1);
    EXPECT_EQ(f.LastKiller(), "Sir Kay");
    EXPECT_EQ(f.LastKillerId(), KAY);
    // A death by one's own hand clears the killer stored a second earlier, both name and id.
    f.OnEvent(Ev(K::LordKilled, ME, ME), 2);
    EXPECT_EQ(f.LastKiller(), "");
    EXPECT_EQ(f.LastKillerId(), 0);
}

TEST(KillFeed, SomeoneWatchingHearsOfEveryFallenLordAndNothingElse) {
    using K = MatchEventKind;
    KillFeed f = Feed();
    f.Me = 0;
    f.Everyone = true;
    f.OnEvent(Ev(K::LordKilled, KAY, ANN), 1);
    f.OnEvent(Ev(K::LordKilled, GIANT, KAY), 2);
    // Nobody's village: a building of "no one" (id 0) is not the watcher's.
    f.OnEvent(Ev(K::BuildingHit, KAY, 0, 0), 3);
    f.OnEvent(Ev(K::BuildingDestroyed, KAY, 0, 1), 3);
    f.OnEvent(Ev(K::LordKilled, ANN, ANN), 4);  // the map's edge: nobody to name
    std::vector<std::string> lines;
    for (const auto& l : f.Lines(4)) lines.push_back(l.Text);
    EXPECT_EQ(lines, (std::vector<std::string>{"Sir Kay killed Sir Ann", "The giant killed Sir Kay"}));
    EXPECT_EQ(f.LastKillerId(), 0) << "nobody watching was killed";
}

TEST(KillFeed, LinesFadeAndOnlyTheNewestStay) {
    KillFeed f = Feed();
    // Six kills at 0, 0.1 and so on to 0.5; the last one names Ann, so the newest line can be told
    // from the rest.
    for (int i = 0; i < 6; ++i) f.OnEvent(Ev(MatchEventKind::LordKilled, ME, i == 5 ? ANN : KAY), i * 0.1);
    auto lines = f.Lines(1);
    ASSERT_EQ(lines.size(), KillFeed::MAX_LINES);
    EXPECT_EQ(lines.back().Text, "You killed Sir Ann");
    EXPECT_FLOAT_EQ(lines.back().Alpha, 1);
    // The newest line starts at 0.5, so this reads it 0.25 seconds before its end and expects an
    // alpha of 0.25.
    EXPECT_NEAR(f.Lines(0.5 + KillFeed::LINE_SECONDS - 0.25).back().Alpha, 0.25f, 1e-3);
    EXPECT_TRUE(f.Lines(0.5 + KillFeed::LINE_SECONDS).empty());
}

TEST(KillFeed, AnAttackIsAnnouncedOncePerBuildingUntilItCalms) {
    KillFeed f = Feed();
    const Vec2 a{10, 10}, b{-20, 4};
    f.OnEvent(Ev(MatchEventKind::BuildingHit, KAY, ME, 0, a), 0);
    f.OnEvent(Ev(MatchEventKind::BuildingHit, KAY, ME, 0, a), 1);   // same village
    f.OnEvent(Ev(MatchEventKind::BuildingHit, ANN, ME, 0, b), 2);   // another one
    EXPECT_EQ(f.Lines(2).size(), 2u);
    // The swallowed hit at 1 is ATTACK_REPEAT_SECONDS - 0.5 back, so a new line here means the
    // wait runs from the announced hit at 0.
    f.OnEvent(Ev(MatchEventKind::BuildingHit, KAY, ME, 0, a), KillFeed::ATTACK_REPEAT_SECONDS + 0.5);
    EXPECT_EQ(f.Lines(KillFeed::ATTACK_REPEAT_SECONDS + 0.5).size(), 1u) << "the first two have faded, a new one";
    KillFeed none;
    none.OnEvent(Ev(MatchEventKind::LordKilled, ME, KAY), 0);
    EXPECT_TRUE(none.Lines(0).empty()) << "no local lord, no feed";
}
