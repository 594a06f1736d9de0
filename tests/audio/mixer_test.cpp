// The synthesised sounds, the mixer's voices, settings and stereo placement, and which sound each
// match event makes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "audio/mixer.h"
#include "audio/music.h"
#include "audio/sound_director.h"
#include "audio/sounds.h"
#include "units/soldier_type.h"

using namespace kravo;
using namespace kravo::audio;

namespace {

constexpr int RATE = 22050;

// Sums of squared samples, not averages, so only stretches of equal length can be compared.
struct Energy {
    double Left = 0, Right = 0;
};

// Mixing is also what moves playback forward, so tests call this just to let time pass. Time is
// rounded up to whole blocks of 512 frames: one second at 22050 needs 44 blocks, or 22528 frames.
Energy MixFor(Mixer& m, double seconds) {
    // Two floats per frame, as the output is interleaved: even places hold the left channel, odd
    // places the right.
    std::vector<float> buf(2 * 512);
    Energy e;
    for (int n = 0; n < seconds * RATE; n += 512) {
        m.Mix(buf.data(), 512);
        for (int k = 0; k < 512; ++k) {
            e.Left += buf[2 * k] * buf[2 * k];
            e.Right += buf[2 * k + 1] * buf[2 * k + 1];
        }
    }
    return e;
}

}  // namespace

TEST(Sounds, EverySoundIsShortAudibleAndTheSameEveryTime) {
    // The bank is built twice at the same rate, and the samples are later compared exactly, so any
    // unseeded randomness in the synthesis would fail the test.
    auto bank = SynthesizeBank(RATE), again = SynthesizeBank(RATE);
    ASSERT_EQ(bank.size(), static_cast<std::size_t>(SOUND_COUNT));
    for (int i = 0; i < SOUND_COUNT; ++i) {
        const auto& s = bank[static_cast<std::size_t>(i)];
        const std::string name(SoundName(static_cast<Sound>(i)));
        ASSERT_FALSE(s.empty()) << name;
        EXPECT_LE(s.size(), static_cast<std::size_t>(RATE * 1.5)) << name << " is short";
        float peak = 0;
        for (float x : s) peak = std::max(peak, std::abs(x));
        // Every sound peaks at the same 0.8, so how loud one is heard depends on the volume given
        // to Play and not on how it was made.
        EXPECT_NEAR(peak, 0.8f, 0.01f) << name;
        EXPECT_EQ(s.back(), 0.0f) << name << " fades out without a click";
        EXPECT_EQ(s, again[static_cast<std::size_t>(i)]) << name;
    }
    EXPECT_NE(bank[static_cast<int>(Sound::SwordHit)], bank[static_cast<int>(Sound::MaceHit)]);
}

TEST(Mixer, VoicesAreCappedAndTheLogSaysWhatWasLeftOut) {
    Mixer m(RATE);
    const Sound kinds[] = {Sound::SwordHit, Sound::MaceHit, Sound::Thump, Sound::ArrowShot, Sound::BoltShot,
                           Sound::EnergyBall, Sound::Fire, Sound::Death};
    // A big fight: 200 blows within a tenth of a second.
    int played = 0;
    // The last blow comes at 199 * 0.0005 = 0.0995 s, and each of the eight kinds is asked for 25
    // times. Play returns whether the sound got a voice, so the sum counts the accepted ones.
    for (int i = 0; i < 200; ++i) played += m.Play(kinds[i % 8], 0.5f, 0, i * 0.0005);
    EXPECT_LE(m.ActiveVoices(), Mixer::MAX_VOICES);
    // Nothing has been mixed yet, so no voice has ended, and with equal volumes none was replaced:
    // each accepted sound still holds its voice.
    EXPECT_EQ(played, m.ActiveVoices());
    EXPECT_LE(played, 8 * Mixer::MAX_SAME_SOUND);
    const auto log = m.Log();
    // The log also keeps the sounds that were refused, marked as not played.
    ASSERT_EQ(log.size(), 200u);
    int logged = 0;
    for (const auto& e : log) logged += e.Played;
    EXPECT_EQ(logged, played);
    // Full: a louder sound takes the quietest voice, a quieter one is left out.
    Mixer full(RATE);
    for (int i = 0; i < Mixer::MAX_VOICES; ++i) ASSERT_TRUE(full.Play(static_cast<Sound>(1 + i % 16), 0.3f + 0.01f * i, 0, i));
    // The quietest voice plays at 0.3. A sound at 0.1 cannot replace it, but one at 0.9 can, and
    // the number of voices stays at the maximum because one goes as another comes.
    EXPECT_FALSE(full.Play(Sound::Coin, 0.1f, 0, 100));
    EXPECT_TRUE(full.Play(Sound::Coin, 0.9f, 0, 100));
    EXPECT_EQ(full.ActiveVoices(), Mixer::MAX_VOICES);
    // Voices end with their sound and free their place.
    MixFor(full, 2);
    // No sound lasts longer than 1.5 s, so two seconds of mixing end them all.
    EXPECT_EQ(full.ActiveVoices(), 0);
    EXPECT_FALSE(m.Play(Sound::Coin, 0.01f, 0, 1000)) << "inaudible";
}

