/*
 * Turns match events into Mixer calls. Update stores the listener and the time each frame, and
 * events that arrive later are judged against that stored state, so it must run regularly. OnEvent
 * picks the sound and sends it either through At, which places it relative to the camera, or
 * through Here, which plays it centred for things that concern the local player.
 */
#include "audio/sound_director.h"

#include "units/soldier_type.h"

namespace kravo::audio {

namespace {

Sound StrikeSound(int soldierType) {
    return soldierType == ToInt(SoldierType::Knight) ? Sound::MaceHit : Sound::SwordHit;
}

Sound ShotSound(const MatchEvent& e) {
    if (e.Soldier == ToInt(SoldierType::Ballista)) return Sound::BoltShot;
    if (e.Soldier == ToInt(SoldierType::Mage) || e.Building == ToInt(BuildingType::MageTower)) return Sound::EnergyBall;
    return Sound::ArrowShot;
}

}  // namespace

void SoundDirector::Attach(MatchEvents& feed) {
    // Drops an earlier subscription first, so an event is never heard twice through this object.
    Detach();
    mFeed = &feed;
    mToken = feed.Happened.Subscribe([this](const MatchEvent& e) { OnEvent(e); });
}

void SoundDirector::Detach() {
    if (mFeed) mFeed->Happened.Unsubscribe(mToken);
    mFeed = nullptr;
}

void SoundDirector::Update(const Listener& l, double now) {
    mListener = l;
    mNow = now;
    // A negative health means there is no local lord, so it must not count as low.
    if (l.InMatch && l.MyHealth >= 0 && l.MyHealth < LOW_HEALTH && now - mLastBeat >= HEARTBEAT) {
        mLastBeat = now;
        Here(Sound::LowHealth, 0.9f);
    }
}

bool SoundDirector::At(Sound s, Vec2 where, float loudness) {
    if (!mListener.InMatch) return false;
    const Placement p = PlaceSound(where.x - mListener.Position.x, where.y - mListener.Position.y,
                                   mListener.HalfWidth, mListener.HalfHeight);
    // Sounds out of earshot stop here and don't reach the mixer's log.
    if (p.Volume <= 0) return false;
    return mMixer->Play(s, p.Volume * loudness, p.Pan, mNow);
}

bool SoundDirector::Here(Sound s, float loudness) { return mMixer->Play(s, loudness, 0, mNow); }

void SoundDirector::OnEvent(const MatchEvent& e) {
    if (!mListener.InMatch) return;
    const int me = mListener.Me;
    // Id 0 means nobody, so without a local lord an event with actor 0 is not taken as the
    // player's own.
    const bool mine = me != 0 && e.Actor == me;
    switch (e.Kind) {
        case MatchEventKind::Strike: At(StrikeSound(e.Soldier), e.Position, 0.55f); break;
        case MatchEventKind::Shot: At(ShotSound(e), e.Position, 0.45f); break;
        case MatchEventKind::Blow: At(Sound::Thump, e.Position, e.Soldier == ToInt(SoldierType::Giant) ? 1.0f : 0.7f); break;
        case MatchEventKind::FireBreath: At(Sound::Fire, e.Position, 0.7f); break;
        case MatchEventKind::SoldierDied:
            // Lords get their sound from LordKilled below.
            if (e.Soldier != ToInt(SoldierType::Lord)) At(Sound::Death, e.Position, 0.5f);
            break;
        case MatchEventKind::LordKilled:
            // Tested before the killer, so the local lord's own death sounds as a defeat whoever
            // caused it.
            if (me != 0 && e.Victim == me)
                Here(Sound::Defeat, 1.0f);
            else if (mine)
                Here(Sound::LordKilled, 1.0f);
            else
                At(Sound::LordDeath, e.Position, 0.8f);
            break;
        case MatchEventKind::CoinPicked:
            if (mine) Here(Sound::Coin, 0.5f);
            break;
        case MatchEventKind::SoldierBought:
            if (mine) Here(Sound::Purchase, 0.6f);
            break;
        case MatchEventKind::BuildingPlaced:
            if (e.Actor != 0) At(Sound::BuildingPlaced, e.Position, mine ? 0.9f : 0.6f);
            break;
        case MatchEventKind::BuildingDestroyed:
            // Destroying one's own building is no capture and gets the ordinary placed sound.
            if (mine && e.Victim != me)
                Here(Sound::BuildingCaptured, 1.0f);
            else
                At(Sound::BuildingDestroyed, e.Position, 0.9f);
            break;
        case MatchEventKind::BuildingHit: break;  // the kill feed says it; blows are heard already
    }
}

// Works outside a match too. The time is that of the last Update, so a second click before the
// next one falls within MIN_REPEAT and is left out.
void SoundDirector::Click() { mMixer->Play(Sound::Click, 0.5f, 0, mNow); }

}  // namespace kravo::audio