TEST(Mixer, PanVolumeMuteAndTheTwoVolumes) {
    Mixer left(RATE), right(RATE);
    left.Play(Sound::Fire, 1, -1, 0);
    right.Play(Sound::Fire, 1, 0.6f, 0);
    Energy l = MixFor(left, 1), r = MixFor(right, 1);
    // Pan runs from -1, far left, to positive values on the right. At -1 nearly all the energy
    // must be on the left, while 0.6 only has to favour the right.
    EXPECT_GT(l.Left, 50 * l.Right);
    EXPECT_GT(r.Right, 2 * r.Left);

    // Each call uses a fresh mixer, so no voice from an earlier case leaks into the sum. The
    // settings are, in order, master volume, effects volume and mute.
    auto energyWith = [](MixerSettings s, Sound what) {
        Mixer m(RATE);
        m.SetSettings(s);
        m.Play(what, 1, 0, 0);
        Energy e = MixFor(m, 1);
        return e.Left + e.Right;
    };
    const double normal = energyWith({1, 1, false}, Sound::Thump);
    EXPECT_GT(normal, 1);
    EXPECT_EQ(energyWith({1, 1, true}, Sound::Thump), 0) << "muted";
    EXPECT_EQ(energyWith({0, 1, false}, Sound::Click), 0) << "master at zero";
    EXPECT_EQ(energyWith({1, 0, false}, Sound::Thump), 0) << "effects at zero";
    EXPECT_GT(energyWith({1, 0, false}, Sound::Click), 0) << "UI clicks follow the master only";
    // Energy follows the square of the volume, so half the master gives about a quarter of it,
    // well below the half allowed here.
    EXPECT_LT(energyWith({0.5f, 1, false}, Sound::Thump), normal * 0.5);
}

TEST(Music, EachBedLoopsWithoutASeamAndIsTheSameEveryTime) {
    for (Music m : {Music::Menu, Music::Match}) {
        SCOPED_TRACE(std::string(MusicName(m)));
        const auto bed = SynthesizeMusic(m, RATE);
        // At this rate the bed must be longer than 10 s, or 220500 samples, and shorter than 40 s,
        // or 882000.
        ASSERT_GT(bed.size(), static_cast<std::size_t>(RATE * 10)) << "a loop long enough not to nag";
        EXPECT_LT(bed.size(), static_cast<std::size_t>(RATE * 40));
        float peak = 0, jump = 0;
        for (std::size_t i = 0; i < bed.size(); ++i) {
            peak = std::max(peak, std::abs(bed[i]));
            // Finds the largest step between neighbouring samples, which the step from the end
            // back to the start is then measured against. The first sample has no neighbour before
            // it and is skipped.
            if (i) jump = std::max(jump, std::abs(bed[i] - bed[i - 1]));
        }
        // The music peaks at 0.5, below the 0.8 of the effects, which leaves them room to stand
        // out.
        EXPECT_NEAR(peak, 0.5f, 1e-3f);
        // The end runs into the start no harder than any two neighbouring samples do.
        EXPECT_LE(std::abs(bed.front() - bed.back()), jump + 1e-6f);
        EXPECT_EQ(bed, SynthesizeMusic(m, RATE));
    }
    EXPECT_NE(SynthesizeMusic(Music::Menu, RATE).size(), SynthesizeMusic(Music::Match, RATE).size());
    EXPECT_TRUE(SynthesizeMusic(Music::None, RATE).empty());
}

TEST(Mixer, TheMusicBedPlaysUnderTheEffectsAndFollowsItsOwnVolume) {
    // Mixers with the same history: the same stretch of the bed under different settings.
    auto energyWith = [](MixerSettings s, Music what, double seconds = 3) {
        Mixer m(RATE);
        m.SetSettings(s);
        m.PlayMusic(what);
        Energy e = MixFor(m, seconds);
        EXPECT_EQ(m.CurrentMusic(), what);
        return e.Left + e.Right;
    };
    const double full = energyWith({1, 1, false, 1}, Music::Menu);
    EXPECT_GT(full, 1) << "the bed plays with no sound asked for";
    const double half = energyWith({1, 1, false, 0.5f}, Music::Menu);
    // Half the volume gives 0.5 * 0.5 = 0.25 of the energy.
    EXPECT_NEAR(half / full, 0.25, 0.05) << "energy follows the square of the music volume";
    EXPECT_EQ(energyWith({1, 1, false, 0}, Music::Menu), 0) << "music at zero";
    EXPECT_EQ(energyWith({1, 1, true, 1}, Music::Menu), 0) << "muted";
    EXPECT_EQ(energyWith({0, 1, false, 1}, Music::Menu), 0) << "master at zero";
    EXPECT_NEAR(energyWith({1, 0, false, 1}, Music::Menu), full, full * 1e-6) << "the effects volume leaves it";
    EXPECT_GT(energyWith({1, 1, false, 1}, Music::Match), 1);

    // A change of mood fades over MUSIC_FADE; Music::None falls silent after it.
    Mixer m(RATE);
    m.SetSettings({1, 1, false, 1});
    m.PlayMusic(Music::Menu);
    MixFor(m, 2);
    m.PlayMusic(Music::Match);
    // CurrentMusic names the new bed at once, while the old one may still be fading out.
    EXPECT_EQ(m.CurrentMusic(), Music::Match);
    MixFor(m, 2);
    m.PlayMusic(Music::None);
    // Mixes through the whole fade with 0.1 s to spare, so that the next second can be checked for
    // exact silence.
    MixFor(m, Mixer::MUSIC_FADE + 0.1);
    const Energy silent = MixFor(m, 1);
    EXPECT_EQ(silent.Left + silent.Right, 0);
}

TEST(Mixer, SoundsArePlacedFromTheCamera) {
    // The offset from the camera comes first, then how far the view reaches to each side: with 16
    // and 9, a sound at x = 16 lies on the edge. It must still be heard there, but at 60 it must
    // be fully silent.
    const Placement centre = PlaceSound(0, 0, 16, 9), edge = PlaceSound(16, 0, 16, 9), far = PlaceSound(60, 0, 16, 9);
    EXPECT_FLOAT_EQ(centre.Volume, 1);
    EXPECT_FLOAT_EQ(centre.Pan, 0);
    EXPECT_GT(edge.Volume, 0.4f);
    EXPECT_LT(edge.Volume, 1);
    EXPECT_GT(edge.Pan, 0.5f);
    EXPECT_EQ(far.Volume, 0);
    EXPECT_LT(PlaceSound(-8, 3, 16, 9).Pan, 0);
    // The volume may not grow with distance; the small margin lets the two be equal.
    EXPECT_LT(PlaceSound(0, 9, 16, 9).Volume, PlaceSound(0, 4, 16, 9).Volume + 1e-6f);
}

TEST(SoundDirector, EachEventMakesItsSound) {
    constexpr int ME = 4, OTHER = 6;
    auto E = [](MatchEventKind k, int soldier = -1, int building = -1, int actor = 0, int victim = 0, Vec2 at = {}) {
        MatchEvent e;
        e.Kind = k;
        e.Soldier = soldier;
        e.Building = building;
        e.Actor = actor;
        e.Victim = victim;
        e.Position = at;
        return e;
    };
    using K = MatchEventKind;
    // Where both lords matter, the same event gives different sounds: a killed lord is
    // "lord_killed" when ME did it, "defeat" when ME is the victim and "lord_death" when ME is
    // neither. Events happen at the camera's centre unless a position is given, so distance
    // silences only the last case.
    const struct {
        MatchEvent Event;
        const char* Sound;  // nullptr: silent
    } cases[] = {
        {E(K::Strike, ToInt(SoldierType::Knight)), "mace_hit"},
        {E(K::Strike, ToInt(SoldierType::Soldier)), "sword_hit"},
        {E(K::Strike, ToInt(SoldierType::Lord)), "sword_hit"},
        {E(K::Shot, ToInt(SoldierType::Archer)), "arrow_shot"},
        {E(K::Shot, ToInt(SoldierType::Ballista)), "bolt_shot"},
        {E(K::Shot, ToInt(SoldierType::Mage)), "energy_ball"},
        {E(K::Shot, -1, ToInt(BuildingType::Castle)), "arrow_shot"},
        {E(K::Shot, -1, ToInt(BuildingType::MageTower)), "energy_ball"},
        {E(K::Blow, ToInt(SoldierType::Giant)), "thump"},
        {E(K::FireBreath, ToInt(SoldierType::Dragon)), "fire"},
        {E(K::SoldierDied, ToInt(SoldierType::Archer), -1, ME, OTHER), "death"},
        {E(K::LordKilled, 0, -1, ME, OTHER), "lord_killed"},
        {E(K::LordKilled, 0, -1, OTHER, ME), "defeat"},
        {E(K::LordKilled, 0, -1, OTHER, 9), "lord_death"},
        {E(K::CoinPicked, -1, -1, ME), "coin"},
        {E(K::CoinPicked, -1, -1, OTHER), nullptr},
        {E(K::SoldierBought, 1, -1, ME), "purchase"},
        {E(K::SoldierBought, 1, -1, OTHER), nullptr},
        {E(K::BuildingPlaced, -1, 0, ME), "building_placed"},
        {E(K::BuildingPlaced, -1, 0, 0), nullptr},  // the map's own buildings at its start
        {E(K::BuildingDestroyed, -1, 1, ME, OTHER), "building_captured"},
        {E(K::BuildingDestroyed, -1, 1, OTHER, ME), "building_destroyed"},
        {E(K::Strike, ToInt(SoldierType::Knight), -1, 0, 0, {200, 0}), nullptr},  // far off screen
    };
    for (const auto& c : cases) {
        Mixer m(RATE);
        SoundDirector d(m);
        // The director has to know the camera, the local player and that a match is on before it
        // can judge an event, so Update comes first.
        d.Update({{0, 0}, 16, 9, ME, true, 1}, 10);
        d.OnEvent(c.Event);
        const auto log = m.Log();
        if (!c.Sound) {
            // A silent event must leave the log empty, not even a refused entry. The message reads
            // log[0] only when the check fails, and then there is an entry to read.
            EXPECT_TRUE(log.empty()) << std::string(SoundName(log[0].What));
            continue;
        }
        ASSERT_EQ(log.size(), 1u) << c.Sound;
        EXPECT_EQ(SoundName(log[0].What), c.Sound);
    }
    // Off the match (the menu's map behind the home screen) nothing is heard.
    Mixer m(RATE);
    SoundDirector d(m);
    // The strike that follows has the same place and kind as the first case above, which is heard;
    // only the state of the match differs.
    d.Update({{0, 0}, 16, 9, 0, false, -1}, 0);
    d.OnEvent(E(K::Strike, ToInt(SoldierType::Knight)));
    EXPECT_TRUE(m.Log().empty());
}

TEST(SoundDirector, TheHeartBeatsWhileTheLordIsLowAndStopsWhenHealed) {
    Mixer m(RATE);
    MatchEvents feed;  // outlives the director, which lets go of it when destroyed
    SoundDirector d(m);
    d.Attach(feed);
    int beats = 0;
    // Counts over the whole log, which keeps growing, so the tally restarts on each call. After
    // healing the total must still be 4, which shows that no beat was added.
    auto count = [&] {
        beats = 0;
        for (const auto& e : m.Log()) beats += e.What == Sound::LowHealth;
        return beats;
    };
    for (int f = 0; f < 180; ++f) d.Update({{0, 0}, 16, 9, 1, true, 0.2f}, f / 60.0);  // 3 s hurt
    EXPECT_EQ(count(), 4);  // at 0, 0.9, 1.8 and 2.7 s
    // Another three seconds at 0.8 health: a heart still beating every 0.9 s would have struck
    // again at 3.6 s.
    for (int f = 180; f < 360; ++f) d.Update({{0, 0}, 16, 9, 1, true, 0.8f}, f / 60.0);
    EXPECT_EQ(count(), 4);
    // Attached, it hears the feed.
    MatchEvent coin;
    coin.Kind = MatchEventKind::CoinPicked;
    coin.Actor = 1;
    // Nothing calls OnEvent here: the coin reaches the director through the feed alone, and it is
    // heard because the actor is the local player given to Update.
    feed.Happened.Raise(coin);
    EXPECT_EQ(m.Log().back().What, Sound::Coin);
}
